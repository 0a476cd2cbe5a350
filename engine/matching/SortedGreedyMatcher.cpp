#include "matching/SortedGreedyMatcher.h"

#include <algorithm>

CSortedGreedyMatcher::CSortedGreedyMatcher(CSampleGraph& graph, CMatching& matching)
    : CMatchingAlgorithm(graph, matching) {
    // The degrees cannot change while the order is built, so each is taken
    // once instead of in every comparison.
    std::vector<CGroupVertex>& vertices = graph.GetVertices();
    std::vector<uint32_t> degrees(vertices.size());
    m_order.reserve(vertices.size());
    for (CGroupVertex& vertex : vertices) {
        degrees[vertex.m_nVertex] = graph.Degree(vertex);
        m_order.push_back(&vertex);
    }
    std::stable_sort(m_order.begin(), m_order.end(),
                     [&degrees](const CGroupVertex* a, const CGroupVertex* b) {
                         return degrees[a->m_nVertex] < degrees[b->m_nVertex];
                     });
}

void CSortedGreedyMatcher::Run() {
    for (CGroupVertex* pVertex : m_order) {
        // A matched vertex has left the graph, but Degree would still count
        // its partners among the present vertices.
        if (m_matching.IsMatched(*pVertex)) continue;
        if (m_graph.Degree(*pVertex) == 0) continue;
        pVertex->ComputeBestEdge(m_graph);
        const CSwapEdge edge = *pVertex->m_pBestEdge;
        CGroupVertex* pPartner = edge.Other(*pVertex);
        m_matching.AddEdge(edge);
        m_graph.RemoveVertex(*pVertex);
        m_graph.RemoveVertex(*pPartner);
    }
    m_graph.RestoreAll();
}
