/*
 * Builds the JPEG and PNG bytes the tests feed to the program, by three routes: libjpeg compresses
 * generated pixels, existing JPEG bytes are edited, or a file is assembled marker by marker. The
 * edits rest on ListSegments, which turns a byte vector into offsets that SetPrecision and
 * RepeatSmallestScan then patch or copy. The assembled files go through AppendSegment for headers
 * and CBitWriter for coded data. Random generators have fixed seeds, so repeated calls in one
 * build give the same bytes. Failures surface as std::runtime_error.
 */
#include "BadFiles.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace {

// nPos is the segment's 0xFF. The big-endian length after the marker counts its own two bytes but
// not the marker: 00 10 gives 16, of which 14 are body.
size_t ReadLength(const std::vector<uint8_t>& jpeg, size_t nPos) {
    if (nPos + 4 > jpeg.size()) throw std::runtime_error("segment length beyond the end");
    return (size_t{jpeg[nPos + 2]} << 8) | jpeg[nPos + 3];
}

// Entropy-coded data runs to the next marker that is neither a stuffed zero
// nor a restart marker.
size_t EndOfScanData(const std::vector<uint8_t>& jpeg, size_t nPos) {
    // Stops one byte short of the end because a marker needs two. Data cut off before any marker
    // therefore runs to the end of the file.
    while (nPos + 1 < jpeg.size()) {
        const uint8_t nNext = jpeg[nPos + 1];
        if (jpeg[nPos] == 0xFF && nNext != 0 && !(nNext >= 0xD0 && nNext <= 0xD7)) return nPos;
        ++nPos;
    }
    return jpeg.size();
}

// pub must stay the first member: libjpeg hands back a pointer to it, which JumpBack casts to the
// whole struct.
struct SWriterError {
    jpeg_error_mgr pub;
    jmp_buf jumpBuffer;
};

// libjpeg requires that error_exit does not return to it, so this jumps back to the setjmp in
// Compress.
void JumpBack(j_common_ptr pInfo) {
    longjmp(reinterpret_cast<SWriterError*>(pInfo->err)->jumpBuffer, 1);
}

std::vector<uint8_t> MakePixels(const SPixelJpegOptions& options, int nComponents) {
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(options.nWidth) * options.nHeight * nComponents);
    for (int y = 0; y < options.nHeight; ++y) {
        for (int x = 0; x < options.nWidth; ++x) {
            for (int c = 0; c < nComponents; ++c) {
                // Gradient plus noise stays within 40 to 219: 60, plus 0 to 139, plus or minus 20.
                int nValue = options.bFlat ? 128 : 60 + (x * 3 + y * 2 + c * 40) % 140 + noise(generator);
                // Integer division picks band 0 to 7, so levels run from 0 to 210. At width 160, x
                // = 20 starts band 1 with level 30. Banding wins if bFlat is set too.
                if (options.bBanded) nValue = 30 * (8 * x / options.nWidth);
                pixels.push_back(static_cast<uint8_t>(std::clamp(nValue, 0, 255)));
            }
        }
    }
    return pixels;
}

// Holds nothing with a destructor between setjmp and its end.
void Compress(const SPixelJpegOptions& options, const std::vector<uint8_t>& pixels, int nComponents,
              unsigned char** ppOutput, unsigned long* pnSize) {
    SWriterError error;
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = JumpBack;
    // Returns 0 when first called and 1 when JumpBack arrives, which turns a libjpeg error into an
    // exception outside the C code.
    if (setjmp(error.jumpBuffer)) {
        jpeg_destroy_compress(&info);
        throw std::runtime_error("libjpeg could not write the test picture");
    }
    jpeg_create_compress(&info);
    // With a null *ppOutput libjpeg allocates the buffer itself. The pointer and size are final
    // only after jpeg_finish_compress, and the caller frees the buffer.
    jpeg_mem_dest(&info, ppOutput, pnSize);
    info.image_width = static_cast<JDIMENSION>(options.nWidth);
    info.image_height = static_cast<JDIMENSION>(options.nHeight);
    info.input_components = nComponents;
    info.in_color_space = options.bCmyk ? JCS_CMYK : JCS_RGB;
    // Needs in_color_space set first, and resets the coding choices, so quality, arithmetic coding
    // and progression have to follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    info.arith_code = options.bArithmetic ? TRUE : FALSE;
    if (options.bProgressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const size_t nStride = size_t(options.nWidth) * nComponents;
    while (info.next_scanline < info.image_height) {
        JSAMPROW pRow = const_cast<JSAMPROW>(pixels.data() + nStride * info.next_scanline);
        jpeg_write_scanlines(&info, &pRow, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

}  // namespace

std::vector<SJpegSegment> ListSegments(const std::vector<uint8_t>& jpeg) {
    std::vector<SJpegSegment> segments;
    // Skips the two bytes of SOI, which has no length field.
    size_t nPos = 2;
    while (nPos + 1 < jpeg.size()) {
        if (jpeg[nPos] != 0xFF) throw std::runtime_error("no marker where one should be");
        SJpegSegment segment;
        segment.nOffset = nPos;
        segment.nCode = jpeg[nPos + 1];
        if (segment.nCode == 0xD9) break;
        // Two marker bytes plus the length: a segment at offset 2 with length 16 ends its header
        // at 20.
        segment.nHeaderEnd = nPos + 2 + ReadLength(jpeg, nPos);
        segment.nDataEnd =
            segment.nCode == 0xDA ? EndOfScanData(jpeg, segment.nHeaderEnd) : segment.nHeaderEnd;
        segments.push_back(segment);
        nPos = segment.nDataEnd;
    }
    return segments;
}

std::vector<uint8_t> MakePixelJpeg(const SPixelJpegOptions& options) {
    const int nComponents = options.bCmyk ? 4 : 3;
    const std::vector<uint8_t> pixels = MakePixels(options, nComponents);
    unsigned char* pOutput = nullptr;
    unsigned long nSize = 0;
    Compress(options, pixels, nComponents, &pOutput, &nSize);
    std::vector<uint8_t> jpeg(pOutput, pOutput + nSize);
    // libjpeg obtained the buffer with malloc, so it is released with free once copied.
    std::free(pOutput);
    return jpeg;
}

std::vector<uint8_t> SetPrecision(std::vector<uint8_t> jpeg, uint8_t nBits) {
    for (const SJpegSegment& segment : ListSegments(jpeg)) {
        // Frame headers use 0xC0 to 0xCF, except 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
        // (arithmetic conditioning).
        const bool bFrame = segment.nCode >= 0xC0 && segment.nCode <= 0xCF && segment.nCode != 0xC4 &&
                            segment.nCode != 0xC8 && segment.nCode != 0xCC;
        if (!bFrame) continue;
        // The precision byte follows the marker and length, two bytes each. The coded data is left
        // as it was.
        jpeg.at(segment.nOffset + 4) = nBits;
        return jpeg;
    }
    throw std::runtime_error("no frame header");
}

std::vector<uint8_t> RepeatSmallestScan(const std::vector<uint8_t>& jpeg, int nTimes) {
    const std::vector<SJpegSegment> segments = ListSegments(jpeg);
    const SJpegSegment* pSmallest = nullptr;
    for (const SJpegSegment& segment : segments) {
        if (segment.nCode != 0xDA) continue;
        // Header and data count together; on a tie the earlier scan stays.
        if (pSmallest == nullptr ||
            segment.nDataEnd - segment.nOffset < pSmallest->nDataEnd - pSmallest->nOffset)
            pSmallest = &segment;
    }
    if (pSmallest == nullptr) throw std::runtime_error("no scan");
    // The copies go after the last segment and before EOI, so they follow all the tables and scans
    // already there.
    const size_t nEnd = segments.back().nDataEnd;
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(nEnd));
    for (int i = 0; i < nTimes; ++i)
        result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pSmallest->nOffset),
                      jpeg.begin() + static_cast<std::ptrdiff_t>(pSmallest->nDataEnd));
    result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(nEnd), jpeg.end());
    return result;
}

namespace {

// Bits into bytes as an entropy coder writes them: a 0xFF byte is followed
// by a stuffed zero, and the last byte is filled with ones.
class CBitWriter {
public:
    explicit CBitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void Put(uint32_t nBits, int nCount) {
        for (int i = nCount - 1; i >= 0; --i) {
            // Highest bit first. Put(0x3FFF, 15) sends a 0 and fourteen ones: 0x7F is emitted and
            // seven ones wait. Finish adds one more, giving 0xFF and its stuffed zero.
            m_nByte = static_cast<uint8_t>((m_nByte << 1) | ((nBits >> i) & 1));
            if (++m_nFilled == 8) Emit();
        }
    }
    // Zero bits by the byte, for scans that are nothing else.
    void PutZeroBytes(size_t nCount) { m_out.insert(m_out.end(), nCount, 0); }
    void Finish() {
        while (m_nFilled != 0) Put(1, 1);
    }

private:
    void Emit() {
        m_out.push_back(m_nByte);
        if (m_nByte == 0xFF) m_out.push_back(0);
        m_nByte = 0;
        m_nFilled = 0;
    }

    std::vector<uint8_t>& m_out;
    uint8_t m_nByte = 0;
    // Bits waiting in m_nByte, 0 to 7 between calls. PutZeroBytes bypasses them, so it belongs on
    // a byte boundary.
    int m_nFilled = 0;
};

void AppendSegment(std::vector<uint8_t>& out, uint8_t nCode, const std::vector<uint8_t>& body) {
    // The length includes its own two bytes, so a body may hold at most 65533.
    const size_t nLength = body.size() + 2;
    out.insert(out.end(), {0xFF, nCode, static_cast<uint8_t>(nLength >> 8), static_cast<uint8_t>(nLength)});
    out.insert(out.end(), body.begin(), body.end());
}

// A table of one symbol, whose code is the single bit 0.
std::vector<uint8_t> OneSymbolTable(uint8_t nClassAndId, uint8_t nSymbol) {
    // The class and id, sixteen counts of codes by length, the symbol.
    std::vector<uint8_t> body(1 + 16 + 1, 0);
    body[0] = nClassAndId;
    // One code of length 1; Huffman codes are assigned from zero upwards, hence the bit 0.
    body[1] = 1;
    body[17] = nSymbol;
    return body;
}

}  // namespace

std::vector<uint8_t> MakeCraftedJpeg(const SCraftedJpegOptions& options) {
    constexpr uint8_t kEobRun14 = 0xE0;  // a run of 2^14 blocks plus 14 extra bits
    constexpr uint32_t kLongestRun = 32767;
    // Partial blocks at the right and bottom edges count as whole ones.
    const uint64_t nBlocks = uint64_t((options.nWidth + 7) / 8) * uint64_t((options.nHeight + 7) / 8);
    std::vector<uint8_t> out = {0xFF, 0xD8};
    // Table 0, every step 1.
    std::vector<uint8_t> quantization(1 + 64, 1);
    quantization[0] = 0;
    AppendSegment(out, 0xDB, quantization);
    // Sample precision, height before width, then one component: id 1, sampling 1x1, quantization
    // table 0.
    AppendSegment(
        out, options.bProgressive ? 0xC2 : 0xC0,
        {8, static_cast<uint8_t>(options.nHeight >> 8), static_cast<uint8_t>(options.nHeight),
         static_cast<uint8_t>(options.nWidth >> 8), static_cast<uint8_t>(options.nWidth), 1, 1, 0x11, 0});
    // Splits the padding at the segment limit: 2100000 bytes become 32 full comments and one of
    // 2944.
    for (size_t nLeft = options.nPaddingBytes; nLeft > 0;) {
        const size_t nBody = std::min<size_t>(nLeft, 65533);
        AppendSegment(out, 0xFE, std::vector<uint8_t>(nBody, 'x'));
        nLeft -= nBody;
    }
    AppendSegment(out, 0xC4, OneSymbolTable(0x00, 0));
    // AC symbol 0 ends a baseline block at once; the progressive symbol starts a run of empty
    // blocks.
    AppendSegment(out, 0xC4, OneSymbolTable(0x10, options.bProgressive ? kEobRun14 : 0));
    // Ss, Se, Ah/Al: the whole block at once, or the DC alone first.
    AppendSegment(out, 0xDA, {1, 1, 0x00, 0, static_cast<uint8_t>(options.bProgressive ? 0 : 63), 0});
    // Baseline spends a DC and an AC bit per block: 16384 x 16384 pixels are 4194304 blocks, so
    // 1048576 bytes.
    if (options.bScanData) CBitWriter(out).PutZeroBytes((nBlocks * (options.bProgressive ? 1 : 2) + 7) / 8);
    for (int nScan = 0; nScan < options.nAcScans; ++nScan) {
        AppendSegment(out, 0xDA, {1, 1, 0x00, 1, 63, 0});
        if (!options.bScanData) continue;
        // A new writer per scan, since a scan's data starts on a byte boundary.
        CBitWriter bits(out);
        // The code 0, then 14 extra bits of ones.
        for (uint64_t nDone = 0; nDone < nBlocks; nDone += kLongestRun) bits.Put(0x3FFF, 15);
        bits.Finish();
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::vector<uint8_t> MakePng(int nWidth, int nHeight) {
    std::mt19937 generator(11);
    std::uniform_int_distribution<int> noise(-20, 20);
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            auto level = [&](int nBase) { return std::clamp(nBase + noise(generator), 0, 255); };
            image.setPixel(x, y, qRgb(level(x % 200 + 30), level(y % 180 + 40), level((x + y) % 160 + 50)));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("Qt could not write the PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
