#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "matching/Embedding.h"
#include "ops/Capacity.h"
#include "record/BitBuffer.h"

class CCarrierFile;
class CLoadCounts;
class CSealedRecord;
class CSecretString;
struct SLeanRecordBits;
class CSampleGraph;
class CSampleOrder;

// What one hide changed; filled as the steps run, complete after Run. The
// record's size is there once Prepare has built the record, also when
// Prepare then refuses it as too large for the carrier.
struct CHideStatistics {
    uint32_t m_nSamples = 0;        // samples in the carrier
    uint32_t m_nGroups = 0;         // groups the record uses
    uint16_t m_nGroupSize = 0;      // samples per group
    uint32_t m_nGroupsChanged = 0;  // groups that needed a change
    uint32_t m_nExchanges = 0;      // matched pairs: one exchange of two values each
    uint32_t m_nSingleChanges = 0;  // groups put right by moving one sample one step
    uint32_t m_nCompensations = 0;  // single changes undone in the histogram by a sample outside the record
    uint32_t m_nUncompensated = 0;  // single changes without such a partner
    uint32_t m_nDcChanges = 0;      // changed coefficients, compensations included, that are a block's DC
    uint64_t m_nRecordBits = 0;
    // A sealed record of version 4: the bits its code carries after the salt
    // (header and body), the changes it made for them, the usable samples of
    // its spans and the sum of those changes' costs.
    uint32_t m_nCodedBits = 0;
    uint32_t m_nCodedChanges = 0;
    uint64_t m_nCodedUsable = 0;
    double m_fCodedCost = 0;
    // One of the engine's texts when the output had to be coded otherwise
    // than the input, else null. Plain data like the rest: the benchmark
    // copies these statistics between processes byte by byte.
    const char* m_pszCodingNote = nullptr;
};

// Wall-clock seconds of each step, for the benchmark. When Prepare is given
// the picture's path, the record is built on a second thread while the
// carrier loads, so those two overlap.
struct CHideTimings {
    double m_fRecord = 0;  // reading the message, building and encrypting the record
    double m_fLoad = 0;    // reading the carrier's coefficients
    double m_fGraph = 0;   // selection order and sample graph
    double m_fMatching = 0;
    double m_fApply = 0;
    double m_fSave = 0;  // writing, checking and committing the output file
};

// The steps of a hide, in the order they run, for a caller that tells the
// user what is happening.
enum class EHideStage {
    Load,    // reading the picture's coefficients
    Record,  // reading the message, deriving the key, building the record
    Graph,   // selection order and the graph of the groups that need a change
    Change,  // matching and changing the coefficients
    Save,    // writing the output and reading it back
};

// Hides a message file in a JPEG file under a password. Called as Load,
// Prepare, Run, Release (or Prepare with the picture's path, which loads it
// too); Release also after a failed Run, never after a failed Prepare.
// Everything up to the capacity check happens in Prepare, so a message that
// does not fit is refused before anything is written. The output is written
// beside its path and renamed over it only once it has been read back and
// found to carry the record, so a failure never damages a file already there.
// The record is the standard one unless the kind asks for a sealed one, whose
// bits sit where only the password finds them. A damaged picture
// (CCarrierFile::GetDamage) is refused by Prepare.
//
// The picture is decoded once per job: a caller that checks the capacity
// before it asks for the password loads the picture into the job, describes
// it from there, and Prepare hides in that same picture.
class CHideJob {
public:
    using FnStage = std::function<void(EHideStage)>;

    CHideJob();
    ~CHideJob();
    CHideJob(const CHideJob&) = delete;
    CHideJob& operator=(const CHideJob&) = delete;

    // Called as each step starts, on the thread that runs it.
    void SetStageObserver(FnStage fnStage) { m_fnStage = std::move(fnStage); }

    // Reads the picture to hide in. Raises the carrier's messages for a file
    // that is no picture Murvane reads; the job is then as before.
    void Load(const std::string& strCarrierPath);
    // After Load: what the picture offers.
    const CPictureDescription& GetPicture() const { return m_picture; }
    // After Load: builds the record, checks that it fits and builds the graph.
    void Prepare(const std::string& strMessagePath, const std::string& strPassword,
                 ERecordKind kind = ERecordKind::Standard);
    // Load and Prepare in one, the record built while the picture loads. A
    // failure of the record is reported before the picture's.
    void Prepare(const std::string& strCarrierPath, const std::string& strMessagePath,
                 const std::string& strPassword, ERecordKind kind = ERecordKind::Standard);
    // Before Run: the output keeps none of the picture's metadata segments
    // except what its colours need (the carrier's StripMetadata).
    void SetStripMetadata(bool bStrip) { m_bStripMetadata = bStrip; }
    void Run(const std::string& strOutputPath);
    void Release();

    // How Prepare builds the graph and Run puts the groups right; the
    // benchmark sets EEmbedding::AnyPair to compare with the earlier way.
    void SetEmbedding(EEmbedding embedding) { m_embedding = embedding; }

    const CHideStatistics& GetStatistics() const { return m_statistics; }
    const CHideTimings& GetTimings() const { return m_timings; }

private:
    struct SBuiltRecord;
    static SBuiltRecord BuildRecord(const std::string& strMessagePath, const CSecretString& password,
                                    ERecordKind kind);

    void Enter(EHideStage stage) const;
    void LoadCarrier(const std::string& strCarrierPath);
    void PrepareLoaded(SBuiltRecord built);
    void PrepareLean(SBuiltRecord built);
    void RunLean(const std::string& strOutputPath);
    void Save(const std::string& strOutputPath, const std::function<bool()>& carriesRecord);
    void CheckCapacity() const;
    std::unique_ptr<CSampleOrder> MakeOrder(const uint8_t* pOrderKey) const;
    bool CarriesRecord();

    CBitBuffer m_record;
    // A sealed record of version 4 and its keys, from Prepare to Run.
    std::unique_ptr<SLeanRecordBits> m_pLean;
    std::unique_ptr<CSealedRecord> m_pSealed;
    std::unique_ptr<CLoadCounts> m_pLoadCounts;  // shown the carrier's blocks as it loaded; outlives it
    std::unique_ptr<CCarrierFile> m_pCarrier;
    CPictureDescription m_picture;
    std::unique_ptr<CSampleOrder> m_pOrder;
    std::unique_ptr<CSampleGraph> m_pGraph;
    CHideStatistics m_statistics;
    CHideTimings m_timings;
    EEmbedding m_embedding = EEmbedding::SameClass;
    bool m_bStripMetadata = false;
    FnStage m_fnStage;
};
