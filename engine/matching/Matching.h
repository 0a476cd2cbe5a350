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
    static constexpr uint32_t kNone = UINT32_MAX;

    explicit CMatching(CSampleGraph& graph);

    bool IsMatched(const CGroupVertex& vertex) const { return m_states[vertex.m_nVertex].m_bMatched; }
    // Both ends of the edge must still be exposed.
    void AddEdge(const CSwapEdge& edge);

    const std::vector<CSwapEdge>& GetMatchedEdges() const { return m_matchedEdges; }
    uint32_t GetMatchedCount() const { return m_nMatchedCount; }
    // The exposed vertices in vertex order.
    std::vector<CGroupVertex*> GetExposedVertices() const;
    uint32_t GetExposedCount() const { return m_nExposedCount; }

private:
    struct CVertexState {
        bool m_bMatched = false;
        // Links of the exposed list, which is threaded through the states.
        uint32_t m_nPrevExposed = kNone;
        uint32_t m_nNextExposed = kNone;
    };

    void RemoveExposed(uint32_t nVertex);

    CSampleGraph& m_graph;
    std::vector<CVertexState> m_states;
    std::vector<CSwapEdge> m_matchedEdges;
    uint32_t m_nFirstExposed = kNone;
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
