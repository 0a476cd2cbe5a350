#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <set>
#include <vector>

#include "selection/KeyedDraws.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"

namespace {

// The key 00 01 02 .. 1f.
std::array<uint8_t, CKeyedDraws::kKeyBytes> CountingKey() {
    std::array<uint8_t, CKeyedDraws::kKeyBytes> key;
    std::iota(key.begin(), key.end(), uint8_t{0});
    return key;
}

std::vector<uint32_t> Positions(CSampleOrder& order, uint32_t nFirst, uint32_t nCount) {
    std::vector<uint32_t> positions;
    for (uint32_t i = nFirst; i < nFirst + nCount; ++i) positions.push_back(order.GetPosition(i));
    return positions;
}

}  // namespace

// Every sealed record depends on these draws. The expected values were worked
// out by a separate implementation of the written rule (ChaCha20 from its
// published description, rejection below 2^32 mod the bound), not by this
// code. 2147483649 rejects nearly half of all words, so that rule is in play.
TEST(KeyedOrderTest, DrawsArePinned) {
    const std::array<uint8_t, CKeyedDraws::kKeyBytes> key = CountingKey();
    CKeyedDraws draws(key.data());
    const std::vector<std::pair<uint32_t, uint32_t>> boundsAndDraws = {
        {1, 0},
        {2, 1},
        {10, 7},
        {1000, 936},
        {2147483649u, 1282072251u},
        {2147483649u, 304409303u},
        {2147483649u, 1741431594u},
        {4000000000u, 2871222434u},
        {7, 2},
        {3000000000u, 1686095930u},
    };
    for (const auto& [nBound, nExpected] : boundsAndDraws) EXPECT_EQ(draws.Next(nBound), nExpected) << nBound;
}

// Worked out like the draws above: the salt's 384 samples are the first of
// the password-independent order over 1000, and the keyed part shuffles the
// 616 others.
TEST(KeyedOrderTest, FirstKeyedPositionsArePinned) {
    const std::array<uint8_t, CKeyedDraws::kKeyBytes> key = CountingKey();
    CKeyedOrder order(1000, 384, key.data());
    EXPECT_EQ(Positions(order, 384, 8), (std::vector<uint32_t>{535, 184, 522, 811, 187, 127, 524, 813}));
}

TEST(KeyedOrderTest, SaltComesFirstAndTheRestIsAPermutationOfTheOtherSamples) {
    const std::array<uint8_t, CKeyedDraws::kKeyBytes> key = CountingKey();
    const struct {
        uint32_t nTotal;
        uint32_t nSalt;
    } cases[] = {{384, 384}, {385, 384}, {1000, 384}, {5003, 384}, {10, 0}, {7, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nTotal << " samples, " << c.nSalt << " for the salt");
        CKeyedOrder order(c.nTotal, c.nSalt, key.data());
        CSelectionOrder publicOrder(c.nTotal);
        EXPECT_EQ(Positions(order, 0, c.nSalt), Positions(publicOrder, 0, c.nSalt));
        const std::vector<uint32_t> salt = Positions(publicOrder, 0, c.nSalt);
        const std::set<uint32_t> saltSet(salt.begin(), salt.end());
        std::vector<uint32_t> all = Positions(order, 0, c.nTotal);
        for (uint32_t i = c.nSalt; i < c.nTotal; ++i) EXPECT_EQ(saltSet.count(all[i]), 0u) << i;
        std::sort(all.begin(), all.end());
        std::vector<uint32_t> expected(c.nTotal);
        std::iota(expected.begin(), expected.end(), 0u);
        EXPECT_EQ(all, expected);
    }
}

TEST(KeyedOrderTest, OnlyTheSameKeyGivesTheSameOrder) {
    std::array<uint8_t, CKeyedDraws::kKeyBytes> key = CountingKey();
    CKeyedOrder first(100000, 384, key.data());
    CKeyedOrder again(100000, 384, key.data());
    // Asked in another order: the positions do not depend on the batching.
    const std::vector<uint32_t> later = Positions(again, 2000, 10);
    EXPECT_EQ(Positions(again, 384, 1616), Positions(first, 384, 1616));
    EXPECT_EQ(later, Positions(first, 2000, 10));

    key[31] ^= 0x80;
    CKeyedOrder other(100000, 384, key.data());
    const std::vector<uint32_t> mine = Positions(first, 384, 100);
    const std::vector<uint32_t> theirs = Positions(other, 384, 100);
    size_t nSame = 0;
    for (size_t i = 0; i < mine.size(); ++i) nSame += mine[i] == theirs[i];
    EXPECT_LE(nSame, 2u);
}

// Guards a faster walk under the key as the selection order's test does.
TEST(KeyedOrderTest, WholeOrdersMatchTheReference) {
    struct Case {
        uint32_t nTotal;
        uint32_t nSaltSamples;
        uint32_t nCount;
        uint64_t nExpected;
    };
    const Case cases[] = {
        {1000, 384, 1000, 0x349fa617283d2ac5ull},
        {2000000, 384, 2000000, 0xb6fbfe1e9f53e393ull},
        {2000000, 384, 5000, 0xf200c2841918f421ull},
        // The salt crowding the order, and a single salt sample.
        {3000, 2900, 3000, 0xbe6398aa409b8d83ull},
        {100000, 1, 100000, 0x4f7fcb928c0ac4c3ull},
    };
    const std::array<uint8_t, CKeyedDraws::kKeyBytes> key = CountingKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nTotal << " " << c.nCount);
        CKeyedOrder order(c.nTotal, c.nSaltSamples, key.data());
        uint64_t nHash = 0xCBF29CE484222325ull;
        for (uint32_t i = 0; i < c.nCount; ++i) nHash = (nHash ^ order.GetPosition(i)) * 0x100000001B3ull;
        EXPECT_EQ(nHash, c.nExpected) << "0x" << std::hex << nHash;
    }
}

// A range may lie in the salt, in the keyed part or across the boundary, and
// may come after a preparation for the whole order; each must give what the
// positions asked for one at a time give.
TEST(KeyedOrderTest, RangesGiveThePositionsOneAtATime) {
    struct Case {
        uint32_t nTotal;
        uint32_t nSalt;
        uint32_t nPrepare;
        uint32_t nFirst;
        uint32_t nCount;
    };
    const Case cases[] = {
        {1000, 384, 1000, 0, 1000}, {1000, 384, 0, 380, 10}, {5003, 384, 5003, 384, 4619},
        {5003, 384, 0, 100, 50},    {10, 0, 10, 0, 10},      {70000, 384, 60000, 300, 50000},
    };
    const std::array<uint8_t, CKeyedDraws::kKeyBytes> key = CountingKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nTotal << " samples, " << c.nSalt << " salt, prepared "
                                        << c.nPrepare << ", range " << c.nFirst << "+" << c.nCount);
        CKeyedOrder inTurn(c.nTotal, c.nSalt, key.data());
        CKeyedOrder ranged(c.nTotal, c.nSalt, key.data());
        ranged.PrepareFor(c.nPrepare);
        std::vector<uint32_t> range(c.nCount);
        ranged.GetPositions(c.nFirst, c.nCount, range.data());
        EXPECT_EQ(range, Positions(inTurn, c.nFirst, c.nCount));
    }
}
