#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "carrier/CarrierFile.h"

// What applying a matching changed, for the hide operation's report.
struct CApplyCounts {
    uint32_t m_nExchanges = 0;
    uint32_t m_nSingleChanges = 0;
    // Single changes paired with the opposite change of a sample outside the
    // record, and those left without one.
    uint32_t m_nCompensations = 0;
    uint32_t m_nUncompensated = 0;
    // Changed samples, compensations included, of a conspicuous class.
    uint32_t m_nConspicuousChanges = 0;
};

// The changes of one apply, handed to the carrier at the end in one list, in
// which no sample appears twice; values made along the way are kept until
// then.
class CSampleWrites {
public:
    void Add(uint32_t nSample, const CSampleValue& value) { m_writes.push_back(CSampleWrite{nSample, &value}); }
    const CSampleValue& Keep(std::unique_ptr<CSampleValue> pValue) {
        m_kept.push_back(std::move(pValue));
        return *m_kept.back();
    }
    void Reserve(size_t nWrites) { m_writes.reserve(nWrites); }
    void WriteInto(CCarrierFile& carrier) { carrier.SetSampleValues(m_writes); }

private:
    std::vector<CSampleWrite> m_writes;
    std::vector<std::unique_ptr<CSampleValue>> m_kept;
};

class CMatching;
class CSampleGraph;

// Writes a finished matching over the graph into the carrier: every matched edge exchanges the values
// of its two samples, which leaves the carrier's multiset of values as it was; every exposed group
// moves one sample to a nearest value with the residue it wants. With EEmbedding::SameClass that
// move prefers a sample of a class that is not conspicuous and is paired with the opposite move of
// a sample outside the record, so the histogram of every class stays as it was. Afterwards every
// group of the graph carries its symbol.
CApplyCounts ApplyChanges(CCarrierFile& carrier, const CSampleGraph& graph, const CMatching& matching);
