#include "matching/BestEdge.h"

CEdgeEnumerator::CEdgeEnumerator(CSampleGraph& graph, CGroupVertex& vertex)
    : m_graph(graph), m_vertex(vertex), m_listPositions(vertex.m_sampleValues.size(), 0) {
    Select();
}

uint32_t CEdgeEnumerator::FirstPartner(const CSampleValue& value, uint8_t nResidue) const {
    for (uint32_t nEntry = m_graph.FirstPresentEntry(value, nResidue); nEntry != CSampleGraph::kNoEntry;
         nEntry = m_graph.NextEntry(nEntry)) {
        if (m_graph.EntryVertex(nEntry).m_nVertex != m_vertex.m_nVertex) return nEntry;
    }
    return CSampleGraph::kNoEntry;
}

// Ties go to the lowest sample (strict comparison), then to the first value
// of that sample's list, which is sorted by distance, then to the first entry
// of that value's present list.
void CEdgeEnumerator::Select() {
    uint32_t nBest = UINT32_MAX;
    uint16_t nChosenSample = 0;
    m_bExhausted = false;
    const CNeighbourTables& tables = m_graph.GetNeighbourTables();
    for (uint16_t i = 0; i < m_vertex.m_sampleValues.size(); ++i) {
        const CSampleValue& value = *m_vertex.m_sampleValues[i];
        const auto& list = tables[m_vertex.m_wantedResidues[i]][value.m_nIndex];
        uint32_t nCandidate = CSampleGraph::kNoEntry;
        const CSampleValue* pPartnerValue = nullptr;
        for (; m_listPositions[i] < list.size(); ++m_listPositions[i]) {
            pPartnerValue = list[m_listPositions[i]];
            nCandidate = FirstPartner(*pPartnerValue, value.m_nResidue);
            if (nCandidate != CSampleGraph::kNoEntry) break;
        }
        if (nCandidate == CSampleGraph::kNoEntry) continue;
        const uint32_t nCost = value.Distance(*pPartnerValue);
        if (nCost < nBest) {
            nBest = nCost;
            nChosenSample = i;
            m_nCurrentEntry = nCandidate;
        }
    }
    if (nBest == UINT32_MAX) {
        m_bExhausted = true;
        return;
    }
    m_currentEdge = CSwapEdge{&m_vertex, nChosenSample, &m_graph.EntryVertex(m_nCurrentEntry),
                              m_graph.EntrySample(m_nCurrentEntry)};
}

void CGroupVertex::ComputeBestEdge(CSampleGraph& graph) {
    m_pBestEdge.reset();
    if (graph.Degree(*this) == 0) return;
    const CEdgeEnumerator enumerator(graph, *this);
    // A positive degree guarantees an edge, so the enumerator is never
    // exhausted here.
    if (!enumerator.IsExhausted()) m_pBestEdge = enumerator.GetCurrentEdge();
}
