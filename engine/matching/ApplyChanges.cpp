#include "matching/ApplyChanges.h"

#include <limits>
#include <memory>

#include "carrier/CarrierFile.h"
#include "matching/Compensation.h"
#include "matching/Matching.h"
#include "matching/SampleGraph.h"

namespace {

// The graph knows a record sample's class without asking the carrier.
bool IsConspicuous(const CCarrierFile& carrier, const CSampleGraph& graph, const CGroupVertex& vertex,
                   uint16_t i) {
    return carrier.IsConspicuousClass(graph.GetSampleClass(carrier, vertex, i));
}

// Changes the one sample of the group whose nearest value of the wanted
// residue is closest; ties go to the lowest-numbered sample. When asked to,
// a sample of a conspicuous class changes only if every sample of the group
// is of one.
void FixAlone(const CCarrierFile& carrier, const CSampleGraph& graph, const CGroupVertex& vertex,
              bool bAvoidConspicuous, CRandomBits& tieBreaks, CSampleWrites& writes, CApplyCounts& counts) {
    float fBestDistance = std::numeric_limits<float>::max();
    bool bBestConspicuous = true;
    uint16_t nBestSample = 0;
    std::unique_ptr<CSampleValue> pBest;
    for (uint16_t i = 0; i < graph.GetGroupSize(); ++i) {
        const CSampleValue& value = graph.GetSampleValue(vertex, i);
        std::unique_ptr<CSampleValue> pCandidate =
            value.NearestWithResidue(graph.GetWantedResidue(vertex, i), tieBreaks);
        const float fDistance = static_cast<float>(value.Distance(*pCandidate));
        const bool bConspicuous = bAvoidConspicuous && IsConspicuous(carrier, graph, vertex, i);
        if (bConspicuous < bBestConspicuous ||
            (bConspicuous == bBestConspicuous && fDistance < fBestDistance)) {
            fBestDistance = fDistance;
            bBestConspicuous = bConspicuous;
            nBestSample = i;
            pBest = std::move(pCandidate);
        }
    }
    const uint32_t nSample = graph.GetSamplePosition(vertex, nBestSample);
    writes.Add(nSample, writes.Keep(std::move(pBest)));
    if (IsConspicuous(carrier, graph, vertex, nBestSample)) ++counts.m_nConspicuousChanges;
    ++counts.m_nUncompensated;
}

}  // namespace

CApplyCounts ApplyChanges(CCarrierFile& carrier, const CSampleGraph& graph, const CMatching& matching,
                          CRandomBits& tieBreaks, const CLoadCounts* pLoadCounts) {
    CApplyCounts counts;
    CSampleWrites writes;
    // The values written are the graph's shared value objects, and every
    // value is read before the first write, so each exchange uses the values
    // from before any change. The edges visit the graph's arrays in no useful
    // order, so the samples of an edge a few ahead are asked for early.
    constexpr size_t kAhead = 8;
    const std::vector<CSwapEdge>& edges = matching.GetMatchedEdges();
    const std::vector<CGroupVertex*> exposed = matching.GetExposedVertices();
    writes.Reserve(2 * edges.size() + 2 * exposed.size());
    for (size_t k = 0; k < edges.size(); ++k) {
        if (k + kAhead < edges.size()) {
            graph.Prefetch(*edges[k + kAhead].m_pA);
            graph.Prefetch(*edges[k + kAhead].m_pB);
        }
        const CSwapEdge& edge = edges[k];
        const uint32_t nSampleA = graph.GetSamplePosition(*edge.m_pA, edge.m_nSampleA);
        const uint32_t nSampleB = graph.GetSamplePosition(*edge.m_pB, edge.m_nSampleB);
        writes.Add(nSampleA, graph.GetSampleValue(*edge.m_pB, edge.m_nSampleB));
        writes.Add(nSampleB, graph.GetSampleValue(*edge.m_pA, edge.m_nSampleA));
        counts.m_nConspicuousChanges +=
            carrier.IsConspicuousClass(graph.GetSampleClass(carrier, *edge.m_pA, edge.m_nSampleA)) +
            carrier.IsConspicuousClass(graph.GetSampleClass(carrier, *edge.m_pB, edge.m_nSampleB));
        ++counts.m_nExchanges;
    }
    counts.m_nSingleChanges = static_cast<uint32_t>(exposed.size());
    if (graph.GetEmbedding() == EEmbedding::SameClass) {
        CCompensation compensation(carrier, graph, exposed, pLoadCounts);
        for (const CGroupVertex* pVertex : compensation.Plan(exposed))
            FixAlone(carrier, graph, *pVertex, true, tieBreaks, writes, counts);
        compensation.Apply(carrier, writes, counts);
    } else {
        for (const CGroupVertex* pVertex : exposed)
            FixAlone(carrier, graph, *pVertex, false, tieBreaks, writes, counts);
    }
    // Every group holds its samples alone, an exchange or a single change
    // touches each group once, and a compensation's partner lies outside the
    // record and serves one change: no sample is written twice.
    writes.WriteInto(carrier);
    return counts;
}
