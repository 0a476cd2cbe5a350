#include "ops/RetrieveJob.h"

#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "carrier/ResidueSnapshot.h"
#include "ops/GroupSymbol.h"
#include "ops/LeanEmbedding.h"
#include "record/BitBuffer.h"
#include "record/LeanRecord.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"

namespace {

// Reads a record's bits group after group, along an order that may change
// between groups (a sealed record's changes after its salt). Bits of a group
// beyond those asked for wait for the next call.
class CGroupWalk {
public:
    CGroupWalk(const CCarrierFile& carrier, CSampleOrder& order)
        : m_pCarrier(&carrier),
          m_rule(carrier.GetGroupRule()),
          m_nGroupsInCarrier(m_rule.GroupsInSamples(carrier.GetSampleCount())),
          m_pOrder(&order),
          m_surplus(2) {}

    void ContinueAlong(CSampleOrder& order) { m_pOrder = &order; }

    // Before the key derivation: the walk goes on over the carrier's residues
    // alone, and the carrier (the whole picture) goes, so the two never take
    // their memory at once.
    void DropCarrier(std::unique_ptr<CCarrierFile>& pCarrier) {
        if (!pCarrier) return;
        m_pResidues = std::make_unique<CResidueSnapshot>(*pCarrier);
        m_pCarrier = nullptr;
        pCarrier->CloseInput();
        pCarrier.reset();
    }

    // After DropCarrier.
    const CResidueSnapshot& GetResidues() const { return *m_pResidues; }

    // Whether nBits more bits lie within the carrier's groups.
    bool HasBits(uint64_t nBits) const {
        const uint64_t nHeld = m_surplus.GetBitCount();
        // 64-bit arithmetic: a crafted length field must not wrap around and
        // send the walk past the last sample.
        return nBits <= nHeld || m_nNextGroup + m_rule.GroupsForBits(nBits - nHeld) <= m_nGroupsInCarrier;
    }

    // The next nBits bits; pszBeyond is raised when the carrier ends first.
    CBitBuffer Read(uint32_t nBits, const char* pszBeyond) {
        if (!HasBits(nBits)) throw CEngineException(pszBeyond);
        CBitBuffer symbols(m_rule.m_nModulus);
        symbols.AppendBuffer(m_surplus);
        // HasBits keeps the groups within the carrier's, so they count in 32 bits.
        const auto nGroups = static_cast<uint32_t>(
            nBits > m_surplus.GetBitCount() ? m_rule.GroupsForBits(nBits - m_surplus.GetBitCount()) : 0);
        const auto nFirstGroup = static_cast<uint32_t>(m_nNextGroup);
        if (m_pResidues)
            AppendGroupSymbols(*m_pResidues, *m_pOrder, nFirstGroup, nGroups, symbols);
        else
            AppendGroupSymbols(*m_pCarrier, *m_pOrder, nFirstGroup, nGroups, symbols);
        m_nNextGroup += nGroups;
        CBitBuffer bits = symbols.Extract(0, nBits);
        m_surplus = symbols;
        m_surplus.SetModulus(2);
        return bits;
    }

private:
    const CCarrierFile* m_pCarrier;                 // until DropCarrier
    std::unique_ptr<CResidueSnapshot> m_pResidues;  // after it
    CGroupRule m_rule;
    uint64_t m_nGroupsInCarrier;
    CSampleOrder* m_pOrder;
    uint64_t m_nNextGroup = 0;
    CBitBuffer m_surplus;
};

// Records of versions 0 to 2 start with the signature at the first groups of
// the password-independent order.
bool StartsWithSignature(const CCarrierFile& carrier, CSelectionOrder& order) {
    CGroupWalk walk(carrier, order);
    return walk.Read(32, Messages::kNoHiddenMessage).GetBits(0, 32) == CPayload::kSignature;
}

}  // namespace

CRetrieveJob::CRetrieveJob(std::string strCarrierPath, const std::string& strPassword)
    : m_strCarrierPath(std::move(strCarrierPath)), m_password(strPassword.data(), strPassword.size()) {}

std::unique_ptr<CPayload> CRetrieveJob::Run() {
    std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(m_strCarrierPath);
    CSelectionOrder order(pCarrier->GetSampleCount());
    std::unique_ptr<CPayload> pPayload = StartsWithSignature(*pCarrier, order)
                                             ? ReadStandardRecord(pCarrier, order)
                                             : ReadSealedRecord(pCarrier, order);
    // A record of version 4 has no checksum: its tag vouched for it.
    if (pPayload->GetVersion() != LeanRecord::kVersion && !pPayload->VerifyChecksum())
        throw CEngineException(Messages::kChecksumFailed);
    if (pCarrier) pCarrier->CloseInput();
    return pPayload;
}

// The parser asks for each field's bits and answers every outcome. The
// password field is where a version 2 record derives its key.
std::unique_ptr<CPayload> CRetrieveJob::ReadStandardRecord(std::unique_ptr<CCarrierFile>& pCarrier,
                                                           CSelectionOrder& order) const {
    auto pPayload = std::make_unique<CPayload>(CPayload::ForReading(m_password.Get()));
    CGroupWalk walk(*pCarrier, order);
    while (!pPayload->IsComplete()) {
        CBitBuffer field = walk.Read(pPayload->GetBitsNeeded(), Messages::kNoHiddenMessage);
        if (pPayload->GetState() == CPayload::statePassword) walk.DropCarrier(pCarrier);
        pPayload->Feed(field);
    }
    return pPayload;
}

// Until the header opens, a wrong password and a picture without a record
// must not be told apart: both end in the same text, after the same single
// key derivation. A carrier too small for a sealed record's salt and header
// cannot hold one, which anyone can see, so it ends before the derivation.
std::unique_ptr<CPayload> CRetrieveJob::ReadSealedRecord(std::unique_ptr<CCarrierFile>& pCarrier,
                                                         CSelectionOrder& order) const {
    CGroupWalk walk(*pCarrier, order);
    if (!walk.HasBits(uint64_t{CSealedRecord::kSaltBits} + CSealedRecord::kLeadBits))
        throw CEngineException(Messages::kCouldNotRetrieve);
    const CBitBuffer salt = walk.Read(CSealedRecord::kSaltBits, Messages::kCouldNotRetrieve);
    const uint32_t nSamples = pCarrier->GetSampleCount();
    const uint64_t nSaltSamples = pCarrier->GetGroupRule().SamplesForBits(CSealedRecord::kSaltBits);
    walk.DropCarrier(pCarrier);
    CSealedRecord record = CSealedRecord::ForReading(m_password.Get(), salt);
    CKeyedOrder keyed(nSamples, static_cast<uint32_t>(nSaltSamples), record.GetOrderKey());
    if (auto pPayload = ReadLeanRecord(record, keyed, walk.GetResidues(), static_cast<uint32_t>(nSaltSamples)))
        return pPayload;
    walk.ContinueAlong(keyed);
    const uint32_t nBodyBits =
        record.OpenHeader(walk.Read(CSealedRecord::kLeadBits, Messages::kCouldNotRetrieve));
    return std::make_unique<CPayload>(record.OpenBody(walk.Read(nBodyBits, Messages::kMessageCorrupted)));
}

// Version 4 is tried first, under the keys of the one derivation. A header
// that does not open leaves the record to version 3's reader (null); from
// there on every outcome is version 4's.
std::unique_ptr<CPayload> CRetrieveJob::ReadLeanRecord(const CSealedRecord& keys, CSampleOrder& order,
                                                       const CResidueSnapshot& residues, uint32_t nSaltSamples) {
    SLeanSpans spans;
    if (!FindLeanSpans(order, residues, nSaltSamples, 0, spans)) return nullptr;
    LeanRecord::CSealedHeader header{};
    const std::vector<uint8_t> headerBytes = BitsToBytes(ReadCodedBits(
        order, residues, keys.GetOrderKey(), nSaltSamples, spans.nHeaderCount, LeanRecord::kSealedHeaderBits));
    std::copy(headerBytes.begin(), headerBytes.end(), header.begin());
    uint32_t nSealedBody = 0;
    try {
        nSealedBody = LeanRecord::OpenHeader(keys, header);
    } catch (const CEngineException& e) {
        if (std::string_view(e.GetText()) == Messages::kCouldNotRetrieve) return nullptr;
        throw;
    }
    const uint64_t nBodyBits = uint64_t{nSealedBody} * 8;
    std::vector<uint8_t> bodyParities;
    if (nBodyBits > RecordLayout::LeanBodyBitsAvailable(CountLeanUsable(order, residues, nSaltSamples)) ||
        !FindLeanSpans(order, residues, nSaltSamples, nBodyBits, spans, &bodyParities))
        throw CEngineException(Messages::kMessageCorrupted);
    const std::vector<uint8_t> body =
        BitsToBytes(CarriedBits(keys.GetOrderKey(), bodyParities, static_cast<uint32_t>(nBodyBits)));
    std::vector<uint8_t> content = LeanRecord::OpenBody(keys, header, body);
    std::string strName;
    std::vector<uint8_t> message;
    try {
        LeanRecord::ParseContent(content, strName, message);
    } catch (...) {
        sodium_memzero(content.data(), content.size());
        throw;
    }
    sodium_memzero(content.data(), content.size());
    return std::make_unique<CPayload>(
        CPayload::FromOpenedParts(std::move(strName), std::move(message), LeanRecord::kVersion));
}
