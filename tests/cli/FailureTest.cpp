// What a failing command tells: "murvane-cli: PATH: TEXT (REASON)" on
// standard error with the engine's text whole, and with --json a stable error
// code on standard output; every input checked before the password.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "CliTest.h"
#include "base/Messages.h"
#include "support/EmbedRecord.h"

namespace {

constexpr char kPassword[] = "correct horse";
constexpr char kMissing[] = "No such file or directory";
constexpr char kFolder[] = "Is a directory";

class Failure : public CCliTest {
protected:
    // A picture with kPassword's record of "hello" in a version 1 record, so
    // that no key derivation is needed to make it.
    std::string MakeCarrier(const std::string& strName, const CBitBuffer& record) {
        const std::string strPath = MakeJpeg(strName);
        EmbedRecordDirectly(strPath, record);
        return strPath;
    }
};

// Each failure about a file names it, with the system's reason where there is
// one; none of them asks for a password first (there is no password source
// here, which would fail with status 2).
TEST_F(Failure, FileFailuresNameThePathAndTheReason) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strMessage = MakeFile("m.txt", "hello");
    std::filesystem::create_directory(Path("outdir"));
    std::filesystem::create_directory(Path("ro"));
    chmod(Path("ro").c_str(), 0555);
    struct SCase {
        const char* pszName;
        std::vector<std::string> arguments;
        std::string strLine;
    };
    std::vector<SCase> cases = {
        {"hide, missing picture",
         {"hide", Path("missing.jpg"), "-o", Path("o.jpg"), "-m", strMessage},
         ErrorLine(Messages::kCouldNotOpen, Path("missing.jpg"), kMissing)},
        {"hide, missing message file",
         {"hide", strPicture, "-o", Path("o.jpg"), "-m", Path("missing.txt")},
         ErrorLine(Messages::kCouldNotOpen, Path("missing.txt"), kMissing)},
        {"hide, a folder as the message",
         {"hide", strPicture, "-o", Path("o.jpg"), "-m", Path("outdir")},
         ErrorLine(Messages::kCouldNotOpen, Path("outdir"), kFolder)},
        {"hide, a folder as output",
         {"hide", strPicture, "-o", Path("outdir"), "-m", strMessage},
         ErrorLine(Messages::kCouldNotOpen, Path("outdir"), kFolder)},
        {"hide, output in a missing folder",
         {"hide", strPicture, "-o", Path("none/o.jpg"), "-m", strMessage},
         ErrorLine(Messages::kCouldNotOpen, Path("none/o.jpg"), Messages::kMissingFolder)},
        {"retrieve, output in a missing folder",
         {"retrieve", strPicture, "-o", Path("none/m.txt")},
         ErrorLine(Messages::kCouldNotOpen, Path("none/m.txt"), Messages::kMissingFolder)},
        {"retrieve, missing picture",
         {"retrieve", Path("missing.jpg")},
         ErrorLine(Messages::kCouldNotOpen, Path("missing.jpg"), kMissing)},
        {"retrieve, a folder as output",
         {"retrieve", strPicture, "-o", Path("outdir")},
         ErrorLine(Messages::kCouldNotOpen, Path("outdir"), kFolder)},
        {"retrieve, a text file as picture",
         {"retrieve", strMessage},
         ErrorLine(Messages::kFormatNotSupported, strMessage) + DetailLine(Messages::kNotAPictureHint)},
        {"info, a folder",
         {"info", Path("outdir")},
         ErrorLine(Messages::kCouldNotOpen, Path("outdir"), kFolder)},
    };
    // Root may write into a read-only folder.
    if (geteuid() != 0) {
        cases.push_back({"hide, read-only folder",
                         {"hide", strPicture, "-o", Path("ro/out.jpg"), "-m", strMessage},
                         ErrorLine(Messages::kCouldNotOpen, Path("ro/out.jpg"), "Permission denied")});
    }
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const SProcessResult result = RunWithOptions(c.arguments, {});
        EXPECT_FAILURE_LINE(c.arguments, result, c.strLine);
    }
    EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"m.txt", "outdir", "photo.jpg", "ro"}));
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

// One code per kind of failure, the message the engine's text, and the line
// on standard error as without --json.
TEST_F(Failure, JsonErrorsCarryAStableCode) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    CBitBuffer laterVersion(2);
    {
        CBitBuffer record = BuildTestRecord(1, kPassword, "m.txt", "hello");
        laterVersion.AppendBuffer(record.Extract(0, 32));
        record.Extract(0, 16);
        laterVersion.AppendBits(uint16_t{3}, 16);
        laterVersion.AppendBuffer(record);
    }
    // Forty bits in the middle of the stored (incompressible) message turned over.
    const CBitBuffer intact = BuildTestRecord(1, kPassword, "m.txt", RandomBytes(300, 8));
    CBitBuffer damaged(2);
    for (uint32_t i = 0; i < intact.GetBitCount(); ++i) {
        const bool bTurned = i >= intact.GetBitCount() / 2 && i < intact.GetBitCount() / 2 + 40;
        damaged.AppendBit(bTurned ? 1 - intact.GetBit(i) : intact.GetBit(i));
    }
    const struct {
        const char* pszName;
        std::vector<std::string> arguments;
        std::string strPassword;
        const char* pszCode;
        std::string strMessage;
        int nExitStatus;
    } cases[] = {
        {"wrong password",
         {"retrieve", MakeCarrier("v1.jpg", BuildTestRecord(1, kPassword, "m.txt", "hi")), "--name"},
         "not it",
         "wrong-password",
         Messages::kPasswordIncorrect,
         1},
        {"no message",
         {"retrieve", strPicture, "--name"},
         kPassword,
         "no-message",
         Messages::kCouldNotRetrieve,
         1},
        {"later version",
         {"retrieve", MakeCarrier("v3.jpg", laterVersion), "--name"},
         kPassword,
         "newer-version",
         Messages::kLaterVersion,
         1},
        {"damaged", {"retrieve", MakeCarrier("damaged.jpg", damaged), "--name"}, kPassword, "damaged", "", 1},
        {"too small",
         {"hide", strPicture, "-o", Path("o.jpg"), "-m", MakeFile("big.bin", RandomBytes(60000, 4))},
         kPassword,
         "too-small",
         Messages::kCarrierTooSmall,
         1},
        {"not a picture",
         {"info", MakeFile("text.jpg", "just text")},
         "",
         "unreadable-picture",
         Messages::kFormatNotSupported,
         1},
        {"missing file", {"info", Path("missing.jpg")}, "", "io", Messages::kCouldNotOpen, 1},
        {"empty password",
         {"hide", strPicture, "-o", Path("o.jpg"), "-m", Path("text.jpg")},
         "",
         "usage",
         "the password is empty; give --empty-password to hide without one",
         2},
        {"parse error", {"info", strPicture, "--bogus"}, "", "usage", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--json");
        const SProcessResult result = Run(arguments, c.strPassword);
        EXPECT_EQ(result.m_nExitStatus, c.nExitStatus) << Describe(arguments, result);
        nlohmann::json error;
        ASSERT_NO_THROW(error = nlohmann::json::parse(result.m_strOut).at("error")) << result.m_strOut;
        EXPECT_EQ(error.at("code"), c.pszCode);
        if (!c.strMessage.empty()) {
            EXPECT_EQ(error.at("message"), c.strMessage);
        }
        EXPECT_NE(result.m_strErr.find(error.at("message").get<std::string>()), std::string::npos)
            << result.m_strErr;
    }
}

// A path is the user's bytes: the JSON text replaces those that are not
// UTF-8, and the hex form gives every one of them back.
TEST_F(Failure, JsonErrorsCarryThePathAsHex) {
    const std::string strMissing = Path("caf\xe9.jpg");
    const std::vector<std::string> arguments = {"info", strMissing, "--json"};
    const SProcessResult result = RunWithOptions(arguments, {});
    EXPECT_EQ(result.m_nExitStatus, 1) << Describe(arguments, result);
    const nlohmann::json error = nlohmann::json::parse(result.m_strOut).at("error");
    std::string strHex;
    for (const unsigned char c : strMissing) {
        static const char kDigits[] = "0123456789abcdef";
        strHex += {kDigits[c >> 4], kDigits[c & 15]};
    }
    EXPECT_EQ(error.at("path_hex"), strHex);
    EXPECT_EQ(error.at("path"), Path("caf\xef\xbf\xbd.jpg"));
}

// Under an address-space limit well below what the key derivation needs.
TEST_F(Failure, OutOfMemoryHasItsCode) {
#ifdef MURVANE_SANITIZED
    GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
#endif
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::vector<std::string> arguments = {
        "10",    "200", Program(), "hide", strPicture, "-o", Path("o.jpg"), "-m", MakeFile("m.txt", "hi"),
        "--json"};
    SProcessOptions options;
    options.m_environment = {{"MURVANE_PASSWORD", kPassword}};
    const SProcessResult result = RunProcess(MURVANE_LIMITED_LAUNCHER, arguments, options);
    EXPECT_EQ(result.m_nExitStatus, 1) << Describe(arguments, result);
    EXPECT_EQ(nlohmann::json::parse(result.m_strOut).at("error").at("code"), "out-of-memory")
        << result.m_strOut;
    EXPECT_EQ(result.m_strErr, ErrorLine(Messages::kKeyDerivationFailed));
}

}  // namespace
