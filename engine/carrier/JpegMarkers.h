#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct jpeg_decompress_struct;
struct jpeg_compress_struct;

// One APPn or COM segment of a picture: the marker code (0xE0 to 0xEF, 0xFE)
// and the bytes after the length field, as they stand in the file, and
// whether it stood after the frame header (an XMP segment some cameras write
// between the frame and the scan): it is written back there.
struct CJpegSegment {
    int m_nMarker = 0;
    std::vector<uint8_t> m_data;
    bool m_bAfterFrame = false;
    uint64_t m_nInputOffset = 0;  // of its marker in the input; 0 where not known
};

// Before the decoder reads its header: libjpeg keeps every APPn and COM
// segment whole instead of skipping it.
void KeepSegmentsWhenReading(jpeg_decompress_struct& info);

// Where a segment stands in the file: the offset of its marker, and whether
// a frame header comes before it.
struct SJpegSegmentPlace {
    int nMarker = 0;
    uint64_t nOffset = 0;
    uint32_t nDataBytes = 0;
    bool bAfterFrame = false;
};

// The APPn and COM segments of the file up to its first scan, walked as a
// decoder walks them (stray bytes between segments skipped); empty when the
// file does not start as a JPEG. Leaves the file's position anywhere.
std::vector<SJpegSegmentPlace> LocateSegments(FILE* pFile);

// After the decoder has read its coefficients: the kept segments in file
// order, each marked after the frame where places (LocateSegments) say so.
// Segments that libjpeg met between later scans stand after the frame too.
// Where places and libjpeg disagree, every segment goes before the frame.
std::vector<CJpegSegment> CollectSegments(const jpeg_decompress_struct& info,
                                          const std::vector<SJpegSegmentPlace>& places);

// After jpeg_write_coefficients, before jpeg_finish_compress: the segments
// that stood before the frame go right after the start-of-image marker, in
// this order. Runs below a function that set a jump.
void WriteSegments(jpeg_compress_struct& info, const CJpegSegment* pSegments, size_t nSegments);

// Bytes from the start of a file that WriteSegments writes to the start of
// the data of segment nSegment (which stands before the frame).
uint64_t OffsetOfSegmentData(const CJpegSegment* pSegments, size_t nSegment);

// What libjpeg's encoder writes only at the frame header: the segments that
// stood after it, and the input's quantization tables that no component
// uses (libjpeg writes only those in use). Lives as long as the encoder.
struct SJpegFrameExtras {
    void (*pWriteFrameHeader)(jpeg_compress_struct*) = nullptr;  // libjpeg's own
    const CJpegSegment* pSegments = nullptr;
    size_t nSegments = 0;
    // The tables the input defined: the encoder holds libjpeg's defaults in
    // the others, which the input never had.
    bool inputTables[4] = {};
};

// After jpeg_write_coefficients: the frame header is preceded by the input's
// unused tables and followed by the segments marked after the frame. Takes
// the encoder's client_data.
void WriteExtrasAtFrame(jpeg_compress_struct& info, const jpeg_decompress_struct& input, SJpegFrameExtras& extras,
                        const CJpegSegment* pSegments, size_t nSegments);

// A multi-picture (MPF) APP2 segment: its offsets count from the byte after
// "MPF\0", and the later pictures lie after the first picture's end.
bool IsMultiPicture(const CJpegSegment& segment);

// The MPF segment's entries moved to a written file whose first picture ends
// at nNewEnd and whose segment's offsets count from nNewBase, where the input
// had them at nOldEnd and nOldBase: the first picture's size becomes nNewEnd,
// and every picture after it moves with what follows the end. Entries it
// cannot make sense of stay as they are.
void MoveMultiPictureEntries(CJpegSegment& segment, uint64_t nOldBase, uint64_t nOldEnd, uint64_t nNewBase,
                             uint64_t nNewEnd);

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
