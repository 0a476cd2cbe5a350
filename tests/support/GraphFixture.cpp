/*
 * Builds a carrier, a record and a sample graph from plain lists of values and symbols. The
 * carrier and the order get the same total from TotalFor, so index g * 3 + j leads back to sample
 * j of group g.
 */
#include "support/GraphFixture.h"

#include <algorithm>

namespace {

// Leaves at least seven samples outside the groups: four groups with nTotal 0 give 19.
uint32_t TotalFor(const std::vector<std::vector<int16_t>>& groups, uint32_t nTotal) {
    return std::max<uint32_t>(nTotal, static_cast<uint32_t>(groups.size() * 3 + 7));
}

CBitBuffer RecordOf(const std::vector<int>& symbols) {
    CBitBuffer record(2);
    for (const int nSymbol : symbols) record.AppendBit(nSymbol);
    return record;
}

}  // namespace

CGraphFixture::CGraphFixture(const std::vector<std::vector<int16_t>>& groups, const std::vector<int>& symbols,
                             uint32_t nTotal)
    : m_carrier(CValueCarrier::LayOutGroups(TotalFor(groups, nTotal), groups)),
      m_record(RecordOf(symbols)),
      m_order(TotalFor(groups, nTotal)),
      m_pGraph(std::make_unique<CSampleGraph>(m_carrier, m_record, m_order)) {}

int16_t CGraphFixture::GroupValue(uint32_t g, uint32_t j) {
    return m_carrier.GetValues()[m_order.GetPosition(g * 3 + j)];
}

int CGraphFixture::GroupSymbol(uint32_t g) {
    unsigned nSum = 0;
    for (uint32_t j = 0; j < 3; ++j) nSum += m_carrier.GetSampleResidue(m_order.GetPosition(g * 3 + j));
    return static_cast<int>(nSum % 2);
}
