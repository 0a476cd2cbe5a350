/*
 * Turns a file name and a message into the sealed bytes of a version 4 record and back. A writer
 * calls BuildContent, then SealHeader with the content's size plus the tag, then SealBody, which
 * needs the finished header because it authenticates it together with the content. A reader goes
 * the other way through OpenHeader, OpenBody and ParseContent. Nothing is kept between calls; the
 * keys come from the CSealedRecord passed in. CodeSubmatrix stands apart and expands the order key
 * into the columns of the trellis code.
 */
#include "record/LeanRecord.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "base/EngineException.h"
#include "base/Messages.h"
#include "coding/SyndromeTrellis.h"
#include "record/SealedRecord.h"

namespace LeanRecord {

// libsodium takes keys and tags as bare pointers, so a size that differed from its own would read
// or write past a buffer.
static_assert(CSealedRecord::kKeyBytes == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
static_assert(kBodyTagBytes == crypto_aead_chacha20poly1305_ietf_ABYTES);
static_assert(CSealedRecord::kSaltBits == 8 * RecordLayout::kSaltBytes);

namespace {

constexpr uint8_t kCompressedFlag = 0x01;
constexpr size_t kFlagsBytes = RecordLayout::kLeanFlagsBits / 8;
constexpr size_t kVersionBytes = RecordLayout::kLeanVersionBits / 8;
constexpr size_t kBodyLengthBytes = RecordLayout::kLeanBodyLengthBits / 8;
static_assert(kFlagsBytes == 1 && kVersionBytes == 1, "the flags and the version are one byte each");
// A sealed body's length is a byte count, but the record's bits are counted
// in 32 bits.
constexpr uint32_t kMaxSealedBodyBytes = UINT32_MAX / 8;

// Every key of this record serves one record only (its salt is fresh), and
// each seals one thing: the nonce carries nothing.
constexpr uint8_t kZeroNonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
// The code's submatrix is drawn from the order key's ChaCha20 stream under a
// nonce of its own; the order's own draws take the zero nonce.
constexpr uint8_t kCodeNonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {1};

// The header and its full tag; the record keeps the first kHeaderTagBytes.
std::array<uint8_t, kHeaderBytes + crypto_aead_chacha20poly1305_ietf_ABYTES> SealFullHeader(
    const CSealedRecord& keys, const uint8_t* pPlain) {
    // The cipher writes the tag straight after the ciphertext, so it starts at index kHeaderBytes,
    // where OpenHeader compares it.
    std::array<uint8_t, kHeaderBytes + crypto_aead_chacha20poly1305_ietf_ABYTES> sealed{};
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, pPlain, kHeaderBytes, nullptr, 0, nullptr,
                                              kZeroNonce, keys.GetLeanHeaderKey());
    return sealed;
}

}  // namespace

std::vector<uint8_t> BuildContent(const std::string& strName, const std::vector<uint8_t>& message) {
    // ParseContent ends the name at the first zero byte, so one inside the name would push the
    // name's tail into the message.
    if (strName.find('\0') != std::string::npos)
        throw std::invalid_argument("a message file name cannot hold a zero byte");
    std::vector<uint8_t> plain(strName.begin(), strName.end());
    plain.push_back(0);
    plain.insert(plain.end(), message.begin(), message.end());

    // nCompressed goes in as the capacity and comes out as the stream's length; the bound covers
    // the worst case.
    uLongf nCompressed = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> compressed(nCompressed);
    // The stream must be strictly shorter to be used. The name "a.txt" with the message "abc"
    // makes 5 + 1 + 3 = 9 plain bytes, which zlib only lengthens, so the content is a 0 flags byte
    // and those 9 bytes.
    const bool bShrinks = compress2(compressed.data(), &nCompressed, plain.data(), static_cast<uLong>(plain.size()),
                                    RecordLayout::kCompressionLevel) == Z_OK &&
                          nCompressed < plain.size();
    const size_t nStored = bShrinks ? nCompressed : plain.size();
    std::vector<uint8_t> content(kFlagsBytes + nStored);
    content[0] = bShrinks ? kCompressedFlag : 0;
    std::copy_n(bShrinks ? compressed.data() : plain.data(), nStored, content.data() + kFlagsBytes);
    sodium_memzero(plain.data(), plain.size());
    sodium_memzero(compressed.data(), compressed.size());
    return content;
}

namespace {

// Inflates a whole zlib stream; false when it is not one or has bytes after it.
bool Inflate(const uint8_t* pData, size_t nSize, std::vector<uint8_t>& out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
    stream.next_in = const_cast<Bytef*>(pData);
    stream.avail_in = static_cast<uInt>(nSize);
    uint8_t buffer[16384];
    int nResult = Z_OK;
    // Z_OK means that more may follow: 40000 bytes of output come as 16384, 16384 and 7232. A
    // stream cut short also ends the loop, since inflate gives Z_BUF_ERROR once it can make no
    // progress.
    while (nResult == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        nResult = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        if (nResult == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    const bool bWhole = nResult == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    sodium_memzero(buffer, sizeof buffer);
    return bWhole;
}

}  // namespace

void ParseContent(const std::vector<uint8_t>& content, std::string& strName, std::vector<uint8_t>& message) {
    // The size is tested before content[0] is read. A flags byte of 0 or 1 passes; 2 or more has a
    // bit with no meaning here and is refused.
    if (content.empty() || (content[0] & ~kCompressedFlag) != 0) throw CEngineException(Messages::kMessageCorrupted);
    std::vector<uint8_t> plain;
    if (content[0] & kCompressedFlag) {
        if (!Inflate(content.data() + kFlagsBytes, content.size() - kFlagsBytes, plain)) {
            // A failed inflate can leave part of the message in the buffer, so it is wiped before
            // the throw.
            sodium_memzero(plain.data(), plain.size());
            throw CEngineException(Messages::kMessageCorrupted);
        }
    } else {
        plain.assign(content.begin() + kFlagsBytes, content.end());
    }
    // Only the first zero byte separates, so the message may hold zeros itself. The outputs are
    // assigned after the last check and stay as they were when a content is refused.
    const auto itZero = std::find(plain.begin(), plain.end(), uint8_t{0});
    if (itZero == plain.end()) {
        sodium_memzero(plain.data(), plain.size());
        throw CEngineException(Messages::kMessageCorrupted);
    }
    strName.assign(plain.begin(), itZero);
    message.assign(itZero + 1, plain.end());
    sodium_memzero(plain.data(), plain.size());
}

CSealedHeader SealHeader(const CSealedRecord& keys, uint32_t nSealedBodyBytes) {
    uint8_t plain[kHeaderBytes] = {kVersion};
    // The length goes low byte first, after the version byte: 300 is 0x012C and is stored as 2C
    // 01, then zeros.
    for (size_t i = 0; i < kBodyLengthBytes; ++i)
        plain[kVersionBytes + i] = static_cast<uint8_t>(nSealedBodyBytes >> (8 * i));
    const auto full = SealFullHeader(keys, plain);
    CSealedHeader sealed{};
    std::copy_n(full.begin(), kSealedHeaderBytes, sealed.begin());
    return sealed;
}

// The header is opened by deciphering it and sealing the result again: its
// tag is the first bytes of the full one.
uint32_t OpenHeader(const CSealedRecord& keys, const CSealedHeader& sealed) {
    uint8_t plain[kHeaderBytes];
    // ChaCha20-Poly1305 enciphers from block 1; block 0 makes the Poly1305 key.
    crypto_stream_chacha20_ietf_xor_ic(plain, sealed.data(), kHeaderBytes, kZeroNonce, 1, keys.GetLeanHeaderKey());
    // The key and nonce are fixed, so the true plain bytes seal to the same tag again. Until the
    // comparison holds, the deciphered bytes mean nothing and must not be used.
    const auto full = SealFullHeader(keys, plain);
    if (sodium_memcmp(full.data() + kHeaderBytes, sealed.data() + kHeaderBytes, kHeaderTagBytes) != 0)
        throw CEngineException(Messages::kCouldNotRetrieve);
    uint32_t nSealedBody = 0;
    for (size_t i = kBodyLengthBytes; i > 0; --i) nSealedBody = nSealedBody << 8 | plain[kVersionBytes + i - 1];
    // The version is judged only after the tag, so a picture without a record is not taken for a
    // later version. It comes before the length check, so a later version is reported as such
    // whatever its length says.
    if (plain[0] > kVersion) throw CEngineException(Messages::kLaterVersion);
    // The least valid length is 17, the tag and a flags byte. The greatest, 536870911 bytes, is
    // 4294967288 bits and still fits 32 bits.
    if (plain[0] != kVersion || nSealedBody <= kBodyTagBytes || nSealedBody > kMaxSealedBodyBytes)
        throw CEngineException(Messages::kMessageCorrupted);
    return nSealedBody;
}

std::vector<uint8_t> SealBody(const CSealedRecord& keys, const CSealedHeader& header,
                              const std::vector<uint8_t>& content) {
    if (content.size() + kBodyTagBytes > kMaxSealedBodyBytes) throw std::length_error("the body is too long for a record");
    std::vector<uint8_t> sealed(content.size() + kBodyTagBytes);
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, content.data(), content.size(), header.data(),
                                              header.size(), nullptr, kZeroNonce, keys.GetLeanBodyKey());
    return sealed;
}

std::vector<uint8_t> OpenBody(const CSealedRecord& keys, const CSealedHeader& header,
                              const std::vector<uint8_t>& sealed) {
    // OpenHeader has already refused such lengths, so this is a caller's error. Below the tag's
    // size the subtraction that follows would wrap around.
    if (sealed.size() <= kBodyTagBytes) throw std::logic_error("a sealed body is longer than its tag");
    std::vector<uint8_t> content(sealed.size() - kBodyTagBytes);
    // A wrong key, a changed header and a changed body all fail here alike, and no content is
    // returned.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(content.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                  header.data(), header.size(), kZeroNonce,
                                                  keys.GetLeanBodyKey()) != 0)
        throw CEngineException(Messages::kChecksumFailed);
    return content;
}

// The same key and width give the same columns, so a reader rebuilds the writer's matrix from the
// key alone.
std::vector<uint32_t> CodeSubmatrix(const uint8_t* pOrderKey, uint32_t nWidth) {
    std::vector<uint8_t> stream(uint64_t{nWidth} * 4);
    crypto_stream_chacha20_ietf(stream.data(), stream.size(), kCodeNonce, pOrderKey);
    std::vector<uint32_t> columns(nWidth);
    for (uint32_t i = 0; i < nWidth; ++i) {
        // Each column takes four stream bytes, low byte first, so the result does not depend on
        // the machine's byte order: 78 56 34 12 becomes 0x12345678.
        const uint32_t nWord = uint32_t{stream[4 * i]} | uint32_t{stream[4 * i + 1]} << 8 |
                               uint32_t{stream[4 * i + 2]} << 16 | uint32_t{stream[4 * i + 3]} << 24;
        columns[i] = CSyndromeTrellis::ColumnFromWord(nWord, kConstraintHeight);
    }
    return columns;
}

}  // namespace LeanRecord
