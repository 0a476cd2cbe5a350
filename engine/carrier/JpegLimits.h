#pragma once

#include <cstddef>
#include <cstdint>

struct jpeg_decompress_struct;
struct jpeg_common_struct;

// What the JPEG carrier accepts from a file it has never seen. libjpeg alone
// accepts files built to cost far more time, memory or care than the picture
// they claim to hold; each limit here sits far beyond what any encoder writes.

// Texts that follow Messages::kJpegReadPrefix or Messages::kJpegWritePrefix.
inline constexpr char kTooManyScans[] = "the image has more than 100 scans";
inline constexpr char kFileTooShortForFrame[] = "the file is too short for the picture size it claims";
inline constexpr char kCoefficientOutOfRange[] = "DCT coefficient out of range";  // libjpeg's wording
inline constexpr char kNotEnoughMemory[] = "not enough memory for a picture of this size";

// Progressive files may repeat scans, and every scan walks every block of its
// components again: a small file could keep the reader busy for minutes.
inline constexpr int kMaxJpegScans = 100;

// Makes the decompressor's error manager know kTooManyScans, the text of
// StopAfterTooManyScans, which a progress hook calls before each step of
// input and which ends the decompressor once the input goes past
// kMaxJpegScans.
void LimitScans(jpeg_decompress_struct& info);
void StopAfterTooManyScans(jpeg_common_struct* pInfo);

// Every block costs at least one bit of entropy-coded data in some scan, so a
// frame with more blocks than eight per byte of the file cannot be there: the
// file is cut short or made up, and reading it would still allocate every
// block of the claimed picture, up to libjpeg's memory limit.
bool ClaimsMoreBlocksThanFileHolds(uint64_t nBlocks, uint64_t nFileBytes);

// Whether any coefficient of nBlocks blocks of 64 at pBlocks (one row of a
// component, say), each with the DC first, lies outside
// what an 8-bit Huffman-coded file can hold: AC magnitudes of 10 bits, and DC
// values whose differences fit 11 bits. libjpeg decodes larger values from a
// crafted file without complaint, but its encoder writes them as garbage.
bool HasUncodableCoefficient(const int16_t* pBlocks, size_t nBlocks);
// The same test for one coefficient, at a DC (bDc) or AC place.
bool IsCodable(int nCoefficient, bool bDc);
// The largest AC magnitude such a file can hold; every DC it can hold lies
// within it too, but for -1024.
constexpr int kMaxJpegAcMagnitude = 1023;

// nNew, or where nNew lies one step past what the entropy coder can hold at a
// DC (bDc) or AC place and nOld does not, the one step from nOld the other
// way: both steps change the residue (|c| mod 2) alike, and neither crosses
// zero.
int16_t StepWithinCodableRange(int16_t nOld, int16_t nNew, bool bDc);
