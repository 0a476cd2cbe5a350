#pragma once

#include <cstdint>
#include <memory>

// The value of one carrier sample, of the carrier's own kind. The sample graph
// keeps one per distinct value (keyed on m_nValue, indexed by m_nIndex) and
// counts its partners per residue in m_pCounts.
//
// A sample value knows the modulus and the neighbour distance of its kind of
// carrier; they size its counters and decide which values neighbour it.
class CSampleValue {
public:
    CSampleValue(uint8_t nModulus, uint32_t nNeighbourDistance);
    virtual ~CSampleValue();
    CSampleValue(const CSampleValue&) = delete;
    CSampleValue& operator=(const CSampleValue&) = delete;

    virtual std::unique_ptr<CSampleValue> NearestWithResidue(uint8_t nResidue) const = 0;
    virtual uint32_t Distance(const CSampleValue& other) const = 0;
    bool IsNeighbour(const CSampleValue& other) const;
    void IncrementCount(uint8_t nResidue);
    void DecrementCount(uint8_t nResidue);

    uint8_t m_nResidue = 0;
    int32_t m_nValue = 0;
    int32_t m_nIndex = 0;
    std::unique_ptr<int32_t[]> m_pCounts;

private:
    uint32_t m_nNeighbourDistance;
};
