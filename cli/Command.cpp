#include "Command.h"

#include "Failure.h"
#include "Interrupt.h"
#include "base/Cancellation.h"

CCommand::CCommand(std::string strName, std::string strDescription)
    : m_strName(std::move(strName)), m_strDescription(std::move(strDescription)) {}

CCommand::~CCommand() = default;

void CCommand::Register(CLI::App& program) {
    m_pApp = program.add_subcommand(m_strName, m_strDescription);
    m_pApp->group("Commands");
    AddOptions(*m_pApp);
    CLI::Option* pJson = m_pApp->add_flag("--json", m_reportOptions.m_bJson,
                                          "Print one JSON object: the figures, or the error");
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

// The one place where a command's failures become what the user sees: the
// exit status, the line on standard error and, with --json, the error object.
int CCommand::Run() {
    try {
        CReport report(m_reportOptions);
        Execute(report);
        report.Finish();
        return 0;
    } catch (const CCancelled& cancelled) {
        // The command's files are gone with its objects; the signal ends the program.
        Interrupt::EndBySignal(cancelled.GetReason());
    } catch (...) {
        const SFailure failure = DescribeCurrentException();
        PrintFailure(failure, m_reportOptions.m_bJson);
        return failure.m_nExitStatus;
    }
}
