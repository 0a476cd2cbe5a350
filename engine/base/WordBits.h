#pragma once

#include <bit>
#include <cstdint>

// The set bits of a word. std::popcount is a call into libgcc where the
// compiler may not assume the POPCNT instruction (Debian's baseline); the
// same sum of bit fields, inline, costs a few instructions.
inline uint32_t CountOnes(uint64_t nWord) {
#if defined(__POPCNT__)
    return static_cast<uint32_t>(std::popcount(nWord));
#else
    nWord -= (nWord >> 1) & 0x5555555555555555ull;
    nWord = (nWord & 0x3333333333333333ull) + ((nWord >> 2) & 0x3333333333333333ull);
    nWord = (nWord + (nWord >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((nWord * 0x0101010101010101ull) >> 56);
#endif
}

// The place of the set bit that has nRank set bits below it: halves, then
// bytes, are skipped by their counts, and at most seven bits are cleared.
inline uint32_t SelectBit(uint64_t nMask, uint32_t nRank) {
    uint32_t nBase = 0;
    for (const uint32_t nWidth : {32u, 16u, 8u}) {
        const uint64_t nLow = nMask & ((uint64_t{1} << nWidth) - 1);
        const auto nCount = CountOnes(nLow);
        if (nRank >= nCount) {
            nRank -= nCount;
            nMask >>= nWidth;
            nBase += nWidth;
        } else {
            nMask = nLow;
        }
    }
    for (; nRank > 0; --nRank) nMask &= nMask - 1;
    return nBase + static_cast<uint32_t>(std::countr_zero(nMask));
}
