#include "matching/SortedGreedyMatcher.h"

#include <algorithm>

#include "matching/BestEdge.h"

namespace {

// The vertex numbers ordered by degree, vertices of equal degree in vertex
// order (what a stable sort of the vertex list gives): a radix sort on the
// degree, sixteen bits a pass, each pass stable. The first pass reads the
// vertices in their own order, so no list of them is made to start from, and
// a second buffer is needed only when some degree takes more than sixteen
// bits.
CUnsetLargeVector<uint32_t> OrderByDegree(const CUnsetLargeVector<uint32_t>& degrees) {
    const uint32_t nVertices = static_cast<uint32_t>(degrees.size());
    uint32_t nHighest = 0;
    for (const uint32_t nDegree : degrees) nHighest = nDegree > nHighest ? nDegree : nHighest;
    constexpr uint32_t kDigits = 1u << 16;
    std::vector<uint32_t> starts(kDigits + 1);
    auto count = [&](uint32_t nShift) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const uint32_t nDegree : degrees) ++starts[((nDegree >> nShift) & (kDigits - 1)) + 1];
        for (uint32_t d = 0; d < kDigits; ++d) starts[d + 1] += starts[d];
    };
    CUnsetLargeVector<uint32_t> order(nVertices);
    count(0);
    for (uint32_t v = 0; v < nVertices; ++v) order[starts[degrees[v] & (kDigits - 1)]++] = v;
    if ((nHighest >> 16) != 0) {
        CUnsetLargeVector<uint32_t> sorted(nVertices);
        count(16);
        for (const uint32_t v : order) sorted[starts[degrees[v] >> 16]++] = v;
        order.swap(sorted);
    }
    return order;
}

}  // namespace

CSortedGreedyMatcher::CSortedGreedyMatcher(CSampleGraph& graph, CMatching& matching)
    : CMatchingAlgorithm(graph, matching) {
    // The degrees cannot change while the order is built, so each is taken
    // once.
    const CUnsetLargeVector<CGroupVertex>& vertices = graph.GetVertices();
    CUnsetLargeVector<uint32_t> degrees(vertices.size());  // left unset until each is taken
    for (const CGroupVertex& vertex : vertices) degrees[vertex.m_nVertex] = graph.Degree(vertex);
    m_order = OrderByDegree(degrees);
}

void CSortedGreedyMatcher::Run() {
    // The order jumps all over the graph's arrays; what a vertex a few steps
    // ahead will read is asked for early, by its number alone (reading the
    // vertex to learn it would be the very miss the hint is to save). The
    // partner is known only once the search ends; its removal comes last, so
    // that what it reads can arrive meanwhile.
    constexpr size_t kAhead = 16;
    CUnsetLargeVector<CGroupVertex>& vertices = m_graph.GetVertices();
    for (size_t k = 0; k < m_order.size(); ++k) {
        if (k + kAhead < m_order.size()) {
            const uint32_t nAhead = m_order[k + kAhead];
            m_graph.PrefetchForSearch(nAhead);
            m_matching.Prefetch(nAhead);
        }
        // A matched vertex has left the graph, but Degree would still count
        // its partners among the present vertices.
        if (m_matching.IsMatched(m_order[k])) continue;
        CGroupVertex& vertex = vertices[m_order[k]];
        const std::optional<CSwapEdge> edge = FindBestEdge(m_graph, vertex);
        if (!edge) continue;
        m_graph.PrefetchForSearch(static_cast<uint32_t>(edge->m_pB - vertices.data()));
        m_matching.AddEdge(*edge);
        m_graph.RemoveVertex(vertex);
        m_graph.RemoveVertex(*edge->m_pB);
    }
    m_graph.RestoreAll();
}
