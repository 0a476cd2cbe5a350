/*
 * Holds a growable run of bits packed low bit first: bit n sits at bit n % 8 of byte n / 8. The
 * appends grow the buffer through GrowTo and OR or copy bits into the new zeros, CopyBits does the
 * cutting for KeepRange and Extract, and Compress and Decompress replace the whole content with
 * its zlib form or back. They all rely on one invariant: the vector has exactly the bytes the bit
 * count needs, and the bits of the last byte above the count are 0. The modulus only sets how many
 * bits a symbol takes; it never alters stored bits.
 */
#include "record/BitBuffer.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

constexpr uint64_t kMaxBitCount = std::numeric_limits<uint32_t>::max();

uint64_t LowMask(unsigned nCount) {
    // A 64-bit shift by 64 is undefined in C++, so full width is answered separately. LowMask(3)
    // is 7.
    return nCount >= 64 ? ~uint64_t{0} : (uint64_t{1} << nCount) - 1;
}

size_t BytesFor(uint64_t nBitCount) {
    return static_cast<size_t>((nBitCount + 7) / 8);
}

// Clears the bits of the last byte at and above nBitCount mod 8.
void ClearTail(std::vector<uint8_t>& bytes, uint64_t nBitCount) {
    // A remainder of 0 means the last byte is full; masking it with LowMask(0) would wipe eight
    // valid bits.
    const unsigned nUsed = static_cast<unsigned>(nBitCount % 8);
    if (nUsed != 0 && !bytes.empty()) {
        bytes.back() &= static_cast<uint8_t>(LowMask(nUsed));
    }
}

}  // namespace

CBitBuffer::CBitBuffer(uint8_t nModulus) {
    SetModulus(nModulus);
}

CBitBuffer::~CBitBuffer() {
    // Wipes the capacity, not just the size, because shrinking leaves old bytes behind the new
    // end.
    if (m_bytes.capacity() > 0) sodium_memzero(m_bytes.data(), m_bytes.capacity());
}

void CBitBuffer::Reset(uint8_t nModulus) {
    if (m_bytes.capacity() > 0) sodium_memzero(m_bytes.data(), m_bytes.capacity());
    // Swapping with an empty vector gives the storage back, which clear() would not; the wipe has
    // to come first.
    std::vector<uint8_t>().swap(m_bytes);
    m_nBitCount = 0;
    SetModulus(nModulus);
}

// May be called on a filled buffer: the bits stay as they are and only later symbol reads and
// appends use the new width.
void CBitBuffer::SetModulus(uint8_t nModulus) {
    m_nModulus = nModulus;
    m_nBitsPerSymbol = BitsPerSymbolOf(nModulus);
}

// The rounded-down base-2 logarithm: 2 and 3 give 1, 4 gives 2, 8 gives 3. Moduli 0 and 1 give 0,
// for which GetSymbol returns 0 and the symbol appends add nothing.
uint16_t CBitBuffer::BitsPerSymbolOf(uint8_t nModulus) {
    uint16_t nBits = 0;
    for (unsigned m = nModulus; m > 1; m /= 2) {
        ++nBits;
    }
    return nBits;
}

int CBitBuffer::GetBit(uint32_t nPosition) const {
    return static_cast<int>(GetBits(nPosition, 1));
}

uint32_t CBitBuffer::GetBits(uint32_t nPosition, unsigned nCount) const {
    if (nCount == 0) {
        return 0;
    }
    nCount = std::min(nCount, 32u);
    const size_t nFirstByte = nPosition / 8;
    const unsigned nShift = nPosition % 8;
    // 32 bits starting at bit 7 of a byte touch 39 bits, so five bytes, which is why the window is
    // 64 bits wide. Position 6 with count 4 reads two bytes: the top two bits of the first become
    // bits 0 and 1 of the result. Bytes past the end read as 0.
    const size_t nByteSpan = BytesFor(nShift + nCount);
    uint64_t nWindow = 0;
    for (size_t i = 0; i < nByteSpan && nFirstByte + i < m_bytes.size(); ++i) {
        nWindow |= uint64_t{m_bytes[nFirstByte + i]} << (8 * i);
    }
    return static_cast<uint32_t>((nWindow >> nShift) & LowMask(nCount));
}

uint8_t CBitBuffer::GetSymbol(uint32_t nSymbol) const {
    // Multiplied in 64 bits so that a large index cannot wrap back into the buffer. Only the
    // symbol's start is checked; bits it lacks at the end read as 0.
    const uint64_t nPosition = uint64_t{nSymbol} * m_nBitsPerSymbol;
    if (m_nBitsPerSymbol == 0 || nPosition >= m_nBitCount) {
        return 0;
    }
    return static_cast<uint8_t>(GetBits(static_cast<uint32_t>(nPosition), m_nBitsPerSymbol));
}

// Every append goes through here, so the limit of the 32-bit bit count is
// enforced in one place; the new bytes arrive as zeros.
void CBitBuffer::GrowTo(uint64_t nBitCount) {
    // Checked before anything changes, so a refused append leaves the buffer as it was.
    if (nBitCount > kMaxBitCount) {
        throw std::length_error("bit buffer longer than 2^32 - 1 bits");
    }
    m_bytes.resize(BytesFor(nBitCount), 0);
    m_nBitCount = static_cast<uint32_t>(nBitCount);
}

// nValue must have no bits at or above nCount, and nCount is at most 56 so
// that the value still fits 64 bits after the shift to the current bit.
void CBitBuffer::AppendLowBits(uint64_t nValue, unsigned nCount) {
    const uint32_t nOld = m_nBitCount;
    GrowTo(uint64_t{nOld} + nCount);
    // With 13 bits held, appending the 5-bit value 22 shifts it by 5 to 0x2C0: byte 1 gets 0xC0
    // ORed in and byte 2 gets 0x02. The loop ends once nothing but zeros is left, as those are
    // already in place.
    uint64_t nShifted = nValue << (nOld % 8);
    for (size_t i = nOld / 8; nShifted != 0; ++i, nShifted >>= 8) {
        m_bytes[i] |= static_cast<uint8_t>(nShifted);
    }
}

void CBitBuffer::AppendZeros(uint64_t nCount) {
    GrowTo(m_nBitCount + nCount);
}

void CBitBuffer::AppendPacked(const uint8_t* pBytes, size_t nByteCount, uint64_t nBitCount) {
    nBitCount = std::min<uint64_t>(nBitCount, uint64_t{nByteCount} * 8);
    if (nBitCount == 0) {
        return;
    }
    const uint32_t nOld = m_nBitCount;
    // This may move the storage, so pBytes must not point into this buffer; AppendBuffer copies
    // first when appending a buffer to itself.
    GrowTo(uint64_t{nOld} + nBitCount);
    const size_t nUsed = BytesFor(nBitCount);
    const unsigned nLastBits = static_cast<unsigned>(nBitCount % 8);
    const uint8_t nLastMask = nLastBits == 0 ? 0xFF : static_cast<uint8_t>(LowMask(nLastBits));
    const size_t nBase = nOld / 8;
    const unsigned nShift = nOld % 8;
    if (nShift == 0) {
        std::memcpy(m_bytes.data() + nBase, pBytes, nUsed);
        // The source may have stray bits above the count in its last byte; they are masked off
        // here and in the loop below, or later appends would OR into them.
        m_bytes[nBase + nUsed - 1] &= nLastMask;
        return;
    }
    for (size_t i = 0; i < nUsed; ++i) {
        const uint8_t nByte = i + 1 == nUsed ? (pBytes[i] & nLastMask) : pBytes[i];
        m_bytes[nBase + i] |= static_cast<uint8_t>(nByte << nShift);
        const uint8_t nCarry = static_cast<uint8_t>(nByte >> (8 - nShift));
        // The last carry may have no byte to go to: 3 bits held plus 5 appended fill one byte
        // exactly. The masked carry is then 0, and skipping it avoids a write past the end.
        if (nCarry != 0) {
            m_bytes[nBase + i + 1] |= nCarry;
        }
    }
}

void CBitBuffer::AppendBit(int nBit) {
    AppendLowBits(nBit != 0 ? 1 : 0, 1);
}

void CBitBuffer::AppendBits(uint8_t nValue, unsigned nCount) {
    AppendBits(uint32_t{nValue}, nCount);
}

void CBitBuffer::AppendBits(uint16_t nValue, unsigned nCount) {
    AppendBits(uint32_t{nValue}, nCount);
}

void CBitBuffer::AppendBits(uint32_t nValue, unsigned nCount) {
    const unsigned nValueBits = std::min(nCount, 32u);
    AppendLowBits(nValue & LowMask(nValueBits), nValueBits);
    // Widths above 32 are filled up with zeros: a count of 40 appends the 32 bits of the value,
    // then 8 zeros.
    AppendZeros(nCount - nValueBits);
}

void CBitBuffer::AppendBuffer(const CBitBuffer& other) {
    if (&other == this) {
        const std::vector<uint8_t> copy = m_bytes;
        AppendPacked(copy.data(), copy.size(), m_nBitCount);
        return;
    }
    AppendPacked(other.m_bytes.data(), other.m_bytes.size(), other.m_nBitCount);
}

void CBitBuffer::AppendBytes(const std::vector<uint8_t>& bytes) {
    AppendPacked(bytes.data(), bytes.size(), uint64_t{bytes.size()} * 8);
}

void CBitBuffer::AppendString(const std::string& text) {
    AppendPacked(reinterpret_cast<const uint8_t*>(text.data()), text.size(), uint64_t{text.size()} * 8);
}

void CBitBuffer::AppendSymbol(uint8_t nSymbol) {
    AppendLowBits(nSymbol & LowMask(m_nBitsPerSymbol), m_nBitsPerSymbol);
}

// The bits go through a 64-bit register a byte at a time; the byte the
// buffer ended in keeps its bits (those above the count are 0, so they OR in).
void CBitBuffer::AppendSymbols(const uint8_t* pSymbols, size_t nCount) {
    const unsigned nBits = m_nBitsPerSymbol;
    if (nBits == 0 || nCount == 0) {
        return;
    }
    const uint32_t nOld = m_nBitCount;
    GrowTo(uint64_t{nOld} + uint64_t{nCount} * nBits);
    const auto nMask = static_cast<unsigned>(LowMask(nBits));
    size_t nByte = nOld / 8;
    unsigned nFill = nOld % 8;
    uint64_t nPending = nFill != 0 ? m_bytes[nByte] : 0;
    for (size_t i = 0; i < nCount; ++i) {
        nPending |= uint64_t{pSymbols[i] & nMask} << nFill;
        nFill += nBits;
        // Fewer than 8 bits wait here between symbols. With 3-bit symbols on an empty buffer, the
        // third brings the fill to 9, so one byte goes out and one bit stays.
        for (; nFill >= 8; nFill -= 8, nPending >>= 8) {
            m_bytes[nByte++] = static_cast<uint8_t>(nPending);
        }
    }
    // When the bits end on a byte boundary, nByte is already one past the last byte, so nothing
    // may be written.
    if (nFill != 0) {
        m_bytes[nByte] = static_cast<uint8_t>(nPending);
    }
}

void CBitBuffer::PadTo(unsigned nMultiple, int nBit) {
    if (nMultiple == 0 || m_nBitCount % nMultiple == 0) {
        return;
    }
    uint64_t nMissing = nMultiple - m_nBitCount % nMultiple;
    if (nBit == 0) {
        AppendZeros(nMissing);
        return;
    }
    while (nMissing > 0) {
        // Pieces of 32 bits keep within the 56 that AppendLowBits can take.
        const unsigned nChunk = static_cast<unsigned>(std::min<uint64_t>(nMissing, 32));
        AppendLowBits(LowMask(nChunk), nChunk);
        nMissing -= nChunk;
    }
}

// The result starts at bit 0 and has exactly BytesFor(nCount) bytes with a
// clean tail; source bits beyond its end read as 0.
std::vector<uint8_t> CBitBuffer::CopyBits(const std::vector<uint8_t>& source, uint64_t nFirst,
                                          uint64_t nCount) {
    std::vector<uint8_t> result(BytesFor(nCount), 0);
    const size_t nBase = static_cast<size_t>(nFirst / 8);
    const unsigned nShift = static_cast<unsigned>(nFirst % 8);
    const auto byteAt = [&source](size_t i) -> unsigned { return i < source.size() ? source[i] : 0u; };
    for (size_t i = 0; i < result.size(); ++i) {
        // From bit 3 on, each result byte joins the upper five bits of one source byte with the
        // lower three of the next.
        const unsigned nLow = byteAt(nBase + i) >> nShift;
        const unsigned nHigh = nShift == 0 ? 0u : byteAt(nBase + i + 1) << (8 - nShift);
        result[i] = static_cast<uint8_t>(nLow | nHigh);
    }
    ClearTail(result, nCount);
    return result;
}

// A count above the current one is not clipped but lengthens the buffer with zeros; KeepRange and
// Extract pass no such count.
void CBitBuffer::Truncate(uint32_t nBitCount) {
    m_nBitCount = nBitCount;
    m_bytes.resize(BytesFor(nBitCount));
    ClearTail(m_bytes, nBitCount);
}

// Keeps the bits from nFirst up to but not including nLast. Both are clipped, so a range past the
// end or a reversed one leaves the buffer empty.
void CBitBuffer::KeepRange(uint32_t nFirst, uint32_t nLast) {
    nLast = std::min(nLast, m_nBitCount);
    nFirst = std::min(nFirst, nLast);
    if (nFirst == 0) {
        Truncate(nLast);
        return;
    }
    m_bytes = CopyBits(m_bytes, nFirst, nLast - nFirst);
    m_nBitCount = nLast - nFirst;
}

// Removes the bits it returns and closes the gap: Extract(5, 8) on 20 bits returns bits 5 to 12
// and leaves 12, the first five followed by the last seven. CGroupWalk::Read counts on this,
// keeping what remains as its surplus. The result has modulus 2, whatever this buffer's is.
CBitBuffer CBitBuffer::Extract(uint32_t nFirst, uint32_t nCount) {
    nFirst = std::min(nFirst, m_nBitCount);
    nCount = std::min(nCount, m_nBitCount - nFirst);
    CBitBuffer taken(2);
    taken.m_bytes = CopyBits(m_bytes, nFirst, nCount);
    taken.m_nBitCount = nCount;

    const uint32_t nTailStart = nFirst + nCount;
    const uint32_t nTailCount = m_nBitCount - nTailStart;
    if (nFirst == 0) {
        m_bytes = CopyBits(m_bytes, nTailStart, nTailCount);
        m_nBitCount = nTailCount;
    } else {
        // The tail must be copied out before Truncate cuts it off.
        const std::vector<uint8_t> tail = CopyBits(m_bytes, nTailStart, nTailCount);
        Truncate(nFirst);
        AppendPacked(tail.data(), tail.size(), nTailCount);
    }
    return taken;
}

void CBitBuffer::Compress(int nLevel) {
    if (nLevel < 0 || nLevel > 9) {
        throw std::invalid_argument("zlib compression level outside 0..9");
    }
    // zlib works on whole bytes, so up to 7 zero bits join the content, and they stay even if
    // compression then throws.
    PadTo(8, 0);
    const uLong nInput = static_cast<uLong>(m_bytes.size());
    const uLong nFormulaBound = static_cast<uLong>((static_cast<double>(nInput) + 12.0) * 1.001) + 1;
    // On entry to compress2 this is the room available, afterwards the length actually written.
    uLongf nOutput = std::max(compressBound(nInput), nFormulaBound);
    std::vector<uint8_t> output(nOutput);
    const int nResult = compress2(output.data(), &nOutput, m_bytes.data(), nInput, nLevel);
    if (nResult == Z_MEM_ERROR) {
        throw std::bad_alloc();
    }
    if (nResult != Z_OK) {
        throw std::runtime_error("zlib compression failed");
    }
    if (uint64_t{nOutput} * 8 > kMaxBitCount) {
        throw std::length_error("bit buffer longer than 2^32 - 1 bits");
    }
    output.resize(nOutput);
    m_bytes = std::move(output);
    m_nBitCount = static_cast<uint32_t>(nOutput * 8);
}

void CBitBuffer::Decompress(uint32_t nBitLength) {
    // Sized by the caller's expected length, not by the stream, so a longer stream is cut off at
    // that length. A length of 0 skips zlib and empties the buffer.
    std::vector<uint8_t> output(BytesFor(nBitLength), 0);
    if (!output.empty()) {
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) {
            throw std::bad_alloc();
        }
        stream.next_in = m_bytes.data();
        // Only whole bytes are fed in; up to 7 leftover bits at the end are ignored.
        stream.avail_in = static_cast<uInt>(m_nBitCount / 8);
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        const int nResult = inflate(&stream, Z_FINISH);
        const size_t nProduced = std::min<size_t>(stream.total_out, output.size());
        inflateEnd(&stream);
        if (nResult == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        // A damaged or short stream (Z_DATA_ERROR, Z_BUF_ERROR) keeps what it
        // produced and leaves the rest zero: the record's checksum reports it.
        std::fill(output.begin() + static_cast<std::ptrdiff_t>(nProduced), output.end(), 0);
    }
    ClearTail(output, nBitLength);
    m_bytes = std::move(output);
    m_nBitCount = nBitLength;
}
