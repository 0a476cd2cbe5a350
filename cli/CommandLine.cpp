/*
 * Builds the parser with its hide, retrieve and info commands and carries out one command line
 * with it. Run answers an empty command line and an unknown command itself, then parses and hands
 * over to the chosen command, whose exit status it returns. The commands in m_commands hold the
 * variables their options are parsed into, so they must outlive the parse. A refused command line
 * ends with status 2 and a pointer to the help.
 */
#include "CommandLine.h"

#include <jpeglib.h>
#include <sodium.h>
#include <zlib.h>

#include <QtGlobal>
#include <algorithm>
#include <cstdio>

#include "Failure.h"
#include "HelpFormatter.h"
#include "HideCommand.h"
#include "InfoCommand.h"
#include "RetrieveCommand.h"

// Two steps, since # takes its argument unexpanded: the outer macro lets LIBJPEG_TURBO_VERSION
// become its number before the inner one quotes it.
#define MURVANE_STRINGIZE(x) #x
#define MURVANE_STRINGIZE_VALUE(x) MURVANE_STRINGIZE(x)

namespace {

constexpr char kProgramName[] = "murvane-cli";
constexpr char kMoreHelp[] = "Run 'murvane-cli --help' for more information.";

// After the commands: a subcommand takes over its parent's footer when made.
constexpr char kFooter[] =
    "The password comes from --password-file FILE, else from the environment\n"
    "variable MURVANE_PASSWORD, else from the terminal; never from the command line.\n"
    "Run 'murvane-cli COMMAND --help' for a command's options, and see\n"
    "murvane-cli(1) for exit statuses, JSON output and file modes.\n"
    "\n"
    "Examples:\n"
    "  murvane-cli hide photo.jpg -o photo_new.jpg -m notes.txt\n"
    "  murvane-cli retrieve photo_new.jpg -o notes.txt\n"
    "  murvane-cli info --json photo.jpg\n";

// Searches the raw words, because a command line the parser refuses must still get its error in
// the form asked for.
bool AsksForJson(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
}

}  // namespace

std::string VersionText() {
    // The libjpeg-turbo version is that of the header compiled against; zlib, libsodium and Qt are
    // asked while running.
    return std::string("murvane-cli " MURVANE_VERSION "\n") +
           "libjpeg-turbo " MURVANE_STRINGIZE_VALUE(LIBJPEG_TURBO_VERSION) "\n" + "zlib " + zlibVersion() +
           "\n" + "libsodium " + sodium_version_string() + "\n" + "Qt " + qVersion();
}

CCommandLine::CCommandLine()
    : m_program("Hides a message file in a JPEG picture under a password, and gets it back.", kProgramName) {
    // Set before the commands register, as a subcommand copies its parent's formatter when made.
    m_program.formatter(std::make_shared<CHelpFormatter>());
    m_program.set_version_flag("-V,--version", VersionText, "Print the version and the libraries' versions");
    m_program.require_subcommand(1);
    m_commands.push_back(std::make_unique<CHideCommand>());
    m_commands.push_back(std::make_unique<CRetrieveCommand>());
    m_commands.push_back(std::make_unique<CInfoCommand>());
    for (const auto& pCommand : m_commands) pCommand->Register(m_program);
    m_program.footer(kFooter);
}

CCommandLine::~CCommandLine() = default;

// The parser would only say that a command is required.
bool CCommandLine::IsUnknownCommand(const std::string& strWord) const {
    // A leading option such as --help is left to the parser.
    if (strWord.empty() || strWord[0] == '-') return false;
    return std::none_of(m_commands.begin(), m_commands.end(),
                        [&strWord](const auto& pCommand) { return pCommand->GetName() == strWord; });
}

// One usage line per command, from the options as registered.
std::string CCommandLine::ShortUsage() const {
    const CHelpFormatter formatter;
    std::string strUsage;
    for (const auto& pCommand : m_commands) {
        const CLI::App& command = *m_program.get_subcommand(pCommand->GetName());
        strUsage += (strUsage.empty() ? "Usage: " : "       ") +
                    formatter.UsageLine(command, std::string(kProgramName) + " " + pCommand->GetName()) +
                    "\n";
    }
    strUsage += "       murvane-cli --help | --version\n";
    return strUsage;
}

int CCommandLine::Run(const std::vector<std::string>& arguments) {
    if (arguments.size() <= 1) {
        std::fprintf(stderr, "%s%s\n", ShortUsage().c_str(), kMoreHelp);
        return kExitUsage;
    }
    const bool bJson = AsksForJson(arguments);
    if (IsUnknownCommand(arguments[1])) {
        PrintFailure(
            UsageFailure("Unknown command: " + arguments[1] + " (the commands are hide, retrieve and info)"),
            bJson);
        std::fprintf(stderr, "%s\n", kMoreHelp);
        return kExitUsage;
    }
    // CLI11 takes a vector of arguments last one first, without the program's name: hide a.jpg -m
    // n.txt goes in as n.txt, -m, a.jpg, hide.
    std::vector<std::string> reversed(arguments.begin() + 1, arguments.end());
    std::reverse(reversed.begin(), reversed.end());
    try {
        m_program.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // Help and the version are printed by the parser, and are no failure.
        if (error.get_exit_code() == 0) return m_program.exit(error);
        PrintFailure(UsageFailure(error.what()), bJson);
        std::fprintf(stderr, "%s\n", kMoreHelp);
        return kExitUsage;
    }
    for (const auto& pCommand : m_commands) {
        if (pCommand->IsChosen()) return pCommand->Run();
    }
    // Not reached after a successful parse, since require_subcommand(1) lets none pass without a
    // command.
    return kExitUsage;
}
