#pragma once

#include <cstdint>

// The largest message, in bytes, that surely fits a carrier offering
// nAvailableRecordBits record bits when it is stored under a name of
// nNameLength bytes: the message is taken to be incompressible, so its zlib
// stream is counted at zlib's worst case (compressBound), with the version 2
// record's fixed overhead around it. 0 when not even an empty message fits.
//
// A record never exceeds 2^32 - 1 bits (its length fields are 32 bits wide),
// so larger offers count as that much.
uint64_t LargestMessageThatFits(uint64_t nAvailableRecordBits, uint64_t nNameLength);
