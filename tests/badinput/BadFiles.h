#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Files for the bad-input tests: JPEG files damaged or built on purpose, and
// files that are no JPEG at all. Each is made on the spot from generated
// pixels.

// One marker segment of a JPEG file, from its 0xFF to the end of its length
// field's span; for a scan also the entropy-coded data that follows.
struct SJpegSegment {
    int nCode = 0;
    size_t nOffset = 0;
    size_t nHeaderEnd = 0;
    size_t nDataEnd = 0;  // == nHeaderEnd but for SOS
};

// Every segment after SOI up to, not including, EOI.
std::vector<SJpegSegment> ListSegments(const std::vector<uint8_t>& jpeg);

struct SPixelJpegOptions {
    int nWidth = 160;
    int nHeight = 120;
    bool bCmyk = false;  // else YCbCr 4:2:0 from RGB
    bool bArithmetic = false;
    bool bProgressive = false;
    bool bFlat = false;    // one grey level: every AC coefficient 0
    bool bBanded = false;  // eight vertical bands of grey, flat within each
};

// Written by libjpeg from generated pixels with the given coding.
std::vector<uint8_t> MakePixelJpeg(const SPixelJpegOptions& options);

// The file with its frame header's sample precision changed.
std::vector<uint8_t> SetPrecision(std::vector<uint8_t> jpeg, uint8_t nBits);

// The file with its smallest scan, header and data, repeated nTimes more
// before the end: libjpeg reads every repetition, each one a pass over all
// the blocks of the scan's components.
std::vector<uint8_t> RepeatSmallestScan(const std::vector<uint8_t>& jpeg, int nTimes);

// A one-component picture of nWidth x nHeight pixels whose every coefficient
// is 0, written byte by byte with one-bit Huffman codes, so that its data is
// as small as such a file can be and takes no time to make. Baseline: each
// block costs two bits. Progressive: a DC scan of one bit per block, then
// nAcScans scans of runs of 32767 empty blocks. nPaddingBytes of comment
// segments go before the scans; without bScanData the scans have headers
// and nothing else.
struct SCraftedJpegOptions {
    int nWidth = 0;
    int nHeight = 0;
    bool bProgressive = false;
    int nAcScans = 0;
    size_t nPaddingBytes = 0;
    bool bScanData = true;
};
std::vector<uint8_t> MakeCraftedJpeg(const SCraftedJpegOptions& options);

// A PNG of noisy gradients, written by Qt.
std::vector<uint8_t> MakePng(int nWidth, int nHeight);
