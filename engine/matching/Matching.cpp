#include "matching/Matching.h"

#include "base/BesideTask.h"
#include "matching/SortedGreedyMatcher.h"

// Every edge takes two vertices, so the edges never outgrow half the graph.
// The list is tens of megabytes for a full picture and written in full as it
// grows, so it asks for huge pages.
CMatching::CMatching(CSampleGraph& graph)
    : m_graph(graph), m_matched(graph.GetVertexCount(), 0), m_nExposedCount(graph.GetVertexCount()) {
    m_matchedEdges.reserve(graph.GetVertexCount() / 2);
    AdviseLargePages(m_matchedEdges.data(), m_matchedEdges.capacity() * sizeof(CSwapEdge));
}

// The ends' numbers are their places in the graph's vertex list: reading them
// from the vertices would wait for the partner's record, which the matcher
// has only just asked for.
void CMatching::AddEdge(const CSwapEdge& edge) {
    m_matchedEdges.push_back(edge);
    const CGroupVertex* pVertices = m_graph.GetVertices().data();
    m_matched[static_cast<size_t>(edge.m_pA - pVertices)] = 1;
    m_matched[static_cast<size_t>(edge.m_pB - pVertices)] = 1;
    m_nExposedCount -= 2;
    ++m_nMatchedCount;
}

void CMatching::PopulateEdges() const {
    PopulateLargeArray(m_matchedEdges.data(), m_matchedEdges.capacity() * sizeof(CSwapEdge));
}

std::vector<CGroupVertex*> CMatching::GetExposedVertices() const {
    std::vector<CGroupVertex*> exposed;
    exposed.reserve(m_nExposedCount);
    CUnsetLargeVector<CGroupVertex>& vertices = m_graph.GetVertices();
    for (uint32_t v = 0; v < m_matched.size(); ++v)
        if (m_matched[v] == 0) exposed.push_back(&vertices[v]);
    return exposed;
}

std::vector<std::unique_ptr<CMatchingAlgorithm>> CreateMatchingAlgorithms(CSampleGraph& graph,
                                                                          CMatching& matching) {
    std::vector<std::unique_ptr<CMatchingAlgorithm>> algorithms;
    algorithms.push_back(std::make_unique<CSortedGreedyMatcher>(graph, matching));
    return algorithms;
}

// Building the heuristics (the sorted greedy matcher takes every degree and
// sorts) adds no edge, so meanwhile a second thread has the kernel back the
// edge list with pages that the edges then fill without a fault each.
std::unique_ptr<CMatching> BuildMatching(CSampleGraph& graph) {
    auto pMatching = std::make_unique<CMatching>(graph);
    std::vector<std::unique_ptr<CMatchingAlgorithm>> algorithms;
    const CMatching& matching = *pMatching;
    RunSideBySide([&] { algorithms = CreateMatchingAlgorithms(graph, *pMatching); },
                  [&matching] { matching.PopulateEdges(); });
    for (auto& pAlgorithm : algorithms) {
        pAlgorithm->Run();
        pAlgorithm.reset();
    }
    return pMatching;
}
