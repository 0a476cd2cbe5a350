#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/LargePageAllocator.h"
#include "base/WordBits.h"
#include "carrier/JpegComponent.h"
#include "carrier/ResidueBits.h"

struct SJpegDecoder;  // libjpeg's decompression object; jpeglib.h stays out of this header
class CJpegBlockWatcher;

// Where every sample of a picture lies, and its residue: the samples are the
// nonzero coefficients of the blocks, numbered in traversal order, and the
// index finds sample n's block and place without a table entry per sample.
// It is built once per load, from the blocks of the decoder's arrays (which it
// points into but does not own), and holds for the picture's life: no change
// of a value ever makes a nonzero coefficient zero, so the places and the
// numbers stay; only the residues follow the writes.
//
// Threads: the const members change nothing, not even a cache, so any number
// of threads may read one index at once while none changes it.
class CJpegBlockIndex {
public:
    static constexpr uint32_t kBlockSize = 64;
    // A picture of at least this many blocks in one scan is indexed while
    // libjpeg decodes it, on a second thread; a smaller one, or one in
    // several scans, once it is read (a large one in two halves at once).
    static constexpr size_t kBlocksToIndexWhileReading = 16384;

    // For each block in traversal order: its coefficients, the places of its
    // nonzero ones (bit k: coefficient k, natural order) and the number of
    // its first sample; a sample's number is its block's first plus the
    // nonzero coefficients before it. Entry GetBlockCount(), after the last
    // block, holds the sample count.
    struct SBlockEntry {
        int16_t* pCoefficients;
        uint64_t nMask;
        uint32_t nFirstSample;
    };
    struct SPlace {
        uint32_t nBlock;
        uint32_t nIndex;  // within the block, natural order
    };
    // Where the last lookups through one cursor ended: passes in sample
    // order mostly ask for the sample found last or the one after it, and
    // exchanges ask for two samples by turns. Each caller holds its own, so
    // no lookup changes the index.
    static constexpr uint32_t kNoSample = UINT32_MAX;
    struct SCursor {
        uint32_t nLastSample = kNoSample;
        SPlace lastPlace{0, 0};
        uint32_t nOtherSample = kNoSample;
        SPlace otherPlace{0, 0};
    };

    CJpegBlockIndex();
    ~CJpegBlockIndex();
    CJpegBlockIndex(const CJpegBlockIndex&) = delete;
    CJpegBlockIndex& operator=(const CJpegBlockIndex&) = delete;

    // Forgets the last picture; what it pointed into may already be gone.
    void Clear();
    // Indexes the blocks of a picture that has been read in full, blocks
    // listed in traversal order. Returns whether every coefficient lies
    // within the AC magnitude that any place can hold.
    bool IndexRead(const std::vector<SJpegComponent>& components, const CUnsetLargeVector<int16_t*>& blocks);
    // Reads the coefficients of a picture in one scan whose header has been
    // read, listing its blocks into blocks (sized one entry per block) and
    // indexing them as the decoder lets go of their rows. pWatcher, where
    // given, is shown them (see CJpegBlockWatcher). Returns as IndexRead.
    bool ReadAndIndex(SJpegDecoder& decoder, const std::vector<SJpegComponent>& components,
                      CUnsetLargeVector<int16_t*>& blocks, CJpegBlockWatcher* pWatcher);

    uint32_t GetSampleCount() const { return m_residues.GetCount(); }
    size_t GetBlockCount() const { return m_entries.empty() ? 0 : m_entries.size() - 1; }
    const SBlockEntry& GetBlockEntry(size_t nBlock) const { return m_entries[nBlock]; }
    // A block at or a few before the one that holds sample nSample (below
    // the sample count): where a walk forward to it may start.
    size_t GetBlockNear(uint32_t nSample) const { return m_hints[nSample / kSamplesPerHint]; }
    const CResidueBits& GetResidues() const { return m_residues; }
    void SetResidue(uint32_t nSample, uint8_t nResidue) { m_residues.Set(nSample, nResidue); }
    // 2 for a sample that is its block's DC, else 0.
    CResidueBits CopyConspicuous() const;
    // component * 64 + the coefficient's place in its block (natural order).
    uint32_t GetSampleClass(uint32_t nSample) const;
    // GetSampleClass and the coefficients of the nCount samples from nFirst
    // on: one search for the first, then a step along the block masks for
    // each next one.
    void ReadSamplesInOrder(uint32_t nFirst, uint32_t nCount, uint32_t* pClasses, int32_t* pIntegers) const;
    // GetSampleClass and the coefficients of samples anywhere: every place is
    // found and its coefficient asked for first, then the coefficients are
    // read, so that their cache misses overlap instead of following each
    // other.
    void ReadSamplesAt(const uint32_t* pSamples, size_t nCount, uint32_t* pClasses, int32_t* pIntegers) const;

    // The coefficient at a place found by Locate or Search. The index points
    // into arrays it does not own, so a writer changes them through it.
    int16_t GetCoefficient(SPlace place) const { return m_entries[place.nBlock].pCoefficients[place.nIndex]; }
    int16_t& CoefficientAt(SPlace place) { return m_entries[place.nBlock].pCoefficients[place.nIndex]; }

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
    // The hints bound the blocks that can hold the sample: from the one
    // holding the hint's sample to the one holding the next hint's, whose
    // successor starts beyond the sample (or is the count after the last
    // block).
    SPlace Search(uint32_t nSample) const {
        const uint32_t nHint = nSample / kSamplesPerHint;
        const SBlockEntry* pEntries = m_entries.data();
        const SBlockEntry* pAfter =
            std::upper_bound(pEntries + m_hints[nHint], pEntries + m_hints[nHint + 1] + 2, nSample,
                             [](uint32_t n, const SBlockEntry& entry) { return n < entry.nFirstSample; });
        const auto nBlock = static_cast<uint32_t>(pAfter - pEntries - 1);
        const SBlockEntry& entry = pEntries[nBlock];
        return SPlace{nBlock, SelectBit(entry.nMask, nSample - entry.nFirstSample)};
    }

    // For samples looked up in rising order, from the place of the one
    // before (or {0, 0} for the first): a few steps forward over the block
    // entries cost less than a search, and a sample further on is searched
    // for. The same place as Search.
    SPlace SearchAfter(SPlace before, uint32_t nSample) const {
        constexpr int kSteps = 4;
        uint32_t nBlock = before.nBlock;
        // The entry after the last block holds the sample count, so every
        // step stays within the entries.
        for (int i = 0; i < kSteps; ++i, ++nBlock) {
            if (m_entries[nBlock + 1].nFirstSample <= nSample) continue;
            const SBlockEntry& entry = m_entries[nBlock];
            return SPlace{nBlock, SelectBit(entry.nMask, nSample - entry.nFirstSample)};
        }
        return Search(nSample);
    }

private:
    struct SIndexPart;
    struct SRowFeed;

    // The class (component * 64 + place in the block) of the sample there.
    uint32_t ClassAt(SPlace place) const;

    SPlace NextPlace(SPlace last) const {
        uint32_t nBlock = last.nBlock;
        uint64_t nAbove = m_entries[nBlock].nMask & (~uint64_t{1} << last.nIndex);
        while (nAbove == 0) nAbove = m_entries[++nBlock].nMask;
        return SPlace{nBlock, static_cast<uint32_t>(std::countr_zero(nAbove))};
    }
    void Start(const std::vector<SJpegComponent>& components, size_t nBlocks);
    void IndexBlocks(SIndexPart& part, int16_t* const* ppBlocks, size_t nUpTo);
    bool JoinIndex(std::vector<SIndexPart>& parts);

    // Sample numbers, found without a table entry per sample: the block
    // entries, one per block since a lookup in no order needs all three of
    // its fields, and for every kSamplesPerHint-th sample the block it lies
    // in, with the last block after them.
    static constexpr uint32_t kSamplesPerHint = 32;
    CUnsetLargeVector<SBlockEntry> m_entries;
    std::vector<uint32_t> m_hints;
    CResidueBits m_residues;
    // By component in frame order: the number of the block after its last.
    std::vector<uint64_t> m_componentEnds;
};
