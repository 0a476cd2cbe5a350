#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "selection/SelectionOrder.h"

// Draws for a shuffle that only the holder of a key can repeat: the ChaCha20
// keystream of the key, read as little-endian 32-bit words, each draw taking
// words until one falls below the largest multiple of the bound (so every
// value is equally likely) and answering that word modulo the bound. The
// exact rule is part of the sealed record's format (record/SealedRecord.md);
// changing it makes every sealed record written before unreadable.
class CKeyedDraws final : public CPositionSource {
public:
    static constexpr size_t kKeyBytes = 32;

    explicit CKeyedDraws(const uint8_t* pKey);
    // The key and the unread keystream are wiped.
    ~CKeyedDraws() override;
    CKeyedDraws(const CKeyedDraws&) = delete;
    CKeyedDraws& operator=(const CKeyedDraws&) = delete;

    uint32_t Next(uint32_t nBound) override;

private:
    uint32_t NextWord();
    void Refill();

    // Keystream is made this many 64-byte blocks at a time.
    static constexpr size_t kBlocksPerRefill = 64;

    std::array<uint8_t, kKeyBytes> m_key{};
    std::array<uint8_t, 64 * kBlocksPerRefill> m_stream{};
    size_t m_nUsed = 0;  // bytes of m_stream already read
    uint32_t m_nNextBlock = 0;
};

// Here rather than in the source: a keyed order over a whole picture draws
// once per sample, and the shuffle that knows this type inlines the draw.
inline uint32_t CKeyedDraws::Next(uint32_t nBound) {
    for (;;) {
        const uint32_t nWord = NextWord();
        // The words below 2^32 mod nBound are the incomplete last round of
        // values and are drawn again. That threshold is below nBound, so a
        // word of at least nBound is kept without working it out.
        if (nWord >= nBound || nWord >= (0u - nBound) % nBound) return nWord % nBound;
    }
}

inline uint32_t CKeyedDraws::NextWord() {
    if (m_nUsed == m_stream.size()) Refill();
    const uint8_t* p = m_stream.data() + m_nUsed;
    m_nUsed += 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
