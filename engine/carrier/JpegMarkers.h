#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct jpeg_decompress_struct;
struct jpeg_compress_struct;

// One APPn or COM segment of a picture: the marker code (0xE0 to 0xEF, 0xFE)
// and the bytes after the length field, as they stand in the file.
struct CJpegSegment {
    int m_nMarker = 0;
    std::vector<uint8_t> m_data;
};

// Before the decoder reads its header: libjpeg keeps every APPn and COM
// segment whole instead of skipping it.
void KeepSegmentsWhenReading(jpeg_decompress_struct& info);

// After the decoder has read its header: the kept segments in file order,
// except a multi-picture (MPF) APP2 segment, whose offsets would point at
// pictures that the written file no longer holds.
std::vector<CJpegSegment> CollectSegments(const jpeg_decompress_struct& info);

// After jpeg_write_coefficients, before jpeg_finish_compress: the segments go
// right after the start-of-image marker, in this order. Runs below a function
// that set a jump.
void WriteSegments(jpeg_compress_struct& info, const CJpegSegment* pSegments, size_t nSegments);

// What a picture needs to show its colours as meant (JFIF, Adobe and
// ICC_PROFILE segments); everything else (EXIF, XMP, comments, ...) describes
// the photo or its owner.
bool IsColourSegment(const CJpegSegment& segment);

// "APP0" ... "APP15", "COM".
std::string MarkerName(int nMarker);
// The name an APPn segment starts with ("Exif", "ICC_PROFILE", ...), up to
// its first zero byte and at most 32 bytes, printable ASCII with anything
// else written as \xNN; empty for a comment.
std::string SegmentIdentifier(const CJpegSegment& segment);
