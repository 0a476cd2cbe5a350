/*
 * Checks what murvane-cli says and returns for the command line itself, before any picture is
 * worked on: usage errors, the version, the help screens and the bare call. Each test starts the
 * real program through RunWithOptions and compares its exit status and its two outputs. The larger
 * tests walk a table of cases or argument lists, with a trace naming the one that failed. The
 * usage test makes its picture and message once and shares them among its cases.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "CliTest.h"

namespace {

class CommandLine : public CCliTest {};

// Nothing is read, hidden or written when the command line cannot be carried
// out; the reason goes to standard error.
TEST_F(CommandLine, UsageErrorsExitWithStatusTwo) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strMessage = MakeFile("m.txt", "hello");
    const struct {
        const char* pszName;
        std::vector<std::string> arguments;
        // False only where the missing password is the point; elsewhere one is set, so that its
        // absence cannot be the error reported.
        bool bPassword;
        // Looked for anywhere in standard error, so the wording around it may change.
        const char* pszErrorPart;
    } cases[] = {
        {"no command", {}, true, "Usage: murvane-cli hide [OPTIONS] IMAGE -o OUTPUT\n"},
        {"unknown command", {"conceal", strPicture}, true, "Unknown command: conceal"},
        {"unknown option", {"info", strPicture, "--bogus"}, true, "--bogus"},
        {"hide without picture", {"hide", "-o", Path("o.jpg")}, true, "IMAGE is required"},
        {"hide without output", {"hide", strPicture, "-m", strMessage}, true, "--output is required"},
        {"output without value", {"hide", strPicture, "-o"}, true, "--output"},
        {"picture to standard output",
         {"hide", strPicture, "-o", "-", "-m", strMessage},
         true,
         "-o needs a file"},
        {"retrieve without picture", {"retrieve"}, true, "IMAGE is required"},
        {"info without picture", {"info"}, true, "IMAGE is required"},
        {"quality above 100",
         {"hide", strPicture, "-o", Path("o.jpg"), "--quality", "101"},
         true,
         "--quality"},
        {"quality not a number",
         {"hide", strPicture, "-o", Path("o.jpg"), "--quality", "high"},
         true,
         "--quality"},
        {"quiet and verbose", {"info", strPicture, "-q", "-v"}, true, "--quiet excludes --verbose"},
        {"quiet and json", {"info", strPicture, "-q", "--json"}, true, "excludes"},
        {"name and output", {"retrieve", strPicture, "--name", "-o", Path("m.txt")}, true, "excludes"},
        {"json with the message on standard output",
         {"retrieve", strPicture, "--json"},
         true,
         "--json needs -o"},
        {"password as an argument", {"retrieve", strPicture, "--password", "secret"}, true, "--password"},
        {"missing password file",
         {"retrieve", strPicture, "--password-file", Path("none.txt")},
         true,
         "Could not read the password file"},
        {"hide without a password source",
         {"hide", strPicture, "-o", Path("o.jpg"), "-m", strMessage},
         false,
         "No password source"},
        {"retrieve without a password source", {"retrieve", strPicture}, false, "No password source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SProcessOptions options;
        // Without this the child has no MURVANE_PASSWORD, whatever the test's own environment
        // holds, because RunProcess removes it.
        if (c.bPassword) options.m_environment = {{"MURVANE_PASSWORD", "pw"}};
        const SProcessResult result = RunWithOptions(c.arguments, options);
        // Status 2 marks a command line that cannot be carried out; a failed operation ends with
        // 1, as EXPECT_FAILURE_LINE checks.
        EXPECT_EQ(result.m_nExitStatus, 2) << Describe(c.arguments, result);
        EXPECT_NE(result.m_strErr.find(c.pszErrorPart), std::string::npos) << result.m_strErr;
        // With --json the error is also one object on standard output.
        if (std::find(c.arguments.begin(), c.arguments.end(), "--json") == c.arguments.end()) {
            EXPECT_EQ(result.m_strOut, "");
        } else {
            // parse throws on anything but a single JSON document, so stray text before or after
            // the object fails the test as well.
            EXPECT_EQ(nlohmann::json::parse(result.m_strOut).at("error").at("code"), "usage")
                << result.m_strOut;
        }
    }
    // Checked after all the cases: several name o.jpg as their output, and none may have created
    // it.
    EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"m.txt", "photo.jpg"}));
}

TEST_F(CommandLine, VersionNamesTheProgramAndItsLibraries) {
    for (const char* pszFlag : {"--version", "-V"}) {
        SCOPED_TRACE(pszFlag);
        // Empty options mean no password source, which must not keep the version from being shown.
        const SProcessResult result = RunWithOptions({pszFlag}, {});
        EXPECT_EQ(result.m_nExitStatus, 0);
        // The first line must match whole, so a new program version needs a change here.
        EXPECT_EQ(result.m_strOut.substr(0, result.m_strOut.find('\n')), "murvane-cli 2.1");
        // The newline before each name and the space after it mean that the name must open a line
        // and stand as a whole word. The order of the libraries is left open.
        for (const char* pszLibrary : {"\nlibjpeg-turbo ", "\nzlib ", "\nlibsodium ", "\nQt "})
            EXPECT_NE(result.m_strOut.find(pszLibrary), std::string::npos) << pszLibrary << result.m_strOut;
    }
}

// Every help screen fits 80 columns and shows none of the parser's notes;
// the program's own ends with its examples.
TEST_F(CommandLine, HelpIsWrittenForPeople) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"hide", "--help"}, {"retrieve", "--help"}, {"info", "--help"}}) {
        // For the single argument --help, front and back are the same string, so its trace reads
        // "--help --help".
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const SProcessResult result = RunWithOptions(arguments, {});
        EXPECT_EQ(result.m_nExitStatus, 0);
        size_t nStart = 0;
        // Each line is measured without its newline: 80 passes, 81 fails. The count is of bytes,
        // so a character outside ASCII would count more than once in UTF-8.
        for (size_t nEnd = 0; (nEnd = result.m_strOut.find('\n', nStart)) != std::string::npos;
             nStart = nEnd + 1)
            EXPECT_LE(nEnd - nStart, 80u) << result.m_strOut.substr(nStart, nEnd - nStart);
        for (const char* pszNote : {"Excludes", "Needs", "REQUIRED", "INT in"})
            EXPECT_EQ(result.m_strOut.find(pszNote), std::string::npos) << pszNote << "\n" << result.m_strOut;
    }
    const std::string strHelp = RunWithOptions({"--help"}, {}).m_strOut;
    const std::string strExamples =
        "Examples:\n"
        "  murvane-cli hide photo.jpg -o photo_new.jpg -m notes.txt\n"
        "  murvane-cli retrieve photo_new.jpg -o notes.txt\n"
        "  murvane-cli info --json photo.jpg\n";
    ASSERT_GE(strHelp.size(), strExamples.size());
    // Takes one byte more than the examples, because the help closes with an extra newline after
    // them. Further text behind the examples would shift this tail and fail the test.
    EXPECT_EQ(strHelp.substr(strHelp.size() - strExamples.size() - 1), strExamples + "\n");
}

TEST_F(CommandLine, BareProgramPrintsTheShortUsage) {
    // The "no command" case above sets a password and looks only for the first usage line; here no
    // password is set and the whole text must match.
    const SProcessResult result = RunWithOptions({}, {});
    EXPECT_EQ(result.m_nExitStatus, 2);
    EXPECT_EQ(result.m_strOut, "");
    EXPECT_EQ(result.m_strErr,
              "Usage: murvane-cli hide [OPTIONS] IMAGE -o OUTPUT\n"
              "       murvane-cli retrieve [OPTIONS] IMAGE\n"
              "       murvane-cli info [OPTIONS] IMAGE\n"
              "       murvane-cli --help | --version\n"
              "Run 'murvane-cli --help' for more information.\n");
}

TEST_F(CommandLine, HelpDocumentsEveryCommandAndOption) {
    const struct {
        std::vector<std::string> arguments;
        // Spelled as the help prints them, with the short and long name joined by a comma. An
        // option added to the program is covered only once it is listed here.
        std::vector<const char*> mentions;
    } cases[] = {
        {{"--help"}, {"hide", "retrieve", "info", "-V,--version", "MURVANE_PASSWORD"}},
        {{"hide", "--help"},
         {"IMAGE", "-o,--output", "-m,--message", "--reencode", "--quality", "--password-file",
          "--empty-password", "--json", "-q,--quiet", "-v,--verbose"}},
        {{"retrieve", "--help"}, {"IMAGE", "-o,--output", "--name", "--password-file", "--json"}},
        {{"info", "--help"}, {"IMAGE", "--message-name", "--json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const SProcessResult result = RunWithOptions(c.arguments, {});
        EXPECT_EQ(result.m_nExitStatus, 0) << Describe(c.arguments, result);
        for (const char* pszMention : c.mentions)
            EXPECT_NE(result.m_strOut.find(pszMention), std::string::npos) << pszMention << "\n"
                                                                           << result.m_strOut;
    }
}

}  // namespace
