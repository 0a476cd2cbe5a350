#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/LargePageAllocator.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegBlockIndex.h"
#include "carrier/JpegBlockWatcher.h"
#include "carrier/JpegComponent.h"
#include "carrier/JpegMarkers.h"
#include "carrier/JpegTrailer.h"
#include "carrier/JpegWrittenCheck.h"

struct SJpegDecoder;  // libjpeg's decompression object; jpeglib.h stays out of this header
class CJpegChunkChannel;

// A JPEG file as samples: every nonzero quantized DCT coefficient, in
// traversal order (components in frame order, block rows top to bottom,
// blocks left to right, the 64 coefficients of a block in natural order).
// The carrier reads and changes the coefficients where libjpeg's decoder
// keeps them, and Save hands those same arrays to libjpeg's transcoder, so
// the picture is never decoded or quantized again, coded as the input was and
// with the input's APPn and COM segments. The decoder lives as long as the
// loaded picture, after Save too: the written file is checked against it.
// n = 3, m = 2, neighbour distance 1.
//
// Threads: the const members change nothing, not even a cache, so any number
// of threads may read one carrier at once while none changes it; a member
// that is not const (a write, Load, Save) needs the carrier to itself.
class CJpegCarrier : public CCarrierFile {
public:
    using SComponent = SJpegComponent;

    // Follow Messages::kJpegReadPrefix and Messages::kJpegWritePrefix.
    static constexpr char kTooManyCoefficients[] = "the image has too many coefficients";
    static constexpr char kAlreadySaved[] = "the image has already been written";

    static constexpr size_t kBlocksToIndexWhileReading = CJpegBlockIndex::kBlocksToIndexWhileReading;
    static constexpr uint32_t kBlockSize = CJpegBlockIndex::kBlockSize;

    // pWatcher, where given, is shown the blocks of every load as they are
    // indexed (see CJpegBlockWatcher) and must outlive the carrier.
    explicit CJpegCarrier(std::unique_ptr<CByteStream> pStream, CJpegBlockWatcher* pWatcher = nullptr);
    ~CJpegCarrier() override;

    uint32_t GetSampleCount() const override;
    std::unique_ptr<CSampleValue> GetSampleValue(uint32_t nSample) const override;
    void SetSampleValue(uint32_t nSample, const CSampleValue& value) override;
    // Sorted by sample first: the lookups then walk the index and the
    // coefficients front to back instead of jumping about them.
    void SetSampleValues(std::vector<CSampleWrite>& writes) override;
    void Load(std::unique_ptr<CByteStream> pStream) override;
    uint8_t GetSampleResidue(uint32_t nSample) const override { return m_index.GetResidues().Get(nSample); }
    CResidueBits CopyResidues() const override { return m_index.GetResidues(); }
    // A block's DC, where it is a sample, is the block's first sample.
    CResidueBits CopyConspicuous() const override { return m_index.CopyConspicuous(); }
    int32_t GetSampleInteger(uint32_t nSample) const override;
    bool IsWrittenIn(const std::string& strPath) const override;
    // The size of the pieces in which SaveCheckedTo hands the file it writes
    // to its check; any size gives the same file.
    void SetCheckChunkBytes(size_t nBytes) { m_nChunkBytes = nBytes; }
    void StripMetadata() override;
    const char* GetCodingNote() const override;
    // A coefficient's neighbours are the values within the neighbour distance.
    CNeighbourTables BuildNeighbourTables(const std::vector<CSampleValue*>& values) const override {
        return BuildNeighbourTablesWithinReach(values);
    }

    // Facts about the loaded image.
    uint32_t GetImageWidth() const { return m_nImageWidth; }
    uint32_t GetImageHeight() const { return m_nImageHeight; }
    int GetComponentCount() const { return static_cast<int>(m_components.size()); }
    const SComponent& GetComponent(int nComponent) const { return m_components.at(nComponent); }
    size_t GetCoefficientCount() const { return m_blocks.size() * kBlockSize; }
    // The coefficient at nIndex in traversal order.
    int16_t GetCoefficient(size_t nIndex) const {
        return m_blocks.at(nIndex / kBlockSize)[nIndex % kBlockSize];
    }
    // Block nBlock in traversal order: 64 coefficients in natural order.
    const int16_t* GetBlock(size_t nBlock) const { return m_blocks[nBlock]; }
    // The quantization steps of a component, in natural order.
    std::array<uint16_t, 64> GetQuantTable(int nComponent) const;
    // The APPn and COM segments the output gets, in file order.
    const std::vector<CJpegSegment>& GetSegments() const { return m_segments; }
    // The bytes after the picture's end that the output gets after its own.
    size_t GetTrailerSize() const { return m_trailer.GetSize(); }
    // The index, in traversal order, of the coefficient that is sample nSample.
    uint32_t GetSamplePosition(uint32_t nSample) const;

    // Where every sample lies, for a walk over the blocks that reads only the
    // coefficients it wants.
    size_t GetBlockCount() const { return m_blocks.size(); }
    const CJpegBlockIndex& GetBlockIndex() const { return m_index; }
    // Whether every coefficient is still as the last Load read it: no value
    // has been set since.
    bool IsAsLoaded() const { return !m_bChanged; }
    // component * 64 + the coefficient's place in its block (natural order).
    uint32_t GetSampleClass(uint32_t nSample) const override { return m_index.GetSampleClass(nSample); }
    void ReadSamplesInOrder(uint32_t nFirst, uint32_t nCount, uint32_t* pClasses,
                            int32_t* pIntegers) const override {
        m_index.ReadSamplesInOrder(nFirst, nCount, pClasses, pIntegers);
    }
    void ReadSamplesAt(const uint32_t* pSamples, size_t nCount, uint32_t* pClasses,
                       int32_t* pIntegers) const override {
        m_index.ReadSamplesAt(pSamples, nCount, pClasses, pIntegers);
    }
    // A block's DC.
    bool IsConspicuousClass(uint32_t nClass) const override { return nClass % kBlockSize == 0; }

protected:
    void Save(CByteStream& output) override;
    bool SaveAndCheck(CByteStream& output, const std::function<bool()>& carriesToo) override;

private:
    using SPlace = CJpegBlockIndex::SPlace;

    void DescribeImage();
    void KeepWhatSurroundsThePicture(FILE* pFile, const std::vector<SJpegSegmentPlace>& places);
    void Write(CByteStream& file, CJpegChunkChannel* pChannel);
    CJpegWrittenCheck GetWrittenCheck() const;
    bool HasUncodableCoefficient() const;
    void WriteAt(SPlace place, uint32_t nSample, const CSampleValue& value);
    int16_t CoefficientOf(uint32_t nSample) const { return m_index.GetCoefficient(m_index.Search(nSample)); }

    std::unique_ptr<SJpegDecoder> m_pDecoder;  // alive from Load until the carrier goes or loads again
    uint32_t m_nImageWidth = 0;
    uint32_t m_nImageHeight = 0;
    std::vector<SComponent> m_components;
    // Every block of the decoder's arrays, in traversal order.
    CUnsetLargeVector<int16_t*> m_blocks;
    CJpegBlockIndex m_index;
    // SetSampleValue's lookups; the const reads search afresh.
    CJpegBlockIndex::SCursor m_writeCursor;
    std::vector<CJpegSegment> m_segments;
    CJpegTrailer m_trailer;
    size_t m_nChunkBytes = size_t{256} << 10;
    bool m_bSaved = false;
    // Some write left a value the entropy coder cannot hold.
    bool m_bUncodableWritten = false;
    CJpegBlockWatcher* m_pWatcher = nullptr;
    bool m_bChanged = false;              // some value set since Load
    bool m_bStandardProgression = false;  // set by Save
};
