#pragma once

#include <cstdint>
#include <vector>

#include "selection/SampleOrder.h"
#include "selection/SelectionOrder.h"

// The order of a sealed record: its first nSaltSamples positions are those of
// the password-independent selection order (they carry the salt, which must
// be found before any key exists); every later position comes from a
// Fisher-Yates shuffle under the order key of the other samples, taken in
// increasing order. Lazy like the selection order: nothing is worked out
// before it is asked for. The rule is part of the sealed record's format
// (record/SealedRecord.md).
class CKeyedOrder final : public CSampleOrder {
public:
    // nSaltSamples is at most nTotal; pOrderKey has CKeyedDraws::kKeyBytes.
    CKeyedOrder(uint32_t nTotal, uint32_t nSaltSamples, const uint8_t* pOrderKey);

    uint32_t GetPosition(uint32_t nIndex) override;
    void GetPositions(uint32_t nFirst, uint32_t nCount, uint32_t* pPositions) override;
    void PrepareFor(uint32_t nCount) override;

private:
    uint32_t FreeSample(uint32_t nRank) const;

    CSelectionOrder m_public;
    CSelectionOrder m_keyed;  // over the ranks of the samples the salt leaves free
    uint32_t m_nSaltSamples;
    // For the salt's samples in increasing order: how many free samples lie
    // below each one, then UINT32_MAX as an end no rank passes. Never
    // decreasing, so a rank finds its sample by counting the entries at most
    // itself.
    std::vector<uint32_t> m_freeBelow;
    // Walks of whole spans map tens of millions of ranks, so a rank starts
    // its count at its bucket's: bucket k holds the ranks whose top bits are
    // k, and m_bucketStart[k] is the number of entries below its first rank.
    // With as many buckets as salt samples, a count went on past its start
    // about once, unpredictably: the mapping took 14 % of a full-capacity
    // retrieval's time. With kBucketsPerSaltSample times as many it rarely
    // goes on (3 %), and the table (24 KiB for 384 salt samples) stays in
    // the first-level cache.
    static constexpr uint32_t kBucketsPerSaltSample = 16;
    std::vector<uint32_t> m_bucketStart;
    unsigned m_nBucketShift = 0;
};
