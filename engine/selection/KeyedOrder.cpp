/*
 * Splices two shuffles into one permutation of the samples. The constructor settles the salt's
 * samples at once and builds two lookup tables from them. Later indexes are drawn from the keyed
 * shuffle as ranks among the remaining samples, and FreeSample turns each rank into a sample
 * number.
 */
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
    m_freeBelow.resize(nSaltSamples + 1);
    // Salt samples 2 and 5 give entries 2 and 4: rank 3 passes one and maps to sample 4, rank 4
    // passes both and maps to 6.
    for (uint32_t j = 0; j < nSaltSamples; ++j) m_freeBelow[j] = salt[j] - j;
    m_freeBelow[nSaltSamples] = UINT32_MAX;

    const uint32_t nRanks = nTotal - nSaltSamples;
    const uint64_t nBuckets = uint64_t{kBucketsPerSaltSample} * std::max<uint32_t>(nSaltSamples, 1);
    while (m_nBucketShift < 31 && (uint64_t{nRanks} >> (m_nBucketShift + 1)) >= nBuckets) ++m_nBucketShift;
    m_bucketStart.resize((nRanks >> m_nBucketShift) + 1);
    uint32_t j = 0;
    for (uint32_t k = 0; k < m_bucketStart.size(); ++k) {
        const uint64_t nFirstRank = uint64_t{k} << m_nBucketShift;
        while (j < nSaltSamples && m_freeBelow[j] < nFirstRank) ++j;
        // Entries equal to the first rank are not counted yet, so FreeSample can start here for
        // any rank in the bucket and only move forward.
        m_bucketStart[k] = j;
    }
}

uint32_t CKeyedOrder::GetPosition(uint32_t nIndex) {
    if (nIndex < m_nSaltSamples) return m_public.GetPosition(nIndex);
    return FreeSample(m_keyed.GetPosition(nIndex - m_nSaltSamples));
}

void CKeyedOrder::GetPositions(uint32_t nFirst, uint32_t nCount, uint32_t* pPositions) {
    const uint32_t nPublic = nFirst < m_nSaltSamples ? std::min(nCount, m_nSaltSamples - nFirst) : 0;
    m_public.GetPositions(nFirst, nPublic, pPositions);
    // A range ending before the salt does would wrap the unsigned subtraction below.
    if (nPublic == nCount) return;
    uint32_t* const pKeyed = pPositions + nPublic;
    const uint32_t nKeyed = nCount - nPublic;
    m_keyed.GetPositions(nFirst + nPublic - m_nSaltSamples, nKeyed, pKeyed);
    for (uint32_t i = 0; i < nKeyed; ++i) pKeyed[i] = FreeSample(pKeyed[i]);
}

void CKeyedOrder::PrepareFor(uint32_t nCount) {
    // The salt's positions need no preparing: the constructor has already worked them out.
    if (nCount > m_nSaltSamples) m_keyed.PrepareFor(nCount - m_nSaltSamples);
}

// The free sample of rank r is r plus the number of salt samples below it,
// which are exactly those with at most r free samples below them.
uint32_t CKeyedOrder::FreeSample(uint32_t nRank) const {
    uint32_t j = m_bucketStart[nRank >> m_nBucketShift];
    while (m_freeBelow[j] <= nRank) ++j;
    return nRank + j;
}
