#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Command.h"

// The program: its parser with one subcommand per command, built once, and
// the exit status of one run.
class CCommandLine {
public:
    CCommandLine();
    ~CCommandLine();
    CCommandLine(const CCommandLine&) = delete;
    CCommandLine& operator=(const CCommandLine&) = delete;

    // arguments[0] is the program's name. 0 success (help and --version
    // included), 1 a failed operation, 2 a command line that cannot be
    // carried out.
    int Run(const std::vector<std::string>& arguments);

private:
    bool IsUnknownCommand(const std::string& strWord) const;
    std::string ShortUsage() const;

    CLI::App m_program;
    std::vector<std::unique_ptr<CCommand>> m_commands;
};

// "murvane-cli 2.1" and the versions of the libraries it runs on, one a line.
std::string VersionText();
