#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <array>
#include <cstddef>
#include <cstdint>

// A reader that needs each row of blocks only once, as libjpeg lets go of it
// (a picture in one scan, read only to be compared with blocks already in
// memory). With a watcher set before the coefficients are read, each
// component's array holds one access's rows: when the decoder asks for the
// next rows, the ones it had are shown to the watcher, and the same memory
// comes back zeroed, as the decoder expects rows it has not written yet.
// FlushWatchedRows shows the last. So the reader touches a few kilobytes
// instead of the whole picture. The watcher sees the rows in the order
// libjpeg hands them out, padding rows and blocks included. Plain data,
// since it is called below the decoder's jump.
struct SJpegRowWatcher {
    void* pContext = nullptr;
    void (*pSeen)(void* pContext, int nComponent, JBLOCKARRAY pRows, JDIMENSION nStartRow, JDIMENSION nRows,
                  JDIMENSION nBlocksPerRow) = nullptr;
};

// libjpeg-turbo keeps a picture's coefficients in one large allocation per
// component, which decoding then touches page by page: tens of thousands of
// page faults for a large photograph, which cost about as much as decoding
// it. Asking the kernel for huge pages there, before the first touch, turns
// them into a few dozen. libjpeg allocates the arrays in realize_virt_arrays,
// so the decoder's memory methods are wrapped: the requests are noted, and
// right after realizing the arrays each large one is advised. Where the
// kernel declines (no transparent huge pages), nothing changes.
//
// A large array is also zeroed here rather than by libjpeg, which would write
// zeros over every row just before decoding it: the kernel hands out zeroed
// pages anyway, so the array's whole pages are given back to it instead
// (MADV_DONTNEED, after which they read as zeros), and only the partial pages
// at its ends are written.
struct SJpegHugePages {
    struct SArray {
        jvirt_barray_ptr pArray = nullptr;
        size_t nBytes = 0;
        JDIMENSION nRows = 0;
        JDIMENSION nMaxAccess = 0;
        bool bZero = false;            // asked for zeros, which RealizeArrays gives
        JDIMENSION nBlocksPerRow = 0;  // with libjpeg's padding
        // With a watcher: the rows handed out last, not yet shown to it.
        JBLOCKARRAY pPendingRows = nullptr;
        JDIMENSION nPendingStart = 0;
        JDIMENSION nPendingCount = 0;
    };
    jvirt_barray_ptr (*pRequest)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION) = nullptr;
    void (*pRealize)(j_common_ptr) = nullptr;
    JBLOCKARRAY (*pAccess)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
    std::array<SArray, MAX_COMPONENTS> arrays{};
    int nArrays = 0;
    // Set before the coefficients are read, for a reader that needs each row
    // once; the arrays are then requested one access high (see SJpegRowWatcher).
    const SJpegRowWatcher* pWatcher = nullptr;
};

// Right after jpeg_create_decompress; hugePages lives as long as the
// decompressor and becomes its client_data.
void AdviseHugePages(jpeg_decompress_struct& info, SJpegHugePages& hugePages);

// After the coefficients were read with a watcher: shows it the rows still
// pending.
void FlushWatchedRows(SJpegHugePages& hugePages);
