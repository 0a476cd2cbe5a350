#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/LeanRecord.h"

class CCarrierFile;
class CRandomBits;
class CSealedRecord;

// A sealed record of version 4 as it goes into a carrier: the salt, which the
// password-independent order carries a bit per group, and the sealed header
// and body, which the code carries after it.
struct SLeanRecordBits {
    std::vector<uint8_t> salt;
    LeanRecord::CSealedHeader header{};
    std::vector<uint8_t> body;  // sealed, tag included

    uint64_t GetBitCount() const { return 8 * (salt.size() + header.size() + body.size()); }
};

SLeanRecordBits BuildLeanRecord(const CSealedRecord& keys, const std::string& strName,
                                const std::vector<uint8_t>& message);

// What putting a record of version 4 into a carrier changed.
struct SLeanHideCounts {
    uint32_t nSaltGroupsChanged = 0;
    uint32_t nSaltDcChanges = 0;  // salt groups of conspicuous samples only
    uint32_t nCodedChanges = 0;   // header and body
    uint32_t nCodedBits = 0;
    uint64_t nCodedUsable = 0;  // usable samples of the header's and the body's spans
    double fCodedCost = 0;
};

// Record bits the carrier offers a record of version 4: salt, sealed header
// and the body bits of LeanRecord::BodyBitsAvailable; 0 when it cannot hold
// the salt and the header.
uint64_t LeanRecordBitsAvailable(const CCarrierFile& carrier);

// The cost of a +-1 change of every sample of a JPEG carrier, infinite for
// a conspicuous one (coding/UerdCost.h).
std::vector<float> LeanSampleCosts(const CCarrierFile& carrier);

// Changes the carrier so that it carries the record along the order key's
// order. Raises Messages::kCarrierTooSmall when it does not fit. tieBreaks
// chooses the way a value moves where either way costs the same.
SLeanHideCounts HideLeanRecord(CCarrierFile& carrier, const SLeanRecordBits& record, const uint8_t* pOrderKey,
                               CRandomBits& tieBreaks);

// Whether the carrier, read as retrieval reads it, gives the record back.
bool CarriesLeanRecord(const CCarrierFile& carrier, const SLeanRecordBits& record, const uint8_t* pOrderKey);
