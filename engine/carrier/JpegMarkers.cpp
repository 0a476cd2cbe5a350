#include "carrier/JpegMarkers.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstring>

namespace {

constexpr unsigned kLongestSegment = 0xFFFF;
constexpr size_t kLongestIdentifier = 32;

bool StartsWith(const CJpegSegment& segment, const char* szPrefix, size_t nLength) {
    return segment.m_data.size() >= nLength && std::memcmp(segment.m_data.data(), szPrefix, nLength) == 0;
}

bool IsMultiPicture(const CJpegSegment& segment) {
    return segment.m_nMarker == JPEG_APP0 + 2 && StartsWith(segment, "MPF\0", 4);
}

}  // namespace

void KeepSegmentsWhenReading(jpeg_decompress_struct& info) {
    jpeg_save_markers(&info, JPEG_COM, kLongestSegment);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&info, JPEG_APP0 + n, kLongestSegment);
}

std::vector<CJpegSegment> CollectSegments(const jpeg_decompress_struct& info) {
    std::vector<CJpegSegment> segments;
    for (jpeg_saved_marker_ptr pMarker = info.marker_list; pMarker != nullptr; pMarker = pMarker->next) {
        CJpegSegment segment;
        segment.m_nMarker = pMarker->marker;
        segment.m_data.assign(pMarker->data, pMarker->data + pMarker->data_length);
        if (!IsMultiPicture(segment)) segments.push_back(std::move(segment));
    }
    return segments;
}

void WriteSegments(jpeg_compress_struct& info, const CJpegSegment* pSegments, size_t nSegments) {
    for (size_t i = 0; i < nSegments; ++i) {
        jpeg_write_marker(&info, pSegments[i].m_nMarker, pSegments[i].m_data.data(),
                          static_cast<unsigned>(pSegments[i].m_data.size()));
    }
}

bool IsColourSegment(const CJpegSegment& segment) {
    switch (segment.m_nMarker) {
        case JPEG_APP0:
            return StartsWith(segment, "JFIF\0", 5);
        case JPEG_APP0 + 2:
            return StartsWith(segment, "ICC_PROFILE\0", 12);
        case JPEG_APP0 + 14:
            return StartsWith(segment, "Adobe", 5);
        default:
            return false;
    }
}

std::string MarkerName(int nMarker) {
    if (nMarker == JPEG_COM) return "COM";
    return "APP" + std::to_string(nMarker - JPEG_APP0);
}

std::string SegmentIdentifier(const CJpegSegment& segment) {
    std::string strIdentifier;
    if (segment.m_nMarker == JPEG_COM) return strIdentifier;
    for (size_t i = 0; i < segment.m_data.size() && i < kLongestIdentifier && segment.m_data[i] != 0; ++i) {
        const uint8_t nByte = segment.m_data[i];
        if (nByte >= 0x20 && nByte < 0x7F && nByte != '\\') {
            strIdentifier += static_cast<char>(nByte);
        } else {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\x%02X", nByte);
            strIdentifier += szEscape;
        }
    }
    return strIdentifier;
}
