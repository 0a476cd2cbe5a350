#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/SecretString.h"
#include "record/BitBuffer.h"
#include "record/RecordLayout.h"

class CKeyMaterial;

// The record hidden in a carrier: signature, version, password field, body
// length and body. It is built whole for hiding and parsed one field at a time
// for retrieving, as fast as the carrier's groups deliver the bits.
//
// Version 2 (written by default) stores a random salt and an Argon2id verifier
// instead of the password and encrypts the body with XChaCha20-Poly1305 under
// the password-derived key; the record's first 56 bytes are its additional
// data. Versions 0 and 1 (read for old records, written only on request) keep
// the password in the clear and the body merely compressed. A sealed record
// (version 3, record/SealedRecord.h) shares only the body with these.
//
// The body holds a compressed flag, the content length and the zlib stream of
// the content: checksum flag, CRC-32 of the message, the message file's name,
// a zero byte and the message bytes.
//
// Every reading failure is a CEngineException with the user's text; the object
// keeps its state and is abandoned by the caller. Misuse by the program (a
// write call on a reader, an unrepresentable setting) raises the standard
// exceptions instead.
class CPayload {
public:
    enum class EMode { Write, Read };
    enum EState {
        stateSignature,
        stateVersion,
        statePasswordLength,
        statePassword,
        stateBodyLength,
        stateBody,
        stateComplete
    };
    static constexpr uint16_t kWriterVersion = 2;
    static constexpr uint32_t kSignature = 0xA8180520;

    // A record to build: the message file's name (its path's last part is
    // stored) and the password it is hidden under.
    static CPayload ForWriting(const std::string& strMessagePath, const std::string& strPassword);
    // A record to parse, checked against the password.
    static CPayload ForReading(const std::string& strPassword);
    // The passwords held and any derived key are wiped when the record goes.
    ~CPayload();
    CPayload(CPayload&&) noexcept;
    CPayload& operator=(CPayload&&) noexcept;
    CPayload(const CPayload&) = delete;
    CPayload& operator=(const CPayload&) = delete;

    // Writing. SetVersion takes 0, 1 or 2; below 2 only for tests and
    // compatibility. SetCompressionLevel takes 0 (no compression) to 9.
    // SetChecksumFlag refuses false: a record without checksum is never
    // written. Each refusal is std::invalid_argument.
    void SetVersion(uint16_t nVersion);
    void SetCompressionLevel(int nLevel);
    void SetChecksumFlag(bool bChecksum);
    void SetMessage(std::vector<uint8_t> message);
    // Version 2 derives a key here (about a second, 256 MiB). A version 0 or
    // 1 record refuses a password over 8191 bytes with std::invalid_argument.
    CBitBuffer BuildRecord();

    // The body a sealed record (record/SealedRecord.h) encrypts, built as for
    // version 2: compressed flag, content length and zlib stream, padded with
    // zero bits to whole bytes.
    CBitBuffer BuildSealedBody() const;
    // A complete record from a body that the sealed record's reader opened,
    // parsed as an opened version 2 body is. Raises the body's reading
    // failures.
    static CPayload FromOpenedBody(const std::vector<uint8_t>& body, uint16_t nVersion);
    // A complete record from the name and message that a version 4 record's
    // reader opened. It carries no checksum: the record's tag vouched for it.
    static CPayload FromOpenedParts(std::string strFileName, std::vector<uint8_t> message, uint16_t nVersion);

    // Reading. Feed takes at least GetBitsNeeded() bits, parses exactly one
    // field and keeps any surplus for the next one; GetBitsNeeded() may then
    // be 0, and an empty buffer is fed.
    uint32_t GetBitsNeeded() const { return m_nBitsNeeded; }
    void Feed(const CBitBuffer& bits);
    bool IsComplete() const { return m_eState == stateComplete; }
    // False until complete, and for a record without checksum.
    bool VerifyChecksum() const;
    EState GetState() const { return m_eState; }
    uint16_t GetVersion() const { return m_nVersion; }
    const std::vector<uint8_t>& GetMessage() const { return m_message; }
    const std::string& GetFileName() const { return m_strFileName; }

    // The standard CRC-32 of the bytes before the first zero byte.
    static uint32_t Crc32String(const std::vector<uint8_t>& bytes);
    static uint32_t Crc32String(const std::string& text);
    // The part of a path after its last '/' or '\\'; the whole path if none.
    static std::string FileNameOf(const std::string& strPath);

    // Bits of a version 2 record whose zlib stream is nCompressedLength bytes
    // (RecordLayout::RecordBits). nNameLength does not add to the count: the
    // name travels inside the stream, compressed with the checksum and the
    // message.
    static uint64_t RecordBitCount(uint64_t nNameLength, uint64_t nCompressedLength);

private:
    CPayload(EMode eMode, const std::string& strMessagePath, const std::string& strPassword);

    CBitBuffer BuildContent() const;
    CBitBuffer BuildBody(CBitBuffer content) const;
    CBitBuffer BuildHeader(std::unique_ptr<CKeyMaterial>& pKey) const;
    static CBitBuffer SealBody(const CBitBuffer& body, const CBitBuffer& header, const CKeyMaterial& key);

    void ParseSignature(const CBitBuffer& field);
    void ParseVersion(const CBitBuffer& field);
    void ParsePasswordLength(const CBitBuffer& field);
    void ParsePassword(const CBitBuffer& field);
    void ParseBodyLength(const CBitBuffer& field);
    void ParseBody(CBitBuffer field);
    CBitBuffer OpenBody(const CBitBuffer& field);
    void ParseDecodedBody(CBitBuffer body, bool bBytePadded);
    void ParseContent(const CBitBuffer& content, uint32_t nStart, bool bBytePadded);
    void MoveTo(EState eState, uint32_t nFieldSize);
    bool IsEncrypted() const { return m_nVersion >= 2; }

    EMode m_eMode;
    EState m_eState = stateSignature;
    uint32_t m_nBodyLength = 0;
    uint32_t m_nBitsNeeded = 0;
    uint32_t m_nFieldSize = 0;
    CBitBuffer m_accumulator;
    CSecretString m_password;  // stored when writing, checked when reading
    uint16_t m_nVersion;
    int m_nCompressionLevel = RecordLayout::kCompressionLevel;
    bool m_bChecksum = true;
    uint32_t m_nChecksum = 0;
    std::string m_strFileName;
    std::vector<uint8_t> m_message;

    // Reading a version 2 record: the fields from the signature through the
    // password field as read (the body's additional data), and the key from
    // the password check until the body is opened.
    CBitBuffer m_header;
    std::unique_ptr<CKeyMaterial> m_pKey;
};
