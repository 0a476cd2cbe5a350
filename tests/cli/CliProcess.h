#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Runs a program the way a user's shell would, for end-to-end tests: in a
// session of its own (so it has no controlling terminal and can never prompt),
// with standard input fed from a string and both outputs captured.

struct SProcessOptions {
    std::string m_strInput;  // standard input, then end of file
    // Set in the child's environment, over the test's own. MURVANE_PASSWORD,
    // DISPLAY and WAYLAND_DISPLAY are always removed first, so a password
    // only comes from here and a display is never needed.
    std::vector<std::pair<std::string, std::string>> m_environment;
    std::string m_strWorkingFolder;  // empty: the test's own
    // Called with the child's id once it runs, before its outputs are read
    // (the child's output up to then must fit the pipes): for sending it a
    // signal at a moment the test chooses.
    std::function<void(pid_t)> m_whileRunning;
};

struct SProcessResult {
    int m_nExitStatus = -1;  // 128 + signal number when a signal ended it
    std::string m_strOut;
    std::string m_strErr;
};

SProcessResult RunProcess(const std::string& strProgram, const std::vector<std::string>& arguments,
                          const SProcessOptions& options = {});

// For failure messages: the command line and what came back.
std::string Describe(const std::vector<std::string>& arguments, const SProcessResult& result);
