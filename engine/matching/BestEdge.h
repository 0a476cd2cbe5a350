#pragma once

#include <optional>

#include "matching/SampleGraph.h"

// The vertex's cheapest edge to a present vertex of the graph, or nothing
// when it has none. The search walks the neighbour tables and the present
// entries directly, so it always sees the removals made so far; nothing is
// cached between searches.
//
// Ties go to the lowest sample (strict comparison), then to the first value
// of that sample's neighbour list, which is sorted by distance, then to the
// first entry of that value's present list.
std::optional<CSwapEdge> FindBestEdge(CSampleGraph& graph, CGroupVertex& vertex);
