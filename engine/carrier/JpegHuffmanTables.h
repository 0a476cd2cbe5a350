#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <array>
#include <cstdint>
#include <vector>

#include "carrier/JpegComponent.h"

using CSymbolSet = std::array<bool, 256>;

// The symbols that sequential Huffman scans of these coefficients consist of,
// one set per table number.
struct SJpegSymbolUse {
    std::array<CSymbolSet, NUM_HUFF_TBLS> dc{};
    std::array<CSymbolSet, NUM_HUFF_TBLS> ac{};
};

// How the encoder walks the blocks: scans in order, MCUs in each, restarts.
struct SJpegScanLayout {
    uint32_t nImageWidth = 0;
    uint32_t nImageHeight = 0;
    const SJpegComponent* pComponents = nullptr;
    int nComponents = 0;
    const int* pDcTables = nullptr;  // table number of each component
    const int* pAcTables = nullptr;
    const jpeg_scan_info* pScans = nullptr;  // sequential scans
    int nScans = 0;
    unsigned nRestartInterval = 0;  // in MCUs; 0: none
};

// Counted the way libjpeg's sequential encoder walks the blocks: in MCU order,
// with the DC prediction starting again at each scan and each restart, and
// the blocks that complete an MCU at the right and bottom edges coded as
// libjpeg codes them (the DC of the block before, no AC).
// ppBlocks holds the address of every block, components in frame order,
// each component's blocks row by row.
SJpegSymbolUse CountSymbols(const int16_t* const* ppBlocks, const SJpegScanLayout& layout);

// Whether libjpeg's encoder takes the table as it is and it holds a code for
// every symbol in used. libjpeg-turbo writes a symbol without a code as no
// bits at all, and says nothing.
bool CodesEverySymbol(const JHUFF_TBL* pTable, const CSymbolSet& used, bool bDc);

// Whether the table codes every symbol that 8-bit data can need, as the
// standard tables do; then no count is needed.
bool CodesEveryPossibleSymbol(const JHUFF_TBL* pTable, bool bDc);
