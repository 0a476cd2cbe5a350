#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteStream.h"
#include "carrier/JpegCarrier.h"
#include "carrier/JpegSampleValue.h"
#include "matching/PartnerCounts.h"
#include "matching/SampleKeySet.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// The block walks' counting and rank lookups give what the sample-by-sample
// forms give: on a photo-like picture, on one with values beyond the key
// set's window around zero, in several components, and on one large enough
// to be counted in many parts on two threads. A picture that large, in one
// scan and loaded to hide in, also keeps counts from its load: with a short
// list of skipped samples those are used, AC values beyond their window are
// walked for, and once a value has been written the blocks are walked again.
TEST(PartnerCounts, KeyWalksFindWhatTheSampleBySampleWalkFinds) {
    std::vector<int16_t> coefficients(3 * 64, 0);
    for (int k = 0; k < 64; ++k) coefficients[k] = static_cast<int16_t>(k % 3 == 0 ? 0 : (k - 32) * 9);
    coefficients[64 + 5] = 64;
    coefficients[64 + 6] = -65;
    coefficients[128 + 5] = 64;
    CTempDir dir;
    WriteTestJpeg(dir.Path("photo.jpg"), {.nWidth = 96, .nHeight = 64});
    WriteTestJpeg(dir.Path("large.jpg"), {.nWidth = 1536, .nHeight = 1024, .nQuality = 98});
    WriteFileBytes(dir.Path("wide.jpg"),
                   ReplaceCoefficients(MakeTestJpeg({.nWidth = 24, .nHeight = 8, .nComponents = 1}), coefficients));
    for (const char* pszName : {"photo.jpg", "wide.jpg", "large.jpg"}) {
        CLoadCounts loadCounts;
        const auto pCarrier = std::make_unique<CJpegCarrier>(
            std::make_unique<CByteStream>(dir.Path(pszName), CByteStream::EMode::Read), &loadCounts);
        const bool bCountedAtLoad = std::string(pszName) == "large.jpg";
        // Keys for a sample every so often, its value and the values beside
        // it, one class and one value that no sample holds, and the AC
        // values beyond -64 to 63 that samples hold.
        CSampleKeySet keys;
        for (uint32_t i = 0; i < pCarrier->GetSampleCount(); i += 7)
            for (const int nStep : {-1, 0, 1})
                keys.Add(pCarrier->GetSampleClass(i), pCarrier->GetSampleInteger(i) + nStep);
        keys.Add(200, 1);
        keys.Add(1, 30000);
        for (uint32_t i = 0; i < pCarrier->GetSampleCount(); ++i)
            if (pCarrier->GetSampleClass(i) % 64 != 0 && std::abs(pCarrier->GetSampleInteger(i)) > 63)
                keys.Add(pCarrier->GetSampleClass(i), pCarrier->GetSampleInteger(i));

        size_t nVisited = 0;
        PartnerCounts::VisitSamples(*pCarrier, keys, [&nVisited](uint32_t, uint32_t) { ++nVisited; });
        ASSERT_GT(nVisited, pCarrier->GetSampleCount() / 7);

        for (const bool bWritten : {false, true}) {
            for (const uint32_t nEvery : {3u, 97u}) {
                SCOPED_TRACE(std::string(pszName) + ", every " + std::to_string(nEvery) +
                             "th sample skipped" + (bWritten ? ", after a write" : ""));
                if (bWritten)
                    pCarrier->SetSampleValue(
                        1, CJpegSampleValue(static_cast<int16_t>(pCarrier->GetSampleInteger(1))));
                std::vector<bool> skip(pCarrier->GetSampleCount(), false);
                std::vector<uint32_t> skipList;
                for (uint32_t i = nEvery / 2; i < skip.size(); i += nEvery) {
                    skip[i] = true;
                    skipList.push_back(i);
                }
                std::reverse(skipList.begin(), skipList.end());  // in no particular order

                EXPECT_EQ(loadCounts.Hold(*pCarrier), bCountedAtLoad && !bWritten);
                const CKeyCounts counted = PartnerCounts::Count(*pCarrier, keys, skip, &skipList, &loadCounts);
                const CKeyCounts expectedCounts = PartnerCounts::CountSampleBySample(*pCarrier, keys, skip);
                ASSERT_EQ(counted.totals.size(), keys.GetCount());
                ASSERT_EQ(counted.totals, expectedCounts.totals);
                std::vector<CKeyRank> ranks;
                for (uint32_t k = 0; k < keys.GetCount(); ++k) {
                    if (counted.totals[k] == 0) continue;
                    EXPECT_EQ(counted.firsts[k], expectedCounts.firsts[k]) << "key " << k;
                    for (const uint32_t nRank : {0u, counted.totals[k] / 2, counted.totals[k] - 1})
                        ranks.push_back(CKeyRank{k, nRank});
                }
                EXPECT_EQ(PartnerCounts::FindCounted(*pCarrier, keys, skip, counted, ranks),
                          PartnerCounts::FindSampleBySample(*pCarrier, keys, skip, ranks));
                // Without the list, the blocks are walked; the same counts.
                EXPECT_EQ(PartnerCounts::Count(*pCarrier, keys, skip, nullptr, &loadCounts).parts, counted.parts);
            }
        }
    }
}

TEST(SampleKeySet, NumbersKeysInTheOrderTheyCome) {
    CSampleKeySet keys;
    const struct {
        uint32_t nClass;
        int32_t nValue;
        uint32_t nNumber;
    } adds[] = {
        {3, 1, 0}, {3, -64, 1}, {3, 63, 2}, {3, 64, 3}, {3, -65, 4}, {0, 1000, 5}, {3, 1, 0}, {3, 64, 3}, {7, 1, 6},
    };
    for (const auto& add : adds) EXPECT_EQ(keys.Add(add.nClass, add.nValue), add.nNumber);
    EXPECT_EQ(keys.GetCount(), 7u);
    for (const auto& add : adds) EXPECT_EQ(keys.Find(add.nClass, add.nValue), add.nNumber);
    EXPECT_EQ(keys.Find(3, 2), CSampleKeySet::kAbsent);
    EXPECT_EQ(keys.Find(3, 1000), CSampleKeySet::kAbsent);
    EXPECT_EQ(keys.Find(5, 1), CSampleKeySet::kAbsent);
    EXPECT_EQ(keys.Find(99, 1), CSampleKeySet::kAbsent);
    EXPECT_TRUE(keys.HasClass(0));
    EXPECT_FALSE(keys.HasClass(1));
}

}  // namespace
