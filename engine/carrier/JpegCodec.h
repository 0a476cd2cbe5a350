#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdint>

#include "carrier/JpegChunks.h"
#include "carrier/JpegCoding.h"
#include "carrier/JpegComponent.h"
#include "carrier/JpegHugePages.h"
#include "carrier/JpegMarkers.h"
#include "carrier/JpegScanScript.h"

// libjpeg's objects and the few calls the JPEG carrier makes on them. Every
// call that can fail runs in a function of its own that sets the jump
// libjpeg's fatal errors return to; it holds no object with a destructor, so
// the jump skips no C++ cleanup, and the CEngineException starts only once
// control is back in C++ code: none ever crosses libjpeg's C frames.
//
// The order of the calls is libjpeg's transcoding order: header, coefficients,
// then (for a save) the encoder over the decoder's block arrays, finished
// before the decoder is, because those arrays belong to the decoder.

// No backing store is built into libjpeg-turbo, so coefficient arrays larger
// than this are refused by libjpeg itself before they are allocated.
inline constexpr long kMaxJpegMemory = 2L * 1024 * 1024 * 1024;

// libjpeg's standard error manager ends the process on a fatal error. This one
// keeps libjpeg's message and jumps back to the engine; warnings (a file that
// ends early, stray bytes, a code its table does not hold) are counted in
// pub.num_warnings and stay silent. The first one raised while the coded data
// is read is kept in words: the picture is damaged.
struct SJpegErrorManager {
    jpeg_error_mgr pub;  // first: libjpeg only knows this part
    jmp_buf jumpBuffer;
    char szMessage[JMSG_LENGTH_MAX];
    bool bReadingCodedData = false;
    char szCodedDataWarning[JMSG_LENGTH_MAX];  // empty: none
};

struct SJpegDecoder {
    SJpegDecoder();
    ~SJpegDecoder();
    SJpegDecoder(const SJpegDecoder&) = delete;
    SJpegDecoder& operator=(const SJpegDecoder&) = delete;

    SJpegErrorManager error;
    SJpegScanMonitor monitor;
    SJpegHugePages hugePages;
    jpeg_decompress_struct info;
    jvirt_barray_ptr* pCoefArrays = nullptr;  // libjpeg's, alive until the decoder is finished
    bool bCreated = false;
    bool bFromFile = false;  // ReadHeader(decoder, pFile)
};

struct SJpegEncoder {
    SJpegEncoder();
    ~SJpegEncoder();
    SJpegEncoder(const SJpegEncoder&) = delete;
    SJpegEncoder& operator=(const SJpegEncoder&) = delete;

    SJpegErrorManager error;
    SJpegChunkDestination chunks;
    SJpegFrameExtras frameExtras;
    jpeg_compress_struct info;
    bool bCreated = false;
};

// The one walk over libjpeg's block arrays: components in frame order, block
// rows top to bottom. visit(pRow, nBlocks, nFirstCoefficient) gets each row of
// blocks (writable when bWritable) and the index, in the carrier's traversal
// order, of the row's first coefficient; it returns false to stop the walk.
// Returns false when a visit stopped it. Runs below a function that set a
// jump, so neither it nor its visitor may hold anything with a destructor.
template <typename TVisit>
bool WalkBlockRows(j_common_ptr pInfo, jvirt_barray_ptr* pArrays, const SJpegComponent* pComponents,
                   int nComponents, bool bWritable, TVisit&& visit) {
    size_t nFirst = 0;
    for (int c = 0; c < nComponents; ++c) {
        const uint32_t nCols = pComponents[c].nBlockCols;
        for (uint32_t nRow = 0; nRow < pComponents[c].nBlockRows; ++nRow) {
            JBLOCKARRAY pRows =
                (*pInfo->mem->access_virt_barray)(pInfo, pArrays[c], nRow, 1, bWritable ? TRUE : FALSE);
            if (!visit(pRows[0], nCols, nFirst)) return false;
            nFirst += size_t{nCols} * DCTSIZE2;
        }
    }
    return true;
}

// Decoding. The prefix of every failure is Messages::kJpegReadPrefix.
void CreateDecoder(SJpegDecoder& decoder);
void ReadHeader(SJpegDecoder& decoder, FILE* pFile);
// The same, from the chunks of a file being written; source lives as long as the decoder.
void ReadHeader(SJpegDecoder& decoder, SJpegChunkSource& source, CJpegChunkChannel& channel);
void ReadCoefficients(SJpegDecoder& decoder);
// After ReadCoefficients: libjpeg's words for the first fault it met in the
// coded data and read past (an early end, corrupt data), or null when it
// read all of it cleanly. Faults in the segments before the first scan
// (stray bytes between them) are skipped by every decoder and carry nothing.
const char* GetCodedDataWarning(const SJpegDecoder& decoder);
// After ReadCoefficients from a file: how many of its bytes the picture
// takes, up to and with its end marker. Anything after it is no part of the
// picture (a trailer, the later pictures of a multi-picture file). A file cut
// short ends where it ends.
uint64_t GetPictureByteCount(const SJpegDecoder& decoder);
// After the header: whether the picture comes in one scan, so that each row
// of blocks is final once the decoder has moved past it.
bool HasOneScan(SJpegDecoder& decoder);
// ListBlocks for a decoder that is reading its coefficients, called from its
// monitor's pRowsRead: the arrays exist from the first call on. It sets no
// jump of its own.
void ListBlocksWhileReading(j_decompress_ptr pInfo, const SJpegHugePages& arrays,
                            const SJpegComponent* pComponents, int nComponents, int16_t** ppBlocks);
// After ReadCoefficients: the address of every block of the decoder's arrays,
// in traversal order, into ppBlocks (one entry per block). libjpeg-turbo
// keeps the arrays in memory for the decoder's whole life, so these stay
// valid, and writable, until it is destroyed; the blocks of one row lie one
// after the other.
void ListBlocks(SJpegDecoder& decoder, const SJpegComponent* pComponents, int nComponents,
                int16_t** ppBlocks);
// Reads the coefficients of a file whose header has been read and tells
// whether they are exactly those of the blocks at ppExpected (as ListBlocks
// gives them), read without any warning.
bool ReadAndCompareBlocks(SJpegDecoder& decoder, const SJpegComponent* pComponents, int nComponents,
                          const int16_t* const* ppExpected);

// Encoding. The prefix of every failure is Messages::kJpegWritePrefix.
void CreateEncoder(SJpegEncoder& encoder);
// What a save writes: the decoder's frame and its block arrays, as the
// carrier has edited them in place, coded as coding says, with these segments.
struct SJpegOutput {
    const SJpegCoding* pCoding = nullptr;
    const CJpegSegment* pSegments = nullptr;
    size_t nSegments = 0;
    // Where set, the file is also handed to a reader as it is written.
    CJpegChunkChannel* pChannel = nullptr;
};
void WriteImage(SJpegEncoder& encoder, SJpegDecoder& decoder, FILE* pFile, const SJpegOutput& output);
