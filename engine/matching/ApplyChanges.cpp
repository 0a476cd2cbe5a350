#include "matching/ApplyChanges.h"

#include <limits>
#include <memory>

#include "carrier/CarrierFile.h"
#include "matching/Matching.h"
#include "matching/SampleGraph.h"

namespace {

// Changes the one sample of the group whose nearest value of the wanted
// residue is closest; ties go to the lowest-numbered sample.
void FixAlone(CCarrierFile& carrier, const CGroupVertex& vertex) {
    float fBestDistance = std::numeric_limits<float>::max();
    size_t nBestSample = 0;
    std::unique_ptr<CSampleValue> pBest;
    for (size_t i = 0; i < vertex.m_sampleValues.size(); ++i) {
        const CSampleValue& value = *vertex.m_sampleValues[i];
        std::unique_ptr<CSampleValue> pCandidate = value.NearestWithResidue(vertex.m_wantedResidues[i]);
        const float fDistance = static_cast<float>(value.Distance(*pCandidate));
        if (fDistance < fBestDistance) {
            fBestDistance = fDistance;
            nBestSample = i;
            pBest = std::move(pCandidate);
        }
    }
    carrier.SetSampleValue(vertex.m_samplePositions[nBestSample], *pBest);
}

}  // namespace

CApplyCounts ApplyChanges(CCarrierFile& carrier, const CMatching& matching) {
    CApplyCounts counts;
    // The values written are the graph's shared value objects, which no write
    // changes, so each exchange uses the values from before any write.
    for (const CSwapEdge& edge : matching.GetMatchedEdges()) {
        carrier.SetSampleValue(edge.m_pA->m_samplePositions[edge.m_nSampleA],
                                   *edge.m_pB->m_sampleValues[edge.m_nSampleB]);
        carrier.SetSampleValue(edge.m_pB->m_samplePositions[edge.m_nSampleB],
                                   *edge.m_pA->m_sampleValues[edge.m_nSampleA]);
        ++counts.m_nExchanges;
    }
    for (const CGroupVertex* pVertex : matching.GetExposedVertices()) {
        FixAlone(carrier, *pVertex);
        ++counts.m_nSingleChanges;
    }
    return counts;
}
