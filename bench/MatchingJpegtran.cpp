#include "MatchingJpegtran.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// After <cstdio>: the header uses FILE and size_t without including them.
#include <jpeglib.h>

namespace {

struct SJpegError {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer to it is one to the whole
    jmp_buf jump;
};

void JumpBack(j_common_ptr pInfo) {
    std::longjmp(reinterpret_cast<SJpegError*>(pInfo->err)->jump, 1);
}

bool SameTable(const JHUFF_TBL* pTable, const JHUFF_TBL* pStandard) {
    if (!pTable) return true;  // not in the file: libjpeg decodes with the standard one
    if (!pStandard) return false;
    if (std::memcmp(pTable->bits, pStandard->bits, sizeof pTable->bits) != 0) return false;
    int nSymbols = 0;
    for (int i = 1; i <= 16; ++i) nSymbols += pTable->bits[i];
    return std::memcmp(pTable->huffval, pStandard->huffval, static_cast<size_t>(nSymbols)) == 0;
}

struct SCoding {
    bool bProgressive = false;
    bool bArithmetic = false;
    unsigned nRestartInterval = 0;  // in MCUs
    bool bStandardTables = true;
};

// libjpeg's errors jump back here, so it holds no C++ objects. The standard
// tables are the ones jpeg_set_defaults gives a compressor.
bool ReadCoding(FILE* pFile, SCoding* pCoding) {
    jpeg_decompress_struct info;
    jpeg_compress_struct standard;
    SJpegError error;
    std::memset(&info, 0, sizeof info);
    std::memset(&standard, 0, sizeof standard);
    info.err = standard.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpBack;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        jpeg_destroy_compress(&standard);
        return false;
    }
    jpeg_create_compress(&standard);
    standard.in_color_space = JCS_YCbCr;
    standard.input_components = 3;
    jpeg_set_defaults(&standard);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, pFile);
    jpeg_read_header(&info, TRUE);
    pCoding->bProgressive = info.progressive_mode;
    pCoding->bArithmetic = info.arith_code;
    pCoding->nRestartInterval = info.restart_interval;
    for (int i = 0; i < NUM_HUFF_TBLS; ++i)
        pCoding->bStandardTables = pCoding->bStandardTables &&
                                   SameTable(info.dc_huff_tbl_ptrs[i], standard.dc_huff_tbl_ptrs[i]) &&
                                   SameTable(info.ac_huff_tbl_ptrs[i], standard.ac_huff_tbl_ptrs[i]);
    jpeg_destroy_decompress(&info);
    jpeg_destroy_compress(&standard);
    return true;
}

}  // namespace

std::vector<std::string> MatchingJpegtran(const std::string& strPhoto) {
    FILE* pFile = std::fopen(strPhoto.c_str(), "rb");
    if (!pFile) return {};
    SCoding coding;
    const bool bRead = ReadCoding(pFile, &coding);
    std::fclose(pFile);
    if (!bRead) return {};
    std::vector<std::string> args = {"jpegtran", "-copy", "all"};
    if (coding.bArithmetic)
        args.push_back("-arithmetic");
    else if (!coding.bStandardTables)
        args.push_back("-optimize");
    if (coding.bProgressive) args.push_back("-progressive");
    // jpegtran counts a plain number in MCU rows, one with B after it in MCUs.
    if (coding.nRestartInterval)
        args.insert(args.end(), {"-restart", std::to_string(coding.nRestartInterval) + "B"});
    args.insert(args.end(), {"-outfile", strPhoto + ".jpegtran.jpg", strPhoto});
    return args;
}
