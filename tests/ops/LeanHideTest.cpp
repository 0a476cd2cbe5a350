#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"
#include "carrier/JpegSampleValue.h"
#include "carrier/ResidueSnapshot.h"
#include "ops/Capacity.h"
#include "ops/GroupSymbol.h"
#include "ops/HideJob.h"
#include "ops/LeanEmbedding.h"
#include "ops/RetrieveJob.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

constexpr char kPassword[] = "lean pw";
constexpr uint32_t kSaltSamples = CSealedRecord::kSaltBits * 3;

std::vector<uint8_t> RandomBytes(size_t nCount, uint32_t nSeed) {
    std::mt19937 random(nSeed);
    std::vector<uint8_t> bytes(nCount);
    for (uint8_t& nByte : bytes) nByte = static_cast<uint8_t>(random());
    return bytes;
}

// The traversal indexes of the coefficients the salt's groups hold.
std::set<size_t> SaltCoefficients(const std::string& strPhoto) {
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPhoto);
    const auto& jpeg = dynamic_cast<const CJpegCarrier&>(*pCarrier);
    CSelectionOrder order(jpeg.GetSampleCount());
    std::set<size_t> salt;
    for (uint32_t i = 0; i < kSaltSamples; ++i) salt.insert(jpeg.GetSamplePosition(order.GetPosition(i)));
    return salt;
}

struct SPicture {
    std::string strName;
    std::string strPath;
};

class LeanHideTest : public testing::Test {
protected:
    CTempDir m_dir;

    std::string Generated(const std::string& strName, STestJpegOptions options) {
        const std::string strPath = m_dir.Path(strName);
        WriteTestJpeg(strPath, options);
        return strPath;
    }

    std::vector<SPicture> EveryKind() {
        const std::string strFixtures = MURVANE_FIXTURES;
        std::vector<SPicture> pictures;
        for (const char* pszFixture : {"arithmetic.jpg", "cmyk-adobe.jpg", "greyscale.jpg", "metadata.jpg",
                                       "optimized-422.jpg", "progressive-script.jpg", "restart-optimized.jpg"})
            pictures.push_back({pszFixture, strFixtures + "/" + pszFixture});
        pictures.push_back({"plasma 4:2:0", std::string(MURVANE_TEST_FIXTURES) + "/plasma-400x300.jpg"});
        STestJpegOptions options;
        options.nWidth = 320;
        options.nHeight = 240;
        pictures.push_back({"generated 4:4:4", Generated("g444.jpg", options)});
        options.bSubsampled = true;
        options.bProgressive = true;
        pictures.push_back({"generated progressive 4:2:0", Generated("gprog.jpg", options)});
        options.bProgressive = false;
        options.nComponents = 1;
        pictures.push_back({"generated greyscale", Generated("ggrey.jpg", options)});
        return pictures;
    }

    std::string MessageFile(const std::vector<uint8_t>& message) {
        const std::string strPath = m_dir.Path("message.bin");
        WriteFileBytes(strPath, message);
        return strPath;
    }
};

}  // namespace

// Every kind of JPEG, at 1 byte, 1 KiB and the stealth capacity: the message
// reads back; no coefficient crosses zero or moves more than one step; the
// coded part never touches a DC (only a salt group may); and the coded part
// makes far fewer changes than one bit per group would (about half a change
// per bit).
TEST_F(LeanHideTest, RoundTripsOnEveryKindOfJpegWithFewChangesAndNoCodedDc) {
    for (const SPicture& picture : EveryKind()) {
        const uint64_t nFull = LargestMessageThatFits(DescribePicture(picture.strPath), 11, ERecordKind::Stealth);
        const std::set<size_t> salt = SaltCoefficients(picture.strPath);
        for (const uint64_t nBytes : {uint64_t{1}, uint64_t{1024}, nFull}) {
            SCOPED_TRACE(testing::Message() << picture.strName << ", " << nBytes << " bytes");
            if (nBytes > nFull) continue;
            const std::vector<uint8_t> message = RandomBytes(nBytes, static_cast<uint32_t>(nBytes));
            const std::string strOutput = m_dir.Path("out.jpg");
            CHideJob job;
            job.Prepare(picture.strPath, MessageFile(message), kPassword, ERecordKind::Stealth);
            job.Run(strOutput);
            const CHideStatistics s = job.GetStatistics();
            job.Release();
            const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strOutput, kPassword).Run();
            EXPECT_EQ(pPayload->GetMessage(), message);
            EXPECT_EQ(pPayload->GetVersion(), 4);

            const std::vector<int16_t> before = ReadTestJpegFile(picture.strPath).coefficients;
            const std::vector<int16_t> after = ReadTestJpegFile(strOutput).coefficients;
            ASSERT_EQ(before.size(), after.size());
            uint64_t nChanges = 0;
            for (size_t i = 0; i < before.size(); ++i) {
                if (before[i] == after[i]) continue;
                ++nChanges;
                ASSERT_EQ(std::abs(before[i] - after[i]), 1) << i;
                ASSERT_NE(before[i], 0) << i;
                ASSERT_NE(after[i], 0) << i;
                if (i % 64 == 0) {
                    ASSERT_TRUE(salt.count(i)) << "a DC outside the salt changed: " << i;
                }
            }
            EXPECT_EQ(nChanges, s.m_nGroupsChanged + s.m_nCodedChanges);
            EXPECT_LE(s.m_nGroupsChanged, CSealedRecord::kSaltBits);
            // Below the capacity there is room to spare: well under half a
            // change per bit. At the capacity's rate of one half the search
            // spends changes to save cost, and the salt (fresh each run) moves
            // the count widely (0.35 to 0.50 per bit seen); there the bound
            // only catches a code that no longer codes. How close the count
            // comes to the bound is measured by the benchmark's stealth trace.
            EXPECT_LT(double(s.m_nCodedChanges), (nBytes == nFull ? 0.60 : 0.35) * s.m_nCodedBits);
        }
    }
}

// A wrong password, a photo without a record and another password's record
// give the same answer; a flipped parity in the body gives the corruption
// text with the right password, one in the header looks like no record.
TEST_F(LeanHideTest, WrongPasswordLooksLikeNoRecordAndADamagedBodyIsReported) {
    STestJpegOptions options;
    options.nWidth = 320;
    options.nHeight = 240;
    const std::string strPhoto = Generated("in.jpg", options);
    const std::string strOutput = m_dir.Path("out.jpg");
    const std::vector<uint8_t> message = RandomBytes(1024, 9);
    CHideJob job;
    job.Prepare(strPhoto, MessageFile(message), kPassword, ERecordKind::Stealth);
    job.Run(strOutput);
    const uint64_t nBodyBits = job.GetStatistics().m_nRecordBits - CSealedRecord::kSaltBits - 72;
    job.Release();

    const auto failure = [](const std::string& strPath, const char* pszPassword) {
        return FailureText([&] { CRetrieveJob(strPath, pszPassword).Run(); });
    };
    EXPECT_EQ(failure(strOutput, "lean pW"), Messages::kCouldNotRetrieve);
    EXPECT_EQ(failure(strPhoto, kPassword), Messages::kCouldNotRetrieve);

    // The record's places, found as the reader finds them.
    const auto flipAt = [&](bool bInBody) {
        std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strOutput);
        CSelectionOrder publicOrder(pCarrier->GetSampleCount());
        CBitBuffer salt;
        for (uint32_t g = 0; g < CSealedRecord::kSaltBits; ++g)
            salt.AppendBit(ReadGroupSymbol(*pCarrier, publicOrder, g));
        const CSealedRecord keys = CSealedRecord::ForReading(kPassword, salt);
        CKeyedOrder order(pCarrier->GetSampleCount(), kSaltSamples, keys.GetOrderKey());
        const CResidueSnapshot residues(*pCarrier);
        SLeanSpans spans;
        EXPECT_TRUE(FindLeanSpans(order, residues, kSaltSamples, nBodyBits, spans));
        uint32_t nIndex = bInBody ? spans.nBodyFirst + spans.nBodyCount / 2 : kSaltSamples + spans.nHeaderCount / 2;
        while (residues.IsConspicuous(order.GetPosition(nIndex))) ++nIndex;
        const uint32_t nSample = order.GetPosition(nIndex);
        const int32_t nValue = pCarrier->GetSampleInteger(nSample);
        pCarrier->SetSampleValue(nSample, CJpegSampleValue(static_cast<int16_t>(nValue > 0 ? nValue + 1 : nValue - 1)));
        const std::string strDamaged = m_dir.Path(bInBody ? "body.jpg" : "header.jpg");
        pCarrier->SaveTo(strDamaged);
        return strDamaged;
    };
    EXPECT_EQ(failure(flipAt(true), kPassword), Messages::kChecksumFailed);
    EXPECT_EQ(failure(flipAt(false), kPassword), Messages::kCouldNotRetrieve);
}

// A message one byte over the stealth capacity is refused before anything is
// written, with the capacity text.
TEST_F(LeanHideTest, MessageOverTheCapacityIsRefusedUpFront) {
    STestJpegOptions options;
    options.nWidth = 160;
    options.nHeight = 120;
    const std::string strPhoto = Generated("in.jpg", options);
    const uint64_t nFull = LargestMessageThatFits(DescribePicture(strPhoto), 11, ERecordKind::Stealth);
    ASSERT_GT(nFull, 0u);
    const std::string strMessage = MessageFile(RandomBytes(nFull + 1, 4));
    CHideJob job;
    EXPECT_EQ(FailureText([&] { job.Prepare(strPhoto, strMessage, kPassword, ERecordKind::Stealth); }),
              Messages::kCarrierTooSmall);
    EXPECT_EQ(m_dir.ListNames(), (std::vector<std::string>{"in.jpg", "message.bin"}));
}
