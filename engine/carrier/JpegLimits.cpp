#include "carrier/JpegLimits.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>

namespace {

// An add-on message of libjpeg's own error manager, so that the text comes
// back the way every libjpeg failure does.
constexpr int kTooManyScansCode = 1000;
const char* const kAddonMessages[] = {kTooManyScans, nullptr};

constexpr uint64_t kBlocksPerByte = 8;

constexpr size_t kBlockSize = 64;
// A black block at quality 100 has a DC of -1024, the brightest 1016; any two
// values in this range differ by at most 2047.
constexpr int kMinDc = -1024;
constexpr int kMaxDc = 1023;

}  // namespace

void LimitScans(jpeg_decompress_struct& info) {
    info.err->addon_message_table = kAddonMessages;
    info.err->first_addon_message = kTooManyScansCode;
    info.err->last_addon_message = kTooManyScansCode;
}

void StopAfterTooManyScans(j_common_ptr pInfo) {
    const auto* pDecompress = reinterpret_cast<j_decompress_ptr>(pInfo);
    if (pDecompress->input_scan_number <= kMaxJpegScans) return;
    pInfo->err->msg_code = kTooManyScansCode;
    (*pInfo->err->error_exit)(pInfo);
}

bool ClaimsMoreBlocksThanFileHolds(uint64_t nBlocks, uint64_t nFileBytes) {
    return nBlocks > kBlocksPerByte * nFileBytes;
}

bool IsCodable(int nCoefficient, bool bDc) {
    return bDc ? nCoefficient >= kMinDc && nCoefficient <= kMaxDc : std::abs(nCoefficient) <= kMaxJpegAcMagnitude;
}

int16_t StepWithinCodableRange(int16_t nOld, int16_t nNew, bool bDc) {
    const int nMirrored = 2 * int{nOld} - nNew;
    if (IsCodable(nNew, bDc) || std::abs(nNew - nOld) != 1 || !IsCodable(nMirrored, bDc)) return nNew;
    return static_cast<int16_t>(nMirrored);
}

// Almost every image passes the first test, over the extremes alone, which
// the compiler turns into vector code.
bool HasUncodableCoefficient(const int16_t* pBlocks, size_t nBlocks) {
    const size_t nCount = nBlocks * kBlockSize;
    int nMin = 0;
    int nMax = 0;
    for (size_t i = 0; i < nCount; ++i) {
        nMin = std::min<int>(nMin, pBlocks[i]);
        nMax = std::max<int>(nMax, pBlocks[i]);
    }
    if (nMin >= -kMaxJpegAcMagnitude && nMax <= kMaxJpegAcMagnitude) return false;
    for (size_t i = 0; i < nCount; ++i) {
        if (!IsCodable(pBlocks[i], i % kBlockSize == 0)) return true;
    }
    return false;
}
