#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/RecordLayout.h"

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
// The sizes are RecordLayout's, by the names this record's code uses.
constexpr size_t kHeaderBytes = RecordLayout::kLeanHeaderBytes;
constexpr size_t kHeaderTagBytes = RecordLayout::kLeanHeaderTagBytes;
constexpr size_t kSealedHeaderBytes = RecordLayout::kLeanSealedHeaderBytes;
constexpr uint32_t kSealedHeaderBits = kSealedHeaderBytes * 8;
constexpr size_t kBodyTagBytes = RecordLayout::kTagBytes;
constexpr size_t kOverheadBytes = RecordLayout::kLeanOverheadBytes;
constexpr unsigned kConstraintHeight = RecordLayout::kLeanConstraintHeight;
constexpr uint32_t kHeaderUsableSamples = RecordLayout::kLeanHeaderUsableSamples;
constexpr uint32_t kUsablePerBodyBit = RecordLayout::kLeanUsablePerBodyBit;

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

}  // namespace LeanRecord
