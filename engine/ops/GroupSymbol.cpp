#include "ops/GroupSymbol.h"

#include <algorithm>
#include <vector>

#include "carrier/CarrierFile.h"
#include "carrier/ResidueSnapshot.h"
#include "record/BitBuffer.h"
#include "selection/SampleOrder.h"

namespace {

// Groups read per batch of positions: large enough that the order's call and
// its copy cost nothing per sample, small enough to stay in the cache.
constexpr uint32_t kBatchGroups = 4096;

// Residues are bytes and a group has at most 2^16 - 1 samples, so the plain
// sum cannot overflow, and one reduction at the end gives what reducing after
// every sample would.
template <typename TResidues>
uint8_t SumGroup(const TResidues& residues, CGroupRule rule, CSampleOrder& order, uint32_t nGroup) {
    const uint32_t nFirst = nGroup * uint32_t{rule.m_nGroupSize};
    unsigned nSum = 0;
    for (uint32_t j = 0; j < rule.m_nGroupSize; ++j)
        nSum += residues.GetSampleResidue(order.GetPosition(nFirst + j));
    return static_cast<uint8_t>(nSum % rule.m_nModulus);
}

// The same sums, in batches of positions.
template <typename TResidues>
void AppendSums(const TResidues& residues, CGroupRule rule, CSampleOrder& order, uint32_t nFirstGroup,
                uint32_t nGroups, CBitBuffer& symbols) {
    const unsigned nGroupSize = rule.m_nGroupSize;
    if (nGroups == 0 || nGroupSize == 0) return;
    order.PrepareFor((nFirstGroup + nGroups) * nGroupSize);
    std::vector<uint32_t> positions(std::min(nGroups, kBatchGroups) * nGroupSize);
    std::vector<uint8_t> residueBytes(positions.size());
    std::vector<uint8_t> batch(std::min(nGroups, kBatchGroups));
    for (uint32_t nDone = 0; nDone < nGroups;) {
        const uint32_t nBatch = std::min(nGroups - nDone, kBatchGroups);
        order.GetPositions((nFirstGroup + nDone) * nGroupSize, nBatch * nGroupSize, positions.data());
        // All the batch's residues first: the loads do not wait for each
        // other, so their cache misses overlap.
        for (uint32_t k = 0; k < nBatch * nGroupSize; ++k)
            residueBytes[k] = residues.GetSampleResidue(positions[k]);
        for (uint32_t k = 0; k < nBatch; ++k) {
            unsigned nSum = 0;
            for (unsigned j = 0; j < nGroupSize; ++j) nSum += residueBytes[k * nGroupSize + j];
            batch[k] = static_cast<uint8_t>(nSum % rule.m_nModulus);
        }
        symbols.AppendSymbols(batch.data(), nBatch);
        nDone += nBatch;
    }
}

}  // namespace

uint8_t ReadGroupSymbol(const CCarrierFile& carrier, CSampleOrder& order, uint32_t nGroup) {
    return SumGroup(carrier, carrier.GetGroupRule(), order, nGroup);
}

void AppendGroupSymbols(const CCarrierFile& carrier, CSampleOrder& order, uint32_t nFirstGroup,
                        uint32_t nGroups, CBitBuffer& symbols) {
    AppendSums(carrier, carrier.GetGroupRule(), order, nFirstGroup, nGroups, symbols);
}

void AppendGroupSymbols(const CResidueSnapshot& residues, CSampleOrder& order, uint32_t nFirstGroup,
                        uint32_t nGroups, CBitBuffer& symbols) {
    AppendSums(residues, residues.GetGroupRule(), order, nFirstGroup, nGroups, symbols);
}
