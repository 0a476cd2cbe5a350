#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <array>
#include <cstdint>
#include <vector>

#include "carrier/JpegComponent.h"
#include "carrier/JpegScanScript.h"

// How the written file codes the coefficients: as the input did. Arithmetic
// stays arithmetic with the input's conditioning values, progressive stays
// progressive with the input's own scans, the restart interval and each
// component's table numbers stay; Huffman tables of a sequential picture are
// the input's own when they code every symbol the output needs.
struct SJpegCoding {
    bool bArithmetic = false;
    bool bProgressive = false;
    unsigned nRestartInterval = 0;
    int nComponents = 0;
    std::array<int, MAX_COMPONENTS> dcTables{};
    std::array<int, MAX_COMPONENTS> acTables{};
    // Where the input changed them between scans, the last values stand.
    std::array<UINT8, NUM_ARITH_TBLS> arithDcL{};
    std::array<UINT8, NUM_ARITH_TBLS> arithDcU{};
    std::array<UINT8, NUM_ARITH_TBLS> arithAcK{};
    SJpegScanScript script;
    // The input's Huffman tables as the decoder last had them.
    std::array<JHUFF_TBL, NUM_HUFF_TBLS> dcHuffman{};
    std::array<JHUFF_TBL, NUM_HUFF_TBLS> acHuffman{};
    std::array<bool, NUM_HUFF_TBLS> dcHuffmanPresent{};
    std::array<bool, NUM_HUFF_TBLS> acHuffmanPresent{};
    // Set by ChooseHuffmanTables: write the input's tables again, instead of
    // letting libjpeg compute optimal ones.
    bool bInputHuffmanTables = false;
};

// After jpeg_read_coefficients, whose scans the monitor has seen.
SJpegCoding DescribeCoding(const jpeg_decompress_struct& info, const SJpegScanMonitor& monitor);

// Before a save, over the coefficients it writes: whether the input's own
// Huffman tables can code them. Progressive Huffman output always gets
// optimal tables (libjpeg insists), arithmetic output has none.
// ppBlocks as CountSymbols takes them.
void ChooseHuffmanTables(SJpegCoding& coding, const int16_t* const* ppBlocks, const SJpegComponent* pComponents,
                         uint32_t nImageWidth, uint32_t nImageHeight);

// Between jpeg_copy_critical_parameters and jpeg_write_coefficients. The
// encoder writes no JFIF or Adobe segment of its own: the input's, if any,
// are among the segments copied. Runs below a function that set a jump, and
// coding must outlive the encoder (it holds the scan script).
void ApplyCoding(jpeg_compress_struct& info, const SJpegCoding& coding);
