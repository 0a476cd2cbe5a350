#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "matching/ValueTable.h"

// Keys that differ only in the class, only in the sign of the value, or sit
// at the ends of the ranges, must stay apart; an absent key is reported as
// such.
TEST(ValueTableTest, KeysThatDifferInClassOrSignStayApart) {
    const struct {
        uint32_t nClass;
        int32_t nValue;
    } keys[] = {
        {0, 1},      {1, 1}, {0, -1}, {1, -1}, {0, 0}, {UINT32_MAX, INT32_MAX}, {UINT32_MAX, INT32_MIN},
        {5, -32768},
    };
    CValueTable table;
    EXPECT_EQ(table.Find(CSampleKey(0, 1)), CValueTable::kAbsent);
    for (uint32_t i = 0; i < std::size(keys); ++i) {
        bool bInserted = false;
        EXPECT_EQ(table.FindOrInsert(CSampleKey(keys[i].nClass, keys[i].nValue), i, bInserted), i);
        EXPECT_TRUE(bInserted) << i;
    }
    for (uint32_t i = 0; i < std::size(keys); ++i) {
        bool bInserted = true;
        EXPECT_EQ(table.FindOrInsert(CSampleKey(keys[i].nClass, keys[i].nValue), 99, bInserted), i);
        EXPECT_FALSE(bInserted) << i;
        EXPECT_EQ(table.Find(CSampleKey(keys[i].nClass, keys[i].nValue)), i);
    }
    EXPECT_EQ(table.Find(CSampleKey(2, 1)), CValueTable::kAbsent);
    EXPECT_EQ(table.GetCount(), std::size(keys));
}

// Enough keys to make the table grow several times: every number survives
// the moves, and keys never entered are still absent.
TEST(ValueTableTest, EveryKeyKeepsItsNumberAsTheTableGrows) {
    CValueTable table;
    std::vector<CSampleKey> entered;
    for (uint32_t nClass = 0; nClass < 64; ++nClass)
        for (int32_t nValue = -60; nValue <= 60; nValue += 2)
            entered.push_back(CSampleKey(nClass, nValue));
    for (uint32_t i = 0; i < entered.size(); ++i) {
        bool bInserted = false;
        table.FindOrInsert(entered[i], i, bInserted);
        ASSERT_TRUE(bInserted) << i;
    }
    ASSERT_GT(entered.size(), 3000u);
    for (uint32_t i = 0; i < entered.size(); ++i) ASSERT_EQ(table.Find(entered[i]), i) << i;
    for (uint32_t nClass = 0; nClass < 64; ++nClass)
        EXPECT_EQ(table.Find(CSampleKey(nClass, 1)), CValueTable::kAbsent) << nClass;
}
