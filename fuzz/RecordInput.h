#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "record/BitBuffer.h"

// The record target's input: how the record's bits are portioned out to the
// parser, then the bits themselves.
//
//   byte 0       low 3 bits: n, the number of schedule bytes (0 to 7)
//   bytes 1..n   the schedule, used in turn for each Feed; none: exactly the
//                bits asked for each time
//   the rest     the record's bits, least significant first in each byte
//
// A schedule byte s below 0xC0 feeds s bits more than asked for; from 0xC0
// on it feeds s - 0xBF bits fewer (at least none), which must be refused.
struct SRecordInput {
    std::vector<uint8_t> schedule;
    CBitBuffer bits;

    static SRecordInput Parse(const uint8_t* pData, size_t nSize);
    static std::vector<uint8_t> Encode(const std::vector<uint8_t>& schedule, const CBitBuffer& record);

    // The number of bits the next Feed gets: from the schedule, capped by what is left.
    uint64_t PortionSize(size_t nFeed, uint64_t nNeeded, uint64_t nLeft) const;
};
