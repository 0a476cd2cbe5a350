#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/LargePageAllocator.h"
#include "carrier/CarrierFile.h"
#include "matching/Embedding.h"
#include "matching/SampleKey.h"
#include "matching/ValueTable.h"

class CBitBuffer;
class CSampleOrder;
class CGroupVertex;
class CSampleGraph;

// One possible exchange: sample m_nSampleA of vertex A takes the value of
// sample m_nSampleB of vertex B and the other way round, which puts both
// groups right at once. A plain value; whoever copies it owns the copy. The
// two sample numbers sit together after the pointers, which keeps an edge at
// 24 bytes instead of 32: a full picture's matching holds over a million.
struct CSwapEdge {
    CSwapEdge() = default;
    CSwapEdge(CGroupVertex* pA, uint16_t nSampleA, CGroupVertex* pB, uint16_t nSampleB)
        : m_pA(pA), m_pB(pB), m_nSampleA(nSampleA), m_nSampleB(nSampleB) {}

    CGroupVertex* m_pA = nullptr;
    CGroupVertex* m_pB = nullptr;
    uint16_t m_nSampleA = 0;
    uint16_t m_nSampleB = 0;

    // The end that is not v (compared by vertex number), or null when v is
    // neither end.
    CGroupVertex* Other(const CGroupVertex& v) const;
};

// A group of samples whose residues do not yet give its symbol. What its
// samples hold is kept by the graph in flat per-sample arrays (entry
// m_nVertex * n + i for sample i) and read through the graph, so a vertex is
// only its number and its state.
class CGroupVertex {
public:
    uint32_t m_nVertex = 0;
    // Twice the number of sample pairs inside the group that would be edges
    // of the vertex to itself; Degree subtracts them.
    uint16_t m_nSelfPairs = 0;
    bool m_bPresent = true;
};

// The graph of the groups that need a change. An edge joins two groups when
// exchanging the values of one sample of each puts both right. Degrees come
// from per-value partner counters kept up to date on every removal and
// restoration, so a degree costs n additions and no edge is ever stored.
//
// Every sample of a present vertex has exactly one entry, in the present
// lists of its value; a walk over a list never meets a removed vertex's
// entries. The lists are split by the entry's wanted residue: a search for
// partners wanting residue r then walks only those, and the order within
// each part is the order the undivided list would have.
//
// A list is a run of slots, one for every entry of its value and wanted
// residue, holding entry numbers in list order. A removal leaves its
// entries where they are and a walk steps over them, so removing costs no
// scattered list surgery; a restore first sweeps them out, then appends.
class CSampleGraph {
public:
    static constexpr uint32_t kNoEntry = UINT32_MAX;

    // One value of the neighbour tables: its index among the distinct values
    // and its distance from the value whose list holds it.
    struct CNeighbour {
        uint32_t m_nValue;
        uint32_t m_nDistance;
    };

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
    // A hint that the vertex, one of this graph's, and its samples will be
    // read soon; changes nothing. Its number comes from its place in the
    // vertex list, so that asking costs no read of the vertex.
    void Prefetch(const CGroupVertex& vertex) const {
        const size_t nEntry = static_cast<size_t>(&vertex - m_vertices.data()) * m_nGroupSize;
        __builtin_prefetch(&vertex);
        __builtin_prefetch(&m_positionStore[nEntry]);
        __builtin_prefetch(&m_valueStore[nEntry]);
        __builtin_prefetch(&m_wantedStore[nEntry]);
    }
    // A hint that the vertex will soon be searched from or removed: its
    // record and its samples' values and wanted residues. Takes the vertex's
    // number, so that asking costs no read of the vertex.
    void PrefetchForSearch(uint32_t nVertex) const {
        const size_t nEntry = size_t{nVertex} * m_nGroupSize;
        __builtin_prefetch(&m_vertices[nVertex]);
        __builtin_prefetch(&m_valueStore[nEntry]);
        __builtin_prefetch(&m_wantedStore[nEntry]);
    }
    void RemoveVertex(CGroupVertex& vertex);
    // RemoveVertex in two steps, for a caller that has only just asked for a
    // present vertex's data and has other work to do while it arrives.
    // WithdrawVertex reads nothing of the vertex: list walks skip it at once,
    // but the partner counters, and so the degrees of its neighbours, still
    // count it until CompleteRemoval, which must come before the vertex is
    // removed or restored again. FindBestEdge walks the lists, so it finds
    // the same edge either way.
    void WithdrawVertex(uint32_t nVertex) { SetEntriesPresent(nVertex, false); }
    void CompleteRemoval(CGroupVertex& vertex);
    void RestoreVertex(CGroupVertex& vertex);
    void RestoreAll();

    CUnsetLargeVector<CGroupVertex>& GetVertices() { return m_vertices; }
    uint32_t GetVertexCount() const { return static_cast<uint32_t>(m_vertices.size()); }
    uint32_t GetGroupCount() const { return m_nGroups; }
    uint16_t GetGroupSize() const { return m_nGroupSize; }
    const std::vector<std::unique_ptr<CSampleValue>>& GetDistinctValues() const { return m_distinctValues; }
    EEmbedding GetEmbedding() const { return m_embedding; }
    // Whether a group of the record holds the sample, changed or not; known
    // with EEmbedding::SameClass only, where the others take compensations.
    bool IsInRecord(uint32_t nSample) const { return m_inRecord[nSample]; }
    const std::vector<bool>& GetRecordSamples() const { return m_inRecord; }
    // The same samples as a list, in the groups' order, where the record is
    // short (a sixteenth of the carrier at most); empty otherwise.
    const std::vector<uint32_t>& GetRecordList() const { return m_recordList; }
    // With EEmbedding::SameClass and a record that covers much of the carrier
    // (see the constructor): by sample, a number for its class and value, so
    // that a search through every sample for some classes and values need not
    // ask the carrier again. Empty otherwise.
    const std::vector<uint32_t>& GetSampleKeys() const { return m_sampleKeys; }
    uint32_t GetKeyCount() const { return static_cast<uint32_t>(m_keyNumbers.GetCount()); }
    // The number of a class and value, or CValueTable::kAbsent when no
    // sample holds it.
    uint32_t FindKey(CSampleKey key) const { return m_keyNumbers.Find(key); }

    // Sample i of a vertex: where it is in the carrier, its value (by index
    // among the distinct values, or the shared object), and the residue it
    // would need if it alone changed.
    uint32_t GetSamplePosition(const CGroupVertex& vertex, uint16_t i) const {
        return m_positionStore[Entry(vertex, i)];
    }
    uint32_t GetSampleValueIndex(const CGroupVertex& vertex, uint16_t i) const {
        return m_valueStore[Entry(vertex, i)];
    }
    const CSampleValue& GetSampleValue(const CGroupVertex& vertex, uint16_t i) const {
        return *m_distinctValues[m_valueStore[Entry(vertex, i)]];
    }
    uint8_t GetWantedResidue(const CGroupVertex& vertex, uint16_t i) const {
        return m_wantedStore[Entry(vertex, i)];
    }
    uint8_t GetValueResidue(uint32_t nValue) const { return m_valueResidues[nValue]; }
    // The carrier's class of sample i. With EEmbedding::SameClass every
    // distinct value is of one class, so the graph knows it without asking.
    uint32_t GetSampleClass(const CCarrierFile& carrier, const CGroupVertex& vertex, uint16_t i) const {
        return m_embedding == EEmbedding::SameClass ? m_valueClasses[m_valueStore[Entry(vertex, i)]]
                                                    : carrier.GetSampleClass(GetSamplePosition(vertex, i));
    }

    // The values of residue nResidue that may be exchanged with value nValue,
    // nearest first, in the order the carrier's neighbour tables give.
    std::span<const CNeighbour> GetNeighbours(uint32_t nValue, uint8_t nResidue) const {
        const size_t nList = size_t{nValue} * m_nModulus + nResidue;
        return std::span<const CNeighbour>(m_neighbours)
            .subspan(m_neighbourStarts[nList], m_neighbourStarts[nList + 1] - m_neighbourStarts[nList]);
    }
    // The present samples that a sample of the value wanting nWanted could
    // exchange with: their value is a neighbour with residue nWanted, and they
    // want the value's residue.
    int32_t GetPartnerCount(const CSampleValue& value, uint8_t nWanted) const {
        return m_partnerCounts[ListIndex(static_cast<uint32_t>(value.m_nIndex), nWanted)];
    }

    // The present entries of one value whose samples want a residue, in list
    // order: for (uint32_t nEntry : graph.PresentEntries(nValue, nWanted)).
    // Valid until the next removal or restore.
    class CPresentEntries {
    public:
        class CIterator {
        public:
            CIterator(const CSampleGraph& graph, const uint32_t* pSlot, const uint32_t* pEnd)
                : m_pGraph(&graph), m_pSlot(pSlot), m_pEnd(pEnd) {
                SkipAbsent();
            }
            uint32_t operator*() const { return *m_pSlot; }
            CIterator& operator++() {
                ++m_pSlot;
                SkipAbsent();
                return *this;
            }
            bool operator==(const CIterator& other) const { return m_pSlot == other.m_pSlot; }

        private:
            void SkipAbsent() {
                while (m_pSlot != m_pEnd && !m_pGraph->IsEntryPresent(*m_pSlot)) ++m_pSlot;
            }
            const CSampleGraph* m_pGraph;
            const uint32_t* m_pSlot;
            const uint32_t* m_pEnd;
        };
        CPresentEntries(const CSampleGraph& graph, const uint32_t* pBegin, const uint32_t* pEnd)
            : m_pGraph(&graph), m_pBegin(pBegin), m_pEnd(pEnd) {}
        CIterator begin() const { return CIterator(*m_pGraph, m_pBegin, m_pEnd); }
        CIterator end() const { return CIterator(*m_pGraph, m_pEnd, m_pEnd); }

    private:
        const CSampleGraph* m_pGraph;
        const uint32_t* m_pBegin;
        const uint32_t* m_pEnd;
    };
    CPresentEntries PresentEntries(const CSampleValue& value, uint8_t nWanted) const {
        return PresentEntries(static_cast<uint32_t>(value.m_nIndex), nWanted);
    }
    CPresentEntries PresentEntries(uint32_t nValue, uint8_t nWanted) const {
        const CListSpan& span = m_listSpans[ListIndex(nValue, nWanted)];
        return CPresentEntries(*this, m_listSlots.data() + span.m_nHead, m_listSlots.data() + span.m_nTail);
    }
    bool IsEntryPresent(uint32_t nEntry) const { return m_presentEntries[nEntry]; }
    // Whether the entry is one of the vertex's samples.
    bool IsEntryOf(uint32_t nEntry, const CGroupVertex& vertex) const {
        return nEntry - vertex.m_nVertex * uint32_t{m_nGroupSize} < m_nGroupSize;
    }
    uint32_t EntryVertexNumber(uint32_t nEntry) const { return nEntry / m_nGroupSize; }
    CGroupVertex& EntryVertex(uint32_t nEntry) { return m_vertices[nEntry / m_nGroupSize]; }
    uint16_t EntrySample(uint32_t nEntry) const { return static_cast<uint16_t>(nEntry % m_nGroupSize); }
    int32_t GetPresentCount(const CSampleValue& value, uint8_t nWanted) const {
        return m_presentCounts[ListIndex(static_cast<uint32_t>(value.m_nIndex), nWanted)];
    }

private:
    // The slots of one list in use, [m_nHead, m_nTail): the present entries
    // in list order, and among them removed ones not yet swept out.
    struct CListSpan {
        uint32_t m_nHead;
        uint32_t m_nTail;
    };

    // Every sample's residue and a number for its class and value, read in
    // sample order; empty unless the record covers much of the carrier.
    struct CCarrierSnapshot {
        CResidueBits m_residues;
        std::vector<uint32_t> m_keys;        // by sample
        std::vector<uint32_t> m_keyClasses;  // by key number: its class
        CValueTable m_keyNumbers;            // class and value -> key number

        // A hint that the sample's key will be read soon; changes nothing.
        void PrefetchKey(uint32_t nSample) const { __builtin_prefetch(&m_keys[nSample]); }
    };

    void TakeSnapshotBesideOrder(const CCarrierFile& carrier, CSampleOrder& order,
                                 CCarrierSnapshot& snapshot) const;
    void TakeSnapshot(const CCarrierFile& carrier, CCarrierSnapshot& snapshot) const;
    void CollectGroups(CCarrierFile& carrier, const CBitBuffer& record, CSampleOrder& order,
                       const CCarrierSnapshot& snapshot, CUnsetLargeVector<uint8_t>& symbols);
    void MakeDistinctValues(CCarrierFile& carrier, const CCarrierSnapshot& snapshot);
    std::vector<uint32_t> NumberByClass(const CCarrierFile& carrier);
    void MakeVertices(const CUnsetLargeVector<uint8_t>& symbols);
    void MakeNeighbourTables(const CCarrierFile& carrier);
    void AppendNeighbours(const CNeighbourTables& tables, size_t nFirst, size_t nCount);
    bool MayExchange(uint32_t nA, uint32_t nB) const;
    void MakeEntryLists();
    void CountPartners();

    size_t Entry(const CGroupVertex& vertex, uint16_t i) const {
        return size_t{vertex.m_nVertex} * m_nGroupSize + i;
    }
    size_t ListIndex(uint32_t nValue, uint8_t nWanted) const { return size_t{nValue} * m_nModulus + nWanted; }
    void SetPresent(CGroupVertex& vertex, bool bPresent) {
        vertex.m_bPresent = bPresent;
        SetEntriesPresent(vertex.m_nVertex, bPresent);
    }
    void SetEntriesPresent(uint32_t nVertex, bool bPresent) {
        const size_t nFirst = size_t{nVertex} * m_nGroupSize;
        for (size_t e = nFirst; e < nFirst + m_nGroupSize; ++e) m_presentEntries[e] = bPresent;
    }
    void SkipAbsentFront(CListSpan& span) const;
    void Sweep(size_t nList);
    void AppendSamples(const CGroupVertex& vertex);

    uint16_t m_nGroupSize;
    uint8_t m_nModulus;
    uint32_t m_nGroups = 0;
    EEmbedding m_embedding;
    std::vector<bool> m_inRecord;
    std::vector<uint32_t> m_recordList;
    std::vector<uint32_t> m_sampleKeys;
    CValueTable m_keyNumbers;

    // Flat per-sample storage, entry e being sample e % n of vertex e / n.
    CUnsetLargeVector<uint32_t> m_positionStore;
    CUnsetLargeVector<uint32_t> m_valueStore;  // index of the sample's distinct value
    CUnsetLargeVector<uint8_t> m_wantedStore;

    CUnsetLargeVector<CGroupVertex> m_vertices;
    std::vector<std::unique_ptr<CSampleValue>> m_distinctValues;
    // By value index: the value's residue and sample class, and whether it
    // may be exchanged at all (class 0 and true with EEmbedding::AnyPair).
    std::vector<uint8_t> m_valueResidues;
    std::vector<uint32_t> m_valueClasses;
    std::vector<bool> m_valueExchangeable;
    // The neighbour tables, list value * m + residue being
    // m_neighbours[m_neighbourStarts[list] .. m_neighbourStarts[list + 1]).
    std::vector<uint32_t> m_neighbourStarts;
    std::vector<CNeighbour> m_neighbours;

    // By entry, its vertex's m_bPresent, packed: a walk over a list asks a
    // bit that stays in cache instead of the vertex's record, and needs no
    // division to find the vertex.
    std::vector<bool> m_presentEntries;
    // List l owns slots m_listStarts[l] .. m_listStarts[l + 1] of
    // m_listSlots, as many as it has entries, present or not; a restore
    // therefore always finds room once the list is swept.
    CUnsetLargeVector<uint32_t> m_listSlots;
    std::vector<uint32_t> m_listStarts;
    // Lists and counters indexed by value * m + wanted residue.
    std::vector<CListSpan> m_listSpans;
    std::vector<int32_t> m_presentCounts;
    std::vector<int32_t> m_partnerCounts;
};

// The graph of the hide operation in progress; only one exists at a time.
extern CSampleGraph* g_pGraph;
