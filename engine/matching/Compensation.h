#pragma once

#include <cstdint>
#include <vector>

#include "carrier/CarrierFile.h"
#include "matching/PartnerCounts.h"
#include "matching/SampleKey.h"
#include "matching/SampleKeySet.h"
#include "matching/SampleWrites.h"

class CGroupVertex;
class CSampleGraph;

// Single changes that leave every class's histogram as it was. A group put
// right alone moves one sample from a to a neighbouring value b of the
// residue it wants; a sample that no group of the record holds, of the same
// class and holding b, moves to a. Neither value is zero, so no zero appears
// or goes. Such partners exist only with EEmbedding::SameClass, where the
// graph knows which samples the record holds.
//
// Plan, then Apply: the partners of one class and
// value are handed out only once it is known how many are wanted, so they
// spread evenly over the picture instead of crowding where the scan began.
class CCompensation {
public:
    // pLoadCounts, where the carrier's load kept them, spares a walk over the
    // carrier for the partners.
    CCompensation(const CCarrierFile& carrier, const CSampleGraph& graph, const std::vector<CGroupVertex*>& exposed,
                  const CLoadCounts* pLoadCounts = nullptr);

    // Chooses for every group the sample to change and reserves its partner:
    // the move whose value has the most partners left, among the samples of
    // classes that are not conspicuous unless the group has none. Returns,
    // in vertex order, the groups left without a partner; nothing is
    // reserved for them.
    std::vector<const CGroupVertex*> Plan(const std::vector<CGroupVertex*>& exposed);
    // Adds the planned pairs of changes to writes.
    void Apply(const CCarrierFile& carrier, CSampleWrites& writes, CApplyCounts& counts) const;

private:
    // The samples outside the record that hold one value of one class: how
    // many, and the first, whose residue they all share. Which of them a
    // change takes is found only once the reservations are known.
    struct CPartners {
        uint32_t m_nCount = 0;
        uint32_t m_nFirst = 0;
        uint32_t m_nReserved = 0;
    };
    struct CPlannedChange {
        uint32_t m_nSample;
        const CSampleValue* m_pValue;  // the sample's value now, which its partner takes
        uint32_t m_nPartners;
        uint32_t m_nOrdinal;  // among the reservations of those partners
    };

    template <typename TVisit>
    void ForEachCandidate(const CGroupVertex& vertex, TVisit visit) const;
    bool PlanOne(const CGroupVertex& vertex);
    void AddWantedKeys(const CGroupVertex& vertex);
    void CountPartners(const CLoadCounts* pLoadCounts);
    void CountPartnersByKey();
    std::vector<std::vector<uint32_t>> PickPartners() const;

    const CCarrierFile& m_carrier;
    const CSampleGraph& m_graph;
    CSampleKeySet m_keys;                // class and value, numbered as m_partners
    CKeyCounts m_counts;                 // of m_keys in the carrier, where the graph has no keys
    std::vector<CSampleKey> m_wantedKeys;  // by place in m_partners
    std::vector<uint32_t> m_keyPartners;  // by the graph's key number, where it has them: place in m_partners
    std::vector<CPartners> m_partners;
    std::vector<CPlannedChange> m_planned;
};
