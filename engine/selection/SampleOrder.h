#pragma once

#include <cstdint>

// The order in which a record's groups take the carrier's samples: group k is
// made of positions k * n to k * n + n - 1. The graph, the hide's final check
// and retrieval walk whichever order the record uses through this.
class CSampleOrder {
public:
    virtual ~CSampleOrder() = default;
    // The sample at position nIndex; requires nIndex below the sample count.
    virtual uint32_t GetPosition(uint32_t nIndex) = 0;
    // Positions nFirst to nFirst + nCount - 1 into pPositions, the same as
    // asking for each in turn; for walks over many groups at once.
    virtual void GetPositions(uint32_t nFirst, uint32_t nCount, uint32_t* pPositions) {
        for (uint32_t i = 0; i < nCount; ++i) pPositions[i] = GetPosition(nFirst + i);
    }
    // The caller is about to ask for every position below nCount: an order
    // that works positions out lazily may choose its fastest way for that
    // many at once. The positions themselves never depend on it.
    virtual void PrepareFor(uint32_t nCount) { (void)nCount; }
};
