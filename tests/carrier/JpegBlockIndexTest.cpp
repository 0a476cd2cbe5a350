#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carrier/JpegBlockIndex.h"
#include "carrier/JpegCarrier.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

// The index as a load leaves it, on pictures of several components, both
// indexed once read (small, or progressive) and while libjpeg decodes them
// (large, in one scan): each sample's class names its component and place,
// the conspicuous ones are exactly the DCs, and the hints and entries lead a
// walk to the block that holds the sample.
TEST(JpegBlockIndex, ClassesAndHintsFollowTheComponents) {
    CTempDir dir;
    const struct {
        const char* pszName;
        STestJpegOptions options;
        bool bIndexedWhileReading;
    } pictures[] = {
        {"4:2:0, small", {.nWidth = 72, .nHeight = 40}, false},
        {"4:4:4, small", {.nWidth = 40, .nHeight = 24, .bSubsampled = false}, false},
        {"4:2:0, large", {.nWidth = 1024, .nHeight = 768}, true},
        {"4:2:0, large, progressive", {.nWidth = 1024, .nHeight = 768, .bProgressive = true}, false},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.pszName);
        WriteTestJpeg(dir.Path("in.jpg"), picture.options);
        const CJpegCarrier carrier(std::make_unique<CByteStream>(dir.Path("in.jpg"), CByteStream::EMode::Read));
        const STestJpegContent content = ReadTestJpegFile(dir.Path("in.jpg"));
        const CJpegBlockIndex& index = carrier.GetBlockIndex();
        ASSERT_EQ(index.GetBlockCount(), content.coefficients.size() / 64);
        ASSERT_EQ(index.GetBlockCount() >= CJpegBlockIndex::kBlocksToIndexWhileReading,
                  picture.bIndexedWhileReading || picture.options.bProgressive);

        // The component of every block, from the independent reader's counts.
        std::vector<uint32_t> blockComponents;
        for (uint32_t c = 0; c < content.components.size(); ++c)
            blockComponents.insert(blockComponents.end(),
                                   size_t{content.components[c].nBlockRows} * content.components[c].nBlockCols, c);
        const CResidueBits conspicuous = index.CopyConspicuous();
        uint32_t nSample = 0;
        for (size_t i = 0; i < content.coefficients.size(); ++i) {
            if (content.coefficients[i] == 0) continue;
            const uint32_t nBlock = static_cast<uint32_t>(i / 64);
            ASSERT_EQ(index.GetSampleClass(nSample), blockComponents[nBlock] * 64 + i % 64) << "sample " << nSample;
            ASSERT_EQ(conspicuous.Get(nSample), i % 64 == 0 ? 1 : 0) << "sample " << nSample;
            const size_t nNear = index.GetBlockNear(nSample);
            ASSERT_LE(nNear, nBlock) << "sample " << nSample;
            ASSERT_LE(index.GetBlockEntry(nBlock).nFirstSample, nSample) << "sample " << nSample;
            ASSERT_GT(index.GetBlockEntry(nBlock + 1).nFirstSample, nSample) << "sample " << nSample;
            ++nSample;
        }
        EXPECT_EQ(index.GetSampleCount(), nSample);
        EXPECT_EQ(index.GetBlockEntry(index.GetBlockCount()).nFirstSample, nSample);

        // Samples looked up in rising order, a few at a time within a block,
        // a block or so apart and many blocks apart, each from the place of
        // the one before: the places a search finds, up to the last sample.
        for (const uint32_t nStride : {1u, 20u, 700u}) {
            SCOPED_TRACE(nStride);
            std::vector<uint32_t> samples;
            for (uint32_t n = 0; n < nSample; n += nStride) samples.push_back(n);
            if (samples.back() != nSample - 1) samples.push_back(nSample - 1);
            CJpegBlockIndex::SPlace place{0, 0};
            for (const uint32_t n : samples) {
                place = index.SearchAfter(place, n);
                const CJpegBlockIndex::SPlace searched = index.Search(n);
                ASSERT_EQ(place.nBlock, searched.nBlock) << "sample " << n;
                ASSERT_EQ(place.nIndex, searched.nIndex) << "sample " << n;
            }
        }
    }
}
