#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "Report.h"

// One subcommand of murvane-cli. The base adds the options every command
// shares to the command's parser and turns whatever the command throws into
// the exit status and the one line on standard error; a command only adds its
// own options and does its work.
class CCommand {
public:
    CCommand(std::string strName, std::string strDescription);
    virtual ~CCommand();
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    const std::string& GetName() const { return m_strName; }
    // Once, while the program's parser is built.
    void Register(CLI::App& program);
    // After a successful parse: was this the command on the command line?
    bool IsChosen() const;
    // Then, for the chosen command: 0 on success, 1 when the operation
    // failed, 2 for a command line that cannot be carried out.
    int Run();

protected:
    virtual void AddOptions(CLI::App& command) = 0;
    // Throws CEngineException, CCommandFailure or CUsageError; returns normally
    // only on success.
    virtual void Execute(CReport& report) = 0;
    // For commands that need one: --password-file.
    void AddPasswordOption(CLI::App& command);
    const std::optional<std::string>& GetPasswordFile() const { return m_passwordFile; }
    const SReportOptions& GetReportOptions() const { return m_reportOptions; }

private:
    std::string m_strName;
    std::string m_strDescription;
    CLI::App* m_pApp = nullptr;
    SReportOptions m_reportOptions;
    std::optional<std::string> m_passwordFile;
};
