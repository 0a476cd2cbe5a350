#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "matching/SampleGraph.h"
#include "record/BitBuffer.h"
#include "selection/SelectionOrder.h"
#include "support/ValueCarrier.h"

// An in-memory carrier laid out so that group g holds groups[g] and must carry
// symbols[g], with the sample graph built over it.
struct CGraphFixture {
    CGraphFixture(const std::vector<std::vector<int16_t>>& groups, const std::vector<int>& symbols,
                  uint32_t nTotal = 0);

    CValueCarrier m_carrier;
    CBitBuffer m_record;
    CSelectionOrder m_order;
    std::unique_ptr<CSampleGraph> m_pGraph;

    CGroupVertex& Vertex(size_t i) { return m_pGraph->GetVertices()[i]; }
    // Value of group g's sample j in the carrier now.
    int16_t GroupValue(uint32_t g, uint32_t j);
    // Symbol group g reads now, by the retrieval rule.
    int GroupSymbol(uint32_t g);
};
