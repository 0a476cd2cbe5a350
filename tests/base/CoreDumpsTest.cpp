#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/CoreDumps.h"

// In a child, so that the test process stays as it was: afterwards the
// process is not dumpable and its core limit is 0, hard limit included, so
// that nothing it runs later can raise it again.
TEST(CoreDumps, TheProcessIsNotDumpableAndHasNoCoreLimit) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KeepSecretsOutOfCoreDumps();
        rlimit core{};
        const bool bHeld = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && getrlimit(RLIMIT_CORE, &core) == 0 &&
                           core.rlim_cur == 0 && core.rlim_max == 0;
        _exit(bHeld ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

// Only whole pages inside the buffer are marked; a buffer smaller than a page
// is left alone, and no call fails.
TEST(CoreDumps, ExcludesTheWholePagesOfABuffer) {
    const long nPage = sysconf(_SC_PAGESIZE);
    void* pMapped = mmap(nullptr, 4 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pMapped, MAP_FAILED);
    auto* pBytes = static_cast<char*>(pMapped);
    ExcludeFromCoreDumps(pBytes + 1, 3 * nPage);
    ExcludeFromCoreDumps(pBytes + 1, 10);
    // The flag shows in smaps as "dd" for the middle pages alone.
    FILE* pMaps = fopen("/proc/self/smaps", "r");
    ASSERT_NE(pMaps, nullptr);
    char szLine[512];
    unsigned long nStart = 0;
    unsigned long nEnd = 0;
    int nExcluded = 0;
    while (fgets(szLine, sizeof szLine, pMaps) != nullptr) {
        unsigned long nFrom = 0;
        unsigned long nTo = 0;
        // A field such as "Anonymous:" starts with a hex digit too.
        if (sscanf(szLine, "%lx-%lx ", &nFrom, &nTo) == 2) {
            nStart = nFrom;
            nEnd = nTo;
            continue;
        }
        const auto nBase = reinterpret_cast<unsigned long>(pBytes);
        if (std::string(szLine).rfind("VmFlags:", 0) == 0 && nStart >= nBase && nEnd <= nBase + 4 * nPage &&
            std::string(szLine).find(" dd") != std::string::npos)
            nExcluded += static_cast<int>((nEnd - nStart) / nPage);
    }
    fclose(pMaps);
    EXPECT_EQ(nExcluded, 2);
    munmap(pMapped, 4 * nPage);
}
