#include "matching/Compensation.h"

#include <algorithm>
#include <memory>

#include "carrier/CarrierFile.h"
#include "matching/SampleGraph.h"
#include "matching/ValueTable.h"

CCompensation::CCompensation(const CCarrierFile& carrier, const CSampleGraph& graph,
                             const std::vector<CGroupVertex*>& exposed, const CLoadCounts* pLoadCounts)
    : m_carrier(carrier), m_graph(graph) {
    for (const CGroupVertex* pVertex : exposed) AddWantedKeys(*pVertex);
    if (!m_partners.empty()) CountPartners(pLoadCounts);
}

// Every value within the neighbour distance of a sample of the group, in its
// class, may be what the sample moves to.
void CCompensation::AddWantedKeys(const CGroupVertex& vertex) {
    const int32_t nReach = static_cast<int32_t>(m_carrier.GetNeighbourDistance());
    for (uint16_t i = 0; i < m_graph.GetGroupSize(); ++i) {
        const uint32_t nClass = m_graph.GetSampleClass(m_carrier, vertex, i);
        const int32_t nValue = m_graph.GetSampleValue(vertex, i).m_nValue;
        for (int32_t nStep = -nReach; nStep <= nReach; ++nStep) {
            if (nStep == 0) continue;
            if (m_keys.Add(nClass, nValue + nStep) < m_partners.size()) continue;
            m_partners.emplace_back();
            m_wantedKeys.emplace_back(nClass, nValue + nStep);
        }
    }
}

// One pass over the carrier in sample order, counting the samples outside
// the record that some exposed group could want; the carrier itself skips
// every other sample, which is nearly all of them.
void CCompensation::CountPartners(const CLoadCounts* pLoadCounts) {
    if (!m_graph.GetSampleKeys().empty()) {
        CountPartnersByKey();
        return;
    }
    const std::vector<uint32_t>& recordList = m_graph.GetRecordList();
    m_counts = PartnerCounts::Count(m_carrier, m_keys, m_graph.GetRecordSamples(),
                                    recordList.empty() ? nullptr : &recordList, pLoadCounts);
    for (size_t p = 0; p < m_partners.size(); ++p) {
        m_partners[p].m_nCount = m_counts.totals[p];
        m_partners[p].m_nFirst = m_counts.firsts[p];
    }
}

// The same pass over the numbers the graph keeps for every sample's class and
// value: no call into the carrier per sample.
void CCompensation::CountPartnersByKey() {
    m_keyPartners.assign(m_graph.GetKeyCount(), CValueTable::kAbsent);
    for (uint32_t nPartners = 0; nPartners < m_wantedKeys.size(); ++nPartners) {
        const uint32_t nNumber = m_graph.FindKey(m_wantedKeys[nPartners]);
        if (nNumber != CValueTable::kAbsent) m_keyPartners[nNumber] = nPartners;
    }
    const std::vector<uint32_t>& keys = m_graph.GetSampleKeys();
    for (uint32_t nSample = 0; nSample < keys.size(); ++nSample) {
        if (m_graph.IsInRecord(nSample)) continue;
        const uint32_t nPartners = m_keyPartners[keys[nSample]];
        if (nPartners == CValueTable::kAbsent) continue;
        CPartners& partners = m_partners[nPartners];
        if (partners.m_nCount++ == 0) partners.m_nFirst = nSample;
    }
}

// A conspicuous sample is a candidate only in a group of nothing else:
// otherwise one of the others changes, with or without a partner. Calls
// visit(sample number, partners index) for every candidate move of the group
// whose value has the residue the sample wants and some sample outside the
// record holding it.
template <typename TVisit>
void CCompensation::ForEachCandidate(const CGroupVertex& vertex, TVisit visit) const {
    const int32_t nReach = static_cast<int32_t>(m_carrier.GetNeighbourDistance());
    bool bAllConspicuous = true;
    const uint16_t n = m_graph.GetGroupSize();
    for (uint16_t i = 0; i < n; ++i)
        bAllConspicuous =
            bAllConspicuous && m_carrier.IsConspicuousClass(m_graph.GetSampleClass(m_carrier, vertex, i));
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t nClass = m_graph.GetSampleClass(m_carrier, vertex, i);
        if (m_carrier.IsConspicuousClass(nClass) && !bAllConspicuous) continue;
        const int32_t nValue = m_graph.GetSampleValue(vertex, i).m_nValue;
        for (int32_t nStep = -nReach; nStep <= nReach; ++nStep) {
            if (nStep == 0) continue;
            // Every key a group can ask for was entered by AddWantedKeys.
            const uint32_t nPartners = m_keys.Find(nClass, nValue + nStep);
            const CPartners& partners = m_partners[nPartners];
            if (partners.m_nCount != 0 &&
                m_carrier.GetSampleResidue(partners.m_nFirst) == m_graph.GetWantedResidue(vertex, i))
                visit(i, nPartners);
        }
    }
}

// The groups with the fewest partners to choose from go first, so that the
// partners they could take are not used up by groups that had others.
std::vector<const CGroupVertex*> CCompensation::Plan(const std::vector<CGroupVertex*>& exposed) {
    std::vector<uint64_t> options(exposed.size(), 0);
    for (size_t v = 0; v < exposed.size(); ++v)
        ForEachCandidate(*exposed[v], [&](uint16_t, uint32_t nPartners) {
            options[v] += m_partners[nPartners].m_nCount;
        });
    std::vector<size_t> order(exposed.size());
    for (size_t v = 0; v < order.size(); ++v) order[v] = v;
    std::stable_sort(order.begin(), order.end(),
                     [&options](size_t a, size_t b) { return options[a] < options[b]; });
    std::vector<bool> planned(exposed.size(), false);
    for (const size_t v : order) planned[v] = PlanOne(*exposed[v]);
    std::vector<const CGroupVertex*> unpaired;
    for (size_t v = 0; v < exposed.size(); ++v)
        if (!planned[v]) unpaired.push_back(exposed[v]);
    return unpaired;
}

// The move whose value has the most partners left wins; ties go to the
// lowest sample, then the lower value.
bool CCompensation::PlanOne(const CGroupVertex& vertex) {
    int64_t nBestLeft = 0;
    CPlannedChange choice{0, nullptr, 0, 0};
    ForEachCandidate(vertex, [&](uint16_t i, uint32_t nPartners) {
        const CPartners& partners = m_partners[nPartners];
        const int64_t nLeft = static_cast<int64_t>(partners.m_nCount) - partners.m_nReserved;
        if (nLeft <= nBestLeft) return;
        nBestLeft = nLeft;
        choice = CPlannedChange{m_graph.GetSamplePosition(vertex, i), &m_graph.GetSampleValue(vertex, i),
                                nPartners, 0};
    });
    if (choice.m_pValue == nullptr) return false;
    choice.m_nOrdinal = m_partners[choice.m_nPartners].m_nReserved++;
    m_planned.push_back(choice);
    return true;
}

namespace {

// The k-th of K reservations on N partners takes partner (2k + 1) N / 2K in
// sample order: evenly spaced over the picture, and distinct because K <= N.
uint32_t PartnerRank(uint64_t k, uint64_t nPartners, uint64_t nReserved) {
    return static_cast<uint32_t>((2 * k + 1) * nPartners / (2 * nReserved));
}

}  // namespace

// By place in m_partners, the partners taken, in the order of reservation.
std::vector<std::vector<uint32_t>> CCompensation::PickPartners() const {
    std::vector<std::vector<uint32_t>> taken(m_partners.size());
    // Nothing reserved, and then perhaps nothing counted either.
    if (m_planned.empty()) return taken;
    std::vector<uint32_t> seen(m_partners.size(), 0);
    const auto take = [this, &taken, &seen](uint32_t nSample, uint32_t nPartners) {
        const CPartners& partners = m_partners[nPartners];
        std::vector<uint32_t>& chosen = taken[nPartners];
        if (chosen.size() == partners.m_nReserved) return;
        if (seen[nPartners]++ == PartnerRank(chosen.size(), partners.m_nCount, partners.m_nReserved))
            chosen.push_back(nSample);
    };
    const std::vector<uint32_t>& keys = m_graph.GetSampleKeys();
    if (!keys.empty()) {
        for (uint32_t nSample = 0; nSample < keys.size(); ++nSample) {
            if (m_graph.IsInRecord(nSample)) continue;
            const uint32_t nPartners = m_keyPartners[keys[nSample]];
            if (nPartners != CValueTable::kAbsent) take(nSample, nPartners);
        }
        return taken;
    }
    // The keys of m_keys are numbered as m_partners.
    std::vector<CKeyRank> ranks;
    for (uint32_t p = 0; p < m_partners.size(); ++p) {
        const CPartners& partners = m_partners[p];
        for (uint32_t k = 0; k < partners.m_nReserved; ++k)
            ranks.push_back(CKeyRank{p, PartnerRank(k, partners.m_nCount, partners.m_nReserved)});
    }
    if (ranks.empty()) return taken;
    const std::vector<uint32_t> found =
        PartnerCounts::FindCounted(m_carrier, m_keys, m_graph.GetRecordSamples(), m_counts, ranks);
    for (size_t r = 0; r < ranks.size(); ++r) taken[ranks[r].nKey].push_back(found[r]);
    return taken;
}

void CCompensation::Apply(const CCarrierFile& carrier, CSampleWrites& writes, CApplyCounts& counts) const {
    const std::vector<std::vector<uint32_t>> taken = PickPartners();
    for (const CPlannedChange& change : m_planned) {
        const uint32_t nPartner = taken[change.m_nPartners][change.m_nOrdinal];
        writes.Add(change.m_nSample, writes.Keep(carrier.GetSampleValue(nPartner)));
        writes.Add(nPartner, *change.m_pValue);
        if (carrier.IsConspicuousClass(carrier.GetSampleClass(nPartner))) counts.m_nConspicuousChanges += 2;
        ++counts.m_nCompensations;
    }
}
