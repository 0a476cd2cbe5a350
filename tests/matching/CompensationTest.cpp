#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "matching/Embedding.h"
#include "support/ClassedFixture.h"

TEST(CompensationTest, LoneChangeIsUndoneInItsClassByASampleOutsideTheRecord) {
    // The 3 can move to 2 or 4; only class 5 holds a 4 outside the record, the
    // 2 and the other 4 are of other classes.
    CClassedFixture fixture({{{3, 5}, {200, 1}, {300, 1}}}, {{2, 6}, {4, 7}, {4, 5}, {9, 5}});
    const auto histogram = fixture.ClassHistogram();
    const CApplyCounts counts = fixture.Apply();
    EXPECT_EQ(counts.m_nSingleChanges, 1u);
    EXPECT_EQ(counts.m_nCompensations, 1u);
    EXPECT_EQ(counts.m_nUncompensated, 0u);
    EXPECT_EQ(fixture.GroupValue(0, 0), 4);
    EXPECT_EQ(fixture.OutsideValue(2), 3);
    EXPECT_EQ(fixture.OutsideValue(0), 2);
    EXPECT_EQ(fixture.OutsideValue(1), 4);
    EXPECT_TRUE(fixture.EveryGroupReadsItsSymbol());
    EXPECT_EQ(fixture.ClassHistogram(), histogram);
}

// Samples of groups that need no change belong to the record too; with no
// partner outside it the change is made alone and counted, never refused.
TEST(CompensationTest, WithoutAPartnerOutsideTheRecordTheChangeStaysUnpaired) {
    const Group right = {{4, 5}, {2, 5}, {200, 1}};
    CClassedFixture fixture({{{3, 5}, {200, 1}, {300, 1}}, right}, {{8, 5}, {-4, 5}}, EEmbedding::SameClass,
                            {Lacking({{3, 5}, {200, 1}, {300, 1}}), 1 - Lacking(right)});
    ASSERT_EQ(fixture.m_pGraph->GetVertexCount(), 1u);
    const CApplyCounts counts = fixture.Apply();
    EXPECT_EQ(counts.m_nCompensations, 0u);
    EXPECT_EQ(counts.m_nUncompensated, 1u);
    EXPECT_EQ(std::abs(fixture.GroupValue(0, 0) - 3), 1);
    EXPECT_EQ(fixture.GroupValue(1, 0), 4);
    EXPECT_EQ(fixture.GroupValue(1, 1), 2);
    EXPECT_EQ(fixture.OutsideValue(0), 8);
    EXPECT_EQ(fixture.OutsideValue(1), -4);
    EXPECT_TRUE(fixture.EveryGroupReadsItsSymbol());
}

// Which sample of a lone group changes, by what the group holds.
TEST(CompensationTest, ConspicuousSampleChangesOnlyInAGroupOfNothingElse) {
    const struct {
        const char* pszName;
        Group group;
        std::vector<SSample> outside;
        uint32_t nChangedSample;
        uint32_t nCompensations;
        uint32_t nConspicuousChanges;
    } cases[] = {
        {"partner for the DC only: the AC sample changes unpaired",
         {{40, kDc}, {7, 5}, {9, 5}},
         {{41, kDc}},
         1,
         0,
         0},
        {"partners for both: the AC sample is paired",
         {{40, kDc}, {7, 5}, {9, 5}},
         {{41, kDc}, {10, 5}},
         2,
         1,
         0},
        {"nothing but DC: the DC is paired", {{40, kDc}, {52, kDc}, {61, kDc}}, {{60, kDc}}, 2, 1, 2},
        {"the most partners left wins",
         {{7, 5}, {9, 6}, {12, 7}},
         {{8, 5}, {10, 6}, {10, 6}, {13, 7}},
         1,
         1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CClassedFixture fixture({c.group}, c.outside);
        const CApplyCounts counts = fixture.Apply();
        EXPECT_EQ(counts.m_nCompensations, c.nCompensations);
        EXPECT_EQ(counts.m_nConspicuousChanges, c.nConspicuousChanges);
        for (uint32_t j = 0; j < 3; ++j)
            EXPECT_EQ(fixture.GroupValue(0, j) != c.group[j].nValue, j == c.nChangedSample) << j;
        EXPECT_TRUE(fixture.EveryGroupReadsItsSymbol());
    }
}

// Four lone groups want a 4 of class 5 and twelve samples outside the record
// hold one: each takes its own, spread over the twelve rather than the first
// four. With many other samples outside the record as well, the record no
// longer covers much of the carrier and the partners are found by asking the
// carrier sample by sample instead of through the graph's numbers; the
// choice must be the same.
TEST(CompensationTest, PartnersOfOneValueAreDistinctAndSpread) {
    for (const size_t nFillers : {size_t{0}, size_t{200}}) {
        SCOPED_TRACE(nFillers);
        std::vector<Group> groups;
        for (int16_t g = 0; g < 4; ++g)
            groups.push_back({{3, 5}, {int16_t(200 + 10 * g), 1}, {int16_t(300 + 10 * g), 2}});
        std::vector<SSample> outside(12, SSample{4, 5});
        outside.resize(12 + nFillers, SSample{500, 6});
        CClassedFixture fixture(groups, outside);
        ASSERT_EQ(fixture.m_pGraph->GetSampleKeys().empty(), nFillers > 0);
        const auto histogram = fixture.ClassHistogram();
        const CApplyCounts counts = fixture.Apply();
        EXPECT_EQ(counts.m_nCompensations, 4u);
        std::vector<uint32_t> taken;
        for (uint32_t k = 0; k < 12; ++k)
            if (fixture.OutsideValue(k) == 3) taken.push_back(k);
        // Ordered by sample number, the partners are every third of them.
        std::vector<uint32_t> numbers;
        for (uint32_t k : taken) numbers.push_back(fixture.m_order.GetPosition(4 * 3 + k));
        std::sort(numbers.begin(), numbers.end());
        std::vector<uint32_t> all;
        for (uint32_t k = 0; k < 12; ++k) all.push_back(fixture.m_order.GetPosition(4 * 3 + k));
        std::sort(all.begin(), all.end());
        EXPECT_EQ(numbers, (std::vector<uint32_t>{all[1], all[4], all[7], all[10]}));
        EXPECT_TRUE(fixture.EveryGroupReadsItsSymbol());
        EXPECT_EQ(fixture.ClassHistogram(), histogram);
    }
}
