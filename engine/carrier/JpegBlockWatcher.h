#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "carrier/JpegComponent.h"

// Something that would see a picture's blocks as the carrier indexes them,
// rather than walk them again afterwards. The carrier shows them only where
// it indexes while libjpeg decodes (a large picture in one scan, see
// CJpegBlockIndex::kBlocksToIndexWhileReading), all on its indexing thread,
// which the load joins before it returns; a picture read otherwise is never
// shown, and Start is then not called at all.
class CJpegBlockWatcher {
public:
    virtual ~CJpegBlockWatcher() = default;

    // As every load starts, on the loading thread: what an earlier load
    // showed is no longer the carrier's.
    virtual void Forget() noexcept;
    // Before the first block, with the components in frame order and the
    // number of blocks that will be shown; false to be shown none of them.
    virtual bool Start(const std::vector<SJpegComponent>& components, size_t nBlocks) noexcept;
    // Each block once, by its number in traversal order, with the places of
    // its nonzero coefficients (bit k: coefficient k, natural order).
    virtual void See(uint32_t nComponent, size_t nBlock, const int16_t* pBlock, uint64_t nNonzero) noexcept;
};
