#include "carrier/JpegCodec.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/Cancellation.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/JpegLimits.h"
#include "carrier/JpegRowCheck.h"

static_assert(std::is_same_v<JCOEF, int16_t>, "the carrier edits libjpeg's blocks as int16_t");

namespace {

void ExitWithMessage(j_common_ptr pInfo) {
    auto* pError = reinterpret_cast<SJpegErrorManager*>(pInfo->err);
    (*pInfo->err->format_message)(pInfo, pError->szMessage);
    longjmp(pError->jumpBuffer, 1);
}

void CountWarning(j_common_ptr pInfo, int nLevel) {
    if (nLevel >= 0) return;
    ++pInfo->err->num_warnings;
    auto* pError = reinterpret_cast<SJpegErrorManager*>(pInfo->err);
    if (pError->bReadingCodedData && pError->szCodedDataWarning[0] == '\0')
        (*pInfo->err->format_message)(pInfo, pError->szCodedDataWarning);
}

void PrintNothing(j_common_ptr) {}

void InitErrorManager(SJpegErrorManager& error) {
    jpeg_std_error(&error.pub);
    error.pub.error_exit = ExitWithMessage;
    error.pub.emit_message = CountWarning;
    error.pub.output_message = PrintNothing;
    error.szMessage[0] = '\0';
    error.szCodedDataWarning[0] = '\0';
}

[[noreturn]] void ThrowJpegError(const char* szPrefix, const SJpegErrorManager& error) {
    throw CEngineException(std::string(szPrefix) + error.szMessage);
}

j_common_ptr CommonOf(j_decompress_ptr pInfo) {
    return reinterpret_cast<j_common_ptr>(pInfo);
}

// libjpeg's file source reads 4 KiB at a time, and libjpeg-turbo decodes an
// MCU on its fast path only while at least 512 bytes per block of the MCU are
// in the buffer: with 4 KiB, most MCUs of a colour picture would take the
// slow path. This source is libjpeg's, with a buffer of 1 MiB.
constexpr size_t kFileSourceBytes = size_t{1} << 20;

struct SFileSource {
    jpeg_source_mgr pub;  // first: libjpeg only knows this part
    FILE* pFile;
    JOCTET* pBuffer;
    bool bStarted;
    uint64_t nBytesRead;  // from the file, the end marker supplied at an early end not counted
};

SFileSource& FileSourceOf(j_decompress_ptr pInfo) {
    return *reinterpret_cast<SFileSource*>(pInfo->src);
}

void InitFileSource(j_decompress_ptr pInfo) {
    FileSourceOf(pInfo).bStarted = false;
}

void TermFileSource(j_decompress_ptr) {}

// Nothing at all is an error, an early end a warning and an end marker.
boolean FillFileBuffer(j_decompress_ptr pInfo) {
    SFileSource& source = FileSourceOf(pInfo);
    size_t nBytes = std::fread(source.pBuffer, 1, kFileSourceBytes, source.pFile);
    source.nBytesRead += nBytes;
    if (nBytes == 0) {
        if (!source.bStarted) ERREXIT(pInfo, JERR_INPUT_EMPTY);
        WARNMS(pInfo, JWRN_JPEG_EOF);
        source.pBuffer[0] = 0xFF;
        source.pBuffer[1] = JPEG_EOI;
        nBytes = 2;
    }
    source.bStarted = true;
    source.pub.next_input_byte = source.pBuffer;
    source.pub.bytes_in_buffer = nBytes;
    return TRUE;
}

// In the decoder's permanent pool, as libjpeg's own source is, so it goes
// with the decoder.
void UseFileSource(j_decompress_ptr pInfo, FILE* pFile) {
    auto* pSource = static_cast<SFileSource*>(
        (*pInfo->mem->alloc_small)(CommonOf(pInfo), JPOOL_PERMANENT, sizeof(SFileSource)));
    pSource->pub = {};
    pSource->pub.init_source = InitFileSource;
    pSource->pub.fill_input_buffer = FillFileBuffer;
    pSource->pub.skip_input_data = SkipSourceBytes;
    pSource->pub.resync_to_restart = jpeg_resync_to_restart;
    pSource->pub.term_source = TermFileSource;
    pSource->pFile = pFile;
    pSource->pBuffer =
        static_cast<JOCTET*>((*pInfo->mem->alloc_large)(CommonOf(pInfo), JPOOL_PERMANENT, kFileSourceBytes));
    pSource->bStarted = false;
    pSource->nBytesRead = 0;
    pInfo->src = &pSource->pub;
}

void Transcode(SJpegEncoder& encoder, SJpegDecoder& decoder, FILE* pFile, const SJpegOutput& output) {
    jpeg_copy_critical_parameters(&decoder.info, &encoder.info);
    ApplyCoding(encoder.info, *output.pCoding);
    if (output.pChannel != nullptr)
        UseChunkDestination(encoder.info, encoder.chunks, *output.pChannel, pFile);
    else
        jpeg_stdio_dest(&encoder.info, pFile);
    jpeg_write_coefficients(&encoder.info, decoder.pCoefArrays);
    WriteSegments(encoder.info, output.pSegments, output.nSegments);
    WriteExtrasAtFrame(encoder.info, decoder.info, encoder.frameExtras, output.pSegments, output.nSegments);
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
    AdviseHugePages(decoder.info, decoder.hugePages);
    InstallScanMonitor(decoder.info, decoder.monitor);
    KeepSegmentsWhenReading(decoder.info);
}

void ReadHeader(SJpegDecoder& decoder, FILE* pFile) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    UseFileSource(&decoder.info, pFile);
    decoder.bFromFile = true;
    jpeg_read_header(&decoder.info, TRUE);
}

void ReadHeader(SJpegDecoder& decoder, SJpegChunkSource& source, CJpegChunkChannel& channel) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    UseChunkSource(decoder.info, source, channel);
    jpeg_read_header(&decoder.info, TRUE);
}

void ReadCoefficients(SJpegDecoder& decoder) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    decoder.error.bReadingCodedData = true;
    decoder.pCoefArrays = jpeg_read_coefficients(&decoder.info);
    decoder.error.bReadingCodedData = false;
}

const char* GetCodedDataWarning(const SJpegDecoder& decoder) {
    return decoder.error.szCodedDataWarning[0] == '\0' ? nullptr : decoder.error.szCodedDataWarning;
}

uint64_t GetPictureByteCount(const SJpegDecoder& decoder) {
    if (!decoder.bFromFile || decoder.info.src == nullptr) return 0;
    const auto& source = *reinterpret_cast<const SFileSource*>(decoder.info.src);
    return source.nBytesRead - std::min<uint64_t>(source.nBytesRead, source.pub.bytes_in_buffer);
}

bool HasOneScan(SJpegDecoder& decoder) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    return !jpeg_has_multiple_scans(&decoder.info);
}

// The arrays are asked for component after component, and the memory methods
// keep them in that order.
namespace {

// Asked for as writable: the carrier changes coefficients through these
// addresses. Sets no jump of its own.
void ListArrayBlocks(j_common_ptr pInfo, jvirt_barray_ptr* pArrays, const SJpegComponent* pComponents,
                     int nComponents, int16_t** ppBlocks) {
    WalkBlockRows(pInfo, pArrays, pComponents, nComponents, true,
                  [ppBlocks](JBLOCKROW pRow, uint32_t nBlocks, size_t nFirst) {
                      int16_t** ppRow = ppBlocks + nFirst / DCTSIZE2;
                      for (uint32_t b = 0; b < nBlocks; ++b) ppRow[b] = pRow[b];
                      return true;
                  });
}

}  // namespace

void ListBlocksWhileReading(j_decompress_ptr pInfo, const SJpegHugePages& arrays,
                            const SJpegComponent* pComponents, int nComponents, int16_t** ppBlocks) {
    jvirt_barray_ptr pArrays[MAX_COMPONENTS] = {};
    for (int c = 0; c < nComponents && c < arrays.nArrays; ++c) pArrays[c] = arrays.arrays[c].pArray;
    ListArrayBlocks(CommonOf(pInfo), pArrays, pComponents, std::min(nComponents, arrays.nArrays), ppBlocks);
}

void ListBlocks(SJpegDecoder& decoder, const SJpegComponent* pComponents, int nComponents,
                int16_t** ppBlocks) {
    if (setjmp(decoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    ListArrayBlocks(CommonOf(&decoder.info), decoder.pCoefArrays, pComponents, nComponents, ppBlocks);
}

bool ReadAndCompareBlocks(SJpegDecoder& decoder, const SJpegComponent* pComponents, int nComponents,
                          const int16_t* const* ppExpected) {
    // Warnings from the header come from the picture's own segments, which
    // are written back as they were read; only the coded data is ours.
    const long nHeaderWarnings = decoder.error.pub.num_warnings;
    if (setjmp(decoder.error.jumpBuffer)) {
        decoder.hugePages.pWatcher = nullptr;
        ThrowJpegError(Messages::kJpegReadPrefix, decoder.error);
    }
    // A picture in one scan is compared row by row as it is decoded; one in
    // several is decoded whole and then compared.
    SJpegRowCheck check;
    check.pComponents = pComponents;
    check.nComponents = nComponents;
    check.ppExpected = ppExpected;
    const SJpegRowWatcher watcher = WatchRows(check);
    const bool bRowByRow = !jpeg_has_multiple_scans(&decoder.info);
    if (bRowByRow) decoder.hugePages.pWatcher = &watcher;
    decoder.pCoefArrays = jpeg_read_coefficients(&decoder.info);
    FlushWatchedRows(decoder.hugePages);
    decoder.hugePages.pWatcher = nullptr;
    // libjpeg's encoder writes a symbol that its table cannot code as no bits
    // at all, silently; reading such a file back often gives a warning and
    // nothing else, so a file that needed one is not the file that was meant.
    if (decoder.error.pub.num_warnings != nHeaderWarnings) return false;
    if (bRowByRow) return FinishRowCheck(check);
    return WalkBlockRows(CommonOf(&decoder.info), decoder.pCoefArrays, pComponents, nComponents, false,
                         [ppExpected](JBLOCKROW pRow, uint32_t nBlocks, size_t nFirst) {
                             return std::memcmp(pRow, ppExpected[nFirst / DCTSIZE2],
                                                size_t{nBlocks} * sizeof(JBLOCK)) == 0;
                         });
}

void CreateEncoder(SJpegEncoder& encoder) {
    if (setjmp(encoder.error.jumpBuffer)) ThrowJpegError(Messages::kJpegWritePrefix, encoder.error);
    encoder.bCreated = true;
    jpeg_create_compress(&encoder.info);
}

void WriteImage(SJpegEncoder& encoder, SJpegDecoder& decoder, FILE* pFile, const SJpegOutput& output) {
    if (setjmp(encoder.error.jumpBuffer)) {
        Cancellation::ThrowIfRequested();
        ThrowJpegError(Messages::kJpegWritePrefix, encoder.error);
    }
    Transcode(encoder, decoder, pFile, output);
}
