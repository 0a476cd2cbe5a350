#include "matching/PartnerCounts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/BesideTask.h"
#include "base/RadixSort.h"
#include "base/WordBits.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"

namespace {

constexpr uint32_t kBlockSize = CJpegCarrier::kBlockSize;
constexpr uint32_t kNone = UINT32_MAX;
using PartnerCounts::kBlocksPerPart;

size_t PartCountOf(size_t nBlocks) {
    return std::max<size_t>(1, (nBlocks + kBlocksPerPart - 1) / kBlocksPerPart);
}

// A JPEG carrier's samples walked through its block index. The blocks follow
// component after component; within a block only the nonzero coefficients of
// wanted classes are read, and a sample's number is its block's first plus
// the nonzero coefficients before it.
class CBlockWalk {
public:
    explicit CBlockWalk(const CJpegCarrier& carrier)
        : m_carrier(carrier),
          m_index(carrier.GetBlockIndex()),
          m_nBlocks(carrier.GetBlockCount()),
          m_nParts(PartCountOf(m_nBlocks)) {}

    CKeyCounts CountByWalking(const CSampleKeySet& keys, const std::vector<bool>& skip) const;
    CKeyCounts CountFromLoadCounts(const CSampleKeySet& keys, const std::vector<bool>& skip,
                                   const std::vector<uint32_t>& skipList, const CLoadCounts& loadCounts) const;
    std::vector<uint32_t> FindCounted(const CSampleKeySet& keys, const std::vector<bool>& skip,
                                      const CKeyCounts& counts, const std::vector<CKeyRank>& ranks) const;

private:
    // Calls visit(sample, key number) for every sample of blocks [nFrom,
    // nTo) whose class and value are a key, in sample order.
    template <typename TVisit>
    void ForEachKeySample(const CSampleKeySet& keys, size_t nFrom, size_t nTo, TVisit visit) const;
    void TakeOffSkipped(const CSampleKeySet& keys, const std::vector<uint32_t>& skipList,
                        const std::vector<uint32_t>& slots, CKeyCounts& counts) const;
    void FindFirstsByPart(const CSampleKeySet& keys, const std::vector<bool>& skip,
                          const std::vector<uint32_t>& firstParts, CKeyCounts& counts) const;
    uint32_t FindInPart(const CSampleKeySet& keys, const std::vector<bool>& skip, uint32_t nKey, size_t nPart,
                        uint32_t nLeft) const;

    const CJpegCarrier& m_carrier;
    const CJpegBlockIndex& m_index;
    size_t m_nBlocks;
    size_t m_nParts;
};

template <typename TVisit>
void CBlockWalk::ForEachKeySample(const CSampleKeySet& keys, size_t nFrom, size_t nTo, TVisit visit) const {
    size_t nStart = 0;
    for (uint32_t c = 0; c < static_cast<uint32_t>(m_carrier.GetComponentCount()) && nStart < nTo; ++c) {
        const size_t nEnd = nStart + m_carrier.GetComponent(static_cast<int>(c)).GetBlockCount();
        const size_t nFirst = std::max(nStart, nFrom);
        const size_t nStop = std::min(nEnd, nTo);
        nStart = nEnd;
        std::array<const uint32_t*, kBlockSize> windows{};
        uint64_t nClassMask = 0;
        for (uint32_t k = 0; k < kBlockSize; ++k) {
            windows[k] = keys.GetWindow(c * kBlockSize + k);
            nClassMask |= uint64_t{windows[k] != nullptr} << k;
        }
        if (nClassMask == 0) continue;
        for (size_t nBlock = nFirst; nBlock < nStop; ++nBlock) {
            const CJpegBlockIndex::SBlockEntry& entry = m_index.GetBlockEntry(nBlock);
            for (uint64_t nWanted = entry.nMask & nClassMask; nWanted != 0; nWanted &= nWanted - 1) {
                const auto k = static_cast<uint32_t>(std::countr_zero(nWanted));
                const int32_t nValue = entry.pCoefficients[k];
                const uint32_t nPlace = CSampleKeySet::WindowPlace(nValue);
                const uint32_t nKey = nPlace < CSampleKeySet::kWindow
                                          ? windows[k][nPlace]
                                          : keys.FindBeyondWindow(c * kBlockSize + k, nValue);
                if (nKey == CSampleKeySet::kAbsent) continue;
                const uint64_t nBelow = entry.nMask & ((uint64_t{1} << k) - 1);
                visit(entry.nFirstSample + CountOnes(nBelow), nKey);
            }
        }
    }
}

CKeyCounts CBlockWalk::CountByWalking(const CSampleKeySet& keys, const std::vector<bool>& skip) const {
    const size_t nKeys = keys.GetCount();
    CKeyCounts counts;
    counts.parts.assign(m_nParts * nKeys, 0);
    std::vector<uint32_t> firstsLow(nKeys, kNone);
    std::vector<uint32_t> firstsHigh(nKeys, kNone);
    // Each part's counts are its own row; the parts of one half are walked in
    // order, so a key's first sample in a half is the first one found there.
    const auto countParts = [&](size_t nFromPart, size_t nToPart, std::vector<uint32_t>& firsts) {
        for (size_t p = nFromPart; p < nToPart; ++p) {
            uint32_t* pCounts = counts.parts.data() + p * nKeys;
            ForEachKeySample(keys, p * kBlocksPerPart, std::min(m_nBlocks, (p + 1) * kBlocksPerPart),
                             [pCounts, &firsts, &skip](uint32_t nSample, uint32_t nKey) {
                                 if (skip[nSample]) return;
                                 if (pCounts[nKey]++ == 0 && firsts[nKey] == kNone) firsts[nKey] = nSample;
                             });
        }
    };
    // Threads pay off from a few parts on.
    constexpr size_t kPartsForTwoThreads = 4;
    if (m_nParts >= kPartsForTwoThreads) {
        // Halves of the samples rather than of the blocks: the blocks of
        // colour components hold far fewer.
        size_t nMiddle = 1;
        while (nMiddle + 1 < m_nParts &&
               m_index.GetBlockEntry(nMiddle * kBlocksPerPart).nFirstSample < m_carrier.GetSampleCount() / 2)
            ++nMiddle;
        RunSideBySide([&] { countParts(0, nMiddle, firstsLow); }, [&] { countParts(nMiddle, m_nParts, firstsHigh); });
    } else {
        countParts(0, m_nParts, firstsLow);
    }
    counts.totals.assign(nKeys, 0);
    counts.firsts.assign(nKeys, 0);
    for (size_t n = 0; n < nKeys; ++n) {
        for (size_t p = 0; p < m_nParts; ++p) counts.totals[n] += counts.parts[p * nKeys + n];
        const uint32_t nFirst = firstsLow[n] != kNone ? firstsLow[n] : firstsHigh[n];
        if (nFirst != kNone) counts.firsts[n] = nFirst;
    }
    return counts;
}

// The load's counts, by part, less the skipped samples, which are few. A key
// without a slot (an AC value beyond the window) is counted by walking, for
// such keys only. Each key's first sample lies in the first part that still
// counts one; the parts that are first for some key are walked for them.
CKeyCounts CBlockWalk::CountFromLoadCounts(const CSampleKeySet& keys, const std::vector<bool>& skip,
                                           const std::vector<uint32_t>& skipList,
                                           const CLoadCounts& loadCounts) const {
    const size_t nKeys = keys.GetCount();
    CKeyCounts counts;
    counts.parts.assign(m_nParts * nKeys, 0);
    std::vector<uint32_t> slots(nKeys, CLoadCounts::kNoSlot);
    CSampleKeySet farKeys;
    std::vector<uint32_t> farNumbers;  // by number in farKeys, the key's own
    for (uint32_t n = 0; n < nKeys; ++n) {
        slots[n] = loadCounts.SlotOf(keys.GetClass(n), keys.GetValue(n));
        if (slots[n] != CLoadCounts::kNoSlot) {
            for (size_t p = 0; p < m_nParts; ++p) counts.parts[p * nKeys + n] = loadCounts.Get(p, slots[n]);
        } else if (keys.GetClass(n) / kBlockSize < static_cast<uint32_t>(m_carrier.GetComponentCount())) {
            farKeys.Add(keys.GetClass(n), keys.GetValue(n));
            farNumbers.push_back(n);
        }
    }
    TakeOffSkipped(keys, skipList, slots, counts);

    counts.totals.assign(nKeys, 0);
    counts.firsts.assign(nKeys, 0);
    std::vector<uint32_t> firstParts(nKeys, kNone);
    for (uint32_t n = 0; n < nKeys; ++n) {
        if (slots[n] == CLoadCounts::kNoSlot) continue;
        for (size_t p = 0; p < m_nParts; ++p) {
            const uint32_t nCount = counts.parts[p * nKeys + n];
            if (nCount != 0 && firstParts[n] == kNone) firstParts[n] = static_cast<uint32_t>(p);
            counts.totals[n] += nCount;
        }
    }
    if (!farNumbers.empty()) {
        const CKeyCounts far = CountByWalking(farKeys, skip);
        for (uint32_t f = 0; f < farNumbers.size(); ++f) {
            const uint32_t n = farNumbers[f];
            counts.totals[n] = far.totals[f];
            counts.firsts[n] = far.firsts[f];
            for (size_t p = 0; p < m_nParts; ++p) counts.parts[p * nKeys + n] = far.parts[p * farNumbers.size() + f];
        }
    }
    FindFirstsByPart(keys, skip, firstParts, counts);
    return counts;
}

// Each skipped sample is looked up in sample order, so that the lookups walk
// forward from block to block. The skipped samples lie scattered over the
// whole picture, a cache miss each: the first pass finds every place and
// asks for its coefficient, so that the second reads them from the cache.
void CBlockWalk::TakeOffSkipped(const CSampleKeySet& keys, const std::vector<uint32_t>& skipList,
                                const std::vector<uint32_t>& slots, CKeyCounts& counts) const {
    const size_t nKeys = keys.GetCount();
    std::vector<uint32_t> skipped = skipList;
    RadixSort::SortByKey(skipped, [](uint32_t nSample) { return nSample; });
    struct SPlace {
        uint32_t nBlock;
        uint32_t nClass;
        const int16_t* pCoefficient;
    };
    std::vector<SPlace> places;
    places.reserve(skipped.size());
    uint32_t nComponent = 0;
    size_t nComponentEnd = m_carrier.GetComponentCount() == 0 ? 0 : m_carrier.GetComponent(0).GetBlockCount();
    size_t nBlock = 0;
    for (const uint32_t nSample : skipped) {
        if (nSample >= m_carrier.GetSampleCount()) continue;
        nBlock = std::max(nBlock, m_index.GetBlockNear(nSample));
        while (m_index.GetBlockEntry(nBlock + 1).nFirstSample <= nSample) ++nBlock;
        while (nBlock >= nComponentEnd)
            nComponentEnd += m_carrier.GetComponent(static_cast<int>(++nComponent)).GetBlockCount();
        const CJpegBlockIndex::SBlockEntry& entry = m_index.GetBlockEntry(nBlock);
        const uint32_t k = SelectBit(entry.nMask, nSample - entry.nFirstSample);
        __builtin_prefetch(entry.pCoefficients + k);
        places.push_back(
            {static_cast<uint32_t>(nBlock), nComponent * kBlockSize + k, entry.pCoefficients + k});
    }
    for (const SPlace& place : places) {
        const uint32_t n = keys.Find(place.nClass, *place.pCoefficient);
        if (n != CSampleKeySet::kAbsent && slots[n] != CLoadCounts::kNoSlot)
            --counts.parts[place.nBlock / kBlocksPerPart * nKeys + n];
    }
}

// Most keys are first found in the first part; each part that is first for
// some is walked for those keys alone.
void CBlockWalk::FindFirstsByPart(const CSampleKeySet& keys, const std::vector<bool>& skip,
                                  const std::vector<uint32_t>& firstParts, CKeyCounts& counts) const {
    std::vector<std::pair<uint32_t, uint32_t>> byPart;  // (part, key)
    for (uint32_t n = 0; n < keys.GetCount(); ++n)
        if (firstParts[n] != kNone) byPart.emplace_back(firstParts[n], n);
    std::sort(byPart.begin(), byPart.end());
    for (size_t i = 0; i < byPart.size();) {
        const uint32_t p = byPart[i].first;
        CSampleKeySet partKeys;
        std::vector<uint32_t> partNumbers;
        for (; i < byPart.size() && byPart[i].first == p; ++i) {
            partKeys.Add(keys.GetClass(byPart[i].second), keys.GetValue(byPart[i].second));
            partNumbers.push_back(byPart[i].second);
        }
        std::vector<bool> found(partNumbers.size(), false);
        ForEachKeySample(partKeys, size_t{p} * kBlocksPerPart, std::min(m_nBlocks, (size_t{p} + 1) * kBlocksPerPart),
                         [&](uint32_t nSample, uint32_t f) {
                             if (found[f] || skip[nSample]) return;
                             found[f] = true;
                             counts.firsts[partNumbers[f]] = nSample;
                         });
    }
}

std::vector<uint32_t> CBlockWalk::FindCounted(const CSampleKeySet& keys, const std::vector<bool>& skip,
                                              const CKeyCounts& counts, const std::vector<CKeyRank>& ranks) const {
    const size_t nKeys = keys.GetCount();
    std::vector<uint32_t> found;
    found.reserve(ranks.size());
    for (const CKeyRank& rank : ranks) {
        // The part that holds the rank, and the rank within it.
        size_t nPart = 0;
        uint32_t nLeft = rank.nRank;
        while (nPart * kBlocksPerPart < m_nBlocks && nLeft >= counts.parts[nPart * nKeys + rank.nKey])
            nLeft -= counts.parts[nPart++ * nKeys + rank.nKey];
        found.push_back(FindInPart(keys, skip, rank.nKey, nPart, nLeft));
    }
    return found;
}

// The key's nLeft-th sample, from 0, within part nPart, found in the blocks
// of the key's component there.
uint32_t CBlockWalk::FindInPart(const CSampleKeySet& keys, const std::vector<bool>& skip, uint32_t nKey,
                                size_t nPart, uint32_t nLeft) const {
    const uint32_t nClass = keys.GetClass(nKey);
    const int32_t nValue = keys.GetValue(nKey);
    const uint32_t k = nClass % kBlockSize;
    const auto nComponent = static_cast<int>(nClass / kBlockSize);
    const int nComponents = m_carrier.GetComponentCount();
    size_t nStart = 0;
    for (int c = 0; c < nComponent && c < nComponents; ++c) nStart += m_carrier.GetComponent(c).GetBlockCount();
    const size_t nEnd = nComponent < nComponents ? nStart + m_carrier.GetComponent(nComponent).GetBlockCount() : nStart;
    const size_t nFirst = std::max(nStart, nPart * kBlocksPerPart);
    const size_t nStop = std::min(nEnd, std::min(m_nBlocks, (nPart + 1) * kBlocksPerPart));
    for (size_t nBlock = nFirst; nBlock < nStop; ++nBlock) {
        const CJpegBlockIndex::SBlockEntry& entry = m_index.GetBlockEntry(nBlock);
        if (((entry.nMask >> k) & 1) == 0 || entry.pCoefficients[k] != nValue) continue;
        const uint32_t nHere = entry.nFirstSample + CountOnes(entry.nMask & ((uint64_t{1} << k) - 1));
        if (skip[nHere]) continue;
        if (nLeft == 0) return nHere;
        --nLeft;
    }
    throw std::out_of_range("no sample counted at that rank");
}

}  // namespace

void CLoadCounts::Forget() noexcept {
    m_counts = {};
    m_bStarted = false;
}

// On the indexing thread, before the first rows come: the counts are zeroed
// there rather than on the decoding one. Without the memory the load goes on
// without them, and the partner count walks the blocks.
bool CLoadCounts::Start(const std::vector<SJpegComponent>& components, size_t nBlocks) noexcept {
    // The counts take about a quarter as much again as the coefficients;
    // beyond about 95 MP (colour, 4:2:0) they are left out rather than grow
    // with the picture.
    constexpr size_t kMostBytes = size_t{64} << 20;
    const size_t nParts = PartCountOf(nBlocks);
    m_nSlotsPerPart = components.size() * kSlotsPerComponent;
    if (nParts * m_nSlotsPerPart * sizeof(uint16_t) > kMostBytes) return false;
    try {
        m_counts.assign(nParts * m_nSlotsPerPart, 0);
    } catch (const std::bad_alloc&) {
        m_counts = {};
        return false;
    }
    m_nBlocks = nBlocks;
    m_nComponents = components.size();
    m_bStarted = true;
    return true;
}

void CLoadCounts::See(uint32_t nComponent, size_t nBlock, const int16_t* pBlock, uint64_t nNonzero) noexcept {
    uint16_t* pSlots = m_counts.data() + nBlock / kBlocksPerPart * m_nSlotsPerPart + nComponent * kSlotsPerComponent;
    for (uint64_t nLeft = nNonzero; nLeft != 0; nLeft &= nLeft - 1) {
        const auto k = static_cast<uint32_t>(std::countr_zero(nLeft));
        const uint32_t nSlot = ComponentSlotOf(k, pBlock[k]);
        if (nSlot != kNoSlot) ++pSlots[nSlot];
    }
}

bool CLoadCounts::Hold(const CJpegCarrier& carrier) const {
    return m_bStarted && carrier.IsAsLoaded() && m_nBlocks == carrier.GetBlockCount() &&
           m_nComponents == static_cast<size_t>(carrier.GetComponentCount());
}

// Within a component's slots: the DC values first, then each AC place's.
uint32_t CLoadCounts::ComponentSlotOf(uint32_t k, int32_t nValue) {
    if (k == 0) {
        const auto nSlot = static_cast<uint32_t>(nValue + int32_t{kDcSlots / 2});
        return nSlot < kDcSlots ? nSlot : kNoSlot;
    }
    const auto nSlot = static_cast<uint32_t>(nValue + int32_t{kAcSlots / 2});
    return nSlot < kAcSlots ? kDcSlots + (k - 1) * kAcSlots + nSlot : kNoSlot;
}

uint32_t CLoadCounts::SlotOf(uint32_t nClass, int32_t nValue) const {
    const uint32_t nComponent = nClass / kBlockSize;
    if (nComponent >= m_nComponents) return kNoSlot;
    const uint32_t nSlot = ComponentSlotOf(nClass % kBlockSize, nValue);
    return nSlot == kNoSlot ? kNoSlot : nComponent * kSlotsPerComponent + nSlot;
}

namespace PartnerCounts {

// Only a JPEG carrier has the block index the walks need; any other is asked
// sample by sample.
CKeyCounts Count(const CCarrierFile& carrier, const CSampleKeySet& keys, const std::vector<bool>& skip,
                 const std::vector<uint32_t>* pSkipList, const CLoadCounts* pLoadCounts) {
    const auto* pJpeg = dynamic_cast<const CJpegCarrier*>(&carrier);
    if (pJpeg == nullptr) return CountSampleBySample(carrier, keys, skip);
    const CBlockWalk walk(*pJpeg);
    if (pSkipList != nullptr && pLoadCounts != nullptr && pLoadCounts->Hold(*pJpeg) &&
        pSkipList->size() <= carrier.GetSampleCount() / 16)
        return walk.CountFromLoadCounts(keys, skip, *pSkipList, *pLoadCounts);
    return walk.CountByWalking(keys, skip);
}

std::vector<uint32_t> FindCounted(const CCarrierFile& carrier, const CSampleKeySet& keys,
                                  const std::vector<bool>& skip, const CKeyCounts& counts,
                                  const std::vector<CKeyRank>& ranks) {
    const auto* pJpeg = dynamic_cast<const CJpegCarrier*>(&carrier);
    if (pJpeg == nullptr) return FindSampleBySample(carrier, keys, skip, ranks);
    return CBlockWalk(*pJpeg).FindCounted(keys, skip, counts, ranks);
}

void VisitSamples(const CCarrierFile& carrier, const CSampleKeySet& keys, const CSampleVisitor& visit) {
    const uint32_t nSamples = carrier.GetSampleCount();
    for (uint32_t nSample = 0; nSample < nSamples; ++nSample) {
        const uint32_t nClass = carrier.GetSampleClass(nSample);
        if (!keys.HasClass(nClass)) continue;
        const uint32_t nKey = keys.Find(nClass, carrier.GetSampleInteger(nSample));
        if (nKey != CSampleKeySet::kAbsent) visit(nSample, nKey);
    }
}

CKeyCounts CountSampleBySample(const CCarrierFile& carrier, const CSampleKeySet& keys,
                               const std::vector<bool>& skip) {
    CKeyCounts counts;
    counts.totals.assign(keys.GetCount(), 0);
    counts.firsts.assign(keys.GetCount(), 0);
    VisitSamples(carrier, keys, [&counts, &skip](uint32_t nSample, uint32_t nKey) {
        if (skip[nSample]) return;
        if (counts.totals[nKey]++ == 0) counts.firsts[nKey] = nSample;
    });
    return counts;
}

// One walk answers every rank: each key's ranks are taken in ascending order.
std::vector<uint32_t> FindSampleBySample(const CCarrierFile& carrier, const CSampleKeySet& keys,
                                         const std::vector<bool>& skip, const std::vector<CKeyRank>& ranks) {
    std::vector<std::vector<size_t>> byKey(keys.GetCount());
    for (size_t r = 0; r < ranks.size(); ++r) byKey[ranks[r].nKey].push_back(r);
    for (std::vector<size_t>& pending : byKey)
        std::sort(pending.begin(), pending.end(),
                  [&ranks](size_t a, size_t b) { return ranks[a].nRank > ranks[b].nRank; });
    std::vector<uint32_t> seen(keys.GetCount(), 0);
    std::vector<uint32_t> found(ranks.size(), 0);
    VisitSamples(carrier, keys, [&](uint32_t nSample, uint32_t nKey) {
        if (skip[nSample]) return;
        std::vector<size_t>& pending = byKey[nKey];
        const uint32_t nRank = seen[nKey]++;
        while (!pending.empty() && ranks[pending.back()].nRank == nRank) {
            found[pending.back()] = nSample;
            pending.pop_back();
        }
    });
    return found;
}

}  // namespace PartnerCounts
