#include "coding/SyndromeTrellis.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint64_t BlockStart(uint64_t nBlock, uint64_t nColumns, uint64_t nBits) {
    return nBlock * nColumns / nBits;
}

// The same block starts one block after another, without a division: at full
// capacity a block is two or three columns wide, and two divisions per block
// were most of the receiver's multiplication (28 ms of a full-capacity
// retrieval from the dense 24 MP picture, 13 ms without them). The start is
// kept as floor(b * n / m) and the remainder (b * n) mod m.
class CBlockStarts {
public:
    CBlockStarts(uint64_t nColumns, uint64_t nBits)
        : m_nWhole(nColumns / nBits), m_nPart(nColumns % nBits), m_nBits(nBits) {}

    // Block b's start before the first Next, then block b + 1's.
    uint64_t Get() const { return m_nStart; }
    uint64_t Next() {
        m_nStart += m_nWhole;
        m_nRest += m_nPart;
        // Both remainders are below m, so the carry is at most one.
        if (m_nRest >= m_nBits) {
            m_nRest -= m_nBits;
            ++m_nStart;
        }
        return m_nStart;
    }

private:
    uint64_t m_nWhole;
    uint64_t m_nPart;
    uint64_t m_nBits;
    uint64_t m_nStart = 0;
    uint64_t m_nRest = 0;
};

// One column of the forward pass over nStates states (a power of two, at
// least 4): next[s] is the cheaper of keeping the symbol 0 from state s and
// setting it from state s ^ nColumn, a tie going to 0; bit s of pBits says
// which won. Every word of pBits is written whole.
//
// Four states at a time: s ^ nColumn for the four states from an s that is a
// multiple of four are the four from (s ^ nColumn) & ~3, in the order that
// nColumn's low two bits give, so one load and one fixed shuffle fetch them.
// The sums and the comparison are the same operations in every lane as in
// the plain loop, so both give the same bits.
#if defined(__SSE2__)
template <int kShuffle>
void ColumnStepBy4(const float* pCost, float* pNext, uint32_t nStates, uint32_t nHigh, float fKeep0,
                   float fKeep1, uint64_t* pBits) {
    const __m128 keep0 = _mm_set1_ps(fKeep0);
    const __m128 keep1 = _mm_set1_ps(fKeep1);
    uint64_t nWord = 0;
    for (uint32_t s = 0; s < nStates; s += 4) {
        const __m128 zero = _mm_add_ps(_mm_loadu_ps(pCost + s), keep0);
        const __m128 partner = _mm_loadu_ps(pCost + (s ^ nHigh));
        const __m128 one = _mm_add_ps(_mm_shuffle_ps(partner, partner, kShuffle), keep1);
        const __m128 oneWins = _mm_cmplt_ps(one, zero);
        // min(one, zero) is one exactly where one < zero: the same choice.
        _mm_storeu_ps(pNext + s, _mm_min_ps(one, zero));
        nWord |= uint64_t(_mm_movemask_ps(oneWins)) << (s % 64);
        if (s % 64 == 60 || s + 4 == nStates) {
            pBits[s / 64] = nWord;
            nWord = 0;
        }
    }
}
#endif

void ColumnStep(const float* pCost, float* pNext, uint32_t nStates, uint32_t nColumn, float fKeep0, float fKeep1,
                uint64_t* pBits) {
#if defined(__SSE2__)
    const uint32_t nHigh = nColumn & ~3u;
    switch (nColumn & 3) {
        case 0: return ColumnStepBy4<_MM_SHUFFLE(3, 2, 1, 0)>(pCost, pNext, nStates, nHigh, fKeep0, fKeep1, pBits);
        case 1: return ColumnStepBy4<_MM_SHUFFLE(2, 3, 0, 1)>(pCost, pNext, nStates, nHigh, fKeep0, fKeep1, pBits);
        case 2: return ColumnStepBy4<_MM_SHUFFLE(1, 0, 3, 2)>(pCost, pNext, nStates, nHigh, fKeep0, fKeep1, pBits);
        default: return ColumnStepBy4<_MM_SHUFFLE(0, 1, 2, 3)>(pCost, pNext, nStates, nHigh, fKeep0, fKeep1, pBits);
    }
#else
    uint64_t nWord = 0;
    for (uint32_t s = 0; s < nStates; ++s) {
        const float fZero = pCost[s] + fKeep0;
        const float fOne = pCost[s ^ nColumn] + fKeep1;
        const bool bOne = fOne < fZero;
        pNext[s] = bOne ? fOne : fZero;
        nWord |= uint64_t{bOne} << (s % 64);
        if (s % 64 == 63 || s + 1 == nStates) {
            pBits[s / 64] = nWord;
            nWord = 0;
        }
    }
#endif
}

// Closing a block keeps the states whose lowest bit is nBit, shifted down; the
// upper half cannot be reached until the next block's columns reach it.
void CloseBlock(float* pCost, uint32_t nStates, uint32_t nBit) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    uint32_t t = 0;
#if defined(__SSE2__)
    // In place: the four states written come from eight at or after them.
    for (; t + 4 <= nStates / 2; t += 4) {
        const __m128 low = _mm_loadu_ps(pCost + 2 * t);
        const __m128 high = _mm_loadu_ps(pCost + 2 * t + 4);
        _mm_storeu_ps(pCost + t, nBit ? _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))
                                      : _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    }
#endif
    for (; t < nStates / 2; ++t) pCost[t] = pCost[2 * t + nBit];
    std::fill(pCost + nStates / 2, pCost + nStates, kInfinity);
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
    if (m_submatrix.size() < SubmatrixWidth(nColumns, nBits)) throw std::invalid_argument("submatrix too narrow");
    // A retrieval multiplies every usable sample of a whole picture: the
    // block's columns are summed without a branch per symbol, and the rows
    // past the last bit are dropped once per block (they were dropped from
    // every earlier block's columns already).
    const uint32_t* pSubmatrix = m_submatrix.data();
    uint32_t nWindow = 0;  // bit k: row b + k so far
    CBlockStarts starts(nColumns, nBits);
    for (uint64_t b = 0; b < nBits; ++b) {
        const uint64_t nStart = starts.Get();
        const uint64_t nEnd = starts.Next();
        uint32_t nBlockSum = 0;
        for (uint64_t i = nStart; i < nEnd; ++i) nBlockSum ^= pSubmatrix[i - nStart] & (0u - (symbols[i] & 1u));
        const uint64_t nRowsLeft = nBits - b;
        nWindow ^= nRowsLeft >= m_nHeight ? nBlockSum : nBlockSum & ((1u << nRowsLeft) - 1);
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
    // Every word is written by the forward pass, so none is cleared first:
    // for a whole large picture they are hundreds of megabytes.
    const auto path = std::make_unique_for_overwrite<uint64_t[]>(nColumns * nWords);

    for (uint64_t b = 0; b < nBits; ++b) {
        const uint64_t nStart = BlockStart(b, nColumns, nBits);
        const uint64_t nEnd = BlockStart(b + 1, nColumns, nBits);
        for (uint64_t i = nStart; i < nEnd; ++i) {
            const float fCost = costs[i];
            const float fKeep0 = cover[i] ? fCost : 0.0f;  // the symbol ends 0
            const float fKeep1 = cover[i] ? 0.0f : fCost;  // the symbol ends 1
            ColumnStep(cost.data(), next.data(), nStates, ColumnAt(b, i - nStart, nBits), fKeep0, fKeep1,
                       &path[i * nWords]);
            cost.swap(next);
        }
        CloseBlock(cost.data(), nStates, message[b] & 1);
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
