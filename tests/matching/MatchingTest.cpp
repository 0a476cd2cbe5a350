/*
 * Follows the path from groups that read the wrong symbol, through pairing them, to writing the
 * changes into a carrier, on small hand-made graphs and one large random one. A fixture builds
 * carrier and graph from sample values and wanted symbols; BuildMatching joins vertices by edges,
 * and ApplyChanges swaps the samples of matched pairs and alters one sample of a group left over.
 * Edges point at the graph's own vertices, so the fixture has to outlive them. The process-wide
 * g_randomBits keeps its source from one test to the next, so tests that expect a particular
 * tie-break set a source first.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "carrier/RandomBits.h"
#include "matching/ApplyChanges.h"
#include "matching/BestEdge.h"
#include "matching/Matching.h"
#include "matching/SortedGreedyMatcher.h"
#include "support/GraphFixture.h"

namespace {

// A wants parity 0 at its 3 and can take B's 4; C's 5 can take it too. B is
// the only partner of both.
const std::vector<std::vector<int16_t>> kChain = {{3, 200, 300}, {4, 400, 600}, {5, 800, 1000}};
// The totals are 503, 1004 and 1805, with parities 1, 0 and 1, so all three groups read the
// opposite of these symbols and become vertices.
const std::vector<int> kChainSymbols = {0, 1, 0};

// Keeps the order of the list, so the comparisons below check the order of the exposed vertices as
// well as which ones they are.
std::vector<uint32_t> VertexNumbers(const std::vector<CGroupVertex*>& vertices) {
    std::vector<uint32_t> numbers;
    for (const CGroupVertex* pVertex : vertices) numbers.push_back(pVertex->m_nVertex);
    return numbers;
}

}  // namespace

// Both edges, 3 with 4 and 7 with 8, join values one apart, so only the sample number can decide
// between them.
TEST(BestEdgeTest, PrefersTheLowestSampleAmongEqualCosts) {
    // Both 3 (sample 0) and 7 (sample 1) of the first group have a partner.
    CGraphFixture fixture({{3, 7, 300}, {4, 8, 500}}, {1, 1});
    const std::optional<CSwapEdge> found = FindBestEdge(*fixture.m_pGraph, fixture.Vertex(0));
    ASSERT_TRUE(found.has_value());
    const CSwapEdge& edge = *found;
    EXPECT_EQ(edge.m_nSampleA, 0);
    EXPECT_EQ(edge.m_pB->m_nVertex, 1u);
    EXPECT_EQ(edge.m_nSampleB, 0);
    // Compares addresses: the edge must lead to the graph's own vertex objects, from whichever end
    // it is asked.
    EXPECT_EQ(edge.Other(fixture.Vertex(0)), &fixture.Vertex(1));
    EXPECT_EQ(edge.Other(fixture.Vertex(1)), &fixture.Vertex(0));
}

TEST(BestEdgeTest, NeverChoosesRemovedVerticesAndMeetsRestoredOnesLast) {
    // Groups 1 and 2 both offer a 4 that group 0's 3 can take.
    CGraphFixture fixture({{3, 200, 300}, {4, 400, 600}, {4, 800, 1000}}, {0, 1, 1});
    CSampleGraph& graph = *fixture.m_pGraph;
    CGroupVertex& vertex = fixture.Vertex(0);
    std::optional<CSwapEdge> edge = FindBestEdge(graph, vertex);
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->m_pB->m_nVertex, 1u);

    graph.RemoveVertex(fixture.Vertex(1));
    edge = FindBestEdge(graph, vertex);
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->m_pB->m_nVertex, 2u);

    // The entries for value 4 stood as 1, 2; removal left 2, and restoring makes it 2, 1. Among
    // equal costs the first entry met wins, so removing and restoring a vertex can alter later
    // choices.
    graph.RestoreVertex(fixture.Vertex(1));
    edge = FindBestEdge(graph, vertex);
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->m_pB->m_nVertex, 2u) << "a restored entry goes to the end of its list";

    graph.RemoveVertex(fixture.Vertex(1));
    graph.RemoveVertex(fixture.Vertex(2));
    EXPECT_FALSE(FindBestEdge(graph, vertex).has_value());
}

TEST(MatchingTest, AddEdgeTakesBothEndsOutOfTheExposedListInOrder) {
    CGraphFixture fixture({{3, 200, 300}, {4, 400, 600}, {5, 800, 1000}, {7, 900, 1100}}, {0, 1, 0, 0});
    CMatching matching(*fixture.m_pGraph);
    EXPECT_EQ(VertexNumbers(matching.GetExposedVertices()), (std::vector<uint32_t>{0, 1, 2, 3}));
    // The higher number is given as the first end on purpose: the exposed list must come out as 0,
    // 3 whichever way round the edge is.
    matching.AddEdge(CSwapEdge{&fixture.Vertex(2), 0, &fixture.Vertex(1), 0});
    EXPECT_EQ(matching.GetMatchedCount(), 1u);
    EXPECT_EQ(VertexNumbers(matching.GetExposedVertices()), (std::vector<uint32_t>{0, 3}));
    EXPECT_TRUE(matching.IsMatched(fixture.Vertex(1)));
    EXPECT_TRUE(matching.IsMatched(fixture.Vertex(2)));
    EXPECT_FALSE(matching.IsMatched(fixture.Vertex(0)));
    EXPECT_EQ(matching.GetExposedCount(), 2u);
}

TEST(SortedGreedyMatcherTest, VertexWhosePartnersAreTakenStaysExposed) {
    CGraphFixture fixture(kChain, kChainSymbols);
    const std::unique_ptr<CMatching> pMatching = BuildMatching(*fixture.m_pGraph);
    ASSERT_EQ(pMatching->GetMatchedCount(), 1u);
    const CSwapEdge& edge = pMatching->GetMatchedEdges()[0];
    EXPECT_EQ(edge.m_pA->m_nVertex, 0u);  // degree 1 comes before degree 2
    EXPECT_EQ(edge.m_pB->m_nVertex, 1u);
    EXPECT_EQ(VertexNumbers(pMatching->GetExposedVertices()), (std::vector<uint32_t>{2}));
    // Matching works on the caller's graph, and vertices can be taken out of it with RemoveVertex;
    // once the matching is built, all of them must be present again.
    for (const CGroupVertex& vertex : fixture.m_pGraph->GetVertices()) EXPECT_TRUE(vertex.m_bPresent);
}

TEST(SortedGreedyMatcherTest, EmptyGraphGivesAnEmptyMatching) {
    // 3 - 2 + 5 = 6 is even, so the group already reads 0 and gives no vertex.
    CGraphFixture fixture({{3, -2, 5}}, {0});
    const std::unique_ptr<CMatching> pMatching = BuildMatching(*fixture.m_pGraph);
    EXPECT_EQ(pMatching->GetMatchedCount(), 0u);
    EXPECT_TRUE(pMatching->GetExposedVertices().empty());
    const std::vector<int16_t> before = fixture.m_carrier.GetValues();
    // The temporary matching lives until the end of this full expression, which is long enough for
    // ApplyChanges to use it by reference.
    const CApplyCounts counts =
        ApplyChanges(fixture.m_carrier, *fixture.m_pGraph, *BuildMatching(*fixture.m_pGraph), g_randomBits);
    EXPECT_EQ(counts.m_nExchanges + counts.m_nSingleChanges, 0u);
    EXPECT_EQ(fixture.m_carrier.GetValues(), before);
}

TEST(ApplyChangesTest, ExchangesSwapValuesAndLoneGroupsMoveOneStep) {
    g_randomBits.SetSource([] { return 32767; });  // every tie-break bit is 1: one step up
    CGraphFixture fixture(kChain, kChainSymbols);
    const CApplyCounts counts =
        ApplyChanges(fixture.m_carrier, *fixture.m_pGraph, *BuildMatching(*fixture.m_pGraph), g_randomBits);
    EXPECT_EQ(counts.m_nExchanges, 1u);
    EXPECT_EQ(counts.m_nSingleChanges, 1u);
    EXPECT_EQ(fixture.GroupValue(0, 0), 4);
    EXPECT_EQ(fixture.GroupValue(1, 0), 3);
    // The third group is left over because the first took the second; its 5 goes up to 6, making
    // the total 1806, which is even as its symbol 0 asks.
    EXPECT_EQ(fixture.GroupValue(2, 0), 6);
    for (uint32_t g = 0; g < 3; ++g) EXPECT_EQ(fixture.GroupSymbol(g), kChainSymbols[g]) << g;
}

// The single change takes its tie-break bit from the source it is handed,
// whatever the process-wide one would give.
TEST(ApplyChangesTest, LoneGroupsTakeTheTieBreakBitsTheyAreGiven) {
    // Set to the opposite of the source handed over: had this one been used, the 5 would become 4.
    // That is even too, so the symbols alone could not tell the two apart, and the check for 6
    // does.
    g_randomBits.SetSource([] { return 0; });  // every bit 0: one step down
    CRandomBits tieBreaks;
    tieBreaks.SetSource([] { return 32767; });  // every bit 1: one step up
    CGraphFixture fixture(kChain, kChainSymbols);
    ApplyChanges(fixture.m_carrier, *fixture.m_pGraph, *BuildMatching(*fixture.m_pGraph), tieBreaks);
    g_randomBits.SetSource({});
    EXPECT_EQ(fixture.GroupValue(2, 0), 6);
    for (uint32_t g = 0; g < 3; ++g) EXPECT_EQ(fixture.GroupSymbol(g), kChainSymbols[g]) << g;
}

// On many random groups: afterwards every group reads its symbol, each group
// changed by one step in one sample, nothing crossed or reached zero, and the
// histogram of values moved only by the lone fixes.
TEST(ApplyChangesTest, EveryGroupCarriesItsSymbolAndExchangesKeepTheHistogram) {
    // The seed is fixed, but the standard leaves the distributions' algorithms to the library, so
    // the checks below are relations between counts, not exact numbers.
    std::mt19937 random(5);
    std::geometric_distribution<int> magnitude(0.3);
    std::bernoulli_distribution negative(0.5), bit(0.5);
    const uint32_t nGroups = 3000;
    std::vector<std::vector<int16_t>> groups(nGroups);
    std::vector<int> symbols(nGroups);
    for (uint32_t g = 0; g < nGroups; ++g) {
        for (int j = 0; j < 3; ++j) {
            // The distribution starts at 0, so adding 1 keeps zero out of the groups. Small
            // magnitudes are the most frequent, which gives many values one apart to exchange.
            const int nValue = 1 + magnitude(random);
            groups[g].push_back(static_cast<int16_t>(negative(random) ? -nValue : nValue));
        }
        symbols[g] = bit(random);
    }
    // Leaves 50 samples beyond the 9000 that the groups use; the loop over the whole carrier below
    // covers these as well.
    CGraphFixture fixture(groups, symbols, nGroups * 3 + 50);
    const std::vector<int16_t> before = fixture.m_carrier.GetValues();
    const CApplyCounts counts =
        ApplyChanges(fixture.m_carrier, *fixture.m_pGraph, *BuildMatching(*fixture.m_pGraph), g_randomBits);
    const std::vector<int16_t>& after = fixture.m_carrier.GetValues();

    // A vertex is either one end of an exchange or changed alone, so the two counts together must
    // use up the graph.
    EXPECT_EQ(counts.m_nExchanges * 2 + counts.m_nSingleChanges, fixture.m_pGraph->GetVertexCount());
    EXPECT_GT(counts.m_nExchanges, counts.m_nSingleChanges);
    for (uint32_t g = 0; g < nGroups; ++g) ASSERT_EQ(fixture.GroupSymbol(g), symbols[g]) << g;

    std::map<int, int> histogram;
    uint32_t nChanged = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        ++nChanged;
        EXPECT_EQ(std::abs(before[i] - after[i]), 1);
        EXPECT_NE(after[i], 0);
        // With the check for zero, this means a 1 can only become 2 and a -1 only -2.
        EXPECT_EQ(before[i] > 0, after[i] > 0);
        --histogram[before[i]];
        ++histogram[after[i]];
    }
    // An exchange alters two samples and a lone change one; a sample altered beyond those would
    // break the equality.
    EXPECT_EQ(nChanged, counts.m_nExchanges * 2 + counts.m_nSingleChanges);
    int nHistogramShift = 0;
    for (const auto& [nValue, nDelta] : histogram) nHistogramShift += std::abs(nDelta);
    // Exchanging a 3 and a 4 takes one from and adds one to both entries, leaving 0. A lone 3 to 4
    // leaves -1 and +1, a shift of 2. Lone changes can partly cancel, as 3 to 4 with 4 to 5 also
    // gives 2 in total, so this is an upper bound.
    EXPECT_LE(nHistogramShift, 2 * static_cast<int>(counts.m_nSingleChanges));
}
