#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "matching/SampleGraph.h"

// The record the matching algorithms fill in: the matched edges, in the order
// they were added, and the vertices still exposed, in vertex order. Each
// matched edge becomes one exchange of two sample values; each exposed vertex
// is put right alone.
class CMatching {
public:
    explicit CMatching(CSampleGraph& graph);

    bool IsMatched(const CGroupVertex& vertex) const { return IsMatched(vertex.m_nVertex); }
    bool IsMatched(uint32_t nVertex) const { return m_matched[nVertex] != 0; }
    // A hint that IsMatched will be asked about vertex nVertex soon.
    void Prefetch(uint32_t nVertex) const { __builtin_prefetch(&m_matched[nVertex]); }
    // Both ends of the edge must still be exposed.
    void AddEdge(const CSwapEdge& edge);
    // Backs the room kept for the edges with pages before they are added;
    // may run beside anything that does not add edges.
    void PopulateEdges() const;

    const std::vector<CSwapEdge>& GetMatchedEdges() const { return m_matchedEdges; }
    uint32_t GetMatchedCount() const { return m_nMatchedCount; }
    // The exposed vertices in vertex order.
    std::vector<CGroupVertex*> GetExposedVertices() const;
    uint32_t GetExposedCount() const { return m_nExposedCount; }

private:
    CSampleGraph& m_graph;
    std::vector<uint8_t> m_matched;  // by vertex number: 1 once matched
    std::vector<CSwapEdge> m_matchedEdges;
    uint32_t m_nExposedCount = 0;
    uint32_t m_nMatchedCount = 0;
};

// The base of the matching heuristics a carrier names. A heuristic may take
// vertices out of the graph while it runs and puts every one back before its
// run ends.
class CMatchingAlgorithm {
public:
    CMatchingAlgorithm(CSampleGraph& graph, CMatching& matching) : m_graph(graph), m_matching(matching) {}
    virtual ~CMatchingAlgorithm() = default;
    virtual void Run() = 0;

protected:
    CSampleGraph& m_graph;
    CMatching& m_matching;
};

// The heuristics for JPEG carriers, the only kind, in the order they are to
// run: one sorted greedy matcher.
std::vector<std::unique_ptr<CMatchingAlgorithm>> CreateMatchingAlgorithms(CSampleGraph& graph,
                                                                          CMatching& matching);

// Runs the heuristics over the graph, in their order. All of them are built
// before any runs, so each sees the whole graph and an empty matching at
// construction.
std::unique_ptr<CMatching> BuildMatching(CSampleGraph& graph);
