#include "PictureEnd.h"

#include <QFile>
#include <cstdint>

namespace {

uint32_t Little(const QByteArray& bytes, qsizetype nAt, int nWidth) {
    uint32_t nValue = 0;
    for (int i = nWidth - 1; i >= 0; --i) nValue = nValue << 8 | static_cast<uint8_t>(bytes[nAt + i]);
    return nValue;
}

// The pixel data starts at the file header's offset; uncompressed rows are
// padded to four bytes, compressed data is as long as the header says.
bool BmpEndsEarly(const QByteArray& header, qint64 nFileBytes) {
    constexpr qsizetype kFileHeader = 14;
    if (header.size() < kFileHeader + 16) return false;
    const uint64_t nDataStart = Little(header, 10, 4);
    const uint32_t nInfoSize = Little(header, kFileHeader, 4);
    int64_t nWidth = 0;
    int64_t nHeight = 0;
    uint32_t nBits = 0;
    uint32_t nCompression = 0;
    uint64_t nImageBytes = 0;
    if (nInfoSize == 12) {
        nWidth = Little(header, kFileHeader + 4, 2);
        nHeight = Little(header, kFileHeader + 6, 2);
        nBits = Little(header, kFileHeader + 10, 2);
    } else if (nInfoSize >= 40 && header.size() >= kFileHeader + 24) {
        nWidth = static_cast<int32_t>(Little(header, kFileHeader + 4, 4));
        nHeight = static_cast<int32_t>(Little(header, kFileHeader + 8, 4));
        nBits = Little(header, kFileHeader + 14, 2);
        nCompression = Little(header, kFileHeader + 16, 4);
        nImageBytes = header.size() >= kFileHeader + 24 ? Little(header, kFileHeader + 20, 4) : 0;
    } else {
        return false;
    }
    constexpr uint32_t kRgb = 0;
    constexpr uint32_t kBitFields = 3;
    uint64_t nNeeded = 0;
    if (nCompression == kRgb || nCompression == kBitFields) {
        const uint64_t nStride = (uint64_t(nBits) * uint64_t(nWidth < 0 ? -nWidth : nWidth) + 31) / 32 * 4;
        nNeeded = nStride * uint64_t(nHeight < 0 ? -nHeight : nHeight);
    } else {
        nNeeded = nImageBytes;
    }
    return nDataStart + nNeeded > uint64_t(nFileBytes);
}

// Blocks after the screen descriptor: extensions and images, each with its
// data in sub-blocks ending with an empty one, then the trailer. A file that
// ends between blocks is whole, even without its trailer.
bool GifEndsEarly(const QByteArray& bytes) {
    const qsizetype nSize = bytes.size();
    auto colourTable = [](uint8_t nFlags) { return (nFlags & 0x80) ? 3 * (qsizetype{2} << (nFlags & 7)) : 0; };
    auto at = [&bytes](qsizetype n) { return static_cast<uint8_t>(bytes[n]); };
    if (nSize < 13) return true;
    qsizetype nPos = 13 + colourTable(at(10));
    // Past the sub-blocks from nPos on; false when the file ends among them.
    auto skipSubBlocks = [&]() {
        for (;;) {
            if (nPos >= nSize) return false;
            const uint8_t nLength = at(nPos++);
            if (nLength == 0) return true;
            nPos += nLength;
        }
    };
    while (nPos < nSize) {
        const uint8_t nBlock = at(nPos++);
        if (nBlock == 0x3B) return false;
        if (nBlock == 0x21) {
            ++nPos;  // the extension's label
        } else if (nBlock == 0x2C) {
            if (nPos + 9 > nSize) return true;
            nPos += 9 + colourTable(at(nPos + 8));
            ++nPos;  // the LZW code size
        } else {
            return false;  // not a block Qt's reader knows either: its own judgement stands
        }
        if (!skipSubBlocks()) return true;
    }
    return nPos > nSize;
}

}  // namespace

bool EndsBeforeItsPicture(const QString& strPath, const QByteArray& format) {
    const QByteArray kind = format.toLower();
    if (kind != "bmp" && kind != "gif") return false;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (kind == "bmp") return BmpEndsEarly(file.read(64), file.size());
    return GifEndsEarly(file.readAll());
}
