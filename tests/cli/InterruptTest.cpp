// A signal during retrieve -o: before the rename it leaves the old file as it
// was and nothing beside it; during the rename it waits, so the new file is
// whole. The program is held at each moment through a named pipe, so the
// signal arrives exactly there.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CliTest.h"

namespace {

constexpr char kPassword[] = "correct horse";
constexpr char kMessage[] = "The key is under the third stone.\n";
constexpr char kOldContent[] = "the file as it was\n";

mode_t PermissionsOf(const std::string& strPath) {
    struct stat info {};
    EXPECT_EQ(stat(strPath.c_str(), &info), 0) << strPath;
    return info.st_mode & 07777;
}

class Interrupt : public CCliTest {
protected:
    static void SetUpTestSuite() {
        s_pCarrierFolder = new CTempDir;
        const std::string strPicture = s_pCarrierFolder->Path("photo.jpg");
        WriteTestJpeg(strPicture, DefaultPicture());
        const std::string strMessage = s_pCarrierFolder->Path("secret.txt");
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
    static std::string Carrier() { return s_pCarrierFolder->Path("carrier.jpg"); }

    // Retrieves into strOutput, holds the program at pszPoint and sends it
    // the signal there. The temporary file's mode at that moment goes to
    // nTemporaryMode (0 when there is none).
    SProcessResult RetrieveSignalledAt(const char* pszPoint, int nSignal, const std::string& strOutput,
                                       mode_t& nTemporaryMode) {
        const CTempDir holds;
        const std::string strPipe = holds.Path(pszPoint);
        EXPECT_EQ(mkfifo(strPipe.c_str(), 0600), 0);
        SProcessOptions options;
        options.m_environment = {{"MURVANE_PASSWORD", kPassword}, {"MURVANE_CLI_TEST_HOLD", holds.GetPath()}};
        nTemporaryMode = 0;
        options.m_whileRunning = [&](pid_t pid) {
            // Opening returns once the program waits at the point.
            const int nPipe = open(strPipe.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(nPipe, 0);
            for (const std::string& strName : m_folder.ListNames()) {
                if (strName.rfind(".out.txt.", 0) == 0) nTemporaryMode = PermissionsOf(Path(strName));
            }
            kill(pid, nSignal);
            close(nPipe);
        };
        return RunWithOptions({"retrieve", Carrier(), "-o", strOutput}, options);
    }

    static CTempDir* s_pCarrierFolder;
};

CTempDir* Interrupt::s_pCarrierFolder = nullptr;

TEST_F(Interrupt, SignalBeforeTheRenameLeavesTheOldFileAndNothingBeside) {
    const mode_t nOldMask = umask(022);
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(nSignal));
        const std::string strOutput = MakeFile("out.txt", kOldContent);
        chmod(strOutput.c_str(), 0644);
        mode_t nTemporaryMode = 0;
        const SProcessResult result =
            RetrieveSignalledAt("before-rename", nSignal, strOutput, nTemporaryMode);
        EXPECT_EQ(result.m_nExitStatus, 128 + nSignal) << Describe({"retrieve"}, result);
        EXPECT_EQ(nTemporaryMode, 0600u) << "the message was readable by others while written";
        EXPECT_EQ(ReadFile(strOutput), kOldContent);
        EXPECT_EQ(PermissionsOf(strOutput), 0644u);
        EXPECT_EQ(m_folder.ListNames(), std::vector<std::string>{"out.txt"});
        EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
    }
    umask(nOldMask);
}

TEST_F(Interrupt, SignalDuringTheRenameWaitsForAWholeFile) {
    const std::string strOutput = MakeFile("out.txt", kOldContent);
    chmod(strOutput.c_str(), 0644);
    mode_t nTemporaryMode = 0;
    const SProcessResult result = RetrieveSignalledAt("in-rename", SIGTERM, strOutput, nTemporaryMode);
    EXPECT_EQ(result.m_nExitStatus, 128 + SIGTERM) << Describe({"retrieve"}, result);
    EXPECT_EQ(ReadFile(strOutput), kMessage);
    EXPECT_EQ(PermissionsOf(strOutput), 0600u);
    EXPECT_EQ(m_folder.ListNames(), std::vector<std::string>{"out.txt"});
}

}  // namespace
