#pragma once

#include <bit>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// The residue of every sample, packed: as many bits per sample as the
// modulus needs, rounded up to a power of two so that no sample straddles
// two words (one bit for residues mod 2). The selection order visits samples
// in no order at all, and a small table keeps more of them in the cache.
class CResidueBits {
public:
    CResidueBits() = default;
    // nSamples residues of 0, each below nModulus (at most 256).
    CResidueBits(uint32_t nSamples, unsigned nModulus)
        : m_nCount(nSamples),
          m_nShift(static_cast<uint8_t>(std::bit_width(std::bit_ceil(std::bit_width(nModulus - 1u))) - 1)),
          m_nMask(static_cast<uint8_t>((1u << (1u << m_nShift)) - 1)),
          m_words((uint64_t{nSamples} << m_nShift) / 64 + 1, 0) {}

    // nSamples residues below 2, one bit each, packed into words from bit 0
    // up as Get reads them; the words that the count asks for beyond those
    // given are zero.
    static CResidueBits FromBits(uint32_t nSamples, std::vector<uint64_t> words) {
        CResidueBits residues;
        residues.m_nCount = nSamples;
        residues.m_words = std::move(words);
        residues.m_words.resize(std::max<size_t>(residues.m_words.size(), uint64_t{nSamples} / 64 + 1), 0);
        return residues;
    }

    uint32_t GetCount() const { return m_nCount; }
    uint8_t Get(uint32_t nSample) const {
        const uint64_t nBit = uint64_t{nSample} << m_nShift;
        return static_cast<uint8_t>((m_words[nBit / 64] >> (nBit % 64)) & m_nMask);
    }
    // Asks for the word holding the sample's residue ahead of a Get: walks
    // in a keyed order meet a table larger than the cache at random.
    void Prefetch(uint32_t nSample) const {
        __builtin_prefetch(&m_words[(uint64_t{nSample} << m_nShift) / 64]);
    }
    // How many samples hold a residue other than 0.
    uint64_t CountNonzero() const {
        if (m_nShift != 0) {
            uint64_t nCount = 0;
            for (uint32_t n = 0; n < m_nCount; ++n) nCount += Get(n) != 0;
            return nCount;
        }
        // One bit a sample; bits past the count (FromBits may be given some)
        // are left out.
        uint64_t nCount = 0;
        const size_t nWhole = m_nCount / 64;
        for (size_t w = 0; w < nWhole; ++w) nCount += static_cast<uint64_t>(std::popcount(m_words[w]));
        if (m_nCount % 64 != 0)
            nCount += static_cast<uint64_t>(std::popcount(m_words[nWhole] & ((uint64_t{1} << (m_nCount % 64)) - 1)));
        return nCount;
    }
    void Set(uint32_t nSample, uint8_t nResidue) {
        const uint64_t nBit = uint64_t{nSample} << m_nShift;
        uint64_t& nWord = m_words[nBit / 64];
        nWord = (nWord & ~(uint64_t{m_nMask} << (nBit % 64))) | (static_cast<uint64_t>(nResidue & m_nMask) << (nBit % 64));
    }

private:
    uint32_t m_nCount = 0;
    uint8_t m_nShift = 0;  // log2 of the bits per sample
    uint8_t m_nMask = 1;
    std::vector<uint64_t> m_words;
};
