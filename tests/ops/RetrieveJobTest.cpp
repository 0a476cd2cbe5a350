/*
 * Hides records in a small generated JPEG and checks what CRetrieveJob gives back: the message,
 * file name and version, or the text of the failure. The tests that plant a record build it with
 * CPayload or CSealedRecord, or assemble its fields bit by bit, and put it into the photo with
 * EmbedRecordDirectly, so reading is tested apart from CHideJob. The fixture tests read stored
 * carriers instead. A sealed record also needs its order key when embedded, because the reader
 * derives the same key from the password and the salt.
 */
#include <gtest/gtest.h>

#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegSampleValue.h"
#include "ops/RetrieveJob.h"
#include "record/Payload.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"
#include "support/EmbedRecord.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// Writes the record into the JPEG at strPath by hand, without the matching:
// every group whose parity is wrong gets its first sample moved one step.
CBitBuffer BuildRecord(uint16_t nVersion, const std::string& strPassword, const std::string& strMessage) {
    // The folder is part of the input on purpose: the tests expect the reader to return letter.txt
    // alone.
    CPayload payload = CPayload::ForWriting("notes/letter.txt", strPassword);
    payload.SetVersion(nVersion);
    payload.SetCompressionLevel(9);
    payload.SetChecksumFlag(true);
    payload.SetMessage(std::vector<uint8_t>(strMessage.begin(), strMessage.end()));
    return payload.BuildRecord();
}

// Keeps the first nSamples nonzero coefficients and zeroes the rest.
void KeepSamples(const std::string& strPath, uint32_t nSamples) {
    std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPath);
    // A fatal assertion needs a void function and leaves only this helper. The caller then goes on
    // with the photo as it was, since nothing has been saved.
    ASSERT_GE(pCarrier->GetSampleCount(), nSamples);
    for (uint32_t i = nSamples; i < pCarrier->GetSampleCount(); ++i)
        pCarrier->SetSampleValue(i, CJpegSampleValue(0));
    pCarrier->SaveTo(strPath);
}

// Runs a whole retrieval and returns the text of its failure. A retrieval that succeeds gives "(no
// failure)", so an unexpected success shows up as a text mismatch.
std::string RetrieveFailure(const std::string& strPath, const std::string& strPassword) {
    return FailureText([&] { CRetrieveJob(strPath, strPassword).Run(); });
}

// GoogleTest builds a new fixture for each test, so a test may overwrite the photo without
// affecting the next one.
class RetrieveJobTest : public testing::Test {
protected:
    CTempDir m_dir;
    // Must stay below m_dir: members are initialized in declaration order, and this initializer
    // calls m_dir.Path.
    std::string m_strImage = m_dir.Path("photo.jpg");

    void SetUp() override {
        STestJpegOptions options;
        options.nWidth = 160;
        options.nHeight = 120;
        WriteTestJpeg(m_strImage, options);
    }
};

}  // namespace

TEST_F(RetrieveJobTest, ReadsBackARecordWrittenIntoTheGroupParities) {
    const std::string strMessage = "Meet me at the old mill at noon.\nBring the map.";
    EmbedRecordDirectly(m_strImage, BuildRecord(1, "s3cret", strMessage));
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(m_strImage, "s3cret").Run();
    EXPECT_EQ(std::string(pPayload->GetMessage().begin(), pPayload->GetMessage().end()), strMessage);
    EXPECT_EQ(pPayload->GetFileName(), "letter.txt");
    // One letter's case differs. For this version a wrong password is reported as such, so the
    // reader does admit that a record is there.
    EXPECT_EQ(RetrieveFailure(m_strImage, "S3cret"), Messages::kPasswordIncorrect);
}

TEST_F(RetrieveJobTest, ReadsBackAnEncryptedRecordOnlyWithItsPassword) {
    EmbedRecordDirectly(m_strImage, BuildRecord(2, "correct horse", "encrypted note"));
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(m_strImage, "correct horse").Run();
    EXPECT_EQ(std::string(pPayload->GetMessage().begin(), pPayload->GetMessage().end()), "encrypted note");
    EXPECT_EQ(RetrieveFailure(m_strImage, "correct Horse"), Messages::kPasswordIncorrect);
}

TEST_F(RetrieveJobTest, RecordOfALaterVersionIsRefusedBeforeThePassword) {
    CBitBuffer record = BuildRecord(1, "pw", "hello");
    CBitBuffer patched(2);
    // Extract removes what it returns, so after this call the version field is at the front of
    // record.
    patched.AppendBuffer(record.Extract(0, 32));
    // Drops the old 16-bit version. What is left in record follows the new version 3 unchanged.
    record.Extract(0, 16);
    patched.AppendBits(uint16_t{3}, 16);
    patched.AppendBuffer(record);
    EmbedRecordDirectly(m_strImage, patched);
    // The record was built with another password, so getting the version text shows that the
    // version is checked first.
    EXPECT_EQ(RetrieveFailure(m_strImage, "wrong"), Messages::kLaterVersion);
}

TEST_F(RetrieveJobTest, ImagesWithoutARecordAreToldApart) {
    // This photo has room for a signature but holds none, which gives a different text from a
    // photo too small to hold one.
    EXPECT_EQ(RetrieveFailure(m_strImage, "pw"), Messages::kCouldNotRetrieve);

    // Fewer than 32 groups of three samples: not even the signature fits.
    STestJpegOptions tiny;
    // One greyscale block has 64 coefficients, so at most 21 groups of three, whatever the quality
    // leaves nonzero.
    tiny.nWidth = 8;
    tiny.nHeight = 8;
    tiny.nComponents = 1;
    tiny.nQuality = 30;
    const std::string strTiny = m_dir.Path("tiny.jpg");
    WriteTestJpeg(strTiny, tiny);
    EXPECT_EQ(RetrieveFailure(strTiny, "pw"), Messages::kNoHiddenMessage);

    WriteFileBytes(m_dir.Path("note.txt"), std::string("just text"));
    EXPECT_EQ(RetrieveFailure(m_dir.Path("note.txt"), "pw"), Messages::kFormatNotSupported);
    EXPECT_EQ(RetrieveFailure(m_dir.Path("missing.jpg"), "pw"), Messages::kCouldNotOpen);
}

TEST_F(RetrieveJobTest, LengthFieldPointingPastTheCarrierFindsNoMessage) {
    // A version 1 record whose body length claims almost 2^32 bits.
    CBitBuffer record(2);
    record.AppendBits(uint32_t{CPayload::kSignature}, 32);
    record.AppendBits(uint16_t{1}, 16);
    record.AppendBits(uint16_t{0}, 16);
    // The claim is 2^32 - 16 bits. Adding the 96 bits written here in 32-bit arithmetic would wrap
    // to 80 and seem to fit, so the length check has to hold without wrapping.
    record.AppendBits(uint32_t{0xFFFFFFF0u}, 32);
    EmbedRecordDirectly(m_strImage, record);
    EXPECT_EQ(RetrieveFailure(m_strImage, ""), Messages::kNoHiddenMessage);
}

// Only group parities are read, so a change in how the hide reaches them must
// leave carriers written earlier readable. The fixture is such a carrier.
TEST(RetrieveJobFixtureTest, CarrierHiddenByAnEarlierVersionStillReadsBack) {
    const std::string strFixtures = MURVANE_TEST_FIXTURES;
    const std::string strCarrier = strFixtures + "/hidden-2026-12.jpg";
    // Read before the first retrieval, so the comparison at the end covers both the successful and
    // the refused attempt.
    const std::vector<uint8_t> before = ReadFileBytes(strCarrier);
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strCarrier, "fixture password 15").Run();
    EXPECT_EQ(pPayload->GetMessage(), ReadFileBytes(strFixtures + "/hidden-2026-12.txt"));
    EXPECT_EQ(pPayload->GetFileName(), "note.txt");
    EXPECT_EQ(RetrieveFailure(strCarrier, "fixture password 16"), Messages::kPasswordIncorrect);
    EXPECT_EQ(ReadFileBytes(strCarrier), before) << "retrieving never changes the carrier";
}

// A sealed record of version 3, as hide --stealth wrote it before version 4:
// the reader tries version 4 under the same keys first, then reads it.
TEST(RetrieveJobFixtureTest, SealedRecordOfVersionThreeStillReadsBack) {
    const std::string strFixtures = MURVANE_TEST_FIXTURES;
    const std::string strCarrier = strFixtures + "/sealed-v3-2026-12.jpg";
    const std::vector<uint8_t> before = ReadFileBytes(strCarrier);
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strCarrier, "fixture password 22").Run();
    EXPECT_EQ(pPayload->GetMessage(), ReadFileBytes(strFixtures + "/sealed-v3-2026-12.txt"));
    EXPECT_EQ(pPayload->GetFileName(), "stealth-note.txt");
    EXPECT_EQ(pPayload->GetVersion(), 3);
    // Unlike versions 1 and 2, a sealed record does not reveal itself to a wrong password: the
    // text is the one for a photo without a record.
    EXPECT_EQ(RetrieveFailure(strCarrier, "fixture password 23"), Messages::kCouldNotRetrieve);
    EXPECT_EQ(ReadFileBytes(strCarrier), before) << "retrieving never changes the carrier";
}

// The salt and nonce of the sealed record's known-answer test, with a real
// body: the record sits at the salt's public groups and the keyed positions.
TEST_F(RetrieveJobTest, ReadsASealedRecordOnlyWithItsPasswordAndOtherwiseSeesNoRecord) {
    // The copy has to be made before the embedding below, which changes m_strImage in place.
    const std::string strClean = m_dir.Path("clean.jpg");
    WriteFileBytes(strClean, ReadFileBytes(m_strImage));
    CSealedRecord::CSalt salt;
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
    CSealedRecord::CNonce nonce;
    for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0x10 + i);
    // The fixed salt settles the keys, and with them the order key passed to EmbedRecordDirectly.
    // The same object must seal the body and give the order, or the reader would look in the wrong
    // places.
    const CSealedRecord sealed("murvane kat", salt);
    CPayload payload = CPayload::ForWriting("notes/letter.txt", "murvane kat");
    const std::string strMessage = "Sealed: nobody sees this without the password.";
    payload.SetMessage(std::vector<uint8_t>(strMessage.begin(), strMessage.end()));
    EmbedRecordDirectly(m_strImage, sealed.Seal(payload.BuildSealedBody(), nonce), sealed.GetOrderKey());

    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(m_strImage, "murvane kat").Run();
    EXPECT_EQ(std::string(pPayload->GetMessage().begin(), pPayload->GetMessage().end()), strMessage);
    EXPECT_EQ(pPayload->GetFileName(), "letter.txt");
    EXPECT_EQ(pPayload->GetVersion(), 3);
    EXPECT_EQ(RetrieveFailure(m_strImage, "murvane Kat"), Messages::kCouldNotRetrieve);
    EXPECT_EQ(RetrieveFailure(strClean, "murvane kat"), Messages::kCouldNotRetrieve);
}

// Around the sizes where the signature and then a sealed record's salt, nonce
// and header (496 groups) fit.
TEST_F(RetrieveJobTest, SmallCarriersEndAtTheFirstFieldThatDoesNotFit) {
    // A group takes three samples: 95 samples make 31 groups, one short of the 32-bit signature,
    // and 96 make exactly 32. Likewise 1487 samples make 495 groups and 1488 make 496; both sides
    // of that limit must give the same text.
    const struct {
        uint32_t nSamples;
        const char* pszText;
    } cases[] = {
        {95, Messages::kNoHiddenMessage},
        {96, Messages::kCouldNotRetrieve},
        {1487, Messages::kCouldNotRetrieve},
        {1488, Messages::kCouldNotRetrieve},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nSamples);
        const std::string strPath = m_dir.Path("small.jpg");
        // KeepSamples saves in place, so each case starts again from the full photo.
        WriteFileBytes(strPath, ReadFileBytes(m_strImage));
        KeepSamples(strPath, c.nSamples);
        EXPECT_EQ(RetrieveFailure(strPath, "pw"), c.pszText);
    }
}
