#pragma once

#include <cstdint>

// Which record a message is hidden in: the standard record (version 2, the
// default), whose signature tells anyone that a message is there and tells a
// wrong password apart, or the sealed one (version 3), which nothing but the
// password tells from a photograph. Every capacity answer says which it counts.
//
// A sealed record is written as version 4 (record/LeanRecord.h), whose bits
// after the salt a syndrome-trellis code carries; StealthVersion3 writes the
// earlier sealed record, for comparisons and for tests of its reader.
enum class ERecordKind { Standard, Stealth, StealthVersion3 };

// How the records are laid out: the width of every field, the compression
// their bodies get and the size of a whole record around its zlib stream. The
// payload and the sealed record write and read by these; the capacity rule
// and the message fit count by them, so a record and the promises made about
// it cannot drift apart. Field order and meaning are the writers' business
// (record/Payload.h, record/SealedRecord.md, record/LeanRecord.md); the
// known-answer tests pin them.
namespace RecordLayout {

// Every record's length is counted in 32 bits somewhere (a body length, a
// content length, a body's byte count that becomes bits), so no record, and
// no content, grows past this.
inline constexpr uint64_t kMaxRecordBits = 0xFFFFFFFFull;
inline constexpr uint64_t kMaxContentBits = 0xFFFFFFFFull;

// The zlib level every body is written at.
inline constexpr int kCompressionLevel = 9;

// The standard record: signature, version, password length, password field,
// body length, body.
inline constexpr uint32_t kSignatureBits = 32;
inline constexpr uint32_t kVersionBits = 16;
inline constexpr uint32_t kPasswordLengthBits = 16;
inline constexpr uint32_t kBodyLengthBits = 32;
// Version 2's password field: the salt and the password's verifier.
inline constexpr uint32_t kSaltBytes = 16;
inline constexpr uint32_t kVerifierBytes = 32;
inline constexpr uint32_t kPasswordFieldBits = (kSaltBytes + kVerifierBytes) * 8;
// Everything ahead of version 2's body length; the body's additional data.
inline constexpr uint32_t kHeaderBits = kSignatureBits + kVersionBits + kPasswordLengthBits + kPasswordFieldBits;

// XChaCha20-Poly1305 around every encrypted part: a nonce before, a tag after.
inline constexpr uint32_t kNonceBytes = 24;
inline constexpr uint32_t kTagBytes = 16;

// The sealed record: salt, nonce, sealed header (version and the sealed
// body's length in bytes), sealed body.
inline constexpr uint32_t kSealedVersionBits = 16;
inline constexpr uint32_t kSealedBodyLengthBits = 32;
inline constexpr uint32_t kSealedHeaderBytes = (kSealedVersionBits + kSealedBodyLengthBits) / 8;

// The body every kind carries: the compressed flag, the content length (when
// compressed) and the content or its zlib stream.
inline constexpr uint32_t kCompressedFlagBits = 1;
inline constexpr uint32_t kContentLengthBits = 32;
inline constexpr uint32_t kBodyPrefixBits = kCompressedFlagBits + kContentLengthBits;
// The content: the checksum flag and the CRC-32, the message file's name, a
// zero byte that ends it, and the message.
inline constexpr uint32_t kChecksumFlagBits = 1;
inline constexpr uint32_t kChecksumBits = 32;
inline constexpr uint32_t kContentPrefixBits = kChecksumFlagBits + kChecksumBits;
inline constexpr uint32_t kNameEndBits = 8;

// The lean sealed record (version 4): salt (kSaltBytes), a sealed header
// (version and the sealed body's length in bytes, then the first bytes of
// its own tag), sealed body (content, then a tag of kTagBytes). Its content
// is a flags byte, the name, a zero byte and the message, stored as they are
// unless compressing them makes them shorter.
inline constexpr uint32_t kLeanVersionBits = 8;
inline constexpr uint32_t kLeanBodyLengthBits = 32;
inline constexpr uint32_t kLeanHeaderBytes = (kLeanVersionBits + kLeanBodyLengthBits) / 8;
inline constexpr uint32_t kLeanHeaderTagBytes = 4;
inline constexpr uint32_t kLeanSealedHeaderBytes = kLeanHeaderBytes + kLeanHeaderTagBytes;
inline constexpr uint32_t kLeanFlagsBits = 8;
// Everything of a version 4 record but the name and the message.
inline constexpr uint32_t kLeanOverheadBytes =
    kSaltBytes + kLeanSealedHeaderBytes + kTagBytes + (kLeanFlagsBits + kNameEndBits) / 8;
// Its code: the constraint height, the usable samples (those a change may
// reach) the sealed header is spread over per bit, at most how many a body
// bit is spread over, and at least how many a body bit needs: the highest
// rate, which bounds every version 4 capacity.
inline constexpr unsigned kLeanConstraintHeight = 7;
inline constexpr uint32_t kLeanHeaderUsablePerBit = 8;
inline constexpr uint32_t kLeanUsablePerBodyBit = 16;
inline constexpr uint32_t kLeanMinUsablePerBodyBit = 2;

// The whole bytes the content of a message of nMessageLength bytes under a
// name of nNameLength bytes takes before compression, padding included.
uint64_t ContentBytes(uint64_t nNameLength, uint64_t nMessageLength);

// The whole bytes of a version 4 record's content stored as it is (the most
// it takes: compressed only where that is shorter).
uint64_t LeanContentBytes(uint64_t nNameLength, uint64_t nMessageLength);

// Bits of a record of the kind whose content takes nContentLength bytes:
// for the standard record (version 2) and the sealed one of version 3 that
// is its zlib stream, 840 + 8 * nContentLength and 664 + 8 * nContentLength;
// for version 4 the stored content (flags byte included), 328 + 8 *
// nContentLength. The name travels inside the content.
uint64_t RecordBits(ERecordKind kind, uint64_t nContentLength);

// The record bits a carrier with nUsable usable samples outside the salt's
// offers a version 4 record: salt, sealed header and the body bits left at
// the highest rate once the header has its samples; 0 when not even the
// header fits.
uint64_t LeanRecordBitsAvailable(uint64_t nUsable);
// Of those, the sealed body's bits.
uint64_t LeanBodyBitsAvailable(uint64_t nUsable);
// The usable samples the sealed header's span holds.
inline constexpr uint32_t kLeanHeaderUsableSamples = kLeanHeaderUsablePerBit * kLeanSealedHeaderBytes * 8;

}  // namespace RecordLayout
