#include "ops/GroupSymbol.h"

#include "carrier/CarrierFile.h"
#include "carrier/ResidueSnapshot.h"
#include "selection/SampleOrder.h"

namespace {

template <typename TResidues>
uint8_t SumGroup(const TResidues& residues, CGroupRule rule, CSampleOrder& order, uint32_t nGroup) {
    const uint32_t nFirst = nGroup * uint32_t{rule.m_nGroupSize};
    unsigned nSum = 0;
    for (uint32_t j = 0; j < rule.m_nGroupSize; ++j)
        nSum = (nSum + residues.GetSampleResidue(order.GetPosition(nFirst + j))) % rule.m_nModulus;
    return static_cast<uint8_t>(nSum);
}

}  // namespace

uint8_t ReadGroupSymbol(const CCarrierFile& carrier, CSampleOrder& order, uint32_t nGroup) {
    return SumGroup(carrier, carrier.GetGroupRule(), order, nGroup);
}

uint8_t ReadGroupSymbol(const CResidueSnapshot& residues, CSampleOrder& order, uint32_t nGroup) {
    return SumGroup(residues, residues.GetGroupRule(), order, nGroup);
}
