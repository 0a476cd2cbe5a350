#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

// What every end-to-end test of murvane-cli needs: a fresh folder, the
// program, and fixtures made on the spot. Every hide and retrieve costs most
// of a second of key derivation, so tests share pictures where they can.
class CCliTest : public ::testing::Test {
protected:
    static const std::string& Program();

    // The program with a password in MURVANE_PASSWORD and TMPDIR inside the
    // test's folder, so that leftovers of the private folder show.
    SProcessResult Run(const std::vector<std::string>& arguments, const std::string& strPassword,
                       const std::string& strInput = "");
    SProcessResult RunWithOptions(const std::vector<std::string>& arguments, const SProcessOptions& options);

    std::string MakeJpeg(const std::string& strName, const STestJpegOptions& options = DefaultPicture());
    std::string MakeFile(const std::string& strName, const std::string& strBytes);
    std::string Path(const std::string& strName) const { return m_folder.Path(strName); }
    // Entries left in the folder given to the program as TMPDIR.
    std::vector<std::string> TemporaryLeftovers() const;

    static STestJpegOptions DefaultPicture();
    static std::string RandomBytes(size_t nCount, uint32_t nSeed);
    static std::string ReadFile(const std::string& strPath);

    CTempDir m_folder;
    CTempDir m_temporaryFolder;
};

#define EXPECT_SUCCESS(arguments, result) \
    EXPECT_EQ((result).m_nExitStatus, 0) << Describe((arguments), (result))

// The line a failure prints on standard error, its end included:
// "murvane-cli: [PATH: ]TEXT[ (REASON)]".
std::string ErrorLine(const std::string& strText, const std::string& strPath = "",
                      const std::string& strReason = "");

// The second line some failures print beneath the first, indented, its end
// included.
std::string DetailLine(const std::string& strText);

// The line of a hide refused as too large: the picture, the message's size
// and what the picture surely holds, as "info" counts it.
std::string TooSmallLine(const std::string& strPicture, uint64_t nNeeded, uint64_t nCapacity);

// The text of a failure's line on standard error, with the prefix, any of the
// paths and a system reason taken off; "(not one error line)" when strErr is
// no such line, followed by nothing but one indented line (that the picture
// is damaged, or what to do).
std::string ErrorTextOf(const std::string& strErr, const std::vector<std::string>& paths);

// An operation that failed with exactly the given line alone on standard
// error, and printed nothing on standard output.
#define EXPECT_FAILURE_LINE(arguments, result, line)                             \
    do {                                                                         \
        EXPECT_EQ((result).m_nExitStatus, 1) << Describe((arguments), (result)); \
        EXPECT_EQ((result).m_strErr, (line)) << Describe((arguments), (result)); \
        EXPECT_EQ((result).m_strOut, "");                                        \
    } while (0)

// The same for a failure that names no file.
#define EXPECT_FAILURE_TEXT(arguments, result, text) EXPECT_FAILURE_LINE(arguments, result, ErrorLine(text))

// Pictures that libjpeg reads only in part, as the bytes of a file, with the
// words libjpeg says about each.
struct SDamagedPicture {
    const char* pszName;
    std::string strBytes;
    const char* pszDamage;
};
std::vector<SDamagedPicture> DamagedPictures();
