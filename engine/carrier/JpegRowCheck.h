#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <array>
#include <cstdint>

#include "carrier/JpegHugePages.h"

struct SJpegComponent;

// The written file's check for a picture in one scan: each row of blocks, as
// the decoder lets go of it, is compared with the block the carrier meant to
// write there. The rows must come in order, each once, and cover every
// component, or the check cannot vouch for the file. Plain data, since it is
// called below the decoder's jump.
struct SJpegRowCheck {
    const SJpegComponent* pComponents = nullptr;
    int nComponents = 0;
    const int16_t* const* ppExpected = nullptr;        // every block, as ListBlocks lists them
    std::array<JDIMENSION, MAX_COMPONENTS> nextRow{};  // rows before it have been compared
    bool bDiffers = false;
};

// The watcher to set on the decoder's huge pages while the coefficients are
// read; check lives as long as it is set.
SJpegRowWatcher WatchRows(SJpegRowCheck& check);

// After the coefficients were read and the watched rows flushed: whether every
// row of every component was compared and held the expected blocks.
bool FinishRowCheck(const SJpegRowCheck& check);
