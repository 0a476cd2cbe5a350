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
#include "support/ClassedFixture.h"
#include "support/ValueCarrier.h"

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
    const CApplyCounts counts = ApplyChanges(*pCarrier, graph, *BuildMatching(graph), g_randomBits);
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
