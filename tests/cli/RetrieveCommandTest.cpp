/*
 * Runs the program's retrieve command as a child process and checks its exit status, its two
 * output streams and the files it leaves behind. One carrier, made by a real hide before the first
 * test, serves as input throughout; no test names it as an output, so the tests do not depend on
 * their order. Their own files go into m_folder, and listing that folder afterwards shows whether
 * a run left something extra. The old-format test embeds records directly instead, because the
 * carrier that hide makes here reports record version 2.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "CliTest.h"
#include "base/Messages.h"
#include "support/EmbedRecord.h"

namespace {

constexpr char kPassword[] = "correct horse";
// 34 bytes with the newline and without the terminating zero; the expected "(34 bytes)" lines
// below depend on this length.
constexpr char kMessage[] = "The key is under the third stone.\n";
constexpr char kMessageName[] = "secret.txt";

// One carrier with a message, hidden once for the whole suite: each hide costs
// a key derivation.
class RetrieveCommand : public CCliTest {
protected:
    // Runs before any fixture object exists, so m_folder cannot be used here: the shared carrier
    // needs a folder of its own, and the program is started through RunProcess with the password
    // put in the environment by hand.
    static void SetUpTestSuite() {
        s_pCarrierFolder = new CTempDir;
        const std::string strPicture = s_pCarrierFolder->Path("photo.jpg");
        WriteTestJpeg(strPicture, DefaultPicture());
        const std::string strMessage = s_pCarrierFolder->Path(kMessageName);
        // The conversion to std::string stops at the terminating zero, so the file holds the 34
        // bytes of text and no zero byte.
        WriteFileBytes(strMessage, std::string(kMessage));
        SProcessOptions options;
        options.m_environment = {{"MURVANE_PASSWORD", kPassword}};
        const std::vector<std::string> arguments = {"hide", strPicture, "-o", Carrier(), "-m", strMessage};
        const SProcessResult result = RunProcess(Program(), arguments, options);
        ASSERT_EQ(result.m_nExitStatus, 0) << Describe(arguments, result);
    }
    static void TearDownTestSuite() {
        delete s_pCarrierFolder;
        s_pCarrierFolder = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, while the pointer is set. It is
    // static because SetUpTestSuite already needs the path as hide's output.
    static std::string Carrier() { return s_pCarrierFolder->Path("carrier.jpg"); }

    static CTempDir* s_pCarrierFolder;
};

CTempDir* RetrieveCommand::s_pCarrierFolder = nullptr;

// Returns the path it was given, so that the picture can be made inside the initializer of a case
// table.
std::string MakePngIn(const std::string& strPath) {
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(QString::fromStdString(strPath), "PNG");
    return strPath;
}

TEST_F(RetrieveCommand, EngineFailuresReachStandardErrorAlone) {
    // 8 x 8 pixels in one component make a single block of 64 coefficients, so this picture stays
    // below 96 samples whatever it shows.
    STestJpegOptions tiny;
    tiny.nWidth = 8;
    tiny.nHeight = 8;
    tiny.nComponents = 1;
    tiny.nQuality = 20;
    // Failures about the record name no file; failures about the file name it.
    const struct {
        const char* pszName;
        std::string strImage;
        std::string strPassword;
        std::string strLine;
    } cases[] = {
        {"wrong password", Carrier(), "correct horsE", ErrorLine(Messages::kPasswordIncorrect)},
        {"picture without a message", MakeJpeg("plain.jpg"), kPassword,
         ErrorLine(Messages::kCouldNotRetrieve) + DetailLine(Messages::kNothingFoundHint)},
        {"fewer than 96 samples", MakeJpeg("tiny.jpg", tiny), kPassword,
         ErrorLine(Messages::kNoHiddenMessage) + DetailLine(Messages::kNothingFoundHint)},
        {"not a picture", MakeFile("picture.png", "\x89PNG\r\n\x1a\n rest of it"), kPassword,
         ErrorLine(Messages::kFormatNotSupported, Path("picture.png")) +
             DetailLine(Messages::kNotAPictureHint)},
        {"a picture, but no JPEG", MakePngIn(Path("drawing.png")), kPassword,
         ErrorLine(Messages::kFormatNotSupported, Path("drawing.png")) + DetailLine(Messages::kNotAJpegHint)},
        {"missing file", Path("nowhere.jpg"), kPassword,
         ErrorLine(Messages::kCouldNotOpen, Path("nowhere.jpg"), "No such file or directory")},
        {"empty file", MakeFile("empty.jpg", ""), kPassword,
         ErrorLine(Messages::kReadError, Path("empty.jpg"))},
    };
    // Taken after the table above, whose initializers have already made the input pictures and
    // files; the listing therefore holds the inputs and nothing from a run.
    const std::vector<std::string> namesBefore = m_folder.ListNames();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case names the same output, which does not exist beforehand, so a failed run that
        // created it would show in the listing below.
        const std::vector<std::string> arguments = {"retrieve", c.strImage, "-o", Path("message.txt")};
        const SProcessResult result = Run(arguments, c.strPassword);
        EXPECT_FAILURE_LINE(arguments, result, c.strLine);
    }
    // Catches a message.txt made too early as well as a temporary file left beside it.
    EXPECT_EQ(m_folder.ListNames(), namesBefore);
}

TEST_F(RetrieveCommand, WritesAFileWholeAndSaysWhere) {
    // The old content is longer than the message, 500 bytes against 34: writing over it without
    // cutting it off would leave 466 bytes of x behind and fail the comparison.
    const std::string strOutput = MakeFile("message.txt", std::string(500, 'x'));
    const std::vector<std::string> arguments = {"retrieve", Carrier(), "-o", strOutput};
    SProcessResult result = Run(arguments, kPassword);
    EXPECT_SUCCESS(arguments, result);
    EXPECT_EQ(ReadFile(strOutput), kMessage);
    EXPECT_EQ(result.m_strOut, "Retrieved \"secret.txt\" (34 bytes), written to " + strOutput + "\n");
    // The output is the one file in the folder, so nothing used on the way to writing it may
    // remain.
    EXPECT_EQ(m_folder.ListNames(), std::vector<std::string>{"message.txt"});

    // The same command again with --json, now replacing the message that the first run wrote.
    std::vector<std::string> json = arguments;
    json.push_back("--json");
    result = Run(json, kPassword);
    ASSERT_EQ(result.m_nExitStatus, 0) << Describe(json, result);
    const nlohmann::json report = nlohmann::json::parse(result.m_strOut);
    EXPECT_EQ(report.at("name"), kMessageName);
    // The size is taken from a std::string because sizeof kMessage would count the terminating
    // zero and give 35.
    EXPECT_EQ(report.at("bytes"), std::string(kMessage).size());
    EXPECT_EQ(report.at("output"), strOutput);
}

TEST_F(RetrieveCommand, OutputThatCannotBeWrittenFails) {
    const std::vector<std::string> arguments = {"retrieve", Carrier(), "-o", Path("no/such/folder/m.txt")};
    const SProcessResult result = Run(arguments, kPassword);
    // The reason given is the program's own text about the folder, not the system's error text as
    // for the missing picture above.
    EXPECT_FAILURE_LINE(
        arguments, result,
        ErrorLine(Messages::kCouldNotOpen, Path("no/such/folder/m.txt"), Messages::kMissingFolder));
}

// The message never takes the picture's place, whichever name reaches it;
// nothing is asked or changed.
TEST_F(RetrieveCommand, OutputThatIsThePictureItselfIsRefused) {
    // The test works on a copy, so that a run which did overwrite its input could not spoil the
    // shared carrier for the other tests.
    const std::string strPicture = Path("photo.jpg");
    std::filesystem::copy_file(Carrier(), strPicture);
    // The folder must exist for "sub/../photo.jpg" to resolve, since the system looks up sub
    // before it goes back up.
    std::filesystem::create_directory(Path("sub"));
    std::filesystem::create_symlink(strPicture, Path("link.jpg"));
    // A hard link is a second name for the same file with no link to follow, so comparing resolved
    // paths would not find it; the identity of the file itself has to be compared.
    std::filesystem::create_hard_link(strPicture, Path("hard.jpg"));
    const std::string strBefore = ReadFile(strPicture);
    for (const std::string& strOutput :
         {strPicture, Path("sub/../photo.jpg"), Path("link.jpg"), Path("hard.jpg")}) {
        SCOPED_TRACE(strOutput);
        const std::vector<std::string> arguments = {"retrieve", strPicture, "-o", strOutput};
        const SProcessResult result = Run(arguments, kPassword);
        EXPECT_EQ(result.m_nExitStatus, 2) << Describe(arguments, result);
        EXPECT_EQ(result.m_strErr,
                  ErrorLine("-o names the picture itself; give another file for the message", strOutput));
        // Read after each run, so damage is reported under the output name that caused it.
        EXPECT_EQ(ReadFile(strPicture), strBefore);
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"hard.jpg", "link.jpg", "photo.jpg", "sub"}));
}

// A character device takes the message as it is: nothing is made beside it.
TEST_F(RetrieveCommand, WritesToACharacterDevice) {
    // Replacing the output by renaming a finished file over it would be wrong for a device: with
    // enough rights it would turn /dev/null into a plain file.
    const std::vector<std::string> arguments = {"retrieve", Carrier(), "-o", "/dev/null"};
    const SProcessResult result = Run(arguments, kPassword);
    EXPECT_SUCCESS(arguments, result);
    EXPECT_EQ(result.m_strOut, "Retrieved \"secret.txt\" (34 bytes), written to /dev/null\n");
}

// An output that another user could have prepared is refused before the
// password is asked (there is no password source here: asking would end
// with status 2), naming the path and why.
TEST_F(RetrieveCommand, RefusesAnOutputAnotherUserCouldHavePrepared) {
    const std::string strVictim = MakeFile("victim.txt", "the user's own file\n");
    std::filesystem::create_symlink(Path("nowhere/x.txt"), Path("dangling.txt"));
    struct SCase {
        const char* pszName;
        std::string strOutput;
        const char* pszText;
    };
    std::vector<SCase> cases = {{"a link to nothing", Path("dangling.txt"), Messages::kOutputLinkDangling}};
    // Giving a link to another user takes root's rights, so the second case joins the table only
    // when the tests run as root.
    if (geteuid() == 0) {
        std::filesystem::create_directory(Path("shared"));
        // Sets the sticky bit and write access for everyone explicitly, because the mode that
        // create_directory gives depends on the umask.
        chmod(Path("shared").c_str(), 01777);
        std::filesystem::create_symlink(strVictim, Path("shared/message.txt"));
        // lchown changes the owner of the link itself; chown would follow it and give away
        // victim.txt instead.
        lchown(Path("shared/message.txt").c_str(), 65534, 65534);
        cases.push_back({"another user's link in a sticky folder", Path("shared/message.txt"),
                         Messages::kOutputLinkUntrusted});
    }
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<std::string> arguments = {"retrieve", Carrier(), "-o", c.strOutput};
        const SProcessResult result = RunWithOptions(arguments, {});
        EXPECT_FAILURE_LINE(arguments, result, ErrorLine(c.pszText, c.strOutput));
        // The second case's link leads to this file, so writing through the link would show here.
        EXPECT_EQ(ReadFile(strVictim), "the user's own file\n");
    }
}

TEST_F(RetrieveCommand, NamePrintsTheStoredFileName) {
    const std::vector<std::string> arguments = {"retrieve", Carrier(), "--name"};
    const SProcessResult result = Run(arguments, kPassword);
    EXPECT_SUCCESS(arguments, result);
    // The carrier was hidden with a full path after -m, yet the name comes back without its
    // folder.
    EXPECT_EQ(result.m_strOut, "secret.txt\n");
    EXPECT_EQ(result.m_strErr, "");
}

// An old record still gives its message, with a note on standard error that
// its password was readable; info needs no password and never mentions it.
TEST_F(RetrieveCommand, OldRecordIsRetrievedWithANote) {
    const std::string kNote =
        "murvane-cli: note: this message was stored in the old format, which keeps the password readable to "
        "anyone with the picture\n";
    for (const uint16_t nVersion : {uint16_t{0}, uint16_t{1}}) {
        SCOPED_TRACE(nVersion);
        // The picture is requested again for each version, so the second record is not embedded on
        // top of the first.
        const std::string strCarrier = MakeJpeg("old.jpg");
        EmbedRecordDirectly(strCarrier, BuildTestRecord(nVersion, kPassword, kMessageName, kMessage));

        const std::vector<std::string> arguments = {"retrieve", strCarrier};
        SProcessResult result = Run(arguments, kPassword);
        EXPECT_SUCCESS(arguments, result);
        // Without -o the message itself goes to standard output, so the note has to stay on
        // standard error to keep the bytes exact.
        EXPECT_EQ(result.m_strOut, kMessage);
        EXPECT_EQ(result.m_strErr, kNote);

        const std::vector<std::string> json = {"retrieve", strCarrier, "--name", "--json"};
        result = Run(json, kPassword);
        EXPECT_SUCCESS(json, result);
        EXPECT_EQ(nlohmann::json::parse(result.m_strOut).at("record_version"), nVersion);
        EXPECT_EQ(result.m_strErr, kNote);

        const std::vector<std::string> info = {"info", strCarrier};
        // No password source is given, so success here shows that info does not need one.
        result = RunWithOptions(info, {});
        EXPECT_SUCCESS(info, result);
        EXPECT_EQ(result.m_strOut.find("old format"), std::string::npos);
        EXPECT_EQ(result.m_strErr, "");
    }
    const std::vector<std::string> json = {"retrieve", Carrier(), "--name", "--json"};
    const SProcessResult result = Run(json, kPassword);
    // The counterpart to the loop: a record of version 2 gives no note.
    EXPECT_EQ(nlohmann::json::parse(result.m_strOut).at("record_version"), 2);
    EXPECT_EQ(result.m_strErr, "");
}

// The password file's first line counts, without its line end; anything
// else on the line is part of the password.
TEST_F(RetrieveCommand, PasswordFileGivesItsFirstLine) {
    // Only "\n" or "\r\n" is taken off: "correct horse \n" gives the password with its trailing
    // space, which is wrong. An empty first line counts as an empty password, and the reader does
    // not go on to the second line.
    const struct {
        const char* pszName;
        std::string strContent;
        bool bRight;
    } cases[] = {
        {"line end", "correct horse\n", true},
        {"no line end", "correct horse", true},
        {"CRLF", "correct horse\r\n", true},
        {"further lines", "correct horse\nsecond line\n", true},
        {"trailing space", "correct horse \n", false},
        {"empty first line", "\ncorrect horse\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strFile = MakeFile("password.txt", c.strContent);
        const std::vector<std::string> arguments = {"retrieve", Carrier(), "--password-file", strFile};
        // The file wins over the environment.
        const SProcessResult result = Run(arguments, "wrong password");
        // The environment's password is wrong in all cases, so only a success proves that the file
        // was used; a failure would look the same from either source.
        if (c.bRight) {
            EXPECT_SUCCESS(arguments, result);
            EXPECT_EQ(result.m_strOut, kMessage);
        } else {
            EXPECT_FAILURE_TEXT(arguments, result, Messages::kPasswordIncorrect);
        }
    }
}

}  // namespace
