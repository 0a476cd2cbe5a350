/*
 * Fixes the byte layout of a sealed record and the way a reader takes it apart. A record is a
 * salt, then a lead of nonce and sealed header, then the sealed body. Reading follows that order:
 * the salt and password make the reader, OpenHeader yields the length of the sealed body in bits,
 * and OpenBody turns that many bits into a payload. The tests compare a whole record with fixed
 * bytes, feed in headers sealed directly with libsodium, damage single bits, and check the size
 * computed in advance against what Seal writes.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "record/KeyMaterial.h"
#include "record/Payload.h"
#include "record/SealedRecord.h"
#include "support/EngineFailure.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixed hex values below hold for this password with the counting salt; changing either
// invalidates them.
constexpr char kPassword[] = "murvane kat";

// Takes two digits at a time, so \"e739\" gives e7 39; an odd digit at the end is dropped.
Bytes FromHex(const std::string& strHex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(strHex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(const uint8_t* pBytes, size_t nCount) {
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (size_t i = 0; i < nCount; ++i) {
        strHex.push_back(kDigits[pBytes[i] >> 4]);
        strHex.push_back(kDigits[pBytes[i] & 15]);
    }
    return strHex;
}

std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

CSealedRecord::CSalt CountingSalt() {
    CSealedRecord::CSalt salt;
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
    return salt;
}

// Continues where the salt's values stop, so a swapped or shifted field shows up in the expected
// record.
CSealedRecord::CNonce CountingNonce() {
    CSealedRecord::CNonce nonce;
    for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0x10 + i);
    return nonce;
}

CBitBuffer BitsOf(const Bytes& bytes) {
    CBitBuffer bits;
    bits.AppendBytes(bytes);
    return bits;
}

// Bytes nFirst .. nFirst + nCount - 1 of a record, as bits.
CBitBuffer Part(const CBitBuffer& record, size_t nFirst, size_t nCount) {
    // There is no range check: nFirst + nCount must not exceed the record's bytes.
    const Bytes& bytes = record.GetBytes();
    return BitsOf(Bytes(bytes.begin() + static_cast<ptrdiff_t>(nFirst),
                        bytes.begin() + static_cast<ptrdiff_t>(nFirst + nCount)));
}

// In bytes, the salt takes 0 to 15 and the lead 46 more: a 24-byte nonce, 6 header bytes and their
// 16-byte tag. The body therefore starts at 62.
constexpr size_t kLeadStart = CSealedRecord::kSaltBytes;
constexpr size_t kLeadBytes = CSealedRecord::kLeadBits / 8;
constexpr size_t kBodyStart = kLeadStart + kLeadBytes;

CBitBuffer MessageBody(const std::string& strMessage) {
    // The folder in the name is deliberate: the reader is later expected to return only plan.txt.
    CPayload payload = CPayload::ForWriting("notes/plan.txt", kPassword);
    payload.SetMessage(Bytes(strMessage.begin(), strMessage.end()));
    return payload.BuildSealedBody();
}

// The documented key derivation, salt 00 .. 0f, and the keys it splits into.
// D, the body key and the record were worked out again by a separate
// implementation of the written format (BLAKE2b, XChaCha20-Poly1305 from
// their published descriptions) from D; D itself is libsodium's Argon2id at
// the documented cost.
constexpr char kDerived[] =
    "017772f474f6de624bc508fadf16fe05f8395295f0e92c3a87f1b5aa6584ab7e"
    "a2bbab99ac70a3da6ffcc7fb3fd6bb0896bbf9f43cc32da82e4cfc9493b0c4ac";
// Neither half of kDerived is this key; it comes from a further derivation step, as does the order
// key.
constexpr char kBodyKey[] = "e739366d1e9f277515215bb444837e9cfe5ee5d30f6ec204dc83b270a19d9011";
constexpr char kOrderKey[] = "a1e8a23c1a49b4ff0574115904e6a8a025da5d940ba317fceac91e152a905db1";

}  // namespace

// Salt 00 .. 0f, nonce 10 .. 27 and the 12-byte body a0 .. ab give exactly
// this record: salt, nonce, sealed header, sealed body.
TEST(SealedRecordTest, KnownAnswer) {
    const CSealedRecord::CSalt salt = CountingSalt();
    // The derivation and the order key are checked before the record, so a failure shows which
    // stage changed.
    EXPECT_EQ(ToHex(CKeyMaterial(kPassword, salt.data()).GetDerived(), CKeyMaterial::kDerivedBytes),
              kDerived);

    const CSealedRecord record(kPassword, salt);
    EXPECT_EQ(ToHex(record.GetOrderKey(), CSealedRecord::kKeyBytes), kOrderKey);
    Bytes body;
    for (uint8_t n = 0xA0; n <= 0xAB; ++n) body.push_back(n);
    const CBitBuffer sealed = record.Seal(BitsOf(body), CountingNonce());
    EXPECT_EQ(ToHex(sealed.GetBytes()),
              "000102030405060708090a0b0c0d0e0f"
              "101112131415161718191a1b1c1d1e1f2021222324252627"
              "8bb7d6f96b4bce109617bf857292200fbd71ceab4e10"
              "5b604fa8ca9e1edd5db6e17e33b417838e698da025fc9c167bdfc8a3");
    // 33 bits and 7 stream bytes make 89 bits, padded to 12 bytes. With 62 bytes before the body
    // and a 16-byte tag after it, the record has 90 bytes, or 720 bits.
    EXPECT_EQ(sealed.GetBitCount(), CSealedRecord::RecordBitCount(7));  // a body of 12 bytes: 7 of stream
}

// Headers made with the documented body key: whatever opens under the key is
// judged by its version and length.
TEST(SealedRecordTest, HeaderThatOpensIsJudgedByVersionAndLength) {
    const CSealedRecord::CSalt salt = CountingSalt();
    CSealedRecord reader = CSealedRecord::ForReading(kPassword, BitsOf(Bytes(salt.begin(), salt.end())));
    const Bytes bodyKey = FromHex(kBodyKey);
    const CSealedRecord::CNonce nonce = CountingNonce();
    // A sealed body needs more than its 16-byte tag, so 17 is the smallest length accepted.
    // 0x20000000 is the first length whose bit count, 2^32, no longer fits the uint32_t that
    // OpenHeader returns.
    const struct {
        uint16_t nVersion;
        uint32_t nSealedBody;
        const char* pszResult;
    } cases[] = {
        {3, 17, "(no failure)"},
        {3, 16, Messages::kMessageCorrupted},
        {3, 0, Messages::kMessageCorrupted},
        {3, 0x20000000u, Messages::kMessageCorrupted},
        {4, 100, Messages::kLaterVersion},
        {2, 100, Messages::kMessageCorrupted},
        {0, 100, Messages::kMessageCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.nVersion << ", body " << c.nSealedBody);
        // Both numbers are little-endian: version 3 with length 17 is 03 00 11 00 00 00.
        const uint8_t header[6] = {
            static_cast<uint8_t>(c.nVersion),          static_cast<uint8_t>(c.nVersion >> 8),
            static_cast<uint8_t>(c.nSealedBody),       static_cast<uint8_t>(c.nSealedBody >> 8),
            static_cast<uint8_t>(c.nSealedBody >> 16), static_cast<uint8_t>(c.nSealedBody >> 24)};
        Bytes lead(nonce.begin(), nonce.end());
        // Makes room behind the nonce for the 22 bytes that the encryption writes there: 6 of
        // header and 16 of tag.
        lead.resize(kLeadBytes);
        crypto_aead_xchacha20poly1305_ietf_encrypt(lead.data() + nonce.size(), nullptr, header, sizeof header,
                                                   nullptr, 0, nullptr, nonce.data(), bodyKey.data());
        uint32_t nBodyBits = 0;
        EXPECT_EQ(FailureText([&] { nBodyBits = reader.OpenHeader(BitsOf(lead)); }), c.pszResult);
        // The std::string makes this a comparison of text; two char pointers would be compared by
        // address.
        if (c.pszResult == std::string("(no failure)")) {
            EXPECT_EQ(nBodyBits, c.nSealedBody * 8);
        }
    }
}

// One record, read with its password, with another, and damaged in each part.
TEST(SealedRecordTest, OpensOnlyUnderItsPasswordAndUndamaged) {
    const CSealedRecord writer = CSealedRecord::ForWriting(kPassword);
    // Salt and nonce are not supplied here, so the reader below has to get both from the record
    // itself.
    const CBitBuffer record = writer.Seal(MessageBody("The key is under the third stone."));
    const CBitBuffer salt = Part(record, 0, CSealedRecord::kSaltBytes);

    CSealedRecord reader = CSealedRecord::ForReading(kPassword, salt);
    const uint32_t nBodyBits = reader.OpenHeader(Part(record, kLeadStart, kLeadBytes));
    // ASSERT stops the test here, since a wrong length would make the next Part run past the end
    // of the record.
    ASSERT_EQ(kBodyStart * 8 + nBodyBits, record.GetBitCount());
    const CBitBuffer sealedBody = Part(record, kBodyStart, nBodyBits / 8);
    const CPayload payload = reader.OpenBody(sealedBody);
    const std::string strMessage = "The key is under the third stone.";
    EXPECT_EQ(payload.GetMessage(), Bytes(strMessage.begin(), strMessage.end()));
    EXPECT_EQ(payload.GetFileName(), "plan.txt");
    EXPECT_TRUE(payload.VerifyChecksum());
    EXPECT_EQ(payload.GetVersion(), CSealedRecord::kVersion);

    // Every bit of the lead and of the body is covered by its tag.
    for (const size_t nByte : {size_t{0}, size_t{23}, size_t{24}, kLeadBytes - 1}) {
        // Bytes 0 and 23 are the ends of the nonce, 24 is the first encrypted header byte and the
        // last one belongs to the tag. Damage gives the same text as a wrong password.
        Bytes damaged = Part(record, kLeadStart, kLeadBytes).GetBytes();
        damaged[nByte] ^= 0x01;
        EXPECT_EQ(FailureText([&] { reader.OpenHeader(BitsOf(damaged)); }), Messages::kCouldNotRetrieve)
            << nByte;
    }
    // Opens the intact header again after the failed attempts, before the body is tried. Body
    // damage has its own text, because by then the password has already proved right.
    reader.OpenHeader(Part(record, kLeadStart, kLeadBytes));
    for (const size_t nByte : {size_t{0}, size_t{nBodyBits / 8 - 1}}) {
        Bytes damaged = sealedBody.GetBytes();
        damaged[nByte] ^= 0x80;
        EXPECT_EQ(FailureText([&] { reader.OpenBody(BitsOf(damaged)); }), Messages::kChecksumFailed) << nByte;
    }

    // Only the case of one letter differs, and the salt is the same.
    CSealedRecord wrong = CSealedRecord::ForReading("murvane Kat", salt);
    EXPECT_EQ(FailureText([&] { wrong.OpenHeader(Part(record, kLeadStart, kLeadBytes)); }),
              Messages::kCouldNotRetrieve);
}

TEST(SealedRecordTest, RecordBitCountIsWhatSealingWrites) {
    const CSealedRecord record(kPassword, CountingSalt());
    for (const size_t nStream : {size_t{0}, size_t{1}, size_t{100}, size_t{4099}}) {
        // A body as BuildSealedBody makes it: 33 bits before a stream of
        // nStream bytes, padded to whole bytes.
        const CBitBuffer sealed =
            record.Seal(BitsOf(Bytes((33 + 8 * nStream + 7) / 8, 0x5A)), CountingNonce());
        EXPECT_EQ(sealed.GetBitCount(), CSealedRecord::RecordBitCount(nStream)) << nStream;
    }
    // A fixed number catches a change that moves Seal and RecordBitCount together: 62 + 5 + 16 =
    // 83 bytes, where the 5 are 33 bits rounded up.
    EXPECT_EQ(CSealedRecord::RecordBitCount(0), 664u);
}
