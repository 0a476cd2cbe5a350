#pragma once

#include <cstdint>
#include <functional>
#include <random>

// Tie-break bits: which of two equally near values a sample moves to. Nothing
// hidden or read back depends on them, so the source only has to be uniform;
// it is seeded from the clock and never reseeded. Each draw of the source
// (0..32767, like rand()) gives one byte, its top 8 bits, handed out least
// significant bit first.
class CRandomBits {
public:
    CRandomBits();
    CRandomBits(const CRandomBits&) = delete;
    CRandomBits& operator=(const CRandomBits&) = delete;

    int NextBit();

    // Replaces the source (an empty function restores the clock-seeded one)
    // and makes the next NextBit draw a fresh byte.
    void SetSource(std::function<int()> source);

private:
    int Draw();

    int32_t m_nUsed = 8;
    uint8_t m_nByte = 0;
    std::function<int()> m_source;
    std::mt19937 m_generator;
};

extern CRandomBits g_randomBits;
