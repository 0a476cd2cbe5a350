/*
 * Checks the arithmetic of single JPEG coefficients used as sample values: their residue, the
 * search for the closest value with a wanted residue, and the distance between two of them. The
 * fixture keeps a small JPEG carrier open for the values to read their settings from. The search
 * breaks ties with bits from the shared g_randomBits, so its test installs a source with a known
 * bit pattern.
 */
#include <gtest/gtest.h>

#include "carrier/JpegCarrier.h"
#include "carrier/JpegSampleValue.h"
#include "carrier/RandomBits.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// Sample values read m and the neighbour distance from the current carrier.
class JpegSampleValue : public ::testing::Test {
protected:
    void SetUp() override {
        WriteTestJpeg(m_dir.Path("carrier.jpg"), {.nWidth = 16, .nHeight = 16});
        m_pCarrier = std::make_unique<CJpegCarrier>(
            std::make_unique<CByteStream>(m_dir.Path("carrier.jpg"), CByteStream::EMode::Read));
    }
    // g_randomBits outlives the test, so the source installed here is taken out again before
    // another test draws from it.
    void TearDown() override { g_randomBits.SetSource(nullptr); }

    // Members are destroyed in reverse order, so the carrier goes before the directory that holds
    // its file.
    CTempDir m_dir;
    std::unique_ptr<CJpegCarrier> m_pCarrier;
};

// The cast is unchecked: the value must be a CJpegSampleValue, which the search test asserts
// before it calls this.
int16_t CoefficientOf(const CSampleValue& value) {
    return static_cast<const CJpegSampleValue&>(value).m_nCoefficient;
}

}  // namespace

// The sign plays no part: -3 has magnitude 3 and residue 1. The magnitude of -32768 is 32768,
// which does not fit 16 bits, yet its residue must be 0.
TEST_F(JpegSampleValue, ResidueIsTheMagnitudesParity) {
    const struct {
        int16_t nCoefficient;
        uint8_t nResidue;
    } cases[] = {{-3, 1}, {2, 0}, {-32768, 0}, {32767, 1}, {1, 1}, {-1, 1}, {-2, 0}};
    for (const auto& test : cases) {
        CJpegSampleValue value(test.nCoefficient);
        EXPECT_EQ(value.m_nResidue, test.nResidue) << test.nCoefficient;
        EXPECT_EQ(value.m_nValue, test.nCoefficient);
        EXPECT_EQ(value.m_nCoefficient, test.nCoefficient);
        EXPECT_EQ(value.m_nIndex, 0);
    }
}

// Bit 1 picks the higher candidate, bit 0 the lower. A value that already has the residue still
// moves if both sides are open: 5 wanting 1 becomes 7 or 3. At 1, -1 and the ends of the range one
// side is closed, so no bit is drawn: 1 wanting 0 becomes 2, not 0, and 1 wanting 1 stays.
TEST_F(JpegSampleValue, NearestWithResidueStaysOnItsSideOfZero) {
    // The source's byte hands out the tie-break bits "first" then its opposite.
    struct SCase {
        int16_t nCoefficient;
        uint8_t nResidue;
        int nFirstBit;
        int16_t nExpected;
        bool bDrawsBit;
    };
    const SCase cases[] = {
        {5, 0, 1, 6, true},
        {5, 0, 0, 4, true},
        {5, 1, 1, 7, true},
        {5, 1, 0, 3, true},
        {-5, 0, 1, -4, true},
        {-5, 0, 0, -6, true},
        {2, 1, 1, 3, true},
        {2, 1, 0, 1, true},
        {6, 1, 0, 5, true},
        {1, 0, 1, 2, false},
        {-1, 0, 0, -2, false},
        {1, 1, 1, 1, false},
        {-1, 1, 1, -1, false},
        {32767, 0, 1, 32766, false},
        {-32768, 1, 0, -32767, false},
        {32767, 1, 0, 32767, false},
        {-32768, 0, 1, -32768, false},
        {32766, 1, 1, 32767, true},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.nCoefficient << " wanting residue " << int(test.nResidue)
                                          << ", first bit " << test.nFirstBit);
        int nByte = test.nFirstBit == 1 ? 0x55 : 0xAA;  // 01010101 or 10101010, read from bit 0
        // Every case relies on its new source being read from bit 0, not on bits left over from
        // the case before.
        g_randomBits.SetSource([nByte] { return nByte << 7; });
        std::unique_ptr<CSampleValue> pNearest =
            CJpegSampleValue(test.nCoefficient).NearestWithResidue(test.nResidue, g_randomBits);
        ASSERT_NE(dynamic_cast<CJpegSampleValue*>(pNearest.get()), nullptr);
        EXPECT_EQ(CoefficientOf(*pNearest), test.nExpected);
        EXPECT_EQ(pNearest->m_nResidue, test.nResidue);
        // The next bit shows whether the search used one.
        int nSecondBit = 1 - test.nFirstBit;
        // With 0x55, 5 wanting 0 uses up the 1, so the next bit is 0; 1 wanting 0 draws nothing,
        // and the next bit is still 1.
        EXPECT_EQ(g_randomBits.NextBit(), test.bDrawsBit ? nSecondBit : test.nFirstBit);
    }
}

// The distance is the absolute difference and reaches 65535, too much for 16 bits. Values at most
// 1 apart are neighbours, equal ones included; 1 and -1 are 2 apart and are not.
TEST_F(JpegSampleValue, DistanceAndNeighbours) {
    const struct {
        int16_t nA;
        int16_t nB;
        uint32_t nDistance;
        bool bNeighbours;
    } cases[] = {
        {-3, 4, 7, false}, {1, -1, 2, false}, {7, 8, 1, true},
        {8, 7, 1, true},   {5, 5, 0, true},   {-32768, 32767, 65535, false},
        {-2, -3, 1, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.nA << " and " << test.nB);
        CJpegSampleValue a(test.nA);
        CJpegSampleValue b(test.nB);
        EXPECT_EQ(a.Distance(b), test.nDistance);
        EXPECT_EQ(a.IsNeighbour(b), test.bNeighbours);
    }
}
