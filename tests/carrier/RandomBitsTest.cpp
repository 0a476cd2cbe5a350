/*
 * Checks how a CRandomBits turns the values of its source into single bits, and when it goes back
 * for another value. Scripted sources hand out known values and count how often they are asked,
 * while NextBits draws the bits to compare. The last test sets no source and judges only the
 * balance of ones and zeros.
 */
#include <gtest/gtest.h>

#include <vector>

#include "carrier/RandomBits.h"

namespace {

// A source that returns the given values in turn and counts its calls.
struct SScriptedSource {
    std::vector<int> values;
    int nCalls = 0;
    std::function<int()> Function() {
        // The function keeps a pointer to this object, so the source must stay in place while bits
        // are drawn through it. Past the last value it starts over; values must not be empty, as
        // the index is taken modulo its size.
        return [this] { return values[static_cast<size_t>(nCalls++) % values.size()]; };
    }
};

std::vector<int> NextBits(CRandomBits& bits, int nCount) {
    std::vector<int> result;
    for (int i = 0; i < nCount; ++i) result.push_back(bits.NextBit());
    return result;
}

}  // namespace

TEST(RandomBits, EachDrawGivesItsTopEightBitsLeastSignificantFirst) {
    struct SCase {
        int nDrawn;
        std::vector<int> bits;
    };
    // 0xB2 << 7 is 22784; dropping its low seven bits leaves 0xB2, binary 10110010, read from the
    // right. The last case sets those seven bits, which must not show.
    const SCase cases[] = {
        {32767, {1, 1, 1, 1, 1, 1, 1, 1}},
        {127, {0, 0, 0, 0, 0, 0, 0, 0}},        // below one step of 128: byte 0
        {128, {1, 0, 0, 0, 0, 0, 0, 0}},        // byte 1
        {0xB2 << 7, {0, 1, 0, 0, 1, 1, 0, 1}},  // byte 0xB2
        {(0x4D << 7) | 0x7F, {1, 0, 1, 1, 0, 0, 1, 0}},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.nDrawn);
        CRandomBits bits;
        SScriptedSource source{{test.nDrawn}};
        bits.SetSource(source.Function());
        EXPECT_EQ(NextBits(bits, 8), test.bits);
        EXPECT_EQ(source.nCalls, 1);
    }
}

TEST(RandomBits, NinthBitDrawsTheNextValue) {
    CRandomBits bits;
    SScriptedSource source{{32767, 127}};
    bits.SetSource(source.Function());
    NextBits(bits, 8);
    EXPECT_EQ(source.nCalls, 1);
    EXPECT_EQ(bits.NextBit(), 0);
    EXPECT_EQ(source.nCalls, 2);
    NextBits(bits, 7);
    EXPECT_EQ(source.nCalls, 2);
}

TEST(RandomBits, SettingASourceStartsAFreshByte) {
    CRandomBits bits;
    SScriptedSource ones{{32767}};
    bits.SetSource(ones.Function());
    NextBits(bits, 3);
    SScriptedSource zeros{{0}};
    bits.SetSource(zeros.Function());
    // Five ones of the first source are still unread here, so a 0 shows that they were dropped.
    EXPECT_EQ(bits.NextBit(), 0);
    EXPECT_EQ(zeros.nCalls, 1);
}

TEST(RandomBits, DefaultSourceGivesBothBits) {
    CRandomBits bits;
    std::vector<int> drawn = NextBits(bits, 512);
    int nOnes = 0;
    for (int nBit : drawn) {
        ASSERT_TRUE(nBit == 0 || nBit == 1);
        nOnes += nBit;
    }
    // 512 fair bits land outside this range with a probability below 1e-12.
    EXPECT_GT(nOnes, 150);
    EXPECT_LT(nOnes, 362);
}
