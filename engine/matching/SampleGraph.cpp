#include "matching/SampleGraph.h"

#include <algorithm>

#include "base/BesideTask.h"
#include "record/BitBuffer.h"
#include "selection/SampleOrder.h"

CSampleGraph* g_pGraph = nullptr;

CGroupVertex* CSwapEdge::Other(const CGroupVertex& v) const {
    if (v.m_nVertex == m_pA->m_nVertex) return m_pB;
    if (v.m_nVertex == m_pB->m_nVertex) return m_pA;
    return nullptr;
}

CSampleGraph::CSampleGraph(CCarrierFile& carrier, const CBitBuffer& record, CSampleOrder& order,
                           EEmbedding embedding)
    : m_nGroupSize(carrier.GetGroupSize()), m_nModulus(carrier.GetModulus()), m_embedding(embedding) {
    g_pGraph = this;
    m_nGroups = static_cast<uint32_t>(carrier.GetGroupRule().GroupsForBits(record.GetBitCount()));
    // The groups visit the samples in a scattered order. When they cover a
    // good share of the carrier, one pass in sample order that copies out
    // what the graph needs costs less than two dependent reads inside the
    // carrier per sample visited; for a short record it would read far more
    // samples than the groups hold.
    CCarrierSnapshot snapshot;
    if (uint64_t{m_nGroups} * m_nGroupSize * 8 >= carrier.GetSampleCount())
        TakeSnapshotBesideOrder(carrier, order, snapshot);
    CUnsetLargeVector<uint8_t> symbols;
    CollectGroups(carrier, record, order, snapshot, symbols);
    MakeDistinctValues(carrier, snapshot);
    if (m_embedding == EEmbedding::SameClass) {
        m_sampleKeys = std::move(snapshot.m_keys);
        m_keyNumbers = std::move(snapshot.m_keyNumbers);
    }
    snapshot = CCarrierSnapshot{};
    MakeVertices(symbols);
    MakeNeighbourTables(carrier);
    MakeEntryLists();
    CountPartners();
}

CSampleGraph::~CSampleGraph() {
    if (g_pGraph == this) g_pGraph = nullptr;
}

// The snapshot reads only the carrier and the order works only on itself, so
// the order works out every position the groups take (asking for the last
// works out all before it) beside the snapshot: the positions are the same
// whenever they are asked for.
void CSampleGraph::TakeSnapshotBesideOrder(const CCarrierFile& carrier, CSampleOrder& order,
                                           CCarrierSnapshot& snapshot) const {
    const uint32_t nTaken = static_cast<uint32_t>(uint64_t{m_nGroups} * m_nGroupSize);
    RunSideBySide([&] { TakeSnapshot(carrier, snapshot); },
                  [&order, nTaken] {
                      order.PrepareFor(nTaken);
                      if (nTaken > 0) order.GetPosition(nTaken - 1);
                  });
}

// Numbers the keys (class and value) in order of first appearance in sample
// order; MakeDistinctValues renumbers them in the groups' order. The residues
// are copied packed, as the carrier keeps them: a byte per sample would be
// tens of megabytes of fresh memory for what fits in the cache.
void CSampleGraph::TakeSnapshot(const CCarrierFile& carrier, CCarrierSnapshot& snapshot) const {
    const bool bByClass = m_embedding == EEmbedding::SameClass;
    const uint32_t nSamples = carrier.GetSampleCount();
    snapshot.m_residues = carrier.CopyResidues();
    // The keys outlive the graph's construction as a plain vector; they are
    // appended, not cleared first, onto huge pages where the system has them.
    snapshot.m_keys.reserve(nSamples);
    AdviseLargePages(snapshot.m_keys.data(), size_t{nSamples} * sizeof(uint32_t));
    CValueTable& known = snapshot.m_keyNumbers;
    // Read in runs: a lookup per sample would search the carrier each time.
    constexpr uint32_t kRun = 4096;
    std::vector<uint32_t> classes(kRun);
    std::vector<int32_t> integers(kRun);
    for (uint32_t nFirst = 0; nFirst < nSamples; nFirst += kRun) {
        const uint32_t nCount = std::min(kRun, nSamples - nFirst);
        carrier.ReadSamplesInOrder(nFirst, nCount, classes.data(), integers.data());
        for (uint32_t i = 0; i < nCount; ++i) {
            const uint32_t nClass = bByClass ? classes[i] : 0;
            bool bInserted = false;
            snapshot.m_keys.push_back(known.FindOrInsert(CSampleKey(nClass, integers[i]),
                                                         static_cast<uint32_t>(snapshot.m_keyClasses.size()),
                                                         bInserted));
            if (bInserted) snapshot.m_keyClasses.push_back(nClass);
        }
    }
}

// Keeps the positions and the target symbol of every group whose residues do
// not already sum to its symbol; the others need nothing. The positions of a
// block of groups are taken first and their residues read afterwards, so the
// scattered reads of one block can be under way together. With a snapshot,
// the kept samples' keys are read here too, a block at a time (asked for as
// each group is kept, so that they arrive while the block's other groups are
// summed), and stand in
// m_valueStore until MakeDistinctValues turns them into value indices: read
// later, one by one, they would be a second scattered pass over all keys.
void CSampleGraph::CollectGroups(CCarrierFile& carrier, const CBitBuffer& record, CSampleOrder& order,
                                 const CCarrierSnapshot& snapshot, CUnsetLargeVector<uint8_t>& symbols) {
    constexpr uint32_t kBlockGroups = 256;
    const bool bSnapshot = !snapshot.m_keys.empty();
    const uint32_t n = m_nGroupSize;
    const uint32_t nSamples = carrier.GetSampleCount();
    const uint32_t nTaken = static_cast<uint32_t>(uint64_t{m_nGroups} * n);
    // Every position the groups hold is asked for below; an order told so
    // up front can go straight to its fastest way of working them all out.
    order.PrepareFor(nTaken);
    std::vector<uint32_t> positions(size_t{kBlockGroups} * n);
    // The order is a permutation, so the samples outside the record are the
    // positions after the groups'. When they are the fewer, they are marked
    // instead of every sample of every group, a scattered write each.
    bool bMarkRecord = m_embedding == EEmbedding::SameClass;
    if (bMarkRecord && uint64_t{nTaken} * 2 > nSamples) {
        m_inRecord.assign(nSamples, true);
        for (uint32_t nFirst = nTaken; nFirst < nSamples;) {
            const uint32_t nCount = std::min(static_cast<uint32_t>(positions.size()), nSamples - nFirst);
            order.GetPositions(nFirst, nCount, positions.data());
            for (uint32_t i = 0; i < nCount; ++i) m_inRecord[positions[i]] = false;
            nFirst += nCount;
        }
        bMarkRecord = false;
    } else if (bMarkRecord) {
        m_inRecord.assign(nSamples, false);
    }
    const bool bListRecord = bMarkRecord && uint64_t{nTaken} * 16 <= nSamples;
    if (bListRecord) m_recordList.reserve(nTaken);
    // Room for every group, so that the stores never move while they grow;
    // only what is written is ever touched.
    m_positionStore.reserve(size_t{m_nGroups} * n);
    if (bSnapshot) m_valueStore.reserve(size_t{m_nGroups} * n);
    symbols.reserve(m_nGroups);
    for (uint32_t nBlock = 0; nBlock < m_nGroups; nBlock += kBlockGroups) {
        const uint32_t nCount = std::min(kBlockGroups, m_nGroups - nBlock);
        order.GetPositions(static_cast<uint32_t>(uint64_t{nBlock} * n), nCount * n, positions.data());
        const size_t nKept = m_positionStore.size();
        for (uint32_t k = 0; k < nCount; ++k) {
            const uint32_t* pGroup = &positions[size_t{k} * n];
            unsigned nSum = 0;
            for (uint32_t j = 0; j < n; ++j) {
                nSum += bSnapshot ? snapshot.m_residues.Get(pGroup[j]) : carrier.GetSampleResidue(pGroup[j]);
                if (bMarkRecord) m_inRecord[pGroup[j]] = true;
            }
            if (bListRecord) m_recordList.insert(m_recordList.end(), pGroup, pGroup + n);
            const uint8_t nSymbol = record.GetSymbol(nBlock + k);
            if (nSymbol == nSum % m_nModulus) continue;
            m_positionStore.insert(m_positionStore.end(), pGroup, pGroup + n);
            symbols.push_back(nSymbol);
            if (bSnapshot)
                for (uint32_t j = 0; j < n; ++j) snapshot.PrefetchKey(pGroup[j]);
        }
        if (bSnapshot)
            for (size_t e = nKept; e < m_positionStore.size(); ++e)
                m_valueStore.push_back(snapshot.m_keys[m_positionStore[e]]);
    }
}

// One value object per distinct sample value (with EEmbedding::SameClass, per
// value and class: the same number in two classes is two values, which is
// what keeps exchanges inside a class), numbered in order of first
// appearance; every sample then holds the index of its value. Values are
// looked up by their key first, so an object is made only for a value not
// seen before.
void CSampleGraph::MakeDistinctValues(CCarrierFile& carrier, const CCarrierSnapshot& snapshot) {
    const bool bByClass = m_embedding == EEmbedding::SameClass;
    auto addValue = [&](uint32_t nPosition, uint32_t nClass) {
        std::unique_ptr<CSampleValue> pValue = carrier.GetSampleValue(nPosition);
        pValue->m_nIndex = static_cast<int32_t>(m_distinctValues.size());
        m_distinctValues.push_back(std::move(pValue));
        m_valueClasses.push_back(nClass);
        return static_cast<uint32_t>(m_distinctValues.size() - 1);
    };
    if (!snapshot.m_keys.empty()) {
        // CollectGroups left each sample's key in its place.
        std::vector<uint32_t> keyValues(snapshot.m_keyClasses.size(), CValueTable::kAbsent);
        for (size_t e = 0; e < m_valueStore.size(); ++e) {
            const uint32_t nKey = m_valueStore[e];
            if (keyValues[nKey] == CValueTable::kAbsent)
                keyValues[nKey] = addValue(m_positionStore[e], snapshot.m_keyClasses[nKey]);
            m_valueStore[e] = keyValues[nKey];
        }
    } else {
        // The kept samples lie scattered over the carrier: read together.
        std::vector<uint32_t> classes(m_positionStore.size());
        std::vector<int32_t> integers(m_positionStore.size());
        carrier.ReadSamplesAt(m_positionStore.data(), m_positionStore.size(), classes.data(),
                              integers.data());
        m_valueStore.reserve(m_positionStore.size());
        CValueTable known;
        for (size_t e = 0; e < m_positionStore.size(); ++e) {
            const uint32_t nClass = bByClass ? classes[e] : 0;
            const CSampleKey key(nClass, integers[e]);
            uint32_t nValue = known.Find(key);
            if (nValue == CValueTable::kAbsent) {
                bool bInserted = false;
                nValue = known.FindOrInsert(key, addValue(m_positionStore[e], nClass), bInserted);
            }
            m_valueStore.push_back(nValue);
        }
    }
    m_valueExchangeable.assign(m_distinctValues.size(), true);
    if (bByClass) {
        const std::vector<uint32_t> renumbered = NumberByClass(carrier);
        for (uint32_t& nValue : m_valueStore) nValue = renumbered[nValue];
    }
    m_valueResidues.resize(m_distinctValues.size());
    for (size_t i = 0; i < m_distinctValues.size(); ++i) m_valueResidues[i] = m_distinctValues[i]->m_nResidue;
}

// The values of one class get consecutive numbers, in order of first
// appearance within the class, so the carrier can be handed one class at a
// time to build its neighbour tables. Returns each value's new number by its
// old one.
std::vector<uint32_t> CSampleGraph::NumberByClass(const CCarrierFile& carrier) {
    std::vector<size_t> order(m_distinctValues.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return m_valueClasses[a] < m_valueClasses[b]; });
    std::vector<std::unique_ptr<CSampleValue>> values(order.size());
    std::vector<uint32_t> classes(order.size());
    std::vector<uint32_t> renumbered(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        values[i] = std::move(m_distinctValues[order[i]]);
        values[i]->m_nIndex = static_cast<int32_t>(i);
        classes[i] = m_valueClasses[order[i]];
        renumbered[order[i]] = static_cast<uint32_t>(i);
        m_valueExchangeable[i] = !carrier.IsConspicuousClass(classes[i]);
    }
    m_distinctValues = std::move(values);
    m_valueClasses = std::move(classes);
    return renumbered;
}

// The carrier's tables, one class at a time: the carrier places a value's
// list by its m_nIndex, so each class is handed over numbered from 0 and
// given back its own numbers afterwards. A value that may not be exchanged
// keeps empty lists and so has no edge.
void CSampleGraph::MakeNeighbourTables(const CCarrierFile& carrier) {
    std::vector<CSampleValue*> values;
    values.reserve(m_distinctValues.size());
    for (const auto& pValue : m_distinctValues) values.push_back(pValue.get());
    m_neighbourStarts.assign(1, 0);
    m_neighbourStarts.reserve(values.size() * m_nModulus + 1);
    if (m_embedding == EEmbedding::AnyPair) {
        AppendNeighbours(carrier.BuildNeighbourTables(values), 0, values.size());
        return;
    }
    for (size_t nFirst = 0; nFirst < values.size();) {
        size_t nEnd = nFirst;
        while (nEnd < values.size() && m_valueClasses[nEnd] == m_valueClasses[nFirst]) ++nEnd;
        CNeighbourTables classTables;
        if (m_valueExchangeable[nFirst]) {
            const std::vector<CSampleValue*> classValues(values.begin() + nFirst, values.begin() + nEnd);
            for (CSampleValue* pValue : classValues) pValue->m_nIndex -= static_cast<int32_t>(nFirst);
            classTables = carrier.BuildNeighbourTables(classValues);
            for (CSampleValue* pValue : classValues) pValue->m_nIndex += static_cast<int32_t>(nFirst);
        }
        AppendNeighbours(classTables, nFirst, nEnd - nFirst);
        nFirst = nEnd;
    }
}

// Appends the lists of values nFirst onwards, whose tables hold them from 0
// (and point at values by their own numbers again); no tables at all give
// empty lists. Each entry keeps its distance from the list's value, so the
// edge search never asks the values for it.
void CSampleGraph::AppendNeighbours(const CNeighbourTables& tables, size_t nFirst, size_t nCount) {
    for (size_t i = 0; i < nCount; ++i) {
        const CSampleValue& value = *m_distinctValues[nFirst + i];
        for (uint8_t r = 0; r < m_nModulus; ++r) {
            if (!tables.empty())
                for (const CSampleValue* pNeighbour : tables[r][i])
                    m_neighbours.push_back(
                        CNeighbour{static_cast<uint32_t>(pNeighbour->m_nIndex), value.Distance(*pNeighbour)});
            m_neighbourStarts.push_back(static_cast<uint32_t>(m_neighbours.size()));
        }
    }
}

bool CSampleGraph::MayExchange(uint32_t nA, uint32_t nB) const {
    return m_valueClasses[nA] == m_valueClasses[nB] && m_valueExchangeable[nA] &&
           m_distinctValues[nA]->IsNeighbour(*m_distinctValues[nB]);
}

void CSampleGraph::MakeVertices(const CUnsetLargeVector<uint8_t>& symbols) {
    const size_t n = m_nGroupSize;
    m_wantedStore.resize(m_positionStore.size());
    m_vertices.resize(symbols.size());
    for (size_t i = 0; i < m_vertices.size(); ++i) {
        CGroupVertex& vertex = m_vertices[i];
        vertex.m_nVertex = static_cast<uint32_t>(i);
        const uint32_t* pValues = &m_valueStore[i * n];
        uint8_t* pWanted = &m_wantedStore[i * n];

        unsigned nSum = 0;
        for (size_t j = 0; j < n; ++j) nSum += m_valueResidues[pValues[j]];
        nSum %= m_nModulus;
        unsigned nTarget = symbols[i];
        if (nTarget < nSum) nTarget += m_nModulus;
        const unsigned nDelta = nTarget - nSum;
        for (size_t j = 0; j < n; ++j)
            pWanted[j] = static_cast<uint8_t>((m_valueResidues[pValues[j]] + nDelta) % m_nModulus);

        for (size_t j = 0; j < n; ++j) {
            for (size_t l = j + 1; l < n; ++l) {
                if (pWanted[j] == m_valueResidues[pValues[l]] && pWanted[l] == m_valueResidues[pValues[j]] &&
                    MayExchange(pValues[j], pValues[l]))
                    vertex.m_nSelfPairs += 2;
            }
        }
    }
}

// A counting sort of the entries by list: each list's slots then hold its
// entries in entry order, as appending them one by one would.
void CSampleGraph::MakeEntryLists() {
    const size_t nLists = m_distinctValues.size() * m_nModulus;
    const uint32_t nEntries = static_cast<uint32_t>(m_positionStore.size());
    m_presentCounts.assign(nLists, 0);
    for (uint32_t nEntry = 0; nEntry < nEntries; ++nEntry)
        ++m_presentCounts[ListIndex(m_valueStore[nEntry], m_wantedStore[nEntry])];
    m_listStarts.resize(nLists + 1);
    m_listSpans.resize(nLists);
    uint32_t nStart = 0;
    for (size_t nList = 0; nList < nLists; ++nList) {
        m_listStarts[nList] = nStart;
        m_listSpans[nList] = CListSpan{nStart, nStart};
        nStart += static_cast<uint32_t>(m_presentCounts[nList]);
    }
    m_listStarts[nLists] = nStart;
    // Left unset: every slot is written below.
    m_listSlots.resize(nEntries);
    for (uint32_t nEntry = 0; nEntry < nEntries; ++nEntry)
        m_listSlots[m_listSpans[ListIndex(m_valueStore[nEntry], m_wantedStore[nEntry])].m_nTail++] = nEntry;
    m_presentEntries.assign(nEntries, true);
}

// Each counter from its definition; the updates on removal and restoration
// keep it equal to this.
void CSampleGraph::CountPartners() {
    m_partnerCounts.assign(m_distinctValues.size() * m_nModulus, 0);
    for (uint32_t v = 0; v < m_distinctValues.size(); ++v) {
        for (uint8_t r = 0; r < m_nModulus; ++r) {
            int32_t nCount = 0;
            for (const CNeighbour& neighbour : GetNeighbours(v, r))
                nCount += m_presentCounts[ListIndex(neighbour.m_nValue, m_valueResidues[v])];
            m_partnerCounts[ListIndex(v, r)] = nCount;
        }
    }
}

uint32_t CSampleGraph::Degree(const CGroupVertex& vertex) const {
    const size_t nFirst = Entry(vertex, 0);
    uint32_t nSum = 0;
    for (size_t e = nFirst; e < nFirst + m_nGroupSize; ++e)
        nSum += static_cast<uint32_t>(m_partnerCounts[ListIndex(m_valueStore[e], m_wantedStore[e])]);
    return nSum > vertex.m_nSelfPairs ? nSum - vertex.m_nSelfPairs : 0;
}

// A sample of value v wanting w is a partner of every neighbour of v of
// residue w whose samples want v's residue; taking it out or putting it back
// moves those counters by one.
// The vertex's entries stay in their slots; a list whose front they were
// moves its start past them and any other absent entries there, so that a
// walk from the front nearly always meets a present entry first.
void CSampleGraph::RemoveVertex(CGroupVertex& vertex) {
    if (!vertex.m_bPresent) return;
    WithdrawVertex(vertex.m_nVertex);
    CompleteRemoval(vertex);
}

void CSampleGraph::CompleteRemoval(CGroupVertex& vertex) {
    vertex.m_bPresent = false;
    const size_t nFirst = Entry(vertex, 0);
    for (size_t e = nFirst; e < nFirst + m_nGroupSize; ++e) {
        const uint8_t nResidue = m_valueResidues[m_valueStore[e]];
        for (const CNeighbour& neighbour : GetNeighbours(m_valueStore[e], m_wantedStore[e]))
            --m_partnerCounts[ListIndex(neighbour.m_nValue, nResidue)];
        const size_t nList = ListIndex(m_valueStore[e], m_wantedStore[e]);
        SkipAbsentFront(m_listSpans[nList]);
        --m_presentCounts[nList];
    }
}

// The vertex's lists are swept while it is still absent, which takes its old
// entries out with the others' before its new ones go to the ends.
void CSampleGraph::RestoreVertex(CGroupVertex& vertex) {
    if (vertex.m_bPresent) return;
    const size_t nFirst = Entry(vertex, 0);
    for (size_t e = nFirst; e < nFirst + m_nGroupSize; ++e) {
        const uint8_t nResidue = m_valueResidues[m_valueStore[e]];
        for (const CNeighbour& neighbour : GetNeighbours(m_valueStore[e], m_wantedStore[e]))
            ++m_partnerCounts[ListIndex(neighbour.m_nValue, nResidue)];
        Sweep(ListIndex(m_valueStore[e], m_wantedStore[e]));
    }
    SetPresent(vertex, true);
    AppendSamples(vertex);
}

// The lists come out as restoring the vertices one by one in vertex order
// leaves them: every list is swept once, then the removed vertices' entries
// are appended in vertex order. The partner counters, which then count every
// sample, are taken afresh instead of being moved once per neighbour of
// every sample.
void CSampleGraph::RestoreAll() {
    bool bRestored = false;
    for (const CGroupVertex& vertex : m_vertices) bRestored = bRestored || !vertex.m_bPresent;
    if (!bRestored) return;
    for (size_t nList = 0; nList < m_listSpans.size(); ++nList) Sweep(nList);
    for (CGroupVertex& vertex : m_vertices) {
        if (vertex.m_bPresent) continue;
        SetPresent(vertex, true);
        AppendSamples(vertex);
    }
    CountPartners();
}

void CSampleGraph::SkipAbsentFront(CListSpan& span) const {
    while (span.m_nHead != span.m_nTail && !IsEntryPresent(m_listSlots[span.m_nHead])) ++span.m_nHead;
}

// Moves the list's present entries, in their order, to the start of its
// slots; the absent ones are dropped.
void CSampleGraph::Sweep(size_t nList) {
    CListSpan& span = m_listSpans[nList];
    uint32_t nKept = m_listStarts[nList];
    for (uint32_t nSlot = span.m_nHead; nSlot != span.m_nTail; ++nSlot)
        if (IsEntryPresent(m_listSlots[nSlot])) m_listSlots[nKept++] = m_listSlots[nSlot];
    span = CListSpan{m_listStarts[nList], nKept};
}

// Puts every entry of the vertex at the end of the present list of its value
// and wanted residue; the order of present lists after a restore is what
// later best-edge searches meet. The lists must have been swept since the
// vertex was removed.
void CSampleGraph::AppendSamples(const CGroupVertex& vertex) {
    const size_t nFirst = Entry(vertex, 0);
    for (size_t e = nFirst; e < nFirst + m_nGroupSize; ++e) {
        const size_t nList = ListIndex(m_valueStore[e], m_wantedStore[e]);
        m_listSlots[m_listSpans[nList].m_nTail++] = static_cast<uint32_t>(e);
        ++m_presentCounts[nList];
    }
}
