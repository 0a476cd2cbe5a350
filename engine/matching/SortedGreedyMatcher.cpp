#include "matching/SortedGreedyMatcher.h"

#include <algorithm>
#include <array>

#include "base/RadixSort.h"
#include "matching/BestEdge.h"

CSortedGreedyMatcher::CSortedGreedyMatcher(CSampleGraph& graph, CMatching& matching)
    : CMatchingAlgorithm(graph, matching) {
    // The degrees cannot change while the order is built, so each is taken
    // once.
    const CUnsetLargeVector<CGroupVertex>& vertices = graph.GetVertices();
    CUnsetLargeVector<uint32_t> degrees(vertices.size());  // left unset until each is taken
    for (const CGroupVertex& vertex : vertices) degrees[vertex.m_nVertex] = graph.Degree(vertex);
    // Vertices of equal degree stay in vertex order, as a stable sort of
    // the vertex list leaves them.
    m_order = RadixSort::OrderByKey<CUnsetLargeVector<uint32_t>>(degrees.size(),
                                                                 [&degrees](size_t v) { return degrees[v]; });
}

void CSortedGreedyMatcher::Run() {
    // The order jumps all over the graph's arrays; what a vertex a few steps
    // ahead will read is asked for early, by its number alone (reading the
    // vertex to learn it would be the very miss the hint is to save). The
    // partner is known only once the search ends: it leaves the list walks
    // at once, but the rest of its removal waits until kBehind more edges
    // are found, so that what it reads can arrive meanwhile.
    constexpr size_t kAhead = 16;
    constexpr size_t kBehind = 4;
    CUnsetLargeVector<CGroupVertex>& vertices = m_graph.GetVertices();
    std::array<CGroupVertex*, kBehind> withdrawn{};
    size_t nEdges = 0;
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
        const uint32_t nPartner = static_cast<uint32_t>(edge->m_pB - vertices.data());
        m_graph.PrefetchForSearch(nPartner);
        m_matching.AddEdge(*edge);
        m_graph.RemoveVertex(vertex);
        m_graph.WithdrawVertex(nPartner);
        CGroupVertex*& pWithdrawn = withdrawn[nEdges++ % kBehind];
        if (pWithdrawn) m_graph.CompleteRemoval(*pWithdrawn);
        pWithdrawn = edge->m_pB;
    }
    for (CGroupVertex* pWithdrawn : withdrawn)
        if (pWithdrawn) m_graph.CompleteRemoval(*pWithdrawn);
    m_graph.RestoreAll();
}
