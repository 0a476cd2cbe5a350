#pragma once

#include <cstdint>
#include <vector>

#include "record/LeanRecord.h"

class CResidueSnapshot;
class CSampleOrder;

// Where a sealed record of version 4 lies along its order (CKeyedOrder): the
// salt's groups first, then the header's span, then the body's. A span runs
// from where the one before it ends until it holds the usable samples it
// needs (those not conspicuous), or to the carrier's end.
struct SLeanSpans {
    uint32_t nSaltSamples = 0;
    uint32_t nHeaderCount = 0;
    uint32_t nBodyFirst = 0;
    uint32_t nBodyCount = 0;
    uint64_t nBodyUsable = 0;
};

// The header's span, and the body's for nBodyBits bits. False when the
// carrier ends before the header's span is whole. With pBodyParities, the
// parities of the body span's usable samples, in order, read on the same walk
// (what CarriedBits reads the body from).
bool FindLeanSpans(CSampleOrder& order, const CResidueSnapshot& residues, uint32_t nSaltSamples,
                   uint64_t nBodyBits, SLeanSpans& spans, std::vector<uint8_t>* pBodyParities = nullptr);

// Usable samples outside the salt's: what the header and the body may use.
uint64_t CountLeanUsable(CSampleOrder& order, const CResidueSnapshot& residues, uint32_t nSaltSamples);

// Reading: the parities of the samples at order positions nFirst to
// nFirst + nCount - 1 and, with pConspicuous, whether each is conspicuous.
std::vector<uint8_t> ReadSpanParities(CSampleOrder& order, const CResidueSnapshot& residues, uint32_t nFirst,
                                      uint32_t nCount, std::vector<uint8_t>* pConspicuous = nullptr);

// What the code carries in the parities of a span's usable samples: nBits
// bits (all zero when there are fewer parities than bits).
std::vector<uint8_t> CarriedBits(const uint8_t* pOrderKey, const std::vector<uint8_t>& parities,
                                 uint32_t nBits);
// The same read from the span at order positions nFirst to nFirst + nCount - 1.
std::vector<uint8_t> ReadCodedBits(CSampleOrder& order, const CResidueSnapshot& residues, const uint8_t* pOrderKey,
                                   uint32_t nFirst, uint32_t nCount, uint32_t nBits);

// Hiding: the samples whose parity must flip so that the span carries bits,
// at the least total cost (costs by sample); only usable samples change.
// Empty bits change nothing. Raises Messages::kCarrierTooSmall when
// no choice of changes carries them.
struct SCodedChanges {
    std::vector<uint32_t> samples;
    double fCost = 0;
};
SCodedChanges CodeIntoSpan(CSampleOrder& order, const CResidueSnapshot& residues, const std::vector<float>& costs,
                           const uint8_t* pOrderKey, uint32_t nFirst, uint32_t nCount,
                           const std::vector<uint8_t>& bits);

// The record's bits as bytes, least significant bit first.
std::vector<uint8_t> BytesToBits(const uint8_t* pBytes, size_t nBytes);
std::vector<uint8_t> BitsToBytes(const std::vector<uint8_t>& bits);
