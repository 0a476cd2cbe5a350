#include "ops/GroupSymbol.h"

#include "carrier/CarrierFile.h"
#include "selection/SampleOrder.h"

uint8_t ReadGroupSymbol(const CCarrierFile& carrier, CSampleOrder& order, uint32_t nGroup) {
    const uint32_t nFirst = nGroup * uint32_t{carrier.m_nGroupSize};
    unsigned nSum = 0;
    for (uint32_t j = 0; j < carrier.m_nGroupSize; ++j)
        nSum = (nSum + carrier.GetSampleResidue(order.GetPosition(nFirst + j))) % carrier.m_nModulus;
    return static_cast<uint8_t>(nSum);
}
