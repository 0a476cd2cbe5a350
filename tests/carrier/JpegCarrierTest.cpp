/*
 * Checks a JPEG carrier from the outside: generated pictures are written to a temporary directory,
 * loaded, and compared with what a separate reader finds in the same file. A sample is a nonzero
 * coefficient, numbered in file order, so the tests turn a list of coefficients into expected
 * sample positions and hold the carrier's lookups, bulk reads and writes against it. Other tests
 * save the carrier and compare the bytes or coefficients on disk, or feed in damaged, cut and
 * oversized files and compare the error text. A carrier can be saved once, so a test that needs a
 * second save loads a new one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"
#include "carrier/JpegSampleValue.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

const int kSof2 = 0xC2;  // progressive frame
// A marker is 0xFF followed by a code; these constants hold the code alone, the form in which
// ListJpegMarkers returns it. 0xFE is a comment segment, 0xE1 the application segment that carries
// Exif.
const int kCom = 0xFE;
const int kApp1 = 0xE1;

// The carrier takes ownership of the stream and reads the picture while it is being constructed,
// so a damaged file throws from this call and not from a later getter.
std::unique_ptr<CJpegCarrier> LoadCarrier(const std::string& strPath) {
    return std::make_unique<CJpegCarrier>(std::make_unique<CByteStream>(strPath, CByteStream::EMode::Read));
}

// Uses up the carrier: a second save on the same object is refused with kAlreadySaved, while its
// coefficients can still be read and compared afterwards.
void SaveCarrier(CJpegCarrier& carrier, const std::string& strPath) {
    carrier.SaveTo(strPath);
}

bool HasMarker(const std::vector<uint8_t>& jpeg, int nCode) {
    std::vector<int> markers = ListJpegMarkers(jpeg);
    return std::find(markers.begin(), markers.end(), nCode) != markers.end();
}

// The nth entry is the coefficient index that sample n must have. For {5, 0, -3} the result is {0,
// 2}: two samples, the second at index 2.
std::vector<uint32_t> NonzeroIndices(const std::vector<int16_t>& coefficients) {
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < coefficients.size(); ++i) {
        if (coefficients[i] != 0) indices.push_back(static_cast<uint32_t>(i));
    }
    return indices;
}

// Every sample, as the carrier hands it out, against an independent read of the file.
void ExpectSamplesMatch(const CJpegCarrier& carrier, const STestJpegContent& content) {
    std::vector<uint32_t> indices = NonzeroIndices(content.coefficients);
    // The counts are settled first because the loops below take their bounds from the carrier or
    // the content and index the other side. A fatal assertion leaves just this function, so a
    // caller carries on with its next step after a mismatch.
    ASSERT_EQ(carrier.GetSampleCount(), indices.size());
    ASSERT_EQ(carrier.GetCoefficientCount(), content.coefficients.size());
    for (uint32_t i = 0; i < carrier.GetSampleCount(); ++i) {
        ASSERT_EQ(carrier.GetSamplePosition(i), indices[i]) << "sample " << i;
        int16_t nCoefficient = content.coefficients[indices[i]];
        // The caller owns the value object it gets back. The downcast below relies on a JPEG
        // carrier handing out CJpegSampleValue objects, since static_cast does not check that.
        std::unique_ptr<CSampleValue> pValue = carrier.GetSampleValue(i);
        ASSERT_EQ(static_cast<const CJpegSampleValue&>(*pValue).m_nCoefficient, nCoefficient)
            << "sample " << i;
        ASSERT_EQ(pValue->m_nValue, nCoefficient);
        ASSERT_EQ(carrier.GetSampleResidue(i), pValue->m_nResidue);
    }
    // Goes over the zeros too, which the sample loop cannot see: a coefficient that wrongly became
    // nonzero without being counted as a sample would show here.
    for (size_t i = 0; i < content.coefficients.size(); ++i) {
        ASSERT_EQ(carrier.GetCoefficient(i), content.coefficients[i]) << "coefficient " << i;
    }
}

// Expected sampling factors and block grid of one component. Rows and columns count the blocks the
// component's own size needs, without the padding blocks that fill up the last MCU.
struct SComponentShape {
    int nH;
    int nV;
    uint32_t nRows;
    uint32_t nCols;
};

}  // namespace

// Block counts round up per component. For 17 x 9 in 4:2:0, luma needs 3 columns by 2 rows, and
// each chroma component, at half size, 2 by 1: 6 + 2 + 2 = 10 blocks of 64 coefficients, which
// makes 640.
TEST(JpegCarrier, CountsBlocksFromTheFrameHeader) {
    struct SCase {
        const char* szName;
        // Options left out of the braces keep the defaults of STestJpegOptions; the first case
        // shows that these include three components and 4:2:0 subsampling.
        STestJpegOptions options;
        std::vector<SComponentShape> components;
        size_t nCoefficients;
    };
    // The 1 x 1 case tells real blocks from padding: an MCU in 4:2:0 codes four luma blocks, but
    // one is needed, so the total is 3 blocks or 192 coefficients and not 6 blocks.
    const SCase cases[] = {
        {"17 x 9, 4:2:0", {.nWidth = 17, .nHeight = 9}, {{2, 2, 2, 3}, {1, 1, 1, 2}, {1, 1, 1, 2}}, 640},
        {"17 x 9, grey", {.nWidth = 17, .nHeight = 9, .nComponents = 1}, {{1, 1, 2, 3}}, 384},
        {"17 x 9, 4:4:4",
         {.nWidth = 17, .nHeight = 9, .bSubsampled = false},
         {{1, 1, 2, 3}, {1, 1, 2, 3}, {1, 1, 2, 3}},
         1152},
        {"1 x 1, 4:2:0", {.nWidth = 1, .nHeight = 1}, {{2, 2, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, 192},
        {"64 x 48, progressive 4:2:0",
         {.nWidth = 64, .nHeight = 48, .bProgressive = true},
         {{2, 2, 6, 8}, {1, 1, 3, 4}, {1, 1, 3, 4}},
         4608},
    };
    CTempDir dir;
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.szName);
        WriteTestJpeg(dir.Path("in.jpg"), test.options);
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        EXPECT_EQ(pCarrier->GetImageWidth(), uint32_t(test.options.nWidth));
        EXPECT_EQ(pCarrier->GetImageHeight(), uint32_t(test.options.nHeight));
        // Fatal on purpose: the loop below runs to the carrier's count and indexes the expected
        // shapes with it.
        ASSERT_EQ(pCarrier->GetComponentCount(), int(test.components.size()));
        for (int c = 0; c < pCarrier->GetComponentCount(); ++c) {
            const CJpegCarrier::SComponent& component = pCarrier->GetComponent(c);
            EXPECT_EQ(component.nHorizontalSampling, test.components[c].nH) << "component " << c;
            EXPECT_EQ(component.nVerticalSampling, test.components[c].nV) << "component " << c;
            EXPECT_EQ(component.nBlockRows, test.components[c].nRows) << "component " << c;
            EXPECT_EQ(component.nBlockCols, test.components[c].nCols) << "component " << c;
        }
        EXPECT_EQ(pCarrier->GetCoefficientCount(), test.nCoefficients);
        ExpectSamplesMatch(*pCarrier, ReadTestJpegFile(dir.Path("in.jpg")));
    }
}

// Loading and saving without a change must give back the input byte for byte. The narrower checks
// on coefficients, size and markers come first, so that a failure says which part of the file went
// wrong.
TEST(JpegCarrier, SavesTheSameCoefficientsWithTheInputsCodingAndSegments) {
    struct SCase {
        const char* szName;
        STestJpegOptions options;
    };
    const SCase cases[] = {
        {"4:2:0", {.nWidth = 80, .nHeight = 56}},
        {"4:4:4, odd size", {.nWidth = 33, .nHeight = 17, .bSubsampled = false, .nSeed = 2}},
        {"grey", {.nWidth = 40, .nHeight = 24, .nComponents = 1, .nSeed = 3}},
        {"progressive", {.nWidth = 48, .nHeight = 40, .bProgressive = true, .nSeed = 4}},
        {"comment and exif", {.nWidth = 24, .nHeight = 24, .bComment = true, .bExif = true, .nSeed = 5}},
        {"low quality", {.nWidth = 64, .nHeight = 64, .nQuality = 30, .nSeed = 6}},
    };
    CTempDir dir;
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.szName);
        std::vector<uint8_t> input = MakeTestJpeg(test.options);
        // Makes sure the generated input really has the property its case is about; a fixture
        // without a comment segment could not show that comments survive.
        ASSERT_EQ(HasMarker(input, kSof2), test.options.bProgressive);
        ASSERT_EQ(HasMarker(input, kCom), test.options.bComment);
        ASSERT_EQ(HasMarker(input, kApp1), test.options.bExif);
        WriteFileBytes(dir.Path("in.jpg"), input);
        uint32_t nSamples = 0;
        {
            // The carrier lives in its own scope and is destroyed before the output is read, so
            // the checks below see what reached the disk and nothing held in memory.
            auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
            nSamples = pCarrier->GetSampleCount();
            SaveCarrier(*pCarrier, dir.Path("out.jpg"));
        }
        STestJpegContent before = ReadTestJpeg(input);
        STestJpegContent after = ReadTestJpegFile(dir.Path("out.jpg"));
        EXPECT_EQ(after.coefficients, before.coefficients);
        EXPECT_EQ(after.nWidth, before.nWidth);
        EXPECT_EQ(after.nHeight, before.nHeight);
        EXPECT_EQ(after.bProgressive, test.options.bProgressive);

        std::vector<uint8_t> output = ReadFileBytes(dir.Path("out.jpg"));
        EXPECT_EQ(ListJpegMarkers(output), ListJpegMarkers(input));
        EXPECT_EQ(output, input) << "libjpeg wrote these; nothing else about them may change";

        auto pReloaded = LoadCarrier(dir.Path("out.jpg"));
        EXPECT_EQ(pReloaded->GetSampleCount(), nSamples);
        // At least one coefficient in twenty must be nonzero, or the round trip would prove
        // little. At 80 x 56 in 4:2:0 there are 70 + 20 + 20 = 110 blocks, 7040 coefficients, so
        // more than 352 samples are required.
        EXPECT_GT(nSamples, pReloaded->GetCoefficientCount() / 20)
            << "fixture has too few nonzero coefficients";
    }
}

// Applies every change to the carrier and to an independently read list as well, then compares the
// saved file with the whole list. A write that also touched another coefficient would fail as
// surely as one that got lost.
TEST(JpegCarrier, SetSampleValueChangesExactlyThatCoefficient) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("in.jpg"), {.nWidth = 48, .nHeight = 32});
    std::vector<int16_t> expected = ReadTestJpegFile(dir.Path("in.jpg")).coefficients;
    auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
    uint32_t nLast = pCarrier->GetSampleCount() - 1;
    for (uint32_t nSample : {0u, nLast / 2, nLast}) {
        int16_t nOld = pCarrier->GetCoefficient(pCarrier->GetSamplePosition(nSample));
        // Steps away from zero, 1 to 2 and -1 to -2, so the coefficient stays a sample. A step
        // towards zero could turn 1 into 0, and the file read again would then have one sample
        // fewer.
        int16_t nNew = static_cast<int16_t>(nOld > 0 ? nOld + 1 : nOld - 1);
        pCarrier->SetSampleValue(nSample, CJpegSampleValue(nNew));
        EXPECT_EQ(static_cast<const CJpegSampleValue&>(*pCarrier->GetSampleValue(nSample)).m_nCoefficient,
                  nNew);
        // The residue is looked up separately from the coefficient, so a write has to bring both
        // up to date.
        EXPECT_EQ(pCarrier->GetSampleResidue(nSample), CJpegSampleValue::ResidueOf(nNew));
        expected[pCarrier->GetSamplePosition(nSample)] = nNew;
    }
    SaveCarrier(*pCarrier, dir.Path("out.jpg"));
    EXPECT_EQ(ReadTestJpegFile(dir.Path("out.jpg")).coefficients, expected);
}

// Input and output are the same path here, so the save must neither depend on the old file staying
// in place nor damage what it still needs from it.
TEST(JpegCarrier, SavesOverItsOwnInput) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("photo.jpg"), {.nWidth = 32, .nHeight = 32});
    std::vector<int16_t> expected = ReadTestJpegFile(dir.Path("photo.jpg")).coefficients;
    auto pCarrier = LoadCarrier(dir.Path("photo.jpg"));
    int16_t nOld = pCarrier->GetCoefficient(pCarrier->GetSamplePosition(5));
    int16_t nNew = static_cast<int16_t>(nOld > 0 ? nOld + 2 : nOld - 2);
    pCarrier->SetSampleValue(5, CJpegSampleValue(nNew));
    expected[pCarrier->GetSamplePosition(5)] = nNew;
    SaveCarrier(*pCarrier, dir.Path("photo.jpg"));
    EXPECT_EQ(ReadTestJpegFile(dir.Path("photo.jpg")).coefficients, expected);
    // The one name left in the directory shows that no temporary file stays behind after a
    // successful save.
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"photo.jpg"});
}

// Two ways for a save to stop before it is complete: an encoder error part way, and a caller's
// check that says no. In both, the bytes at the path must stay as they were and no extra file may
// remain.
TEST(JpegCarrier, UnfinishedSaveLeavesTheOutputUntouched) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("photo.jpg"));
    std::vector<uint8_t> original = ReadFileBytes(dir.Path("photo.jpg"));
    {
        // The output is opened over the input, then the save fails.
        auto pCarrier = LoadCarrier(dir.Path("photo.jpg"));
        // Looks for the first sample that is not a block's DC coefficient, which sits at every
        // index divisible by 64. DC values are coded as differences and may take one bit more, so
        // the value written below might pass there.
        uint32_t nAcSample = 0;
        while (pCarrier->GetSamplePosition(nAcSample) % 64 == 0) ++nAcSample;
        // 1024 needs 11 bits, and libjpeg's Huffman coder takes at most 10 for an AC coefficient
        // in 8-bit pictures, so 1023 would be the largest value accepted. The setter takes the
        // value; the failure comes during the save.
        pCarrier->SetSampleValue(nAcSample, CJpegSampleValue(1024));
        EXPECT_THROW(pCarrier->SaveTo(dir.Path("photo.jpg")), CEngineException);
    }
    {
        // A fresh carrier, since the one above holds a coefficient that cannot be coded.
        auto pCarrier = LoadCarrier(dir.Path("photo.jpg"));
        // Written whole, but never renamed over the path.
        EXPECT_FALSE(pCarrier->SaveCheckedTo(dir.Path("photo.jpg"), [] { return false; }));
    }
    EXPECT_EQ(ReadFileBytes(dir.Path("photo.jpg")), original);
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"photo.jpg"});
}

TEST(JpegCarrier, SampleNumbersSkipZeroCoefficients) {
    // Two grey blocks: DC 5 and -3 at index 9; DC -7 and 1 at index 63.
    std::vector<int16_t> coefficients(128, 0);
    // A grey picture of 16 x 8 has exactly two blocks, so the 128 entries cover it. Index 64 is
    // the DC place of the second block and 127 = 64 + 63 its last place.
    coefficients[0] = 5;
    coefficients[9] = -3;
    coefficients[64] = -7;
    coefficients[127] = 1;
    CTempDir dir;
    WriteFileBytes(
        dir.Path("in.jpg"),
        ReplaceCoefficients(MakeTestJpeg({.nWidth = 16, .nHeight = 8, .nComponents = 1}), coefficients));
    auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
    ASSERT_EQ(pCarrier->GetSampleCount(), 4u);
    const uint32_t kPositions[] = {0, 9, 64, 127};
    const int16_t kValues[] = {5, -3, -7, 1};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pCarrier->GetSamplePosition(i), kPositions[i]);
        EXPECT_EQ(static_cast<const CJpegSampleValue&>(*pCarrier->GetSampleValue(i)).m_nCoefficient,
                  kValues[i]);
        // All four values are odd, and the residue is 1 for the negative ones just as for the
        // positive ones.
        EXPECT_EQ(pCarrier->GetSampleResidue(i), 1);
    }
    // Sample 1 is the -3 at index 9. After the save just that entry may differ, which also shows
    // that a sample number is turned back into the right coefficient index when writing.
    pCarrier->SetSampleValue(1, CJpegSampleValue(-4));
    SaveCarrier(*pCarrier, dir.Path("out.jpg"));
    coefficients[9] = -4;
    EXPECT_EQ(ReadTestJpegFile(dir.Path("out.jpg")).coefficients, coefficients);
}

// Sample numbers are found through per-block counts: runs of empty blocks
// longer than the stretch between two hints, full blocks, and a single
// sample in a block's last place must all come out at their coefficients,
// whether the samples are asked for in order or not.
TEST(JpegCarrier, SampleNumbersHoldAcrossEmptyAndFullBlocks) {
    // One row of 60 grey blocks, 480 x 8 pixels, so the block number times 64 is the index of a
    // block's first coefficient.
    const int kBlocks = 60;
    std::vector<int16_t> coefficients(kBlocks * 64, 0);
    // Fills places nFrom up to but not including nTo of one block. The values are never zero, so
    // each place filled is one sample: places 0 to 5 get 1, -2, 3, -4, 5, -1, with signs and odd
    // and even values mixed.
    auto fill = [&coefficients](int nBlock, int nFrom, int nTo) {
        for (int k = nFrom; k < nTo; ++k)
            coefficients[nBlock * 64 + k] = static_cast<int16_t>((k % 5 + 1) * (k % 2 == 0 ? 1 : -1));
    };
    // The fills give 64 + 64 + 1 + 1 + 64 + 40 = 234 samples. Blocks 2 to 39 stay empty, so sample
    // 127 is the last place of block 1, sample 128 is index 2623 in block 40, and sample 129 is
    // index 2625 in block 41.
    fill(0, 0, 64);
    fill(1, 0, 64);
    fill(40, 63, 64);
    fill(41, 1, 2);
    fill(50, 0, 64);
    fill(59, 10, 50);
    CTempDir dir;
    WriteFileBytes(dir.Path("in.jpg"),
                   ReplaceCoefficients(MakeTestJpeg({.nWidth = kBlocks * 8, .nHeight = 8, .nComponents = 1}),
                                       coefficients));
    auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
    const std::vector<uint32_t> indices = NonzeroIndices(coefficients);
    ASSERT_EQ(pCarrier->GetSampleCount(), indices.size());
    // In order, each lookup steps on from the one before; backwards, each
    // searches; by turns, two samples from both ends are asked for twice.
    const uint32_t nCount = pCarrier->GetSampleCount();
    // The walk by turns asks for samples 0, 233, 0, 233, 1, 232, 1, 232 and so on. Every step
    // jumps to the far end, and after 468 steps the two sides have met in the middle, each sample
    // having been asked for twice.
    const struct {
        const char* pszName;
        uint32_t nSteps;
        std::function<uint32_t(uint32_t)> sample;
    } walks[] = {
        {"in order", nCount, [](uint32_t n) { return n; }},
        {"backwards", nCount, [nCount](uint32_t n) { return nCount - 1 - n; }},
        {"by turns", 2 * nCount, [nCount](uint32_t n) { return n % 2 == 0 ? n / 4 : nCount - 1 - n / 4; }},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.pszName);
        for (uint32_t n = 0; n < walk.nSteps; ++n) {
            const uint32_t i = walk.sample(n);
            ASSERT_EQ(pCarrier->GetSampleInteger(i), coefficients[indices[i]]) << "sample " << i;
            // A sample's class is its coefficient's place within the block, 0 to 63, so it follows
            // from the index without regard to the component.
            ASSERT_EQ(pCarrier->GetSampleClass(i), indices[i] % 64) << "sample " << i;
            ASSERT_EQ(pCarrier->GetSamplePosition(i), indices[i]) << "sample " << i;
            ASSERT_EQ(pCarrier->GetSampleResidue(i), CJpegSampleValue::ResidueOf(coefficients[indices[i]]))
                << "sample " << i;
        }
    }
    // Sample 0 holds 1, whose residue is 1; writing 6 turns it to 0. The bulk copy of the residues
    // has to show the change as well as the single lookup.
    pCarrier->SetSampleValue(0, CJpegSampleValue(6));
    EXPECT_EQ(pCarrier->GetSampleResidue(0), 0);
    EXPECT_EQ(pCarrier->CopyResidues().Get(0), 0);
    EXPECT_EQ(pCarrier->GetSampleResidue(1), CJpegSampleValue::ResidueOf(coefficients[indices[1]]))
        << "the neighbour's residue stays";
}

// Runs read in order give what the samples give one by one, wherever a run
// starts and ends: inside a block, at a block's edge, across components.
TEST(JpegCarrier, RunsReadInOrderMatchTheSamplesOneByOne) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("in.jpg"), {.nWidth = 72, .nHeight = 40});
    const auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
    const uint32_t nCount = pCarrier->GetSampleCount();
    // With a single component no run could cross from one component into the next, and that part
    // of the test would be empty.
    ASSERT_GT(pCarrier->GetComponentCount(), 1);
    // Runs of 1 and 7 start and stop inside blocks, longer ones span many blocks, and the last
    // takes the whole picture in one call.
    for (const uint32_t nRun : {1u, 7u, 64u, 1000u, nCount}) {
        SCOPED_TRACE(nRun);
        std::vector<uint32_t> classes(nRun);
        std::vector<int32_t> integers(nRun);
        for (uint32_t nFirst = 0; nFirst < nCount; nFirst += nRun) {
            // The last run is cut to what is left: 10 samples read in runs of 7 would give lengths
            // 7 and 3.
            const uint32_t nLength = std::min(nRun, nCount - nFirst);
            pCarrier->ReadSamplesInOrder(nFirst, nLength, classes.data(), integers.data());
            for (uint32_t i = 0; i < nLength; ++i) {
                ASSERT_EQ(classes[i], pCarrier->GetSampleClass(nFirst + i)) << "sample " << nFirst + i;
                ASSERT_EQ(integers[i], pCarrier->GetSampleInteger(nFirst + i)) << "sample " << nFirst + i;
            }
        }
    }
    uint32_t nClass = 0;
    int32_t nInteger = 0;
    // The run starts on the last valid sample and reaches one past the end. Both output arguments
    // have room for one value, so the range must be checked before a second one is stored.
    EXPECT_THROW(pCarrier->ReadSamplesInOrder(nCount - 1, 2, &nClass, &nInteger), std::out_of_range);
}

// Samples anywhere, read together: every sample in a shuffled order (runs of
// thousands, across the components) and some twice, against the answers one
// by one.
TEST(JpegCarrier, ScatteredReadsMatchTheSamplesOneByOne) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("in.jpg"), {.nWidth = 320, .nHeight = 240});
    const auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
    const uint32_t nCount = pCarrier->GetSampleCount();
    // Makes sure the list below is long, more than 12288 entries; with a short one the test would
    // still pass but would not exercise large scattered reads.
    ASSERT_GT(nCount, 3 * 4096u);
    std::vector<uint32_t> samples(nCount);
    for (uint32_t i = 0; i < nCount; ++i) samples[i] = i;
    // The generator has a fixed seed, so a failure can be repeated with the same order of samples.
    std::shuffle(samples.begin(), samples.end(), std::mt19937(5));
    // Sample 0 is now asked for three times and the last sample twice. Answers go by place in the
    // list, so each repeat must get its own entry filled in.
    samples.insert(samples.end(), {0, nCount - 1, 0});
    std::vector<uint32_t> classes(samples.size());
    std::vector<int32_t> integers(samples.size());
    pCarrier->ReadSamplesAt(samples.data(), samples.size(), classes.data(), integers.data());
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(classes[i], pCarrier->GetSampleClass(samples[i])) << "sample " << samples[i];
        ASSERT_EQ(integers[i], pCarrier->GetSampleInteger(samples[i])) << "sample " << samples[i];
    }
    // The first entry is valid and the second is one past the end: a single bad number anywhere in
    // the list must make the call throw.
    const uint32_t beyond[] = {3, nCount};
    EXPECT_THROW(pCarrier->ReadSamplesAt(beyond, 2, classes.data(), integers.data()), std::out_of_range);
}

// A list of writes in no order, long enough to be sorted the way long lists
// are and short, against the same writes made one at a time.
TEST(JpegCarrier, WritesInOneListEqualWritesOneByOne) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("in.jpg"), {.nWidth = 320, .nHeight = 240});
    auto pOneByOne = LoadCarrier(dir.Path("in.jpg"));
    const uint32_t nSamples = pOneByOne->GetSampleCount();
    ASSERT_GT(nSamples, 3 * 4096u);
    for (const uint32_t nWrites : {100u, 3 * 4096u}) {
        SCOPED_TRACE(nWrites);
        auto pListed = LoadCarrier(dir.Path("in.jpg"));
        // Both carriers are loaded anew for each length, so that writes from the round before do
        // not carry over. The load before the loop serves to count the samples.
        pOneByOne = LoadCarrier(dir.Path("in.jpg"));
        std::vector<uint32_t> samples(nSamples);
        for (uint32_t i = 0; i < nSamples; ++i) samples[i] = i;
        std::shuffle(samples.begin(), samples.end(), std::mt19937(nWrites));
        // Cutting a shuffled list of all samples leaves distinct numbers in no order. No sample is
        // written twice, so the result cannot depend on the order in which the listed writes are
        // carried out.
        samples.resize(nWrites);
        // The value objects are owned here, while the writes hold plain pointers to them. The
        // vector may grow without harm because it moves the unique_ptrs and not the objects, but
        // it must outlive the SetSampleValues call.
        std::vector<std::unique_ptr<CSampleValue>> values;
        std::vector<CSampleWrite> writes;
        for (const uint32_t nSample : samples) {
            const int32_t nOld = pOneByOne->GetSampleInteger(nSample);
            values.push_back(std::make_unique<CJpegSampleValue>(static_cast<int16_t>(nOld > 0 ? nOld + 1 : nOld - 1)));
            pOneByOne->SetSampleValue(nSample, *values.back());
            writes.push_back(CSampleWrite{nSample, values.back().get()});
        }
        pListed->SetSampleValues(writes);
        // Covers all coefficients and then all residues, not just those written, so a listed write
        // that landed in the wrong place is found from both sides.
        for (size_t i = 0; i < pListed->GetCoefficientCount(); ++i)
            ASSERT_EQ(pListed->GetCoefficient(i), pOneByOne->GetCoefficient(i)) << "coefficient " << i;
        for (uint32_t i = 0; i < nSamples; ++i)
            ASSERT_EQ(pListed->GetSampleResidue(i), pOneByOne->GetSampleResidue(i)) << "sample " << i;
    }
}

// A large picture is indexed in parts that each number their samples from
// zero: while it is decoded, a part per component as the rows come in, where
// it comes in one scan; after it was read whole, two halves. The joined index
// must hand out every sample as a small one does, whichever rows the last
// MCUs leave partial.
TEST(JpegCarrier, LargePictureIsIndexedAsOne) {
    CTempDir dir;
    // At 1400 x 1203 in 4:2:0, luma has 175 x 151 real blocks, while the 88 x 76 MCUs code 176 x
    // 152. The extra column and row are padding and must not add samples to the index.
    const struct {
        const char* pszName;
        STestJpegOptions options;
    } pictures[] = {
        {"4:2:0", {.nWidth = 2048, .nHeight = 1280}},
        {"4:2:0, partial last MCU rows", {.nWidth = 1400, .nHeight = 1203}},
        {"4:4:4", {.nWidth = 1100, .nHeight = 1000, .bSubsampled = false}},
        {"greyscale", {.nWidth = 1200, .nHeight = 1000, .nComponents = 1}},
        {"restart markers", {.nWidth = 1400, .nHeight = 1203, .nRestartInterval = 5}},
        {"progressive: read whole, then indexed", {.nWidth = 1400, .nHeight = 1203, .bProgressive = true}},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.pszName);
        WriteTestJpeg(dir.Path("large.jpg"), picture.options);
        // The carrier is a temporary that lives until the end of the full expression, so the
        // reference stays valid for the whole comparison.
        ExpectSamplesMatch(*LoadCarrier(dir.Path("large.jpg")), ReadTestJpegFile(dir.Path("large.jpg")));
    }
}

// The file is read a megabyte at a time: metadata that ends just before or
// after the first megabyte puts the coded data across the reads, and every
// coefficient and every segment must still come through.
TEST(JpegCarrier, ReadsAcrossTheFileReadersBuffer) {
    CTempDir dir;
    const std::vector<uint8_t> picture = MakeTestJpeg({.nWidth = 1024, .nHeight = 768});
    // A segment takes 60002 bytes with its marker, so the original picture data starts about 900
    // kB, 1.02 MB or 1.44 MB into the file.
    for (const size_t nSegments : {size_t{15}, size_t{17}, size_t{24}}) {
        SCOPED_TRACE(std::to_string(nSegments) + " segments of 60000 bytes");
        std::vector<uint8_t> bytes(picture.begin(), picture.begin() + 2);  // SOI
        for (size_t n = 0; n < nSegments; ++n) {
            const size_t nLength = 60000;
            // 0xFFEF is an APP15 marker. The length is stored high byte first, 60000 as EA 60, and
            // counts its own two bytes, so 59998 bytes of content follow. The content depends on
            // the segment's number, so lost or swapped segments show in the comparison.
            bytes.insert(bytes.end(), {0xFF, 0xEF, static_cast<uint8_t>(nLength >> 8),
                                       static_cast<uint8_t>(nLength & 0xFF)});
            for (size_t i = 0; i + 2 < nLength; ++i) bytes.push_back(static_cast<uint8_t>(n * 31 + i));
        }
        // The rest of the picture follows without its first two bytes, which already stand at the
        // front; the added segments thus lie between the start marker and everything the encoder
        // wrote.
        bytes.insert(bytes.end(), picture.begin() + 2, picture.end());
        WriteFileBytes(dir.Path("in.jpg"), bytes);
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        ExpectSamplesMatch(*pCarrier, ReadTestJpegFile(dir.Path("in.jpg")));
        SaveCarrier(*pCarrier, dir.Path("out.jpg"));
        EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), bytes)
            << "nothing changed, so the file comes back as it was";
    }
}

// Cut short, a picture in one scan still reads, its missing rows as zeros,
// while the second thread indexes what was read; and one whose data breaks
// off into another marker gives the read message and nothing else.
TEST(JpegCarrier, LargePictureCutShortIsReadAsLibjpegReadsIt) {
    CTempDir dir;
    const std::vector<uint8_t> whole = MakeTestJpeg({.nWidth = 2048, .nHeight = 1280});
    // The last length drops just the two bytes of the end marker, so all coded data is there; the
    // other two lose whole rows.
    for (const size_t nKept : {whole.size() / 3, whole.size() * 2 / 3, whole.size() - 2}) {
        SCOPED_TRACE(nKept);
        WriteFileBytes(dir.Path("cut.jpg"), std::vector<uint8_t>(whole.begin(), whole.begin() + nKept));
        ExpectSamplesMatch(*LoadCarrier(dir.Path("cut.jpg")), ReadTestJpegFile(dir.Path("cut.jpg")));
    }
    // A second start-of-image marker in the middle of the coded data.
    std::vector<uint8_t> broken = whole;
    broken[whole.size() / 2] = 0xFF;
    broken[whole.size() / 2 + 1] = 0xD8;
    WriteFileBytes(dir.Path("broken.jpg"), broken);
    try {
        LoadCarrier(dir.Path("broken.jpg"));
        FAIL() << "read a picture with a start marker inside its data";
    } catch (const CEngineException& e) {
        // rfind with position 0 tests whether the text begins with the prefix; the rest of the
        // message is left open. An exception of another type is not caught here, and the test
        // framework reports it as a failure.
        EXPECT_EQ(std::string(e.GetText()).rfind(Messages::kJpegReadPrefix, 0), 0u) << e.GetText();
    }
}

// A large picture's coefficient arrays are zeroed by the carrier's memory
// methods, not by libjpeg, and the decoder writes only a block's nonzero
// coefficients. So a mostly empty picture read where a busy one was read
// before, and its memory freed, must still read as zeros there.
TEST(JpegCarrier, LargePicturesReadAsZerosWhereTheyHoldNothing) {
    const STestJpegOptions options{.nWidth = 2048, .nHeight = 1280};
    CTempDir dir;
    WriteTestJpeg(dir.Path("busy.jpg"), options);
    std::vector<int16_t> coefficients = ReadTestJpegFile(dir.Path("busy.jpg")).coefficients;
    // Keeps each block's DC coefficient and clears the other 63, so nearly all of the quiet
    // picture must read as zero where the busy one had values.
    for (size_t i = 0; i < coefficients.size(); ++i)
        if (i % 64 != 0) coefficients[i] = 0;
    WriteFileBytes(dir.Path("quiet.jpg"), ReplaceCoefficients(MakeTestJpeg(options), coefficients));
    for (int nRound = 0; nRound < 2; ++nRound) {
        // Destroys the busy carrier at once, so its memory is free for reuse before the quiet
        // picture of the same size is loaded.
        LoadCarrier(dir.Path("busy.jpg")).reset();
        auto pQuiet = LoadCarrier(dir.Path("quiet.jpg"));
        ASSERT_EQ(pQuiet->GetCoefficientCount(), coefficients.size());
        for (size_t i = 0; i < coefficients.size(); ++i)
            ASSERT_EQ(pQuiet->GetCoefficient(i), coefficients[i]) << "round " << nRound << ", coefficient " << i;
    }
}

// For each damaged file the full message must match, nothing may be printed, the file must be
// closed again and no global carrier may be left behind.
TEST(JpegCarrier, DamagedFilesGiveTheReadMessageAndNothingElse) {
    std::vector<uint8_t> good = MakeTestJpeg({.nWidth = 32, .nHeight = 32});
    auto cut = [&good](size_t nLength) { return std::vector<uint8_t>(good.begin(), good.begin() + nLength); };
    // Starts with the JPEG start marker, as does the binary body below, so the file is taken for a
    // JPEG and fails in that reader.
    std::string strText = std::string("\xFF\xD8") + "no markers in this text, only words";
    std::vector<uint8_t> text(strText.begin(), strText.end());
    std::vector<uint8_t> binary = {0xFF, 0xD8};
    // At i = 146 the value is 1023, which is stored as FF, and the next one, 1030, is stored as
    // 06. That is the first FF in the run, so the search for a marker stops there and finds code
    // 0x06.
    for (int i = 0; i < 500; ++i) binary.push_back(static_cast<uint8_t>(i * 7 + 1));  // has FF 06

    struct SCase {
        const char* szName;
        std::vector<uint8_t> bytes;
        std::string strText;
    };
    const std::string strRead = Messages::kJpegReadPrefix;
    const SCase cases[] = {
        {"markers only", cut(2), strRead + "JPEG datastream contains no image"},
        {"inside the first segment", cut(10), strRead + "JPEG datastream contains no image"},
        {"inside the tables", cut(100), strRead + "JPEG datastream contains no image"},
        {"text body", text, strRead + "JPEG datastream contains no image"},
        {"binary body", binary, strRead + "Unsupported marker type 0x06"},
        {"zero width", SetFrameSize(good, 0, 32), strRead + "Empty JPEG image (DNL not supported)"},
        {"wider than libjpeg allows", SetFrameSize(good, 65535, 32),
         strRead + "Maximum supported image dimension is 65500 pixels"},
    };
    CTempDir dir;
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.szName);
        WriteFileBytes(dir.Path("bad.jpg"), test.bytes);
        // Taken before the attempt, so the same number afterwards means the failed load closed the
        // file it had opened.
        int nDescriptors = CountOpenDescriptors();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(FailureText([&] { OpenCarrierFile(dir.Path("bad.jpg")); }), test.strText);
        // By default libjpeg prints its messages to stderr, so this stays empty only if the
        // carrier replaces that output.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(CountOpenDescriptors(), nDescriptors);
        EXPECT_EQ(g_pCarrier, nullptr);
    }
}

// In contrast to the damaged files above, this one has complete headers and loses part of its
// coded data, which libjpeg treats as a warning. The load must succeed and keep the warning off
// stderr.
TEST(JpegCarrier, FileEndingInsideTheImageDataLoadsSilently) {
    STestJpegOptions options{.nWidth = 64, .nHeight = 64};
    std::vector<uint8_t> good = MakeTestJpeg(options);
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
    CTempDir dir;
    WriteFileBytes(dir.Path("short.jpg"), truncated);
    ::testing::internal::CaptureStderr();
    auto pCarrier = LoadCarrier(dir.Path("short.jpg"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // libjpeg supplies the missing end: the blocks it did not reach stay zero.
    STestJpegContent full = ReadTestJpeg(good);
    // The number of coefficients comes from the frame header and so does not shrink with the data;
    // the number of samples does, because what was not decoded is zero.
    EXPECT_EQ(pCarrier->GetCoefficientCount(), full.coefficients.size());
    EXPECT_GT(pCarrier->GetSampleCount(), 0u);
    EXPECT_LT(pCarrier->GetSampleCount(), NonzeroIndices(full.coefficients).size());
    EXPECT_EQ(pCarrier->GetCoefficient(pCarrier->GetCoefficientCount() - 1), 0);
}

TEST(JpegCarrier, RefusesHugeFramesBeforeAllocating) {
    // The files themselves stay tiny. SetFrameSize gives the frame header a huge size, and the
    // refusal has to come from those numbers.
    std::vector<uint8_t> grey = MakeTestJpeg({.nWidth = 16, .nHeight = 16, .nComponents = 1});
    std::vector<uint8_t> colour = MakeTestJpeg({.nWidth = 16, .nHeight = 16});
    const std::string strRead = Messages::kJpegReadPrefix;
    struct SCase {
        const char* szName;
        std::vector<uint8_t> bytes;
        std::string strText;
    };
    // In 65000 x 65000, luma alone has 8125 x 8125 blocks, 4225000000 coefficients and still below
    // 2^32; the two chroma components of 4063 x 4063 blocks bring the total to 6338020032. At
    // 65535 the same count would be exceeded, but the limit on dimensions is met first and gives
    // the message.
    const SCase cases[] = {
        // 25 million blocks, 3.2 GB of coefficient arrays: over libjpeg's memory limit.
        {"40000 x 40000 grey", SetFrameSize(grey, 40000, 40000), strRead + "Backing store not supported"},
        // More than 2^32 coefficients: refused before libjpeg is asked for them.
        {"65000 x 65000 colour", SetFrameSize(colour, 65000, 65000),
         strRead + CJpegCarrier::kTooManyCoefficients},
        {"65535 x 65535", SetFrameSize(colour, 65535, 65535),
         strRead + "Maximum supported image dimension is 65500 pixels"},
    };
    CTempDir dir;
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.szName);
        WriteFileBytes(dir.Path("huge.jpg"), test.bytes);
        EXPECT_EQ(FailureText([&] { OpenCarrierFile(dir.Path("huge.jpg")); }), test.strText);
        EXPECT_EQ(g_pCarrier, nullptr);
    }
}

// Each way a save can fail has its own text: a full disk, a carrier already saved, a path that
// cannot be opened and a null stream.
TEST(JpegCarrier, SaveFailuresGiveTheWriteMessage) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("in.jpg"));
    {
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        EXPECT_EQ(FailureText([&] {
                      // On Linux /dev/full opens normally and fails every write with the error for
                      // a full disk, so the failure comes from writing and not from opening.
                      pCarrier->SaveTo(std::make_unique<CByteStream>("/dev/full", CByteStream::EMode::Write));
                  }),
                  std::string(Messages::kJpegWritePrefix) + "Output file write error --- out of disk space?");
    }
    {
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        SaveCarrier(*pCarrier, dir.Path("out.jpg"));
        EXPECT_EQ(FailureText([&] { pCarrier->SaveTo(dir.Path("again.jpg")); }),
                  std::string(Messages::kJpegWritePrefix) + CJpegCarrier::kAlreadySaved);
    }
    {
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        EXPECT_EQ(FailureText([&] { pCarrier->SaveTo(dir.Path("none/out.jpg")); }), Messages::kCouldNotOpen);
        // The same carrier as in the line before: a save that could not open its output does not
        // count as done, so this call fails over the null stream and not with kAlreadySaved.
        EXPECT_EQ(FailureText([&] { pCarrier->SaveTo(std::unique_ptr<CByteStream>()); }), Messages::kWriteError);
    }
    // Neither the refused second save nor the failed opening may leave a file behind.
    EXPECT_EQ(dir.ListNames(), (std::vector<std::string>{"in.jpg", "out.jpg"}));
}

// The JPEG carrier finds neighbours through sorted values instead of the
// base's comparison of every pair; the lists, their order at equal distances
// included, must come out the same.
TEST(JpegCarrier, NeighbourTablesMatchThePairwiseForm) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("a.jpg"));
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(dir.Path("a.jpg"));
    std::mt19937 random(9);
    // A spread of 3 allows just six nonzero values, so they lie close together and many distances
    // are equal; 32767 spreads them over almost the whole 16-bit range.
    for (const int nSpread : {3, 10, 40, 32767}) {
        SCOPED_TRACE(nSpread);
        std::uniform_int_distribution<int> pick(-nSpread, nSpread);
        std::vector<std::unique_ptr<CSampleValue>> owned;
        std::vector<CSampleValue*> values;
        for (int i = 0; i < 200; ++i) {
            const int nValue = pick(random);
            // Mostly distinct values, as the graph gives, with a few repeats.
            const bool bRepeat = i % 17 == 0;
            if (nValue == 0 ||
                (!bRepeat && std::any_of(values.begin(), values.end(),
                                         [nValue](CSampleValue* p) { return p->m_nValue == nValue; })))
                continue;
            owned.push_back(std::make_unique<CJpegSampleValue>(static_cast<int16_t>(nValue)));
            owned.back()->m_nIndex = static_cast<int32_t>(values.size());
            values.push_back(owned.back().get());
        }
        std::shuffle(values.begin(), values.end(), random);
        // The indices are set after the shuffle and run against the list: with five values, the
        // first gets index 4 and the last 0. Code that mistook a value's place in the list for its
        // m_nIndex would give different tables.
        for (size_t i = 0; i < values.size(); ++i)
            values[i]->m_nIndex = static_cast<int32_t>(values.size() - 1 - i);
        // The qualified name switches off virtual dispatch, so the base class's pairwise version
        // runs on the same object and the same values.
        EXPECT_EQ(pCarrier->BuildNeighbourTables(values),
                  pCarrier->CCarrierFile::BuildNeighbourTables(values));
    }
}

// The comparison must accept the file the carrier was saved to and refuse one with a different
// coefficient, a decoder warning, another width or another number of components. It is asked after
// the save, so the carrier has to keep its coefficients.
TEST(JpegCarrier, TellsWhetherAFileHoldsExactlyItsCoefficients) {
    CTempDir dir;
    const std::string strPath = dir.Path("a.jpg");
    WriteTestJpeg(strPath);
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPath);
    pCarrier->SetSampleValue(5, CJpegSampleValue(77));
    pCarrier->SaveTo(dir.Path("b.jpg"));
    EXPECT_TRUE(pCarrier->IsWrittenIn(dir.Path("b.jpg")));
    EXPECT_FALSE(pCarrier->IsWrittenIn(strPath)) << "the original lacks the changed coefficient";
    // The same coefficients, but the decoder warns about stray bytes before the end marker.
    std::vector<uint8_t> stray = ReadFileBytes(dir.Path("b.jpg"));
    // Confirms that the file ends in the two-byte end marker, FF D9, so that the insertion two
    // bytes before the end puts the stray bytes in front of it and not inside it.
    ASSERT_EQ(stray.end()[-2], 0xFF);
    stray.insert(stray.end() - 2, 64, 0x12);
    WriteFileBytes(dir.Path("stray.jpg"), stray);
    // Shows that the stray bytes leave the coefficients alone, so the refusal below can only come
    // from the warning.
    EXPECT_EQ(ReadTestJpegFile(dir.Path("stray.jpg")).coefficients,
              ReadTestJpegFile(dir.Path("b.jpg")).coefficients);
    EXPECT_FALSE(pCarrier->IsWrittenIn(dir.Path("stray.jpg")));

    STestJpegOptions larger;
    larger.nWidth = 72;
    WriteTestJpeg(dir.Path("c.jpg"), larger);
    EXPECT_FALSE(pCarrier->IsWrittenIn(dir.Path("c.jpg")));
    STestJpegOptions grey;
    grey.nComponents = 1;
    WriteTestJpeg(dir.Path("d.jpg"), grey);
    EXPECT_FALSE(pCarrier->IsWrittenIn(dir.Path("d.jpg")));
}

// A picture in one scan is compared row by row while it is read back, one in
// several scans after it was read whole: either way, one changed coefficient
// anywhere, in the first block, a colour component or the very last row, is
// found, and the file that does hold the change is accepted.
TEST(JpegCarrier, ReadingBackFindsAChangeAnywhere) {
    const struct {
        const char* pszName;
        STestJpegOptions options;
    } pictures[] = {
        {"4:2:0, partial last rows", {.nWidth = 70, .nHeight = 50}},
        {"4:4:4", {.nWidth = 48, .nHeight = 40, .bSubsampled = false}},
        {"greyscale", {.nWidth = 40, .nHeight = 72, .nComponents = 1}},
        {"restart markers", {.nWidth = 70, .nHeight = 50, .nRestartInterval = 3}},
        {"progressive", {.nWidth = 70, .nHeight = 50, .bProgressive = true}},
    };
    for (const auto& picture : pictures) {
        CTempDir dir;
        WriteTestJpeg(dir.Path("in.jpg"), picture.options);
        const uint32_t nCount = LoadCarrier(dir.Path("in.jpg"))->GetSampleCount();
        // With 600 samples these would be 0, 300, 500 and 599. The last one is the final nonzero
        // coefficient of the file, which a comparison that stopped early would miss.
        for (const uint32_t nSample : {0u, nCount / 2, nCount * 5 / 6, nCount - 1}) {
            SCOPED_TRACE(std::string(picture.pszName) + ", sample " + std::to_string(nSample));
            // Loaded anew for each sample, because a carrier can be saved once and each output
            // should differ from the input in a single coefficient.
            auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
            const int32_t nValue = pCarrier->GetSampleInteger(nSample);
            pCarrier->SetSampleValue(
                nSample, CJpegSampleValue(static_cast<int16_t>(nValue > 0 ? nValue + 1 : nValue - 1)));
            SaveCarrier(*pCarrier, dir.Path("out.jpg"));
            EXPECT_TRUE(pCarrier->IsWrittenIn(dir.Path("out.jpg")));
            EXPECT_FALSE(pCarrier->IsWrittenIn(dir.Path("in.jpg")));
        }
    }
}

// The checked save writes through chunks that a reader on a second thread
// takes as they come: the file must be the plain save's, byte for byte,
// whatever the chunks' size.
TEST(JpegCarrier, CheckedSaveWritesWhatThePlainSaveWrites) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("in.jpg"), {.nWidth = 96, .nHeight = 64, .bComment = true});
    {
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        pCarrier->SetSampleValue(3, CJpegSampleValue(40));
        SaveCarrier(*pCarrier, dir.Path("plain.jpg"));
    }
    const std::vector<uint8_t> plain = ReadFileBytes(dir.Path("plain.jpg"));
    // From one byte per chunk, the most hand-overs between the two threads, to a chunk that holds
    // this small file whole. 7 does not divide into the usual buffer sizes, so chunk edges fall at
    // odd places.
    for (const size_t nChunkBytes : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
        SCOPED_TRACE("chunks of " + std::to_string(nChunkBytes));
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        pCarrier->SetSampleValue(3, CJpegSampleValue(40));
        // Has to be set before the save, which is what uses the chunk size.
        pCarrier->SetCheckChunkBytes(nChunkBytes);
        int nCalls = 0;
        // The callback counts its calls and always agrees, since the counter is at least 1 when
        // compared. The check below wants exactly one call, however many chunks there were.
        EXPECT_TRUE(pCarrier->SaveCheckedTo(dir.Path("checked.jpg"), [&nCalls] { return ++nCalls > 0; }));
        EXPECT_EQ(nCalls, 1);
        EXPECT_EQ(ReadFileBytes(dir.Path("checked.jpg")), plain);
    }
}

// Whatever fails, the checked save ends as the plain steps would have, one
// after the other: the caller's own check first, then the write, then the
// reading back; the reader on the second thread never outlives the call.
TEST(JpegCarrier, CheckedSaveFailsAsThePlainStepsWould) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("in.jpg"));
    {
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        EXPECT_FALSE(pCarrier->SaveCheckedTo(dir.Path("out.jpg"), [] { return false; }));
    }
    {
        // The disk fills while the reader is waiting for the next chunk.
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        // Small chunks mean the reader gets its data in many pieces. When the write fails, the
        // waiting reader must be released, or the call would never return.
        pCarrier->SetCheckChunkBytes(64);
        EXPECT_EQ(FailureText([&] {
                      // The text must be that of the failed write, although the reader on the
                      // other side also ends up with an incomplete picture.
                      pCarrier->SaveCheckedTo(std::make_unique<CByteStream>("/dev/full", CByteStream::EMode::Write),
                                              [] { return true; });
                  }),
                  std::string(Messages::kJpegWritePrefix) + "Output file write error --- out of disk space?");
    }
    {
        auto pCarrier = LoadCarrier(dir.Path("in.jpg"));
        SaveCarrier(*pCarrier, dir.Path("out.jpg"));
        // A plain save uses up the carrier for the checked save too; the callback would agree, so
        // the refusal comes from the earlier save.
        EXPECT_EQ(FailureText([&] { pCarrier->SaveCheckedTo(dir.Path("again.jpg"), [] { return true; }); }),
                  std::string(Messages::kJpegWritePrefix) + CJpegCarrier::kAlreadySaved);
    }
    EXPECT_EQ(dir.ListNames(), (std::vector<std::string>{"in.jpg", "out.jpg"}));
}
