#include "carrier/JpegCarrier.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/BesideTask.h"
#include "base/Cancellation.h"
#include "base/WordBits.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/JpegChunks.h"
#include "carrier/JpegCodec.h"
#include "carrier/JpegLimits.h"
#include "carrier/JpegMarkers.h"
#include "carrier/JpegSampleValue.h"

namespace {

[[noreturn]] void ThrowReadError(const char* szText) {
    throw CEngineException(std::string(Messages::kJpegReadPrefix) + szText);
}

uint64_t CeilDiv(uint64_t nValue, uint64_t nDivisor) {
    return (nValue + nDivisor - 1) / nDivisor;
}

}  // namespace

CJpegCarrier::CJpegCarrier(std::unique_ptr<CByteStream> pStream, CJpegBlockWatcher* pWatcher)
    : m_pWatcher(pWatcher) {
    m_nGroupSize = 3;
    m_nNeighbourDistance = CJpegSampleValue::kNeighbourDistance;
    m_nModulus = CJpegSampleValue::kModulus;
    Load(std::move(pStream));
}

CJpegCarrier::~CJpegCarrier() = default;

void CJpegCarrier::Load(std::unique_ptr<CByteStream> pStream) {
    FILE* pFile = pStream ? pStream->GetFile() : nullptr;
    CCarrierFile::Load(std::move(pStream));
    m_pDecoder.reset();
    m_bSaved = false;
    m_bUncodableWritten = false;
    m_bChanged = false;
    if (m_pWatcher != nullptr) m_pWatcher->Forget();
    m_components.clear();
    m_blocks.clear();
    m_entries.clear();
    m_hints.clear();
    m_residues = CResidueBits();
    m_writeCursor = SCursor();
    m_segments.clear();
    m_trailer.Clear();
    m_strDamage.clear();

    if (pFile == nullptr) throw CEngineException(Messages::kReadError);
    const std::vector<SJpegSegmentPlace> places = LocateSegments(pFile);
    rewind(pFile);  // the format detection and the walk have read the first bytes

    m_pDecoder = std::make_unique<SJpegDecoder>();
    CreateDecoder(*m_pDecoder);
    ReadHeader(*m_pDecoder, pFile);
    DescribeImage();
    uint64_t nBlocks = 0;
    for (const SComponent& component : m_components)
        nBlocks += component.GetBlockCount();
    // Beyond libjpeg's memory limit it refuses the frame itself, unallocated.
    const bool bWithinMemory = nBlocks * sizeof(JBLOCK) <= static_cast<uint64_t>(kMaxJpegMemory);
    if (bWithinMemory) {
        const std::string strRefusal =
            JudgeFrameAgainstData(m_nImageWidth, m_nImageHeight, nBlocks,
                                  CountEntropyCodedBytes(fileno(pFile)), m_pDecoder->info.arith_code != 0);
        if (!strRefusal.empty()) ThrowReadError(strRefusal.c_str());
    }
    try {
        m_blocks.assign(nBlocks, nullptr);
        bool bWithinAcRange = false;
        if (nBlocks >= kBlocksToIndexWhileReading && HasOneScan(*m_pDecoder)) {
            bWithinAcRange = IndexSamplesWhileReading();
        } else {
            bWithinAcRange = ReadThenIndexSamples();
        }
        if (const char* pszWarning = GetCodedDataWarning(*m_pDecoder)) m_strDamage = pszWarning;
        KeepWhatSurroundsThePicture(pFile, places);
        if (!bWithinAcRange && HasUncodableCoefficient())
            throw DamagedPictureError(kCoefficientOutOfRange);
    } catch (const std::bad_alloc&) {
        ThrowReadError(kNotEnoughMemory);
    }
}

// The segments, and what follows the picture's end. An MPF segment stays
// only with the later pictures it points to, and only where its place in
// the input is known, since its offsets count from there.
void CJpegCarrier::KeepWhatSurroundsThePicture(FILE* pFile, const std::vector<SJpegSegmentPlace>& places) {
    m_segments = CollectSegments(m_pDecoder->info, places);
    m_trailer.Read(pFile, GetPictureByteCount(*m_pDecoder));
    std::erase_if(m_segments, [this](const CJpegSegment& segment) {
        return IsMultiPicture(segment) && (m_trailer.IsEmpty() || segment.m_bAfterFrame || segment.m_nInputOffset == 0);
    });
}

// Block counts follow the frame header alone. The padding blocks that libjpeg
// keeps to complete its MCUs are neither read nor written.
void CJpegCarrier::DescribeImage() {
    const jpeg_decompress_struct& info = m_pDecoder->info;
    m_nImageWidth = info.image_width;
    m_nImageHeight = info.image_height;
    int nMaxH = 1;
    int nMaxV = 1;
    for (int c = 0; c < info.num_components; ++c) {
        nMaxH = std::max(nMaxH, info.comp_info[c].h_samp_factor);
        nMaxV = std::max(nMaxV, info.comp_info[c].v_samp_factor);
    }
    uint64_t nCount = 0;
    m_components.resize(info.num_components);
    for (int c = 0; c < info.num_components; ++c) {
        SComponent& component = m_components[c];
        component.nHorizontalSampling = info.comp_info[c].h_samp_factor;
        component.nVerticalSampling = info.comp_info[c].v_samp_factor;
        uint64_t nRows = CeilDiv(uint64_t{m_nImageHeight} * component.nVerticalSampling, 8 * uint64_t(nMaxV));
        uint64_t nCols =
            CeilDiv(uint64_t{m_nImageWidth} * component.nHorizontalSampling, 8 * uint64_t(nMaxH));
        component.nBlockRows = static_cast<uint32_t>(nRows);
        component.nBlockCols = static_cast<uint32_t>(nCols);
        nCount += nRows * nCols * DCTSIZE2;
    }
    // Sample numbers and coefficient indices are 32-bit.
    if (nCount > std::numeric_limits<uint32_t>::max()) {
        throw CEngineException(std::string(Messages::kJpegReadPrefix) + kTooManyCoefficients);
    }
}

// Row by row, the blocks of a row being one array.
bool CJpegCarrier::HasUncodableCoefficient() const {
    size_t nBlock = 0;
    for (const SComponent& component : m_components)
        for (uint32_t nRow = 0; nRow < component.nBlockRows; ++nRow, nBlock += component.nBlockCols)
            if (::HasUncodableCoefficient(m_blocks[nBlock], component.nBlockCols)) return true;
    return false;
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
struct CJpegCarrier::SIndexPart {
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
void CJpegCarrier::IndexBlocks(SIndexPart& part, size_t nUpTo) {
    for (size_t b = part.nNext; b < nUpTo; ++b) {
        const SBlockBits bits = ReadBlockBits(m_blocks[b], part.extremes);
        m_entries[b] = SBlockEntry{m_blocks[b], bits.nNonzero, static_cast<uint32_t>(part.nSamples)};
        const uint32_t nCount = CountOnes(bits.nNonzero);
        const uint64_t nResidues = GatherBits(bits.nOdd, bits.nNonzero);
        const auto nUsed = static_cast<unsigned>(part.nSamples % 64);
        part.nPending |= nResidues << nUsed;
        if (nUsed + nCount >= 64) {
            part.residueWords.push_back(part.nPending);
            part.nPending = nUsed == 0 ? 0 : nResidues >> (64 - nUsed);
        }
        part.nSamples += nCount;
        if (part.pWatcher != nullptr) part.pWatcher->See(part.nComponent, b, m_blocks[b], bits.nNonzero);
    }
    part.nNext = std::max(part.nNext, nUpTo);
}

// Each part's numbers and residues are moved on by the samples of the parts
// before it, and the hints are taken from the finished entries. Returns
// whether every coefficient lies within the AC magnitude that any place can
// hold.
bool CJpegCarrier::JoinIndex(std::vector<SIndexPart>& parts) {
    const size_t nBlocks = m_blocks.size();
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
struct CJpegCarrier::SRowFeed {
    static constexpr uint32_t kNotListed = UINT32_MAX;
    static constexpr uint32_t kStop = UINT32_MAX - 1;
    static constexpr uint32_t kAll = UINT32_MAX - 2;

    CJpegCarrier& carrier;
    // The rows of MCUs read, or one of the three marks above.
    std::atomic<uint32_t> nRows{kNotListed};

    void Publish(uint32_t nValue) noexcept {
        nRows.store(nValue, std::memory_order_release);
        nRows.notify_one();
    }

    static void RowsRead(j_decompress_ptr pInfo, void* pContext) {
        auto& feed = *static_cast<SRowFeed*>(pContext);
        CJpegCarrier& carrier = feed.carrier;
        if (feed.nRows.load(std::memory_order_relaxed) == kNotListed)
            ListBlocksWhileReading(pInfo, carrier.m_pDecoder->hugePages, carrier.m_components.data(),
                                   carrier.GetComponentCount(), carrier.m_blocks.data());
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
                const SComponent& component = carrier.m_components[c];
                const uint64_t nRead = uint64_t{nSeen} * component.nVerticalSampling;
                const uint64_t nBlockRows =
                    nSeen == kAll ? component.nBlockRows : std::min<uint64_t>(nRead, component.nBlockRows);
                carrier.IndexBlocks(parts[c], parts[c].nFrom + nBlockRows * component.nBlockCols);
            }
            if (nSeen == kAll) return;
        }
    }
};

bool CJpegCarrier::IndexSamplesWhileReading() {
    static_assert(CJpegSampleValue::kModulus == 2, "one residue bit per sample");
    m_entries.resize(m_blocks.size() + 1);  // left unwritten until the pass writes it
    std::vector<SIndexPart> parts;
    size_t nStart = 0;
    for (const SComponent& component : m_components) {
        parts.emplace_back(nStart, nStart + component.GetBlockCount());
        parts.back().nComponent = static_cast<uint32_t>(parts.size() - 1);
        nStart += component.GetBlockCount();
    }
    SRowFeed feed{*this};
    // Stopped and joined on every way out, before the arrays can go. Where
    // it has no thread of its own, the indexer runs at Join and finds every
    // row read.
    CBesideTask indexer(
        [this, &feed, &parts] {
            if (m_pWatcher != nullptr && m_pWatcher->Start(m_components, m_blocks.size()))
                for (SIndexPart& part : parts) part.pWatcher = m_pWatcher;
            feed.Index(parts);
        },
        [&feed] { feed.Publish(SRowFeed::kStop); });
    m_pDecoder->monitor.pRowsRead = SRowFeed::RowsRead;
    m_pDecoder->monitor.pRowsContext = &feed;
    ReadCoefficients(*m_pDecoder);
    m_pDecoder->monitor.pRowsRead = nullptr;
    m_pDecoder->monitor.pRowsContext = nullptr;
    // libjpeg calls the monitor before its first step, so the blocks are
    // listed; the check only guards against a libjpeg that would not.
    if (feed.nRows.load() == SRowFeed::kNotListed)
        ListBlocks(*m_pDecoder, m_components.data(), GetComponentCount(), m_blocks.data());
    feed.Publish(SRowFeed::kAll);
    indexer.Join();
    return JoinIndex(parts);
}

// The whole picture is read, then indexed: a large one in two halves on two
// threads.
bool CJpegCarrier::ReadThenIndexSamples() {
    ReadCoefficients(*m_pDecoder);
    ListBlocks(*m_pDecoder, m_components.data(), GetComponentCount(), m_blocks.data());
    static_assert(CJpegSampleValue::kModulus == 2, "one residue bit per sample");
    const size_t nBlocks = m_blocks.size();
    m_entries.resize(nBlocks + 1);  // left unwritten until the pass writes it
    const size_t nMiddle = nBlocks >= kBlocksToIndexWhileReading ? nBlocks / 2 : nBlocks;
    std::vector<SIndexPart> parts;
    parts.emplace_back(0, nMiddle);
    if (nMiddle < nBlocks) {
        parts.emplace_back(nMiddle, nBlocks);
        RunSideBySide([&] { IndexBlocks(parts[0], parts[0].nTo); }, [&] { IndexBlocks(parts[1], parts[1].nTo); });
    } else {
        IndexBlocks(parts[0], parts[0].nTo);
    }
    return JoinIndex(parts);
}

// The hints bound the blocks that can hold the sample: from the one holding
// the hint's sample to the one holding the next hint's, whose successor
// starts beyond the sample (or is the count after the last block).
CJpegCarrier::SPlace CJpegCarrier::Search(uint32_t nSample) const {
    const uint32_t nHint = nSample / kSamplesPerHint;
    const SBlockEntry* pEntries = m_entries.data();
    const SBlockEntry* pAfter =
        std::upper_bound(pEntries + m_hints[nHint], pEntries + m_hints[nHint + 1] + 2, nSample,
                         [](uint32_t n, const SBlockEntry& entry) { return n < entry.nFirstSample; });
    const auto nBlock = static_cast<uint32_t>(pAfter - pEntries - 1);
    const SBlockEntry& entry = pEntries[nBlock];
    return SPlace{nBlock, SelectBit(entry.nMask, nSample - entry.nFirstSample)};
}

CResidueBits CJpegCarrier::CopyConspicuous() const {
    CResidueBits conspicuous(GetSampleCount(), 2);
    for (size_t b = 0; b < m_blocks.size(); ++b)
        if (m_entries[b].nMask & 1) conspicuous.Set(m_entries[b].nFirstSample, 1);
    return conspicuous;
}

std::array<uint16_t, 64> CJpegCarrier::GetQuantTable(int nComponent) const {
    const jpeg_decompress_struct& info = m_pDecoder->info;
    const jpeg_component_info& component = info.comp_info[nComponent];
    // The decoder latches each component's table as its first scan starts.
    const JQUANT_TBL* pTable = component.quant_table != nullptr ? component.quant_table
                                                                : info.quant_tbl_ptrs[component.quant_tbl_no];
    std::array<uint16_t, 64> steps{};
    if (pTable == nullptr) throw std::logic_error("a component without quantization table");
    for (int k = 0; k < 64; ++k) steps[k] = pTable->quantval[k];
    return steps;
}

uint32_t CJpegCarrier::GetSamplePosition(uint32_t nSample) const {
    if (nSample >= GetSampleCount()) throw std::out_of_range("no such sample");
    const SPlace place = Search(nSample);
    return place.nBlock * static_cast<uint32_t>(kBlockSize) + place.nIndex;
}

void CJpegCarrier::Save(CByteStream& output) {
    Write(output, nullptr);
}

// The file is handed to a second decoder on a thread of its own while the
// encoder writes it, chunk after chunk; both walk the whole picture, so the
// check then costs little more than the writing. Meanwhile this thread
// writes, syncs the file and runs carriesToo. The reader is ended and joined
// on every way out.
bool CJpegCarrier::SaveAndCheck(CByteStream& output, const std::function<bool()>& carriesToo) {
    CJpegChunkChannel channel(m_nChunkBytes);
    bool bHolds = false;
    // Where the reader has no thread of its own it reads the finished file
    // at Join, from the chunks the channel keeps.
    CBesideTask reader(
        [this, &channel, &bHolds] {
            SJpegDecoder decoder;
            SJpegChunkSource source;
            CreateDecoder(decoder);
            ReadHeader(decoder, source, channel);
            bHolds = HoldsThisImage(decoder);
        },
        [&channel] { channel.End(); });
    Write(output, &channel);
    // Synced while the reader finishes; the sync at Close then finds little
    // or nothing left to write.
    output.Flush();
    const bool bCarries = carriesToo();
    channel.End();
    try {
        reader.Join();
    } catch (...) {
        if (bCarries) throw;
    }
    return bCarries && bHolds;
}

// The order of the calls is fixed: the block arrays the compressor writes
// belong to the decompression object and are released with it, and libjpeg
// reads them only in jpeg_finish_compress. So the compressor is finished and
// destroyed here, and the decompressor lives on with the carrier, whose
// coefficients, written or not, are still those arrays.
void CJpegCarrier::Write(CByteStream& file, CJpegChunkChannel* pChannel) {
    if (!m_pDecoder || m_bSaved)
        throw CEngineException(std::string(Messages::kJpegWritePrefix) + kAlreadySaved);
    // The load refused every picture with a coefficient out of range, so
    // only a value written since can be one.
    if (m_bUncodableWritten)
        throw CEngineException(std::string(Messages::kJpegWritePrefix) + kCoefficientOutOfRange);
    FILE* pFile = file.GetFile();
    if (pFile == nullptr) throw CEngineException(Messages::kWriteError);
    SJpegCoding coding = DescribeCoding(m_pDecoder->info, m_pDecoder->monitor);
    ChooseHuffmanTables(coding, m_blocks.data(), m_components.data(), m_nImageWidth, m_nImageHeight);
    Cancellation::ThrowIfRequested();
    m_bStandardProgression = coding.script.bStandardProgression;
    {
        SJpegEncoder encoder;
        CreateEncoder(encoder);
        const SJpegOutput output{&coding, m_segments.data(), m_segments.size(), pChannel};
        WriteImage(encoder, *m_pDecoder, pFile, output);
    }
    m_trailer.WriteAfter(pFile, m_segments);
    m_bSaved = true;
}

bool CJpegCarrier::IsWrittenIn(const std::string& strPath) const {
    CByteStream stream(strPath, CByteStream::EMode::Read);
    SJpegDecoder decoder;
    CreateDecoder(decoder);
    ReadHeader(decoder, stream.GetFile());
    return HoldsThisImage(decoder);
}

// After the header: the same layout, then the same coefficients.
bool CJpegCarrier::HoldsThisImage(SJpegDecoder& decoder) const {
    const jpeg_decompress_struct& info = decoder.info;
    if (info.image_width != m_nImageWidth || info.image_height != m_nImageHeight ||
        info.num_components != GetComponentCount())
        return false;
    for (int c = 0; c < info.num_components; ++c) {
        if (info.comp_info[c].h_samp_factor != m_components[c].nHorizontalSampling ||
            info.comp_info[c].v_samp_factor != m_components[c].nVerticalSampling)
            return false;
    }
    return ReadAndCompareBlocks(decoder, m_components.data(), GetComponentCount(), m_blocks.data());
}

uint32_t CJpegCarrier::GetSampleCount() const {
    return m_residues.GetCount();
}

int32_t CJpegCarrier::GetSampleInteger(uint32_t nSample) const {
    return CoefficientOf(nSample);
}

std::unique_ptr<CSampleValue> CJpegCarrier::GetSampleValue(uint32_t nSample) const {
    return std::make_unique<CJpegSampleValue>(CoefficientOf(nSample));
}

// A one-step change that would leave what the entropy coder can hold goes one
// step the other way: the group's residue changes alike, and no hide fails
// for a coefficient at the edge.
void CJpegCarrier::SetSampleValue(uint32_t nSample, const CSampleValue& value) {
    WriteAt(Locate(nSample, m_writeCursor), nSample, value);
}

void CJpegCarrier::WriteAt(SPlace place, uint32_t nSample, const CSampleValue& value) {
    int16_t& nCoefficient = m_entries[place.nBlock].pCoefficients[place.nIndex];
    nCoefficient = StepWithinCodableRange(nCoefficient, static_cast<const CJpegSampleValue&>(value).m_nCoefficient,
                                          place.nIndex == 0);
    m_bUncodableWritten = m_bUncodableWritten || !IsCodable(nCoefficient, place.nIndex == 0);
    m_bChanged = true;
    m_residues.Set(nSample, CJpegSampleValue::ResidueOf(nCoefficient));
}

namespace {

// Stable, by sample number: two passes of sixteen bits each.
void SortBySample(std::vector<CSampleWrite>& writes) {
    std::vector<CSampleWrite> other(writes.size());
    for (const unsigned nShift : {0u, 16u}) {
        std::vector<size_t> starts(size_t{1} << 16 | 1, 0);
        for (const CSampleWrite& write : writes) ++starts[((write.nSample >> nShift) & 0xFFFF) + 1];
        for (size_t d = 1; d < starts.size(); ++d) starts[d] += starts[d - 1];
        for (const CSampleWrite& write : writes) other[starts[(write.nSample >> nShift) & 0xFFFF]++] = write;
        writes.swap(other);
    }
}

}  // namespace

void CJpegCarrier::SetSampleValues(std::vector<CSampleWrite>& writes) {
    // A few writes are cheaper looked up where they are than sorted.
    constexpr size_t kFewWrites = 4096;
    if (writes.size() > kFewWrites)
        SortBySample(writes);
    else
        std::sort(writes.begin(), writes.end(),
                  [](const CSampleWrite& a, const CSampleWrite& b) { return a.nSample < b.nSample; });
    for (const CSampleWrite& write : writes) {
        if (write.nSample >= GetSampleCount()) throw std::out_of_range("no such sample");
        WriteAt(Search(write.nSample), write.nSample, *write.pValue);
    }
}


// A trailer describes the photo too, and the later pictures of an MPO file
// go with the MPF segment that lists them.
void CJpegCarrier::StripMetadata() {
    std::erase_if(m_segments, [](const CJpegSegment& segment) { return !IsColourSegment(segment); });
    m_trailer.Clear();
}

const char* CJpegCarrier::GetCodingNote() const {
    return m_bStandardProgression ? Messages::kStandardProgressionUsed : nullptr;
}

// The pairwise form appends value a to the list of value b for every a in
// list order; taking each value's neighbours from the sorted values and then
// restoring list order gives the same lists before the shared sort, so the
// same tables after it.
CNeighbourTables CJpegCarrier::BuildNeighbourTables(const std::vector<CSampleValue*>& values) const {
    CNeighbourTables tables(m_nModulus, std::vector<std::vector<CSampleValue*>>(values.size()));
    std::vector<size_t> byValue(values.size());
    for (size_t i = 0; i < byValue.size(); ++i) byValue[i] = i;
    std::sort(byValue.begin(), byValue.end(),
              [&values](size_t a, size_t b) { return values[a]->m_nValue < values[b]->m_nValue; });
    const int64_t nReach = m_nNeighbourDistance;
    std::vector<size_t> near;
    for (size_t b = 0; b < values.size(); ++b) {
        const int64_t nValue = values[b]->m_nValue;
        auto first = std::lower_bound(byValue.begin(), byValue.end(), nValue - nReach,
                                      [&values](size_t i, int64_t n) { return values[i]->m_nValue < n; });
        near.clear();
        for (auto it = first; it != byValue.end() && values[*it]->m_nValue <= nValue + nReach; ++it)
            if (*it != b) near.push_back(*it);
        std::sort(near.begin(), near.end());
        for (const size_t a : near) tables[values[a]->m_nResidue][values[b]->m_nIndex].push_back(values[a]);
    }
    for (const CSampleValue* pValue : values)
        for (auto& table : tables) SortByDistanceFrom(*pValue, table[pValue->m_nIndex]);
    return tables;
}
