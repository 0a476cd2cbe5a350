#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A growable sequence of bits. Bit k lives in bit (k mod 8) of byte (k div 8),
// least significant bit first, and the bits of the last byte at and above the
// bit count are always 0, so appends can OR into it.
//
// The buffer also knows a modulus m, the number of values one group of carrier
// samples can express; a symbol carries floor(log2 m) bits of the buffer.
//
// Buffers reach a few million bits (a whole message at the full capacity of a
// large photograph), so every operation works a byte at a time wherever the
// bit positions allow and stays linear in the bits it touches.
//
// Reads at or beyond the bit count give 0 bits. A buffer never grows past
// 2^32 - 1 bits; an append that would is refused with std::length_error.
//
// A buffer may hold a message in the clear (a record being read), so its
// bytes are wiped when it is destroyed or reset.
class CBitBuffer {
public:
    explicit CBitBuffer(uint8_t nModulus = 2);
    ~CBitBuffer();
    CBitBuffer(const CBitBuffer&) = default;
    CBitBuffer(CBitBuffer&&) noexcept = default;
    CBitBuffer& operator=(const CBitBuffer&) = default;
    CBitBuffer& operator=(CBitBuffer&&) noexcept = default;

    // Empties the buffer and frees its storage.
    void Reset(uint8_t nModulus);
    // Changes the symbol view only; the bits stay.
    void SetModulus(uint8_t nModulus);
    uint8_t GetModulus() const { return m_nModulus; }
    uint16_t GetBitsPerSymbol() const { return m_nBitsPerSymbol; }

    uint32_t GetBitCount() const { return m_nBitCount; }
    int GetBit(uint32_t nPosition) const;
    // Bit i of the result is the bit at nPosition + i; nCount <= 32.
    uint32_t GetBits(uint32_t nPosition, unsigned nCount) const;
    // The bits nSymbol * b to nSymbol * b + b - 1, b = GetBitsPerSymbol().
    uint8_t GetSymbol(uint32_t nSymbol) const;

    void AppendBit(int nBit);
    // Appends bits 0 to nCount - 1 of the value; bits at or above the value's
    // width are appended as 0, so a count above the width pads with zeros.
    void AppendBits(uint8_t nValue, unsigned nCount);
    void AppendBits(uint16_t nValue, unsigned nCount);
    void AppendBits(uint32_t nValue, unsigned nCount);
    void AppendBuffer(const CBitBuffer& other);
    void AppendBytes(const std::vector<uint8_t>& bytes);
    // The text's bytes, 8 bits each, with no terminator.
    void AppendString(const std::string& text);
    // The symbol's low GetBitsPerSymbol() bits.
    void AppendSymbol(uint8_t nSymbol);
    // The same as AppendSymbol for each of nCount symbols in turn, with the
    // buffer grown once: a record at full capacity has millions of them.
    void AppendSymbols(const uint8_t* pSymbols, size_t nCount);
    // Appends nBit until the bit count is a multiple of nMultiple.
    void PadTo(unsigned nMultiple, int nBit);

    // Keeps bits nFirst to nLast - 1, moved to the front. Bounds beyond the
    // bit count are clamped to it.
    void KeepRange(uint32_t nFirst, uint32_t nLast);
    // Removes nCount bits from nFirst on and returns them in a buffer of
    // modulus 2; the later bits move down. Clamped like KeepRange.
    CBitBuffer Extract(uint32_t nFirst, uint32_t nCount);

    // Pads to whole bytes with 0 bits and replaces the contents by their zlib
    // stream. A level outside 0..9 raises std::invalid_argument.
    void Compress(int nLevel);
    // Inflates the whole bytes held and keeps nBitLength bits of the result.
    // Output that the stream does not provide (damage, a short stream) stays
    // 0; output beyond nBitLength is dropped.
    void Decompress(uint32_t nBitLength);

    const std::vector<uint8_t>& GetBytes() const { return m_bytes; }

private:
    static uint16_t BitsPerSymbolOf(uint8_t nModulus);
    static std::vector<uint8_t> CopyBits(const std::vector<uint8_t>& source, uint64_t nFirst,
                                         uint64_t nCount);

    void GrowTo(uint64_t nBitCount);
    void AppendLowBits(uint64_t nValue, unsigned nCount);
    void AppendZeros(uint64_t nCount);
    void AppendPacked(const uint8_t* pBytes, size_t nByteCount, uint64_t nBitCount);
    void Truncate(uint32_t nBitCount);

    std::vector<uint8_t> m_bytes;
    uint32_t m_nBitCount = 0;
    uint8_t m_nModulus = 2;
    uint16_t m_nBitsPerSymbol = 1;
};
