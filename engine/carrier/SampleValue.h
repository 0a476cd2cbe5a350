#pragma once

#include <cstdint>
#include <memory>

class CRandomBits;

// The value of one carrier sample, of the carrier's own kind. The sample graph
// keeps one per distinct value (keyed on m_nValue, indexed by m_nIndex).
//
// A sample value knows the neighbour distance of its kind of carrier, which
// decides which values neighbour it.
class CSampleValue {
public:
    explicit CSampleValue(uint32_t nNeighbourDistance);
    virtual ~CSampleValue();
    CSampleValue(const CSampleValue&) = delete;
    CSampleValue& operator=(const CSampleValue&) = delete;

    // Where two values are equally near, tieBreaks chooses between them.
    virtual std::unique_ptr<CSampleValue> NearestWithResidue(uint8_t nResidue, CRandomBits& tieBreaks) const = 0;
    // How far apart two values of one carrier lie.
    uint32_t Distance(const CSampleValue& other) const {
        const int64_t nApart = int64_t{m_nValue} - other.m_nValue;
        return static_cast<uint32_t>(nApart < 0 ? -nApart : nApart);
    }
    bool IsNeighbour(const CSampleValue& other) const;

    uint8_t m_nResidue = 0;
    int32_t m_nValue = 0;
    int32_t m_nIndex = 0;

private:
    uint32_t m_nNeighbourDistance;
};
