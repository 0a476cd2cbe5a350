#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct jpeg_decompress_struct;
struct jpeg_common_struct;

// What the JPEG carrier accepts from a file it has never seen. libjpeg alone
// accepts files built to cost far more time, memory or care than the picture
// they claim to hold; each limit here sits far beyond what any encoder writes.

// Texts that follow Messages::kJpegReadPrefix or Messages::kJpegWritePrefix.
inline constexpr char kTooManyScans[] = "the image has more than 32 scans";
inline constexpr char kFileTooShortForFrame[] = "the file is too short for the picture size it claims";
inline constexpr char kCoefficientOutOfRange[] = "DCT coefficient out of range";  // libjpeg's wording
inline constexpr char kNotEnoughMemory[] = "not enough memory for a picture of this size";

// Progressive files may repeat scans, and every scan walks every block of its
// components again: a small file could keep the reader busy for minutes.
// libjpeg's standard progression uses 10 scans for a colour picture, 6 for a
// grey one; no encoder writes anywhere near this many.
inline constexpr int kMaxJpegScans = 32;

// Makes the decompressor's error manager know kTooManyScans, the text of
// StopAfterTooManyScans, which a progress hook calls before each step of
// input and which ends the decompressor once the input goes past
// kMaxJpegScans.
void LimitScans(jpeg_decompress_struct& info);
void StopAfterTooManyScans(jpeg_common_struct* pInfo);

// The bytes of entropy-coded data in the JPEG file open at nDescriptor: what
// follows each scan header up to the next marker other than a restart. The
// metadata, the tables and any padding between segments or after the end are
// not counted, since they cost the reader nothing per block. Read with pread,
// the descriptor's offset stays where it was.
uint64_t CountEntropyCodedBytes(int nDescriptor);

// Why a frame of nWidth x nHeight pixels and nBlocks blocks (of all
// components) cannot be what nCodedBytes of entropy-coded data hold, as a
// text to follow Messages::kJpegReadPrefix; empty when it can. Reading such a
// file would allocate every block of the claimed picture before a byte of
// its data is read.
// - Huffman coding spends at least one bit per block in some scan (its DC
//   scan), so a frame with more blocks than eight per coded byte is cut
//   short or made up.
// - Arithmetic coding has no such floor: a flat 8000 x 8000 grey picture
//   fits in 3 coded bytes. It is held to the memory rule alone.
// - Either way, blocks whose memory is larger than both kFreeBlockBytes and
//   kBlockBytesPerCodedByte times the coded data are refused: a picture may
//   cost memory in proportion to its data, or a fixed amount that every real
//   photograph of its size stays under.
std::string JudgeFrameAgainstData(uint32_t nWidth, uint32_t nHeight, uint64_t nBlocks, uint64_t nCodedBytes,
                                  bool bArithmetic);
inline constexpr uint64_t kFreeBlockBytes = uint64_t{64} << 20;
inline constexpr uint64_t kBlockBytesPerCodedByte = 64;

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
