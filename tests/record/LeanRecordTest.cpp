#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "record/LeanRecord.h"
#include "record/SealedRecord.h"
#include "support/EngineFailure.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kPassword[] = "murvane kat";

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

Bytes Text(const std::string& str) {
    return Bytes(str.begin(), str.end());
}

}  // namespace

// Salt 00 .. 0f and the password give these keys, header, body and code
// columns. The keys are the documented BLAKE2b splits of the same Argon2id
// output that version 3 uses; the header and body are sealed as documented.
TEST(LeanRecordTest, KnownAnswer) {
    const CSealedRecord keys(kPassword, CountingSalt());
    EXPECT_EQ(ToHex(keys.GetLeanHeaderKey(), 32), "459d94775ce566144246338b73e63b2d69703b5b20b213d8b7caccdbb00b31be");
    EXPECT_EQ(ToHex(keys.GetLeanBodyKey(), 32), "498e794ac1f199bb2b0942ad4af965c089d1fbbc1d3c99ff1aa652718046acd5");

    const Bytes content = LeanRecord::BuildContent("plan.txt", Text("meet at noon"));
    EXPECT_EQ(ToHex(content), "00" "706c616e2e747874" "00" "6d656574206174206e6f6f6e");
    const LeanRecord::CSealedHeader header = LeanRecord::SealHeader(keys, content.size() + 16);
    EXPECT_EQ(ToHex(header.data(), header.size()), "9920b273ebd64c0443");
    EXPECT_EQ(ToHex(LeanRecord::SealBody(keys, header, content)), "f97c148341d18d9d1f489c9b4c166e6d9424ead86acdde7217b7c92a033766eb2489f1568bc7");

    const std::vector<uint32_t> columns = LeanRecord::CodeSubmatrix(keys.GetOrderKey(), 8);
    std::string strColumns;
    for (const uint32_t nColumn : columns) strColumns += std::to_string(nColumn) + " ";
    EXPECT_EQ(strColumns, "103 79 101 89 71 91 97 119 ");
}

// The sealed header is the first 9 bytes of ChaCha20-Poly1305 (zero nonce,
// no additional data) of version and length under the header key: checked
// here against libsodium directly, for lengths at the edges.
TEST(LeanRecordTest, HeaderIsTheDocumentedSealAndOpensToItsLength) {
    const CSealedRecord keys(kPassword, CountingSalt());
    for (const uint32_t nLength : {17u, 300u, 0x1FFFFFFFu}) {
        const uint8_t plain[5] = {4, static_cast<uint8_t>(nLength), static_cast<uint8_t>(nLength >> 8),
                                  static_cast<uint8_t>(nLength >> 16), static_cast<uint8_t>(nLength >> 24)};
        uint8_t full[5 + 16];
        const uint8_t nonce[12] = {};
        crypto_aead_chacha20poly1305_ietf_encrypt(full, nullptr, plain, 5, nullptr, 0, nullptr, nonce,
                                                  keys.GetLeanHeaderKey());
        const LeanRecord::CSealedHeader header = LeanRecord::SealHeader(keys, nLength);
        EXPECT_EQ(ToHex(header.data(), header.size()), ToHex(full, 9)) << nLength;
        EXPECT_EQ(LeanRecord::OpenHeader(keys, header), nLength);
    }
}

// Whatever opens under the key is judged by its version and length; what does
// not open is "no record", the answer for a clean photo.
TEST(LeanRecordTest, HeaderFailuresGiveTheirTexts) {
    const CSealedRecord keys(kPassword, CountingSalt());
    const struct {
        uint8_t nVersion;
        uint32_t nLength;
        const char* pszResult;
    } cases[] = {
        {4, 17, "(no failure)"},
        {4, 16, Messages::kMessageCorrupted},
        {4, 0, Messages::kMessageCorrupted},
        {4, 0x20000000u, Messages::kMessageCorrupted},
        {5, 100, Messages::kLaterVersion},
        {3, 100, Messages::kMessageCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int{c.nVersion} << ", length " << c.nLength);
        const uint8_t plain[5] = {c.nVersion, static_cast<uint8_t>(c.nLength), static_cast<uint8_t>(c.nLength >> 8),
                                  static_cast<uint8_t>(c.nLength >> 16), static_cast<uint8_t>(c.nLength >> 24)};
        uint8_t full[5 + 16];
        const uint8_t nonce[12] = {};
        crypto_aead_chacha20poly1305_ietf_encrypt(full, nullptr, plain, 5, nullptr, 0, nullptr, nonce,
                                                  keys.GetLeanHeaderKey());
        LeanRecord::CSealedHeader header;
        std::copy_n(full, header.size(), header.begin());
        EXPECT_EQ(FailureText([&] { LeanRecord::OpenHeader(keys, header); }), c.pszResult);
    }
    const LeanRecord::CSealedHeader good = LeanRecord::SealHeader(keys, 100);
    for (size_t nByte = 0; nByte < good.size(); ++nByte) {
        LeanRecord::CSealedHeader damaged = good;
        damaged[nByte] ^= 0x10;
        EXPECT_EQ(FailureText([&] { LeanRecord::OpenHeader(keys, damaged); }), Messages::kCouldNotRetrieve) << nByte;
    }
    const CSealedRecord other("murvane Kat", CountingSalt());
    EXPECT_EQ(FailureText([&] { LeanRecord::OpenHeader(other, good); }), Messages::kCouldNotRetrieve);
}

// A body opens only under its key and with its header; the content comes back
// whole, compressed only where that made it shorter.
TEST(LeanRecordTest, BodyRoundTripsAndIsCoveredByItsTag) {
    const CSealedRecord keys(kPassword, CountingSalt());
    const struct {
        const char* pszName;
        Bytes message;
        bool bCompressed;
    } cases[] = {
        {"a", {}, false},
        {"note.txt", Text("x"), false},
        {"zeros.bin", Bytes(5000, 0), true},
        {"long name with spaces.txt", Text(std::string(300, 'a') + "end"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes content = LeanRecord::BuildContent(c.pszName, c.message);
        EXPECT_EQ(content[0], c.bCompressed ? 1 : 0);
        if (!c.bCompressed) {
            EXPECT_EQ(content.size(), std::string(c.pszName).size() + 2 + c.message.size());
        }
        const LeanRecord::CSealedHeader header = LeanRecord::SealHeader(keys, content.size() + 16);
        const Bytes sealed = LeanRecord::SealBody(keys, header, content);
        std::string strName;
        Bytes message;
        LeanRecord::ParseContent(LeanRecord::OpenBody(keys, header, sealed), strName, message);
        EXPECT_EQ(strName, c.pszName);
        EXPECT_EQ(message, c.message);

        Bytes damaged = sealed;
        damaged[damaged.size() / 2] ^= 0x01;
        EXPECT_EQ(FailureText([&] { LeanRecord::OpenBody(keys, header, damaged); }), Messages::kChecksumFailed);
        LeanRecord::CSealedHeader otherHeader = LeanRecord::SealHeader(keys, content.size() + 17);
        EXPECT_EQ(FailureText([&] { LeanRecord::OpenBody(keys, otherHeader, sealed); }), Messages::kChecksumFailed);
    }
    // Overhead besides the name and the message.
    EXPECT_LE(LeanRecord::kOverheadBytes, 48u);
}

// Contents the writer never makes: an unknown flag, a broken stream, no name end.
TEST(LeanRecordTest, MalformedContentIsCorrupted) {
    const Bytes cases[] = {{}, {0x02, 'a', 0}, {0x01, 0x78, 0x9c, 0xff}, {0x00, 'a', 'b'}};
    for (const Bytes& content : cases) {
        std::string strName;
        Bytes message;
        EXPECT_EQ(FailureText([&] { LeanRecord::ParseContent(content, strName, message); }),
                  Messages::kMessageCorrupted)
            << ToHex(content);
    }
}
