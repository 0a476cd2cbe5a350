#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "carrier/JpegMarkers.h"

// What follows the picture's end marker in its file, kept byte for byte:
// trailers that photo programs write there (located from the end of the
// file, so they stay valid wherever the picture ends) and the later
// pictures of a multi-picture (MPO) file, whose offsets in the first
// picture's MPF segment count from that segment and are moved with them.
class CJpegTrailer {
public:
    // After the picture of pFile has been read: the bytes from nPictureBytes
    // (GetPictureByteCount) to the end of the file.
    void Read(FILE* pFile, uint64_t nPictureBytes);
    void Clear() { *this = CJpegTrailer(); }
    bool IsEmpty() const { return m_bytes.empty(); }
    size_t GetSize() const { return m_bytes.size(); }

    // After the picture has been written whole to pFile, from the file's
    // start, with segments: the MPF segment among them (written before the
    // frame) gets the offsets of the written file, in the segment and in the
    // file, and the trailer follows the picture. Raises the stream's texts.
    void WriteAfter(FILE* pFile, std::vector<CJpegSegment>& segments) const;

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_nPictureBytes = 0;  // in the input
};
