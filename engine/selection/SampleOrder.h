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
};
