#include <sys/stat.h>

#include "CliProcess.h"
#include "gtest/gtest.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// What `cmake --install` must put under the prefix; a program that installs
// more adds its lines here.
const struct {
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

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> arguments = {"--install", MURVANE_BUILD_DIR, "--prefix",
                                                    m_prefix.GetPath()};
        const SProcessResult result = RunProcess(MURVANE_CMAKE, arguments);
        ASSERT_EQ(result.m_nExitStatus, 0) << Describe(arguments, result);
    }

    std::string Installed(const std::string& strRelative) const { return m_prefix.Path(strRelative); }

    CTempDir m_prefix;
    CTempDir m_work;
};

TEST_F(Install, PutsEveryFileInItsPlace) {
    for (const auto& file : kInstalledFiles) {
        SCOPED_TRACE(file.pszPath);
        struct stat status {};
        ASSERT_EQ(stat(Installed(file.pszPath).c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_GT(status.st_size, 0);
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

}  // namespace
