#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "carrier/ResidueBits.h"

// Packed residues of every width read back as set, and setting one never
// disturbs its neighbours, also where samples meet at a word's edge.
TEST(ResidueBits, HoldsEveryResidueOfItsModulus) {
    for (const unsigned nModulus : {2u, 3u, 4u, 5u, 16u, 17u, 256u}) {
        SCOPED_TRACE("modulus " + std::to_string(nModulus));
        const uint32_t nCount = 1000;
        CResidueBits bits(nCount, nModulus);
        ASSERT_EQ(bits.GetCount(), nCount);
        std::vector<uint8_t> expected(nCount, 0);
        std::mt19937 random(nModulus);
        for (int nRound = 0; nRound < 3; ++nRound)
            for (uint32_t i = 0; i < nCount; ++i) {
                const auto nResidue = static_cast<uint8_t>(random() % nModulus);
                bits.Set(i, nResidue);
                expected[i] = nResidue;
            }
        for (uint32_t i = 0; i < nCount; ++i) ASSERT_EQ(bits.Get(i), expected[i]) << "sample " << i;
        EXPECT_EQ(bits.CountNonzero(), static_cast<uint64_t>(std::count_if(expected.begin(), expected.end(),
                                                                           [](uint8_t n) { return n != 0; })));
    }
}

// Counting leaves out the bits of a given word that lie past the count.
TEST(ResidueBits, CountsOnlyTheSamplesItHolds) {
    for (const uint32_t nCount : {0u, 1u, 63u, 64u, 65u, 130u}) {
        SCOPED_TRACE(nCount);
        const CResidueBits bits = CResidueBits::FromBits(nCount, {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}});
        EXPECT_EQ(bits.CountNonzero(), nCount);
    }
}
