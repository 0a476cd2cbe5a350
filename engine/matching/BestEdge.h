#pragma once

#include <cstdint>
#include <vector>

#include "matching/SampleGraph.h"

// A cursor made for one vertex of a graph and positioned on its cheapest edge
// to a present vertex. It walks the neighbour tables and the present entries
// directly, so it always sees the removals made so far; nothing is cached
// between searches.
class CEdgeEnumerator {
public:
    CEdgeEnumerator(CSampleGraph& graph, CGroupVertex& vertex);

    bool IsExhausted() const { return m_bExhausted; }
    const CSwapEdge& GetCurrentEdge() const { return m_currentEdge; }

private:
    void Select();
    // The first present entry of another vertex that wants nResidue, or
    // kNoEntry.
    uint32_t FirstPartner(const CSampleValue& value, uint8_t nResidue) const;

    CSampleGraph& m_graph;
    CGroupVertex& m_vertex;
    CSwapEdge m_currentEdge;
    uint32_t m_nCurrentEntry = CSampleGraph::kNoEntry;
    // For each sample: how far its neighbour list has been walked.
    std::vector<uint32_t> m_listPositions;
    bool m_bExhausted = false;
};
