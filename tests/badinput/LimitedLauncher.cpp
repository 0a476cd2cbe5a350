// murvane-limited SECONDS MEBIBYTES PROGRAM [ARGUMENT...]
//
// Starts PROGRAM with at most MEBIBYTES of address space (0: no limit) and
// SIGALRM after SECONDS of wall-clock time, both of which outlive the exec:
// a program that hangs or grabs memory is stopped by the kernel, and its
// caller sees a signal instead of a clean exit.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SECONDS MEBIBYTES PROGRAM [ARGUMENT...]\n", argv[0]);
        return 126;
    }
    const unsigned nSeconds = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const rlim_t nBytes = static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10)) << 20;
    if (nBytes > 0) {
        const rlimit limit = {nBytes, nBytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            std::perror("setrlimit");
            return 126;
        }
    }
    alarm(nSeconds);
    execv(argv[3], argv + 3);
    std::perror(argv[3]);
    return 127;
}
