#include "carrier/JpegCarrier.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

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

uint64_t FileSizeOf(FILE* pFile) {
    struct stat status {};
    return fstat(fileno(pFile), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

uint64_t CeilDiv(uint64_t nValue, uint64_t nDivisor) {
    return (nValue + nDivisor - 1) / nDivisor;
}

// A thread that reads what a channel carries. Joining ends the channel first,
// so a reader still waiting for a file whose writing failed stops at once;
// the destructor joins on every way out.
class CJoinedReader {
public:
    CJoinedReader(CJpegChunkChannel& channel, std::function<void()> read)
        : m_channel(channel), m_thread(std::move(read)) {}
    ~CJoinedReader() { Join(); }
    CJoinedReader(const CJoinedReader&) = delete;
    CJoinedReader& operator=(const CJoinedReader&) = delete;

    void Join() {
        if (!m_thread.joinable()) return;
        m_channel.End();
        m_thread.join();
    }

private:
    CJpegChunkChannel& m_channel;
    std::thread m_thread;
};

}  // namespace

CJpegCarrier::CJpegCarrier(std::unique_ptr<CByteStream> pStream) {
    m_nGroupSize = 3;
    m_nNeighbourDistance = CJpegSampleValue::kNeighbourDistance;
    m_nModulus = CJpegSampleValue::kModulus;
    Load(std::move(pStream));
}

CJpegCarrier::~CJpegCarrier() = default;

void CJpegCarrier::Load(std::unique_ptr<CByteStream> pStream) {
    CCarrierFile::Load(std::move(pStream));
    m_pDecoder.reset();
    m_bSaved = false;
    m_components.clear();
    m_blocks.clear();
    m_entries.clear();
    m_hints.clear();
    m_residues = CResidueBits();
    m_nLastSample = kNoSample;
    m_nOtherSample = kNoSample;
    m_segments.clear();

    FILE* pFile = m_pStream ? m_pStream->GetFile() : nullptr;
    if (pFile == nullptr) throw CEngineException(Messages::kReadError);
    rewind(pFile);  // the format detection has read the first bytes

    m_pDecoder = std::make_unique<SJpegDecoder>();
    CreateDecoder(*m_pDecoder);
    ReadHeader(*m_pDecoder, pFile);
    DescribeImage();
    uint64_t nBlocks = 0;
    for (const SComponent& component : m_components)
        nBlocks += uint64_t{component.nBlockRows} * component.nBlockCols;
    // Beyond libjpeg's memory limit it refuses the frame itself, unallocated.
    const bool bWithinMemory = nBlocks * sizeof(JBLOCK) <= static_cast<uint64_t>(kMaxJpegMemory);
    if (bWithinMemory && ClaimsMoreBlocksThanFileHolds(nBlocks, FileSizeOf(pFile)))
        ThrowReadError(kFileTooShortForFrame);
    ReadCoefficients(*m_pDecoder);
    try {
        m_segments = CollectSegments(m_pDecoder->info);
        m_blocks.assign(nBlocks, nullptr);
        ListBlocks(*m_pDecoder, m_components.data(), GetComponentCount(), m_blocks.data());
        if (HasUncodableCoefficient()) ThrowReadError(kCoefficientOutOfRange);
        IndexSamples();
    } catch (const std::bad_alloc&) {
        ThrowReadError(kNotEnoughMemory);
    }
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

// Sample numbers follow the nonzero coefficients. Each block's nonzero
// coefficients are gathered into a bit mask without branching, then walked
// bit by bit for the residues: a branch per coefficient would mispredict on
// every other one of the tens of millions in a large photograph.
void CJpegCarrier::IndexSamples() {
    const size_t nBlocks = m_blocks.size();
    m_entries.resize(nBlocks + 1);
    uint64_t nSamples = 0;
    for (size_t b = 0; b < nBlocks; ++b) {
        const int16_t* pBlock = m_blocks[b];
        uint64_t nMask = 0;
        for (uint32_t k = 0; k < kBlockSize; ++k) nMask |= uint64_t{pBlock[k] != 0} << k;
        m_entries[b] = SBlockEntry{m_blocks[b], nMask, static_cast<uint32_t>(nSamples)};
        nSamples += static_cast<uint64_t>(std::popcount(nMask));
    }
    // DescribeImage keeps the coefficient count, so the sample count too, 32-bit.
    m_entries[nBlocks] = SBlockEntry{nullptr, 0, static_cast<uint32_t>(nSamples)};
    m_residues = CResidueBits(static_cast<uint32_t>(nSamples), m_nModulus);
    m_hints.reserve(nSamples / kSamplesPerHint + 2);
    uint32_t nSample = 0;
    for (size_t b = 0; b < nBlocks; ++b) {
        const int16_t* pBlock = m_blocks[b];
        for (uint64_t nMask = m_entries[b].nMask; nMask != 0; nMask &= nMask - 1, ++nSample) {
            if (nSample % kSamplesPerHint == 0) m_hints.push_back(static_cast<uint32_t>(b));
            m_residues.Set(nSample, CJpegSampleValue::ResidueOf(pBlock[std::countr_zero(nMask)]));
        }
    }
    m_hints.push_back(nBlocks == 0 ? 0 : static_cast<uint32_t>(nBlocks - 1));
}

namespace {

// The place of the set bit that has nRank set bits below it: halves, then
// bytes, are skipped by their counts, and at most seven bits are cleared.
uint32_t SelectBit(uint64_t nMask, uint32_t nRank) {
    uint32_t nBase = 0;
    for (const uint32_t nWidth : {32u, 16u, 8u}) {
        const uint64_t nLow = nMask & ((uint64_t{1} << nWidth) - 1);
        const auto nCount = static_cast<uint32_t>(std::popcount(nLow));
        if (nRank >= nCount) {
            nRank -= nCount;
            nMask >>= nWidth;
            nBase += nWidth;
        } else {
            nMask = nLow;
        }
    }
    for (; nRank > 0; --nRank) nMask &= nMask - 1;
    return nBase + static_cast<uint32_t>(std::countr_zero(nMask));
}

}  // namespace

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

uint32_t CJpegCarrier::GetSamplePosition(uint32_t nSample) const {
    if (nSample >= GetSampleCount()) throw std::out_of_range("no such sample");
    const SPlace place = Locate(nSample);
    return place.nBlock * static_cast<uint32_t>(kBlockSize) + place.nIndex;
}

void CJpegCarrier::Save() {
    Write(nullptr);
}

// The file is handed to a second decoder on a thread of its own while the
// encoder writes it, chunk after chunk; both walk the whole picture, so the
// check then costs little more than the writing. Meanwhile this thread writes
// and then runs carriesToo. The reader is ended and joined on every way out.
bool CJpegCarrier::SaveAndCheck(const std::function<bool()>& carriesToo) {
    CJpegChunkChannel channel(m_nChunkBytes);
    bool bHolds = false;
    std::exception_ptr pReadFailure;
    CJoinedReader reader(channel, [this, &channel, &bHolds, &pReadFailure] {
        try {
            SJpegDecoder decoder;
            SJpegChunkSource source;
            CreateDecoder(decoder);
            ReadHeader(decoder, source, channel);
            bHolds = HoldsThisImage(decoder);
        } catch (...) {
            pReadFailure = std::current_exception();
        }
    });
    Write(&channel);
    const bool bCarries = carriesToo();
    reader.Join();
    if (!bCarries) return false;
    if (pReadFailure) std::rethrow_exception(pReadFailure);
    return bHolds;
}

// The order of the calls is fixed: the block arrays the compressor writes
// belong to the decompression object and are released with it, and libjpeg
// reads them only in jpeg_finish_compress. So the compressor is finished and
// destroyed here, and the decompressor lives on with the carrier, whose
// coefficients, written or not, are still those arrays.
void CJpegCarrier::Write(CJpegChunkChannel* pChannel) {
    if (!m_pDecoder || m_bSaved)
        throw CEngineException(std::string(Messages::kJpegWritePrefix) + kAlreadySaved);
    CCarrierFile::Save();
    // A one-step change can carry an extreme value over the edge.
    if (HasUncodableCoefficient())
        throw CEngineException(std::string(Messages::kJpegWritePrefix) + kCoefficientOutOfRange);
    FILE* pFile = m_pStream ? m_pStream->GetFile() : nullptr;
    if (pFile == nullptr) throw CEngineException(Messages::kWriteError);
    SJpegCoding coding = DescribeCoding(m_pDecoder->info, m_pDecoder->monitor);
    ChooseHuffmanTables(coding, m_blocks.data(), m_components.data(), m_nImageWidth, m_nImageHeight);
    m_bStandardProgression = coding.script.bStandardProgression;
    {
        SJpegEncoder encoder;
        CreateEncoder(encoder);
        const SJpegOutput output{&coding, m_segments.data(), m_segments.size(), pChannel};
        WriteImage(encoder, *m_pDecoder, pFile, output);
    }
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
    const SPlace place = Locate(nSample);
    int16_t& nCoefficient = m_entries[place.nBlock].pCoefficients[place.nIndex];
    nCoefficient = StepWithinCodableRange(nCoefficient, static_cast<const CJpegSampleValue&>(value).m_nCoefficient,
                                          place.nIndex == 0);
    m_residues.Set(nSample, CJpegSampleValue::ResidueOf(nCoefficient));
}

void CJpegCarrier::StripMetadata() {
    std::erase_if(m_segments, [](const CJpegSegment& segment) { return !IsColourSegment(segment); });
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
