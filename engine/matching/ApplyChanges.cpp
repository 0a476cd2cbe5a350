#include "matching/ApplyChanges.h"

#include <limits>
#include <memory>

#include "carrier/CarrierFile.h"
#include "matching/Compensation.h"
#include "matching/Matching.h"
#include "matching/SampleGraph.h"

namespace {

bool IsConspicuous(const CCarrierFile& carrier, uint32_t nSample) {
    return carrier.IsConspicuousClass(carrier.GetSampleClass(nSample));
}

// Changes the one sample of the group whose nearest value of the wanted
// residue is closest; ties go to the lowest-numbered sample. When asked to,
// a sample of a conspicuous class changes only if every sample of the group
// is of one.
void FixAlone(CCarrierFile& carrier, const CGroupVertex& vertex, bool bAvoidConspicuous,
              CApplyCounts& counts) {
    float fBestDistance = std::numeric_limits<float>::max();
    bool bBestConspicuous = true;
    size_t nBestSample = 0;
    std::unique_ptr<CSampleValue> pBest;
    for (size_t i = 0; i < vertex.m_sampleValues.size(); ++i) {
        const CSampleValue& value = *vertex.m_sampleValues[i];
        std::unique_ptr<CSampleValue> pCandidate = value.NearestWithResidue(vertex.m_wantedResidues[i]);
        const float fDistance = static_cast<float>(value.Distance(*pCandidate));
        const bool bConspicuous = bAvoidConspicuous && IsConspicuous(carrier, vertex.m_samplePositions[i]);
        if (bConspicuous < bBestConspicuous ||
            (bConspicuous == bBestConspicuous && fDistance < fBestDistance)) {
            fBestDistance = fDistance;
            bBestConspicuous = bConspicuous;
            nBestSample = i;
            pBest = std::move(pCandidate);
        }
    }
    carrier.SetSampleValue(vertex.m_samplePositions[nBestSample], *pBest);
    if (IsConspicuous(carrier, vertex.m_samplePositions[nBestSample])) ++counts.m_nConspicuousChanges;
    ++counts.m_nUncompensated;
}

}  // namespace

CApplyCounts ApplyChanges(CCarrierFile& carrier, const CSampleGraph& graph, const CMatching& matching) {
    CApplyCounts counts;
    // The values written are the graph's shared value objects, which no write
    // changes, so each exchange uses the values from before any write.
    for (const CSwapEdge& edge : matching.GetMatchedEdges()) {
        const uint32_t nSampleA = edge.m_pA->m_samplePositions[edge.m_nSampleA];
        const uint32_t nSampleB = edge.m_pB->m_samplePositions[edge.m_nSampleB];
        carrier.SetSampleValue(nSampleA, *edge.m_pB->m_sampleValues[edge.m_nSampleB]);
        carrier.SetSampleValue(nSampleB, *edge.m_pA->m_sampleValues[edge.m_nSampleA]);
        counts.m_nConspicuousChanges += IsConspicuous(carrier, nSampleA) + IsConspicuous(carrier, nSampleB);
        ++counts.m_nExchanges;
    }
    const std::vector<CGroupVertex*> exposed = matching.GetExposedVertices();
    counts.m_nSingleChanges = static_cast<uint32_t>(exposed.size());
    if (graph.GetEmbedding() == EEmbedding::SameClass) {
        CCompensation compensation(carrier, graph, exposed);
        for (const CGroupVertex* pVertex : compensation.Plan(exposed))
            FixAlone(carrier, *pVertex, true, counts);
        compensation.Apply(carrier, counts);
    } else {
        for (const CGroupVertex* pVertex : exposed) FixAlone(carrier, *pVertex, false, counts);
    }
    return counts;
}
