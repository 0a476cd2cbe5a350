#include "Command.h"

#include <cstdio>
#include <exception>

#include "CliErrors.h"
#include "base/EngineException.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintError(const char* pszText) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", pszText);
}

}  // namespace

CCommand::CCommand(std::string strName, std::string strDescription)
    : m_strName(std::move(strName)), m_strDescription(std::move(strDescription)) {}

CCommand::~CCommand() = default;

void CCommand::Register(CLI::App& program) {
    m_pApp = program.add_subcommand(m_strName, m_strDescription);
    AddOptions(*m_pApp);
    CLI::Option* pJson =
        m_pApp->add_flag("--json", m_reportOptions.m_bJson, "Print one JSON object with the figures");
    CLI::Option* pQuiet =
        m_pApp->add_flag("-q,--quiet", m_reportOptions.m_bQuiet, "Print nothing but errors");
    CLI::Option* pVerbose = m_pApp->add_flag("-v,--verbose", m_reportOptions.m_bVerbose, "Tell more");
    pQuiet->excludes(pJson)->excludes(pVerbose);
}

void CCommand::AddPasswordOption(CLI::App& command) {
    command
        .add_option("--password-file", m_passwordFile,
                    "Read the password from the first line of FILE (else from MURVANE_PASSWORD, "
                    "else from the terminal)")
        ->type_name("FILE");
}

bool CCommand::IsChosen() const {
    return m_pApp != nullptr && m_pApp->parsed();
}

// The one place where a command's failures become the text the user sees:
// the engine's and the image pass's texts exactly as they are, on a line of
// their own.
int CCommand::Run() {
    try {
        CReport report(m_reportOptions);
        Execute(report);
        report.Finish();
        return 0;
    } catch (const CEngineException& error) {
        PrintError(error.GetText());
        return kExitFailure;
    } catch (const CCommandFailure& error) {
        PrintError(error.what());
        return kExitFailure;
    } catch (const CUsageError& error) {
        PrintError(error.what());
        return kExitUsage;
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitFailure;
    }
}
