#include "carrier/JpegHugePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// An array smaller than two huge pages may not hold a single whole, aligned one.
constexpr size_t kHugePageBytes = size_t{2} << 20;

SJpegHugePages& HugePagesOf(j_common_ptr pInfo) {
    return *static_cast<SJpegHugePages*>(pInfo->client_data);
}

jvirt_barray_ptr RequestArray(j_common_ptr pInfo, int nPool, boolean bPreZero, JDIMENSION nBlocksPerRow,
                              JDIMENSION nRows, JDIMENSION nMaxAccess) {
    SJpegHugePages& hugePages = HugePagesOf(pInfo);
    jvirt_barray_ptr pArray = (*hugePages.pRequest)(pInfo, nPool, bPreZero, nBlocksPerRow, nRows, nMaxAccess);
    if (hugePages.nArrays < static_cast<int>(hugePages.arrays.size()))
        hugePages.arrays[hugePages.nArrays++] = {pArray, size_t{nBlocksPerRow} * nRows * sizeof(JBLOCK)};
    return pArray;
}

// The first row's address is where the array's one allocation starts: its
// rows follow each other there (libjpeg splits an array only beyond a
// gigabyte, which the carrier's memory limit leaves for a single component
// of a picture far larger than any it reads; an advice that reaches past an
// array is only advice). Asking for that row zeroes it, as decoding would.
void RealizeArrays(j_common_ptr pInfo) {
    SJpegHugePages& hugePages = HugePagesOf(pInfo);
    (*hugePages.pRealize)(pInfo);
    const auto nPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int a = 0; a < hugePages.nArrays; ++a) {
        const SJpegHugePages::SArray& array = hugePages.arrays[a];
        if (array.nBytes < 2 * kHugePageBytes) continue;
        JBLOCKARRAY pRows = (*pInfo->mem->access_virt_barray)(pInfo, array.pArray, 0, 1, TRUE);
        const auto nStart = reinterpret_cast<uintptr_t>(pRows[0]);
        const uintptr_t nFirst = (nStart + nPage - 1) / nPage * nPage;
        const uintptr_t nEnd = (nStart + array.nBytes) / nPage * nPage;
        madvise(reinterpret_cast<void*>(nFirst), nEnd - nFirst, MADV_HUGEPAGE);
    }
}

}  // namespace

void AdviseHugePages(jpeg_decompress_struct& info, SJpegHugePages& hugePages) {
    info.client_data = &hugePages;
    hugePages.pRequest = info.mem->request_virt_barray;
    hugePages.pRealize = info.mem->realize_virt_arrays;
    info.mem->request_virt_barray = RequestArray;
    info.mem->realize_virt_arrays = RealizeArrays;
}
