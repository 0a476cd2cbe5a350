#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "coding/SyndromeTrellis.h"

namespace {

constexpr float kWet = std::numeric_limits<float>::infinity();

std::vector<uint32_t> RandomSubmatrix(std::mt19937& random, unsigned nHeight, uint32_t nWidth) {
    std::vector<uint32_t> columns(nWidth);
    for (uint32_t& nColumn : columns) nColumn = CSyndromeTrellis::ColumnFromWord(random(), nHeight);
    return columns;
}

// The binary entropy's inverse on [0, 1/2], by bisection.
double InverseEntropy(double fRate) {
    double fLow = 0, fHigh = 0.5;
    for (int i = 0; i < 60; ++i) {
        const double p = (fLow + fHigh) / 2;
        const double h = -p * std::log2(p) - (1 - p) * std::log2(1 - p);
        (h < fRate ? fLow : fHigh) = p;
    }
    return fLow;
}

struct SCover {
    std::vector<uint8_t> cover;
    std::vector<float> costs;
    std::vector<uint8_t> message;
};

SCover RandomCover(std::mt19937& random, uint32_t nColumns, uint32_t nBits, double fWetShare, bool bUniform) {
    SCover c;
    std::uniform_real_distribution<float> cost(0.01f, 1.0f);
    std::bernoulli_distribution wet(fWetShare);
    for (uint32_t i = 0; i < nColumns; ++i) {
        c.cover.push_back(random() & 1);
        c.costs.push_back(wet(random) ? kWet : bUniform ? 1.0f : cost(random));
    }
    for (uint32_t i = 0; i < nBits; ++i) c.message.push_back(random() & 1);
    return c;
}

}  // namespace

// Across heights, sizes and rates from a single bit to one bit per column,
// with and without fixed columns: the receiver's syndrome is the message, and
// no fixed column changes.
TEST(SyndromeTrellisTest, EmbeddedMessageIsTheSyndromeAndFixedColumnsStay) {
    struct SCase {
        unsigned nHeight;
        uint32_t nColumns;
        uint32_t nBits;
        double fWetShare;
    };
    const SCase cases[] = {
        {7, 1, 1, 0.0},       {7, 2, 1, 0.0},      {7, 7, 7, 0.0},     {2, 100, 50, 0.0},
        {7, 1000, 1, 0.3},    {7, 1000, 13, 0.3},  {7, 1000, 500, 0.0}, {7, 1000, 350, 0.3},
        {7, 10007, 1000, 0.5}, {10, 4000, 400, 0.2}, {6, 5000, 2500, 0.0}, {7, 576 * 2, 72, 0.5},
    };
    std::mt19937 random(1);
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.nHeight << ", " << c.nBits << " bits in " << c.nColumns
                                        << ", wet " << c.fWetShare);
        const SCover cover = RandomCover(random, c.nColumns, c.nBits, c.fWetShare, false);
        const CSyndromeTrellis code(c.nHeight,
                                    RandomSubmatrix(random, c.nHeight, CSyndromeTrellis::SubmatrixWidth(c.nColumns, c.nBits)));
        const std::vector<uint8_t> stego = code.Embed(cover.cover, cover.costs, cover.message);
        ASSERT_EQ(stego.size(), cover.cover.size());
        EXPECT_EQ(code.Syndrome(stego, c.nBits), cover.message);
        for (uint32_t i = 0; i < c.nColumns; ++i)
            if (std::isinf(cover.costs[i])) {
                ASSERT_EQ(stego[i], cover.cover[i]) << "column " << i;
            }
    }
}

// No column may change and the message differs from the cover's syndrome:
// there is no answer, and the code says so instead of returning a wrong one.
TEST(SyndromeTrellisTest, AllFixedColumnsGiveNoAnswer) {
    std::mt19937 random(2);
    SCover cover = RandomCover(random, 64, 8, 1.0, true);
    const CSyndromeTrellis code(7, RandomSubmatrix(random, 7, 8));
    cover.message = code.Syndrome(cover.cover, 8);
    EXPECT_EQ(code.Embed(cover.cover, cover.costs, cover.message), cover.cover);
    cover.message[3] ^= 1;
    EXPECT_TRUE(code.Embed(cover.cover, cover.costs, cover.message).empty());
}

// With equal costs, at the rates a sealed record uses, the height-7 code with
// a random submatrix stays within these factors of the fewest changes any
// code of its rate can make (h^-1(a) / a changes per bit); a fault in the
// search or the matrix shows as far more changes.
TEST(SyndromeTrellisTest, ChangesPerBitNearTheBound) {
    std::mt19937 random(3);
    const struct {
        uint32_t nPerBit;
        double fFactor;
    } cases[] = {{2, 1.25}, {4, 1.3}, {8, 1.38}, {16, 1.45}};
    for (const auto& c : cases) {
        const uint32_t nBits = 2000;
        const uint32_t nColumns = nBits * c.nPerBit;
        const SCover cover = RandomCover(random, nColumns, nBits, 0.0, true);
        const CSyndromeTrellis code(7, RandomSubmatrix(random, 7, c.nPerBit));
        const std::vector<uint8_t> stego = code.Embed(cover.cover, cover.costs, cover.message);
        uint32_t nChanges = 0;
        for (uint32_t i = 0; i < nColumns; ++i) nChanges += stego[i] != cover.cover[i];
        const double fRate = 1.0 / c.nPerBit;
        const double fBound = InverseEntropy(fRate) / fRate;
        EXPECT_LT(double(nChanges) / nBits, c.fFactor * fBound) << "1/" << c.nPerBit;
        // And far fewer than a bit per group, which changes half the time.
        EXPECT_LT(double(nChanges) / nBits, 0.3) << "1/" << c.nPerBit;
    }
}

// The matrix of a small code written out: column patterns land on the rows
// of their block and below, and rows past the last bit are dropped.
TEST(SyndromeTrellisTest, SyndromeOfSingleColumnsFollowsTheMatrix) {
    // h = 3, submatrix columns 0b101 and 0b111; 6 columns, 3 bits: blocks of two.
    const CSyndromeTrellis code(3, {0b101, 0b111});
    const std::vector<std::vector<uint8_t>> expected = {
        {1, 0, 1}, {1, 1, 1},  // block 0: rows 0..2
        {0, 1, 0}, {0, 1, 1},  // block 1: rows 1..2, row 3 dropped
        {0, 0, 1}, {0, 0, 1},  // block 2: row 2 only
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        std::vector<uint8_t> unit(6, 0);
        unit[i] = 1;
        EXPECT_EQ(code.Syndrome(unit, 3), expected[i]) << "column " << i;
    }
}

// Costs decide which of the equally short answers is taken: with one cheap
// column per block, a single-bit message flips a cheap one.
TEST(SyndromeTrellisTest, CheapColumnsAreChangedFirst) {
    std::mt19937 random(4);
    const uint32_t nColumns = 4000, nBits = 400;
    SCover cover = RandomCover(random, nColumns, nBits, 0.0, true);
    for (uint32_t i = 0; i < nColumns; ++i) cover.costs[i] = i % 2 == 0 ? 0.01f : 1.0f;
    const CSyndromeTrellis code(7, RandomSubmatrix(random, 7, 10));
    const std::vector<uint8_t> stego = code.Embed(cover.cover, cover.costs, cover.message);
    ASSERT_EQ(code.Syndrome(stego, nBits), cover.message);
    uint32_t nCheap = 0, nDear = 0;
    for (uint32_t i = 0; i < nColumns; ++i)
        if (stego[i] != cover.cover[i]) ++(i % 2 == 0 ? nCheap : nDear);
    EXPECT_GT(nCheap, 5 * nDear);
}

TEST(SyndromeTrellisTest, RefusesMisshapenCodes) {
    EXPECT_THROW(CSyndromeTrellis(1, {1}), std::invalid_argument);
    EXPECT_THROW(CSyndromeTrellis(11, {}), std::invalid_argument);
    EXPECT_THROW(CSyndromeTrellis(3, {0b001}), std::invalid_argument);   // last row unset
    EXPECT_THROW(CSyndromeTrellis(3, {0b1101}), std::invalid_argument);  // taller than h
    const CSyndromeTrellis code(3, {0b101});
    EXPECT_THROW(code.Embed({0, 1}, {1.0f}, {1}), std::invalid_argument);
    EXPECT_THROW(code.Embed({0, 1, 0}, {1, 1, 1}, {1}), std::invalid_argument);  // needs 3 columns of submatrix
}

// The symbols chosen, ties included, are part of what a hide writes: these
// digests were taken from the plain one-state-at-a-time search, so a faster
// search must choose exactly as it did. Equal costs make ties everywhere;
// quantized costs make them between paths; heights span one and several
// words of back-pointers per column.
TEST(SyndromeTrellisTest, ChoicesMatchThePlainSearch) {
    struct SCase {
        unsigned nHeight;
        uint32_t nColumns;
        uint32_t nBits;
        double fWetShare;
        int nCosts;  // 0: equal, 1: from 0.01 to 1, 2: a few steps
        uint64_t nExpected;
    };
    const SCase cases[] = {
        {2, 500, 120, 0.0, 0, 0x834e09d7d11479f8ull},   {3, 700, 200, 0.1, 2, 0xe358a1824320b057ull},  {6, 5000, 900, 0.2, 1, 0x7f0139bc8a652f6ull},
        {7, 20000, 4000, 0.0, 0, 0x6f14b460a9402bdfull}, {7, 20000, 7000, 0.1, 2, 0xcb4f0be89ea6c850ull}, {7, 30011, 1777, 0.1, 1, 0x5adb8f92fe749083ull},
        {10, 4000, 700, 0.1, 1, 0x944a7b09aefaefcdull},
    };
    std::mt19937 random(5);
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.nHeight << ", " << c.nBits << " bits in " << c.nColumns);
        SCover cover = RandomCover(random, c.nColumns, c.nBits, c.fWetShare, c.nCosts == 0);
        if (c.nCosts == 2)
            for (float& fCost : cover.costs)
                if (!std::isinf(fCost)) fCost = 0.25f * float(1 + random() % 4);
        const CSyndromeTrellis code(c.nHeight,
                                    RandomSubmatrix(random, c.nHeight, CSyndromeTrellis::SubmatrixWidth(c.nColumns, c.nBits)));
        const std::vector<uint8_t> stego = code.Embed(cover.cover, cover.costs, cover.message);
        ASSERT_EQ(code.Syndrome(stego, c.nBits), cover.message);
        uint64_t nHash = 0xCBF29CE484222325ull;
        for (const uint8_t nSymbol : stego) nHash = (nHash ^ nSymbol) * 0x100000001B3ull;
        EXPECT_EQ(nHash, c.nExpected) << "0x" << std::hex << nHash;
    }
}
