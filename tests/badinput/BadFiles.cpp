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

size_t ReadLength(const std::vector<uint8_t>& jpeg, size_t nPos) {
    if (nPos + 4 > jpeg.size()) throw std::runtime_error("segment length beyond the end");
    return (size_t{jpeg[nPos + 2]} << 8) | jpeg[nPos + 3];
}

// Entropy-coded data runs to the next marker that is neither a stuffed zero
// nor a restart marker.
size_t EndOfScanData(const std::vector<uint8_t>& jpeg, size_t nPos) {
    while (nPos + 1 < jpeg.size()) {
        const uint8_t nNext = jpeg[nPos + 1];
        if (jpeg[nPos] == 0xFF && nNext != 0 && !(nNext >= 0xD0 && nNext <= 0xD7)) return nPos;
        ++nPos;
    }
    return jpeg.size();
}

struct SWriterError {
    jpeg_error_mgr pub;
    jmp_buf jumpBuffer;
};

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
                const int nValue =
                    options.bFlat ? 128 : 60 + (x * 3 + y * 2 + c * 40) % 140 + noise(generator);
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
    if (setjmp(error.jumpBuffer)) {
        jpeg_destroy_compress(&info);
        throw std::runtime_error("libjpeg could not write the test picture");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, ppOutput, pnSize);
    info.image_width = static_cast<JDIMENSION>(options.nWidth);
    info.image_height = static_cast<JDIMENSION>(options.nHeight);
    info.input_components = nComponents;
    info.in_color_space = options.bCmyk ? JCS_CMYK : JCS_RGB;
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
    size_t nPos = 2;
    while (nPos + 1 < jpeg.size()) {
        if (jpeg[nPos] != 0xFF) throw std::runtime_error("no marker where one should be");
        SJpegSegment segment;
        segment.nOffset = nPos;
        segment.nCode = jpeg[nPos + 1];
        if (segment.nCode == 0xD9) break;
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
    std::free(pOutput);
    return jpeg;
}

std::vector<uint8_t> SetPrecision(std::vector<uint8_t> jpeg, uint8_t nBits) {
    for (const SJpegSegment& segment : ListSegments(jpeg)) {
        const bool bFrame = segment.nCode >= 0xC0 && segment.nCode <= 0xCF && segment.nCode != 0xC4 &&
                            segment.nCode != 0xC8 && segment.nCode != 0xCC;
        if (!bFrame) continue;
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
        if (pSmallest == nullptr ||
            segment.nDataEnd - segment.nOffset < pSmallest->nDataEnd - pSmallest->nOffset)
            pSmallest = &segment;
    }
    if (pSmallest == nullptr) throw std::runtime_error("no scan");
    const size_t nEnd = segments.back().nDataEnd;
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(nEnd));
    for (int i = 0; i < nTimes; ++i)
        result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pSmallest->nOffset),
                      jpeg.begin() + static_cast<std::ptrdiff_t>(pSmallest->nDataEnd));
    result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(nEnd), jpeg.end());
    return result;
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
