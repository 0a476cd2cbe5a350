#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/LargePageAllocator.h"
#include "selection/SampleOrder.h"

// Where a shuffle's draws come from. Each draw is a number in 0 .. nBound - 1;
// nBound is at least 1.
class CPositionSource {
public:
    virtual ~CPositionSource() = default;
    virtual uint32_t Next(uint32_t nBound) = 0;
};

// The deterministic draws behind the selection order: a full-period linear
// congruential generator modulo 2^32. Its three constants decide where every
// stored message sits in its image, so changing any of them makes every image
// written before unreadable.
class CPositionGenerator final : public CPositionSource {
public:
    static constexpr uint32_t kStart = 0x4D757276u;
    static constexpr uint32_t kMultiplier = 0x2C9277B5u;  // = 1 (mod 4): full period
    static constexpr uint32_t kIncrement = 0x6A09E667u;   // odd: full period

    uint32_t Next(uint32_t nBound) override;

private:
    uint32_t m_nState = kStart;
};

// The sparse working array of the shuffle: slot -> the number it holds, for
// the slots that a step has swapped into. An open-addressing table with
// linear probing, because the order of a whole large photograph asks for
// millions of entries and a node per entry would dominate the walk's time.
// Slot numbers are below 2^32 - 1, so that value marks an empty place.
class CDisplacedSlots {
public:
    // The number slot nSlot holds, or nSlot itself when no step displaced it.
    uint32_t Get(uint32_t nSlot) const;
    void Set(uint32_t nSlot, uint32_t nValue);
    // Get and forget in one probe.
    uint32_t Take(uint32_t nSlot);
    size_t GetSize() const { return m_nSize; }
    // Writes every displaced slot's number into pSlots[slot], then forgets them.
    void MoveInto(uint32_t* pSlots);

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    size_t Home(uint32_t nSlot) const;
    void Grow();
    void RemoveAt(size_t nPlace);

    std::vector<uint32_t> m_keys;
    std::vector<uint32_t> m_values;
    size_t m_nSize = 0;
};

// A reproducible pseudo-random permutation of the sample numbers 0 .. N - 1,
// worked out lazily: a Fisher-Yates shuffle whose working array is kept sparse
// (a slot that no step has swapped into holds its own number), so memory grows
// with the positions asked for, never with N. With the default generator it
// depends on N alone, which is what lets retrieval find the samples that
// hiding used; with keyed draws it is the shuffle under a key.
//
// Once more than a sixteenth of the order is asked for, the sparse table
// would soon cost more than the whole array, and every probe is a cache miss:
// the walk then moves to a plain array of N slots, the same shuffle, and works
// ahead in chunks. Its draws do not depend on the array, so they are taken a
// batch at a time and the slots they will touch are fetched meanwhile.
class CSelectionOrder final : public CSampleOrder {
public:
    explicit CSelectionOrder(uint32_t nTotal);
    CSelectionOrder(uint32_t nTotal, std::unique_ptr<CPositionSource> pSource);

    // The i-th selected sample number; requires nIndex < N (the callers'
    // capacity checks guarantee it).
    uint32_t GetPosition(uint32_t nIndex) override;
    void GetPositions(uint32_t nFirst, uint32_t nCount, uint32_t* pPositions) override;
    // Beyond a sixteenth of the order, goes over to the whole array at once
    // instead of walking sparsely up to there first.
    void PrepareFor(uint32_t nCount) override;

    uint32_t GetComputedCount() const { return m_nComputed; }

private:
    void ExtendTo(uint32_t nCount);
    void ExtendSparseTo(uint32_t nCount);
    void ExtendDenseTo(uint32_t nCount);
    void MakeDense();

    // Sparse: the positions worked out so far. Dense: the whole working array,
    // whose first m_nComputed slots are the positions worked out so far.
    CUnsetLargeVector<uint32_t> m_positions;
    CDisplacedSlots m_displaced;
    bool m_bDense = false;
    uint32_t m_nTotal;
    uint32_t m_nComputed = 0;
    std::unique_ptr<CPositionSource> m_pGenerator;
};
