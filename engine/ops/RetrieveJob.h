#pragma once

#include <memory>
#include <string>

#include "base/SecretString.h"
#include "record/Payload.h"

class CCarrierFile;
class CResidueSnapshot;
class CSampleOrder;
class CSealedRecord;
class CSelectionOrder;

// Reads the hidden record back out of a carrier: walks the selection order,
// turns each group of samples into one symbol and feeds the record parser
// exactly as many symbols as it asks for. The parser's answers decide every
// outcome: no record, a newer format, a wrong password, a damaged record, or
// the message. A carrier that does not start with the signature is read as a
// sealed record under the password; for it, a wrong password and no record
// at all give the same answer.
class CRetrieveJob {
public:
    CRetrieveJob(std::string strCarrierPath, const std::string& strPassword);

    // Made, run once, dropped. The returned record is the caller's.
    std::unique_ptr<CPayload> Run();

private:
    // Each drops the carrier (and resets pCarrier) before deriving a key,
    // reading on from the carrier's residues.
    std::unique_ptr<CPayload> ReadStandardRecord(std::unique_ptr<CCarrierFile>& pCarrier,
                                                 CSelectionOrder& order) const;
    std::unique_ptr<CPayload> ReadSealedRecord(std::unique_ptr<CCarrierFile>& pCarrier,
                                               CSelectionOrder& order) const;
    static std::unique_ptr<CPayload> ReadLeanRecord(const CSealedRecord& keys, CSampleOrder& order,
                                                    const CResidueSnapshot& residues, uint32_t nSaltSamples);

    std::string m_strCarrierPath;
    CSecretString m_password;
};
