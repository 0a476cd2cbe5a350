#include "ops/Capacity.h"

#include <zlib.h>

#include <algorithm>

#include "record/Payload.h"

namespace {

// Checksum flag and CRC-32 (33 bits, padded to 5 bytes with what follows) and
// the zero byte that ends the name.
constexpr uint64_t kContentOverheadBytes = 5 + 1;

constexpr uint64_t kMaxRecordBits = 0xFFFFFFFFull;

// Record bits of a version 2 record that holds an incompressible message of
// nMessageLength bytes under a name of nNameLength bytes, at zlib's worst case.
uint64_t WorstCaseRecordBits(uint64_t nMessageLength, uint64_t nNameLength) {
    const uint64_t nContentBytes = kContentOverheadBytes + nNameLength + nMessageLength;
    return CPayload::RecordBitCount(nNameLength, compressBound(static_cast<uLong>(nContentBytes)));
}

}  // namespace

// Record bits grow with the message length, so the answer is found by
// bisection; the upper end is safe because every message byte costs at least
// one record byte.
uint64_t LargestMessageThatFits(uint64_t nAvailableRecordBits, uint64_t nNameLength) {
    const uint64_t nBits = std::min(nAvailableRecordBits, kMaxRecordBits);
    if (nNameLength > nBits / 8 || WorstCaseRecordBits(0, nNameLength) > nBits) return 0;
    uint64_t nFits = 0;
    uint64_t nTooLong = nBits / 8 + 1;
    while (nTooLong - nFits > 1) {
        const uint64_t nMiddle = nFits + (nTooLong - nFits) / 2;
        if (WorstCaseRecordBits(nMiddle, nNameLength) <= nBits)
            nFits = nMiddle;
        else
            nTooLong = nMiddle;
    }
    return nFits;
}
