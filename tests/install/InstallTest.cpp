/*
 * Installs the finished build under a temporary prefix and tests the result there instead of in
 * the build folder. The fixture repeats the installation for each test, so no test sees files
 * changed by another. One test checks the installed files against a table, one hides and retrieves
 * a message with the installed program, and one watches named pipes while that program runs to
 * show that it does not open them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "CliProcess.h"
#include "gtest/gtest.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// What `cmake --install` must put under the prefix; a program that installs
// more adds its lines here.
const struct {
    // Relative to the installation prefix.
    const char* pszPath;
    bool bExecutable;
} kInstalledFiles[] = {
    {"bin/murvane-cli", true},
    {"share/man/man1/murvane-cli.1", false},
    {"share/doc/murvane/readme.txt", false},
    {"share/doc/murvane/README.md", false},
    {"share/doc/murvane/LICENSE", false},
#ifdef MURVANE_HAS_DESKTOP_PROGRAM
    {"bin/murvane", true},
    {"share/man/man1/murvane.1", false},
    {"share/applications/io.murvane.Murvane.desktop", false},
    {"share/metainfo/io.murvane.Murvane.metainfo.xml", false},
    {"share/icons/hicolor/scalable/apps/io.murvane.Murvane.svg", false},
    {"share/icons/hicolor/48x48/apps/io.murvane.Murvane.png", false},
#endif
};

// Ended, and not yet waited for: a zombie in /proc.
bool HasEnded(pid_t pid) {
    // The file begins with the process number, the name in parentheses and the state, as in "4711
    // (murvane-cli) S", which gives S and so false. Reading by words works because this program's
    // name has no space; one with a space would shift the state.
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string strPid;
    std::string strName;
    char cState = 'Z';
    status >> strPid >> strName >> cState;
    // A failed read counts as ended too, since the entry disappears once the process has been
    // waited for.
    return cState == 'Z' || !status;
}

class Install : public ::testing::Test {
protected:
    // cmake --install copies what is already built and does not build, so the build must be
    // complete before these tests run. The assertion is fatal, so a failed installation keeps the
    // test body from running.
    void SetUp() override {
        const std::vector<std::string> arguments = {"--install", MURVANE_BUILD_DIR, "--prefix",
                                                    m_prefix.GetPath()};
        const SProcessResult result = RunProcess(MURVANE_CMAKE, arguments);
        ASSERT_EQ(result.m_nExitStatus, 0) << Describe(arguments, result);
    }

    std::string Installed(const std::string& strRelative) const { return m_prefix.Path(strRelative); }

    // The prefix is separate from the work folder, so pictures and messages do not mix with the
    // installed files.
    CTempDir m_prefix;
    CTempDir m_work;
};

TEST_F(Install, PutsEveryFileInItsPlace) {
    for (const auto& file : kInstalledFiles) {
        SCOPED_TRACE(file.pszPath);
        struct stat status {};
        // Fatal, because the checks after it would otherwise judge a status that was never filled
        // in.
        ASSERT_EQ(stat(Installed(file.pszPath).c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_GT(status.st_size, 0);
        // Works both ways: a program without the owner's execute bit fails, and so does a manual
        // page that has it.
        EXPECT_EQ((status.st_mode & S_IXUSR) != 0, file.bExecutable);
    }
}

TEST_F(Install, InstalledProgramHidesAndRetrieves) {
    const std::string strProgram = Installed("bin/murvane-cli");
    const SProcessResult version = RunProcess(strProgram, {"--version"});
    EXPECT_EQ(version.m_nExitStatus, 0);
    EXPECT_EQ(version.m_strOut.substr(0, version.m_strOut.find('\n')), "murvane-cli 2.1");

    const std::string strPicture = m_work.Path("photo.jpg");
    STestJpegOptions options;
    options.nWidth = 160;
    options.nHeight = 120;
    WriteTestJpeg(strPicture, options);
    const std::string strOutput = m_work.Path("out.jpg");
    SProcessOptions hide;
    // The length is given because the text has a zero byte inside: 9 + 1 + 11 = 21 bytes. Without
    // it the string would end after "installed", and the test would no longer cover binary input.
    hide.m_strInput = std::string("installed\0and working", 21);
    hide.m_environment = {{"MURVANE_PASSWORD", "install"}};
    const std::vector<std::string> hideArguments = {"hide", strPicture, "-o", strOutput};
    const SProcessResult hidden = RunProcess(strProgram, hideArguments, hide);
    ASSERT_EQ(hidden.m_nExitStatus, 0) << Describe(hideArguments, hidden);

    SProcessOptions retrieve;
    retrieve.m_environment = hide.m_environment;
    const SProcessResult retrieved = RunProcess(strProgram, {"retrieve", strOutput}, retrieve);
    EXPECT_EQ(retrieved.m_nExitStatus, 0) << retrieved.m_strErr;
    EXPECT_EQ(retrieved.m_strOut, hide.m_strInput);
}

// The tests' hold points are compiled into their own build of the program
// alone: the installed one never opens the named pipe the variable points
// at, so it neither waits there nor can be made to spin.
TEST_F(Install, InstalledProgramHasNoTestHoldPoints) {
    const std::string strProgram = Installed("bin/murvane-cli");
    const std::string strPicture = m_work.Path("photo.jpg");
    STestJpegOptions picture;
    picture.nWidth = 160;
    picture.nHeight = 120;
    WriteTestJpeg(strPicture, picture);
    CTempDir holds;
    for (const char* pszPoint : {"before-job", "before-rename", "in-rename"})
        ASSERT_EQ(mkfifo(holds.Path(pszPoint).c_str(), 0600), 0);
    SProcessOptions options;
    options.m_strInput = "held?";
    options.m_environment = {{"MURVANE_PASSWORD", "install"}, {"MURVANE_CLI_TEST_HOLD", holds.GetPath()}};
    bool bHeld = false;
    // A reader at any of the pipes would let a writer open it without waiting.
    options.m_whileRunning = [&](pid_t pid) {
        // The limit ends the watching even if the program hangs; it applies to each run
        // separately.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && !bHeld) {
            for (const char* pszPoint : {"before-job", "before-rename", "in-rename"}) {
                // Opening a pipe for writing without blocking fails while nobody has it open for
                // reading, so success means that the program is at this hold point.
                const int nPipe = open(holds.Path(pszPoint).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (nPipe < 0) continue;
                bHeld = true;
                close(nPipe);
            }
            // Checked after the pipes, so they are tried at least once even if the program ends at
            // once.
            if (HasEnded(pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    const std::vector<std::string> hide = {"hide", strPicture, "-o", m_work.Path("out.jpg")};
    const SProcessResult hidden = RunProcess(strProgram, hide, options);
    EXPECT_EQ(hidden.m_nExitStatus, 0) << Describe(hide, hidden);
    // The remaining options are kept on purpose: retrieve runs with the same pipes and the same
    // watcher as hide, and both report into bHeld.
    options.m_strInput.clear();
    const std::vector<std::string> retrieve = {"retrieve", m_work.Path("out.jpg"), "-o",
                                               m_work.Path("message.txt")};
    const SProcessResult retrieved = RunProcess(strProgram, retrieve, options);
    EXPECT_EQ(retrieved.m_nExitStatus, 0) << Describe(retrieve, retrieved);
    EXPECT_FALSE(bHeld) << "the installed program opened a hold point";
}

}  // namespace
