#pragma once

#include <cstdint>

// One component as the carrier walks it: its sampling factors and its size in
// blocks from the frame header alone, without the blocks libjpeg adds to
// complete its MCUs.
struct SJpegComponent {
    int nHorizontalSampling = 0;
    int nVerticalSampling = 0;
    uint32_t nBlockRows = 0;
    uint32_t nBlockCols = 0;

    uint64_t GetBlockCount() const { return uint64_t{nBlockRows} * nBlockCols; }
};
