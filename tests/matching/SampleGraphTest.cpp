#include <gtest/gtest.h>

#include <random>

#include "matching/SampleGraph.h"
#include "support/GraphFixture.h"

namespace {

using Groups = std::vector<std::vector<int16_t>>;

// Edges of a present vertex counted straight from their definition: a sample
// s of A and a sample t of another present vertex B whose values are
// neighbours, where t has the residue s wants and s the residue t wants.
uint32_t CountEdges(CSampleGraph& graph, const CGroupVertex& a) {
    // Tries the nine sample pairs between a and each other present vertex, so the count rests on
    // no stored counter. Two vertices joined by two fitting pairs add 2, not 1.
    uint32_t nEdges = 0;
    for (const CGroupVertex& b : graph.GetVertices()) {
        if (!b.m_bPresent || b.m_nVertex == a.m_nVertex) continue;
        for (uint16_t s = 0; s < 3; ++s)
            for (uint16_t t = 0; t < 3; ++t) {
                const CSampleValue& vs = graph.GetSampleValue(a, s);
                const CSampleValue& vt = graph.GetSampleValue(b, t);
                if (vs.m_nValue != vt.m_nValue && vs.IsNeighbour(vt) &&
                    graph.GetWantedResidue(a, s) == vt.m_nResidue &&
                    graph.GetWantedResidue(b, t) == vs.m_nResidue)
                    ++nEdges;
            }
    }
    return nEdges;
}

// Magnitudes run from 1 to nSpread, so no sample is zero, and a small spread makes many groups
// share values, which gives the graph plenty of edges.
Groups RandomGroups(std::mt19937& random, size_t nGroups, int nSpread) {
    std::uniform_int_distribution<int> magnitude(1, nSpread);
    std::bernoulli_distribution negative(0.3);
    Groups groups(nGroups);
    for (auto& group : groups)
        for (int j = 0; j < 3; ++j) {
            const int nValue = magnitude(random);
            group.push_back(static_cast<int16_t>(negative(random) ? -nValue : nValue));
        }
    return groups;
}

std::vector<int> RandomSymbols(std::mt19937& random, size_t nCount) {
    std::bernoulli_distribution bit(0.5);
    std::vector<int> symbols(nCount);
    for (int& nSymbol : symbols) nSymbol = bit(random);
    return symbols;
}

// Holds two counters for each distinct value, in list order, so two results can be compared only
// while the order of the distinct values stays the same.
std::vector<int32_t> AllCounters(const CSampleGraph& graph) {
    std::vector<int32_t> counters;
    for (const auto& pValue : graph.GetDistinctValues())
        for (uint8_t r = 0; r < 2; ++r) counters.push_back(graph.GetPartnerCount(*pValue, r));
    return counters;
}

// Every present list's entries, in list order: by value, then wanted residue.
std::vector<std::vector<uint32_t>> PresentLists(const CSampleGraph& graph) {
    std::vector<std::vector<uint32_t>> entries;
    for (const auto& pValue : graph.GetDistinctValues())
        for (uint8_t w = 0; w < 2; ++w) {
            entries.emplace_back();
            for (const uint32_t e : graph.PresentEntries(*pValue, w)) entries.back().push_back(e);
        }
    return entries;
}

std::vector<uint32_t> AllDegrees(CSampleGraph& graph) {
    std::vector<uint32_t> degrees;
    for (const CGroupVertex& vertex : graph.GetVertices()) degrees.push_back(graph.Degree(vertex));
    return degrees;
}

}  // namespace

// The residues 1, 0, 1 add up to 2, parity 0, while the symbol asks for 1. Changing one sample
// flips the parity, so each sample wants the residue it lacks: 0, 1, 0.
TEST(SampleGraphTest, GroupThatNeedsAChangeBecomesAVertexWantingTheOtherParity) {
    CGraphFixture fixture({{3, -2, 5}}, {1});
    ASSERT_EQ(fixture.m_pGraph->GetVertexCount(), 1u);
    const CSampleGraph& graph = *fixture.m_pGraph;
    const CGroupVertex& vertex = fixture.Vertex(0);
    std::vector<uint8_t> wanted;
    for (uint16_t i = 0; i < 3; ++i) wanted.push_back(graph.GetWantedResidue(vertex, i));
    EXPECT_EQ(wanted, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(vertex.m_nSelfPairs, 0);
    EXPECT_EQ(fixture.m_pGraph->Degree(vertex), 0u);
    EXPECT_EQ(fixture.m_pGraph->GetDistinctValues().size(), 3u);
}

// Both groups have an even sum of residues and both symbols are 0, so neither needs a change. The
// groups are still counted, but they add neither vertices nor values.
TEST(SampleGraphTest, GroupsAlreadyCarryingTheirSymbolAreLeftOut) {
    CGraphFixture fixture({{3, -2, 5}, {4, 6, 8}}, {0, 0});
    EXPECT_EQ(fixture.m_pGraph->GetGroupCount(), 2u);
    EXPECT_EQ(fixture.m_pGraph->GetVertexCount(), 0u);
    EXPECT_TRUE(fixture.m_pGraph->GetDistinctValues().empty());
}

TEST(SampleGraphTest, ExchangePartnersGiveBothVerticesTheirDegree) {
    // 3 wants parity 0 and can take the 4 of the second group, which wants 1;
    // so can 5. The 4 can go to either.
    CGraphFixture fixture({{3, -2, 5}, {4, 200, 300}}, {1, 1});
    ASSERT_EQ(fixture.m_pGraph->GetVertexCount(), 2u);
    // Degree counts fitting sample pairs, not neighbouring vertices: 3 with 4 and 5 with 4 make 2
    // for either vertex, though each has just one neighbour.
    EXPECT_EQ(fixture.m_pGraph->Degree(fixture.Vertex(0)), 2u);
    EXPECT_EQ(fixture.m_pGraph->Degree(fixture.Vertex(1)), 2u);
}

TEST(SampleGraphTest, PairsInsideOneGroupDoNotCountAsEdges) {
    // 4 and 5 would be put right by swapping with each other: an exchange
    // inside one group changes nothing.
    CGraphFixture fixture({{4, 5, 300}}, {0});
    ASSERT_EQ(fixture.m_pGraph->GetVertexCount(), 1u);
    // The pair of 4 and 5 is counted once from each end, hence 2; the degree leaves both out.
    EXPECT_EQ(fixture.Vertex(0).m_nSelfPairs, 2);
    EXPECT_EQ(fixture.m_pGraph->Degree(fixture.Vertex(0)), 0u);
}

TEST(SampleGraphTest, DegreeIsTheNumberOfEdgesToPresentVertices) {
    std::mt19937 random(7);
    const Groups groups = RandomGroups(random, 300, 6);
    CGraphFixture fixture(groups, RandomSymbols(random, groups.size()));
    CSampleGraph& graph = *fixture.m_pGraph;
    // About half of the 300 groups should miss their random symbol, so more than 100 vertices can
    // be expected and the comparison covers enough of them.
    ASSERT_GT(graph.GetVertexCount(), 100u);
    // Takes out vertices 0, 3, 6 and so on, so the degrees have to follow removals and not just
    // the first build.
    for (uint32_t v = 0; v < graph.GetVertexCount(); v += 3) graph.RemoveVertex(fixture.Vertex(v));
    for (const CGroupVertex& vertex : graph.GetVertices()) {
        if (!vertex.m_bPresent) continue;
        EXPECT_EQ(graph.Degree(vertex), CountEdges(graph, vertex)) << vertex.m_nVertex;
    }
}

TEST(SampleGraphTest, RemoveThenRestoreLeavesEveryCounterAndDegreeAsBefore) {
    std::mt19937 random(11);
    const Groups groups = RandomGroups(random, 200, 5);
    CGraphFixture fixture(groups, RandomSymbols(random, groups.size()));
    CSampleGraph& graph = *fixture.m_pGraph;
    const std::vector<int32_t> counters = AllCounters(graph);
    const std::vector<uint32_t> degrees = AllDegrees(graph);

    graph.RemoveVertex(fixture.Vertex(4));
    graph.RemoveVertex(fixture.Vertex(4));  // a second removal changes nothing
    // Shows that the removal did move a counter; otherwise the equality after the restore would
    // prove nothing.
    EXPECT_NE(AllCounters(graph), counters);
    graph.RestoreVertex(fixture.Vertex(4));
    graph.RestoreVertex(fixture.Vertex(4));
    EXPECT_EQ(AllCounters(graph), counters);
    EXPECT_EQ(AllDegrees(graph), degrees);

    for (CGroupVertex& vertex : graph.GetVertices())
        if (vertex.m_nVertex % 2 == 0) graph.RemoveVertex(vertex);
    graph.RestoreAll();
    EXPECT_EQ(AllCounters(graph), counters);
    EXPECT_EQ(AllDegrees(graph), degrees);
}

TEST(SampleGraphTest, EveryPresentSampleHasExactlyOneEntry) {
    std::mt19937 random(3);
    const Groups groups = RandomGroups(random, 100, 4);
    CGraphFixture fixture(groups, RandomSymbols(random, groups.size()));
    CSampleGraph& graph = *fixture.m_pGraph;
    graph.RemoveVertex(fixture.Vertex(1));
    std::vector<int> seen(graph.GetVertexCount() * 3, 0);
    for (const auto& pValue : graph.GetDistinctValues())
        for (uint8_t w = 0; w < 2; ++w) {
            int32_t nListed = 0;
            for (const uint32_t e : graph.PresentEntries(*pValue, w)) {
                CGroupVertex& vertex = graph.EntryVertex(e);
                const uint16_t nSample = graph.EntrySample(e);
                EXPECT_EQ(&graph.GetSampleValue(vertex, nSample), pValue.get());
                EXPECT_EQ(graph.GetWantedResidue(vertex, nSample), w);
                ++seen[e];
                ++nListed;
            }
            EXPECT_EQ(nListed, graph.GetPresentCount(*pValue, w));
        }
    for (uint32_t e = 0; e < seen.size(); ++e) EXPECT_EQ(seen[e], e / 3 == 1 ? 0 : 1) << e;
}

// The lists against a plain model of them: a removal takes the vertex's
// entries out, a restore appends them at the end in sample order. Vertices
// removed and restored over and over, with others removed around them,
// exercise the slots a list reuses once swept.
TEST(SampleGraphTest, ListsKeepTheirOrderThroughRemovalsAndRestores) {
    std::mt19937 random(23);
    const Groups groups = RandomGroups(random, 120, 3);
    CGraphFixture fixture(groups, RandomSymbols(random, groups.size()));
    CSampleGraph& graph = *fixture.m_pGraph;
    ASSERT_GT(graph.GetVertexCount(), 40u);
    auto listOf = [&graph](uint32_t nEntry) {
        const CGroupVertex& vertex = graph.EntryVertex(nEntry);
        const uint16_t nSample = graph.EntrySample(nEntry);
        return static_cast<size_t>(graph.GetSampleValueIndex(vertex, nSample)) * 2 +
               graph.GetWantedResidue(vertex, nSample);
    };
    std::vector<std::vector<uint32_t>> model = PresentLists(graph);
    std::uniform_int_distribution<uint32_t> pick(0, graph.GetVertexCount() - 1);
    for (int nStep = 0; nStep < 400; ++nStep) {
        CGroupVertex& vertex = fixture.Vertex(pick(random));
        const uint32_t nFirst = vertex.m_nVertex * 3;
        if (vertex.m_bPresent) {
            graph.RemoveVertex(vertex);
            for (uint32_t e = nFirst; e < nFirst + 3; ++e) std::erase(model[listOf(e)], e);
        } else {
            graph.RestoreVertex(vertex);
            for (uint32_t e = nFirst; e < nFirst + 3; ++e) model[listOf(e)].push_back(e);
        }
        ASSERT_EQ(PresentLists(graph), model) << "step " << nStep;
    }
    for (CGroupVertex& vertex : graph.GetVertices())
        if (!vertex.m_bPresent)
            for (uint32_t e = vertex.m_nVertex * 3; e < vertex.m_nVertex * 3 + 3; ++e)
                model[listOf(e)].push_back(e);
    graph.RestoreAll();
    EXPECT_EQ(PresentLists(graph), model);
}

// Withdrawn, a vertex is out of every list walk while its counters still
// count it; completed, the removal leaves what RemoveVertex leaves.
TEST(SampleGraphTest, RemovalInTwoStepsEndsAsOneRemoval) {
    std::mt19937 random(29);
    const Groups groups = RandomGroups(random, 150, 4);
    const std::vector<int> symbols = RandomSymbols(random, groups.size());
    CGraphFixture twoSteps(groups, symbols);
    CGraphFixture oneStep(groups, symbols);
    CSampleGraph& graph = *twoSteps.m_pGraph;
    const std::vector<int32_t> counters = AllCounters(graph);
    for (const uint32_t v : {5u, 17u, 30u}) {
        graph.WithdrawVertex(v);
        oneStep.m_pGraph->RemoveVertex(oneStep.Vertex(v));
    }
    EXPECT_EQ(AllCounters(graph), counters);
    for (const auto& pValue : graph.GetDistinctValues())
        for (uint8_t w = 0; w < 2; ++w)
            for (const uint32_t e : graph.PresentEntries(*pValue, w)) {
                const uint32_t nVertex = graph.EntryVertexNumber(e);
                EXPECT_TRUE(nVertex != 5 && nVertex != 17 && nVertex != 30) << e;
            }
    for (const uint32_t v : {5u, 17u, 30u}) graph.CompleteRemoval(twoSteps.Vertex(v));
    EXPECT_EQ(AllCounters(graph), AllCounters(*oneStep.m_pGraph));
    EXPECT_EQ(AllDegrees(graph), AllDegrees(*oneStep.m_pGraph));
    for (uint32_t v = 0; v < graph.GetVertexCount(); ++v)
        EXPECT_EQ(twoSteps.Vertex(v).m_bPresent, oneStep.Vertex(v).m_bPresent) << v;
}

// Restoring everything at once leaves the lists and counters as restoring the
// removed vertices one by one in vertex order does, so later searches meet
// the same entries first.
TEST(SampleGraphTest, RestoreAllMatchesRestoringOneByOne) {
    std::mt19937 random(19);
    const Groups groups = RandomGroups(random, 150, 4);
    const std::vector<int> symbols = RandomSymbols(random, groups.size());
    CGraphFixture all(groups, symbols);
    CGraphFixture single(groups, symbols);
    for (CGraphFixture* pFixture : {&all, &single})
        for (const uint32_t v : {7u, 2u, 40u, 3u, 41u}) pFixture->m_pGraph->RemoveVertex(pFixture->Vertex(v));
    all.m_pGraph->RestoreAll();
    for (CGroupVertex& vertex : single.m_pGraph->GetVertices()) single.m_pGraph->RestoreVertex(vertex);

    EXPECT_EQ(PresentLists(*all.m_pGraph), PresentLists(*single.m_pGraph));
    EXPECT_EQ(AllCounters(*all.m_pGraph), AllCounters(*single.m_pGraph));
    for (const CGroupVertex& vertex : all.m_pGraph->GetVertices()) EXPECT_TRUE(vertex.m_bPresent);
}
