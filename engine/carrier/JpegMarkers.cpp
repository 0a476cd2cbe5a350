/*
 * Carries the APPn and COM segments of a JPEG from the input to the output, on the same side of
 * the frame header where their places are known, along with quantization tables that no component
 * uses. A raw pass over the file finds where each segment stood, and those places are matched by
 * order with the markers libjpeg saved. Segments from before the frame are written directly; the
 * rest wait for a hook in libjpeg's marker writer, which finds them through client_data. The
 * extras and the segments must therefore live until the frame header is written. Offsets in a
 * multi-picture index are rewritten separately, in the segment's own bytes.
 */
#include "carrier/JpegMarkers.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jpegint.h>  // the encoder's marker writer, whose frame header is extended
// clang-format on

#include <cstring>
#include <iterator>

namespace {

// The length field has two bytes and counts itself, so no segment's data exceeds this limit and
// libjpeg saves each one whole.
constexpr unsigned kLongestSegment = 0xFFFF;
constexpr size_t kLongestIdentifier = 32;

// Compares by length rather than as a string, so a prefix may include its terminating zero.
bool StartsWith(const CJpegSegment& segment, const char* szPrefix, size_t nLength) {
    return segment.m_data.size() >= nLength && std::memcmp(segment.m_data.data(), szPrefix, nLength) == 0;
}

constexpr int kMarkerSof0 = 0xC0;
constexpr int kMarkerSof15 = 0xCF;
constexpr int kMarkerDht = 0xC4;
constexpr int kMarkerJpg = 0xC8;
constexpr int kMarkerDac = 0xCC;
constexpr int kMarkerRst0 = 0xD0;
constexpr int kMarkerRst7 = 0xD7;
constexpr int kMarkerSos = 0xDA;
constexpr int kMarkerDqt = 0xDB;
constexpr int kMarkerTem = 0x01;

// The range 0xC0 to 0xCF also holds three codes that start no frame, which have to be left out.
bool IsFrameMarker(int nMarker) {
    return nMarker >= kMarkerSof0 && nMarker <= kMarkerSof15 && nMarker != kMarkerDht && nMarker != kMarkerJpg &&
           nMarker != kMarkerDac;
}

bool IsKeptMarker(int nMarker) {
    return (nMarker >= JPEG_APP0 && nMarker <= JPEG_APP0 + 15) || nMarker == JPEG_COM;
}

// The zigzag order a DQT segment lists a table's 64 values in, as places of
// the natural (row-major) order that libjpeg keeps them in.
constexpr int kNaturalOrder[DCTSIZE2] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

bool IsUsedByFrame(const jpeg_compress_struct& info, int nTable) {
    for (int c = 0; c < info.num_components; ++c)
        if (info.comp_info[c].quant_tbl_no == nTable) return true;
    return false;
}

// As libjpeg writes a table: 8-bit values where they all fit a byte.
void WriteQuantTable(j_compress_ptr pInfo, int nTable, JQUANT_TBL& table) {
    bool bWide = false;
    for (const UINT16 nValue : table.quantval) bWide = bWide || nValue > 255;
    // The length passed here leaves out the two bytes of the length field itself: 65 for byte
    // values, 129 for wide ones.
    jpeg_write_m_header(pInfo, kMarkerDqt, 1 + DCTSIZE2 * (bWide ? 2u : 1u));
    // The high four bits give the precision and the low four the table number, so a wide table 2
    // is written as 0x12.
    jpeg_write_m_byte(pInfo, nTable + (bWide ? 0x10 : 0));
    for (const int nPlace : kNaturalOrder) {
        if (bWide) jpeg_write_m_byte(pInfo, table.quantval[nPlace] >> 8);
        jpeg_write_m_byte(pInfo, table.quantval[nPlace] & 0xFF);
    }
    // Tells libjpeg, and the hook's own test, that this table is already in the output.
    table.sent_table = TRUE;
}

// Called by libjpeg in place of its own frame header writer, inside
// jpeg_finish_compress.
void WriteFrameHeaderWithExtras(j_compress_ptr pInfo) {
    const auto& extras = *static_cast<const SJpegFrameExtras*>(pInfo->client_data);
    for (int n = 0; n < NUM_QUANT_TBLS; ++n) {
        JQUANT_TBL* pTable = pInfo->quant_tbl_ptrs[n];
        // Tables that a component uses are left to libjpeg's writer, called below. What remains
        // are those the input defined, which would otherwise be lost.
        if (extras.inputTables[n] && pTable != nullptr && !pTable->sent_table && !IsUsedByFrame(*pInfo, n))
            WriteQuantTable(pInfo, n, *pTable);
    }
    (*extras.pWriteFrameHeader)(pInfo);
    // These come after the call above, since they stood behind the frame header in the input too.
    for (size_t i = 0; i < extras.nSegments; ++i) {
        const CJpegSegment& segment = extras.pSegments[i];
        if (!segment.m_bAfterFrame) continue;
        jpeg_write_marker(pInfo, segment.m_nMarker, segment.m_data.data(),
                          static_cast<unsigned>(segment.m_data.size()));
    }
}

// Reads and patches numbers in either byte order, at offsets from the start of the bytes given.
// Neither Get nor Put32 checks its range, so callers ask Has first. Anything that does not begin
// with "II" is read as big-endian.
class CTiffReader {
public:
    CTiffReader(uint8_t* pBytes, size_t nBytes) : m_pBytes(pBytes), m_nBytes(nBytes) {
        m_bLittle = nBytes >= 2 && pBytes[0] == 'I' && pBytes[1] == 'I';
    }
    // Subtracting instead of adding keeps a huge count from wrapping: in 100 bytes, 4 bytes at
    // offset 96 fit and at 97 do not.
    bool Has(uint64_t nOffset, uint64_t nCount) const { return nOffset <= m_nBytes && nCount <= m_nBytes - nOffset; }
    uint32_t Get(uint64_t nOffset, int nWidth) const {
        uint32_t nValue = 0;
        for (int i = 0; i < nWidth; ++i) {
            // Takes the most significant byte first: the little-endian bytes 2A 00 are read from
            // the back and give 42.
            const uint32_t nByte = m_pBytes[nOffset + (m_bLittle ? nWidth - 1 - i : i)];
            nValue = nValue << 8 | nByte;
        }
        return nValue;
    }
    void Put32(uint64_t nOffset, uint32_t nValue) {
        for (int i = 0; i < 4; ++i) {
            const int nShift = m_bLittle ? 8 * i : 8 * (3 - i);
            m_pBytes[nOffset + i] = static_cast<uint8_t>(nValue >> nShift);
        }
    }

private:
    uint8_t* m_pBytes;
    size_t m_nBytes;
    bool m_bLittle = false;
};

constexpr uint16_t kMpEntryTag = 0xB002;
constexpr size_t kMpEntryBytes = 16;

}  // namespace

bool IsMultiPicture(const CJpegSegment& segment) {
    return segment.m_nMarker == JPEG_APP0 + 2 && StartsWith(segment, "MPF\0", 4);
}

// Lists the kept segments up to the first scan header. A file that breaks off or has a bad length
// yields those found so far, and one without a start-of-image marker yields none. The stream's
// position is moved.
std::vector<SJpegSegmentPlace> LocateSegments(FILE* pFile) {
    std::vector<SJpegSegmentPlace> places;
    if (fseeko(pFile, 0, SEEK_SET) != 0 || getc(pFile) != 0xFF || getc(pFile) != 0xD8) return places;
    // The number of bytes consumed, and so the offset of the next one; it has to follow each getc
    // and seek.
    uint64_t nOffset = 2;
    bool bAfterFrame = false;
    for (;;) {
        int nByte = getc(pFile);
        ++nOffset;
        while (nByte != 0xFF && nByte != EOF) {
            nByte = getc(pFile);
            ++nOffset;
        }
        // Any number of 0xFF bytes may precede a marker's code; the loop leaves the code in nByte.
        while (nByte == 0xFF) {
            nByte = getc(pFile);
            ++nOffset;
        }
        if (nByte == EOF || nByte == kMarkerSos || nByte == JPEG_EOI) return places;
        // These codes have no length field, so reading one would take the bytes of the next marker
        // for a length.
        if (nByte == 0 || nByte == kMarkerTem || (nByte >= kMarkerRst0 && nByte <= kMarkerRst7)) continue;
        // Points at the 0xFF directly before the code, after any fill bytes: with the code at byte
        // 3, nOffset is 4 and the marker starts at 2.
        const uint64_t nMarkerOffset = nOffset - 2;
        const int nHigh = getc(pFile);
        const int nLow = getc(pFile);
        if (nHigh == EOF || nLow == EOF) return places;
        const auto nLength = static_cast<uint32_t>(nHigh << 8 | nLow);
        if (nLength < 2) return places;
        if (IsKeptMarker(nByte)) places.push_back({nByte, nMarkerOffset, nLength - 2, bAfterFrame});
        bAfterFrame = bAfterFrame || IsFrameMarker(nByte);
        // The length's own two bytes are already read, so a length of 16 seeks 14 bytes ahead
        // while nOffset grows by 16.
        if (fseeko(pFile, nLength - 2, SEEK_CUR) != 0) return places;
        nOffset += nLength;
    }
}

// Call this before the header is read: libjpeg drops these markers unless it was told to save
// them.
void KeepSegmentsWhenReading(jpeg_decompress_struct& info) {
    jpeg_save_markers(&info, JPEG_COM, kLongestSegment);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&info, JPEG_APP0 + n, kLongestSegment);
}

std::vector<CJpegSegment> CollectSegments(const jpeg_decompress_struct& info,
                                          const std::vector<SJpegSegmentPlace>& places) {
    std::vector<CJpegSegment> segments;
    // Places are used only if each one compared agrees in marker and length. A single mismatch
    // drops them all, since a shifted pairing would put segments on the wrong side of the frame.
    bool bPlacesAgree = !places.empty();
    for (jpeg_saved_marker_ptr pMarker = info.marker_list; pMarker != nullptr; pMarker = pMarker->next) {
        CJpegSegment segment;
        segment.m_nMarker = pMarker->marker;
        // A copy, because libjpeg frees its marker list along with the decompressor.
        segment.m_data.assign(pMarker->data, pMarker->data + pMarker->data_length);
        const size_t i = segments.size();
        // Saved markers beyond the last place are no mismatch: the raw pass stops at the first
        // scan header, while libjpeg can save markers after it.
        if (i < places.size())
            bPlacesAgree = bPlacesAgree && places[i].nMarker == pMarker->marker &&
                           places[i].nDataBytes == pMarker->original_length;
        segments.push_back(std::move(segment));
    }
    if (!bPlacesAgree) return segments;
    for (size_t i = 0; i < segments.size(); ++i) {
        // A segment without a place was met after the first scan header, and so after the frame;
        // its input offset is left unset.
        segments[i].m_bAfterFrame = i >= places.size() || places[i].bAfterFrame;
        if (i < places.size()) segments[i].m_nInputOffset = places[i].nOffset;
    }
    return segments;
}

// libjpeg takes markers only after compression has started and before any image data is written.
// Segments from behind the frame are skipped here and left to the hook.
void WriteSegments(jpeg_compress_struct& info, const CJpegSegment* pSegments, size_t nSegments) {
    for (size_t i = 0; i < nSegments; ++i) {
        if (pSegments[i].m_bAfterFrame) continue;
        jpeg_write_marker(&info, pSegments[i].m_nMarker, pSegments[i].m_data.data(),
                          static_cast<unsigned>(pSegments[i].m_data.size()));
    }
}

// libjpeg writes the start-of-image marker alone before them (the encoder
// writes no JFIF or Adobe segment of its own), then each segment as its
// marker, its length field and its data.
uint64_t OffsetOfSegmentData(const CJpegSegment* pSegments, size_t nSegment) {
    // Two bytes of start-of-image, then four of marker and length before each segment's data:
    // behind one segment of 14 bytes, the next one's data starts at 2 + 18 + 4 = 24. The result
    // holds only for a segment that is itself written before the frame.
    uint64_t nOffset = 2;
    for (size_t i = 0; i < nSegment; ++i)
        if (!pSegments[i].m_bAfterFrame) nOffset += 4 + pSegments[i].m_data.size();
    return nOffset + 4;
}

void WriteExtrasAtFrame(jpeg_compress_struct& info, const jpeg_decompress_struct& input, SJpegFrameExtras& extras,
                        const CJpegSegment* pSegments, size_t nSegments) {
    static_assert(NUM_QUANT_TBLS == std::size(SJpegFrameExtras{}.inputTables));
    for (int n = 0; n < NUM_QUANT_TBLS; ++n) extras.inputTables[n] = input.quant_tbl_ptrs[n] != nullptr;
    // Saved before it is replaced, so that the hook can call it. The marker writer must already
    // exist, and this must run once per compressor: a second call would save the hook itself,
    // which would then call itself without end.
    extras.pWriteFrameHeader = info.marker->write_frame_header;
    extras.pSegments = pSegments;
    extras.nSegments = nSegments;
    info.client_data = &extras;
    info.marker->write_frame_header = WriteFrameHeaderWithExtras;
}

// The entries are found through the segment's TIFF structure: a byte order,
// the offset of its index IFD, and in it the MP Entry tag, whose value is a
// list of 16 bytes per picture: attributes, size, offset (0 for the first
// picture), two dependent picture numbers.
void MoveMultiPictureEntries(CJpegSegment& segment, uint64_t nOldBase, uint64_t nOldEnd, uint64_t nNewBase,
                             uint64_t nNewEnd) {
    // Offsets and sizes in the index have 32 bits, so an output that ends beyond them leaves the
    // segment as it was.
    if (!IsMultiPicture(segment) || nNewEnd > UINT32_MAX) return;
    // Offsets in the index count from the byte order mark, which follows the four bytes of the
    // identifier.
    CTiffReader tiff(segment.m_data.data() + 4, segment.m_data.size() - 4);
    if (!tiff.Has(0, 8) || tiff.Get(2, 2) != 42) return;
    const uint32_t nIfd = tiff.Get(4, 4);
    if (!tiff.Has(nIfd, 2)) return;
    const uint32_t nTags = tiff.Get(nIfd, 2);
    // An IFD entry has 12 bytes: tag, type, count and value. The tag count comes from the file, so
    // each entry is checked against the segment's size, in 64 bits so that the sum cannot wrap.
    for (uint32_t t = 0; t < nTags && tiff.Has(nIfd + 2 + 12 * uint64_t{t}, 12); ++t) {
        const uint64_t nTag = nIfd + 2 + 12 * uint64_t{t};
        if (tiff.Get(nTag, 2) != kMpEntryTag) continue;
        const uint32_t nCount = tiff.Get(nTag + 4, 4);
        const uint32_t nList = tiff.Get(nTag + 8, 4);
        // Visits whole entries only: a count of 40 bytes gives two, and the 8 left over are
        // ignored.
        for (uint64_t nEntry = nList; nEntry + kMpEntryBytes <= uint64_t{nList} + nCount &&
                                      tiff.Has(nEntry, kMpEntryBytes);
             nEntry += kMpEntryBytes) {
            const uint32_t nStart = tiff.Get(nEntry + 8, 4);
            // The first picture starts the file, so its new size is simply where it now ends.
            if (nStart == 0) {
                tiff.Put32(nEntry + 4, static_cast<uint32_t>(nNewEnd));
                continue;
            }
            const uint64_t nOldAt = nOldBase + nStart;
            // A position within the first picture has no counterpart behind its new end, so the
            // entry keeps its value.
            if (nOldAt < nOldEnd) continue;
            // Data behind the first picture keeps its distance from that picture's end. With the
            // base moving from 100 to 120 and the end from 5000 to 5300, an offset of 5000 means
            // byte 5100, which moves to 5400 and is stored as 5280.
            const uint64_t nNewAt = nOldAt - nOldEnd + nNewEnd;
            // A position before the base would wrap around in the unsigned subtraction below.
            if (nNewAt < nNewBase || nNewAt - nNewBase > UINT32_MAX) continue;
            tiff.Put32(nEntry + 8, static_cast<uint32_t>(nNewAt - nNewBase));
        }
    }
}

// The identifier is tested along with the marker because applications share the codes: APP2
// carries both colour profiles and multi-picture indexes.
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

// Gives printable text up to the first zero byte, from at most 32 bytes of data. A comment has no
// identifier, only free text, so its result is empty.
std::string SegmentIdentifier(const CJpegSegment& segment) {
    std::string strIdentifier;
    if (segment.m_nMarker == JPEG_COM) return strIdentifier;
    for (size_t i = 0; i < segment.m_data.size() && i < kLongestIdentifier && segment.m_data[i] != 0; ++i) {
        const uint8_t nByte = segment.m_data[i];
        // The backslash is escaped too, so that one in the data cannot be mistaken for the start
        // of an escape.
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
