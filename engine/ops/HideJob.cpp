#include "ops/HideJob.h"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "carrier/CarrierFile.h"
#include "carrier/RandomBits.h"
#include "matching/ApplyChanges.h"
#include "matching/Matching.h"
#include "matching/PartnerCounts.h"
#include "matching/SampleGraph.h"
#include "base/BesideTask.h"
#include "base/ByteStream.h"
#include "base/Cancellation.h"
#include "base/EngineException.h"
#include "ops/GroupSymbol.h"
#include "base/Messages.h"
#include "base/SecretString.h"
#include "ops/LeanHide.h"
#include "record/Payload.h"
#include "record/RecordLayout.h"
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

struct CHideJob::SBuiltRecord {
    CBitBuffer m_bits;
    std::optional<CSealedRecord> m_sealed;  // a sealed record's keys, for its order
    std::unique_ptr<SLeanRecordBits> m_pLean;  // a sealed record of version 4
    double m_fSeconds = 0;
};

// May run beside the main thread: touches no carrier and no global.
CHideJob::SBuiltRecord CHideJob::BuildRecord(const std::string& strMessagePath, const CSecretString& password,
                                             ERecordKind kind) {
    const std::string& strPassword = password.Get();
    CStopwatch stopwatch;
    SBuiltRecord built;
    CPayload payload = CPayload::ForWriting(strMessagePath, strPassword);
    payload.SetCompressionLevel(RecordLayout::kCompressionLevel);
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

CHideJob::CHideJob() = default;

CHideJob::~CHideJob() {
    Release();
}

void CHideJob::Enter(EHideStage stage) const {
    if (m_fnStage) m_fnStage(stage);
}

void CHideJob::Load(const std::string& strCarrierPath) {
    Enter(EHideStage::Load);
    CStopwatch stopwatch;
    LoadCarrier(strCarrierPath);
    m_timings.m_fLoad = stopwatch.Lap();
}

// A carrier loaded to hide in keeps, from its load, counts that make the
// search for partners quicker. A failed load leaves the job as it was. The
// description is made at once, so that it is there for a caller whose
// message Prepare then refuses.
void CHideJob::LoadCarrier(const std::string& strCarrierPath) {
    auto pLoadCounts = std::make_unique<CLoadCounts>();
    std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strCarrierPath, pLoadCounts.get());
    m_picture = DescribePicture(*pCarrier);
    // The carrier that the old counts watched goes first.
    m_pCarrier = std::move(pCarrier);
    m_pLoadCounts = std::move(pLoadCounts);
}

void CHideJob::Prepare(const std::string& strMessagePath, const std::string& strPassword, ERecordKind kind) {
    if (!m_pCarrier) throw std::logic_error("Prepare before Load");
    Enter(EHideStage::Record);
    const CSecretString password(strPassword.data(), strPassword.size());
    PrepareLoaded(BuildRecord(strMessagePath, password, kind));
}

void CHideJob::Prepare(const std::string& strCarrierPath, const std::string& strMessagePath,
                       const std::string& strPassword, ERecordKind kind) {
    // The record's key derivation takes most of a second and needs nothing
    // from the picture, so it runs beside this thread while this one reads
    // the carrier. The record's failure is reported before the carrier's, as
    // when the two ran one after the other. The password crosses as a copy
    // that is wiped once the task, joined before it goes, is done with it.
    Enter(EHideStage::Load);
    const CSecretString password(strPassword.data(), strPassword.size());
    SBuiltRecord built;
    CBesideTask record(
        [&built, &strMessagePath, &password, kind] { built = BuildRecord(strMessagePath, password, kind); });
    CStopwatch stopwatch;
    std::exception_ptr pLoadFailure;
    try {
        LoadCarrier(strCarrierPath);
    } catch (...) {
        pLoadFailure = std::current_exception();
    }
    m_timings.m_fLoad = stopwatch.Lap();
    try {
        record.Join();
    } catch (...) {
        m_pCarrier.reset();
        throw;
    }
    if (pLoadFailure) std::rethrow_exception(pLoadFailure);
    PrepareLoaded(std::move(built));
}

void CHideJob::PrepareLoaded(SBuiltRecord built) {
    // What the decoder could not read would be written grey or smeared.
    if (!m_pCarrier->GetDamage().empty()) {
        const CEngineException damaged = DamagedPictureError(m_pCarrier->GetDamage());
        m_pCarrier.reset();
        throw damaged;
    }
    m_timings.m_fRecord = built.m_fSeconds;
    if (built.m_pLean) {
        PrepareLean(std::move(built));
        return;
    }
    std::optional<CSealedRecord>& sealed = built.m_sealed;
    m_record = std::move(built.m_bits);
    m_record.SetModulus(m_pCarrier->GetModulus());

    // Known before the capacity check, so that a caller whose message was
    // refused can say how large its record is.
    m_statistics.m_nRecordBits = m_record.GetBitCount();
    CheckCapacity();
    Enter(EHideStage::Graph);
    CStopwatch stopwatch;
    m_pOrder = MakeOrder(sealed ? sealed->GetOrderKey() : nullptr);
    m_pGraph = std::make_unique<CSampleGraph>(*m_pCarrier, m_record, *m_pOrder, m_embedding);
    m_statistics.m_nSamples = m_pCarrier->GetSampleCount();
    m_statistics.m_nGroups = m_pGraph->GetGroupCount();
    m_statistics.m_nGroupSize = m_pCarrier->GetGroupSize();
    m_statistics.m_nGroupsChanged = m_pGraph->GetVertexCount();
    m_timings.m_fGraph = stopwatch.Lap();
}

// A record of version 4 needs no graph: its code places it in Run. The
// capacity check comes first, so a record too large is refused before
// anything is written.
void CHideJob::PrepareLean(SBuiltRecord built) {
    m_pLean = std::move(built.m_pLean);
    m_pSealed = std::make_unique<CSealedRecord>(std::move(*built.m_sealed));
    m_statistics.m_nRecordBits = m_pLean->GetBitCount();
    m_statistics.m_nSamples = m_pCarrier->GetSampleCount();
    m_statistics.m_nGroupSize = m_pCarrier->GetGroupSize();
    m_statistics.m_nGroups = CSealedRecord::kSaltBits;
    if (m_pLean->GetBitCount() > AvailableRecordBits(m_picture, ERecordKind::Stealth))
        throw CEngineException(Messages::kCarrierTooSmall);
}

void CHideJob::RunLean(const std::string& strOutputPath) {
    Enter(EHideStage::Change);
    CStopwatch stopwatch;
    Cancellation::ThrowIfRequested();
    const SLeanHideCounts counts = HideLeanRecord(*m_pCarrier, *m_pLean, m_pSealed->GetOrderKey(), g_randomBits);
    m_statistics.m_nGroupsChanged = counts.nSaltGroupsChanged;
    m_statistics.m_nSingleChanges = counts.nSaltGroupsChanged + counts.nCodedChanges;
    m_statistics.m_nUncompensated = m_statistics.m_nSingleChanges;
    m_statistics.m_nDcChanges = counts.nSaltDcChanges;
    m_statistics.m_nCodedBits = counts.nCodedBits;
    m_statistics.m_nCodedChanges = counts.nCodedChanges;
    m_statistics.m_nCodedUsable = counts.nCodedUsable;
    m_statistics.m_fCodedCost = counts.fCodedCost;
    m_timings.m_fApply = stopwatch.Lap();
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

// A cancellation is looked for between the stages, and by the save between
// its chunks and before its rename.
void CHideJob::Run(const std::string& strOutputPath) {
    if (m_pLean) {
        RunLean(strOutputPath);
        return;
    }
    Enter(EHideStage::Change);
    CStopwatch stopwatch;
    Cancellation::ThrowIfRequested();
    const std::unique_ptr<CMatching> pMatching = BuildMatching(*m_pGraph);
    m_timings.m_fMatching = stopwatch.Lap();
    Cancellation::ThrowIfRequested();
    const CApplyCounts counts = ApplyChanges(*m_pCarrier, *m_pGraph, *pMatching, g_randomBits, m_pLoadCounts.get());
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
    Cancellation::ThrowIfRequested();
    Enter(EHideStage::Save);
    if (m_bStripMetadata) m_pCarrier->StripMetadata();
    const bool bWritten = m_pCarrier->SaveCheckedTo(strOutputPath, carriesRecord);
    m_statistics.m_pszCodingNote = m_pCarrier->GetCodingNote();
    if (!bWritten) throw CEngineException(Messages::kJpegWrittenFileLacksMessage);
    m_timings.m_fSave = stopwatch.Lap();
}

// The groups are read as retrieval reads them, a batch of positions at a time.
bool CHideJob::CarriesRecord() {
    CBitBuffer symbols(m_pCarrier->GetModulus());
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
    m_pLoadCounts.reset();
    m_record.Reset(2);
}
