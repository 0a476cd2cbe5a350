#include "carrier/JpegCarrier.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/BesideTask.h"
#include "base/Cancellation.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "base/RadixSort.h"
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
    m_index.Clear();
    m_writeCursor = CJpegBlockIndex::SCursor();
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
            bWithinAcRange = m_index.ReadAndIndex(*m_pDecoder, m_components, m_blocks, m_pWatcher);
        } else {
            ReadCoefficients(*m_pDecoder);
            ListBlocks(*m_pDecoder, m_components.data(), GetComponentCount(), m_blocks.data());
            bWithinAcRange = m_index.IndexRead(m_components, m_blocks);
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
    const SPlace place = m_index.Search(nSample);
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
    const CJpegWrittenCheck check = GetWrittenCheck();
    // Left on a way out by an exception (a cancellation, a failed write), the
    // reader is abandoned, so that the way out does not wait for it to read
    // the rest of a picture nobody checks any more.
    CBesideTask reader([&check, &channel, &bHolds] { bHolds = check.IsWrittenIn(channel); },
                       [&channel] { channel.Abandon(); });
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

CJpegWrittenCheck CJpegCarrier::GetWrittenCheck() const {
    return CJpegWrittenCheck(m_nImageWidth, m_nImageHeight, m_components, m_blocks.data());
}

bool CJpegCarrier::IsWrittenIn(const std::string& strPath) const {
    return GetWrittenCheck().IsWrittenIn(strPath);
}

uint32_t CJpegCarrier::GetSampleCount() const {
    return m_index.GetSampleCount();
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
    WriteAt(m_index.Locate(nSample, m_writeCursor), nSample, value);
}

void CJpegCarrier::WriteAt(SPlace place, uint32_t nSample, const CSampleValue& value) {
    int16_t& nCoefficient = m_index.CoefficientAt(place);
    nCoefficient = StepWithinCodableRange(nCoefficient, static_cast<const CJpegSampleValue&>(value).m_nCoefficient,
                                          place.nIndex == 0);
    m_bUncodableWritten = m_bUncodableWritten || !IsCodable(nCoefficient, place.nIndex == 0);
    m_bChanged = true;
    m_index.SetResidue(nSample, CJpegSampleValue::ResidueOf(nCoefficient));
}

void CJpegCarrier::SetSampleValues(std::vector<CSampleWrite>& writes) {
    // A few writes are cheaper looked up where they are than sorted.
    constexpr size_t kFewWrites = 4096;
    if (writes.size() > kFewWrites)
        RadixSort::SortByKey(writes, [](const CSampleWrite& write) { return write.nSample; });
    else
        std::sort(writes.begin(), writes.end(),
                  [](const CSampleWrite& a, const CSampleWrite& b) { return a.nSample < b.nSample; });
    CJpegBlockIndex::SPlace place{0, 0};
    for (const CSampleWrite& write : writes) {
        if (write.nSample >= GetSampleCount()) throw std::out_of_range("no such sample");
        place = m_index.SearchAfter(place, write.nSample);
        WriteAt(place, write.nSample, *write.pValue);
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
