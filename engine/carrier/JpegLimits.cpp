#include "carrier/JpegLimits.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

// The file's bytes in order, a megabyte at a time; 0 at the end or on a
// read error, where the caller stops counting.
class CFileBytes {
public:
    explicit CFileBytes(int nDescriptor) : m_nDescriptor(nDescriptor), m_buffer(size_t{1} << 20) {}

    bool Next(uint8_t& nByte) {
        if (m_nNext == m_nHeld && !Refill()) return false;
        nByte = m_buffer[m_nNext++];
        return true;
    }
    // Counts the bytes before the next 0xFF into nCount and takes that 0xFF
    // as well; false at the end. Entropy-coded data is mostly other bytes,
    // which memchr passes over many at a time.
    bool CountUpToMarkerByte(uint64_t& nCount) {
        for (;;) {
            if (m_nNext == m_nHeld && !Refill()) return false;
            const uint8_t* pFrom = m_buffer.data() + m_nNext;
            const void* pFound = std::memchr(pFrom, 0xFF, m_nHeld - m_nNext);
            if (pFound == nullptr) {
                nCount += m_nHeld - m_nNext;
                m_nNext = m_nHeld;
                continue;
            }
            const auto nBefore = static_cast<size_t>(static_cast<const uint8_t*>(pFound) - pFrom);
            nCount += nBefore;
            m_nNext += nBefore + 1;
            return true;
        }
    }
    void Skip(uint64_t nCount) {
        const uint64_t nHeld = m_nHeld - m_nNext;
        if (nCount <= nHeld) {
            m_nNext += static_cast<size_t>(nCount);
            return;
        }
        m_nOffset += nCount - nHeld;
        m_nNext = m_nHeld = 0;
    }

private:
    bool Refill() {
        ssize_t nRead = -1;
        do {
            nRead = pread(m_nDescriptor, m_buffer.data(), m_buffer.size(), static_cast<off_t>(m_nOffset));
        } while (nRead < 0 && errno == EINTR);
        if (nRead <= 0) return false;
        m_nOffset += static_cast<uint64_t>(nRead);
        m_nHeld = static_cast<size_t>(nRead);
        m_nNext = 0;
        return true;
    }

    int m_nDescriptor;
    std::vector<uint8_t> m_buffer;
    uint64_t m_nOffset = 0;  // of the byte after the buffer's
    size_t m_nHeld = 0;
    size_t m_nNext = 0;
};

constexpr uint8_t kMarkerEoi = 0xD9;
constexpr uint8_t kMarkerSos = 0xDA;
constexpr uint8_t kMarkerTem = 0x01;

bool IsRestart(uint8_t nCode) {
    return nCode >= 0xD0 && nCode <= 0xD7;
}

constexpr int kEnd = -1;

// After 0xFF (and any fill bytes): the byte that follows, a marker's code or
// a stuffed zero; kEnd at the end of the file.
int MarkerCode(CFileBytes& bytes) {
    uint8_t nCode = 0xFF;
    while (nCode == 0xFF)
        if (!bytes.Next(nCode)) return kEnd;
    return nCode;
}

// Counts a scan's data into nCount; returns the code of the marker that
// ends it, kEnd at the end of the file.
int CountScanData(CFileBytes& bytes, uint64_t& nCount) {
    while (bytes.CountUpToMarkerByte(nCount)) {
        const int nCode = MarkerCode(bytes);
        if (nCode == kEnd) return kEnd;
        if (nCode == 0x00) {
            nCount += 2;  // a stuffed 0xFF
        } else if (!IsRestart(static_cast<uint8_t>(nCode))) {
            return nCode;
        }
    }
    return kEnd;
}

}  // namespace

uint64_t CountEntropyCodedBytes(int nDescriptor) {
    CFileBytes bytes(nDescriptor);
    uint64_t nCount = 0;
    uint8_t nByte = 0;
    if (!bytes.Next(nByte) || nByte != 0xFF || MarkerCode(bytes) != 0xD8) return 0;
    // The marker in hand; 0 between segments, where anything but a marker
    // is padding.
    int nCode = 0;
    for (;;) {
        while (nCode == 0) {
            uint64_t nPadding = 0;  // not image data
            if (!bytes.CountUpToMarkerByte(nPadding)) return nCount;
            nCode = MarkerCode(bytes);
        }
        if (nCode == kEnd || nCode == kMarkerEoi) return nCount;
        if (nCode == kMarkerTem || IsRestart(static_cast<uint8_t>(nCode))) {
            nCode = 0;
            continue;
        }
        uint8_t nHigh = 0;
        uint8_t nLow = 0;
        if (!bytes.Next(nHigh) || !bytes.Next(nLow)) return nCount;
        const unsigned nLength = (unsigned{nHigh} << 8) | nLow;
        if (nLength < 2) return nCount;
        bytes.Skip(nLength - 2);
        nCode = nCode == kMarkerSos ? CountScanData(bytes, nCount) : 0;
    }
}

std::string JudgeFrameAgainstData(uint32_t nWidth, uint32_t nHeight, uint64_t nBlocks, uint64_t nCodedBytes,
                                  bool bArithmetic) {
    if (!bArithmetic && nBlocks > kBlocksPerByte * nCodedBytes) return kFileTooShortForFrame;
    const uint64_t nBlockBytes = nBlocks * kBlockSize * sizeof(int16_t);
    if (nBlockBytes <= kFreeBlockBytes || nBlockBytes <= kBlockBytesPerCodedByte * nCodedBytes) return {};
    return "the picture claims " + std::to_string(nWidth) + " x " + std::to_string(nHeight) +
           " pixels, far more than its " + std::to_string(nCodedBytes) + " bytes of image data can fill";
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
