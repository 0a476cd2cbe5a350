/*
 * Measures commands by running each as a child process and reading its cost from the kernel when
 * it is reaped. RunPaired calls RunChild for two commands in alternating order, then Medians
 * reduces each command's runs to one SChildRun. Failures are reported through bOk, not by
 * exceptions of its own, so callers must check it before using the figures.
 */
#include "ChildRun.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

extern char** environ;

namespace {

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 4, 9 gives 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each figure gets its own median, so the CPU and wall times returned may come from different
// runs.
SChildRun Medians(const std::vector<SChildRun>& runs) {
    SChildRun median;
    std::vector<double> cpu, wall, peak;
    for (const SChildRun& run : runs) {
        cpu.push_back(run.fCpu);
        wall.push_back(run.fWall);
        peak.push_back(run.fPeakMiB);
    }
    median.fCpu = Median(cpu);
    median.fWall = Median(wall);
    median.fPeakMiB = Median(peak);
    // all_of is true for an empty list, so the explicit check keeps zero runs from counting as
    // success.
    median.bOk =
        !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const SChildRun& r) { return r.bOk; });
    if (!runs.empty()) median.strOutput = runs.back().strOutput;
    return median;
}

std::string ReadWholeFile(const std::string& strPath) {
    std::ifstream file(strPath);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

// args must hold at least the program name. The returned run keeps bOk false and zero figures if
// the output file or the child cannot be created.
SChildRun RunChild(const std::vector<std::string>& args) {
    SChildRun run;
    // The child's standard output goes to a file of its own, read afterwards:
    // a pipe would need reading while the child runs.
    char szOutput[] = "/tmp/murvane-bench-output-XXXXXX";
    const int nOutput = mkstemp(szOutput);
    if (nOutput < 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, nOutput, STDOUT_FILENO);
    std::vector<char*> argv;
    // posix_spawnp wants non-const pointers; they point into args, which outlives the call. The
    // list must end with a null pointer.
    for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int nSpawn = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own descriptor by now, so the parent's copy can go.
    close(nOutput);
    if (nSpawn != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::remove(szOutput);
        return run;
    }
    int nStatus = 0;
    rusage usage{};
    // Unlike getrusage with RUSAGE_CHILDREN, wait4 gives the usage of this one child, not a total
    // over all children reaped so far.
    wait4(pid, &nStatus, 0, &usage);
    run.fWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.fCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB, so 51200 becomes 50 MiB.
    run.fPeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A child ended by a signal has no exit status, so WIFEXITED is tested first.
    run.bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    run.strOutput = ReadWholeFile(szOutput);
    std::remove(szOutput);
    return run;
}

SPairedRuns RunPaired(const std::vector<std::string>& a, const std::vector<std::string>& b, int nRuns) {
    std::vector<SChildRun> runsA, runsB;
    for (int i = 0; i < nRuns; ++i) {
        if (i % 2 == 0) {
            runsA.push_back(RunChild(a));
            runsB.push_back(RunChild(b));
        } else {
            runsB.push_back(RunChild(b));
            runsA.push_back(RunChild(a));
        }
    }
    SPairedRuns paired;
    paired.a = Medians(runsA);
    paired.b = Medians(runsB);
    paired.bOk = paired.a.bOk && paired.b.bOk;
    return paired;
}
