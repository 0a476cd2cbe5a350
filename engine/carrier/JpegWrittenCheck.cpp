/*
 * Reads a JPEG back and answers whether it holds the picture in memory. Both overloads set up a
 * decoder, read the header from a path or a channel, and pass the decoder to HoldsThisImage. That
 * method rejects a differing layout before any coefficient is compared.
 */
#include "carrier/JpegWrittenCheck.h"

#include "base/ByteStream.h"
#include "carrier/JpegChunks.h"
#include "carrier/JpegCodec.h"

CJpegWrittenCheck::CJpegWrittenCheck(uint32_t nWidth, uint32_t nHeight,
                                     const std::vector<SJpegComponent>& components, const int16_t* const* ppBlocks)
    : m_nWidth(nWidth), m_nHeight(nHeight), m_components(components), m_ppBlocks(ppBlocks) {}

bool CJpegWrittenCheck::IsWrittenIn(const std::string& strPath) const {
    CByteStream stream(strPath, CByteStream::EMode::Read);
    SJpegDecoder decoder;
    CreateDecoder(decoder);
    ReadHeader(decoder, stream.GetFile());
    return HoldsThisImage(decoder);
}

bool CJpegWrittenCheck::IsWrittenIn(CJpegChunkChannel& channel) const {
    SJpegDecoder decoder;
    // Lives in this scope because the blocks are read only after the header, in HoldsThisImage.
    SJpegChunkSource source;
    CreateDecoder(decoder);
    ReadHeader(decoder, source, channel);
    return HoldsThisImage(decoder);
}

// After the header: the same layout, then the same coefficients.
bool CJpegWrittenCheck::HoldsThisImage(SJpegDecoder& decoder) const {
    const jpeg_decompress_struct& info = decoder.info;
    const auto nComponents = static_cast<int>(m_components.size());
    if (info.image_width != m_nWidth || info.image_height != m_nHeight || info.num_components != nComponents)
        return false;
    // The count check above keeps c inside both component lists. Sampling factors need their own
    // check, as two pictures of equal size can still divide into different block grids.
    for (int c = 0; c < info.num_components; ++c) {
        if (info.comp_info[c].h_samp_factor != m_components[c].nHorizontalSampling ||
            info.comp_info[c].v_samp_factor != m_components[c].nVerticalSampling)
            return false;
    }
    return ReadAndCompareBlocks(decoder, m_components.data(), nComponents, m_ppBlocks);
}
