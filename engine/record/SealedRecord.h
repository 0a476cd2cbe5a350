#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "record/BitBuffer.h"
#include "record/RecordLayout.h"

class CPayload;

// A sealed record (version 3): without the password nothing in it can be told
// from the parities of any photograph. It starts with a random salt; the
// password and the salt give an encryption key and an order key; the order
// key places every later bit (selection/KeyedOrder.h). What follows the salt
// is a random nonce, the sealed header (version and body length) and the
// sealed body, which is the body a version 2 record encrypts.
//
// The exact layout is in SealedRecord.md beside this file, and the
// known-answer tests pin it.
//
// Making an object derives the keys (Argon2id, about a second and 256 MiB);
// they are wiped when it goes.
class CSealedRecord {
public:
    static constexpr uint16_t kVersion = 3;
    static constexpr size_t kSaltBytes = RecordLayout::kSaltBytes;
    static constexpr size_t kNonceBytes = RecordLayout::kNonceBytes;
    static constexpr size_t kTagBytes = RecordLayout::kTagBytes;
    static constexpr size_t kHeaderBytes = RecordLayout::kSealedHeaderBytes;
    static constexpr size_t kSealedHeaderBytes = kHeaderBytes + kTagBytes;
    static constexpr size_t kKeyBytes = 32;
    // The bits the password-independent order carries, and the bits read
    // under the order key before the body's length is known.
    static constexpr uint32_t kSaltBits = kSaltBytes * 8;
    static constexpr uint32_t kLeadBits = (kNonceBytes + kSealedHeaderBytes) * 8;

    using CSalt = std::array<uint8_t, kSaltBytes>;
    using CNonce = std::array<uint8_t, kNonceBytes>;

    // A fresh salt, drawn again while its first 32 bits read as the signature
    // of the older records, so that retrieval never takes it for one.
    static CSealedRecord ForWriting(const std::string& strPassword);
    // The salt as read: the first kSaltBits bits of the buffer.
    static CSealedRecord ForReading(const std::string& strPassword, const CBitBuffer& salt);
    CSealedRecord(const std::string& strPassword, const CSalt& salt);
    ~CSealedRecord();
    CSealedRecord(CSealedRecord&&) noexcept = default;
    CSealedRecord& operator=(CSealedRecord&&) noexcept = default;
    CSealedRecord(const CSealedRecord&) = delete;
    CSealedRecord& operator=(const CSealedRecord&) = delete;

    const CSalt& GetSalt() const { return m_salt; }
    const uint8_t* GetOrderKey() const { return m_orderKey.data(); }
    // Version 4's keys (record/LeanRecord.h), from the same derivation.
    const uint8_t* GetLeanHeaderKey() const { return m_leanHeaderKey.data(); }
    const uint8_t* GetLeanBodyKey() const { return m_leanBodyKey.data(); }

    // The whole record, in the order its bits are hidden: salt, nonce, sealed
    // header, sealed body. The body is whole bytes (CPayload::BuildSealedBody).
    // Without a nonce, a fresh one is drawn.
    CBitBuffer Seal(const CBitBuffer& body) const;
    CBitBuffer Seal(const CBitBuffer& body, const CNonce& nonce) const;

    // Reading, after the salt: the kLeadBits bits that follow it. Gives the
    // sealed body's length in bits. A header that does not open under the key
    // (a wrong password, or no record at all) raises
    // Messages::kCouldNotRetrieve; one of a later version raises
    // Messages::kLaterVersion.
    uint32_t OpenHeader(const CBitBuffer& lead);
    // Then the sealed body: the record with its name and message. A body that
    // does not open raises Messages::kChecksumFailed.
    CPayload OpenBody(const CBitBuffer& sealedBody) const;

    // Bits of a sealed record whose zlib stream is nCompressedLength bytes
    // (RecordLayout::RecordBits).
    static uint64_t RecordBitCount(uint64_t nCompressedLength);

private:
    CSalt m_salt{};
    std::array<uint8_t, kKeyBytes> m_bodyKey{};
    std::array<uint8_t, kKeyBytes> m_orderKey{};
    std::array<uint8_t, kKeyBytes> m_leanHeaderKey{};
    std::array<uint8_t, kKeyBytes> m_leanBodyKey{};
    // Reading: the nonce and the sealed header as read; the header is the
    // body's additional data.
    CNonce m_nonce{};
    std::array<uint8_t, kSealedHeaderBytes> m_sealedHeader{};
};
