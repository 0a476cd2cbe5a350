#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carrier/JpegComponent.h"

struct SJpegDecoder;  // libjpeg's decompression object; jpeglib.h stays out of this header
class CJpegChunkChannel;

// Whether a JPEG file holds a given picture: the same layout, then the same
// coefficients at every place, zeros included, read without a warning. It
// looks at the picture it is given and owns none of it, so the picture (the
// components and the blocks the carrier loaded) must outlive it and stay
// unchanged while it reads.
//
// Threads: it changes nothing of the picture, so it may run beside other
// readers of it, such as the encoder writing the same blocks.
class CJpegWrittenCheck {
public:
    // ppBlocks: every block of the picture, one entry per block in traversal
    // order, as ListBlocks lists them.
    CJpegWrittenCheck(uint32_t nWidth, uint32_t nHeight, const std::vector<SJpegComponent>& components,
                      const int16_t* const* ppBlocks);

    // The file at strPath, read in full. Throws where it cannot be opened
    // or its header cannot be read.
    bool IsWrittenIn(const std::string& strPath) const;
    // The file as it is written, from the chunks the channel hands over until
    // it ends: meant for a thread beside the writer's.
    bool IsWrittenIn(CJpegChunkChannel& channel) const;

private:
    bool HoldsThisImage(SJpegDecoder& decoder) const;

    uint32_t m_nWidth;
    uint32_t m_nHeight;
    const std::vector<SJpegComponent>& m_components;
    const int16_t* const* m_ppBlocks;
};
