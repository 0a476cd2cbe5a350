#include "selection/KeyedOrder.h"

#include <algorithm>
#include <memory>

#include "selection/KeyedDraws.h"

CKeyedOrder::CKeyedOrder(uint32_t nTotal, uint32_t nSaltSamples, const uint8_t* pOrderKey)
    : m_public(nTotal),
      m_keyed(nTotal - nSaltSamples, std::make_unique<CKeyedDraws>(pOrderKey)),
      m_nSaltSamples(nSaltSamples) {
    std::vector<uint32_t> salt(nSaltSamples);
    for (uint32_t i = 0; i < nSaltSamples; ++i) salt[i] = m_public.GetPosition(i);
    std::sort(salt.begin(), salt.end());
    m_freeBelow.resize(nSaltSamples);
    for (uint32_t j = 0; j < nSaltSamples; ++j) m_freeBelow[j] = salt[j] - j;
}

uint32_t CKeyedOrder::GetPosition(uint32_t nIndex) {
    if (nIndex < m_nSaltSamples) return m_public.GetPosition(nIndex);
    return FreeSample(m_keyed.GetPosition(nIndex - m_nSaltSamples));
}

void CKeyedOrder::GetPositions(uint32_t nFirst, uint32_t nCount, uint32_t* pPositions) {
    const uint32_t nPublic = nFirst < m_nSaltSamples ? std::min(nCount, m_nSaltSamples - nFirst) : 0;
    m_public.GetPositions(nFirst, nPublic, pPositions);
    if (nPublic == nCount) return;
    uint32_t* const pKeyed = pPositions + nPublic;
    const uint32_t nKeyed = nCount - nPublic;
    m_keyed.GetPositions(nFirst + nPublic - m_nSaltSamples, nKeyed, pKeyed);
    for (uint32_t i = 0; i < nKeyed; ++i) pKeyed[i] = FreeSample(pKeyed[i]);
}

void CKeyedOrder::PrepareFor(uint32_t nCount) {
    if (nCount > m_nSaltSamples) m_keyed.PrepareFor(nCount - m_nSaltSamples);
}

// The free sample of rank r is r plus the number of salt samples below it,
// which are exactly those with at most r free samples below them.
uint32_t CKeyedOrder::FreeSample(uint32_t nRank) const {
    const auto itAbove = std::upper_bound(m_freeBelow.begin(), m_freeBelow.end(), nRank);
    return nRank + static_cast<uint32_t>(itAbove - m_freeBelow.begin());
}
