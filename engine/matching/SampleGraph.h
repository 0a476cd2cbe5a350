#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "carrier/CarrierFile.h"
#include "matching/Embedding.h"

class CBitBuffer;
class CSampleOrder;
class CGroupVertex;
class CSampleGraph;

// One possible exchange: sample m_nSampleA of vertex A takes the value of
// sample m_nSampleB of vertex B and the other way round, which puts both
// groups right at once. A plain value; whoever copies it owns the copy.
struct CSwapEdge {
    CGroupVertex* m_pA = nullptr;
    uint16_t m_nSampleA = 0;
    CGroupVertex* m_pB = nullptr;
    uint16_t m_nSampleB = 0;

    // The end that is not v (compared by vertex number), or null when v is
    // neither end.
    CGroupVertex* Other(const CGroupVertex& v) const;
};

// A group of samples whose residues do not yet give its symbol. Its per-sample
// arrays are views into the graph's flat storage (n entries each), which the
// graph owns; the graph never grows after construction, so the views stay valid.
class CGroupVertex {
public:
    uint32_t m_nVertex = 0;
    std::span<uint32_t> m_samplePositions;
    std::span<CSampleValue*> m_sampleValues;
    // For sample i: the residue it would need if it alone changed.
    std::span<uint8_t> m_wantedResidues;
    std::optional<CSwapEdge> m_pBestEdge;
    bool m_bPresent = true;
    // Twice the number of sample pairs inside the group that would be edges
    // of the vertex to itself; Degree subtracts them.
    uint16_t m_nSelfPairs = 0;

    // Fills m_pBestEdge with the vertex's cheapest edge to a present vertex of
    // the graph, or clears it when there is none. Defined with the edge search.
    void ComputeBestEdge(CSampleGraph& graph);
};

// The graph of the groups that need a change. An edge joins two groups when
// exchanging the values of one sample of each puts both right. Degrees come
// from per-value partner counters kept up to date on every removal and
// restoration, so a degree costs n additions and no edge is ever stored.
//
// Every sample of every vertex has exactly one entry, in the present or the
// removed lists of its value. The lists are split by the entry's wanted
// residue: a search for partners wanting residue r then walks only those,
// and the order within each part is the order the undivided list would have.
class CSampleGraph {
public:
    static constexpr uint32_t kNoEntry = UINT32_MAX;

    // Builds the whole graph for the record's groups and makes it g_pGraph.
    // With EEmbedding::SameClass a distinct value is one value of one sample
    // class, and values of different classes or of a conspicuous class are
    // never neighbours.
    CSampleGraph(CCarrierFile& carrier, const CBitBuffer& record, CSampleOrder& order,
                 EEmbedding embedding = EEmbedding::SameClass);
    ~CSampleGraph();
    CSampleGraph(const CSampleGraph&) = delete;
    CSampleGraph& operator=(const CSampleGraph&) = delete;

    uint32_t Degree(const CGroupVertex& vertex) const;
    void RemoveVertex(CGroupVertex& vertex);
    void RestoreVertex(CGroupVertex& vertex);
    void RestoreAll();

    std::vector<CGroupVertex>& GetVertices() { return m_vertices; }
    uint32_t GetVertexCount() const { return static_cast<uint32_t>(m_vertices.size()); }
    uint32_t GetGroupCount() const { return m_nGroups; }
    const CNeighbourTables& GetNeighbourTables() const { return m_neighbourTables; }
    const std::vector<std::unique_ptr<CSampleValue>>& GetDistinctValues() const { return m_distinctValues; }
    EEmbedding GetEmbedding() const { return m_embedding; }
    // Whether a group of the record holds the sample, changed or not; known
    // with EEmbedding::SameClass only, where the others take compensations.
    bool IsInRecord(uint32_t nSample) const { return m_inRecord[nSample]; }

    // Walking the present entries of one value whose samples want a residue.
    uint32_t FirstPresentEntry(const CSampleValue& value, uint8_t nWanted) const;
    uint32_t NextEntry(uint32_t nEntry) const { return m_entryNext[nEntry]; }
    CGroupVertex& EntryVertex(uint32_t nEntry) { return m_vertices[nEntry / m_nGroupSize]; }
    uint16_t EntrySample(uint32_t nEntry) const { return static_cast<uint16_t>(nEntry % m_nGroupSize); }
    int32_t GetPresentCount(const CSampleValue& value, uint8_t nWanted) const;

private:
    struct CEntryList {
        uint32_t m_nHead = kNoEntry;
        uint32_t m_nTail = kNoEntry;
    };

    void CollectGroups(CCarrierFile& carrier, const CBitBuffer& record, CSampleOrder& order,
                       std::vector<uint8_t>& symbols);
    void MakeDistinctValues(CCarrierFile& carrier);
    void NumberByClass(const CCarrierFile& carrier);
    void MakeVertices(const std::vector<uint8_t>& symbols);
    void MakeNeighbourTables(const CCarrierFile& carrier);
    bool MayExchange(const CSampleValue& a, const CSampleValue& b) const;
    void MakeEntryLists();
    void CountPartners();

    size_t ListIndex(const CSampleValue& value, uint8_t nWanted) const;
    void Append(CEntryList& list, uint32_t nEntry);
    void Unlink(CEntryList& list, uint32_t nEntry);
    void MoveSamples(CGroupVertex& vertex, bool bToPresent);

    uint16_t m_nGroupSize;
    uint8_t m_nModulus;
    uint32_t m_nGroups = 0;
    EEmbedding m_embedding;
    std::vector<bool> m_inRecord;

    // Flat per-sample storage behind the vertices' views.
    std::vector<uint32_t> m_positionStore;
    std::vector<CSampleValue*> m_valueStore;
    std::vector<uint8_t> m_wantedStore;

    std::vector<CGroupVertex> m_vertices;
    std::vector<std::unique_ptr<CSampleValue>> m_distinctValues;
    // By value index: the value's sample class, and whether it may be
    // exchanged at all (all 0 and true with EEmbedding::AnyPair).
    std::vector<uint32_t> m_valueClasses;
    std::vector<bool> m_valueExchangeable;
    CNeighbourTables m_neighbourTables;

    // Entry e is sample e % n of vertex e / n; lists indexed by value * m + wanted.
    std::vector<uint32_t> m_entryNext;
    std::vector<uint32_t> m_entryPrev;
    std::vector<CEntryList> m_presentEntries;
    std::vector<CEntryList> m_removedEntries;
    std::vector<int32_t> m_presentCounts;
    std::vector<int32_t> m_removedCounts;
};

// The graph of the hide operation in progress; only one exists at a time.
extern CSampleGraph* g_pGraph;
