#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "base/LargePageAllocator.h"
#include "base/RadixSort.h"

namespace {

// Keys that fit in the low pass alone, keys that need the high pass, and
// keys at both ends of the range; each with many repeats, so that a pass
// that is not stable shows.
std::vector<uint32_t> MakeKeys(size_t nCount, uint32_t nLargest, uint32_t nSeed) {
    std::mt19937 random(nSeed);
    std::vector<uint32_t> keys(nCount);
    for (uint32_t& nKey : keys) nKey = std::uniform_int_distribution<uint32_t>(0, nLargest)(random) & ~0x0F0u;
    keys.push_back(nLargest);
    keys.push_back(0);
    return keys;
}

const struct {
    const char* pszName;
    uint32_t nLargest;
} kRanges[] = {
    {"sixteen bits", 0xFFFF},
    {"seventeen bits", 0x1FFFF},
    {"thirty-two bits", UINT32_MAX},
    {"only high bits differ", 0x30000},
};

}  // namespace

// Against std::stable_sort: the same order, ties kept as they came.
TEST(RadixSort, SortByKeyIsAStableSort) {
    for (const auto& range : kRanges) {
        SCOPED_TRACE(range.pszName);
        const std::vector<uint32_t> keys = MakeKeys(5000, range.nLargest, 7);
        std::vector<std::pair<uint32_t, uint32_t>> items;  // key, place in the input
        for (uint32_t i = 0; i < keys.size(); ++i) items.emplace_back(keys[i], i);
        std::vector<std::pair<uint32_t, uint32_t>> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        RadixSort::SortByKey(items, [](const std::pair<uint32_t, uint32_t>& item) { return item.first; });
        EXPECT_EQ(items, expected);
    }
}

TEST(RadixSort, OrderByKeyIsAStableOrderOfTheNumbers) {
    for (const auto& range : kRanges) {
        SCOPED_TRACE(range.pszName);
        const std::vector<uint32_t> keys = MakeKeys(5000, range.nLargest, 11);
        std::vector<uint32_t> expected(keys.size());
        for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i;
        std::stable_sort(expected.begin(), expected.end(), [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        const CUnsetLargeVector<uint32_t> order =
            RadixSort::OrderByKey<CUnsetLargeVector<uint32_t>>(keys.size(), [&keys](size_t i) { return keys[i]; });
        EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.end()), expected);
    }
}

TEST(RadixSort, NothingToSort) {
    std::vector<uint32_t> items;
    RadixSort::SortByKey(items, [](uint32_t n) { return n; });
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE((RadixSort::OrderByKey<std::vector<uint32_t>>(0, [](size_t) { return 1u; }).empty()));
}
