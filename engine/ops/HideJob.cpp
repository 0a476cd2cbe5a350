#include "ops/HideJob.h"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>

#include "carrier/CarrierFile.h"
#include "matching/ApplyChanges.h"
#include "matching/Matching.h"
#include "matching/SampleGraph.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "ops/GroupSymbol.h"
#include "base/Messages.h"
#include "record/Payload.h"
#include "ops/LeanHide.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"

namespace {

class CStopwatch {
public:
    double Lap() {
        const auto now = std::chrono::steady_clock::now();
        const double fSeconds = std::chrono::duration<double>(now - m_start).count();
        m_start = now;
        return fSeconds;
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

std::vector<uint8_t> ReadWholeFile(const std::string& strPath) {
    CByteStream stream(strPath, CByteStream::EMode::Read);
    std::vector<uint8_t> bytes;
    while (!stream.IsAtEnd()) bytes.push_back(stream.ReadByte());
    stream.Close();
    return bytes;
}

}  // namespace

struct CBuiltRecord {
    CBitBuffer m_bits;
    std::optional<CSealedRecord> m_sealed;  // a sealed record's keys, for its order
    std::unique_ptr<SLeanRecordBits> m_pLean;  // a sealed record of version 4
    double m_fSeconds = 0;
};

namespace {

// Runs on the second thread: touches no carrier and no global.
CBuiltRecord BuildRecord(const std::string& strMessagePath, const std::string& strPassword,
                         ERecordKind kind) {
    CStopwatch stopwatch;
    CBuiltRecord built;
    CPayload payload = CPayload::ForWriting(strMessagePath, strPassword);
    payload.SetCompressionLevel(9);
    payload.SetChecksumFlag(true);
    payload.SetMessage(ReadWholeFile(strMessagePath));
    if (kind == ERecordKind::Stealth) {
        built.m_sealed.emplace(CSealedRecord::ForWriting(strPassword));
        built.m_pLean = std::make_unique<SLeanRecordBits>(BuildLeanRecord(
            *built.m_sealed, CPayload::FileNameOf(payload.GetFileName()), payload.GetMessage()));
    } else if (kind == ERecordKind::StealthVersion3) {
        built.m_sealed.emplace(CSealedRecord::ForWriting(strPassword));
        built.m_bits = built.m_sealed->Seal(payload.BuildSealedBody());
    } else {
        built.m_bits = payload.BuildRecord();
    }
    built.m_fSeconds = stopwatch.Lap();
    return built;
}

}  // namespace

CHideJob::CHideJob() = default;

CHideJob::~CHideJob() {
    Release();
}

void CHideJob::Prepare(const std::string& strCarrierPath, const std::string& strMessagePath,
                       const std::string& strPassword, ERecordKind kind) {
    // The record's key derivation takes most of a second and needs nothing
    // from the picture, so it runs on a second thread while this one reads
    // the carrier. The record's failure is reported before the carrier's, as
    // when the two ran one after the other.
    std::future<CBuiltRecord> record =
        std::async(std::launch::async, BuildRecord, strMessagePath, strPassword, kind);
    CStopwatch stopwatch;
    std::exception_ptr pLoadFailure;
    try {
        m_pCarrier = OpenCarrierFile(strCarrierPath, ECarrierUse::Hide);
    } catch (...) {
        pLoadFailure = std::current_exception();
    }
    m_timings.m_fLoad = stopwatch.Lap();
    CBuiltRecord built;
    try {
        built = record.get();
    } catch (...) {
        m_pCarrier.reset();
        throw;
    }
    if (pLoadFailure) std::rethrow_exception(pLoadFailure);
    m_timings.m_fRecord = built.m_fSeconds;
    if (built.m_pLean) {
        PrepareLean(std::move(built));
        return;
    }
    std::optional<CSealedRecord>& sealed = built.m_sealed;
    m_record = std::move(built.m_bits);
    m_record.SetModulus(m_pCarrier->m_nModulus);
    stopwatch.Lap();

    // Known before the capacity check, so that a caller whose message was
    // refused can say how large its record is.
    m_statistics.m_nRecordBits = m_record.GetBitCount();
    CheckCapacity();
    m_pOrder = MakeOrder(sealed ? sealed->GetOrderKey() : nullptr);
    m_pGraph = std::make_unique<CSampleGraph>(*m_pCarrier, m_record, *m_pOrder, m_embedding);
    m_statistics.m_nSamples = m_pCarrier->GetSampleCount();
    m_statistics.m_nGroups = m_pGraph->GetGroupCount();
    m_statistics.m_nGroupSize = m_pCarrier->m_nGroupSize;
    m_statistics.m_nGroupsChanged = m_pGraph->GetVertexCount();
    m_timings.m_fGraph = stopwatch.Lap();
}

// A record of version 4 is placed by its code in Run; the capacity check
// comes first, so a record too large is refused before anything is written.
void CHideJob::PrepareLean(CBuiltRecord built) {
    m_pLean = std::move(built.m_pLean);
    m_pSealed = std::make_unique<CSealedRecord>(std::move(*built.m_sealed));
    m_statistics.m_nRecordBits = m_pLean->GetBitCount();
    m_statistics.m_nSamples = m_pCarrier->GetSampleCount();
    m_statistics.m_nGroupSize = m_pCarrier->m_nGroupSize;
    m_statistics.m_nGroups = CSealedRecord::kSaltBits;
    if (m_pLean->GetBitCount() > LeanRecordBitsAvailable(*m_pCarrier))
        throw CEngineException(Messages::kCarrierTooSmall);
}

void CHideJob::RunLean(const std::string& strOutputPath) {
    CStopwatch stopwatch;
    const SLeanHideCounts counts = HideLeanRecord(*m_pCarrier, *m_pLean, m_pSealed->GetOrderKey());
    m_statistics.m_nGroupsChanged = counts.nSaltGroupsChanged;
    m_statistics.m_nSingleChanges = counts.nSaltGroupsChanged + counts.nCodedChanges;
    m_statistics.m_nUncompensated = m_statistics.m_nSingleChanges;
    m_statistics.m_nDcChanges = counts.nSaltDcChanges;
    m_statistics.m_nCodedBits = counts.nCodedBits;
    m_statistics.m_nCodedChanges = counts.nCodedChanges;
    m_statistics.m_nCodedUsable = counts.nCodedUsable;
    m_statistics.m_fCodedCost = counts.fCodedCost;
    m_timings.m_fMatching = stopwatch.Lap();
    Save(strOutputPath, [this] { return CarriesLeanRecord(*m_pCarrier, *m_pLean, m_pSealed->GetOrderKey()); });
}

void CHideJob::CheckCapacity() const {
    if (m_pCarrier->GetGroupRule().SamplesForBits(m_record.GetBitCount()) > m_pCarrier->GetSampleCount())
        throw CEngineException(Messages::kCarrierTooSmall);
}

// After the capacity check, which makes sure the salt's samples exist.
std::unique_ptr<CSampleOrder> CHideJob::MakeOrder(const uint8_t* pOrderKey) const {
    const uint32_t nSamples = m_pCarrier->GetSampleCount();
    if (pOrderKey == nullptr) return std::make_unique<CSelectionOrder>(nSamples);
    const uint64_t nSaltSamples = m_pCarrier->GetGroupRule().SamplesForBits(CSealedRecord::kSaltBits);
    return std::make_unique<CKeyedOrder>(nSamples, static_cast<uint32_t>(nSaltSamples), pOrderKey);
}

void CHideJob::Run(const std::string& strOutputPath) {
    if (m_pLean) {
        RunLean(strOutputPath);
        return;
    }
    CStopwatch stopwatch;
    const std::unique_ptr<CMatching> pMatching = BuildMatching(*m_pGraph);
    m_timings.m_fMatching = stopwatch.Lap();
    const CApplyCounts counts = ApplyChanges(*m_pCarrier, *m_pGraph, *pMatching);
    m_statistics.m_nExchanges = counts.m_nExchanges;
    m_statistics.m_nSingleChanges = counts.m_nSingleChanges;
    m_statistics.m_nCompensations = counts.m_nCompensations;
    m_statistics.m_nUncompensated = counts.m_nUncompensated;
    m_statistics.m_nDcChanges = counts.m_nConspicuousChanges;
    m_timings.m_fApply = stopwatch.Lap();
    // No key is needed: the group parities are compared with the record bits.
    Save(strOutputPath, [this] { return CarriesRecord(); });
}

// Before the written file may replace the output path: the carrier carries
// the record as retrieval reads it, and the file read back holds exactly the
// carrier's coefficients, so it carries the record too.
void CHideJob::Save(const std::string& strOutputPath, const std::function<bool()>& carriesRecord) {
    CStopwatch stopwatch;
    if (m_bStripMetadata) m_pCarrier->StripMetadata();
    m_pCarrier->ReopenForOutput(strOutputPath);
    const bool bWritten = m_pCarrier->SaveAndCheck(carriesRecord);
    m_statistics.m_pszCodingNote = m_pCarrier->GetCodingNote();
    if (!bWritten) throw CEngineException(Messages::kJpegWrittenFileLacksMessage);
    m_pCarrier->m_pStream->Close();
    m_timings.m_fSave = stopwatch.Lap();
}

// The groups are read as retrieval reads them, a batch of positions at a time.
bool CHideJob::CarriesRecord() {
    CBitBuffer symbols(m_pCarrier->m_nModulus);
    AppendGroupSymbols(*m_pCarrier, *m_pOrder, 0, m_statistics.m_nGroups, symbols);
    for (uint32_t g = 0; g < m_statistics.m_nGroups; ++g)
        if (symbols.GetSymbol(g) != m_record.GetSymbol(g)) return false;
    return true;
}

void CHideJob::Release() {
    m_pLean.reset();
    m_pSealed.reset();
    m_pGraph.reset();
    m_pOrder.reset();
    m_pCarrier.reset();
    m_record.Reset(2);
}
