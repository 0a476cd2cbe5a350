#include <gtest/gtest.h>

#include <random>

#include "base/Messages.h"
#include "ops/MessageFit.h"
#include "record/Payload.h"
#include "record/SealedRecord.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"

namespace {

std::string RandomBytes(size_t nCount, uint32_t nSeed) {
    std::mt19937 generator(nSeed);
    std::string strBytes(nCount, '\0');
    for (char& c : strBytes) c = static_cast<char>(generator());
    return strBytes;
}

std::string TextLike(size_t nCount) {
    static const char* const kWords[] = {"meet ", "at ",    "the ",   "old ",
                                         "mill ", "after ", "dark\n", "bring "};
    std::mt19937 generator(3);
    std::string strText;
    while (strText.size() < nCount) strText += kWords[generator() % 8];
    return strText.substr(0, nCount);
}

// The bits of the record the hide operation would build.
uint64_t RecordBits(const std::string& strPath, const std::string& strBytes) {
    CPayload payload = CPayload::ForWriting(strPath, "password");
    payload.SetMessage(std::vector<uint8_t>(strBytes.begin(), strBytes.end()));
    return payload.BuildRecord().GetBitCount();
}

struct SMessage {
    const char* pszName;
    std::string strFileName;
    std::string strBytes;
};

std::vector<SMessage> SampleMessages() {
    return {
        {"empty", "empty.txt", ""},
        {"one byte with the top bit", "b.bin", "\xff"},
        {"text", "notes.txt", TextLike(20000)},
        {"random", "noise.bin", RandomBytes(70000, 1)},
        {"zeros past one chunk", "zeros.bin", std::string(200000, '\0')},
        {"long name", std::string(200, 'n'), TextLike(3000)},
    };
}

}  // namespace

// The trial packs and compresses the content as the record does, checksum
// aside: its length lands within a few bytes of the record's stream, and at
// exactly the room its record needs every message passes.
TEST(MessageFit, TrialStandsForTheRecordAndPassesWhatFits) {
    CTempDir dir;
    for (const SMessage& m : SampleMessages()) {
        SCOPED_TRACE(m.pszName);
        const std::string strPath = dir.Path(m.strFileName);
        WriteFileBytes(strPath, m.strBytes);
        const uint64_t nRecordBits = RecordBits(strPath, m.strBytes);
        const uint64_t nReal = (nRecordBits - CPayload::RecordBitCount(m.strFileName.size(), 0)) / 8;
        const uint64_t nTrial = TrialCompressedLength(strPath);
        EXPECT_LE(nTrial, nReal + 16);
        EXPECT_LE(nReal, nTrial + 16);
        EXPECT_EQ(FailureText([&] { CheckMessageMayFit(strPath, nRecordBits); }), "(no failure)");
    }
}

// Counted without a password, the record's size is the one hiding builds
// under one, in both kinds of record.
TEST(MessageFit, RecordBitsOfMessageMatchTheBuiltRecord) {
    CTempDir dir;
    const CSealedRecord sealed = CSealedRecord::ForWriting("password");
    for (const SMessage& m : SampleMessages()) {
        SCOPED_TRACE(m.pszName);
        const std::string strPath = dir.Path(m.strFileName);
        WriteFileBytes(strPath, m.strBytes);
        EXPECT_EQ(RecordBitsOfMessage(strPath, ERecordKind::Standard), RecordBits(strPath, m.strBytes));
        CPayload payload = CPayload::ForWriting(strPath, "");
        payload.SetMessage(std::vector<uint8_t>(m.strBytes.begin(), m.strBytes.end()));
        EXPECT_EQ(RecordBitsOfMessage(strPath, ERecordKind::Stealth),
                  sealed.Seal(payload.BuildSealedBody()).GetBitCount());
    }
}

TEST(MessageFit, RefusesWhatCannotFit) {
    CTempDir dir;
    const std::string strRandom = dir.Path("noise.bin");
    WriteFileBytes(strRandom, RandomBytes(200000, 2));
    const uint64_t nNeeded = RecordBits(strRandom, RandomBytes(200000, 2));
    const struct {
        const char* pszName;
        uint64_t nAvailable;
    } cases[] = {
        {"no room at all", 0},
        {"below an empty record", CPayload::RecordBitCount(9, 0) - 1},
        {"a fifth of the room", nNeeded / 5},
        {"half of the room", nNeeded / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(FailureText([&] { CheckMessageMayFit(strRandom, c.nAvailable); }),
                  Messages::kCarrierTooSmall);
    }
}

// Stopping early is what keeps a huge message from being read whole: past
// the limit only the deflater's current block more is read.
TEST(MessageFit, TrialStopsSoonAfterTheLimit) {
    CTempDir dir;
    const std::string strPath = dir.Path("noise.bin");
    WriteFileBytes(strPath, RandomBytes(4 << 20, 3));
    const uint64_t nStopped = TrialCompressedLength(strPath, 1000);
    EXPECT_GT(nStopped, 1000u);
    EXPECT_LT(nStopped, 256u * 1024);
}

TEST(MessageFit, UnreadableMessageFailsWithTheStreamsText) {
    CTempDir dir;
    EXPECT_EQ(FailureText([&] { CheckMessageMayFit(dir.Path("absent.txt"), 100000); }),
              Messages::kCouldNotOpen);
}
