/*
 * Limits what a core dump can hold, for the whole process or for one buffer's pages.
 */
#include "base/CoreDumps.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

void KeepSecretsOutOfCoreDumps() {
#ifndef NDEBUG
    const char* pszKeep = std::getenv("MURVANE_KEEP_CORE_DUMPS");
    if (pszKeep != nullptr && *pszKeep != '\0') return;
#endif
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

void ExcludeFromCoreDumps(void* pData, size_t nSize) noexcept {
    const auto nPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto nStart = reinterpret_cast<uintptr_t>(pData);
    // The start rounds up and the end down, sparing pages shared with neighbours: with 4096-byte
    // pages, start 5000 and size 10000 give 8192 to 12288.
    const uintptr_t nFirst = (nStart + nPage - 1) & ~(nPage - 1);
    const uintptr_t nEnd = (nStart + nSize) & ~(nPage - 1);
    if (nEnd > nFirst) madvise(reinterpret_cast<void*>(nFirst), nEnd - nFirst, MADV_DONTDUMP);
}
