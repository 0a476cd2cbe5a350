#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"
#include "carrier/RandomBits.h"
#include "matching/ApplyChanges.h"
#include "matching/Matching.h"
#include "matching/SampleGraph.h"
#include "record/BitBuffer.h"
#include "selection/SelectionOrder.h"
#include "support/ValueCarrier.h"

namespace {

constexpr uint32_t kDc = 99;  // the conspicuous class of these fixtures

struct SSample {
    int16_t nValue;
    uint32_t nClass;
};
using Group = std::vector<SSample>;

// The symbol a group of these values does not carry yet.
int Lacking(const Group& group) {
    int nSum = 0;
    for (const SSample& sample : group) nSum += std::abs(sample.nValue) % 2;
    return 1 - nSum % 2;
}

// Groups laid out at the first selection positions, each wanting the symbol
// it lacks unless told otherwise, and the samples outside the record at the
// positions after them, in the order given.
struct SLayout {
    std::vector<int16_t> values;
    std::vector<uint32_t> classes;
};

SLayout LayOut(const std::vector<Group>& groups, const std::vector<SSample>& outside) {
    SLayout layout;
    layout.values.resize(groups.size() * 3 + outside.size());
    layout.classes.resize(layout.values.size());
    CSelectionOrder order(static_cast<uint32_t>(layout.values.size()));
    uint32_t nNext = 0;
    auto place = [&](const SSample& sample) {
        const uint32_t nPosition = order.GetPosition(nNext++);
        layout.values[nPosition] = sample.nValue;
        layout.classes[nPosition] = sample.nClass;
    };
    for (const Group& group : groups)
        for (const SSample& sample : group) place(sample);
    for (const SSample& sample : outside) place(sample);
    return layout;
}

class CClassedFixture {
public:
    CClassedFixture(const std::vector<Group>& groups, const std::vector<SSample>& outside,
                    EEmbedding embedding = EEmbedding::SameClass, std::vector<int> symbols = {})
        : m_nGroups(static_cast<uint32_t>(groups.size())),
          m_layout(LayOut(groups, outside)),
          m_carrier(m_layout.values),
          m_order(static_cast<uint32_t>(m_layout.values.size())) {
        m_carrier.SetClasses(m_layout.classes, kDc);
        for (size_t g = 0; g < groups.size(); ++g)
            m_record.AppendBit(g < symbols.size() ? symbols[g] : Lacking(groups[g]));
        m_pGraph = std::make_unique<CSampleGraph>(m_carrier, m_record, m_order, embedding);
    }

    CApplyCounts Apply() { return ApplyChanges(m_carrier, *m_pGraph, *BuildMatching(*m_pGraph)); }
    int16_t GroupValue(uint32_t g, uint32_t j) {
        return m_carrier.GetValues()[m_order.GetPosition(g * 3 + j)];
    }
    int16_t OutsideValue(uint32_t k) { return m_carrier.GetValues()[m_order.GetPosition(m_nGroups * 3 + k)]; }
    bool EveryGroupReadsItsSymbol() {
        for (uint32_t g = 0; g < m_nGroups; ++g) {
            int nSum = 0;
            for (uint32_t j = 0; j < 3; ++j) nSum += std::abs(GroupValue(g, j)) % 2;
            if (nSum % 2 != m_record.GetBit(g)) return false;
        }
        return true;
    }
    std::map<std::pair<uint32_t, int>, int> ClassHistogram() const {
        std::map<std::pair<uint32_t, int>, int> histogram;
        for (uint32_t s = 0; s < m_carrier.GetSampleCount(); ++s)
            ++histogram[{m_carrier.GetSampleClass(s), m_carrier.GetValues()[s]}];
        return histogram;
    }

    uint32_t m_nGroups;
    SLayout m_layout;
    CValueCarrier m_carrier;
    CSelectionOrder m_order;
    CBitBuffer m_record{2};
    std::unique_ptr<CSampleGraph> m_pGraph;
};

}  // namespace

// Two groups that could put each other right by exchanging a 3 and a 4: an
// edge only when the two samples are of one class that is not conspicuous,
// and always the earlier way.
TEST(EmbeddingTest, ExchangesStayWithinOneClassAndAvoidTheConspicuousOne) {
    const struct {
        const char* pszName;
        uint32_t nClassA;
        uint32_t nClassB;
        EEmbedding embedding;
        uint32_t nDegree;
    } cases[] = {
        {"same class", 5, 5, EEmbedding::SameClass, 1},
        {"two classes", 5, 6, EEmbedding::SameClass, 0},
        {"both conspicuous", kDc, kDc, EEmbedding::SameClass, 0},
        {"two classes, earlier way", 5, 6, EEmbedding::AnyPair, 1},
        {"both conspicuous, earlier way", kDc, kDc, EEmbedding::AnyPair, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CClassedFixture fixture({{{3, c.nClassA}, {200, 1}, {300, 1}}, {{4, c.nClassB}, {400, 2}, {600, 2}}},
                                {}, c.embedding);
        ASSERT_EQ(fixture.m_pGraph->GetVertexCount(), 2u);
        EXPECT_EQ(fixture.m_pGraph->Degree(fixture.m_pGraph->GetVertices()[0]), c.nDegree);
        EXPECT_EQ(fixture.m_pGraph->Degree(fixture.m_pGraph->GetVertices()[1]), c.nDegree);
    }
}

// On many random groups over a few classes: every degree is the number of
// edges by their definition with the class rule, and after the changes every
// group reads its symbol while each class's histogram moved only by the
// changes left unpaired.
TEST(EmbeddingTest, RandomGroupsKeepEveryClassHistogram) {
    std::mt19937 random(11);
    std::geometric_distribution<int> magnitude(0.35);
    std::uniform_int_distribution<uint32_t> classOf(0, 4);
    std::bernoulli_distribution negative(0.5);
    auto draw = [&] {
        const int nValue = 1 + magnitude(random);
        const uint32_t nClass = classOf(random);
        return SSample{static_cast<int16_t>(negative(random) ? -nValue : nValue), nClass == 4 ? kDc : nClass};
    };
    std::vector<Group> groups(1500);
    for (Group& group : groups)
        for (int j = 0; j < 3; ++j) group.push_back(draw());
    std::vector<SSample> outside(3000);
    for (SSample& sample : outside) sample = draw();
    CClassedFixture fixture(groups, outside);
    CSampleGraph& graph = *fixture.m_pGraph;
    const CValueCarrier& carrier = fixture.m_carrier;

    for (const CGroupVertex& a : graph.GetVertices()) {
        uint32_t nEdges = 0;
        for (const CGroupVertex& b : graph.GetVertices()) {
            if (b.m_nVertex == a.m_nVertex) continue;
            for (uint16_t s = 0; s < 3; ++s)
                for (uint16_t t = 0; t < 3; ++t) {
                    const uint32_t nClass = carrier.GetSampleClass(graph.GetSamplePosition(a, s));
                    const int nA = graph.GetSampleValue(a, s).m_nValue;
                    const int nB = graph.GetSampleValue(b, t).m_nValue;
                    nEdges += nClass != kDc &&
                              nClass == carrier.GetSampleClass(graph.GetSamplePosition(b, t)) &&
                              std::abs(nA - nB) == 1;
                }
        }
        ASSERT_EQ(graph.Degree(a), nEdges) << a.m_nVertex;
    }

    const auto histogram = fixture.ClassHistogram();
    const CApplyCounts counts = fixture.Apply();
    EXPECT_TRUE(fixture.EveryGroupReadsItsSymbol());
    EXPECT_GT(counts.m_nCompensations, 0u);
    int nMoved = 0;
    for (const auto& [key, nCount] : fixture.ClassHistogram()) {
        const auto found = histogram.find(key);
        nMoved += std::abs(nCount - (found == histogram.end() ? 0 : found->second));
    }
    for (const auto& [key, nCount] : histogram)
        if (fixture.ClassHistogram().count(key) == 0) nMoved += nCount;
    EXPECT_LE(nMoved, 2 * static_cast<int>(counts.m_nUncompensated));
    EXPECT_EQ(counts.m_nCompensations + counts.m_nUncompensated, counts.m_nSingleChanges);
}

// A record that covers much of the carrier is built from values copied out in
// sample order, a short one by asking the carrier sample by sample; the
// samples outside the record (here of other values and classes, met first in
// sample order) must not change the graph either way.
TEST(EmbeddingTest, GraphIsTheSameWhetherTheRecordCoversMuchOrLittleOfTheCarrier) {
    std::mt19937 random(23);
    std::geometric_distribution<int> magnitude(0.3);
    std::uniform_int_distribution<uint32_t> classOf(0, 5);
    std::bernoulli_distribution negative(0.5);
    auto draw = [&](int nOffset) {
        const int nValue = 1 + nOffset + magnitude(random);
        const uint32_t nClass = classOf(random);
        return SSample{static_cast<int16_t>(negative(random) ? -nValue : nValue), nClass == 5 ? kDc : nClass};
    };
    std::vector<Group> groups(300);
    for (Group& group : groups)
        for (int j = 0; j < 3; ++j) group.push_back(draw(0));
    std::vector<SSample> few(200), many(300 * 3 * 8);
    for (SSample& sample : few) sample = draw(5);
    for (SSample& sample : many) sample = draw(5);
    const CClassedFixture covering(groups, few);
    const CClassedFixture sparse(groups, many);
    CSampleGraph& a = *covering.m_pGraph;
    CSampleGraph& b = *sparse.m_pGraph;

    ASSERT_GT(a.GetVertexCount(), 100u);
    ASSERT_EQ(a.GetVertexCount(), b.GetVertexCount());
    ASSERT_EQ(a.GetDistinctValues().size(), b.GetDistinctValues().size());
    for (size_t i = 0; i < a.GetDistinctValues().size(); ++i)
        ASSERT_EQ(a.GetDistinctValues()[i]->m_nValue, b.GetDistinctValues()[i]->m_nValue) << i;
    for (uint32_t v = 0; v < a.GetVertexCount(); ++v) {
        const CGroupVertex& va = a.GetVertices()[v];
        const CGroupVertex& vb = b.GetVertices()[v];
        for (uint16_t i = 0; i < 3; ++i) {
            ASSERT_EQ(a.GetSampleValueIndex(va, i), b.GetSampleValueIndex(vb, i)) << v;
            ASSERT_EQ(a.GetWantedResidue(va, i), b.GetWantedResidue(vb, i)) << v;
        }
        ASSERT_EQ(a.Degree(va), b.Degree(vb)) << v;
        ASSERT_EQ(va.m_nSelfPairs, vb.m_nSelfPairs) << v;
    }
    // Which samples the record holds: where the record covers most of the
    // carrier the graph marks those outside it instead, and both ways must
    // name exactly the groups' positions.
    for (const CClassedFixture* pFixture : {&covering, &sparse}) {
        const uint32_t nTotal = pFixture->m_carrier.GetSampleCount();
        CSelectionOrder order(nTotal);
        for (uint32_t k = 0; k < nTotal; ++k)
            ASSERT_EQ(pFixture->m_pGraph->IsInRecord(order.GetPosition(k)), k < 300 * 3) << nTotal << " " << k;
    }
}

// A pair of neighbouring values inside one group is no edge of the group to
// itself unless the two could be exchanged at all.
TEST(EmbeddingTest, SelfPairsCountOnlyExchangeablePairs) {
    // 7 and 8 in one group; the 3 of the first group can take the 4 of the second.
    CClassedFixture fixture({{{3, 5}, {7, kDc}, {8, kDc}}, {{4, 5}, {400, 2}, {600, 2}}}, {});
    EXPECT_EQ(fixture.m_pGraph->GetVertices()[0].m_nSelfPairs, 0u);
    EXPECT_EQ(fixture.m_pGraph->Degree(fixture.m_pGraph->GetVertices()[0]), 1u);
}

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

// The earlier way, kept for comparison, must write what it always wrote. The
// digest below is of the coefficients that the hide before the per-class
// embedding produced from this carrier, this record and these tie-break bits.
TEST(EmbeddingTest, EarlierWayWritesWhatItAlwaysWrote) {
    uint32_t nState = 0;
    g_randomBits.SetSource([&nState] {
        nState = nState * 1103515245u + 12345u;
        return static_cast<int>((nState >> 16) & 0x7FFF);
    });
    std::unique_ptr<CCarrierFile> pCarrier =
        OpenCarrierFile(std::string(MURVANE_TEST_FIXTURES) + "/hidden-2026-12.jpg");
    std::mt19937 bits(12345);
    CBitBuffer record(2);
    for (uint32_t i = 0; i < pCarrier->GetSampleCount() / 3; ++i)
        record.AppendBit(static_cast<int>(bits() >> 31));
    CSelectionOrder order(pCarrier->GetSampleCount());
    CSampleGraph graph(*pCarrier, record, order, EEmbedding::AnyPair);
    const CApplyCounts counts = ApplyChanges(*pCarrier, graph, *BuildMatching(graph));
    g_randomBits.SetSource({});

    EXPECT_EQ(counts.m_nExchanges, 1048u);
    EXPECT_EQ(counts.m_nSingleChanges, 35u);
    const auto& jpeg = static_cast<const CJpegCarrier&>(*pCarrier);
    uint64_t nDigest = 1469598103934665603ull;  // FNV-1a over the coefficients as 16-bit values
    for (size_t i = 0; i < jpeg.GetCoefficientCount(); ++i) {
        nDigest ^= static_cast<uint16_t>(jpeg.GetCoefficient(i));
        nDigest *= 1099511628211ull;
    }
    EXPECT_EQ(nDigest, 0x2adfacfbb0e2ee8eull);
}
