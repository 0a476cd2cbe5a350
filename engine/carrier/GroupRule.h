#pragma once

#include <bit>
#include <cstdint>

// The one rule that ties record bits to carrier samples: every group of
// m_nGroupSize samples, taken in selection order, carries one symbol of
// floor(log2 m) record bits, and a partial group carries nothing. The hide's
// capacity check, the graph, retrieval, info and the benchmark all count
// through it.
struct CGroupRule {
    uint16_t m_nGroupSize = 1;
    uint8_t m_nModulus = 2;

    uint32_t BitsPerSymbol() const { return m_nModulus < 2 ? 0 : std::bit_width(unsigned{m_nModulus}) - 1; }
    // Groups needed for nBits record bits; none when a symbol holds no bit.
    uint64_t GroupsForBits(uint64_t nBits) const {
        const uint64_t nPerSymbol = BitsPerSymbol();
        return nPerSymbol == 0 ? 0 : (nBits + nPerSymbol - 1) / nPerSymbol;
    }
    uint64_t SamplesForBits(uint64_t nBits) const { return GroupsForBits(nBits) * m_nGroupSize; }
    uint64_t GroupsInSamples(uint64_t nSamples) const { return nSamples / m_nGroupSize; }
    uint64_t BitsInSamples(uint64_t nSamples) const { return GroupsInSamples(nSamples) * BitsPerSymbol(); }
};
