#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/LargePageAllocator.h"
#include "carrier/JpegBlockWatcher.h"
#include "matching/SampleKeySet.h"

class CCarrierFile;
class CJpegCarrier;

// How many samples hold each key of a key set (a class, GetSampleClass, and
// a value, GetSampleInteger), leaving out the skipped ones: by key number,
// the count and the first such sample in sample order. parts, where a
// counting kept them, holds the counts by part of PartnerCounts::kBlocksPerPart
// blocks (part * key count + key), for FindCounted.
struct CKeyCounts {
    std::vector<uint32_t> totals;
    std::vector<uint32_t> firsts;  // where the total is not zero
    std::vector<uint32_t> parts;
};

// The sample counted at rank nRank, from 0, among key nKey's samples in
// sample order.
struct CKeyRank {
    uint32_t nKey;
    uint32_t nRank;
};

// Counts of a picture's samples by part, class and value, made as its load
// indexes the blocks, so that a hide in a large picture need not walk it
// again for its partners. Each part holds, for each component, kDcSlots for
// the DC values -1024 to 1023, then kAcSlots for each AC place's values -64
// to 63. Given to the carrier before it loads; current until the carrier's
// first write.
class CLoadCounts final : public CJpegBlockWatcher {
public:
    static constexpr uint32_t kNoSlot = UINT32_MAX;

    void Forget() noexcept override;
    bool Start(const std::vector<SJpegComponent>& components, size_t nBlocks) noexcept override;
    void See(uint32_t nComponent, size_t nBlock, const int16_t* pBlock, uint64_t nNonzero) noexcept override;

    // Whether the counts hold every block of carrier, as it was loaded.
    bool Hold(const CJpegCarrier& carrier) const;
    // Where the count of the class and value lies within a part, or kNoSlot
    // for one the counts leave out (an AC value beyond -64 to 63, a
    // component the picture lacks).
    uint32_t SlotOf(uint32_t nClass, int32_t nValue) const;
    uint32_t Get(size_t nPart, uint32_t nSlot) const { return m_counts[nPart * m_nSlotsPerPart + nSlot]; }

private:
    static constexpr uint32_t kDcSlots = 2048;
    static constexpr uint32_t kAcSlots = 128;
    static constexpr uint32_t kSlotsPerComponent = kDcSlots + 63 * kAcSlots;
    static uint32_t ComponentSlotOf(uint32_t k, int32_t nValue);

    CUnsetLargeVector<uint16_t> m_counts;
    size_t m_nSlotsPerPart = 0;
    size_t m_nBlocks = 0;
    size_t m_nComponents = 0;
    bool m_bStarted = false;
};

// The partner search's counting: how many samples outside the record hold a
// class and value, and which one lies at a given rank among them. A JPEG
// carrier is counted block by block, reading only the coefficients of the
// wanted classes, by part of kBlocksPerPart blocks, the parts on two threads
// in a large picture; with counts from the load and few samples to leave
// out, from those counts instead. A rank is then found by walking the one
// part that holds it for its one key.
namespace PartnerCounts {

constexpr size_t kBlocksPerPart = 2048;

// pSkipList, where the caller has it, lists the samples of skip (each once,
// in any order): with load counts that hold the carrier, and skipped samples
// no more than a sixteenth of the carrier's, the few are taken off those
// counts instead of walking every sample.
CKeyCounts Count(const CCarrierFile& carrier, const CSampleKeySet& keys, const std::vector<bool>& skip,
                 const std::vector<uint32_t>* pSkipList = nullptr, const CLoadCounts* pLoadCounts = nullptr);
// For each rank, the sample that Count counted there; every rank lies below
// its key's total. counts is what Count returned for the same keys and skip.
std::vector<uint32_t> FindCounted(const CCarrierFile& carrier, const CSampleKeySet& keys,
                                  const std::vector<bool>& skip, const CKeyCounts& counts,
                                  const std::vector<CKeyRank>& ranks);

// The forms that ask every sample for its class and value: for a carrier of
// no known layout, and what the others must agree with. They keep no parts.
using CSampleVisitor = std::function<void(uint32_t nSample, uint32_t nKey)>;
// Calls visit(sample, key number) for every sample, in sample order, whose
// class and value are a key of keys.
void VisitSamples(const CCarrierFile& carrier, const CSampleKeySet& keys, const CSampleVisitor& visit);
CKeyCounts CountSampleBySample(const CCarrierFile& carrier, const CSampleKeySet& keys,
                               const std::vector<bool>& skip);
std::vector<uint32_t> FindSampleBySample(const CCarrierFile& carrier, const CSampleKeySet& keys,
                                         const std::vector<bool>& skip, const std::vector<CKeyRank>& ranks);

}  // namespace PartnerCounts
