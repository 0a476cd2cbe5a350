#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSealedRecord;

// A sealed record of version 4: the lean one. It keeps version 3's salt and
// key derivation (CSealedRecord holds both versions' keys), and adds to the
// content only a sealed header (version and body length, with a short
// authenticator) and the body's tag. The bits after the salt are carried by a
// syndrome-trellis code (coding/SyndromeTrellis.h) whose matrix comes from
// the order key, so they cost few changes and go where the picture hides them.
//
// The exact layout is in LeanRecord.md beside this file; the known-answer
// tests pin it.
namespace LeanRecord {

constexpr uint8_t kVersion = 4;
constexpr size_t kHeaderBytes = 5;     // version (8 bits), sealed body length in bytes (32 bits)
constexpr size_t kHeaderTagBytes = 4;  // the header's own authenticator
constexpr size_t kSealedHeaderBytes = kHeaderBytes + kHeaderTagBytes;
constexpr uint32_t kSealedHeaderBits = kSealedHeaderBytes * 8;
constexpr size_t kBodyTagBytes = 16;
// The content's flags byte and the zero byte after the name.
constexpr size_t kContentFrameBytes = 2;
// Everything but the file name and the message: salt, sealed header, body tag
// and the content's frame.
constexpr size_t kOverheadBytes = 16 + kSealedHeaderBytes + kBodyTagBytes + kContentFrameBytes;

// The code: its constraint height, the usable (not conspicuous) samples the
// header is spread over, at most how many usable samples each body bit is
// spread over, and the highest rate a body may have (usable samples per bit).
constexpr unsigned kConstraintHeight = 7;
constexpr uint32_t kHeaderUsableSamples = 8 * kSealedHeaderBits;
constexpr uint32_t kUsablePerBodyBit = 16;
constexpr uint32_t kMinUsablePerBodyBitAtCapacity = 2;

using CSealedHeader = std::array<uint8_t, kSealedHeaderBytes>;

// The body's plain bytes: a flags byte (bit 0: the rest is a zlib stream),
// then the name, a zero byte and the message, compressed only when that
// makes them shorter.
std::vector<uint8_t> BuildContent(const std::string& strName, const std::vector<uint8_t>& message);
// The name and the message back; raises Messages::kMessageCorrupted on a
// content that does not parse (the tag held, so the writer made it so).
void ParseContent(const std::vector<uint8_t>& content, std::string& strName, std::vector<uint8_t>& message);

// The sealed header for a sealed body of nSealedBodyBytes bytes (tag included).
CSealedHeader SealHeader(const CSealedRecord& keys, uint32_t nSealedBodyBytes);
// The sealed body's length in bytes. A header that does not open raises
// Messages::kCouldNotRetrieve (as a picture without a record does); one of a
// later version Messages::kLaterVersion; a length no body can have
// Messages::kMessageCorrupted.
uint32_t OpenHeader(const CSealedRecord& keys, const CSealedHeader& sealed);

// ChaCha20-Poly1305 of the content under the body key, with the sealed header
// as additional data; the key serves this one record, so the nonce is zero.
std::vector<uint8_t> SealBody(const CSealedRecord& keys, const CSealedHeader& header,
                              const std::vector<uint8_t>& content);
// Raises Messages::kChecksumFailed when the body does not open.
std::vector<uint8_t> OpenBody(const CSealedRecord& keys, const CSealedHeader& header,
                              const std::vector<uint8_t>& sealed);

// The code's submatrix: nWidth columns drawn from the order key.
std::vector<uint32_t> CodeSubmatrix(const uint8_t* pOrderKey, uint32_t nWidth);

// Body bits that a carrier with nUsable usable samples after the salt offers
// a record of this version: what is left after the header, at the highest rate.
uint64_t BodyBitsAvailable(uint64_t nUsableAfterSalt);

}  // namespace LeanRecord
