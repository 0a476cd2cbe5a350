#include <gtest/gtest.h>

#include <random>

#include "ops/Capacity.h"
#include "record/Payload.h"
#include "ops/LeanHide.h"
#include "record/SealedRecord.h"

namespace {

// Names are compressed with the message, so a test name must hardly compress
// either; and it holds no slash, which would cut it short.
std::string RandomName(size_t nLength) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 generator(static_cast<uint32_t>(nLength));
    std::string strName;
    for (size_t i = 0; i < nLength; ++i) strName.push_back(kLetters[generator() % (sizeof kLetters - 1)]);
    return strName;
}

std::vector<uint8_t> RandomMessage(uint64_t nLength, uint32_t nSeed) {
    std::mt19937 generator(nSeed);
    std::vector<uint8_t> message(nLength);
    for (uint8_t& byte : message) byte = static_cast<uint8_t>(generator());
    return message;
}

// The bits of the record of the kind that the hide operation would build for
// this message.
uint64_t BuiltRecordBits(ERecordKind kind, const std::string& strName, const std::vector<uint8_t>& message) {
    CPayload payload = CPayload::ForWriting(strName, "password");
    payload.SetMessage(message);
    if (kind == ERecordKind::Standard) return payload.BuildRecord().GetBitCount();
    static const CSealedRecord sealed = CSealedRecord::ForWriting("password");
    if (kind == ERecordKind::Stealth) return BuildLeanRecord(sealed, strName, message).GetBitCount();
    return sealed.Seal(payload.BuildSealedBody()).GetBitCount();
}

const char* NameOf(ERecordKind kind) {
    return kind == ERecordKind::Stealth ? "sealed" : kind == ERecordKind::StealthVersion3 ? "sealed 3" : "standard";
}

// A version 2 record around an empty message still holds 840 bits of header,
// nonce, tag and lengths plus a zlib stream of at least 11 content bytes; a
// sealed one 664 bits of salt, nonce, sealed header, lengths and tag.
TEST(Capacity, NothingFitsBelowTheFixedOverhead) {
    for (const uint64_t nBits : {uint64_t{0}, uint64_t{1}, uint64_t{840}, uint64_t{840 + 8 * 11}})
        EXPECT_EQ(LargestMessageThatFits(nBits, 5), 0u) << nBits;
    for (const uint64_t nBits : {uint64_t{0}, uint64_t{664}, uint64_t{664 + 8 * 11}})
        EXPECT_EQ(LargestMessageThatFits(nBits, 5, ERecordKind::StealthVersion3), 0u) << nBits;
    // Version 4: 43 bytes besides a name of 5 and the message.
    EXPECT_EQ(LargestMessageThatFits(8 * (43 + 5), 5, ERecordKind::Stealth), 0u);
    EXPECT_EQ(LargestMessageThatFits(8 * (43 + 5) + 7, 5, ERecordKind::Stealth), 0u);
    EXPECT_EQ(LargestMessageThatFits(8 * (43 + 5 + 1), 5, ERecordKind::Stealth), 1u);
    EXPECT_EQ(LargestMessageThatFits(100000, 100000 / 8 + 1), 0u) << "a name longer than the room";
}

// Built records with random (incompressible) names and messages: the reported size
// fits, and 64 bytes more do not, so the figure is both safe and tight.
TEST(Capacity, ReportedSizeFitsAndSixtyFourMoreDoNot) {
    const struct {
        uint64_t nBits;
        std::string strName;
    } cases[] = {
        {2000, "stdin"},
        {40000, RandomName(120)},
        {300000, ""},
    };
    for (const ERecordKind kind : {ERecordKind::Standard, ERecordKind::Stealth, ERecordKind::StealthVersion3}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << NameOf(kind) << ", " << c.nBits << " bits");
            const uint64_t nFits = LargestMessageThatFits(c.nBits, c.strName.size(), kind);
            ASSERT_GT(nFits, 0u);
            EXPECT_LE(BuiltRecordBits(kind, c.strName, RandomMessage(nFits, 1)), c.nBits);
            EXPECT_GT(BuiltRecordBits(kind, c.strName, RandomMessage(nFits + 64, 2)), c.nBits);
        }
    }
}

// The sealed record's fixed part is 22 bytes smaller: no password verifier,
// signature or length fields in the clear.
TEST(Capacity, SealedRecordLeavesTwentyTwoBytesMore) {
    for (const uint64_t nBits : {uint64_t{2000}, uint64_t{40000}, uint64_t{1000000}})
        EXPECT_EQ(LargestMessageThatFits(nBits, 5, ERecordKind::StealthVersion3), LargestMessageThatFits(nBits, 5) + 22)
            << nBits;
}

TEST(Capacity, GrowsWithTheBitsAndShrinksWithTheName) {
    uint64_t nPrevious = 0;
    for (uint64_t nBits = 1000; nBits < 2000000; nBits = nBits * 3 / 2) {
        const uint64_t nFits = LargestMessageThatFits(nBits, 5);
        EXPECT_GE(nFits, nPrevious) << nBits;
        EXPECT_LE(nFits * 8, nBits) << "a message byte costs at least a record byte";
        EXPECT_LT(LargestMessageThatFits(nBits, 50), std::max<uint64_t>(nFits, 1)) << nBits;
        nPrevious = nFits;
    }
}

// The record's length fields are 32 bits wide: more room than that does not
// make a larger message possible.
TEST(Capacity, RoomBeyondThirtyTwoBitRecordsAddsNothing) {
    const uint64_t nLargest = LargestMessageThatFits(0xFFFFFFFFull, 5);
    EXPECT_EQ(LargestMessageThatFits(UINT64_MAX, 5), nLargest);
    EXPECT_EQ(LargestMessageThatFits(uint64_t{1} << 40, 5), nLargest);
    EXPECT_LT(nLargest, uint64_t{1} << 29);
    EXPECT_GT(nLargest, (uint64_t{1} << 29) - (uint64_t{1} << 20));
}

}  // namespace

// A version 4 record stores an incompressible message as it is: the figure is
// exact, and one byte more does not fit.
TEST(Capacity, LeanRecordFigureIsExact) {
    for (const uint64_t nBits : {uint64_t{2000}, uint64_t{40001}, uint64_t{300007}}) {
        const uint64_t nFits = LargestMessageThatFits(nBits, 5, ERecordKind::Stealth);
        EXPECT_EQ(nFits, nBits / 8 - 43 - 5) << nBits;
        EXPECT_LE(BuiltRecordBits(ERecordKind::Stealth, "a.bin", RandomMessage(nFits, 3)), nBits);
        EXPECT_GT(BuiltRecordBits(ERecordKind::Stealth, "a.bin", RandomMessage(nFits + 1, 4)), nBits);
    }
}
