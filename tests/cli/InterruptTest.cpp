// A signal during retrieve -o or hide: before the rename it leaves the old
// file as it was and nothing beside it; during the rename it waits, so the
// new file is whole. The tests' build of the program is held at each moment
// through a named pipe, so the signal arrives exactly there.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CliTest.h"
#include "support/TempDir.h"

namespace {

constexpr char kPassword[] = "correct horse";
constexpr char kMessage[] = "The key is under the third stone.\n";
constexpr char kOldContent[] = "the file as it was\n";

mode_t PermissionsOf(const std::string& strPath) {
    struct stat info {};
    EXPECT_EQ(stat(strPath.c_str(), &info), 0) << strPath;
    return info.st_mode & 07777;
}

// The mode of the file without a name (O_TMPFILE, "#<inode> (deleted)") that
// the process holds open in strFolder; 0 when it holds none.
mode_t UnnamedFileModeIn(pid_t pid, const std::string& strFolder) {
    const std::string strDescriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(strDescriptors)) {
        std::error_code error;
        const std::string strTarget = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && strTarget.rfind(strFolder + "/#", 0) == 0) return PermissionsOf(entry.path().string());
    }
    return 0;
}

// "Max core file size" from /proc/PID/limits: its soft limit.
std::string CoreLimitOf(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string strLine;
    while (std::getline(limits, strLine)) {
        if (strLine.rfind("Max core file size", 0) != 0) continue;
        std::istringstream fields(strLine.substr(std::strlen("Max core file size")));
        std::string strSoft;
        fields >> strSoft;
        return strSoft;
    }
    return "(none)";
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

    // Runs the tests' build of the program with arguments, holds it at
    // pszPoint and sends it the signal there; inspect runs first, with the
    // program's id.
    SProcessResult RunSignalledAt(const std::vector<std::string>& arguments, const char* pszPoint,
                                  int nSignal, const std::function<void(pid_t)>& inspect,
                                  const std::string& strInput = {}) {
        const CTempDir holds;
        const std::string strPipe = holds.Path(pszPoint);
        EXPECT_EQ(mkfifo(strPipe.c_str(), 0600), 0);
        SProcessOptions options;
        options.m_strInput = strInput;
        options.m_environment = {{"MURVANE_PASSWORD", kPassword},
                                 {"MURVANE_CLI_TEST_HOLD", holds.GetPath()},
                                 {"TMPDIR", m_temporaryFolder.GetPath()}};
        options.m_whileRunning = [&](pid_t pid) {
            // Opening returns once the program waits at the point.
            const int nPipe = open(strPipe.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(nPipe, 0);
            inspect(pid);
            kill(pid, nSignal);
            close(nPipe);
        };
        return RunProcess(MURVANE_CLI_HELD_PROGRAM, arguments, options);
    }

    // Retrieves into strOutput, signalled at pszPoint. The mode of the
    // message's unfinished file at that moment goes to nTemporaryMode (0
    // when there is none), and whatever was beside the output to names.
    SProcessResult RetrieveSignalledAt(const char* pszPoint, int nSignal, const std::string& strOutput,
                                       mode_t& nTemporaryMode, std::vector<std::string>* pNames = nullptr) {
        nTemporaryMode = 0;
        return RunSignalledAt({"retrieve", Carrier(), "-o", strOutput}, pszPoint, nSignal, [&](pid_t pid) {
            nTemporaryMode = UnnamedFileModeIn(pid, m_folder.GetPath());
            if (pNames != nullptr) *pNames = m_folder.ListNames();
            EXPECT_EQ(CoreLimitOf(pid), "0");
        });
    }

    // The files under the temporary folder, links not followed, that hold strText.
    std::vector<std::string> TemporaryFilesHolding(const std::string& strText) const {
        std::vector<std::string> holding;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_temporaryFolder.GetPath()))
            if (entry.is_regular_file() && !entry.is_symlink() &&
                ReadFile(entry.path()).find(strText) != std::string::npos)
                holding.push_back(entry.path());
        return holding;
    }

    static CTempDir* s_pCarrierFolder;
};

CTempDir* Interrupt::s_pCarrierFolder = nullptr;

// The message's file has no name while it is written: nothing shows beside
// the output, and a SIGKILL would leave nothing.
TEST_F(Interrupt, SignalBeforeTheRenameLeavesTheOldFileAndNothingBeside) {
    const mode_t nOldMask = umask(022);
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(nSignal));
        const std::string strOutput = MakeFile("out.txt", kOldContent);
        chmod(strOutput.c_str(), 0644);
        mode_t nTemporaryMode = 0;
        std::vector<std::string> namesWhileHeld;
        const SProcessResult result =
            RetrieveSignalledAt("before-rename", nSignal, strOutput, nTemporaryMode, &namesWhileHeld);
        EXPECT_EQ(result.m_nExitStatus, 128 + nSignal) << Describe({"retrieve"}, result);
        EXPECT_EQ(nTemporaryMode, 0600u) << "the message was readable by others while written";
        EXPECT_EQ(namesWhileHeld, std::vector<std::string>{"out.txt"});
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

// A hide signalled before its job ends at once, with the old picture and no
// leftovers, whether the output is the picture itself or another file.
TEST_F(Interrupt, SignalDuringAHideLeavesTheOldPicture) {
    const std::string strMessage = MakeFile("secret.txt", kMessage);
    for (const int nSignal : {SIGINT, SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(strsignal(nSignal));
        const std::string strPicture = MakeJpeg("photo.jpg");
        const std::vector<uint8_t> before = ReadFileBytes(strPicture);
        const SProcessResult result = RunSignalledAt({"hide", strPicture, "-o", strPicture, "-m", strMessage},
                                                     "before-job", nSignal, [](pid_t) {});
        EXPECT_EQ(result.m_nExitStatus, 128 + nSignal) << Describe({"hide"}, result);
        EXPECT_EQ(ReadFileBytes(strPicture), before);
        EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"photo.jpg", "secret.txt"}));
        EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
    }
}

// A message from standard input or a pipe is held in memory: no file holds
// it while the hide runs, and a SIGKILL, which nothing can clean up after,
// leaves none behind.
TEST_F(Interrupt, MessageReadOnceNeverReachesTheDisk) {
    const std::string strSecret = "read once, held in memory only";
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strOutput = m_folder.Path("out.jpg");
    const std::string strPipe = m_folder.Path("message.pipe");
    ASSERT_EQ(mkfifo(strPipe.c_str(), 0600), 0);
    for (const bool bPipe : {false, true}) {
        SCOPED_TRACE(bPipe ? "named pipe" : "standard input");
        std::vector<std::string> holdingWhileHeld = {"(not inspected)"};
        std::thread writer;
        if (bPipe) writer = std::thread([&] { std::ofstream(strPipe) << strSecret; });
        const SProcessResult result = RunSignalledAt(
            {"hide", strPicture, "-o", strOutput, "-m", bPipe ? strPipe : "-"}, "before-job", SIGKILL,
            [&](pid_t) { holdingWhileHeld = TemporaryFilesHolding(strSecret); }, bPipe ? "" : strSecret);
        if (writer.joinable()) writer.join();
        EXPECT_EQ(result.m_nExitStatus, 128 + SIGKILL) << Describe({"hide"}, result);
        EXPECT_EQ(holdingWhileHeld, std::vector<std::string>{});
        EXPECT_EQ(TemporaryFilesHolding(strSecret), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(strOutput));
    }
}

}  // namespace
