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
        bool bPassword;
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
        if (c.bPassword) options.m_environment = {{"MURVANE_PASSWORD", "pw"}};
        const SProcessResult result = RunWithOptions(c.arguments, options);
        EXPECT_EQ(result.m_nExitStatus, 2) << Describe(c.arguments, result);
        EXPECT_NE(result.m_strErr.find(c.pszErrorPart), std::string::npos) << result.m_strErr;
        // With --json the error is also one object on standard output.
        if (std::find(c.arguments.begin(), c.arguments.end(), "--json") == c.arguments.end()) {
            EXPECT_EQ(result.m_strOut, "");
        } else {
            EXPECT_EQ(nlohmann::json::parse(result.m_strOut).at("error").at("code"), "usage") << result.m_strOut;
        }
    }
    EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"m.txt", "photo.jpg"}));
}

TEST_F(CommandLine, VersionNamesTheProgramAndItsLibraries) {
    const SProcessResult result = RunWithOptions({"--version"}, {});
    EXPECT_EQ(result.m_nExitStatus, 0);
    EXPECT_EQ(result.m_strOut.substr(0, result.m_strOut.find('\n')), "murvane-cli 2.1");
    for (const char* pszLibrary : {"\nlibjpeg-turbo ", "\nzlib ", "\nlibsodium ", "\nQt "})
        EXPECT_NE(result.m_strOut.find(pszLibrary), std::string::npos) << pszLibrary << result.m_strOut;
}

TEST_F(CommandLine, HelpDocumentsEveryCommandAndOption) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<const char*> mentions;
    } cases[] = {
        {{"--help"}, {"hide", "retrieve", "info", "--version", "MURVANE_PASSWORD"}},
        {{"hide", "--help"},
         {"IMAGE", "-o,--output", "-m,--message", "--reencode", "--quality", "--password-file", "--json",
          "-q,--quiet", "-v,--verbose"}},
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
