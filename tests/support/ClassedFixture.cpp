/*
 * Places groups and outside samples in an in-memory carrier at the positions CSelectionOrder
 * gives, then runs the matching over them. LayOut and the fixture's own m_order are built from the
 * same total, so GroupValue and OutsideValue find a sample again by its index in the order. The
 * constructor fills carrier, classes and record before it builds the graph. Apply changes the
 * carrier through that graph, and the remaining methods read the carrier as it stands, before or
 * after.
 */
#include "support/ClassedFixture.h"

#include <cstdlib>

#include "carrier/RandomBits.h"
#include "matching/ApplyChanges.h"
#include "matching/Matching.h"

// The values 3, 4 and -6 have one odd member, so the group reads 1 and lacks 0.
int Lacking(const Group& group) {
    int nSum = 0;
    for (const SSample& sample : group) nSum += std::abs(sample.nValue) % 2;
    return 1 - nSum % 2;
}

SLayout LayOut(const std::vector<Group>& groups, const std::vector<SSample>& outside) {
    SLayout layout;
    // Room for three samples a group: a group of another size would shift every later one.
    layout.values.resize(groups.size() * 3 + outside.size());
    layout.classes.resize(layout.values.size());
    CSelectionOrder order(static_cast<uint32_t>(layout.values.size()));
    uint32_t nNext = 0;
    auto place = [&](const SSample& sample) {
        const uint32_t nPosition = order.GetPosition(nNext++);
        layout.values[nPosition] = sample.nValue;
        layout.classes[nPosition] = sample.nClass;
    };
    for (const Group& group : groups)
        for (const SSample& sample : group) place(sample);
    for (const SSample& sample : outside) place(sample);
    return layout;
}

CClassedFixture::CClassedFixture(const std::vector<Group>& groups, const std::vector<SSample>& outside,
                                 EEmbedding embedding, std::vector<int> symbols)
    : m_nGroups(static_cast<uint32_t>(groups.size())),
      m_layout(LayOut(groups, outside)),
      m_carrier(m_layout.values),
      m_order(static_cast<uint32_t>(m_layout.values.size())) {
    m_carrier.SetClasses(m_layout.classes, kDc);
    for (size_t g = 0; g < groups.size(); ++g)
        m_record.AppendBit(g < symbols.size() ? symbols[g] : Lacking(groups[g]));
    m_pGraph = std::make_unique<CSampleGraph>(m_carrier, m_record, m_order, embedding);
}

CApplyCounts CClassedFixture::Apply() {
    return ApplyChanges(m_carrier, *m_pGraph, *BuildMatching(*m_pGraph), g_randomBits);
}

// std::abs comes before the remainder because -3 % 2 is -1 in C++, which would cancel against an
// odd positive value only by chance of sign.
bool CClassedFixture::EveryGroupReadsItsSymbol() {
    for (uint32_t g = 0; g < m_nGroups; ++g) {
        int nSum = 0;
        for (uint32_t j = 0; j < 3; ++j) nSum += std::abs(GroupValue(g, j)) % 2;
        if (nSum % 2 != m_record.GetBit(g)) return false;
    }
    return true;
}

std::map<std::pair<uint32_t, int>, int> CClassedFixture::ClassHistogram() const {
    std::map<std::pair<uint32_t, int>, int> histogram;
    for (uint32_t s = 0; s < m_carrier.GetSampleCount(); ++s)
        ++histogram[{m_carrier.GetSampleClass(s), m_carrier.GetValues()[s]}];
    return histogram;
}
