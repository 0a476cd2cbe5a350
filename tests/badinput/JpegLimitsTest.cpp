// The carrier's limits on what a JPEG file may hold, at their edges: the
// coefficient range that the Huffman encoder can write, and its refusal to
// write anything beyond it; the entropy-coded bytes a file holds, and the
// frames they cannot fill.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

std::vector<uint8_t> Hex(const std::string& strHex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < strHex.size(); i += 3)
        bytes.push_back(static_cast<uint8_t>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(JpegLimits, CountsOnlyTheEntropyCodedBytes) {
    // Segments: a comment (FE) of 3 bytes, a scan header (DA) of 2.
    const struct {
        const char* pszName;
        std::string strHex;
        uint64_t nExpected;
    } cases[] = {
        {"no JPEG", "00 01 02 03 ", 0},
        {"a scan of three bytes", "FF D8 FF FE 00 05 AA BB CC FF DA 00 04 11 22 01 02 03 FF D9 ", 3},
        {"a stuffed zero", "FF D8 FF DA 00 04 11 22 01 FF 00 02 FF D9 ", 4},
        {"restart markers", "FF D8 FF DA 00 04 11 22 01 FF D0 02 FF D7 03 FF D9 ", 3},
        {"fill bytes before a marker", "FF D8 FF DA 00 04 11 22 01 FF FF FF D9 ", 1},
        {"two scans", "FF D8 FF DA 00 04 11 22 01 02 FF DA 00 04 11 22 03 FF D9 ", 3},
        {"padding between segments", "FF D8 01 02 03 FF FE 00 02 04 05 FF DA 00 04 11 22 06 FF D9 ", 1},
        {"a trailer after the end", "FF D8 FF DA 00 04 11 22 01 FF D9 FF DA 00 04 11 22 02 03 ", 1},
        {"cut inside a scan", "FF D8 FF DA 00 04 11 22 01 02 ", 2},
        {"cut inside a header", "FF D8 FF DA 00 04 11 22 01 FF FE 00 10 00 ", 1},
    };
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteFileBytes(dir.Path("file"), Hex(c.strHex));
        const int nDescriptor = open(dir.Path("file").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(nDescriptor, 0);
        EXPECT_EQ(CountEntropyCodedBytes(nDescriptor), c.nExpected);
        EXPECT_EQ(lseek(nDescriptor, 0, SEEK_CUR), 0) << "the descriptor's offset moved";
        close(nDescriptor);
    }
}

// The file is read a megabyte at a time: a stuffed zero or a marker may
// fall on either side of that edge.
TEST(JpegLimits, CountsAcrossTheReadBuffersEdge) {
    const std::string strHead("\xFF\xD8\xFF\xDA\x00\x04\x11\x22", 8);
    constexpr size_t kEdge = size_t{1} << 20;
    CTempDir dir;
    for (const size_t nFfAt : {kEdge - 2, kEdge - 1, kEdge, kEdge + 1}) {
        SCOPED_TRACE(nFfAt);
        std::string strFile = strHead + std::string(kEdge + 300000 - strHead.size(), '\x11') + "\xFF\xD9";
        strFile[nFfAt] = '\xFF';
        strFile[nFfAt + 1] = '\x00';
        WriteFileBytes(dir.Path("file"), strFile);
        const int nDescriptor = open(dir.Path("file").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(nDescriptor, 0);
        EXPECT_EQ(CountEntropyCodedBytes(nDescriptor), strFile.size() - strHead.size() - 2);
        close(nDescriptor);
    }
}

TEST(JpegLimits, AFrameMustBeWhatItsDataCanFill) {
    constexpr uint64_t kFreeBlocks = (uint64_t{64} << 20) / 128;  // 64 MiB of blocks
    const std::string strTooLarge =
        "the picture claims 100 x 200 pixels, far more than its 10 bytes of image data can fill";
    const struct {
        const char* pszName;
        uint64_t nBlocks;
        uint64_t nCodedBytes;
        bool bArithmetic;
        std::string strRefusal;
    } cases[] = {
        {"Huffman, eight blocks a byte", 80, 10, false, ""},
        {"Huffman, one block more", 81, 10, false, kFileTooShortForFrame},
        {"arithmetic, any number of blocks a byte", 80000, 10, true, ""},
        {"arithmetic, 64 MiB of blocks", kFreeBlocks, 10, true, ""},
        {"arithmetic, a block more", kFreeBlocks + 1, 10, true, strTooLarge},
        {"Huffman, 64 MiB of blocks, a bit each", kFreeBlocks, kFreeBlocks / 8, false, ""},
        {"Huffman, a block more", kFreeBlocks + 1, kFreeBlocks / 8 + 1, false,
         "the picture claims 100 x 200 pixels, far more than its 65537 bytes of image data can fill"},
        // Beyond 64 MiB, a block's 128 bytes need two bytes of data.
        {"Huffman, twice as many, two bytes each", 2 * kFreeBlocks, 4 * kFreeBlocks, false, ""},
        {"Huffman, a block more than that", 2 * kFreeBlocks + 1, 4 * kFreeBlocks, false,
         "the picture claims 100 x 200 pixels, far more than its 2097152 bytes of image data can fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(JudgeFrameAgainstData(100, 200, c.nBlocks, c.nCodedBytes, c.bArithmetic), c.strRefusal);
    }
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
