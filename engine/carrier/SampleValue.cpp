#include "carrier/SampleValue.h"

CSampleValue::CSampleValue(uint8_t nModulus, uint32_t nNeighbourDistance)
    : m_pCounts(std::make_unique<int32_t[]>(nModulus)), m_nNeighbourDistance(nNeighbourDistance) {}

CSampleValue::~CSampleValue() = default;

bool CSampleValue::IsNeighbour(const CSampleValue& other) const {
    return Distance(other) <= m_nNeighbourDistance;
}

void CSampleValue::IncrementCount(uint8_t nResidue) {
    ++m_pCounts[nResidue];
}

void CSampleValue::DecrementCount(uint8_t nResidue) {
    --m_pCounts[nResidue];
}
