/*
 * Builds and reads records as strings of bits: a header with signature, version and password
 * field, then the body's length and the body. Writing goes from the content through optional
 * compression to optional encryption under a key derived while the header is built. Reading is a
 * state machine: MoveTo announces the next field's size, the caller supplies the missing bits to
 * Feed, and one Parse method checks that field and moves on. The accumulator holds bits not yet
 * parsed, while m_header and m_pKey keep what opening an encrypted body needs. Bodies opened
 * elsewhere enter through the FromOpened functions and skip the states.
 */
#include "record/Payload.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "base/CoreDumps.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "record/KeyMaterial.h"
#include "record/RecordLayout.h"

using namespace RecordLayout;

namespace {

// Version 0 and 1 store the password's bit count in 16 bits.
constexpr size_t kMaxClearPasswordBytes = ((size_t{1} << kPasswordLengthBits) - 1) / 8;

// zlib cannot inflate beyond about 1032 bytes per input byte; a content
// length above this is a lie, refused before anything is allocated for it.
constexpr uint64_t kMaxInflateRatio = 1032;
// Keeps rounding and very short streams from being refused: 10 stream bytes may claim up to 1032 *
// 10 + 64 = 10384 bytes of content.
constexpr uint64_t kInflateSlack = 64;

// A retrieved message this large spans pages worth keeping out of any core
// dump that is still taken.
constexpr size_t kLargeMessageBytes = 64 * 1024;

// For records that cannot be read. Misuse by the calling code raises standard exceptions such as
// std::logic_error instead.
[[noreturn]] void Fail(const char* pText) {
    throw CEngineException(pText);
}

}  // namespace

// A reader's version is provisional until ParseVersion replaces it with the record's own.
CPayload::CPayload(EMode eMode, const std::string& strMessagePath, const std::string& strPassword)
    : m_eMode(eMode),
      m_password(strPassword.data(), strPassword.size()),
      m_nVersion(eMode == EMode::Read ? 1 : kWriterVersion),
      m_strFileName(strMessagePath) {
    if (eMode == EMode::Read) MoveTo(stateSignature, kSignatureBits);
}

CPayload CPayload::ForWriting(const std::string& strMessagePath, const std::string& strPassword) {
    return CPayload(EMode::Write, strMessagePath, strPassword);
}

CPayload CPayload::ForReading(const std::string& strPassword) {
    return CPayload(EMode::Read, "", strPassword);
}

// The message is the user's plaintext: wiped, spare capacity included, so that
// freed memory does not keep it.
CPayload::~CPayload() {
    if (m_message.capacity() > 0) sodium_memzero(m_message.data(), m_message.capacity());
}
// A move hands over the message's storage instead of copying it, so no second copy of the
// plaintext arises.
CPayload::CPayload(CPayload&&) noexcept = default;
CPayload& CPayload::operator=(CPayload&&) noexcept = default;

// The version decides what BuildHeader stores: the password itself in an unencrypted record, or a
// salt and a verifier in an encrypted one.
void CPayload::SetVersion(uint16_t nVersion) {
    if (nVersion > kWriterVersion) {
        throw std::invalid_argument("record version above the writer's");
    }
    m_nVersion = nVersion;
}

// Level 0 means no zlib stream at all: BuildBody then writes a 0 flag and the content as it is.
void CPayload::SetCompressionLevel(int nLevel) {
    if (nLevel < 0 || nLevel > 9) {
        throw std::invalid_argument("compression level outside 0..9");
    }
    m_nCompressionLevel = nLevel;
}

// BuildContent writes the checksum unconditionally, so false cannot be honoured. Reading still
// accepts records without one.
void CPayload::SetChecksumFlag(bool bChecksum) {
    if (!bChecksum) {
        throw std::invalid_argument("a record is always written with its checksum");
    }
    m_bChecksum = true;
}

void CPayload::SetMessage(std::vector<uint8_t> message) {
    m_message = std::move(message);
}

CBitBuffer CPayload::BuildRecord() {
    if (m_eMode != EMode::Write) {
        throw std::logic_error("BuildRecord on a reading record");
    }
    std::unique_ptr<CKeyMaterial> pKey;
    // The header comes first because building it derives the key, and SealBody authenticates it.
    // pKey stays null for an unencrypted record.
    CBitBuffer record = BuildHeader(pKey);
    CBitBuffer body = BuildBody(BuildContent());
    if (pKey) {
        body = SealBody(body, record, *pKey);
    }
    // The length is that of the body as stored. A body of 100 bits is padded to 13 bytes, and with
    // a 24-byte nonce and a 16-byte tag the sealed one counts 53 bytes, or 424 bits.
    record.AppendBits(body.GetBitCount(), kBodyLengthBits);
    record.AppendBuffer(body);
    return record;
}

// Nothing is encrypted here: the result is the plain body in whole bytes, ready for sealing by the
// caller. FromOpenedBody reads the same form back.
CBitBuffer CPayload::BuildSealedBody() const {
    CBitBuffer body = BuildBody(BuildContent());
    body.PadTo(8, 0);
    return body;
}

// The version is taken as given, without a check. A malformed body raises the same errors as one
// read through Feed.
CPayload CPayload::FromOpenedBody(const std::vector<uint8_t>& body, uint16_t nVersion) {
    CPayload payload(EMode::Read, "", "");
    payload.m_nVersion = nVersion;
    CBitBuffer bits;
    bits.AppendBytes(body);
    payload.ParseDecodedBody(std::move(bits), true);
    payload.MoveTo(stateComplete, 0);
    return payload;
}

CPayload CPayload::FromOpenedParts(std::string strFileName, std::vector<uint8_t> message, uint16_t nVersion) {
    CPayload payload(EMode::Read, "", "");
    payload.m_nVersion = nVersion;
    payload.m_strFileName = std::move(strFileName);
    payload.m_message = std::move(message);
    // These parts come without a CRC, so VerifyChecksum answers false for such a payload.
    payload.m_bChecksum = false;
    payload.MoveTo(stateComplete, 0);
    return payload;
}

CBitBuffer CPayload::BuildContent() const {
    const std::string strName = FileNameOf(m_strFileName);
    if (strName.find('\0') != std::string::npos) {
        throw std::invalid_argument("a message file name cannot hold a zero byte");
    }
    CBitBuffer content;
    // The 1 says that a checksum follows. This single bit puts everything after it off the byte
    // grid: "a.txt" with a 3-byte message gives 1 + 32 + 48 + 24 = 105 bits.
    content.AppendBit(1);
    content.AppendBits(Crc32String(m_message), kChecksumBits);
    content.AppendString(strName);
    content.AppendBits(uint8_t{0}, 8);
    content.AppendBytes(m_message);
    return content;
}

CBitBuffer CPayload::BuildBody(CBitBuffer content) const {
    CBitBuffer body;
    if (m_nCompressionLevel > 0) {
        body.AppendBit(1);
        // The count must be taken before Compress replaces the bits. Compress pads 105 bits to 14
        // bytes, and only this number tells the reader where the content ended.
        body.AppendBits(content.GetBitCount(), kContentLengthBits);
        content.Compress(m_nCompressionLevel);
    } else {
        body.AppendBit(0);
    }
    body.AppendBuffer(content);
    return body;
}

// For version 2 the key is derived here, from a fresh salt, and handed back
// for sealing the body.
CBitBuffer CPayload::BuildHeader(std::unique_ptr<CKeyMaterial>& pKey) const {
    CBitBuffer header;
    header.AppendBits(kSignature, kSignatureBits);
    header.AppendBits(m_nVersion, kVersionBits);
    if (!IsEncrypted()) {
        // The field counts bits in 16 bits: 8191 bytes are 65528 and fit, while 8192 would be
        // 65536 and wrap to 0.
        if (m_password.GetLength() > kMaxClearPasswordBytes) {
            throw std::invalid_argument("a version 1 record holds at most 8191 password bytes");
        }
        header.AppendBits(static_cast<uint16_t>(m_password.GetLength() * 8), kPasswordLengthBits);
        header.AppendString(m_password.Get());
        return header;
    }
    std::vector<uint8_t> salt(CKeyMaterial::kSaltBytes);
    CKeyMaterial::RandomBytes(salt.data(), salt.size());
    pKey = std::make_unique<CKeyMaterial>(m_password.Get(), salt.data());
    // The field is 16 bytes of salt and 32 of verifier whatever the password, so its length tells
    // nothing about the password's.
    header.AppendBits(static_cast<uint16_t>(kPasswordFieldBits), kPasswordLengthBits);
    header.AppendBytes(salt);
    header.AppendBytes(
        std::vector<uint8_t>(pKey->GetVerifier(), pKey->GetVerifier() + CKeyMaterial::kVerifierBytes));
    return header;
}

// The sealed body is nonce, ciphertext and tag; the header it follows is
// bound to it as additional data, so no header field can be swapped.
CBitBuffer CPayload::SealBody(const CBitBuffer& body, const CBitBuffer& header, const CKeyMaterial& key) {
    CBitBuffer plain = body;
    plain.PadTo(8, 0);
    const std::vector<uint8_t>& text = plain.GetBytes();
    const std::vector<uint8_t>& extra = header.GetBytes();
    std::vector<uint8_t> sealed(kNonceBytes + text.size() + kTagBytes);
    // The nonce opens the sealed bytes and the encryption reads it from there, so it has to be
    // drawn first.
    CKeyMaterial::RandomBytes(sealed.data(), kNonceBytes);
    unsigned long long nSealedLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, &nSealedLength, text.data(),
                                               text.size(), extra.data(), extra.size(), nullptr,
                                               sealed.data(), key.GetKey());
    CBitBuffer result;
    result.AppendBytes(sealed);
    return result;
}

// Bits left over from earlier feeding count towards the new field: with 10 held, a field of 16
// needs 6 more. With 20 held it needs none, yet Feed must still be called, if only with an empty
// buffer, to parse it.
void CPayload::MoveTo(EState eState, uint32_t nFieldSize) {
    m_eState = eState;
    m_nFieldSize = nFieldSize;
    const uint32_t nHeld = m_accumulator.GetBitCount();
    m_nBitsNeeded = nFieldSize > nHeld ? nFieldSize - nHeld : 0;
}

void CPayload::Feed(const CBitBuffer& bits) {
    if (m_eMode != EMode::Read) {
        throw std::logic_error("Feed on a writing record");
    }
    if (m_eState == stateComplete) {
        return;
    }
    m_accumulator.AppendBuffer(bits);
    // Too few bits is an error and not a reason to wait, so the caller has to supply all the
    // missing bits in one call.
    if (m_accumulator.GetBitCount() < m_nFieldSize) {
        Fail(Messages::kRetrieveError);
    }
    // Extract removes the field and moves the rest to the front. It must run before the Parse
    // method calls MoveTo, which counts what is left.
    CBitBuffer field = m_accumulator.Extract(0, m_nFieldSize);
    switch (m_eState) {
        case stateSignature:
            ParseSignature(field);
            break;
        case stateVersion:
            ParseVersion(field);
            break;
        case statePasswordLength:
            ParsePasswordLength(field);
            break;
        case statePassword:
            ParsePassword(field);
            break;
        case stateBodyLength:
            ParseBodyLength(field);
            break;
        case stateBody:
            ParseBody(std::move(field));
            break;
        case stateComplete:
            break;
    }
}

void CPayload::ParseSignature(const CBitBuffer& field) {
    if (field.GetBits(0, kSignatureBits) != kSignature) {
        Fail(Messages::kCouldNotRetrieve);
    }
    // Accepted fields up to the password are gathered in m_header, which must match the writer's
    // header bit for bit for an encrypted body to open.
    m_header.AppendBuffer(field);
    MoveTo(stateVersion, kVersionBits);
}

void CPayload::ParseVersion(const CBitBuffer& field) {
    m_nVersion = static_cast<uint16_t>(field.GetBits(0, kVersionBits));
    if (m_nVersion > kWriterVersion) {
        Fail(Messages::kLaterVersion);
    }
    m_header.AppendBuffer(field);
    MoveTo(statePasswordLength, kPasswordLengthBits);
}

void CPayload::ParsePasswordLength(const CBitBuffer& field) {
    const uint32_t nLength = field.GetBits(0, kPasswordLengthBits);
    // In an unencrypted record any length is possible, 0 included; an encrypted one has a single
    // valid size, and ParsePassword relies on it when it reads the salt and the verifier.
    if (IsEncrypted() && nLength != kPasswordFieldBits) {
        Fail(Messages::kMessageCorrupted);
    }
    m_header.AppendBuffer(field);
    MoveTo(statePassword, nLength);
}

void CPayload::ParsePassword(const CBitBuffer& field) {
    const std::vector<uint8_t>& bytes = field.GetBytes();
    if (IsEncrypted()) {
        const uint8_t* pSalt = bytes.data();
        // The salt is the field's first 16 bytes and the verifier the rest. The slow derivation
        // happens here, so a wrong password is found before the body is asked for.
        m_pKey = std::make_unique<CKeyMaterial>(m_password.Get(), pSalt);
        if (!m_pKey->MatchesVerifier(pSalt + CKeyMaterial::kSaltBytes)) {
            m_pKey.reset();
            Fail(Messages::kPasswordIncorrect);
        }
    } else {
        // Old records compare as zero-terminated strings: both sides end at
        // their first zero byte.
        std::string strStored(bytes.begin(), bytes.begin() + field.GetBitCount() / 8);
        const bool bSame = std::strcmp(strStored.c_str(), m_password.Get().c_str()) == 0;
        // Wiped before the result is acted on, so that the failing path leaves no copy either.
        CSecretString::WipeBytes(strStored);
        if (!bSame) {
            Fail(Messages::kPasswordIncorrect);
        }
    }
    m_header.AppendBuffer(field);
    MoveTo(stateBodyLength, kBodyLengthBits);
}

void CPayload::ParseBodyLength(const CBitBuffer& field) {
    const uint32_t nLength = field.GetBits(0, kBodyLengthBits);
    // A nonce and a tag alone are 40 bytes, or 320 bits. OpenBody subtracts both from the size and
    // would wrap around on less.
    if (IsEncrypted() && (nLength % 8 != 0 || nLength < (kNonceBytes + kTagBytes) * 8)) {
        Fail(Messages::kMessageCorrupted);
    }
    // The length is left out of m_header on purpose: the writer seals the body before appending
    // it, so adding it here would make every encrypted body fail to open.
    m_nBodyLength = nLength;
    MoveTo(stateBody, nLength);
}

void CPayload::ParseBody(CBitBuffer field) {
    if (IsEncrypted()) {
        ParseDecodedBody(OpenBody(field), true);
    } else {
        ParseDecodedBody(std::move(field), false);
    }
    MoveTo(stateComplete, 0);
}

CBitBuffer CPayload::OpenBody(const CBitBuffer& field) {
    if (!m_pKey || m_header.GetBitCount() != kHeaderBits) {
        throw std::logic_error("encrypted body reached without its key");
    }
    const std::vector<uint8_t>& sealed = field.GetBytes();
    const std::vector<uint8_t>& extra = m_header.GetBytes();
    std::vector<uint8_t> plain(sealed.size() - kNonceBytes - kTagBytes);
    unsigned long long nPlainLength = 0;
    const int nResult = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plain.data(), &nPlainLength, nullptr, sealed.data() + kNonceBytes, sealed.size() - kNonceBytes,
        extra.data(), extra.size(), sealed.data(), m_pKey->GetKey());
    // The key is dropped before the result is examined, so it is wiped whether or not the body
    // opened.
    m_pKey.reset();
    if (nResult != 0) {
        Fail(Messages::kChecksumFailed);
    }
    CBitBuffer body;
    body.AppendBytes(plain);
    sodium_memzero(plain.data(), plain.size());
    return body;
}

// bBytePadded: the body was padded with zero bits to whole bytes before
// sealing, so an uncompressed content may end in up to 7 padding bits.
void CPayload::ParseDecodedBody(CBitBuffer body, bool bBytePadded) {
    const uint32_t nBits = body.GetBitCount();
    if (nBits < 1) {
        Fail(Messages::kMessageCorrupted);
    }
    if (body.GetBit(0) == 0) {
        m_nCompressionLevel = 0;
        ParseContent(body, 1, bBytePadded);
        return;
    }
    if (nBits < 1 + kContentLengthBits) {
        Fail(Messages::kMessageCorrupted);
    }
    const uint32_t nContentBits = body.GetBits(1, kContentLengthBits);
    // Rounds down, so the few zero bits that pad a sealed body to whole bytes do not count as
    // stream.
    const uint64_t nStreamBytes = (nBits - 1 - kContentLengthBits) / 8;
    if ((uint64_t{nContentBits} + 7) / 8 > kMaxInflateRatio * nStreamBytes + kInflateSlack) {
        Fail(Messages::kMessageCorrupted);
    }
    // A record tells only whether it was compressed, not at what level, so the standard level
    // stands in.
    m_nCompressionLevel = kCompressionLevel;
    body.KeepRange(1 + kContentLengthBits, nBits);
    // A damaged stream does not raise here but leaves zero bits, which the parsing or the checksum
    // has to catch. The content's length is exact, so no padding is allowed for after it.
    body.Decompress(nContentBits);
    ParseContent(body, 0, false);
}

void CPayload::ParseContent(const CBitBuffer& content, uint32_t nStart, bool bBytePadded) {
    const uint64_t nEnd = content.GetBitCount();
    uint64_t nPos = nStart;
    // Has to precede each read: reads past the end give 0 bits, so a name cut short would
    // otherwise seem properly terminated.
    const auto require = [&](uint64_t nBits) {
        if (nPos + nBits > nEnd) {
            Fail(Messages::kMessageCorrupted);
        }
    };
    require(1);
    m_bChecksum = content.GetBit(static_cast<uint32_t>(nPos++)) == 1;
    if (m_bChecksum) {
        require(kChecksumBits);
        m_nChecksum = content.GetBits(static_cast<uint32_t>(nPos), kChecksumBits);
        nPos += kChecksumBits;
    }
    std::string strName;
    for (;;) {
        require(8);
        const char cByte = static_cast<char>(content.GetBits(static_cast<uint32_t>(nPos), 8));
        nPos += 8;
        if (cByte == '\0') {
            break;
        }
        strName.push_back(cByte);
    }
    uint64_t nRest = nEnd - nPos;
    // The 105-bit content above, stored uncompressed and sealed, is 106 bits with its flag and 112
    // when padded. The name ends at bit 82, which leaves 30 bits: 6 of padding, which must be
    // zero, and 24 of message.
    const unsigned nOdd = static_cast<unsigned>(nRest % 8);
    if (nOdd != 0) {
        if (!bBytePadded || content.GetBits(static_cast<uint32_t>(nEnd - nOdd), nOdd) != 0) {
            Fail(Messages::kMessageCorrupted);
        }
        nRest -= nOdd;
    }
    // The message rarely starts on a byte boundary, so KeepRange shifts it to the front before its
    // bytes are taken.
    CBitBuffer message = content;
    message.KeepRange(static_cast<uint32_t>(nPos), static_cast<uint32_t>(nPos + nRest));
    m_strFileName = std::move(strName);
    m_message = message.GetBytes();
    if (m_message.size() >= kLargeMessageBytes) ExcludeFromCoreDumps(m_message.data(), m_message.size());
}

// False can also mean that reading is unfinished or that the record carries no checksum, not only
// that the message differs.
bool CPayload::VerifyChecksum() const {
    return IsComplete() && m_bChecksum && Crc32String(m_message) == m_nChecksum;
}

// Only the bytes before the first zero byte count: 41 42 00 43 gives the CRC of 41 42, and a
// message that is empty or starts with a zero gives 0. Writer and reader share this rule, so
// changing it would make existing records fail.
uint32_t CPayload::Crc32String(const std::vector<uint8_t>& bytes) {
    const auto itEnd = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    const size_t nLength = static_cast<size_t>(itEnd - bytes.begin());
    return static_cast<uint32_t>(crc32_z(0, nLength == 0 ? nullptr : bytes.data(), nLength));
}

uint32_t CPayload::Crc32String(const std::string& text) {
    // find gives npos, the largest size_t, when there is no zero byte, so min then picks the whole
    // text.
    const size_t nLength = std::min(text.size(), text.find('\0'));
    return static_cast<uint32_t>(
        crc32_z(0, nLength == 0 ? nullptr : reinterpret_cast<const Bytef*>(text.data()), nLength));
}

// Both separators count on every platform, so "a\b/c.txt" gives "c.txt". A path that ends in a
// separator gives an empty name.
std::string CPayload::FileNameOf(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of("/\\");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// The name's length changes nothing, because the name lies inside the content and the compressed
// length already covers it.
uint64_t CPayload::RecordBitCount(uint64_t /*nNameLength*/, uint64_t nCompressedLength) {
    return RecordBits(ERecordKind::Standard, nCompressedLength);
}
