// The carrier's limits on what a JPEG file may hold, at their edges: the
// coefficient range that the Huffman encoder can write, and its refusal to
// write anything beyond it.

#include <gtest/gtest.h>

#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"
#include "carrier/JpegLimits.h"
#include "carrier/JpegSampleValue.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// Two blocks: the DC first in each.
std::vector<int16_t> Blocks(int16_t nDc, int16_t nAc) {
    std::vector<int16_t> coefficients(128, 0);
    coefficients[64] = nDc;
    coefficients[64 + 9] = nAc;
    return coefficients;
}

TEST(JpegLimits, CoefficientRangeIsWhatTheEncoderCanWrite) {
    const struct {
        int16_t nDc;
        int16_t nAc;
        bool bUncodable;
    } cases[] = {
        {0, 0, false},   {1023, 1023, false}, {-1024, -1023, false}, {1024, 0, true},   {-1025, 0, true},
        {0, 1024, true}, {0, -1024, true},    {0, 32767, true},      {-32768, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("DC " + std::to_string(c.nDc) + ", AC " + std::to_string(c.nAc));
        const std::vector<int16_t> blocks = Blocks(c.nDc, c.nAc);
        EXPECT_EQ(HasUncodableCoefficient(blocks.data(), blocks.size() / 64), c.bUncodable);
    }
}

// A one-step change past the edge goes one step the other way instead, which
// changes the residue alike; anything else is left for Save to refuse.
TEST(JpegLimits, AStepPastTheEdgeGoesTheOtherWay) {
    const struct {
        int16_t nOld;
        int16_t nNew;
        bool bDc;
        int16_t nStored;
    } cases[] = {
        {1023, 1024, false, 1022},   {-1023, -1024, false, -1022}, {1022, 1023, false, 1023},
        {1023, 1024, true, 1022},    {-1024, -1025, true, -1023},  {-1023, -1024, true, -1024},
        {-1024, -1023, true, -1023}, {1023, 1022, false, 1022},    {5, 1024, false, 1024},
        {1023, 1025, false, 1025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nOld) + " -> " + std::to_string(c.nNew) + (c.bDc ? " DC" : " AC"));
        EXPECT_EQ(StepWithinCodableRange(c.nOld, c.nNew, c.bDc), c.nStored);
    }
}

// A value set from elsewhere can lie beyond the range; the carrier must
// refuse to write it rather than write a file that does not hold it.
TEST(JpegLimits, SaveRefusesACoefficientBeyondTheRange) {
    CTempDir folder;
    const std::string strInput = folder.Path("picture.jpg");
    WriteTestJpeg(strInput);
    std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strInput);
    const auto* pJpeg = dynamic_cast<const CJpegCarrier*>(pCarrier.get());
    ASSERT_NE(pJpeg, nullptr);
    uint32_t nAcSample = 0;
    while (pJpeg->GetSamplePosition(nAcSample) % 64 == 0) ++nAcSample;
    pCarrier->SetSampleValue(nAcSample, CJpegSampleValue(1024));
    try {
        pCarrier->SaveTo(folder.Path("output.jpg"));
        FAIL() << "saved a coefficient of 1024";
    } catch (const CEngineException& e) {
        EXPECT_EQ(e.GetText(), std::string(Messages::kJpegWritePrefix) + kCoefficientOutOfRange);
    }
    pCarrier.reset();
    EXPECT_EQ(folder.ListNames(), std::vector<std::string>{"picture.jpg"});
}

}  // namespace
