#pragma once

#include <cstdint>
#include <string>
#include <vector>

// JPEG fixtures made on the fly with libjpeg, and an independent reader of
// their coefficients. Failures of libjpeg come back as std::runtime_error.

struct STestJpegOptions {
    int nWidth = 64;
    int nHeight = 48;
    int nComponents = 3;      // 1: greyscale; 3: YCbCr made from RGB pixels
    bool bSubsampled = true;  // colour only: 4:2:0 (luma 2 x 2); false gives 4:4:4
    int nQuality = 90;
    bool bProgressive = false;
    bool bArithmetic = false;  // arithmetic coding instead of Huffman tables
    bool bComment = false;  // a COM marker
    bool bExif = false;     // an APP1 "Exif" block
    bool bOptimizeTables = false;   // Huffman tables computed for this picture
    unsigned nRestartInterval = 0;  // in MCUs
    // Scans of a progressive picture other than libjpeg's: each Ss, Se, Ah,
    // Al, then the component indices.
    std::vector<std::vector<int>> scanScript = {};
    uint32_t nSeed = 1;     // the pixels' noise
};

// Smooth gradients plus noise, so that many coefficients are nonzero.
std::vector<uint8_t> MakeTestJpeg(const STestJpegOptions& options = {});
void WriteTestJpeg(const std::string& strPath, const STestJpegOptions& options = {});

struct STestJpegComponent {
    int nHorizontalSampling = 0;
    int nVerticalSampling = 0;
    uint32_t nBlockRows = 0;  // libjpeg's own block counts, without MCU padding
    uint32_t nBlockCols = 0;
};

struct STestJpegContent {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    bool bProgressive = false;
    std::vector<STestJpegComponent> components;
    // Every coefficient: components in frame order, block rows top to bottom,
    // blocks left to right, 64 per block in natural order.
    std::vector<int16_t> coefficients;
};

STestJpegContent ReadTestJpeg(const std::vector<uint8_t>& jpeg);
STestJpegContent ReadTestJpegFile(const std::string& strPath);

// The same image with every coefficient replaced, in the order above; the
// count must match.
std::vector<uint8_t> ReplaceCoefficients(const std::vector<uint8_t>& jpeg,
                                         const std::vector<int16_t>& coefficients,
                                         bool bOptimizeTables = false);

// The marker codes (0xD8 for SOI, 0xFE for COM, ...) in file order, up to EOI.
std::vector<int> ListJpegMarkers(const std::vector<uint8_t>& jpeg);

// The file with its frame header claiming another picture size.
std::vector<uint8_t> SetFrameSize(std::vector<uint8_t> jpeg, uint16_t nWidth, uint16_t nHeight);

// One segment of the file: its marker code and the bytes after the length
// field. A scan's entropy-coded data is not part of its SOS segment.
struct STestJpegSegment {
    int nMarker = 0;
    std::vector<uint8_t> body;
    bool operator==(const STestJpegSegment&) const = default;
};
std::vector<STestJpegSegment> ListJpegSegments(const std::vector<uint8_t>& jpeg);

// The symbols each Huffman table of the file codes, by class (0 DC, 1 AC)
// and table number, as its DHT segments last define them.
struct STestHuffmanTable {
    int nClass = 0;
    int nNumber = 0;
    std::vector<uint8_t> counts;  // codes of each length 1 to 16
    std::vector<uint8_t> symbols;
};
std::vector<STestHuffmanTable> ListHuffmanTables(const std::vector<uint8_t>& jpeg);
// Whether the table is one of the tables of the JPEG standard's annex K,
// which libjpeg writes unless told otherwise.
bool IsStandardHuffmanTable(const STestHuffmanTable& table);
