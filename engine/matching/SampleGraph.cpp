#include "matching/SampleGraph.h"

#include <algorithm>
#include <unordered_map>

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
    : m_nGroupSize(carrier.m_nGroupSize), m_nModulus(carrier.m_nModulus), m_embedding(embedding) {
    g_pGraph = this;
    std::vector<uint8_t> symbols;
    CollectGroups(carrier, record, order, symbols);
    MakeDistinctValues(carrier);
    MakeVertices(symbols);
    MakeNeighbourTables(carrier);
    MakeEntryLists();
    CountPartners();
}

CSampleGraph::~CSampleGraph() {
    if (g_pGraph == this) g_pGraph = nullptr;
}

// Keeps the positions and the target symbol of every group whose residues do
// not already sum to its symbol; the others need nothing.
void CSampleGraph::CollectGroups(CCarrierFile& carrier, const CBitBuffer& record, CSampleOrder& order,
                                 std::vector<uint8_t>& symbols) {
    m_nGroups = static_cast<uint32_t>(carrier.GetGroupRule().GroupsForBits(record.GetBitCount()));
    const bool bMarkRecord = m_embedding == EEmbedding::SameClass;
    if (bMarkRecord) m_inRecord.assign(carrier.GetSampleCount(), false);
    std::vector<uint32_t> group(m_nGroupSize);
    for (uint32_t g = 0; g < m_nGroups; ++g) {
        unsigned nSum = 0;
        for (uint16_t j = 0; j < m_nGroupSize; ++j) {
            group[j] = order.GetPosition(static_cast<uint32_t>(uint64_t{m_nGroupSize} * g + j));
            nSum = (nSum + carrier.GetSampleResidue(group[j])) % m_nModulus;
            if (bMarkRecord) m_inRecord[group[j]] = true;
        }
        const uint8_t nSymbol = record.GetSymbol(g);
        if (nSymbol == nSum) continue;
        m_positionStore.insert(m_positionStore.end(), group.begin(), group.end());
        symbols.push_back(nSymbol);
    }
}

// One value object per distinct sample value (with EEmbedding::SameClass, per
// value and class: the same number in two classes is two values, which is
// what keeps exchanges inside a class), numbered in order of first
// appearance; every sample then points at the shared object of its value.
// Values are looked up by their integer first, so an object is made only for
// a value not seen before.
void CSampleGraph::MakeDistinctValues(CCarrierFile& carrier) {
    const bool bByClass = m_embedding == EEmbedding::SameClass;
    std::unordered_map<uint64_t, CSampleValue*> known;
    m_valueStore.reserve(m_positionStore.size());
    for (const uint32_t nPosition : m_positionStore) {
        const uint32_t nClass = bByClass ? carrier.GetSampleClass(nPosition) : 0;
        const uint64_t nKey =
            uint64_t{nClass} << 32 | static_cast<uint32_t>(carrier.GetSampleInteger(nPosition));
        auto [found, bInserted] = known.try_emplace(nKey, nullptr);
        if (bInserted) {
            std::unique_ptr<CSampleValue> pValue = carrier.GetSampleValue(nPosition);
            pValue->m_nIndex = static_cast<int32_t>(m_distinctValues.size());
            found->second = pValue.get();
            m_distinctValues.push_back(std::move(pValue));
            m_valueClasses.push_back(nClass);
        }
        m_valueStore.push_back(found->second);
    }
    m_valueExchangeable.assign(m_distinctValues.size(), true);
    if (bByClass) NumberByClass(carrier);
}

// The values of one class get consecutive numbers, in order of first
// appearance within the class, so the carrier can be handed one class at a
// time to build its neighbour tables.
void CSampleGraph::NumberByClass(const CCarrierFile& carrier) {
    std::vector<size_t> order(m_distinctValues.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return m_valueClasses[a] < m_valueClasses[b]; });
    std::vector<std::unique_ptr<CSampleValue>> values(order.size());
    std::vector<uint32_t> classes(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        values[i] = std::move(m_distinctValues[order[i]]);
        values[i]->m_nIndex = static_cast<int32_t>(i);
        classes[i] = m_valueClasses[order[i]];
        m_valueExchangeable[i] = !carrier.IsConspicuousClass(classes[i]);
    }
    m_distinctValues = std::move(values);
    m_valueClasses = std::move(classes);
}

// The carrier's tables, one class at a time: the carrier places a value's
// list by its m_nIndex, so each class is handed over numbered from 0 and
// given back its own numbers afterwards. A value that may not be exchanged
// keeps empty lists and so has no edge.
void CSampleGraph::MakeNeighbourTables(const CCarrierFile& carrier) {
    std::vector<CSampleValue*> values;
    values.reserve(m_distinctValues.size());
    for (const auto& pValue : m_distinctValues) values.push_back(pValue.get());
    if (m_embedding == EEmbedding::AnyPair) {
        m_neighbourTables = carrier.BuildNeighbourTables(values);
        return;
    }
    m_neighbourTables.assign(m_nModulus, std::vector<std::vector<CSampleValue*>>(values.size()));
    for (size_t nFirst = 0; nFirst < values.size();) {
        size_t nEnd = nFirst;
        while (nEnd < values.size() && m_valueClasses[nEnd] == m_valueClasses[nFirst]) ++nEnd;
        if (m_valueExchangeable[nFirst]) {
            const std::vector<CSampleValue*> classValues(values.begin() + nFirst, values.begin() + nEnd);
            for (CSampleValue* pValue : classValues) pValue->m_nIndex -= static_cast<int32_t>(nFirst);
            CNeighbourTables classTables = carrier.BuildNeighbourTables(classValues);
            for (CSampleValue* pValue : classValues) pValue->m_nIndex += static_cast<int32_t>(nFirst);
            for (uint8_t r = 0; r < m_nModulus; ++r)
                for (size_t i = 0; i < classValues.size(); ++i)
                    m_neighbourTables[r][nFirst + i] = std::move(classTables[r][i]);
        }
        nFirst = nEnd;
    }
}

bool CSampleGraph::MayExchange(const CSampleValue& a, const CSampleValue& b) const {
    return a.IsNeighbour(b) && m_valueClasses[a.m_nIndex] == m_valueClasses[b.m_nIndex] &&
           m_valueExchangeable[a.m_nIndex];
}

void CSampleGraph::MakeVertices(const std::vector<uint8_t>& symbols) {
    const size_t n = m_nGroupSize;
    m_wantedStore.resize(m_positionStore.size());
    m_vertices.resize(symbols.size());
    for (size_t i = 0; i < m_vertices.size(); ++i) {
        CGroupVertex& vertex = m_vertices[i];
        vertex.m_nVertex = static_cast<uint32_t>(i);
        vertex.m_samplePositions = std::span<uint32_t>(m_positionStore).subspan(i * n, n);
        vertex.m_sampleValues = std::span<CSampleValue*>(m_valueStore).subspan(i * n, n);
        vertex.m_wantedResidues = std::span<uint8_t>(m_wantedStore).subspan(i * n, n);

        unsigned nSum = 0;
        for (size_t j = 0; j < n; ++j) nSum = (nSum + vertex.m_sampleValues[j]->m_nResidue) % m_nModulus;
        unsigned nTarget = symbols[i];
        if (nTarget < nSum) nTarget += m_nModulus;
        const unsigned nDelta = nTarget - nSum;
        for (size_t j = 0; j < n; ++j)
            vertex.m_wantedResidues[j] =
                static_cast<uint8_t>((vertex.m_sampleValues[j]->m_nResidue + nDelta) % m_nModulus);

        for (size_t j = 0; j < n; ++j) {
            for (size_t l = j + 1; l < n; ++l) {
                const CSampleValue& a = *vertex.m_sampleValues[j];
                const CSampleValue& b = *vertex.m_sampleValues[l];
                if (MayExchange(a, b) && vertex.m_wantedResidues[j] == b.m_nResidue &&
                    vertex.m_wantedResidues[l] == a.m_nResidue)
                    vertex.m_nSelfPairs += 2;
            }
        }
    }
}

void CSampleGraph::MakeEntryLists() {
    const size_t nLists = m_distinctValues.size() * m_nModulus;
    m_presentEntries.assign(nLists, CEntryList{});
    m_removedEntries.assign(nLists, CEntryList{});
    m_presentCounts.assign(nLists, 0);
    m_removedCounts.assign(nLists, 0);
    m_entryNext.assign(m_positionStore.size(), kNoEntry);
    m_entryPrev.assign(m_positionStore.size(), kNoEntry);
    for (uint32_t nEntry = 0; nEntry < m_positionStore.size(); ++nEntry) {
        const size_t nList = ListIndex(*m_valueStore[nEntry], m_wantedStore[nEntry]);
        Append(m_presentEntries[nList], nEntry);
        ++m_presentCounts[nList];
    }
}

// v.m_pCounts[r]: the present samples that a sample of value v wanting r
// could exchange with: their value is a neighbour of v with residue r, and
// they want v's residue.
void CSampleGraph::CountPartners() {
    for (const auto& pValue : m_distinctValues) {
        for (uint8_t r = 0; r < m_nModulus; ++r) {
            int32_t nCount = 0;
            for (const CSampleValue* pNeighbour : m_neighbourTables[r][pValue->m_nIndex])
                nCount += m_presentCounts[ListIndex(*pNeighbour, pValue->m_nResidue)];
            pValue->m_pCounts[r] = nCount;
        }
    }
}

uint32_t CSampleGraph::Degree(const CGroupVertex& vertex) const {
    uint32_t nSum = 0;
    for (size_t i = 0; i < vertex.m_sampleValues.size(); ++i)
        nSum += static_cast<uint32_t>(vertex.m_sampleValues[i]->m_pCounts[vertex.m_wantedResidues[i]]);
    return nSum > vertex.m_nSelfPairs ? nSum - vertex.m_nSelfPairs : 0;
}

void CSampleGraph::RemoveVertex(CGroupVertex& vertex) {
    if (!vertex.m_bPresent) return;
    for (size_t i = 0; i < vertex.m_sampleValues.size(); ++i) {
        const CSampleValue& value = *vertex.m_sampleValues[i];
        for (CSampleValue* pNeighbour : m_neighbourTables[vertex.m_wantedResidues[i]][value.m_nIndex])
            pNeighbour->DecrementCount(value.m_nResidue);
    }
    MoveSamples(vertex, false);
    vertex.m_bPresent = false;
}

void CSampleGraph::RestoreVertex(CGroupVertex& vertex) {
    if (vertex.m_bPresent) return;
    for (size_t i = 0; i < vertex.m_sampleValues.size(); ++i) {
        const CSampleValue& value = *vertex.m_sampleValues[i];
        for (CSampleValue* pNeighbour : m_neighbourTables[vertex.m_wantedResidues[i]][value.m_nIndex])
            pNeighbour->IncrementCount(value.m_nResidue);
    }
    MoveSamples(vertex, true);
    vertex.m_bPresent = true;
}

void CSampleGraph::RestoreAll() {
    for (CGroupVertex& vertex : m_vertices) RestoreVertex(vertex);
}

// Moves every entry of the vertex to the end of the other kind of list of its
// value; the order of present lists after a restore is what later best-edge
// searches meet.
void CSampleGraph::MoveSamples(CGroupVertex& vertex, bool bToPresent) {
    for (uint16_t i = 0; i < m_nGroupSize; ++i) {
        const uint32_t nEntry = vertex.m_nVertex * uint32_t{m_nGroupSize} + i;
        const size_t nList = ListIndex(*vertex.m_sampleValues[i], vertex.m_wantedResidues[i]);
        auto& from = bToPresent ? m_removedEntries : m_presentEntries;
        auto& to = bToPresent ? m_presentEntries : m_removedEntries;
        auto& fromCounts = bToPresent ? m_removedCounts : m_presentCounts;
        auto& toCounts = bToPresent ? m_presentCounts : m_removedCounts;
        Unlink(from[nList], nEntry);
        Append(to[nList], nEntry);
        --fromCounts[nList];
        ++toCounts[nList];
    }
}

uint32_t CSampleGraph::FirstPresentEntry(const CSampleValue& value, uint8_t nWanted) const {
    return m_presentEntries[ListIndex(value, nWanted)].m_nHead;
}

int32_t CSampleGraph::GetPresentCount(const CSampleValue& value, uint8_t nWanted) const {
    return m_presentCounts[ListIndex(value, nWanted)];
}

size_t CSampleGraph::ListIndex(const CSampleValue& value, uint8_t nWanted) const {
    return static_cast<size_t>(value.m_nIndex) * m_nModulus + nWanted;
}

void CSampleGraph::Append(CEntryList& list, uint32_t nEntry) {
    m_entryPrev[nEntry] = list.m_nTail;
    m_entryNext[nEntry] = kNoEntry;
    if (list.m_nTail == kNoEntry)
        list.m_nHead = nEntry;
    else
        m_entryNext[list.m_nTail] = nEntry;
    list.m_nTail = nEntry;
}

void CSampleGraph::Unlink(CEntryList& list, uint32_t nEntry) {
    const uint32_t nPrev = m_entryPrev[nEntry];
    const uint32_t nNext = m_entryNext[nEntry];
    if (nPrev == kNoEntry)
        list.m_nHead = nNext;
    else
        m_entryNext[nPrev] = nNext;
    if (nNext == kNoEntry)
        list.m_nTail = nPrev;
    else
        m_entryPrev[nNext] = nPrev;
}
