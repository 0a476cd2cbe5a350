#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "selection/SelectionOrder.h"

namespace {

std::vector<uint32_t> FirstPositions(uint32_t nTotal, uint32_t nCount) {
    CSelectionOrder order(nTotal);
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < nCount; ++i) positions.push_back(order.GetPosition(i));
    return positions;
}

}  // namespace

// Every image written so far depends on these exact positions: a change to the
// generator's constants or to the shuffle must fail here first.
TEST(SelectionOrderTest, FirstPositionsArePinned) {
    struct Case {
        uint32_t nTotal;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {10, {3, 8, 1, 9, 7, 5, 2, 0}},
        {1000, {334, 783, 769, 857, 512, 147, 706, 885}},
        {4000000000u,
         {1337199647u, 3131885767u, 3077433444u, 3428830916u, 2040872673u, 573045649u, 2820818272u,
          3537418543u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nTotal);
        EXPECT_EQ(FirstPositions(c.nTotal, static_cast<uint32_t>(c.expected.size())), c.expected);
    }
}

TEST(SelectionOrderTest, WholeOrderIsAPermutation) {
    for (const uint32_t nTotal : {1u, 2u, 3u, 97u, 4096u, 100003u}) {
        SCOPED_TRACE(nTotal);
        std::vector<uint32_t> positions = FirstPositions(nTotal, nTotal);
        std::sort(positions.begin(), positions.end());
        std::vector<uint32_t> expected(nTotal);
        std::iota(expected.begin(), expected.end(), 0u);
        EXPECT_EQ(positions, expected);
    }
}

TEST(SelectionOrderTest, PositionsDoNotDependOnTheOrderOfRequests) {
    const std::vector<uint32_t> inTurn = FirstPositions(5000, 10);
    CSelectionOrder order(5000);
    EXPECT_EQ(order.GetPosition(9), inTurn[9]);
    EXPECT_EQ(order.GetPosition(5), inTurn[5]);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(order.GetPosition(i), inTurn[i]) << i;
    EXPECT_EQ(order.GetComputedCount(), 10u);
}

TEST(SelectionOrderTest, ComputesOnlyWhatIsAskedFor) {
    CSelectionOrder order(4000000000u);
    EXPECT_EQ(order.GetComputedCount(), 0u);
    order.GetPosition(95);
    EXPECT_EQ(order.GetComputedCount(), 96u);
    order.GetPosition(3);
    EXPECT_EQ(order.GetComputedCount(), 96u);
}

TEST(SelectionOrderTest, GeneratorStaysBelowItsBound) {
    CPositionGenerator generator;
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(generator.Next(1), 0u);
    for (const uint32_t nBound : {2u, 3u, 1000u, 0xFFFFFFFFu}) {
        for (int i = 0; i < 1000; ++i) EXPECT_LT(generator.Next(nBound), nBound);
    }
}

// Guards a faster walk: the complete order of a few sizes, and a prefix that a
// small message asks for, against digests taken from the walk as first
// written. The first request jumps ahead a little, so that a walk that grows
// from sparse to complete does so with slots displaced ahead of it.
TEST(SelectionOrderTest, WholeOrdersMatchTheReference) {
    struct Case {
        uint32_t nTotal;
        uint32_t nCount;
        uint64_t nExpected;
    };
    const Case cases[] = {
        {7, 7, 0xffd6bc65de258308ull},
        {100003, 100003, 0x2f10474f756ef222ull},
        {3000000, 3000000, 0x23139499d8e12f93ull},
        {3000000, 2000, 0xba4bb6990d063de2ull},
        {3000000, 1000000, 0x4e992fdef371cf64ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nTotal << " " << c.nCount);
        CSelectionOrder order(c.nTotal);
        order.GetPosition(c.nCount / 50);
        uint64_t nHash = 0xCBF29CE484222325ull;  // FNV-1a over the positions' 32-bit values
        for (uint32_t i = 0; i < c.nCount; ++i) nHash = (nHash ^ order.GetPosition(i)) * 0x100000001B3ull;
        EXPECT_EQ(nHash, c.nExpected) << "0x" << std::hex << nHash;
    }
}

// Ranges and an early move to the whole array must give the order asked for
// one position at a time: from the start, after a sparse walk that left slots
// displaced ahead of it, with a preparation too small to matter, and for an
// empty range. The rest of the order is read afterwards as well, so a slot
// lost when the array was built shows.
TEST(SelectionOrderTest, RangesAndEarlyPreparationGiveTheSamePositions) {
    struct Case {
        uint32_t nTotal;
        uint32_t nAskedFirst;  // one position asked before anything else; 0 for none
        uint32_t nPrepare;
        uint32_t nFirst;
        uint32_t nCount;
    };
    const Case cases[] = {
        {7, 0, 7, 0, 7},          {100003, 0, 100003, 0, 100003}, {100003, 3000, 50000, 2990, 40000},
        {100003, 10, 100, 5, 50}, {100003, 0, 0, 70000, 0},       {100003, 0, 0, 99000, 1003},
    };
    const std::vector<uint32_t> reference = FirstPositions(100003, 100003);
    const std::vector<uint32_t> small = FirstPositions(7, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nTotal << " asked " << c.nAskedFirst << " prepared "
                                        << c.nPrepare << " range " << c.nFirst << "+" << c.nCount);
        const std::vector<uint32_t>& expected = c.nTotal == 7 ? small : reference;
        CSelectionOrder order(c.nTotal);
        if (c.nAskedFirst > 0) {
            EXPECT_EQ(order.GetPosition(c.nAskedFirst), expected[c.nAskedFirst]);
        }
        order.PrepareFor(c.nPrepare);
        std::vector<uint32_t> range(c.nCount);
        order.GetPositions(c.nFirst, c.nCount, range.data());
        EXPECT_TRUE(std::equal(range.begin(), range.end(), expected.begin() + c.nFirst));
        std::vector<uint32_t> whole(c.nTotal);
        for (uint32_t i = 0; i < c.nTotal; ++i) whole[i] = order.GetPosition(i);
        EXPECT_EQ(whole, expected);
    }
}
