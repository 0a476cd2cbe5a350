#include "selection/SelectionOrder.h"

#include <cassert>

uint32_t CPositionGenerator::Next(uint32_t nBound) {
    m_nState = m_nState * kMultiplier + kIncrement;
    // The state scaled into [0, 1) by an exact power of two, then onto the
    // bound: the product stays below nBound, so truncation gives 0 .. nBound - 1.
    const double scaled = static_cast<double>(m_nState) * 0x1p-32 * static_cast<double>(nBound);
    return static_cast<uint32_t>(scaled);
}

CSelectionOrder::CSelectionOrder(uint32_t nTotal)
    : m_nTotal(nTotal), m_pGenerator(std::make_unique<CPositionGenerator>()) {}

uint32_t CSelectionOrder::GetPosition(uint32_t nIndex) {
    assert(nIndex < m_nTotal);
    ExtendTo(nIndex + 1);
    return m_positions[nIndex];
}

uint32_t CSelectionOrder::WorkingValue(uint32_t nSlot) const {
    const auto found = m_displaced.find(nSlot);
    return found == m_displaced.end() ? nSlot : found->second;
}

void CSelectionOrder::ExtendTo(uint32_t nCount) {
    if (nCount <= m_nComputed) return;
    m_positions.resize(nCount);
    for (uint32_t i = m_nComputed; i < nCount; ++i) {
        const uint32_t j = i + m_pGenerator->Next(m_nTotal - i);
        const uint32_t atI = WorkingValue(i);
        m_positions[i] = WorkingValue(j);
        if (j != i) m_displaced[j] = atI;
        // Slot i is never read again: dropping it keeps the map as small as
        // the number of slots still displaced ahead of the walk.
        m_displaced.erase(i);
    }
    m_nComputed = nCount;
}
