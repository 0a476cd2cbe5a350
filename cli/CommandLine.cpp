#include "CommandLine.h"

#include <jpeglib.h>
#include <sodium.h>
#include <zlib.h>

#include <QtGlobal>
#include <algorithm>
#include <cstdio>

#include "HideCommand.h"
#include "InfoCommand.h"
#include "RetrieveCommand.h"

#define MURVANE_STRINGIZE(x) #x
#define MURVANE_STRINGIZE_VALUE(x) MURVANE_STRINGIZE(x)

namespace {

constexpr int kExitUsage = 2;

}  // namespace

std::string VersionText() {
    return std::string("murvane-cli " MURVANE_VERSION "\n") +
           "libjpeg-turbo " MURVANE_STRINGIZE_VALUE(LIBJPEG_TURBO_VERSION) "\n" + "zlib " + zlibVersion() +
           "\n" + "libsodium " + sodium_version_string() + "\n" + "Qt " + qVersion();
}

CCommandLine::CCommandLine()
    : m_program("Hides a message file in a JPEG picture under a password, and gets it back.", "murvane-cli") {
    m_program.set_version_flag("--version", VersionText, "Print the version and the libraries' versions");
    m_program.require_subcommand(1);
    m_commands.push_back(std::make_unique<CHideCommand>());
    m_commands.push_back(std::make_unique<CRetrieveCommand>());
    m_commands.push_back(std::make_unique<CInfoCommand>());
    for (const auto& pCommand : m_commands) pCommand->Register(m_program);
    // After the commands: a subcommand takes over its parent's footer when made.
    m_program.footer(
        "The password comes from --password-file FILE, else from the environment variable\n"
        "MURVANE_PASSWORD, else from the terminal; never from the command line.\n"
        "Run murvane-cli COMMAND --help for a command's options.\n");
}

CCommandLine::~CCommandLine() = default;

// The parser would only say that a command is required.
bool CCommandLine::IsUnknownCommand(const std::string& strWord) const {
    if (strWord.empty() || strWord[0] == '-') return false;
    return std::none_of(m_commands.begin(), m_commands.end(),
                        [&strWord](const auto& pCommand) { return pCommand->GetName() == strWord; });
}

int CCommandLine::Run(const std::vector<std::string>& arguments) {
    if (arguments.size() > 1 && IsUnknownCommand(arguments[1])) {
        std::fprintf(stderr, "Unknown command: %s (the commands are hide, retrieve and info)\n",
                     arguments[1].c_str());
        std::fprintf(stderr, "Run with --help for more information.\n");
        return kExitUsage;
    }
    std::vector<std::string> reversed(arguments.begin() + std::min<size_t>(1, arguments.size()),
                                      arguments.end());
    std::reverse(reversed.begin(), reversed.end());
    try {
        m_program.parse(reversed);
    } catch (const CLI::ParseError& error) {
        const int nStatus = m_program.exit(error);
        return nStatus == 0 ? 0 : kExitUsage;
    }
    for (const auto& pCommand : m_commands) {
        if (pCommand->IsChosen()) return pCommand->Run();
    }
    return kExitUsage;
}
