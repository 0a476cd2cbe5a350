#include "carrier/SampleValue.h"

#include <cassert>

#include "carrier/CarrierFile.h"

CSampleValue::CSampleValue() {
    assert(g_pCarrier != nullptr);
    m_pCounts = std::make_unique<int32_t[]>(g_pCarrier->m_nModulus);
}

CSampleValue::~CSampleValue() = default;

bool CSampleValue::IsNeighbour(const CSampleValue& other) const {
    return Distance(other) <= g_pCarrier->m_nNeighbourDistance;
}

void CSampleValue::IncrementCount(uint8_t nResidue) {
    ++m_pCounts[nResidue];
}

void CSampleValue::DecrementCount(uint8_t nResidue) {
    --m_pCounts[nResidue];
}
