#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <array>
#include <cstddef>
#include <cstdint>

struct SJpegComponent;

// A picture read only to be compared with blocks already in memory, and
// decoded in one scan, needs none of its rows once they are compared: each
// component's array then holds one access's rows, which are compared with
// the expected blocks and zeroed again whenever the decoder asks for the
// next ones. So the reader touches a few kilobytes instead of the whole
// picture. Plain data, since it lives below the decoder's jump.
struct SJpegRowCheck {
    const SJpegComponent* pComponents = nullptr;
    int nComponents = 0;
    const int16_t* const* ppExpected = nullptr;  // every block, as ListBlocks lists them
    struct SPending {
        JBLOCKARRAY pRows = nullptr;  // the rows handed out last, not yet compared
        JDIMENSION nStartRow = 0;
        JDIMENSION nRows = 0;
        JDIMENSION nBlocksPerRow = 0;  // with libjpeg's padding
        JDIMENSION nNextRow = 0;       // rows before it have been compared
    };
    std::array<SPending, MAX_COMPONENTS> pending{};
    bool bDiffers = false;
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
        bool bZero = false;  // asked for zeros, which RealizeArrays gives
    };
    jvirt_barray_ptr (*pRequest)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION) = nullptr;
    void (*pRealize)(j_common_ptr) = nullptr;
    JBLOCKARRAY (*pAccess)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
    std::array<SArray, MAX_COMPONENTS> arrays{};
    int nArrays = 0;
    // Set before the coefficients are read, for a reader that only compares;
    // its arrays are then requested one access high (see SJpegRowCheck).
    SJpegRowCheck* pRowCheck = nullptr;
};

// Right after jpeg_create_decompress; hugePages lives as long as the
// decompressor and becomes its client_data.
void AdviseHugePages(jpeg_decompress_struct& info, SJpegHugePages& hugePages);

// After the coefficients were read with a row check: compares the rows still
// pending and tells whether every row of every component was compared and
// held the expected blocks.
bool FinishRowCheck(SJpegRowCheck& check);
