#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/LargePageAllocator.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegBlockWatcher.h"
#include "carrier/JpegComponent.h"
#include "carrier/JpegMarkers.h"
#include "carrier/JpegTrailer.h"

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

    // A picture of at least this many blocks in one scan is indexed while
    // libjpeg decodes it, on a second thread; a smaller one, or one in
    // several scans, once it is read (a large one in two halves at once).
    static constexpr size_t kBlocksToIndexWhileReading = 16384;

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
    uint8_t GetSampleResidue(uint32_t nSample) const override { return m_residues.Get(nSample); }
    CResidueBits CopyResidues() const override { return m_residues; }
    // A block's DC, where it is a sample, is the block's first sample.
    CResidueBits CopyConspicuous() const override;
    int32_t GetSampleInteger(uint32_t nSample) const override;
    bool IsWrittenIn(const std::string& strPath) const override;
    // The size of the pieces in which SaveCheckedTo hands the file it writes
    // to its check; any size gives the same file.
    void SetCheckChunkBytes(size_t nBytes) { m_nChunkBytes = nBytes; }
    void StripMetadata() override;
    const char* GetCodingNote() const override;
    // The base's tables, found without comparing every pair of values: a
    // coefficient's neighbours are the values within the neighbour distance.
    CNeighbourTables BuildNeighbourTables(const std::vector<CSampleValue*>& values) const override;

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

    // The block index, for a walk over the blocks that reads only the
    // coefficients it wants: for each block in traversal order, its
    // coefficients, the places of its nonzero ones (bit k: coefficient k,
    // natural order) and the number of its first sample; a sample's number is
    // its block's first plus the nonzero coefficients before it. Entry
    // GetBlockCount(), after the last block, holds the sample count. No change
    // of a value ever makes a nonzero coefficient zero, so the places and the
    // numbers hold for the carrier's life.
    struct SBlockEntry {
        int16_t* pCoefficients;
        uint64_t nMask;
        uint32_t nFirstSample;
    };
    static constexpr uint32_t kBlockSize = 64;
    size_t GetBlockCount() const { return m_blocks.size(); }
    const SBlockEntry& GetBlockEntry(size_t nBlock) const { return m_entries[nBlock]; }
    // A block at or a few before the one that holds sample nSample (below
    // the sample count): where a walk forward to it may start.
    size_t GetBlockNear(uint32_t nSample) const { return m_hints[nSample / kSamplesPerHint]; }
    // Whether every coefficient is still as the last Load read it: no value
    // has been set since.
    bool IsAsLoaded() const { return !m_bChanged; }
    // component * 64 + the coefficient's place in its block (natural order).
    uint32_t GetSampleClass(uint32_t nSample) const override;
    // One search for the first sample, then a step along the block masks for
    // each next one.
    void ReadSamplesInOrder(uint32_t nFirst, uint32_t nCount, uint32_t* pClasses,
                            int32_t* pIntegers) const override;
    bool IsConspicuousClass(uint32_t nClass) const override;

protected:
    void Save(CByteStream& output) override;
    bool SaveAndCheck(CByteStream& output, const std::function<bool()>& carriesToo) override;

private:

    void DescribeImage();
    void KeepWhatSurroundsThePicture(FILE* pFile, const std::vector<SJpegSegmentPlace>& places);
    void Write(CByteStream& file, CJpegChunkChannel* pChannel);
    bool HoldsThisImage(SJpegDecoder& decoder) const;
    bool HasUncodableCoefficient() const;
    bool ReadThenIndexSamples();
    struct SIndexPart;
    void IndexBlocks(SIndexPart& part, size_t nUpTo);
    bool JoinIndex(std::vector<SIndexPart>& parts);
    struct SRowFeed;
    bool IndexSamplesWhileReading();
    struct SPlace {
        uint32_t nBlock;
        uint32_t nIndex;  // within the block, natural order
    };
    // Where the last lookups through one cursor ended: passes in sample
    // order mostly ask for the sample found last or the one after it, and
    // exchanges ask for two samples by turns. Each caller holds its own, so
    // no lookup changes the carrier.
    static constexpr uint32_t kNoSample = UINT32_MAX;
    struct SCursor {
        uint32_t nLastSample = kNoSample;
        SPlace lastPlace{0, 0};
        uint32_t nOtherSample = kNoSample;
        SPlace otherPlace{0, 0};
    };
    SPlace Locate(uint32_t nSample, SCursor& cursor) const {
        if (nSample == cursor.nLastSample) return cursor.lastPlace;
        if (nSample == cursor.nOtherSample) {
            std::swap(cursor.nLastSample, cursor.nOtherSample);
            std::swap(cursor.lastPlace, cursor.otherPlace);
            return cursor.lastPlace;
        }
        const SPlace place =
            nSample - 1 == cursor.nLastSample && nSample != 0 ? NextPlace(cursor.lastPlace) : Search(nSample);
        cursor.nOtherSample = cursor.nLastSample;
        cursor.otherPlace = cursor.lastPlace;
        cursor.nLastSample = nSample;
        cursor.lastPlace = place;
        return place;
    }
    SPlace NextPlace(SPlace last) const {
        uint32_t nBlock = last.nBlock;
        uint64_t nAbove = m_entries[nBlock].nMask & (~uint64_t{1} << last.nIndex);
        while (nAbove == 0) nAbove = m_entries[++nBlock].nMask;
        return SPlace{nBlock, static_cast<uint32_t>(std::countr_zero(nAbove))};
    }
    SPlace Search(uint32_t nSample) const;
    void WriteAt(SPlace place, uint32_t nSample, const CSampleValue& value);
    int16_t CoefficientOf(uint32_t nSample) const {
        const SPlace place = Search(nSample);
        return m_entries[place.nBlock].pCoefficients[place.nIndex];
    }

    std::unique_ptr<SJpegDecoder> m_pDecoder;  // alive from Load until the carrier goes or loads again
    uint32_t m_nImageWidth = 0;
    uint32_t m_nImageHeight = 0;
    std::vector<SComponent> m_components;
    // Every block of the decoder's arrays, in traversal order.
    CUnsetLargeVector<int16_t*> m_blocks;
    // Sample numbers, found without a table entry per sample: the block
    // entries, one per block since a lookup in no order needs all three of
    // its fields, and for every kSamplesPerHint-th sample the block it lies
    // in, with the last block after them.
    static constexpr uint32_t kSamplesPerHint = 32;
    CUnsetLargeVector<SBlockEntry> m_entries;
    std::vector<uint32_t> m_hints;
    CResidueBits m_residues;
    // SetSampleValue's lookups; the const reads search afresh.
    SCursor m_writeCursor;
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
