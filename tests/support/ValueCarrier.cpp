/*
 * Keeps coefficients in a plain vector that samples are read from and written to, and builds
 * vectors whose chosen values land in chosen selection groups.
 */
#include "support/ValueCarrier.h"

#include <cstdlib>

#include "carrier/JpegSampleValue.h"
#include "selection/SelectionOrder.h"

CValueCarrier::CValueCarrier(std::vector<int16_t> values) : m_values(std::move(values)) {
    m_nGroupSize = 3;
    m_nModulus = 2;
    m_nNeighbourDistance = 1;
}

std::unique_ptr<CSampleValue> CValueCarrier::GetSampleValue(uint32_t nSample) const {
    return std::make_unique<CJpegSampleValue>(m_values[nSample]);
}

void CValueCarrier::SetSampleValue(uint32_t nSample, const CSampleValue& value) {
    // The cast is unchecked, so value must be a CJpegSampleValue.
    m_values[nSample] = static_cast<const CJpegSampleValue&>(value).m_nCoefficient;
}

uint8_t CValueCarrier::GetSampleResidue(uint32_t nSample) const {
    // Taking abs first keeps negatives right: -3 gives 1, whereas -3 % 2 is -1 and would become
    // 255.
    return static_cast<uint8_t>(std::abs(int{m_values[nSample]}) % 2);
}

std::vector<int16_t> CValueCarrier::LayOutGroups(uint32_t nTotal,
                                                 const std::vector<std::vector<int16_t>>& groups,
                                                 int16_t nFiller) {
    std::vector<int16_t> values(nTotal, nFiller);
    CSelectionOrder order(nTotal);
    uint32_t nNext = 0;
    // nNext runs on across groups, so groups[1][0] takes order position 3 only if groups[0] holds
    // three values.
    for (const auto& group : groups)
        for (const int16_t nValue : group) values[order.GetPosition(nNext++)] = nValue;
    return values;
}
