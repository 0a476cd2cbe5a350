#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "carrier/CarrierFile.h"
#include "carrier/SampleValue.h"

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
    void Add(uint32_t nSample, const CSampleValue& value) {
        m_writes.push_back(CSampleWrite{nSample, &value});
    }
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
