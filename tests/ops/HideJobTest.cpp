#include <gtest/gtest.h>

#include <random>

#include "carrier/CarrierFile.h"
#include "carrier/JpegSampleValue.h"
#include "base/EngineException.h"
#include "ops/HideJob.h"
#include "base/Messages.h"
#include "ops/RetrieveJob.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

std::string HideFailure(const std::string& strCarrier, const std::string& strMessage,
                        const std::string& strOutput, const std::string& strPassword = "pw") {
    CHideJob job;
    try {
        job.Prepare(strCarrier, strMessage, strPassword);
        job.Run(strOutput);
    } catch (const CEngineException& e) {
        return e.GetText();
    }
    return "(no failure)";
}

CHideStatistics Hide(const std::string& strCarrier, const std::string& strMessage,
                     const std::string& strOutput, const std::string& strPassword) {
    CHideJob job;
    job.Prepare(strCarrier, strMessage, strPassword);
    job.Run(strOutput);
    const CHideStatistics statistics = job.GetStatistics();
    job.Release();
    return statistics;
}

std::vector<uint8_t> Retrieve(const std::string& strCarrier, const std::string& strPassword,
                              std::string* pName = nullptr) {
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strCarrier, strPassword).Run();
    if (pName) *pName = pPayload->GetFileName();
    return pPayload->GetMessage();
}

std::string RetrieveFailure(const std::string& strCarrier, const std::string& strPassword) {
    return FailureText([&] { Retrieve(strCarrier, strPassword); });
}

std::vector<uint8_t> RandomBytes(size_t nCount, uint32_t nSeed) {
    std::mt19937 random(nSeed);
    std::vector<uint8_t> bytes(nCount);
    for (uint8_t& nByte : bytes) nByte = static_cast<uint8_t>(random());
    return bytes;
}

// Keeps the first nSamples nonzero coefficients of the JPEG and zeroes the
// rest, so the file has exactly that many samples.
void KeepSamples(const std::string& strPath, uint32_t nSamples) {
    std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPath);
    ASSERT_GE(pCarrier->GetSampleCount(), nSamples);
    for (uint32_t i = nSamples; i < pCarrier->GetSampleCount(); ++i)
        pCarrier->SetSampleValue(i, CJpegSampleValue(0));
    pCarrier->ReopenForOutput(strPath);
    pCarrier->Save();
    pCarrier->m_pStream->Close();
}

class HideJobTest : public testing::Test {
protected:
    CTempDir m_dir;

    std::string Photo(const std::string& strName, STestJpegOptions options = {}) {
        if (options.nWidth == 64) {
            options.nWidth = 240;
            options.nHeight = 180;
        }
        WriteTestJpeg(m_dir.Path(strName), options);
        return m_dir.Path(strName);
    }
    std::string Message(const std::string& strName, const std::vector<uint8_t>& bytes) {
        WriteFileBytes(m_dir.Path(strName), bytes);
        return m_dir.Path(strName);
    }
};

}  // namespace

TEST_F(HideJobTest, RoundTripsOverEveryKindOfJpeg) {
    struct Case {
        const char* pszName;
        int nComponents;
        bool bSubsampled;
        bool bProgressive;
    };
    const Case cases[] = {
        {"4:2:0", 3, true, false},
        {"4:4:4", 3, false, false},
        {"greyscale", 1, false, false},
        {"progressive", 3, true, true},
    };
    const std::vector<uint8_t> message = RandomBytes(400, 1);
    const std::string strMessage = Message("secret.bin", message);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        STestJpegOptions options;
        options.nComponents = c.nComponents;
        options.bSubsampled = c.bSubsampled;
        options.bProgressive = c.bProgressive;
        const std::string strPhoto = Photo("in.jpg", options);
        const std::string strOutput = m_dir.Path("out.jpg");
        const CHideStatistics statistics = Hide(strPhoto, strMessage, strOutput, "Tr0ub4dor");
        EXPECT_EQ(statistics.m_nGroups, statistics.m_nRecordBits);
        EXPECT_EQ(statistics.m_nGroupsChanged, statistics.m_nExchanges * 2 + statistics.m_nSingleChanges);
        EXPECT_GT(statistics.m_nExchanges, statistics.m_nSingleChanges);

        std::string strName;
        EXPECT_EQ(Retrieve(strOutput, "Tr0ub4dor", &strName), message);
        EXPECT_EQ(strName, "secret.bin");
        // The samples' places do not move: only nonzero coefficients changed, and none became zero.
        const STestJpegContent before = ReadTestJpegFile(strPhoto);
        const STestJpegContent after = ReadTestJpegFile(strOutput);
        ASSERT_EQ(before.coefficients.size(), after.coefficients.size());
        size_t nChanged = 0;
        for (size_t i = 0; i < before.coefficients.size(); ++i) {
            EXPECT_EQ(before.coefficients[i] == 0, after.coefficients[i] == 0) << i;
            nChanged += before.coefficients[i] != after.coefficients[i];
        }
        EXPECT_EQ(nChanged, statistics.m_nExchanges * 2 + statistics.m_nSingleChanges);
        EXPECT_EQ(after.bProgressive, c.bProgressive);
    }
}

TEST_F(HideJobTest, WrongPasswordsAreRefusedIncludingLetterCase) {
    const std::string strOutput = m_dir.Path("out.jpg");
    Hide(Photo("in.jpg"), Message("m.txt", {'h', 'i'}), strOutput, "Password");
    EXPECT_EQ(RetrieveFailure(strOutput, "password"), Messages::kPasswordIncorrect);
    EXPECT_EQ(RetrieveFailure(strOutput, "Password "), Messages::kPasswordIncorrect);
}

TEST_F(HideJobTest, EmptyMessageAndEmptyPasswordStillMakeACompleteRecord) {
    const std::string strOutput = m_dir.Path("out.jpg");
    const CHideStatistics statistics = Hide(Photo("in.jpg"), Message("empty", {}), strOutput, "");
    EXPECT_GT(statistics.m_nRecordBits, 840u);
    std::string strName;
    EXPECT_TRUE(Retrieve(strOutput, "", &strName).empty());
    EXPECT_EQ(strName, "empty");
}

TEST_F(HideJobTest, RecordFillingEveryGroupFitsAndOneGroupMoreIsRefused) {
    const std::string strMessage = Message("fill.bin", RandomBytes(300, 2));
    const CHideStatistics probe = Hide(Photo("probe.jpg"), strMessage, m_dir.Path("probe_out.jpg"), "pw");
    const uint32_t nExactSamples = static_cast<uint32_t>(probe.m_nRecordBits * 3);

    const std::string strExact = Photo("exact.jpg");
    KeepSamples(strExact, nExactSamples);
    const std::string strOutput = m_dir.Path("exact_out.jpg");
    const CHideStatistics statistics = Hide(strExact, strMessage, strOutput, "pw");
    EXPECT_EQ(statistics.m_nSamples, nExactSamples);
    EXPECT_EQ(Retrieve(strOutput, "pw"), RandomBytes(300, 2));

    const std::string strShort = Photo("short.jpg");
    KeepSamples(strShort, nExactSamples - 1);
    const std::vector<uint8_t> original = ReadFileBytes(strShort);
    EXPECT_EQ(HideFailure(strShort, strMessage, strShort), Messages::kCarrierTooSmall);
    EXPECT_EQ(ReadFileBytes(strShort), original);
}

TEST_F(HideJobTest, FailuresLeaveTheOutputAndTheFolderAsTheyWere) {
    const std::string strPhoto = Photo("in.jpg");
    const std::string strOutput = m_dir.Path("keep.jpg");
    WriteFileBytes(strOutput, std::string("an older picture"));
    const std::string strLarge = Message("large.bin", RandomBytes(20000, 3));
    EXPECT_EQ(HideFailure(strPhoto, strLarge, strOutput), Messages::kCarrierTooSmall);
    EXPECT_EQ(ReadFileBytes(strOutput), std::vector<uint8_t>({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ',
                                                              'p', 'i', 'c', 't', 'u', 'r', 'e'}));

    const std::string strSmall = Message("small.txt", {'n', 'o', 't', 'e'});
    EXPECT_EQ(HideFailure(strPhoto, strSmall, m_dir.Path("no/such/folder/out.jpg")), Messages::kCouldNotOpen);
    EXPECT_EQ(HideFailure(strSmall, strSmall, strOutput), Messages::kFormatNotSupported);
    EXPECT_EQ(HideFailure(strPhoto, m_dir.Path("missing.txt"), strOutput), Messages::kCouldNotOpen);
    EXPECT_EQ(m_dir.ListNames(), (std::vector<std::string>{"in.jpg", "keep.jpg", "large.bin", "small.txt"}));
}

TEST_F(HideJobTest, OutputMayReplaceTheCarrierItself) {
    const std::string strPhoto = Photo("in.jpg");
    Hide(strPhoto, Message("m.txt", {'o', 'k'}), strPhoto, "pw");
    EXPECT_EQ(Retrieve(strPhoto, "pw"), std::vector<uint8_t>({'o', 'k'}));
    EXPECT_EQ(m_dir.ListNames(), (std::vector<std::string>{"in.jpg", "m.txt"}));
}
