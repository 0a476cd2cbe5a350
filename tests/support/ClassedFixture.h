#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "matching/Embedding.h"
#include "matching/SampleGraph.h"
#include "matching/SampleWrites.h"
#include "record/BitBuffer.h"
#include "selection/SelectionOrder.h"
#include "support/ValueCarrier.h"

// Groups and samples outside the record of given values and classes, laid
// out in a value carrier, for the tests of the per-class embedding and its
// compensation.
constexpr uint32_t kDc = 99;  // the conspicuous class of these fixtures

struct SSample {
    int16_t nValue;
    uint32_t nClass;
};
using Group = std::vector<SSample>;

// The symbol a group of these values does not carry yet.
int Lacking(const Group& group);

// Groups laid out at the first selection positions, each wanting the symbol
// it lacks unless told otherwise, and the samples outside the record at the
// positions after them, in the order given.
struct SLayout {
    std::vector<int16_t> values;
    std::vector<uint32_t> classes;
};

SLayout LayOut(const std::vector<Group>& groups, const std::vector<SSample>& outside);

class CClassedFixture {
public:
    CClassedFixture(const std::vector<Group>& groups, const std::vector<SSample>& outside,
                    EEmbedding embedding = EEmbedding::SameClass, std::vector<int> symbols = {});

    CApplyCounts Apply();
    int16_t GroupValue(uint32_t g, uint32_t j) {
        return m_carrier.GetValues()[m_order.GetPosition(g * 3 + j)];
    }
    int16_t OutsideValue(uint32_t k) { return m_carrier.GetValues()[m_order.GetPosition(m_nGroups * 3 + k)]; }
    bool EveryGroupReadsItsSymbol();
    std::map<std::pair<uint32_t, int>, int> ClassHistogram() const;

    uint32_t m_nGroups;
    SLayout m_layout;
    CValueCarrier m_carrier;
    CSelectionOrder m_order;
    CBitBuffer m_record{2};
    std::unique_ptr<CSampleGraph> m_pGraph;
};
