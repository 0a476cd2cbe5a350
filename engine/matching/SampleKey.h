#pragma once

#include <compare>
#include <cstdint>

// A sample's class and integer value, the pair by which the matching groups
// samples that may stand in for one another. Held as one word, the class
// above the value's bits: two keys are equal exactly when both parts are,
// keys of one class sort together, and a hash reads a single number.
class CSampleKey {
public:
    constexpr CSampleKey() = default;
    constexpr CSampleKey(uint32_t nClass, int32_t nValue)
        : m_nBits(uint64_t{nClass} << 32 | static_cast<uint32_t>(nValue)) {}

    constexpr uint32_t GetClass() const { return static_cast<uint32_t>(m_nBits >> 32); }
    constexpr int32_t GetValue() const { return static_cast<int32_t>(static_cast<uint32_t>(m_nBits)); }
    constexpr uint64_t GetBits() const { return m_nBits; }

    friend constexpr bool operator==(CSampleKey, CSampleKey) = default;
    friend constexpr std::strong_ordering operator<=>(CSampleKey, CSampleKey) = default;

private:
    uint64_t m_nBits = 0;
};
