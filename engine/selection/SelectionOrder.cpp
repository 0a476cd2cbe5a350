#include "selection/SelectionOrder.h"

#include <algorithm>
#include <cassert>

#include "selection/KeyedDraws.h"

uint32_t CPositionGenerator::Next(uint32_t nBound) {
    m_nState = m_nState * kMultiplier + kIncrement;
    // The state scaled into [0, 1) by an exact power of two, then onto the
    // bound: the product stays below nBound, so truncation gives 0 .. nBound - 1.
    const double scaled = static_cast<double>(m_nState) * 0x1p-32 * static_cast<double>(nBound);
    return static_cast<uint32_t>(scaled);
}

CSelectionOrder::CSelectionOrder(uint32_t nTotal)
    : m_nTotal(nTotal), m_pGenerator(std::make_unique<CPositionGenerator>()) {}

CSelectionOrder::CSelectionOrder(uint32_t nTotal, std::unique_ptr<CPositionSource> pSource)
    : m_nTotal(nTotal), m_pGenerator(std::move(pSource)) {}

uint32_t CSelectionOrder::GetPosition(uint32_t nIndex) {
    assert(nIndex < m_nTotal);
    ExtendTo(nIndex + 1);
    return m_positions[nIndex];
}

void CSelectionOrder::GetPositions(uint32_t nFirst, uint32_t nCount, uint32_t* pPositions) {
    if (nCount == 0) return;
    assert(uint64_t{nFirst} + nCount <= m_nTotal);
    ExtendTo(nFirst + nCount);
    std::copy_n(m_positions.data() + nFirst, nCount, pPositions);
}

namespace {

// A sixteenth: beyond it the sparse table and the array cost about the same.
constexpr uint32_t kDenseShift = 4;
// Dense walks work this far ahead of the request, so that a caller asking
// one position at a time still gets whole batches.
constexpr uint32_t kDenseChunk = 1u << 16;
// Draws taken before the slots they name are touched: enough prefetches in
// flight to cover the misses of a whole-photo array (32 was measurably slower
// on 15 million slots, 256 no faster).
constexpr uint32_t kDrawBatch = 128;

}  // namespace

void CSelectionOrder::ExtendTo(uint32_t nCount) {
    if (nCount <= m_nComputed) return;
    if (!m_bDense && nCount > m_nTotal >> kDenseShift) MakeDense();
    if (m_bDense) {
        ExtendDenseTo(
            std::max(nCount, m_nTotal - m_nComputed > kDenseChunk ? m_nComputed + kDenseChunk : m_nTotal));
    } else {
        ExtendSparseTo(nCount);
    }
}

void CSelectionOrder::PrepareFor(uint32_t nCount) {
    if (!m_bDense && std::min(nCount, m_nTotal) > m_nTotal >> kDenseShift) MakeDense();
}

// The slots are written once, not cleared first: at full size they are tens
// of megabytes.
void CSelectionOrder::MakeDense() {
    CUnsetLargeVector<uint32_t> slots;
    slots.reserve(m_nTotal);
    slots.insert(slots.end(), m_positions.begin(), m_positions.end());
    for (uint32_t nSlot = m_nComputed; nSlot < m_nTotal; ++nSlot) slots.push_back(nSlot);
    m_displaced.MoveInto(slots.data());
    m_positions = std::move(slots);
    m_bDense = true;
}

namespace {

// Each step swaps slot i with slot j >= i, after which slot i holds position i.
// TSource is the draws' own type where it is known, so that the password-free
// generator's few instructions, or the keyed draws' common path, are inlined
// into the loop.
template <typename TSource>
void ShuffleDense(uint32_t* pSlots, uint32_t nFrom, uint32_t nTo, uint32_t nTotal, TSource& source) {
    uint32_t draws[kDrawBatch];
    for (uint32_t i = nFrom; i < nTo;) {
        const uint32_t nBatch = std::min(kDrawBatch, nTo - i);
        for (uint32_t k = 0; k < nBatch; ++k) {
            draws[k] = i + k + source.Next(nTotal - i - k);
            __builtin_prefetch(pSlots + draws[k], 1);
        }
        for (uint32_t k = 0; k < nBatch; ++k, ++i) std::swap(pSlots[i], pSlots[draws[k]]);
    }
}

}  // namespace

void CSelectionOrder::ExtendDenseTo(uint32_t nCount) {
    if (auto* pGenerator = dynamic_cast<CPositionGenerator*>(m_pGenerator.get()))
        ShuffleDense(m_positions.data(), m_nComputed, nCount, m_nTotal, *pGenerator);
    else if (auto* pKeyed = dynamic_cast<CKeyedDraws*>(m_pGenerator.get()))
        ShuffleDense(m_positions.data(), m_nComputed, nCount, m_nTotal, *pKeyed);
    else
        ShuffleDense(m_positions.data(), m_nComputed, nCount, m_nTotal, *m_pGenerator);
    m_nComputed = nCount;
}

void CSelectionOrder::ExtendSparseTo(uint32_t nCount) {
    m_positions.resize(nCount);
    for (uint32_t i = m_nComputed; i < nCount; ++i) {
        const uint32_t j = i + m_pGenerator->Next(m_nTotal - i);
        // Slot i is never read again: taking it out keeps the table as small
        // as the number of slots still displaced ahead of the walk.
        const uint32_t atI = m_displaced.Take(i);
        if (j == i) {
            m_positions[i] = atI;
        } else {
            m_positions[i] = m_displaced.Get(j);
            m_displaced.Set(j, atI);
        }
    }
    m_nComputed = nCount;
}

size_t CDisplacedSlots::Home(uint32_t nSlot) const {
    // Fibonacci hashing: consecutive slot numbers spread over the table.
    return static_cast<size_t>((uint64_t{nSlot} * 0x9E3779B97F4A7C15ull) >> 32) & (m_keys.size() - 1);
}

uint32_t CDisplacedSlots::Get(uint32_t nSlot) const {
    if (m_keys.empty()) return nSlot;
    for (size_t i = Home(nSlot);; i = (i + 1) & (m_keys.size() - 1)) {
        if (m_keys[i] == nSlot) return m_values[i];
        if (m_keys[i] == kEmpty) return nSlot;
    }
}

void CDisplacedSlots::Set(uint32_t nSlot, uint32_t nValue) {
    // At most half full, so every probe ends quickly at an empty place.
    if ((m_nSize + 1) * 2 > m_keys.size()) Grow();
    size_t i = Home(nSlot);
    while (m_keys[i] != kEmpty && m_keys[i] != nSlot) i = (i + 1) & (m_keys.size() - 1);
    if (m_keys[i] == kEmpty) ++m_nSize;
    m_keys[i] = nSlot;
    m_values[i] = nValue;
}

uint32_t CDisplacedSlots::Take(uint32_t nSlot) {
    if (m_keys.empty()) return nSlot;
    const size_t nMask = m_keys.size() - 1;
    size_t i = Home(nSlot);
    while (m_keys[i] != nSlot) {
        if (m_keys[i] == kEmpty) return nSlot;
        i = (i + 1) & nMask;
    }
    const uint32_t nValue = m_values[i];
    RemoveAt(i);
    return nValue;
}

// Backward-shift deletion: entries after the hole that could live in it move
// up, so lookups never need markers for removed entries.
void CDisplacedSlots::RemoveAt(size_t i) {
    const size_t nMask = m_keys.size() - 1;
    for (size_t j = (i + 1) & nMask; m_keys[j] != kEmpty; j = (j + 1) & nMask) {
        const size_t nHome = Home(m_keys[j]);
        // The entry at j may fill the hole at i unless its home lies in (i, j].
        if (((j - nHome) & nMask) >= ((j - i) & nMask)) {
            m_keys[i] = m_keys[j];
            m_values[i] = m_values[j];
            i = j;
        }
    }
    m_keys[i] = kEmpty;
    --m_nSize;
}

void CDisplacedSlots::MoveInto(uint32_t* pSlots) {
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] != kEmpty) pSlots[m_keys[i]] = m_values[i];
    m_keys = {};
    m_values = {};
    m_nSize = 0;
}

void CDisplacedSlots::Grow() {
    std::vector<uint32_t> keys = std::move(m_keys);
    std::vector<uint32_t> values = std::move(m_values);
    const size_t nCapacity = keys.empty() ? 64 : keys.size() * 2;
    m_keys.assign(nCapacity, kEmpty);
    m_values.assign(nCapacity, 0);
    m_nSize = 0;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] != kEmpty) Set(keys[i], values[i]);
}
