#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "carrier/ResidueSnapshot.h"
#include "ops/GroupSymbol.h"
#include "record/BitBuffer.h"
#include "selection/SelectionOrder.h"
#include "support/ValueCarrier.h"

namespace {

// Random values under a group rule a case chooses; a sample's residue is its
// magnitude modulo m.
class CRuleCarrier : public CValueCarrier {
public:
    CRuleCarrier(uint32_t nSamples, uint16_t nGroupSize, uint8_t nModulus)
        : CValueCarrier(RandomValues(nSamples)) {
        m_nGroupSize = nGroupSize;
        m_nModulus = nModulus;
    }
    uint8_t GetSampleResidue(uint32_t nSample) const override {
        return static_cast<uint8_t>(std::abs(GetSampleInteger(nSample)) % m_nModulus);
    }

private:
    static std::vector<int16_t> RandomValues(uint32_t nSamples) {
        std::mt19937 random(nSamples);
        std::vector<int16_t> values(nSamples);
        for (int16_t& nValue : values) nValue = static_cast<int16_t>(random() % 2001) - 1000;
        return values;
    }
};

// What groups nFirst to nFirst + nCount - 1 carry by definition: each
// group's residues summed modulo m, one sample at a time.
CBitBuffer DefinedSymbols(const CCarrierFile& carrier, uint32_t nFirst, uint32_t nCount) {
    const CGroupRule rule = carrier.GetGroupRule();
    CSelectionOrder order(carrier.GetSampleCount());
    CBitBuffer symbols(rule.m_nModulus);
    for (uint32_t g = nFirst; g < nFirst + nCount; ++g) {
        unsigned nSum = 0;
        for (uint32_t j = 0; j < rule.m_nGroupSize; ++j)
            nSum = (nSum + carrier.GetSampleResidue(order.GetPosition(g * rule.m_nGroupSize + j))) %
                   rule.m_nModulus;
        symbols.AppendSymbol(static_cast<uint8_t>(nSum));
    }
    return symbols;
}

}  // namespace

// Single groups and batches, from the carrier and from its residues alone,
// must all give the defined symbols: ranges that cross a batch of positions
// and the order's move to its whole array, one group, no group, several bits
// a symbol and a large modulus whose sums would overflow a byte.
TEST(GroupSymbolTest, SingleGroupsAndBatchesReadTheDefinedSymbols) {
    struct Case {
        uint32_t nSamples;
        uint16_t nGroupSize;
        uint8_t nModulus;
        uint32_t nFirstGroup;
        uint32_t nGroups;
    };
    const Case cases[] = {
        {30000, 3, 2, 0, 10000}, {30000, 3, 2, 5, 1},       {30000, 1, 2, 100, 8200},
        {50000, 7, 8, 17, 5000}, {60000, 2, 255, 0, 30000}, {1000, 3, 2, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.nSamples << " samples, groups of " << c.nGroupSize << " modulo " << int{c.nModulus}
                     << ", groups " << c.nFirstGroup << "+" << c.nGroups);
        const CRuleCarrier carrier(c.nSamples, c.nGroupSize, c.nModulus);
        const CBitBuffer expected = DefinedSymbols(carrier, c.nFirstGroup, c.nGroups);
        CBitBuffer single(c.nModulus);
        CSelectionOrder singleOrder(c.nSamples);
        for (uint32_t g = c.nFirstGroup; g < c.nFirstGroup + c.nGroups; ++g)
            single.AppendSymbol(ReadGroupSymbol(carrier, singleOrder, g));
        EXPECT_EQ(single.GetBytes(), expected.GetBytes());

        CBitBuffer fromCarrier(c.nModulus);
        CSelectionOrder carrierOrder(c.nSamples);
        AppendGroupSymbols(carrier, carrierOrder, c.nFirstGroup, c.nGroups, fromCarrier);
        EXPECT_EQ(fromCarrier.GetBitCount(), expected.GetBitCount());
        EXPECT_EQ(fromCarrier.GetBytes(), expected.GetBytes());

        const CResidueSnapshot residues(carrier);
        CBitBuffer fromResidues(c.nModulus);
        CSelectionOrder residueOrder(c.nSamples);
        AppendGroupSymbols(residues, residueOrder, c.nFirstGroup, c.nGroups, fromResidues);
        EXPECT_EQ(fromResidues.GetBitCount(), expected.GetBitCount());
        EXPECT_EQ(fromResidues.GetBytes(), expected.GetBytes());
    }
}
