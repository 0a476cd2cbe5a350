#pragma once

#include <cstdint>
#include <vector>

#include "matching/ValueTable.h"

struct CApplyCounts;
class CCarrierFile;
class CGroupVertex;
class CSampleGraph;
class CSampleValue;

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
    CCompensation(const CCarrierFile& carrier, const CSampleGraph& graph,
                  const std::vector<CGroupVertex*>& exposed);

    // Chooses for every group the sample to change and reserves its partner:
    // the move whose value has the most partners left, among the samples of
    // classes that are not conspicuous unless the group has none. Returns,
    // in vertex order, the groups left without a partner; nothing is
    // reserved for them.
    std::vector<const CGroupVertex*> Plan(const std::vector<CGroupVertex*>& exposed);
    // Makes the planned pairs of changes.
    void Apply(CCarrierFile& carrier, CApplyCounts& counts) const;

private:
    // The samples outside the record that hold one value of one class.
    struct CPartners {
        std::vector<uint32_t> m_samples;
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
    void CollectPartners();
    void CollectPartnersByKey();

    const CCarrierFile& m_carrier;
    const CSampleGraph& m_graph;
    CValueTable m_partnerIndex;          // class and value -> place in m_partners
    std::vector<uint64_t> m_wantedKeys;  // by place in m_partners: class and value
    std::vector<CPartners> m_partners;
    std::vector<CPlannedChange> m_planned;
};
