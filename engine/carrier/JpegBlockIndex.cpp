#include "carrier/JpegBlockIndex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/BesideTask.h"
#include "base/WordBits.h"
#include "carrier/JpegBlockWatcher.h"
#include "carrier/JpegCodec.h"
#include "carrier/JpegLimits.h"
#include "carrier/JpegSampleValue.h"

CJpegBlockIndex::CJpegBlockIndex() = default;
CJpegBlockIndex::~CJpegBlockIndex() = default;

void CJpegBlockIndex::Clear() {
    m_entries.clear();
    m_hints.clear();
    m_residues = CResidueBits();
    m_componentEnds.clear();
}

namespace {

// The nonzero and the odd coefficients of one block, bit k for coefficient k,
// and the block's extremes folded into nMin and nMax.
struct SBlockBits {
    uint64_t nNonzero = 0;
    uint64_t nOdd = 0;
};

#if defined(__SSE2__)
// Eight coefficients to a register, sixteen to a byte mask.
struct SExtremes {
    __m128i min = _mm_setzero_si128();
    __m128i max = _mm_setzero_si128();
    int Min() const { return Fold(min, [](__m128i a, __m128i b) { return _mm_min_epi16(a, b); }); }
    int Max() const { return Fold(max, [](__m128i a, __m128i b) { return _mm_max_epi16(a, b); }); }
    template <typename TOp>
    static int Fold(__m128i v, TOp op) {
        v = op(v, _mm_shuffle_epi32(v, 0x4E));
        v = op(v, _mm_shuffle_epi32(v, 0xB1));
        v = op(v, _mm_shufflelo_epi16(v, 0xB1));
        return static_cast<int16_t>(_mm_extract_epi16(v, 0));
    }
};

SBlockBits ReadBlockBits(const int16_t* pBlock, SExtremes& extremes) {
    SBlockBits bits;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlock + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlock + 16 * i + 8));
        extremes.min = _mm_min_epi16(extremes.min, _mm_min_epi16(a, b));
        extremes.max = _mm_max_epi16(extremes.max, _mm_max_epi16(a, b));
        const auto nZero = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))));
        // The lowest bit shifted to the sign survives the saturating pack.
        const auto nOdd = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_slli_epi16(a, 15), _mm_slli_epi16(b, 15))));
        bits.nNonzero |= uint64_t{~nZero & 0xFFFFu} << (16 * i);
        bits.nOdd |= uint64_t{nOdd} << (16 * i);
    }
    return bits;
}
#else
struct SExtremes {
    int nMin = 0;
    int nMax = 0;
    int Min() const { return nMin; }
    int Max() const { return nMax; }
};

SBlockBits ReadBlockBits(const int16_t* pBlock, SExtremes& extremes) {
    SBlockBits bits;
    for (uint32_t k = 0; k < 64; ++k) {
        bits.nNonzero |= uint64_t{pBlock[k] != 0} << k;
        bits.nOdd |= uint64_t{static_cast<uint16_t>(pBlock[k]) & 1u} << k;
        extremes.nMin = std::min<int>(extremes.nMin, pBlock[k]);
        extremes.nMax = std::max<int>(extremes.nMax, pBlock[k]);
    }
    return bits;
}
#endif

// The bits of nValue at the places set in nMask, packed from bit 0 up.
// Not inlined: inside the index loop the compiler keeps the packed word in
// memory, one store and reload per bit.
[[gnu::noinline]] uint64_t GatherBits(uint64_t nValue, uint64_t nMask) {
    uint64_t nPacked = 0;
    for (unsigned n = 0; nMask != 0; nMask &= nMask - 1, ++n)
        nPacked |= ((nValue >> std::countr_zero(nMask)) & 1) << n;
    return nPacked;
}

}  // namespace

// A stretch of blocks indexed on its own, its samples numbered from zero,
// block after block as they become readable; JoinIndex then joins the
// stretches in order.
struct CJpegBlockIndex::SIndexPart {
    size_t nFrom = 0;
    size_t nNext = 0;  // the first block not yet indexed
    size_t nTo = 0;
    uint64_t nSamples = 0;
    uint64_t nPending = 0;  // residues not yet in a whole word, from bit 0
    std::vector<uint64_t> residueWords;
    SExtremes extremes;
    // Where set, shown the blocks as they are indexed.
    CJpegBlockWatcher* pWatcher = nullptr;
    uint32_t nComponent = 0;

    SIndexPart(size_t nFirst, size_t nEnd) : nFrom(nFirst), nNext(nFirst), nTo(nEnd) {
        // At most 64 samples, so one word of residues, per block; reserved
        // here so that indexing allocates nothing.
        residueWords.reserve(nEnd - nFirst + 1);
    }
};

// Each block's nonzero and odd coefficients are found with vector compares,
// and its residues gathered from those two masks a word at a time. The same
// pass finds the extremes for the range check: almost every picture lies
// within the AC range, and only one that does not is checked coefficient by
// coefficient.
void CJpegBlockIndex::IndexBlocks(SIndexPart& part, int16_t* const* ppBlocks, size_t nUpTo) {
    for (size_t b = part.nNext; b < nUpTo; ++b) {
        const SBlockBits bits = ReadBlockBits(ppBlocks[b], part.extremes);
        m_entries[b] = SBlockEntry{ppBlocks[b], bits.nNonzero, static_cast<uint32_t>(part.nSamples)};
        const uint32_t nCount = CountOnes(bits.nNonzero);
        const uint64_t nResidues = GatherBits(bits.nOdd, bits.nNonzero);
        const auto nUsed = static_cast<unsigned>(part.nSamples % 64);
        part.nPending |= nResidues << nUsed;
        if (nUsed + nCount >= 64) {
            part.residueWords.push_back(part.nPending);
            part.nPending = nUsed == 0 ? 0 : nResidues >> (64 - nUsed);
        }
        part.nSamples += nCount;
        if (part.pWatcher != nullptr) part.pWatcher->See(part.nComponent, b, ppBlocks[b], bits.nNonzero);
    }
    part.nNext = std::max(part.nNext, nUpTo);
}

// Each part's numbers and residues are moved on by the samples of the parts
// before it, and the hints are taken from the finished entries. Returns
// whether every coefficient lies within the AC magnitude that any place can
// hold.
bool CJpegBlockIndex::JoinIndex(std::vector<SIndexPart>& parts) {
    const size_t nBlocks = GetBlockCount();
    uint64_t nTotal = 0;
    for (const SIndexPart& part : parts) nTotal += part.nSamples;
    // DescribeImage keeps the coefficient count, so the sample count too, 32-bit.
    const auto nSamples = static_cast<uint32_t>(nTotal);
    m_entries[nBlocks] = SBlockEntry{nullptr, 0, nSamples};

    std::vector<uint64_t> residueWords(nTotal / 64 + 2, 0);
    uint64_t nBase = 0;
    bool bWithinAcRange = true;
    for (SIndexPart& part : parts) {
        part.residueWords.push_back(part.nPending);
        if (nBase != 0)
            for (size_t b = part.nFrom; b < part.nTo; ++b)
                m_entries[b].nFirstSample += static_cast<uint32_t>(nBase);
        const size_t nWord = nBase / 64;
        const auto nShift = static_cast<unsigned>(nBase % 64);
        for (size_t w = 0; w < part.residueWords.size() && nWord + w < residueWords.size(); ++w) {
            residueWords[nWord + w] |= part.residueWords[w] << nShift;
            if (nShift != 0 && nWord + w + 1 < residueWords.size())
                residueWords[nWord + w + 1] |= part.residueWords[w] >> (64 - nShift);
        }
        nBase += part.nSamples;
        bWithinAcRange = bWithinAcRange && part.extremes.Min() >= -kMaxJpegAcMagnitude &&
                         part.extremes.Max() <= kMaxJpegAcMagnitude;
    }
    m_residues = CResidueBits::FromBits(nSamples, std::move(residueWords));

    m_hints.reserve(nSamples / kSamplesPerHint + 2);
    for (size_t b = 0; b < nBlocks; ++b)
        for (uint64_t nHinted = (m_entries[b].nFirstSample + kSamplesPerHint - 1) / kSamplesPerHint * kSamplesPerHint;
             nHinted < m_entries[b + 1].nFirstSample; nHinted += kSamplesPerHint)
            m_hints.push_back(static_cast<uint32_t>(b));
    m_hints.push_back(nBlocks == 0 ? 0 : static_cast<uint32_t>(nBlocks - 1));
    return bWithinAcRange;
}

// A picture in one scan is indexed while it is decoded: the decoder's monitor
// tells, before each step, how many rows of MCUs it has finished, and a
// second thread indexes the blocks up to there, each component as a part of
// its own, while this one decodes on. The first call, when libjpeg has just
// made its arrays, lists the blocks.
struct CJpegBlockIndex::SRowFeed {
    static constexpr uint32_t kNotListed = UINT32_MAX;
    static constexpr uint32_t kStop = UINT32_MAX - 1;
    static constexpr uint32_t kAll = UINT32_MAX - 2;

    CJpegBlockIndex& index;
    SJpegDecoder& decoder;
    const std::vector<SJpegComponent>& components;
    CUnsetLargeVector<int16_t*>& blocks;
    // The rows of MCUs read, or one of the three marks above.
    std::atomic<uint32_t> nRows{kNotListed};

    void Publish(uint32_t nValue) noexcept {
        nRows.store(nValue, std::memory_order_release);
        nRows.notify_one();
    }

    static void RowsRead(j_decompress_ptr pInfo, void* pContext) {
        auto& feed = *static_cast<SRowFeed*>(pContext);
        if (feed.nRows.load(std::memory_order_relaxed) == kNotListed)
            ListBlocksWhileReading(pInfo, feed.decoder.hugePages, feed.components.data(),
                                   static_cast<int>(feed.components.size()), feed.blocks.data());
        feed.Publish(pInfo->input_iMCU_row);
    }

    // The second thread's work: index what has been read, wait for more.
    void Index(std::vector<SIndexPart>& parts) {
        uint32_t nSeen = kNotListed;
        for (;;) {
            nRows.wait(nSeen, std::memory_order_acquire);
            nSeen = nRows.load(std::memory_order_acquire);
            if (nSeen == kStop) return;
            if (nSeen == kNotListed) continue;
            for (size_t c = 0; c < parts.size(); ++c) {
                const SJpegComponent& component = components[c];
                const uint64_t nRead = uint64_t{nSeen} * component.nVerticalSampling;
                const uint64_t nBlockRows =
                    nSeen == kAll ? component.nBlockRows : std::min<uint64_t>(nRead, component.nBlockRows);
                index.IndexBlocks(parts[c], blocks.data(), parts[c].nFrom + nBlockRows * component.nBlockCols);
            }
            if (nSeen == kAll) return;
        }
    }
};

// The entries are left unwritten until the pass writes them.
void CJpegBlockIndex::Start(const std::vector<SJpegComponent>& components, size_t nBlocks) {
    static_assert(CJpegSampleValue::kModulus == 2, "one residue bit per sample");
    Clear();
    uint64_t nEnd = 0;
    for (const SJpegComponent& component : components) m_componentEnds.push_back(nEnd += component.GetBlockCount());
    m_entries.resize(nBlocks + 1);
}

bool CJpegBlockIndex::ReadAndIndex(SJpegDecoder& decoder, const std::vector<SJpegComponent>& components,
                                   CUnsetLargeVector<int16_t*>& blocks, CJpegBlockWatcher* pWatcher) {
    Start(components, blocks.size());
    std::vector<SIndexPart> parts;
    size_t nStart = 0;
    for (const SJpegComponent& component : components) {
        parts.emplace_back(nStart, nStart + component.GetBlockCount());
        parts.back().nComponent = static_cast<uint32_t>(parts.size() - 1);
        nStart += component.GetBlockCount();
    }
    SRowFeed feed{*this, decoder, components, blocks};
    // Stopped and joined on every way out, before the arrays can go. Where
    // it has no thread of its own, the indexer runs at Join and finds every
    // row read.
    CBesideTask indexer(
        [&feed, &parts, &components, &blocks, pWatcher] {
            if (pWatcher != nullptr && pWatcher->Start(components, blocks.size()))
                for (SIndexPart& part : parts) part.pWatcher = pWatcher;
            feed.Index(parts);
        },
        [&feed] { feed.Publish(SRowFeed::kStop); });
    decoder.monitor.pRowsRead = SRowFeed::RowsRead;
    decoder.monitor.pRowsContext = &feed;
    ReadCoefficients(decoder);
    decoder.monitor.pRowsRead = nullptr;
    decoder.monitor.pRowsContext = nullptr;
    // libjpeg calls the monitor before its first step, so the blocks are
    // listed; the check only guards against a libjpeg that would not.
    if (feed.nRows.load() == SRowFeed::kNotListed)
        ListBlocks(decoder, components.data(), static_cast<int>(components.size()), blocks.data());
    feed.Publish(SRowFeed::kAll);
    indexer.Join();
    return JoinIndex(parts);
}

// A large picture is indexed in two halves on two threads.
bool CJpegBlockIndex::IndexRead(const std::vector<SJpegComponent>& components,
                                const CUnsetLargeVector<int16_t*>& blocks) {
    const size_t nBlocks = blocks.size();
    Start(components, nBlocks);
    const size_t nMiddle = nBlocks >= kBlocksToIndexWhileReading ? nBlocks / 2 : nBlocks;
    std::vector<SIndexPart> parts;
    parts.emplace_back(0, nMiddle);
    if (nMiddle < nBlocks) {
        parts.emplace_back(nMiddle, nBlocks);
        RunSideBySide([&] { IndexBlocks(parts[0], blocks.data(), parts[0].nTo); },
                      [&] { IndexBlocks(parts[1], blocks.data(), parts[1].nTo); });
    } else {
        IndexBlocks(parts[0], blocks.data(), parts[0].nTo);
    }
    return JoinIndex(parts);
}

CResidueBits CJpegBlockIndex::CopyConspicuous() const {
    CResidueBits conspicuous(GetSampleCount(), 2);
    for (size_t b = 0; b < GetBlockCount(); ++b)
        if (m_entries[b].nMask & 1) conspicuous.Set(m_entries[b].nFirstSample, 1);
    return conspicuous;
}

// The blocks follow component after component.
uint32_t CJpegBlockIndex::ClassAt(SPlace place) const {
    const auto nComponent = static_cast<uint32_t>(
        std::upper_bound(m_componentEnds.begin(), m_componentEnds.end(), uint64_t{place.nBlock}) -
        m_componentEnds.begin());
    return nComponent * kBlockSize + place.nIndex;
}

uint32_t CJpegBlockIndex::GetSampleClass(uint32_t nSample) const {
    return ClassAt(Search(nSample));
}

void CJpegBlockIndex::ReadSamplesAt(const uint32_t* pSamples, size_t nCount, uint32_t* pClasses,
                                    int32_t* pIntegers) const {
    // At most a run of this many at a time: their coefficients' lines stay
    // in the cache between the two passes.
    constexpr size_t kRun = 4096;
    std::array<const int16_t*, kRun> coefficients;
    for (size_t nFirst = 0; nFirst < nCount; nFirst += kRun) {
        const size_t nRun = std::min(kRun, nCount - nFirst);
        for (size_t i = 0; i < nRun; ++i) {
            if (pSamples[nFirst + i] >= GetSampleCount()) throw std::out_of_range("no such sample");
            const SPlace place = Search(pSamples[nFirst + i]);
            pClasses[nFirst + i] = ClassAt(place);
            coefficients[i] = m_entries[place.nBlock].pCoefficients + place.nIndex;
            __builtin_prefetch(coefficients[i]);
        }
        for (size_t i = 0; i < nRun; ++i) pIntegers[nFirst + i] = *coefficients[i];
    }
}

void CJpegBlockIndex::ReadSamplesInOrder(uint32_t nFirst, uint32_t nCount, uint32_t* pClasses,
                                         int32_t* pIntegers) const {
    if (nCount == 0) return;
    if (uint64_t{nFirst} + nCount > GetSampleCount()) throw std::out_of_range("no such sample");
    SPlace place = Search(nFirst);
    // The component of place.nBlock.
    uint32_t nComponent = 0;
    for (uint32_t i = 0;;) {
        while (place.nBlock >= m_componentEnds[nComponent]) ++nComponent;
        pClasses[i] = nComponent * kBlockSize + place.nIndex;
        pIntegers[i] = m_entries[place.nBlock].pCoefficients[place.nIndex];
        if (++i == nCount) break;
        place = NextPlace(place);
    }
}
