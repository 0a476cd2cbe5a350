#pragma once

#include <string>
#include <vector>

// What one program run cost, measured from outside: the child's own CPU time
// (user + system), the wall time from start to reaping, and its peak resident
// memory. The parent must stay small while it waits: a spawned child starts
// from the parent's address space, and the kernel's peak may count that.
struct SChildRun {
    double fCpu = 0;
    double fWall = 0;
    double fPeakMiB = 0;
    bool bOk = false;
    std::string strOutput;  // what the child printed on its standard output
};

// Runs args[0] (looked up on PATH when it has no slash) with the rest as its
// arguments and waits for it. Its standard error passes through, so a failing
// child says why.
SChildRun RunChild(const std::vector<std::string>& args);

// Medians over several runs of two commands, taken in turns (a, b, then b, a,
// ...) so that a busy moment of a shared machine falls on both alike.
struct SPairedRuns {
    SChildRun a;  // medians of each figure; strOutput of a's last run
    SChildRun b;
    bool bOk = false;  // every run of both succeeded
};
SPairedRuns RunPaired(const std::vector<std::string>& a, const std::vector<std::string>& b, int nRuns);
