/*
 * Values are neighbours up to and including the distance given at construction, so equal values
 * qualify.
 */
#include "carrier/SampleValue.h"

CSampleValue::CSampleValue(uint32_t nNeighbourDistance) : m_nNeighbourDistance(nNeighbourDistance) {}

CSampleValue::~CSampleValue() = default;

bool CSampleValue::IsNeighbour(const CSampleValue& other) const {
    return Distance(other) <= m_nNeighbourDistance;
}
