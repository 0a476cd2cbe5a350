#include "support/TestJpeg.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "support/TempDir.h"

namespace {

// pub must stay the first member: libjpeg keeps a pointer to it, and JumpBack casts that pointer
// back to the whole struct.
struct SHelperError {
    jpeg_error_mgr pub;
    jmp_buf jumpBuffer;
    char szMessage[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// the failing object still holds the message's parameters.
void JumpBack(j_common_ptr pInfo) {
    auto* pError = reinterpret_cast<SHelperError*>(pInfo->err);
    (*pInfo->err->format_message)(pInfo, pError->szMessage);
    longjmp(pError->jumpBuffer, 1);
}

// Drops warnings and trace messages, so damaged data that libjpeg can work around passes without a
// sign.
void Silent(j_common_ptr, int) {}

jpeg_error_mgr* InitError(SHelperError& error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = JumpBack;
    error.pub.emit_message = Silent;
    error.szMessage[0] = '\0';
    return &error.pub;
}

// The work must hold nothing with a destructor: a libjpeg error jumps out of it.
template <typename TWork>
void RunGuarded(SHelperError& error, TWork& work) {
    // setjmp returns 0 when it arms the buffer and 1 when JumpBack lands here. The exception is
    // thrown from this frame, so it never has to unwind through libjpeg's C code. The buffer is
    // valid only while this call runs, so a libjpeg call that can fail belongs inside the work.
    if (setjmp(error.jumpBuffer)) throw std::runtime_error(std::string("libjpeg: ") + error.szMessage);
    work();
}

// Owns both libjpeg objects of one helper call.
struct SCodecs {
    // Zeroing leaves the memory manager pointers null, which lets the destructor destroy an object
    // that was never created. The error managers are attached here because the create calls can
    // already fail.
    SCodecs() {
        std::memset(&decompress, 0, sizeof decompress);
        std::memset(&compress, 0, sizeof compress);
        decompress.err = InitError(decompressError);
        compress.err = InitError(compressError);
    }
    ~SCodecs() {
        jpeg_destroy_decompress(&decompress);
        jpeg_destroy_compress(&compress);
        // jpeg_mem_dest allocates its buffer with malloc and leaves it to the caller; when nothing
        // was written the pointer is null and free ignores it.
        free(pOutput);
    }
    SHelperError decompressError;
    SHelperError compressError;
    jpeg_decompress_struct decompress;
    jpeg_compress_struct compress;
    unsigned char* pOutput = nullptr;
    unsigned long nOutputSize = 0;
};

// The pixels are interleaved, row by row, and depend only on the options: the seed feeds both the
// noise and the phase of the sine.
std::vector<uint8_t> MakePixels(const STestJpegOptions& options) {
    std::mt19937 generator(options.nSeed);
    std::uniform_int_distribution<int> noise(-24, 24);
    // A ramp of at most about 128 levels across the picture: steeper and large
    // pictures would clip to flat black and white over most of their area.
    const double dRamp = 0.5 * std::min(1.0, 128.0 / std::max(options.nWidth, options.nHeight));
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(options.nWidth) * options.nHeight * options.nComponents);
    for (int y = 0; y < options.nHeight; ++y) {
        for (int x = 0; x < options.nWidth; ++x) {
            for (int c = 0; c < options.nComponents; ++c) {
                // For a 1024 x 1024 picture dRamp is 0.0625, so the ramp adds about 64 at the top
                // right and takes as much away at the bottom left.
                double dSmooth = 128 + 70 * std::sin(0.09 * x + 1.7 * c + options.nSeed) +
                                 40 * std::cos(0.06 * y - 0.8 * c) + dRamp * (x - y);
                int nValue = static_cast<int>(dSmooth) + noise(generator);
                pixels.push_back(static_cast<uint8_t>(std::clamp(nValue, 0, 255)));
            }
        }
    }
    return pixels;
}

const char kComment[] = "made by the tests";
// "Exif\0\0" and an empty big-endian TIFF header.
const unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};

// Copies the bytes out, because the buffer is freed along with the codecs.
std::vector<uint8_t> TakeOutput(SCodecs& codecs) {
    return std::vector<uint8_t>(codecs.pOutput, codecs.pOutput + codecs.nOutputSize);
}

// The arrays belong to the decompress object and live as long as codecs does. jpeg_mem_src keeps a
// pointer to the input rather than a copy, so jpeg must stay alive while it is read.
void ReadCoefficientArrays(SCodecs& codecs, const std::vector<uint8_t>& jpeg, jvirt_barray_ptr*& pArrays) {
    auto work = [&] {
        jpeg_create_decompress(&codecs.decompress);
        jpeg_mem_src(&codecs.decompress, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&codecs.decompress, TRUE);
        pArrays = jpeg_read_coefficients(&codecs.decompress);
    };
    RunGuarded(codecs.decompressError, work);
}

// Visits every block of the image in traversal order.
template <typename TVisit>
void ForEachBlock(SCodecs& codecs, jvirt_barray_ptr* pArrays, boolean bWritable, TVisit& visit) {
    j_decompress_ptr pInfo = &codecs.decompress;
    for (int c = 0; c < pInfo->num_components; ++c) {
        const jpeg_component_info& component = pInfo->comp_info[c];
        // Counts the component's real blocks, without the padding blocks that fill up the last
        // MCU.
        for (JDIMENSION nRow = 0; nRow < component.height_in_blocks; ++nRow) {
            // Block rows are fetched one at a time, since libjpeg may keep part of an array
            // outside memory; bWritable tells it that the row will be changed. The fetch can raise
            // an error, so callers run this under RunGuarded.
            JBLOCKARRAY pRow = (*pInfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(pInfo),
                                                                 pArrays[c], nRow, 1, bWritable);
            for (JDIMENSION nCol = 0; nCol < component.width_in_blocks; ++nCol) visit(pRow[0][nCol]);
        }
    }
}

}  // namespace

std::vector<uint8_t> MakeTestJpeg(const STestJpegOptions& options) {
    if (options.nComponents != 1 && options.nComponents != 3)
        throw std::invalid_argument("1 or 3 components");
    std::vector<uint8_t> pixels = MakePixels(options);
    std::vector<jpeg_scan_info> scans;
    for (const std::vector<int>& scan : options.scanScript) {
        jpeg_scan_info info{};
        info.Ss = scan.at(0);
        info.Se = scan.at(1);
        info.Ah = scan.at(2);
        info.Al = scan.at(3);
        info.comps_in_scan = static_cast<int>(scan.size()) - 4;
        for (int i = 0; i < info.comps_in_scan; ++i) info.component_index[i] = scan[4 + i];
        scans.push_back(info);
    }
    SCodecs codecs;
    auto work = [&] {
        jpeg_compress_struct* pInfo = &codecs.compress;
        jpeg_create_compress(pInfo);
        jpeg_mem_dest(pInfo, &codecs.pOutput, &codecs.nOutputSize);
        pInfo->image_width = static_cast<JDIMENSION>(options.nWidth);
        pInfo->image_height = static_cast<JDIMENSION>(options.nHeight);
        pInfo->input_components = options.nComponents;
        pInfo->in_color_space = options.nComponents == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(pInfo);
        jpeg_set_quality(pInfo, options.nQuality, TRUE);
        if (options.nComponents == 3 && !options.bSubsampled) {
            pInfo->comp_info[0].h_samp_factor = 1;
            pInfo->comp_info[0].v_samp_factor = 1;
        }
        if (options.bProgressive) jpeg_simple_progression(pInfo);
        if (!scans.empty()) {
            pInfo->scan_info = scans.data();
            pInfo->num_scans = static_cast<int>(scans.size());
        }
        pInfo->optimize_coding = options.bOptimizeTables ? TRUE : FALSE;
        pInfo->arith_code = options.bArithmetic ? TRUE : FALSE;
        pInfo->restart_interval = options.nRestartInterval;
        jpeg_start_compress(pInfo, TRUE);
        if (options.bComment) {
            jpeg_write_marker(pInfo, JPEG_COM, reinterpret_cast<const JOCTET*>(kComment),
                              sizeof kComment - 1);
        }
        if (options.bExif) jpeg_write_marker(pInfo, JPEG_APP0 + 1, kExif, sizeof kExif);
        size_t nStride = size_t(options.nWidth) * options.nComponents;
        while (pInfo->next_scanline < pInfo->image_height) {
            JSAMPROW pRow = pixels.data() + nStride * pInfo->next_scanline;
            jpeg_write_scanlines(pInfo, &pRow, 1);
        }
        jpeg_finish_compress(pInfo);
    };
    RunGuarded(codecs.compressError, work);
    return TakeOutput(codecs);
}

void WriteTestJpeg(const std::string& strPath, const STestJpegOptions& options) {
    WriteFileBytes(strPath, MakeTestJpeg(options));
}

STestJpegContent ReadTestJpeg(const std::vector<uint8_t>& jpeg) {
    SCodecs codecs;
    jvirt_barray_ptr* pArrays = nullptr;
    ReadCoefficientArrays(codecs, jpeg, pArrays);

    STestJpegContent content;
    const jpeg_decompress_struct& info = codecs.decompress;
    content.nWidth = info.image_width;
    content.nHeight = info.image_height;
    content.bProgressive = info.progressive_mode != FALSE;
    size_t nCount = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        content.components.push_back({component.h_samp_factor, component.v_samp_factor,
                                      component.height_in_blocks, component.width_in_blocks});
        nCount += size_t(component.height_in_blocks) * component.width_in_blocks * DCTSIZE2;
    }
    // Sized before the guarded walk, so nothing allocates inside it. The count uses the same block
    // dimensions as ForEachBlock, so the copies fill the vector exactly.
    content.coefficients.resize(nCount);
    int16_t* pNext = content.coefficients.data();
    auto copy = [&pNext](JBLOCK& block) {
        // A block is 64 values of 16 bits, stored by libjpeg in row order rather than zigzag.
        std::memcpy(pNext, block, sizeof(JBLOCK));
        pNext += DCTSIZE2;
    };
    auto work = [&] { ForEachBlock(codecs, pArrays, FALSE, copy); };
    RunGuarded(codecs.decompressError, work);
    return content;
}

STestJpegContent ReadTestJpegFile(const std::string& strPath) {
    return ReadTestJpeg(ReadFileBytes(strPath));
}

// The result keeps the picture's size, sampling and quantization tables, but not its comment, Exif
// data or scan script.
std::vector<uint8_t> ReplaceCoefficients(const std::vector<uint8_t>& jpeg,
                                         const std::vector<int16_t>& coefficients, bool bOptimizeTables) {
    // store reads 64 values for each block without a bounds check, so a wrong count is refused
    // first.
    if (ReadTestJpeg(jpeg).coefficients.size() != coefficients.size()) {
        throw std::invalid_argument("the coefficient count does not match the image");
    }
    SCodecs codecs;
    jvirt_barray_ptr* pArrays = nullptr;
    ReadCoefficientArrays(codecs, jpeg, pArrays);
    const int16_t* pNext = coefficients.data();
    auto store = [&pNext](JBLOCK& block) {
        std::memcpy(block, pNext, sizeof(JBLOCK));
        pNext += DCTSIZE2;
    };
    auto fill = [&] { ForEachBlock(codecs, pArrays, TRUE, store); };
    RunGuarded(codecs.decompressError, fill);
    auto write = [&] {
        jpeg_create_compress(&codecs.compress);
        // This call also resets the parameters to their defaults, so optimize_coding has to be set
        // after it.
        jpeg_copy_critical_parameters(&codecs.decompress, &codecs.compress);
        codecs.compress.optimize_coding = bOptimizeTables ? TRUE : FALSE;
        jpeg_mem_dest(&codecs.compress, &codecs.pOutput, &codecs.nOutputSize);
        // Only the headers are prepared here; the blocks are encoded in jpeg_finish_compress, so
        // the decompress object must still be alive then.
        jpeg_write_coefficients(&codecs.compress, pArrays);
        jpeg_finish_compress(&codecs.compress);
    };
    RunGuarded(codecs.compressError, write);
    return TakeOutput(codecs);
}

// Returns the codes in file order, from the opening D8 up to and including D9. A file that breaks
// off in the middle gives the codes found so far.
std::vector<int> ListJpegMarkers(const std::vector<uint8_t>& jpeg) {
    std::vector<int> markers;
    size_t nPos = 0;
    while (nPos + 1 < jpeg.size()) {
        if (jpeg[nPos] != 0xFF) throw std::runtime_error("no marker where one should be");
        while (nPos < jpeg.size() && jpeg[nPos] == 0xFF) ++nPos;  // fill bytes
        if (nPos >= jpeg.size()) break;
        int nCode = jpeg[nPos++];
        markers.push_back(nCode);
        if (nCode == 0xD9) break;
        // These codes stand alone with no length after them; reading one would take the next
        // marker's bytes for it.
        if (nCode == 0xD8 || nCode == 0x01 || (nCode >= 0xD0 && nCode <= 0xD7)) continue;
        if (nPos + 1 >= jpeg.size()) break;
        // The length counts its own two bytes, and nPos is on the first of them, so adding it
        // lands on the next marker.
        nPos += (size_t(jpeg[nPos]) << 8) | jpeg[nPos + 1];
        if (nCode != 0xDA) continue;
        // Entropy-coded data runs to the next marker that is neither stuffing nor a restart.
        while (nPos + 1 < jpeg.size() && !(jpeg[nPos] == 0xFF && jpeg[nPos + 1] != 0 &&
                                           !(jpeg[nPos + 1] >= 0xD0 && jpeg[nPos + 1] <= 0xD7))) {
            // FF 00 and FF D3 are stepped over, while FF C4 or FF D9 ends the scan's data.
            ++nPos;
        }
    }
    return markers;
}

// Works on its own copy and changes only the frame header, so the coded data still describes the
// old size.
std::vector<uint8_t> SetFrameSize(std::vector<uint8_t> jpeg, uint16_t nWidth, uint16_t nHeight) {
    // Walk the header segments: FF Cn, length (2, counting itself), then the body.
    size_t nPos = 2;
    // Nine bytes reach to the low byte of the width at nPos + 8, the furthest one touched.
    while (nPos + 9 <= jpeg.size() && jpeg[nPos] == 0xFF) {
        int nCode = jpeg[nPos + 1];
        if (nCode == 0xDA) break;
        // C4, C8 and CC lie in the range of the frame codes but mark Huffman tables, a reserved
        // extension and arithmetic conditioning.
        bool bFrame = nCode >= 0xC0 && nCode <= 0xCF && nCode != 0xC4 && nCode != 0xC8 && nCode != 0xCC;
        if (bFrame) {
            // precision (1), height (2), width (2)
            jpeg[nPos + 5] = static_cast<uint8_t>(nHeight >> 8);
            jpeg[nPos + 6] = static_cast<uint8_t>(nHeight);
            jpeg[nPos + 7] = static_cast<uint8_t>(nWidth >> 8);
            jpeg[nPos + 8] = static_cast<uint8_t>(nWidth);
            return jpeg;
        }
        // Two bytes of marker plus the length: a length of 16 moves on by 18.
        nPos += 2 + ((size_t(jpeg[nPos + 2]) << 8) | jpeg[nPos + 3]);
    }
    throw std::runtime_error("no frame header");
}

// Unlike ListJpegMarkers, this skips the opening D8, leaves out D9 and throws when a length does
// not fit the file. A scan's body is its header only, without the coded data after it.
std::vector<STestJpegSegment> ListJpegSegments(const std::vector<uint8_t>& jpeg) {
    std::vector<STestJpegSegment> segments;
    size_t nPos = 2;
    while (nPos + 1 < jpeg.size()) {
        if (jpeg[nPos] != 0xFF) throw std::runtime_error("no marker where one should be");
        while (nPos < jpeg.size() && jpeg[nPos] == 0xFF) ++nPos;
        if (nPos + 2 >= jpeg.size()) break;
        const int nCode = jpeg[nPos++];
        if (nCode == 0xD9) break;
        const size_t nLength = (size_t(jpeg[nPos]) << 8) | jpeg[nPos + 1];
        // The body runs from nPos + 2 to nPos + nLength, so a length below 2 would put its end
        // before its start.
        if (nLength < 2 || nPos + nLength > jpeg.size())
            throw std::runtime_error("segment runs past the end");
        segments.push_back({nCode, std::vector<uint8_t>(jpeg.begin() + long(nPos + 2),
                                                        jpeg.begin() + long(nPos + nLength))});
        nPos += nLength;
        if (nCode != 0xDA) continue;
        while (nPos + 1 < jpeg.size() && !(jpeg[nPos] == 0xFF && jpeg[nPos + 1] != 0 &&
                                           !(jpeg[nPos + 1] >= 0xD0 && jpeg[nPos + 1] <= 0xD7)))
            ++nPos;
    }
    return segments;
}

// Gives the tables in force at the end of the file: a later definition with the same class and
// number replaces the earlier one and moves to the end of the list.
std::vector<STestHuffmanTable> ListHuffmanTables(const std::vector<uint8_t>& jpeg) {
    std::vector<STestHuffmanTable> tables;
    for (const STestJpegSegment& segment : ListJpegSegments(jpeg)) {
        if (segment.nMarker != 0xC4) continue;
        size_t nPos = 0;
        // One segment may hold several tables, each a byte of class and number, 16 counts and then
        // as many symbols as the counts add up to. A first byte of 0x11 is class 1, number 1.
        while (nPos + 17 <= segment.body.size()) {
            STestHuffmanTable table;
            table.nClass = segment.body[nPos] >> 4;
            table.nNumber = segment.body[nPos] & 15;
            table.counts.assign(segment.body.begin() + long(nPos + 1),
                                segment.body.begin() + long(nPos + 17));
            size_t nSymbols = 0;
            for (uint8_t nCount : table.counts) nSymbols += nCount;
            nPos += 17;
            if (nPos + nSymbols > segment.body.size()) throw std::runtime_error("DHT runs past its segment");
            table.symbols.assign(segment.body.begin() + long(nPos),
                                 segment.body.begin() + long(nPos + nSymbols));
            nPos += nSymbols;
            std::erase_if(tables, [&table](const STestHuffmanTable& old) {
                return old.nClass == table.nClass && old.nNumber == table.nNumber;
            });
            tables.push_back(table);
        }
    }
    return tables;
}

// Compares with both tables that jpeg_set_defaults installs for the class, whatever number the
// given table has.
bool IsStandardHuffmanTable(const STestHuffmanTable& table) {
    SCodecs codecs;
    bool bStandard = false;
    auto work = [&] {
        jpeg_compress_struct* pInfo = &codecs.compress;
        jpeg_create_compress(pInfo);
        pInfo->in_color_space = JCS_RGB;
        pInfo->input_components = 3;
        jpeg_set_defaults(pInfo);
        JHUFF_TBL** pTables = table.nClass == 0 ? pInfo->dc_huff_tbl_ptrs : pInfo->ac_huff_tbl_ptrs;
        for (int n = 0; n < 2; ++n) {
            size_t nSymbols = 0;
            bool bSame = true;
            for (int l = 1; l <= 16; ++l) {
                // bits[0] is unused in libjpeg, so code length l is at bits[l] but at counts[l -
                // 1].
                nSymbols += pTables[n]->bits[l];
                bSame = bSame && pTables[n]->bits[l] == table.counts[l - 1];
            }
            // The sizes are compared first, so std::equal reads no further into huffval than the
            // standard table's own symbols.
            bSame = bSame && nSymbols == table.symbols.size() &&
                    std::equal(table.symbols.begin(), table.symbols.end(), pTables[n]->huffval);
            bStandard = bStandard || bSame;
        }
    };
    RunGuarded(codecs.compressError, work);
    return bStandard;
}
