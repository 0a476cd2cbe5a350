#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "carrier/JpegCodec.h"
#include "carrier/JpegComponent.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// Pictures in one scan, of sizes that leave libjpeg padding rows and blocks,
// tall enough that each component is handed out in several accesses.
const std::vector<std::pair<const char*, STestJpegOptions>> kOneScanPictures = {
    {"greyscale", {.nWidth = 203, .nHeight = 317, .nComponents = 1}},
    {"colour 4:2:0", {.nWidth = 203, .nHeight = 317}},
    {"colour 4:4:4", {.nWidth = 203, .nHeight = 317, .bSubsampled = false}},
    {"restart intervals, optimal tables",
     {.nWidth = 203, .nHeight = 317, .bOptimizeTables = true, .nRestartInterval = 3}},
};

struct SSeen {
    int nComponent = 0;
    JDIMENSION nStartRow = 0;
    JDIMENSION nRows = 0;
};

void Record(void* pContext, int nComponent, JBLOCKARRAY, JDIMENSION nStartRow, JDIMENSION nRows, JDIMENSION) {
    static_cast<std::vector<SSeen>*>(pContext)->push_back({nComponent, nStartRow, nRows});
}

// Reads the file's coefficients with a watcher that records what it is shown.
std::vector<SSeen> WatchRead(const std::string& strPath) {
    std::vector<SSeen> seen;
    const SJpegRowWatcher watcher{.pContext = &seen, .pSeen = Record};
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    EXPECT_NE(pFile, nullptr);
    {
        SJpegDecoder decoder;
        CreateDecoder(decoder);
        ReadHeader(decoder, pFile);
        decoder.hugePages.pWatcher = &watcher;
        ReadCoefficients(decoder);
        FlushWatchedRows(decoder.hugePages);
        decoder.hugePages.pWatcher = nullptr;
    }
    std::fclose(pFile);
    return seen;
}

std::vector<SJpegComponent> ComponentsOf(const STestJpegContent& content) {
    std::vector<SJpegComponent> components;
    for (const STestJpegComponent& component : content.components)
        components.push_back({component.nHorizontalSampling, component.nVerticalSampling,
                              component.nBlockRows, component.nBlockCols});
    return components;
}

// The written-file check of a one-scan picture keeps only one access's rows
// per component and vouches for the file only if libjpeg hands the rows out
// in order, each once. This pins that order: should a libjpeg release hand
// them out otherwise, every written file would be refused, and this says why.
TEST(JpegRowCheck, LibjpegHandsEachComponentsRowsOutInOrderEachOnce) {
    const CTempDir dir;
    for (const auto& [pszName, options] : kOneScanPictures) {
        SCOPED_TRACE(pszName);
        const std::string strPath = dir.Path("picture.jpg");
        WriteTestJpeg(strPath, options);
        const STestJpegContent content = ReadTestJpegFile(strPath);
        const std::vector<SSeen> seen = WatchRead(strPath);
        for (size_t c = 0; c < content.components.size(); ++c) {
            SCOPED_TRACE("component " + std::to_string(c));
            JDIMENSION nNext = 0;
            int nAccesses = 0;
            for (const SSeen& rows : seen) {
                if (rows.nComponent != static_cast<int>(c)) continue;
                EXPECT_EQ(rows.nStartRow, nNext);
                nNext = rows.nStartRow + rows.nRows;
                ++nAccesses;
            }
            EXPECT_GE(nNext, content.components[c].nBlockRows);
            EXPECT_GT(nAccesses, 1);
        }
    }
}

// The check itself, on the rows libjpeg hands out (one scan) or on the whole
// decoded picture (several scans): the blocks the file holds pass, and one
// coefficient changed anywhere, last block of the last component included,
// is found.
TEST(JpegRowCheck, FindsTheOneCoefficientThatDiffers) {
    std::vector<std::pair<const char*, STestJpegOptions>> pictures = kOneScanPictures;
    pictures.push_back({"progressive", {.nWidth = 203, .nHeight = 317, .bProgressive = true}});
    const CTempDir dir;
    for (const auto& [pszName, options] : pictures) {
        const std::string strPath = dir.Path("picture.jpg");
        WriteTestJpeg(strPath, options);
        const STestJpegContent content = ReadTestJpegFile(strPath);
        const std::vector<SJpegComponent> components = ComponentsOf(content);
        for (const ptrdiff_t nChanged :
             {ptrdiff_t{-1}, ptrdiff_t{0}, ptrdiff_t(content.coefficients.size() / 2),
              ptrdiff_t(content.coefficients.size() - 1)}) {
            SCOPED_TRACE(std::string(pszName) + ", changed coefficient " + std::to_string(nChanged));
            std::vector<int16_t> expected = content.coefficients;
            if (nChanged >= 0) expected[nChanged] = static_cast<int16_t>(expected[nChanged] + 1);
            std::vector<const int16_t*> blocks;
            for (size_t i = 0; i < expected.size(); i += DCTSIZE2) blocks.push_back(&expected[i]);
            FILE* pFile = std::fopen(strPath.c_str(), "rb");
            ASSERT_NE(pFile, nullptr);
            bool bSame = false;
            {
                SJpegDecoder decoder;
                CreateDecoder(decoder);
                ReadHeader(decoder, pFile);
                bSame = ReadAndCompareBlocks(decoder, components.data(), static_cast<int>(components.size()),
                                             blocks.data());
            }
            std::fclose(pFile);
            EXPECT_EQ(bSame, nChanged < 0);
        }
    }
}

}  // namespace
