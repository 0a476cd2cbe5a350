#include "coding/SyndromeTrellis.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

uint64_t BlockStart(uint64_t nBlock, uint64_t nColumns, uint64_t nBits) {
    return nBlock * nColumns / nBits;
}

}  // namespace

CSyndromeTrellis::CSyndromeTrellis(unsigned nHeight, std::vector<uint32_t> submatrix)
    : m_nHeight(nHeight), m_submatrix(std::move(submatrix)) {
    if (nHeight < 2 || nHeight > kMaxHeight) throw std::invalid_argument("constraint height out of range");
    const uint32_t nEnds = 1u | (1u << (nHeight - 1));
    for (const uint32_t nColumn : m_submatrix)
        if (nColumn >> nHeight != 0 || (nColumn & nEnds) != nEnds)
            throw std::invalid_argument("submatrix column out of shape");
}

uint32_t CSyndromeTrellis::SubmatrixWidth(uint64_t nColumns, uint64_t nBits) {
    return nBits == 0 ? 0 : static_cast<uint32_t>((nColumns + nBits - 1) / nBits);
}

uint32_t CSyndromeTrellis::ColumnFromWord(uint32_t nWord, unsigned nHeight) {
    return (nWord & ((1u << nHeight) - 1)) | 1u | (1u << (nHeight - 1));
}

// The last blocks' columns reach past the last row; those rows do not exist.
uint32_t CSyndromeTrellis::ColumnAt(uint64_t nBlock, uint64_t nColumnInBlock, uint64_t nBits) const {
    const uint32_t nColumn = m_submatrix.at(nColumnInBlock);
    const uint64_t nRowsLeft = nBits - nBlock;
    return nRowsLeft >= m_nHeight ? nColumn : nColumn & ((1u << nRowsLeft) - 1);
}

std::vector<uint8_t> CSyndromeTrellis::Syndrome(const std::vector<uint8_t>& symbols, uint32_t nBits) const {
    std::vector<uint8_t> syndrome(nBits);
    if (nBits == 0) return syndrome;
    const uint64_t nColumns = symbols.size();
    uint32_t nWindow = 0;  // bit k: row b + k so far
    for (uint64_t b = 0; b < nBits; ++b) {
        const uint64_t nStart = BlockStart(b, nColumns, nBits);
        const uint64_t nEnd = BlockStart(b + 1, nColumns, nBits);
        for (uint64_t i = nStart; i < nEnd; ++i)
            if (symbols[i] & 1) nWindow ^= ColumnAt(b, i - nStart, nBits);
        syndrome[b] = static_cast<uint8_t>(nWindow & 1);
        nWindow >>= 1;
    }
    return syndrome;
}

// The trellis state after a column is the part of the syndrome still open:
// bit k is row b + k of the current block b. A block closes by keeping the
// states whose row b equals the message bit, and shifting.
std::vector<uint8_t> CSyndromeTrellis::Embed(const std::vector<uint8_t>& cover, const std::vector<float>& costs,
                                             const std::vector<uint8_t>& message) const {
    const uint64_t nColumns = cover.size();
    const uint64_t nBits = message.size();
    if (costs.size() != nColumns || nBits > nColumns) throw std::invalid_argument("trellis sizes disagree");
    if (nBits == 0) return cover;
    if (m_submatrix.size() < SubmatrixWidth(nColumns, nBits)) throw std::invalid_argument("submatrix too narrow");

    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const uint32_t nStates = 1u << m_nHeight;
    const uint32_t nWords = std::max<uint32_t>(1, nStates / 64);
    std::vector<float> cost(nStates, kInfinity);
    std::vector<float> next(nStates);
    cost[0] = 0;
    // Bit s of a column's words: state s was reached by setting the symbol.
    std::vector<uint64_t> path(nColumns * nWords, 0);

    for (uint64_t b = 0; b < nBits; ++b) {
        const uint64_t nStart = BlockStart(b, nColumns, nBits);
        const uint64_t nEnd = BlockStart(b + 1, nColumns, nBits);
        for (uint64_t i = nStart; i < nEnd; ++i) {
            const uint32_t nColumn = ColumnAt(b, i - nStart, nBits);
            const float fCost = costs[i];
            const float fKeep0 = cover[i] ? fCost : 0.0f;  // the symbol ends 0
            const float fKeep1 = cover[i] ? 0.0f : fCost;  // the symbol ends 1
            uint64_t* pBits = &path[i * nWords];
            for (uint32_t s = 0; s < nStates; ++s) {
                const float fZero = cost[s] + fKeep0;
                const float fOne = cost[s ^ nColumn] + fKeep1;
                const bool bOne = fOne < fZero;
                next[s] = bOne ? fOne : fZero;
                pBits[s / 64] |= uint64_t{bOne} << (s % 64);
            }
            cost.swap(next);
        }
        const uint32_t nBit = message[b] & 1;
        for (uint32_t t = 0; t < nStates / 2; ++t) cost[t] = cost[2 * t + nBit];
        std::fill(cost.begin() + nStates / 2, cost.end(), kInfinity);
    }
    if (!(cost[0] < kInfinity)) return {};

    std::vector<uint8_t> stego(nColumns);
    uint32_t nState = 0;
    for (uint64_t b = nBits; b-- > 0;) {
        nState = (nState << 1) | (message[b] & 1);
        const uint64_t nStart = BlockStart(b, nColumns, nBits);
        const uint64_t nEnd = BlockStart(b + 1, nColumns, nBits);
        for (uint64_t i = nEnd; i-- > nStart;) {
            const bool bOne = (path[i * nWords + nState / 64] >> (nState % 64)) & 1;
            stego[i] = bOne;
            if (bOne) nState ^= ColumnAt(b, i - nStart, nBits);
        }
    }
    return stego;
}
