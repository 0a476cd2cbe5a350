#include "carrier/JpegCodec.h"

#include <cstring>
#include <string>

#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/JpegLimits.h"

static_assert(sizeof(JCOEF) == sizeof(int16_t), "coefficients are copied block by block");

namespace {

void ExitWithMessage(j_common_ptr pInfo) {
    auto* pError = reinterpret_cast<SJpegErrorManager*>(pInfo->err);
    (*pInfo->err->format_message)(pInfo, pError->szMessage);
    longjmp(pError->jumpBuffer, 1);
}

void CountWarning(j_common_ptr pInfo, int nLevel) {
    if (nLevel < 0) ++pInfo->err->num_warnings;
}

void PrintNothing(j_common_ptr) {}

void InitErrorManager(SJpegErrorManager& error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = ExitWithMessage;
    error.pub.emit_message = CountWarning;
    error.pub.output_message = PrintNothing;
    error.szMessage[0] = '\0';
}

[[noreturn]] void ThrowJpegError(const char* szPrefix, const SJpegErrorManager& error) {
    throw CEngineException(std::string(szPrefix) + error.szMessage);
}

j_common_ptr CommonOf(j_decompress_ptr pInfo) {
    return reinterpret_cast<j_common_ptr>(pInfo);
}

j_common_ptr CommonOf(j_compress_ptr pInfo) {
    return reinterpret_cast<j_common_ptr>(pInfo);
}

void StoreBlocks(SJpegEncoder& encoder, SJpegDecoder& decoder, const SJpegOutput& output) {
    const int16_t* pSource = output.pCoefficients;
    WalkBlockRows(CommonOf(&encoder.info), decoder.pCoefArrays, output.pComponents, output.nComponents, true,
                  [pSource](JBLOCKROW pRow, uint32_t nBlocks, size_t nFirst) {
                      std::memcpy(pRow, pSource + nFirst, size_t{nBlocks} * sizeof(JBLOCK));
                      return true;
                  });
}

void Transcode(SJpegEncoder& encoder, SJpegDecoder& decoder, FILE* pFile, const SJpegOutput& output) {
    jpeg_copy_critical_parameters(&decoder.info, &encoder.info);
    ApplyCoding(encoder.info, *output.pCoding);
    jpeg_stdio_dest(&encoder.info, pFile);
    jpeg_write_coefficients(&encoder.info, decoder.pCoefArrays);
    WriteSegments(encoder.info, output.pSegments, output.nSegments);
    // libjpeg reads the block arrays only in jpeg_finish_compress, so the
    // carrier's copy goes in between.
    StoreBlocks(encoder, decoder, output);
    jpeg_finish_compress(&encoder.info);
}

}  // namespace

SJpegDecoder::SJpegDecoder() {
    std::memset(&info, 0, sizeof info);
    InitErrorManager(error);
    info.err = &error.pub;
}

SJpegDecoder::~SJpegDecoder() {
    if (bCreated) jpeg_destroy_decompress(&info);
}

SJpegEncoder::SJpegEncoder() {
    std::memset(&info, 0, sizeof info);
    InitErrorManager(error);
    info.err = &error.pub;
}

SJpegEncoder::~SJpegEncoder() {
    if (bCreated) jpeg_destroy_compress(&info);
}

void CreateDecoder(SJpegDecoder& decoder) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    decoder.bCreated = true;
    jpeg_create_decompress(&decoder.info);
    decoder.info.mem->max_memory_to_use = kMaxJpegMemory;
    InstallScanMonitor(decoder.info, decoder.monitor);
    KeepSegmentsWhenReading(decoder.info);
}

void ReadHeader(SJpegDecoder& decoder, FILE* pFile) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    jpeg_stdio_src(&decoder.info, pFile);
    jpeg_read_header(&decoder.info, TRUE);
}

void ReadCoefficients(SJpegDecoder& decoder) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    decoder.pCoefArrays = jpeg_read_coefficients(&decoder.info);
}

void CopyBlocksOut(SJpegDecoder& decoder, const SJpegComponent* pComponents, int nComponents,
                   int16_t* pTarget) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    WalkBlockRows(CommonOf(&decoder.info), decoder.pCoefArrays, pComponents, nComponents, false,
                  [pTarget](JBLOCKROW pRow, uint32_t nBlocks, size_t nFirst) {
                      std::memcpy(pTarget + nFirst, pRow, size_t{nBlocks} * sizeof(JBLOCK));
                      return true;
                  });
}

bool ReadAndCompareBlocks(SJpegDecoder& decoder, const SJpegComponent* pComponents, int nComponents,
                          const int16_t* pExpected) {
    // Warnings from the header come from the picture's own segments, which
    // are written back as they were read; only the coded data is ours.
    const long nHeaderWarnings = decoder.error.pub.num_warnings;
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    decoder.pCoefArrays = jpeg_read_coefficients(&decoder.info);
    // libjpeg's encoder writes a symbol that its table cannot code as no bits
    // at all, silently; reading such a file back often gives a warning and
    // nothing else, so a file that needed one is not the file that was meant.
    if (decoder.error.pub.num_warnings != nHeaderWarnings) return false;
    return WalkBlockRows(CommonOf(&decoder.info), decoder.pCoefArrays, pComponents, nComponents, false,
                         [pExpected](JBLOCKROW pRow, uint32_t nBlocks, size_t nFirst) {
                             return std::memcmp(pRow, pExpected + nFirst, size_t{nBlocks} * sizeof(JBLOCK)) ==
                                    0;
                         });
}

// jpeg_read_coefficients has consumed the input up to its end marker, so this
// reads nothing from the input file, which is closed by now.
void FinishDecoder(SJpegDecoder& decoder) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegWritePrefix, decoder.error);
    jpeg_finish_decompress(&decoder.info);
}

void CreateEncoder(SJpegEncoder& encoder) {
    if (setjmp(encoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegWritePrefix, encoder.error);
    encoder.bCreated = true;
    jpeg_create_compress(&encoder.info);
}

void WriteImage(SJpegEncoder& encoder, SJpegDecoder& decoder, FILE* pFile, const SJpegOutput& output) {
    if (setjmp(encoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegWritePrefix, encoder.error);
    Transcode(encoder, decoder, pFile, output);
}
