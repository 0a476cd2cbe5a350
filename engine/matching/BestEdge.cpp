#include "matching/BestEdge.h"

namespace {

// The first present entry of another vertex than this one among the samples
// of value nValue that want nResidue, or kNoEntry.
uint32_t FirstPartner(const CSampleGraph& graph, const CGroupVertex& vertex, uint32_t nValue,
                      uint8_t nResidue) {
    for (const uint32_t nEntry : graph.PresentEntries(nValue, nResidue))
        if (!graph.IsEntryOf(nEntry, vertex)) return nEntry;
    return CSampleGraph::kNoEntry;
}

}  // namespace

// Each sample offers only the first neighbour value in its list that has a
// partner: later values of the list are no nearer.
std::optional<CSwapEdge> FindBestEdge(CSampleGraph& graph, CGroupVertex& vertex) {
    if (graph.Degree(vertex) == 0) return std::nullopt;
    uint32_t nBest = UINT32_MAX;
    uint16_t nChosenSample = 0;
    uint32_t nChosenEntry = CSampleGraph::kNoEntry;
    for (uint16_t i = 0; i < graph.GetGroupSize(); ++i) {
        const uint32_t nValue = graph.GetSampleValueIndex(vertex, i);
        const uint8_t nResidue = graph.GetValueResidue(nValue);
        for (const CSampleGraph::CNeighbour& neighbour :
             graph.GetNeighbours(nValue, graph.GetWantedResidue(vertex, i))) {
            const uint32_t nEntry = FirstPartner(graph, vertex, neighbour.m_nValue, nResidue);
            if (nEntry == CSampleGraph::kNoEntry) continue;
            if (neighbour.m_nDistance < nBest) {
                nBest = neighbour.m_nDistance;
                nChosenSample = i;
                nChosenEntry = nEntry;
            }
            break;
        }
    }
    // A positive degree guarantees an edge; the check keeps a broken counter
    // from turning into a bad exchange.
    if (nBest == UINT32_MAX) return std::nullopt;
    return CSwapEdge{&vertex, nChosenSample, &graph.EntryVertex(nChosenEntry),
                     graph.EntrySample(nChosenEntry)};
}
