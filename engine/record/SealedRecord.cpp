/*
 * Encrypts a body into a version 3 sealed record and opens one again in stages. Construction turns
 * the password and salt into separate keys, which live until the destructor wipes them. Seal
 * produces the whole record at once, while a reader first supplies the salt, then the lead to
 * OpenHeader, then the body to OpenBody. OpenHeader has to succeed first, because it stores the
 * nonce and sealed header that OpenBody needs and returns how many bits the body takes.
 */
#include "record/SealedRecord.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/EngineException.h"
#include "base/Messages.h"
#include "record/KeyMaterial.h"
#include "record/Payload.h"

static_assert(CSealedRecord::kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

namespace {

// The two keys are BLAKE2b-256 of these texts, keyed with the whole Argon2id
// output: knowing one key tells nothing about the other.
constexpr char kBodyKeyContext[] = "murvane sealed record: body key";
constexpr char kOrderKeyContext[] = "murvane sealed record: order key";
// The version 4 keys come from the same Argon2id output under texts of their own, so they differ
// from the version 3 keys. Changing any of these texts would make existing records unreadable.
constexpr char kLeanHeaderKeyContext[] = "murvane sealed record 4: header key";
constexpr char kLeanBodyKeyContext[] = "murvane sealed record 4: body key";

// The sealed body's length is a byte count, but the record's bits are
// counted in 32 bits.
constexpr uint32_t kMaxSealedBodyBytes = RecordLayout::kMaxRecordBits / 8;

// The sealed header's two fields, in bytes: the version, then the body length.
constexpr size_t kVersionBytes = RecordLayout::kSealedVersionBits / 8;
constexpr size_t kBodyLengthBytes = RecordLayout::kSealedBodyLengthBits / 8;

// The context is the hashed text, without its terminating zero, and the derived secret is the
// BLAKE2b key.
void SplitKey(const uint8_t* pDerived, const char* pszContext, uint8_t* pKey) {
    crypto_generichash(pKey, CSealedRecord::kKeyBytes, reinterpret_cast<const uint8_t*>(pszContext),
                       std::char_traits<char>::length(pszContext), pDerived, CKeyMaterial::kDerivedBytes);
}

// The header and the body are sealed under one key, so they take different
// nonces: the body's differs from the record's nonce in the last bit.
CSealedRecord::CNonce BodyNonce(const CSealedRecord::CNonce& nonce) {
    CSealedRecord::CNonce body = nonce;
    // Flipping one bit guarantees a different nonce: a last byte of 0x4E becomes 0x4F. Repeating a
    // nonce under one key would reuse the keystream.
    body[CSealedRecord::kNonceBytes - 1] ^= 0x01;
    return body;
}

// Starts at the last byte, the most significant one, so 20 05 18 A8 reads as 0xA8180520. The
// result holds at most four bytes.
uint32_t ReadLittleEndian(const uint8_t* p, size_t nBytes) {
    uint32_t nValue = 0;
    for (size_t i = nBytes; i-- > 0;) nValue = nValue << 8 | p[i];
    return nValue;
}

}  // namespace

CSealedRecord::CSealedRecord(const std::string& strPassword, const CSalt& salt) : m_salt(salt) {
    // One slow derivation serves all four keys; sealing and opening afterwards cost no further
    // Argon2id run.
    const CKeyMaterial derived(strPassword, m_salt.data());
    SplitKey(derived.GetDerived(), kBodyKeyContext, m_bodyKey.data());
    SplitKey(derived.GetDerived(), kOrderKeyContext, m_orderKey.data());
    SplitKey(derived.GetDerived(), kLeanHeaderKeyContext, m_leanHeaderKey.data());
    SplitKey(derived.GetDerived(), kLeanBodyKeyContext, m_leanBodyKey.data());
}

CSealedRecord::~CSealedRecord() {
    // Unlike a plain memset, sodium_memzero is not optimized away on memory that is about to be
    // released.
    sodium_memzero(m_bodyKey.data(), m_bodyKey.size());
    sodium_memzero(m_orderKey.data(), m_orderKey.size());
    sodium_memzero(m_leanHeaderKey.data(), m_leanHeaderKey.size());
    sodium_memzero(m_leanBodyKey.data(), m_leanBodyKey.size());
}

CSealedRecord CSealedRecord::ForWriting(const std::string& strPassword) {
    CSalt salt;
    // Draws again if the salt's first four bytes equal the standard record's signature, since the
    // salt leads the record and could then pass for a standard one. A repeat is about a 1 in 2^32
    // chance.
    do {
        CKeyMaterial::RandomBytes(salt.data(), salt.size());
    } while (ReadLittleEndian(salt.data(), RecordLayout::kSignatureBits / 8) == CPayload::kSignature);
    return CSealedRecord(strPassword, salt);
}

CSealedRecord CSealedRecord::ForReading(const std::string& strPassword, const CBitBuffer& salt) {
    // Too few bits is a caller's mistake, hence logic_error rather than a user message; bits past
    // the salt are ignored.
    if (salt.GetBitCount() < kSaltBits) throw std::logic_error("a sealed record's salt is 128 bits");
    CSalt bytes;
    std::copy_n(salt.GetBytes().begin(), kSaltBytes, bytes.begin());
    return CSealedRecord(strPassword, bytes);
}

// The keys stay the same for the object's lifetime, so each call draws a new nonce. Callers of the
// other overload must themselves avoid repeating one.
CBitBuffer CSealedRecord::Seal(const CBitBuffer& body) const {
    CNonce nonce;
    CKeyMaterial::RandomBytes(nonce.data(), nonce.size());
    return Seal(body, nonce);
}

CBitBuffer CSealedRecord::Seal(const CBitBuffer& body, const CNonce& nonce) const {
    if (body.GetBitCount() % 8 != 0) throw std::invalid_argument("a sealed body is whole bytes");
    const std::vector<uint8_t>& plain = body.GetBytes();
    const uint64_t nSealedBody = plain.size() + kTagBytes;
    // The limit, 536870911 bytes with the tag included, keeps the length times 8 within the 32
    // bits OpenHeader returns.
    if (nSealedBody > kMaxSealedBodyBytes) throw std::length_error("the body is too long for a record");

    uint8_t header[kHeaderBytes];
    for (size_t i = 0; i < kVersionBytes; ++i) header[i] = static_cast<uint8_t>(kVersion >> (8 * i));
    // The stored length includes the tag and is little-endian: a 100-byte body is recorded as 116,
    // or 74 00 00 00.
    for (size_t i = 0; i < kBodyLengthBytes; ++i)
        header[kVersionBytes + i] = static_cast<uint8_t>(nSealedBody >> (8 * i));
    std::vector<uint8_t> sealedHeader(kSealedHeaderBytes);
    // The header gets its own tag so that a reader can check the password and learn the body's
    // length before collecting the body.
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealedHeader.data(), nullptr, header, kHeaderBytes, nullptr, 0,
                                               nullptr, nonce.data(), m_bodyKey.data());
    std::vector<uint8_t> sealedBody(nSealedBody);
    // Passing the sealed header as additional data ties the body to it: a body paired with another
    // header fails to open.
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealedBody.data(), nullptr, plain.data(), plain.size(),
                                               sealedHeader.data(), sealedHeader.size(), nullptr,
                                               BodyNonce(nonce).data(), m_bodyKey.data());

    CBitBuffer record;
    record.AppendBytes(std::vector<uint8_t>(m_salt.begin(), m_salt.end()));
    record.AppendBytes(std::vector<uint8_t>(nonce.begin(), nonce.end()));
    record.AppendBytes(sealedHeader);
    record.AppendBytes(sealedBody);
    return record;
}

uint32_t CSealedRecord::OpenHeader(const CBitBuffer& lead) {
    if (lead.GetBitCount() < kLeadBits) throw std::logic_error("a sealed record's lead is 368 bits");
    const std::vector<uint8_t>& bytes = lead.GetBytes();
    // Both pieces are kept as read, still sealed, because OpenBody authenticates the body against
    // these exact bytes.
    std::copy_n(bytes.begin(), kNonceBytes, m_nonce.begin());
    std::copy_n(bytes.begin() + kNonceBytes, kSealedHeaderBytes, m_sealedHeader.begin());
    uint8_t header[kHeaderBytes];
    // A wrong password, a damaged header and a carrier without a record all fail this tag check
    // alike, so they share one message.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(header, nullptr, nullptr, m_sealedHeader.data(),
                                                   m_sealedHeader.size(), nullptr, 0, m_nonce.data(),
                                                   m_bodyKey.data()) != 0)
        throw CEngineException(Messages::kCouldNotRetrieve);
    const uint32_t nVersion = ReadLittleEndian(header, kVersionBytes);
    const uint32_t nSealedBody = ReadLittleEndian(header + kVersionBytes, kBodyLengthBytes);
    // Tested before the length, so that a later version is reported as such even if its length
    // field would be rejected below.
    if (nVersion > kVersion) throw CEngineException(Messages::kLaterVersion);
    // A length of 16 or less would leave no body beside the tag, and the upper bound keeps the
    // multiplication below from overflowing.
    if (nVersion != kVersion || nSealedBody <= kTagBytes || nSealedBody > kMaxSealedBodyBytes)
        throw CEngineException(Messages::kMessageCorrupted);
    return nSealedBody * 8;
}

CPayload CSealedRecord::OpenBody(const CBitBuffer& sealedBody) const {
    const std::vector<uint8_t>& sealed = sealedBody.GetBytes();
    if (sealedBody.GetBitCount() % 8 != 0 || sealed.size() <= kTagBytes)
        throw std::logic_error("a sealed body is whole bytes and longer than its tag");
    std::vector<uint8_t> plain(sealed.size() - kTagBytes);
    const int nResult = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plain.data(), nullptr, nullptr, sealed.data(), sealed.size(), m_sealedHeader.data(),
        m_sealedHeader.size(), BodyNonce(m_nonce).data(), m_bodyKey.data());
    // The header already opened under this key, so a failure here points to a damaged body rather
    // than a wrong password.
    if (nResult != 0) throw CEngineException(Messages::kChecksumFailed);
    try {
        // Parsing can throw on a malformed body, so the decrypted bytes are wiped on both the
        // normal and the exception path.
        CPayload payload = CPayload::FromOpenedBody(plain, kVersion);
        sodium_memzero(plain.data(), plain.size());
        return payload;
    } catch (...) {
        sodium_memzero(plain.data(), plain.size());
        throw;
    }
}

uint64_t CSealedRecord::RecordBitCount(uint64_t nCompressedLength) {
    // For a 100-byte stream this gives 664 + 800 = 1464 bits, or 183 bytes.
    return RecordLayout::RecordBits(ERecordKind::StealthVersion3, nCompressedLength);
}
