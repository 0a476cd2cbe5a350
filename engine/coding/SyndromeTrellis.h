#pragma once

#include <cstdint>
#include <vector>

// A syndrome-trellis code: binary symbols (here the parities of samples) carry
// a message as their syndrome under a sparse parity-check matrix, and the
// sender finds the symbols of least total cost with that syndrome by a Viterbi
// search. The receiver only multiplies; it needs no costs.
//
// The matrix has one row per message bit. The n columns fall into m blocks,
// block b being columns floor(b * n / m) to floor((b + 1) * n / m) - 1; column
// c of a block is column c of the submatrix, an h-row pattern whose bit k
// lands on row b + k (rows past the last message bit are dropped). The
// submatrix is as wide as the widest block.
class CSyndromeTrellis {
public:
    static constexpr unsigned kMaxHeight = 10;

    // nHeight between 2 and kMaxHeight; every column of the submatrix below
    // 2^nHeight with its first and last row set (a column without them either
    // leaves a row unreachable or never reaches the next block).
    CSyndromeTrellis(unsigned nHeight, std::vector<uint32_t> submatrix);

    unsigned GetHeight() const { return m_nHeight; }
    // Columns the code needs for nColumns symbols carrying nBits bits.
    static uint32_t SubmatrixWidth(uint64_t nColumns, uint64_t nBits);
    // Makes a submatrix column out of any word: the low nHeight bits, with the
    // first and last row set.
    static uint32_t ColumnFromWord(uint32_t nWord, unsigned nHeight);

    // The syndrome of the symbols (each 0 or 1): nBits bits, 0 or 1 each.
    std::vector<uint8_t> Syndrome(const std::vector<uint8_t>& symbols, uint32_t nBits) const;

    // Symbols of least total cost whose syndrome is message: a symbol that
    // differs from cover costs its entry of costs (infinity: it must not
    // change). Empty when no such symbols exist (too many fixed ones).
    // message is not longer than cover; cover and costs are as long.
    std::vector<uint8_t> Embed(const std::vector<uint8_t>& cover, const std::vector<float>& costs,
                               const std::vector<uint8_t>& message) const;

private:
    uint32_t ColumnAt(uint64_t nBlock, uint64_t nColumnInBlock, uint64_t nBits) const;

    unsigned m_nHeight;
    std::vector<uint32_t> m_submatrix;
};
