#include "matching/Matching.h"

#include "matching/SortedGreedyMatcher.h"

CMatching::CMatching(CSampleGraph& graph) : m_graph(graph), m_states(graph.GetVertexCount()) {
    const uint32_t nVertices = graph.GetVertexCount();
    for (uint32_t v = 0; v < nVertices; ++v) {
        m_states[v].m_nPrevExposed = v == 0 ? kNone : v - 1;
        m_states[v].m_nNextExposed = v + 1 < nVertices ? v + 1 : kNone;
    }
    m_nFirstExposed = nVertices > 0 ? 0 : kNone;
    m_nExposedCount = nVertices;
}

void CMatching::AddEdge(const CSwapEdge& edge) {
    m_matchedEdges.push_back(edge);
    for (const CGroupVertex* pEnd : {edge.m_pA, edge.m_pB}) {
        RemoveExposed(pEnd->m_nVertex);
        m_states[pEnd->m_nVertex].m_bMatched = true;
    }
    ++m_nMatchedCount;
}

void CMatching::RemoveExposed(uint32_t nVertex) {
    CVertexState& state = m_states[nVertex];
    if (state.m_nPrevExposed == kNone)
        m_nFirstExposed = state.m_nNextExposed;
    else
        m_states[state.m_nPrevExposed].m_nNextExposed = state.m_nNextExposed;
    if (state.m_nNextExposed != kNone) m_states[state.m_nNextExposed].m_nPrevExposed = state.m_nPrevExposed;
    state.m_nPrevExposed = state.m_nNextExposed = kNone;
    --m_nExposedCount;
}

std::vector<CGroupVertex*> CMatching::GetExposedVertices() const {
    std::vector<CGroupVertex*> exposed;
    exposed.reserve(m_nExposedCount);
    for (uint32_t v = m_nFirstExposed; v != kNone; v = m_states[v].m_nNextExposed)
        exposed.push_back(&m_graph.GetVertices()[v]);
    return exposed;
}

std::vector<std::unique_ptr<CMatchingAlgorithm>> CreateMatchingAlgorithms(CSampleGraph& graph,
                                                                          CMatching& matching) {
    std::vector<std::unique_ptr<CMatchingAlgorithm>> algorithms;
    algorithms.push_back(std::make_unique<CSortedGreedyMatcher>(graph, matching));
    return algorithms;
}

std::unique_ptr<CMatching> BuildMatching(CSampleGraph& graph) {
    auto pMatching = std::make_unique<CMatching>(graph);
    std::vector<std::unique_ptr<CMatchingAlgorithm>> algorithms = CreateMatchingAlgorithms(graph, *pMatching);
    for (auto& pAlgorithm : algorithms) {
        pAlgorithm->Run();
        pAlgorithm.reset();
    }
    return pMatching;
}
