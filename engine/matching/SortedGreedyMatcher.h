#pragma once

#include <cstdint>
#include <vector>

#include "matching/Matching.h"

// A one-pass greedy heuristic: vertices in ascending order of their degree in
// the whole graph, each still unmatched one with an edge left matched through
// its cheapest edge, after which both ends leave the graph. Low-degree
// vertices go first because they have the fewest chances left later.
class CSortedGreedyMatcher : public CMatchingAlgorithm {
public:
    CSortedGreedyMatcher(CSampleGraph& graph, CMatching& matching);
    void Run() override;

private:
    CUnsetLargeVector<uint32_t> m_order;  // vertex numbers
};
