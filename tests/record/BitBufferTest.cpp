/*
 * Checks that CBitBuffer keeps its bits packed lowest bit first, with nothing set above the count,
 * through appending, padding, cutting, reading and compressing. Fixed cases give the exact bytes,
 * while a batch-against-single test and a long random run compare the fast paths with simpler
 * equivalents. ExpectPacked is the invariant these tests share. The compression tests pass the
 * wanted bit count to Decompress, since a zlib stream holds whole bytes only, and also cover
 * streams that are too short, too long, cut or invalid.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "record/BitBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The packing every buffer must keep: exactly ceil(count / 8) bytes and no
// set bit at or above the count.
void ExpectPacked(const CBitBuffer& buffer) {
    const Bytes& bytes = buffer.GetBytes();
    ASSERT_EQ(bytes.size(), (buffer.GetBitCount() + 7) / 8);
    const unsigned nUsed = buffer.GetBitCount() % 8;
    // With 20 bits there are 3 bytes and nUsed is 4, so the last byte shifted right by 4 must be
    // 0. At a multiple of 8 the last byte is fully used, and an empty buffer has no last byte to
    // look at.
    if (nUsed != 0) {
        EXPECT_EQ(bytes.back() >> nUsed, 0) << "bits above the count are set";
    }
}

// The first value listed becomes bit 0, so {1, 0, 1} gives the byte 0x05.
CBitBuffer FromBits(const std::vector<int>& bits) {
    CBitBuffer buffer;
    for (int nBit : bits) {
        buffer.AppendBit(nBit);
    }
    return buffer;
}

CBitBuffer FromBytes(const Bytes& bytes) {
    CBitBuffer buffer;
    buffer.AppendBytes(bytes);
    return buffer;
}

// One row of the table below. The buffer is built by a function rather than stored, so that checks
// inside it run under the row's trace name.
struct SAppendCase {
    const char* pName;
    std::function<CBitBuffer()> build;
    Bytes expectedBytes;
    uint32_t nExpectedBits;
};

TEST(BitBuffer, AppendsPadsAndCutsToTheExpectedBytes) {
    const std::vector<SAppendCase> cases = {
        {"bits 1, 0, 1",
         [] {
             return FromBits({1, 0, 1});
         },
         {0x05},
         3},
        {"signature, 32 bits",
         [] {
             CBitBuffer b;
             // Low bits go first, so the lowest byte, 0x20, comes out as byte 0.
             b.AppendBits(uint32_t{0xA8180520}, 32);
             return b;
         },
         {0x20, 0x05, 0x18, 0xA8},
         32},
        {"8-bit value, count 12",
         [] {
             CBitBuffer b;
             // The count may exceed the width of the type: the 4 bits above the value are appended
             // as zeros.
             b.AppendBits(uint8_t{0xFF}, 12);
             return b;
         },
         {0xFF, 0x00},
         12},
        {"16-bit value, count 20, after one bit",
         [] {
             CBitBuffer b = FromBits({1});
             // The leading bit and 16 ones make 17 ones, then 4 zeros follow: 0xFF, 0xFF, 0x01
             // with 21 bits.
             b.AppendBits(uint16_t{0xFFFF}, 20);
             return b;
         },
         {0xFF, 0xFF, 0x01},
         21},
        {"32-bit value, count 40",
         [] {
             CBitBuffer b;
             b.AppendBits(uint32_t{0xFFFFFFFF}, 40);
             return b;
         },
         {0xFF, 0xFF, 0xFF, 0xFF, 0x00},
         40},
        {"count below the width drops high bits",
         [] {
             CBitBuffer b;
             b.AppendBits(uint8_t{0xFF}, 3);
             return b;
         },
         {0x07},
         3},
        {"string after 4 bits, no terminator",
         [] {
             CBitBuffer b = FromBits({1, 1, 1, 1});
             // The four ones fill the low half of byte 0, so each character is split. 'A' is 0x41
             // and 'z' is 0x7A: the halves 1, 4, A and 7 land as 0x1F, 0xA4 and 0x07.
             b.AppendString("Az");
             return b;
         },
         {0x1F, 0xA4, 0x07},
         20},
        {"symbols of modulus 8 carry 3 bits",
         [] {
             CBitBuffer b(8);
             // Symbol 5 is 101 and takes bits 0 to 2; symbol 2 is 010 and takes bits 3 to 5,
             // together 0x15.
             b.AppendSymbol(5);
             b.AppendSymbol(0xFA);  // only the low 3 bits, 2
             return b;
         },
         {0x15},
         6},
        {"symbols of modulus 1 carry nothing",
         [] {
             CBitBuffer b(1);
             b.AppendSymbol(1);
             return b;
         },
         {},
         0},
        {"PadTo(8, 0) on 33 bits adds 7",
         [] {
             CBitBuffer b;
             b.AppendBits(uint32_t{0xFFFFFFFF}, 32);
             b.AppendBit(1);
             // Pads to the next multiple of 8: 33 bits become 40, and a count that is already a
             // multiple stays as it is.
             b.PadTo(8, 0);
             return b;
         },
         {0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         40},
        {"PadTo(8, 0) on 40 bits adds nothing",
         [] {
             CBitBuffer b = FromBytes({1, 2, 3, 4, 5});
             b.PadTo(8, 0);
             return b;
         },
         {1, 2, 3, 4, 5},
         40},
        {"PadTo(5, 1) on 3 bits adds two ones",
         [] {
             CBitBuffer b = FromBits({1, 0, 0});
             // The multiple need not be a byte. Bit 0 gives 0x01 and the two padding ones at bits
             // 3 and 4 give 0x18, together 0x19.
             b.PadTo(5, 1);
             return b;
         },
         {0x19},
         5},
        {"Extract(0, 32) on 40 bits leaves the last 8",
         [] {
             CBitBuffer b = FromBytes({0x20, 0x05, 0x18, 0xA8, 0x5A});
             // Extract both returns the range and removes it from b, so the row's expected bytes
             // describe what is left.
             const CBitBuffer taken = b.Extract(0, 32);
             EXPECT_EQ(taken.GetBits(0, 32), 0xA8180520u);
             EXPECT_EQ(taken.GetModulus(), 2);
             return b;
         },
         {0x5A},
         8},
        {"Extract from the middle closes the gap",
         [] {
             CBitBuffer b = FromBytes({0xF0, 0x0F});
             // Bits 4 to 11 are the high half of 0xF0 and the low half of 0x0F, all ones. The two
             // zero halves around them close up into one byte.
             const CBitBuffer taken = b.Extract(4, 8);
             EXPECT_EQ(taken.GetBits(0, 8), 0xFFu);
             return b;
         },
         {0x00},
         8},
        {"KeepRange(3, 13) moves the range to the front",
         [] {
             CBitBuffer b = FromBytes({0xAB, 0xCD});
             // The end is exclusive, so 10 bits remain. Read as one number the bytes are 0xCDAB;
             // shifted right by 3 and cut to 10 bits that is 0x1B5, stored as 0xB5, 0x01.
             b.KeepRange(3, 13);
             return b;
         },
         {0xB5, 0x01},
         10},
    };
    for (const SAppendCase& c : cases) {
        SCOPED_TRACE(c.pName);
        const CBitBuffer buffer = c.build();
        EXPECT_EQ(buffer.GetBytes(), c.expectedBytes);
        EXPECT_EQ(buffer.GetBitCount(), c.nExpectedBits);
        ExpectPacked(buffer);
    }
}

TEST(BitBuffer, BitsPerSymbolFollowsTheModulus) {
    // The width is the base-2 logarithm rounded down: 7 gives 2, 8 and 9 both give 3, and 255
    // gives 7. Moduli 0 and 1 carry no bits and must not break the calculation.
    const std::vector<std::pair<uint8_t, uint16_t>> cases = {{0, 0}, {1, 0}, {2, 1}, {3, 1},  {4, 2},
                                                             {7, 2}, {8, 3}, {9, 3}, {255, 7}};
    for (const auto& [nModulus, nBits] : cases) {
        SCOPED_TRACE(nModulus);
        // Three bits do not divide evenly into wider symbols, yet SetModulus must keep them; Reset
        // with the same modulus must drop them.
        CBitBuffer buffer = FromBits({1, 1, 0});
        buffer.SetModulus(nModulus);
        EXPECT_EQ(buffer.GetModulus(), nModulus);
        EXPECT_EQ(buffer.GetBitsPerSymbol(), nBits);
        EXPECT_EQ(buffer.GetBitCount(), 3u) << "SetModulus keeps the bits";
        buffer.Reset(nModulus);
        EXPECT_EQ(buffer.GetBitsPerSymbol(), nBits);
        EXPECT_EQ(buffer.GetBitCount(), 0u);
        EXPECT_TRUE(buffer.GetBytes().empty());
    }
}

// The batch append must leave exactly what one AppendSymbol per symbol
// leaves: for every symbol width, after a partial byte of every length, with
// symbols whose high bits must be dropped, and a count that ends mid-byte.
TEST(BitBuffer, AppendsSymbolsInABatchAsOneAtATime) {
    std::mt19937 random(5);
    for (const uint8_t nModulus : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{8}, uint8_t{16},
                                   uint8_t{64}, uint8_t{255}}) {
        // Leads 0 to 7 cover each position within a byte; 8 and 9 add a full byte in front.
        for (unsigned nLead = 0; nLead < 10; ++nLead) {
            // Seven symbols of 3 bits make 21 bits and end mid-byte. A count of 0 must leave the
            // lead alone.
            for (const size_t nCount : {size_t{0}, size_t{1}, size_t{7}, size_t{50}}) {
                SCOPED_TRACE(testing::Message()
                             << "modulus " << int{nModulus} << " lead " << nLead << " count " << nCount);
                Bytes symbols(nCount);
                for (uint8_t& nSymbol : symbols) nSymbol = static_cast<uint8_t>(random());
                CBitBuffer one(2);
                one.AppendBits(uint32_t{0x2AD}, nLead);
                one.SetModulus(nModulus);
                // Copied after the lead and the modulus are set, so both buffers start from the
                // same state.
                CBitBuffer batch = one;
                for (const uint8_t nSymbol : symbols) one.AppendSymbol(nSymbol);
                batch.AppendSymbols(symbols.data(), symbols.size());
                EXPECT_EQ(batch.GetBitCount(), one.GetBitCount());
                EXPECT_EQ(batch.GetBytes(), one.GetBytes());
                ASSERT_NO_FATAL_FAILURE(ExpectPacked(batch));
            }
        }
    }
}

TEST(BitBuffer, ReadsBitRangesAndSymbols) {
    CBitBuffer bits = FromBytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    EXPECT_EQ(bits.GetBits(0, 0), 0u);
    EXPECT_EQ(bits.GetBits(0, 32), 0x78563412u);
    // The range starts inside byte 0 and ends inside byte 4, so 4 bits of the fifth byte are
    // needed. They form the top digit, A, of the result.
    EXPECT_EQ(bits.GetBits(4, 32), 0xA7856341u) << "a range over five bytes";
    // The count is 48, so only bits 44 to 47 exist. They are the high half of 0xBC, and the other
    // four read as 0.
    EXPECT_EQ(bits.GetBits(44, 8), 0x0Bu) << "bits past the count read as 0";
    EXPECT_EQ(bits.GetBit(1), 1);
    EXPECT_EQ(bits.GetBit(0), 0);

    CBitBuffer one = FromBits({0, 1, 1, 0});
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(one.GetSymbol(k), one.GetBit(k)) << "symbol " << k;
    }
    // With 2 bits per symbol, five ones read as 3, 3, 1. Symbol 3 would start at bit 6, past the
    // end, and reads as 0.
    CBitBuffer five = FromBits({1, 1, 1, 1, 1});
    five.SetModulus(4);
    EXPECT_EQ(five.GetSymbol(1), 3);
    EXPECT_EQ(five.GetSymbol(2), 1) << "symbol 2 is bit 4 alone";
    EXPECT_EQ(five.GetSymbol(3), 0);
}

// Drives a buffer and a plain vector of bits through the same random
// operations; any difference in bits, counts or extracted parts is a fault in
// the byte-wise paths.
TEST(BitBuffer, MatchesABitByBitModelOverRandomOperations) {
    std::mt19937 random(20240517);
    // Gives a value from 0 up to but not including nBelow, which must not be 0. That is why the
    // ranges drawn below add 1: it also lets the end itself be chosen.
    const auto draw = [&random](uint32_t nBelow) { return static_cast<uint32_t>(random() % nBelow); };
    CBitBuffer buffer;
    std::vector<int> model;
    const auto appendModel = [&model](uint64_t nValue, unsigned nCount) {
        for (unsigned i = 0; i < nCount; ++i) {
            // Counts reach 44 while the values have at most 32 bits, so the model appends zeros
            // above the value. The test against 64 keeps the shift defined.
            model.push_back(i < 64 ? static_cast<int>((nValue >> i) & 1) : 0);
        }
    };
    for (int nStep = 0; nStep < 3000; ++nStep) {
        const uint32_t nOperation = draw(10);
        const uint32_t nValue = static_cast<uint32_t>(random());
        const unsigned nCount = draw(45);
        SCOPED_TRACE(testing::Message() << "step " << nStep << " operation " << nOperation);
        switch (nOperation) {
            case 0:
                buffer.AppendBit(static_cast<int>(nValue & 1));
                appendModel(nValue & 1, 1);
                break;
            case 1:
                buffer.AppendBits(static_cast<uint8_t>(nValue), nCount);
                // The mask matches the cast on the buffer's side: bits above the 8-bit type must
                // come out as zeros even when the count asks for more.
                appendModel(nValue & 0xFF, nCount);
                break;
            case 2:
                buffer.AppendBits(static_cast<uint16_t>(nValue), nCount);
                appendModel(nValue & 0xFFFF, nCount);
                break;
            case 3:
                buffer.AppendBits(nValue, nCount);
                appendModel(nValue, nCount);
                break;
            case 4: {
                // Zero to 8 bytes, usually landing on a count that is not a multiple of 8, so each
                // byte is split over two.
                Bytes bytes(draw(9));
                for (uint8_t& nByte : bytes) {
                    nByte = static_cast<uint8_t>(random());
                    appendModel(nByte, 8);
                }
                buffer.AppendBytes(bytes);
                break;
            }
            case 5: {
                CBitBuffer other;
                for (unsigned i = 0; i < nCount; ++i) {
                    // The modulo repeats the value's bits once i reaches 32, as a shift by 32 or
                    // more is undefined for a 32-bit value.
                    other.AppendBit((nValue >> (i % 32)) & 1);
                    appendModel((nValue >> (i % 32)) & 1, 1);
                }
                buffer.AppendBuffer(other);
                break;
            }
            case 6:
                // The multiple runs from 0 to 10. PadTo with 0 must change nothing, and the model
                // tests for 0 first because a remainder by 0 is undefined.
                buffer.PadTo(nCount % 11, static_cast<int>(nValue & 1));
                while (nCount % 11 != 0 && model.size() % (nCount % 11) != 0) {
                    model.push_back(static_cast<int>(nValue & 1));
                }
                break;
            case 7: {
                // nFirst may equal the size; nTaken is then 0 and the extraction is empty.
                const uint32_t nFirst = draw(static_cast<uint32_t>(model.size()) + 1);
                const uint32_t nTaken = draw(static_cast<uint32_t>(model.size()) - nFirst + 1);
                const CBitBuffer taken = buffer.Extract(nFirst, nTaken);
                ASSERT_EQ(taken.GetBitCount(), nTaken);
                for (uint32_t i = 0; i < nTaken; ++i) {
                    ASSERT_EQ(taken.GetBit(i), model[nFirst + i]) << "extracted bit " << i;
                }
                model.erase(model.begin() + nFirst, model.begin() + nFirst + nTaken);
                break;
            }
            case 8: {
                // Short buffers are left alone. With 200 bits, nFirst falls between 0 and 50 and
                // nLast between nFirst and 200, so the kept range can be empty or everything.
                if (model.size() < 200) {
                    break;
                }
                const uint32_t nFirst = draw(static_cast<uint32_t>(model.size()) / 4 + 1);
                const uint32_t nLast = nFirst + draw(static_cast<uint32_t>(model.size()) - nFirst + 1);
                buffer.KeepRange(nFirst, nLast);
                model = std::vector<int>(model.begin() + nFirst, model.begin() + nLast);
                break;
            }
            default: {
                if (model.empty()) {
                    break;
                }
                const uint32_t nPosition = draw(static_cast<uint32_t>(model.size()));
                // GetBits returns 32 bits, so the read length stays within 0 to 32. The start lies
                // inside the buffer but the range may run past the end, where the expected bits
                // stay 0.
                const unsigned nRead = nCount % 33;
                uint32_t nExpected = 0;
                for (unsigned i = 0; i < nRead && nPosition + i < model.size(); ++i) {
                    nExpected |= static_cast<uint32_t>(model[nPosition + i]) << i;
                }
                ASSERT_EQ(buffer.GetBits(nPosition, nRead), nExpected);
                break;
            }
        }
        // Fatal, because once the two differ in length later steps would draw ranges that do not
        // fit the buffer.
        ASSERT_EQ(buffer.GetBitCount(), model.size());
        ASSERT_NO_FATAL_FAILURE(ExpectPacked(buffer));
    }
    // The steps compare only the bits they happen to read, so the whole content is compared once
    // at the end.
    for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(buffer.GetBit(static_cast<uint32_t>(i)), model[i]) << "bit " << i;
    }
}

TEST(BitBuffer, AppendsItselfAndCopiesByValue) {
    CBitBuffer buffer = FromBits({1, 0, 1});
    buffer.SetModulus(4);
    CBitBuffer copy = buffer;
    // Source and target are the same object, so the append must take the 3 bits present at the
    // start although the buffer grows meanwhile. 0x05 with itself shifted left by 3 gives 0x2D.
    buffer.AppendBuffer(buffer);
    EXPECT_EQ(buffer.GetBytes(), Bytes{0x2D});
    EXPECT_EQ(buffer.GetBitCount(), 6u);
    EXPECT_EQ(copy.GetBitCount(), 3u) << "a copy does not share the bytes";
    EXPECT_EQ(copy.GetBitsPerSymbol(), 2);
}

CBitBuffer SampleBits(uint32_t nBits) {
    CBitBuffer buffer;
    std::mt19937 random(7);
    for (uint32_t i = 0; i < nBits; ++i) {
        // Runs of repeated bytes so that the stream is shorter than the data.
        buffer.AppendBit(static_cast<int>((i / 64 % 5 == 0) ? random() & 1 : (i / 8) & 1));
    }
    return buffer;
}

TEST(BitBuffer, CompressThenDecompressGivesBackTheSameBits) {
    for (int nLevel : {0, 1, 9}) {
        // 1001 bits end one bit into a byte, so the exact count has to be restored, not just the
        // bytes. With 0 bits there must still be a valid stream.
        for (uint32_t nBits : {0u, 1u, 1001u, 40000u}) {
            SCOPED_TRACE(testing::Message() << "level " << nLevel << ", " << nBits << " bits");
            const CBitBuffer original = SampleBits(nBits);
            CBitBuffer packed = original;
            packed.Compress(nLevel);
            EXPECT_EQ(packed.GetBitCount() % 8, 0u);
            // Fatal, because the next line reads byte 0.
            ASSERT_GE(packed.GetBytes().size(), 2u);
            EXPECT_EQ(packed.GetBytes()[0], 0x78) << "a zlib stream";
            // A shorter result is required only here: level 0 stores the data and adds framing,
            // and very short input can grow at any level.
            if (nLevel == 9 && nBits == 40000) {
                EXPECT_LT(packed.GetBitCount(), nBits);
            }
            packed.Decompress(nBits);
            EXPECT_EQ(packed.GetBitCount(), nBits);
            EXPECT_EQ(packed.GetBytes(), original.GetBytes());
            ExpectPacked(packed);
        }
    }
    CBitBuffer buffer;
    // zlib's levels end at 9, so 10 must be refused with an exception rather than passed on.
    EXPECT_THROW(buffer.Compress(10), std::invalid_argument);
}

// Yields values from 1 to 255; for i = 7, 259 % 255 is 4, giving 5. Without a zero in the data, a
// zero in the result can only be filling.
Bytes NonZeroBytes(size_t nCount) {
    Bytes bytes(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        bytes[i] = static_cast<uint8_t>(1 + (i * 37) % 255);
    }
    return bytes;
}

TEST(BitBuffer, DecompressKeepsToTheRequestedLengthWhateverTheStream) {
    {
        SCOPED_TRACE("shorter length than the stream holds: cut, no overflow");
        CBitBuffer buffer;
        buffer.AppendString("abcdef");
        buffer.Compress(9);
        // Twelve bits keep 'a' whole and the low half of 'b': 0x62 becomes 0x02. The rest of the
        // stream's content is dropped.
        buffer.Decompress(12);
        EXPECT_EQ(buffer.GetBytes(), (Bytes{'a', 'b' & 0x0F}));
        EXPECT_EQ(buffer.GetBitCount(), 12u);
    }
    {
        SCOPED_TRACE("longer length than the stream holds: zeros after the data");
        CBitBuffer buffer;
        buffer.AppendString("abc");
        buffer.Compress(9);
        buffer.Decompress(48);
        EXPECT_EQ(buffer.GetBytes(), (Bytes{'a', 'b', 'c', 0, 0, 0}));
    }
    {
        SCOPED_TRACE("not a zlib stream: all zero");
        CBitBuffer buffer = FromBytes({0xDE, 0xAD, 0xBE, 0xEF, 0x01});
        // An invalid stream does not throw: the buffer gets the requested 30 bits, all zero, in 4
        // bytes.
        buffer.Decompress(30);
        EXPECT_EQ(buffer.GetBytes(), Bytes(4, 0));
        EXPECT_EQ(buffer.GetBitCount(), 30u);
    }
    {
        SCOPED_TRACE("a stream cut in half: the inflated prefix, then zeros");
        const Bytes original = NonZeroBytes(1000);
        CBitBuffer buffer = FromBytes(original);
        // Level 0 stores the bytes uncompressed, so half of the stream still holds a readable
        // start of the data.
        buffer.Compress(0);
        buffer.KeepRange(0, buffer.GetBitCount() / 2);
        buffer.Decompress(8000);
        const Bytes& result = buffer.GetBytes();
        ASSERT_EQ(result.size(), 1000u);
        size_t nSame = 0;
        // Finds where the recovered data ends. As the original has no zero byte, the match stops
        // exactly where the filling begins.
        while (nSame < result.size() && result[nSame] == original[nSame]) {
            ++nSame;
        }
        EXPECT_GT(nSame, 0u);
        // Both bounds are needed: some data must survive the cut, yet not all of it, or the check
        // of the zeros after it would be empty.
        EXPECT_LT(nSame, 1000u);
        EXPECT_EQ(Bytes(result.begin() + static_cast<std::ptrdiff_t>(nSame), result.end()),
                  Bytes(1000 - nSame, 0));
    }
    {
        SCOPED_TRACE("length 0");
        CBitBuffer buffer = FromBytes({1, 2, 3});
        // With nothing asked for, the buffer must end up empty even though these bytes are no zlib
        // stream.
        buffer.Decompress(0);
        EXPECT_EQ(buffer.GetBitCount(), 0u);
        EXPECT_TRUE(buffer.GetBytes().empty());
    }
}

}  // namespace
