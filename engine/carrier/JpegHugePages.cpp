#include "carrier/JpegHugePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/LargePageAllocator.h"

namespace {

SJpegHugePages& HugePagesOf(j_common_ptr pInfo) {
    return *static_cast<SJpegHugePages*>(pInfo->client_data);
}

bool IsLarge(size_t nBytes) {
    return nBytes >= kLargeArrayBytes;
}

jvirt_barray_ptr RequestArray(j_common_ptr pInfo, int nPool, boolean bPreZero, JDIMENSION nBlocksPerRow,
                              JDIMENSION nRows, JDIMENSION nMaxAccess) {
    SJpegHugePages& hugePages = HugePagesOf(pInfo);
    const bool bRecorded = hugePages.nArrays < static_cast<int>(hugePages.arrays.size());
    // A watched array holds one access's rows; an array that cannot be
    // recorded could not be watched, and is left whole.
    if (hugePages.pWatcher != nullptr && bRecorded) nRows = std::min(nRows, nMaxAccess);
    const size_t nBytes = size_t{nBlocksPerRow} * nRows * sizeof(JBLOCK);
    const bool bZero = bRecorded && bPreZero && IsLarge(nBytes);
    jvirt_barray_ptr pArray =
        (*hugePages.pRequest)(pInfo, nPool, bZero ? FALSE : bPreZero, nBlocksPerRow, nRows, nMaxAccess);
    if (bRecorded)
        hugePages.arrays[hugePages.nArrays++] = {.pArray = pArray,
                                                 .nBytes = nBytes,
                                                 .nRows = nRows,
                                                 .nMaxAccess = nMaxAccess,
                                                 .bZero = bZero,
                                                 .nBlocksPerRow = nBlocksPerRow};
    return pArray;
}

void ShowPending(const SJpegRowWatcher& watcher, int c, SJpegHugePages::SArray& array) {
    if (array.pPendingRows == nullptr) return;
    (*watcher.pSeen)(watcher.pContext, c, array.pPendingRows, array.nPendingStart, array.nPendingCount,
                     array.nBlocksPerRow);
    array.pPendingRows = nullptr;
}

// With a watcher, array c holds only the rows asked for: the rows handed out
// before are shown to the watcher first, and the same memory comes back
// zeroed.
JBLOCKARRAY AccessArray(j_common_ptr pInfo, jvirt_barray_ptr pArray, JDIMENSION nStartRow, JDIMENSION nRows,
                        boolean bWritable) {
    SJpegHugePages& hugePages = HugePagesOf(pInfo);
    const SJpegRowWatcher* pWatcher = hugePages.pWatcher;
    int c = 0;
    while (pWatcher != nullptr && c < hugePages.nArrays && hugePages.arrays[c].pArray != pArray) ++c;
    if (pWatcher == nullptr || c == hugePages.nArrays)
        return (*hugePages.pAccess)(pInfo, pArray, nStartRow, nRows, bWritable);
    SJpegHugePages::SArray& array = hugePages.arrays[c];
    ShowPending(*pWatcher, c, array);
    JBLOCKARRAY pRows = (*hugePages.pAccess)(pInfo, pArray, 0, nRows, bWritable);
    for (JDIMENSION r = 0; r < nRows; ++r)
        std::memset(pRows[r], 0, size_t{array.nBlocksPerRow} * sizeof(JBLOCK));
    array.pPendingRows = pRows;
    array.nPendingStart = nStartRow;
    array.nPendingCount = nRows;
    return pRows;
}

// Zeros [pStart, pEnd): whole pages by giving them back, the rest by writing.
void ZeroRange(char* pStart, char* pEnd, uintptr_t nPage) {
    const auto nStart = reinterpret_cast<uintptr_t>(pStart);
    const auto nEnd = reinterpret_cast<uintptr_t>(pEnd);
    const uintptr_t nFirst = (nStart + nPage - 1) / nPage * nPage;
    const uintptr_t nLast = nEnd / nPage * nPage;
    if (nFirst >= nLast || madvise(reinterpret_cast<void*>(nFirst), nLast - nFirst, MADV_DONTNEED) != 0) {
        std::memset(pStart, 0, pEnd - pStart);
        return;
    }
    std::memset(pStart, 0, nFirst - nStart);
    std::memset(reinterpret_cast<char*>(nLast), 0, nEnd - nLast);
}

// Steps through the array as a writer would, so that libjpeg counts every
// row as written, and zeros each run of rows that follow one another in
// memory (the whole array, unless libjpeg split it).
void ZeroArray(j_common_ptr pInfo, const SJpegHugePages::SArray& array, uintptr_t nPage) {
    const size_t nRowBytes = array.nBytes / array.nRows;
    char* pRunStart = nullptr;
    char* pRunEnd = nullptr;
    for (JDIMENSION nRow = 0; nRow < array.nRows; nRow += array.nMaxAccess) {
        const JDIMENSION nCount = std::min(array.nMaxAccess, array.nRows - nRow);
        JBLOCKARRAY pRows = (*pInfo->mem->access_virt_barray)(pInfo, array.pArray, nRow, nCount, TRUE);
        for (JDIMENSION r = 0; r < nCount; ++r) {
            auto* pRow = reinterpret_cast<char*>(pRows[r]);
            if (pRow != pRunEnd) {
                if (pRunStart != nullptr) ZeroRange(pRunStart, pRunEnd, nPage);
                pRunStart = pRow;
            }
            pRunEnd = pRow + nRowBytes;
        }
    }
    if (pRunStart != nullptr) ZeroRange(pRunStart, pRunEnd, nPage);
}

// The first row's address is where the array's one allocation starts: its
// rows follow each other there (libjpeg splits an array only beyond a
// gigabyte, which the carrier's memory limit leaves for a single component
// of a picture far larger than any it reads; an advice that reaches past an
// array is only advice).
void RealizeArrays(j_common_ptr pInfo) {
    SJpegHugePages& hugePages = HugePagesOf(pInfo);
    (*hugePages.pRealize)(pInfo);
    const auto nPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int a = 0; a < hugePages.nArrays; ++a) {
        const SJpegHugePages::SArray& array = hugePages.arrays[a];
        if (!IsLarge(array.nBytes)) continue;
        JBLOCKARRAY pRows = (*pInfo->mem->access_virt_barray)(pInfo, array.pArray, 0, 1, TRUE);
        AdviseWholePages(pRows[0], array.nBytes, nPage, MADV_HUGEPAGE);
        if (array.bZero) ZeroArray(pInfo, array, nPage);
    }
}

}  // namespace

void AdviseHugePages(jpeg_decompress_struct& info, SJpegHugePages& hugePages) {
    info.client_data = &hugePages;
    hugePages.pRequest = info.mem->request_virt_barray;
    hugePages.pRealize = info.mem->realize_virt_arrays;
    hugePages.pAccess = info.mem->access_virt_barray;
    info.mem->request_virt_barray = RequestArray;
    info.mem->realize_virt_arrays = RealizeArrays;
    info.mem->access_virt_barray = AccessArray;
}

void FlushWatchedRows(SJpegHugePages& hugePages) {
    if (hugePages.pWatcher == nullptr) return;
    for (int c = 0; c < hugePages.nArrays; ++c) ShowPending(*hugePages.pWatcher, c, hugePages.arrays[c]);
}
