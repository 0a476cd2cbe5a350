/*
 * Checks which marker segments survive when a JPEG is saved again, where they end up and how they
 * are named in text. The tests splice hand-made segments into a generated picture, pass it through
 * SavedCopy with or without stripping, and list the segments of the result. Comparing the decoded
 * coefficients of input and output shows that the picture itself did not change. The last test
 * needs no picture and calls the naming functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carrier/JpegMarkers.h"
#include "support/SavedCopy.h"
#include "support/TestJpeg.h"

namespace {

// Writes 0xFF, the marker, a big-endian length and the body. The length counts its own two bytes
// but not the marker, so a 16-byte body gets 0x00 0x12. A body may hold at most 65533 bytes, or
// the length no longer fits.
std::vector<uint8_t> Segment(int nMarker, const std::string& strBody) {
    std::vector<uint8_t> bytes = {0xFF, static_cast<uint8_t>(nMarker),
                                  static_cast<uint8_t>((strBody.size() + 2) >> 8),
                                  static_cast<uint8_t>(strBody.size() + 2)};
    for (const char c : strBody) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

// A picture without libjpeg's JFIF segment, with these segments after its
// start marker and trailing bytes after its end marker.
std::vector<uint8_t> PictureWith(const std::vector<std::vector<uint8_t>>& segments) {
    const std::vector<uint8_t> plain = MakeTestJpeg({.nWidth = 32, .nHeight = 24});
    // The start marker takes bytes 0 and 1, the JFIF marker 2 and 3, its length 4 and 5. As the
    // length counts itself, the segment ends at 4 plus that length: a length of 16 ends it at 20.
    const size_t nJfifEnd = 4 + ((size_t(plain[4]) << 8) | plain[5]);
    std::vector<uint8_t> picture(plain.begin(), plain.begin() + 2);
    for (const std::vector<uint8_t>& segment : segments)
        picture.insert(picture.end(), segment.begin(), segment.end());
    // The tables, frame, scan and end marker follow unchanged, so the added segments stand
    // directly after the start marker.
    picture.insert(picture.end(), plain.begin() + long(nJfifEnd), plain.end());
    for (const char c : std::string("data after the end")) picture.push_back(static_cast<uint8_t>(c));
    return picture;
}

// Keeps APP0 to APP15 and comments in file order, so comparing two results also compares the order
// of their segments.
std::vector<STestJpegSegment> MetadataOf(const std::vector<uint8_t>& jpeg) {
    std::vector<STestJpegSegment> metadata;
    for (const STestJpegSegment& segment : ListJpegSegments(jpeg))
        if ((segment.nMarker >= 0xE0 && segment.nMarker <= 0xEF) || segment.nMarker == 0xFE)
            metadata.push_back(segment);
    return metadata;
}

// The body goes in without marker bytes and length, the form in which ListJpegSegments is
// compared.
STestJpegSegment Expected(int nMarker, const std::string& strBody) {
    return {nMarker, std::vector<uint8_t>(strBody.begin(), strBody.end())};
}

// These bodies contain zero bytes, so each length is given explicitly; without it the string would
// end at the first zero.
const std::string kJfif("JFIF\0\1\2\0\0\1\0\1\0\0", 14);
const std::string kExif("Exif\0\0MM\0\x2a\0\0\0\x08\0\0", 16);
const std::string kMpf("MPF\0MM\0\x2a\0\0\0\x08", 12);
const std::string kIcc("ICC_PROFILE\0\1\1 profile bytes", 29);
const std::string kAdobe("Adobe\0\x64\0\0\0\0\1", 12);
const std::string kComment("a comment\xff\0 with any bytes", 25);

}  // namespace

// The trailing data stays after the new end (see JpegTrailerTest), and with
// it the MPF segment, which points into it; an MPF segment with nothing after
// the picture's end to point at is dropped.
TEST(JpegMarkers, SegmentsAreWrittenByteForByte) {
    // Two segments share the marker 0xE2, with a comment between them, so grouping or sorting by
    // marker would show up as a wrong order.
    const std::vector<uint8_t> input =
        PictureWith({Segment(0xE1, kExif), Segment(0xE2, kMpf), Segment(0xFE, kComment), Segment(0xE2, kIcc),
                     Segment(0xED, "Photoshop 3.0")});
    const std::vector<uint8_t> output = SavedCopy(input, false);
    const std::vector<STestJpegSegment> expected = {Expected(0xE1, kExif), Expected(0xE2, kMpf),
                                                    Expected(0xFE, kComment), Expected(0xE2, kIcc),
                                                    Expected(0xED, "Photoshop 3.0")};
    EXPECT_EQ(MetadataOf(output), expected) << "no JFIF of the encoder's own";
    const std::string strTrailer = "data after the end";
    ASSERT_GT(output.size(), strTrailer.size());
    EXPECT_EQ(std::string(output.end() - long(strTrailer.size()), output.end()), strTrailer);
    EXPECT_EQ(ReadTestJpeg(output).coefficients, ReadTestJpeg(input).coefficients);

    std::vector<uint8_t> withoutTrailer = input;
    // Cutting off the trailer leaves the end marker as the last two bytes. The MPF segment is
    // still in this input, so its absence from the copy comes from the saving.
    withoutTrailer.resize(input.size() - strTrailer.size());
    const std::vector<uint8_t> plain = SavedCopy(withoutTrailer, false);
    EXPECT_EQ(MetadataOf(plain).size(), expected.size() - 1) << "the MPF segment points at nothing";
    // The file must stop right at its end marker, with nothing written after it.
    EXPECT_EQ(plain.end()[-2], 0xFF);
    EXPECT_EQ(plain.end()[-1], 0xD9);
}

namespace {

// The picture's segments with the given one inserted before the first
// segment of the marker nBefore.
std::vector<uint8_t> WithSegmentBefore(const std::vector<uint8_t>& jpeg, int nBefore,
                                       const std::vector<uint8_t>& segment) {
    // Starts behind the two-byte start marker and hops from segment to segment: 2 for the marker
    // plus the length read from the file. Entropy-coded data has no such lengths, so nBefore must
    // occur no later than the first scan header; otherwise the walk leaves the segments.
    size_t nPos = 2;
    while (jpeg[nPos + 1] != nBefore) nPos += 2 + ((size_t(jpeg[nPos + 2]) << 8) | jpeg[nPos + 3]);
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + long(nPos));
    result.insert(result.end(), segment.begin(), segment.end());
    result.insert(result.end(), jpeg.begin() + long(nPos), jpeg.end());
    return result;
}

std::vector<int> MarkersOf(const std::vector<uint8_t>& jpeg) {
    std::vector<int> markers;
    for (const STestJpegSegment& segment : ListJpegSegments(jpeg)) markers.push_back(segment.nMarker);
    return markers;
}

// Whole segment bodies are kept, so two files compare equal only if they also divide their tables
// among segments in the same way.
std::vector<std::vector<uint8_t>> QuantTablesOf(const std::vector<uint8_t>& jpeg) {
    std::vector<std::vector<uint8_t>> tables;
    for (const STestJpegSegment& segment : ListJpegSegments(jpeg))
        if (segment.nMarker == 0xDB) tables.push_back(segment.body);
    // By table number: a file may list them in any order.
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.at(0) < b.at(0); });
    return tables;
}

}  // namespace

// Some cameras write XMP between the frame header and the scan, and some
// files define a quantization table that no component uses; libjpeg's
// encoder alone would move the one before the tables and drop the other.
TEST(JpegMarkers, SegmentAfterTheFrameAndUnusedTableStayWhereTheyWere) {
    const std::string strXmp("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41);
    // The first byte gives 8-bit precision and table number 3; the values 1 to 64 follow, one byte
    // each.
    std::string strUnusedTable(1, '\3');
    for (int k = 0; k < 64; ++k) strUnusedTable += static_cast<char>(k + 1);
    const std::vector<uint8_t> plain = MakeTestJpeg({.nWidth = 32, .nHeight = 24});
    // The inner call puts the XMP segment before the scan header, the outer one then puts the
    // table before the frame header.
    const std::vector<uint8_t> input =
        WithSegmentBefore(WithSegmentBefore(plain, 0xDA, Segment(0xE1, strXmp)), 0xC0, Segment(0xDB, strUnusedTable));
    const std::vector<int> markers = MarkersOf(input);
    // Makes sure the input has the unusual order, or the check on the output would prove nothing.
    ASSERT_LT(std::find(markers.begin(), markers.end(), 0xC0), std::find(markers.begin(), markers.end(), 0xE1));

    const std::vector<uint8_t> output = SavedCopy(input, false);
    std::vector<int> written = MarkersOf(output);
    const auto frame = std::find(written.begin(), written.end(), 0xC0);
    const auto xmp = std::find(written.begin(), written.end(), 0xE1);
    const auto scan = std::find(written.begin(), written.end(), 0xDA);
    // A frame header or XMP segment that is missing gives the end iterator and fails this
    // comparison.
    EXPECT_TRUE(frame < xmp && xmp < scan) << "the XMP segment stands between the frame header and the scan";
    EXPECT_EQ(MetadataOf(output), MetadataOf(input));
    EXPECT_EQ(QuantTablesOf(output), QuantTablesOf(input)) << "the unused table is written too";
    EXPECT_EQ(ReadTestJpeg(output).coefficients, ReadTestJpeg(input).coefficients);
}

// JFIF and Adobe segments tell a decoder how the components map to colours, and the ICC profile
// says what those colours mean, so they survive stripping. Exif, XMP, the comment and the APP12
// segment go. Without stripping all seven stay.
TEST(JpegMarkers, StrippingKeepsOnlyWhatTheColoursNeed) {
    const std::vector<uint8_t> input =
        PictureWith({Segment(0xE0, kJfif), Segment(0xE1, kExif), Segment(0xE2, kIcc),
                     Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)),
                     Segment(0xFE, kComment), Segment(0xEE, kAdobe), Segment(0xEC, "Ducky")});
    const std::vector<STestJpegSegment> expected = {Expected(0xE0, kJfif), Expected(0xE2, kIcc),
                                                    Expected(0xEE, kAdobe)};
    EXPECT_EQ(MetadataOf(SavedCopy(input, true)), expected);
    EXPECT_EQ(MetadataOf(SavedCopy(input, false)).size(), 7u);
}

// An identifier ends at the first zero byte, or is cut when a long body has none. Unprintable
// bytes become \x and two hex digits; the backslash is escaped as well, so an escape cannot be
// confused with text. A comment has no identifier, even when its body is readable. The literal
// with 0x7F is split because the B behind it would be read as another hex digit.
TEST(JpegMarkers, SegmentsAreNamedInPrintableText) {
    const struct {
        int nMarker;
        std::string strBody;
        const char* pszName;
        const char* pszIdentifier;
    } cases[] = {
        {0xE0, kJfif, "APP0", "JFIF"},
        {0xE1, kExif, "APP1", "Exif"},
        {0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33), "APP1", "http://ns.adobe.com/xap/1.0/"},
        {0xE2, kIcc, "APP2", "ICC_PROFILE"},
        {0xEE, kAdobe, "APP14", "Adobe"},
        {0xEF,
         "A\x01\\\x7f"
         "B",
         "APP15", "A\\x01\\x5C\\x7FB"},
        {0xE3, std::string(40, 'x'), "APP3", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {0xE4, "", "APP4", ""},
        {0xFE, "a comment", "COM", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszIdentifier);
        const CJpegSegment segment{c.nMarker, std::vector<uint8_t>(c.strBody.begin(), c.strBody.end())};
        EXPECT_EQ(MarkerName(segment.m_nMarker), c.pszName);
        EXPECT_EQ(SegmentIdentifier(segment), c.pszIdentifier);
    }
}
