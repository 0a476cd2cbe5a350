/*
 * Drives CByteStream over real files in a temporary folder: reading byte by byte, writing in
 * place, and replacing a file through a temporary one that takes its place only on Close. The
 * tests compare bytes, modes and the folder's listing afterwards, so a temporary file left behind
 * shows up as an extra name. Later tests settle which links, files, pipes and devices may be
 * written at all, some of them only when run as root. The umask and the cancellation request
 * outlive a stream, so the tests that set them also reset them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ByteStream.h"
#include "base/Cancellation.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"

namespace {

// Asks IsAtEnd before each byte, because a read at the end throws instead of returning a marker.
// An empty file gives an empty vector.
std::vector<uint8_t> ReadAll(CByteStream& stream) {
    std::vector<uint8_t> bytes;
    while (!stream.IsAtEnd()) bytes.push_back(stream.ReadByte());
    return bytes;
}

// Follows links, and keeps the setuid, setgid and sticky bits beside the nine permission bits
// while dropping the file type. If stat fails, the test is marked failed and the zeroed struct
// gives 0.
mode_t PermissionsOf(const std::string& strPath) {
    struct stat info {};
    EXPECT_EQ(stat(strPath.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Differs from whatever the tests write through a stream, so finding it again proves that the file
// was left alone.
const std::vector<uint8_t> kOldContent = {'o', 'l', 'd', '\n'};

}  // namespace

TEST(ByteStream, EmptyFileIsAtEndBeforeAnyRead) {
    CTempDir dir;
    WriteFileBytes(dir.Path("empty"), std::string());
    CByteStream stream(dir.Path("empty"), CByteStream::EMode::Read);
    // Must hold with no read before it, unlike C's feof, which turns true only after a read has
    // failed.
    EXPECT_TRUE(stream.IsAtEnd());
    EXPECT_EQ(FailureText([&] { stream.ReadByte(); }), Messages::kReadError);
}

TEST(ByteStream, AtEndLoopReadsEveryByteOnce) {
    CTempDir dir;
    // 0xFF is in the middle on purpose: taken as a signed char it equals EOF (-1) and would end
    // the loop after one byte.
    WriteFileBytes(dir.Path("three"), std::vector<uint8_t>{0x00, 0xFF, 0x1A});
    CByteStream stream(dir.Path("three"), CByteStream::EMode::Read);
    EXPECT_EQ(ReadAll(stream), (std::vector<uint8_t>{0x00, 0xFF, 0x1A}));
    EXPECT_EQ(FailureText([&] { stream.ReadByte(); }), Messages::kReadError);
}

TEST(ByteStream, ReadsLargeFileWhole) {
    CTempDir dir;
    // The odd size of 3145735 bytes leaves the last block partly filled for any buffer of a power
    // of two above one byte.
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 7);
    // Keeps bits 13 to 20 of the product: i = 0 gives 0, i = 1 gives 187, i = 2 gives 119. The
    // pattern repeats only after 2 MiB, so a smaller block read twice or left out would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    WriteFileBytes(dir.Path("large"), bytes);
    CByteStream stream(dir.Path("large"), CByteStream::EMode::Read);
    EXPECT_EQ(ReadAll(stream), bytes);
}

TEST(ByteStream, OpenFailsAndStaysClosed) {
    CTempDir dir;
    std::filesystem::create_directory(dir.Path("folder"));
    struct SCase {
        const char* szName;
        std::string strPath;
        CByteStream::EMode eMode;
    };
    // The folder must be turned down by Open itself; left to the rename in Close, the failure
    // would come after all the work.
    const SCase cases[] = {
        {"missing file", dir.Path("absent"), CByteStream::EMode::Read},
        {"missing folder, read", dir.Path("none/file"), CByteStream::EMode::Read},
        {"missing folder, write", dir.Path("none/file"), CByteStream::EMode::Write},
        {"missing folder, replace", dir.Path("none/file"), CByteStream::EMode::Replace},
        {"folder, replace", dir.Path("folder"), CByteStream::EMode::Replace},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.szName);
        // Built empty and opened afterwards, since a constructor that throws would leave no object
        // whose state could be checked.
        CByteStream stream;
        EXPECT_EQ(FailureText([&] { stream.Open(test.strPath, test.eMode); }), Messages::kCouldNotOpen);
        EXPECT_FALSE(stream.IsOpen());
        EXPECT_EQ(stream.GetFile(), nullptr);
        EXPECT_EQ(stream.GetPath(), "");
    }
    // Only the folder made above is there: a failed Open creates neither the missing parent folder
    // nor a temporary file.
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"folder"});
}

TEST(ByteStream, WriteModeEmptiesExistingFile) {
    CTempDir dir;
    WriteFileBytes(dir.Path("file"), kOldContent);
    CByteStream stream(dir.Path("file"), CByteStream::EMode::Write);
    stream.WriteByte(0x1FF);  // only the low 8 bits are written
    stream.Close();
    // Without truncation the last three of the four old bytes would still follow the FF.
    EXPECT_EQ(ReadFileBytes(dir.Path("file")), std::vector<uint8_t>{0xFF});
}

// Closing a stream that holds no file is a no-op, so a caller may close without asking IsOpen
// first. Close also clears the path, which is how a closed stream looks the same as one never
// opened.
TEST(ByteStream, CloseTwiceAndCloseUnopenedDoNothing) {
    CTempDir dir;
    CByteStream unopened;
    EXPECT_NO_THROW(unopened.Close());

    CByteStream stream(dir.Path("file"), CByteStream::EMode::Write);
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(stream.GetPath(), dir.Path("file"));
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetPath(), "");
    EXPECT_NO_THROW(stream.Close());
}

// A stream used in the wrong direction, or with no file at all, fails with the same texts as a
// real read or write error, so callers have one case to handle.
TEST(ByteStream, ReadingAWriteStreamAndWritingAReadStreamFail) {
    CTempDir dir;
    WriteFileBytes(dir.Path("file"), kOldContent);
    CByteStream reader(dir.Path("file"), CByteStream::EMode::Read);
    EXPECT_EQ(FailureText([&] { reader.WriteByte('x'); }), Messages::kWriteError);
    CByteStream writer(dir.Path("other"), CByteStream::EMode::Replace);
    EXPECT_EQ(FailureText([&] { writer.ReadByte(); }), Messages::kReadError);
    CByteStream closed;
    EXPECT_EQ(FailureText([&] { closed.ReadByte(); }), Messages::kReadError);
    EXPECT_EQ(FailureText([&] { closed.WriteByte(1); }), Messages::kWriteError);
}

TEST(ByteStream, FullDeviceGivesWriteError) {
    // On Linux each write to /dev/full fails for lack of space. The byte only reaches the buffer
    // at first, so the error comes up in Flush and not in WriteByte.
    CByteStream stream("/dev/full", CByteStream::EMode::Write);
    stream.WriteByte('x');  // buffered
    EXPECT_EQ(FailureText([&] { stream.Flush(); }), Messages::kWriteError);
}

TEST(ByteStream, FlushPutsBytesIntoTheFile) {
    CTempDir dir;
    CByteStream stream(dir.Path("file"), CByteStream::EMode::Write);
    stream.WriteByte('a');
    stream.WriteByte('b');
    stream.Flush();
    // The stream is still open here, so the bytes can only have got there through Flush.
    EXPECT_EQ(ReadFileBytes(dir.Path("file")), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(ByteStreamReplace, WritesBesideThePathUntilClose) {
    CTempDir dir;
    WriteFileBytes(dir.Path("out.jpg"), kOldContent);
    CByteStream stream(dir.Path("out.jpg"), CByteStream::EMode::Replace);
    stream.WriteByte('n');
    stream.WriteByte('e');
    stream.WriteByte('w');
    // Empties the buffer, or the temporary file could not be compared before Close.
    stream.Flush();

    std::filesystem::path temporary(stream.GetTemporaryPath());
    // It has to be in the target's own folder: a rename cannot cross file systems.
    EXPECT_EQ(temporary.parent_path(), std::filesystem::path(dir.GetPath()));
    // rfind with position 0 tests for a prefix: a dot, the target's name and another dot come
    // before whatever makes the name unique.
    EXPECT_EQ(temporary.filename().string().rfind(".out.jpg.", 0), 0u) << temporary;
    EXPECT_EQ(ReadFileBytes(temporary.string()), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), kOldContent);
    // GetPath goes on naming the target while the bytes go elsewhere.
    EXPECT_EQ(stream.GetPath(), dir.Path("out.jpg"));

    stream.Close();
    EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"out.jpg"});
    EXPECT_EQ(stream.GetTemporaryPath(), "");
}

// A stream left by an exception is destroyed without Close, so destruction has to mean giving up,
// never committing.
TEST(ByteStreamReplace, DestructionWithoutCloseKeepsTheOldFile) {
    CTempDir dir;
    WriteFileBytes(dir.Path("out.jpg"), kOldContent);
    {
        CByteStream stream(dir.Path("out.jpg"), CByteStream::EMode::Replace);
        for (int i = 0; i < 10000; ++i) stream.WriteByte(i);
        // With all the bytes flushed, the old file survives because no commit was made, not
        // because the data was still in memory.
        stream.Flush();
    }
    EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), kOldContent);
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"out.jpg"});

    {
        // The same with no old file: the path must stay free, not get a half-written picture.
        CByteStream stream(dir.Path("fresh.jpg"), CByteStream::EMode::Replace);
        stream.WriteByte('x');
    }
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"out.jpg"});
}

TEST(ByteStreamReplace, FailedCommitRemovesTheTemporaryFile) {
    CTempDir dir;
    // The path is free at this point, so Open has no reason to refuse it and the failure is left
    // to Close.
    CByteStream stream(dir.Path("target"), CByteStream::EMode::Replace);
    stream.WriteByte('x');
    // A folder appearing at the path makes the final rename fail.
    std::filesystem::create_directory(dir.Path("target"));
    EXPECT_EQ(FailureText([&] { stream.Close(); }), Messages::kCouldNotClose);
    // A failed commit still ends the stream: it is not left open for another try, and the new
    // bytes are gone with the temporary file.
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"target"});
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("target")));
}

TEST(ByteStreamReplace, KeepsTheExistingFilesPermissions) {
    CTempDir dir;
    WriteFileBytes(dir.Path("kept"), kOldContent);
    // Under a umask of 022 a new file would get 0644, so 0640 at the end has to come from the old
    // file.
    chmod(dir.Path("kept").c_str(), 0640);
    CByteStream stream(dir.Path("kept"), CByteStream::EMode::Replace);
    stream.WriteByte('x');
    stream.Close();
    EXPECT_EQ(PermissionsOf(dir.Path("kept")), 0640u);
}

// A file's mode is checked the moment Open has returned (before any byte is
// written, so whoever could open it then could read everything later) and
// once the stream is closed.
TEST(ByteStream, FileModesAtCreationAndAtTheEnd) {
    using EMode = CByteStream::EMode;
    struct SCase {
        const char* pszName;
        EMode eMode;
        int nExisting;  // the mode of a file already at the path; -1: none
        mode_t nExpected;
    };
    // With the umask at 022, a new picture gets 0666 less 022, which is 0644; over an old file it
    // keeps the old mode without the special bits, so 07755 becomes 0755. A message keeps at most
    // the owner's read and write: 0644 & 0600 is 0600, 0400 stays 0400, and 04700 becomes 0600.
    // Writing in place ends at 0600 in both its rows, even over 0664.
    const SCase cases[] = {
        {"picture, new", EMode::Replace, -1, 0644},
        {"picture over a private one", EMode::Replace, 0600, 0600},
        {"picture over a group-readable one", EMode::Replace, 0640, 0640},
        {"picture over setuid, setgid and sticky", EMode::Replace, 07755, 0755},
        {"message, new", EMode::ReplacePrivate, -1, 0600},
        {"message over a readable one", EMode::ReplacePrivate, 0644, 0600},
        {"message over a read-only one", EMode::ReplacePrivate, 0400, 0400},
        {"message over setuid", EMode::ReplacePrivate, 04700, 0600},
        {"message written in place, new", EMode::Write, -1, 0600},
        {"message written in place over a readable one", EMode::Write, 0664, 0600},
    };
    // The expected modes depend on the mask, which belongs to the whole process; the old one is
    // put back after the loop.
    const mode_t nOldMask = umask(022);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTempDir dir;
        const std::string strPath = dir.Path("file");
        if (c.nExisting >= 0) {
            WriteFileBytes(strPath, kOldContent);
            // chmod ignores the umask and can set the special bits, so the file starts with
            // exactly the mode in the table.
            ASSERT_EQ(chmod(strPath.c_str(), static_cast<mode_t>(c.nExisting)), 0);
        }
        CByteStream stream(strPath, c.eMode);
        // Writing in place has no temporary file, so there the path itself is what another user
        // could open early.
        const std::string strWritten = c.eMode == EMode::Write ? strPath : stream.GetTemporaryPath();
        EXPECT_EQ(PermissionsOf(strWritten), c.nExpected) << "at creation";
        stream.WriteByte('x');
        stream.Close();
        EXPECT_EQ(PermissionsOf(strPath), c.nExpected) << "at the end";
        EXPECT_EQ(ReadFileBytes(strPath), std::vector<uint8_t>{'x'});
    }
    umask(nOldMask);
}

// The exception names the path it was opened with and the system's reason,
// while its text stays the constant one.
TEST(ByteStream, FailuresCarryThePathAndTheSystemReason) {
    CTempDir dir;
    std::filesystem::create_directory(dir.Path("folder"));
    std::filesystem::create_directory(dir.Path("locked"));
    // Without the write bit no temporary file can be made inside, which is what the EACCES case
    // relies on.
    chmod(dir.Path("locked").c_str(), 0500);
    const bool bRoot = geteuid() == 0;  // root writes into a locked folder
    using EMode = CByteStream::EMode;
    struct SCase {
        const char* pszName;
        std::string strPath;
        EMode eMode;
        int nError;
    };
    // open(2) accepts a folder for reading, so EISDIR in that row needs a further step inside
    // Open. The path with a slash has no file name after it, yet must give the same reason as the
    // plain folder.
    std::vector<SCase> cases = {
        {"missing file", dir.Path("absent"), EMode::Read, ENOENT},
        {"folder, read", dir.Path("folder"), EMode::Read, EISDIR},
        {"folder, replace", dir.Path("folder"), EMode::ReplacePrivate, EISDIR},
        {"folder with a slash, replace", dir.Path("folder") + "/", EMode::Replace, EISDIR},
        {"missing folder, replace", dir.Path("none/file"), EMode::Replace, ENOENT},
        {"missing folder, write", dir.Path("none/file"), EMode::Write, ENOENT},
    };
    // Root is not held back by the folder's mode: for it the stream would open and the case would
    // fail.
    if (!bRoot)
        cases.push_back({"read-only folder, replace", dir.Path("locked/file"), EMode::Replace, EACCES});
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        try {
            CByteStream stream(c.strPath, c.eMode);
            ADD_FAILURE() << "opened";
        } catch (const CEngineException& error) {
            EXPECT_STREQ(error.GetText(), Messages::kCouldNotOpen);
            EXPECT_STREQ(error.what(), Messages::kCouldNotOpen);
            // The path comes back exactly as it was given, a trailing slash included.
            EXPECT_EQ(error.GetPath(), c.strPath);
            EXPECT_EQ(error.GetSystemError(), c.nError) << std::strerror(error.GetSystemError());
        }
        // CheckReplaceable lets a caller learn of a refusal before any work, so it has to give the
        // same system error as Open. It says nothing about the other two modes, hence the
        // condition.
        if (c.eMode != EMode::Read && c.eMode != EMode::Write) {
            try {
                CByteStream::CheckReplaceable(c.strPath);
                ADD_FAILURE() << "found replaceable";
            } catch (const CEngineException& error) {
                EXPECT_EQ(error.GetSystemError(), c.nError);
            }
        }
    }
    // A free name in a writable folder passes, and the listing below shows that neither the check
    // nor the failed opens made a file.
    EXPECT_NO_THROW(CByteStream::CheckReplaceable(dir.Path("new")));
    EXPECT_EQ(dir.ListNames(), (std::vector<std::string>{"folder", "locked"}));
    chmod(dir.Path("locked").c_str(), 0700);

    WriteFileBytes(dir.Path("empty"), std::string());
    CByteStream empty(dir.Path("empty"), EMode::Read);
    try {
        empty.ReadByte();
        ADD_FAILURE() << "read past the end";
    } catch (const CEngineException& error) {
        EXPECT_STREQ(error.GetText(), Messages::kReadError);
        // The path is kept for later failures too, not only for those of Open.
        EXPECT_EQ(error.GetPath(), dir.Path("empty"));
        EXPECT_EQ(error.GetSystemError(), 0);  // the end of a file has no system reason
    }
}

TEST(ByteStreamReplace, NewFileGetsTheUmaskPermissions) {
    CTempDir dir;
    // 027 instead of the common 022 tells the two apart: 0666 less 027 is 0640, where 022 would
    // give 0644.
    mode_t nOldMask = umask(027);
    {
        CByteStream stream(dir.Path("new"), CByteStream::EMode::Replace);
        // Nothing was written, and Close still commits an empty file. The mask has to stay in
        // force until here, as it shapes the mode of a file being made.
        stream.Close();
    }
    umask(nOldMask);
    EXPECT_EQ(PermissionsOf(dir.Path("new")), 0640u);
}

TEST(ByteStreamReplace, ReplacesThroughASymlink) {
    CTempDir dir;
    WriteFileBytes(dir.Path("real"), kOldContent);
    std::filesystem::create_symlink(dir.Path("real"), dir.Path("link"));
    CByteStream stream(dir.Path("link"), CByteStream::EMode::Replace);
    stream.WriteByte('x');
    stream.Close();
    // A rename onto the link's own path would put a plain file in its place and leave the target
    // old; the link has to be resolved first.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link")));
    EXPECT_EQ(ReadFileBytes(dir.Path("real")), std::vector<uint8_t>{'x'});
}

TEST(ByteStreamReplace, ReadingAndReplacingTheSameFile) {
    CTempDir dir;
    WriteFileBytes(dir.Path("file"), std::vector<uint8_t>{1, 2, 3});
    // The reader stays open across the commit. The rename gives the name to a new file, while the
    // reader still holds the old one.
    CByteStream reader(dir.Path("file"), CByteStream::EMode::Read);
    std::vector<uint8_t> bytes = ReadAll(reader);
    CByteStream writer(dir.Path("file"), CByteStream::EMode::Replace);
    // The product is an int of which WriteByte keeps the low 8 bits; 1, 2 and 3 become 2, 4 and 6,
    // so nothing is cut here.
    for (uint8_t nByte : bytes) writer.WriteByte(nByte * 2);
    writer.Close();
    reader.Close();
    EXPECT_EQ(ReadFileBytes(dir.Path("file")), (std::vector<uint8_t>{2, 4, 6}));
}

namespace {

// Someone else: the tests that need one run as root, to hand files over.
constexpr uid_t kOtherUser = 65534;
// Both ids only have to differ from root's 0. chown, setgid and setuid take bare numbers, so no
// account needs to exist for them.
constexpr gid_t kOtherGroup = 65534;

// The engine's text for what strPath's replacement is refused with; "" when
// it is not refused.
std::string RefusalOf(const std::string& strPath) {
    try {
        CByteStream::CheckReplaceable(strPath);
        return "";
    } catch (const CEngineException& error) {
        // For a link this is the link's own path, the one the user typed, and not the target's.
        EXPECT_EQ(error.GetPath(), strPath);
        return error.GetText();
    }
}

}  // namespace

// An output path that is a symbolic link is followed only where the kernel's
// protected_symlinks would follow it, whatever the system's setting: the
// user's own link, or one in a folder nobody else may write to. Refused, the
// link's target stays as it was and nothing is made; the refusal comes from
// the check before any work and from Open alike.
TEST(ByteStreamReplace, FollowsALinkOnlyWhereNobodyElseCouldHavePlantedIt) {
    // Giving a link to another user needs root, which makes root "the user" in the table and the
    // owner of the folders.
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link takes root";
    const struct {
        const char* pszName;
        mode_t nFolderMode;
        bool bOthersLink;
        const char* pszRefusal;  // nullptr: followed
    } cases[] = {
        {"the user's link in a sticky folder", 01777, false, nullptr},
        {"another's link in a sticky folder", 01777, true, Messages::kOutputLinkUntrusted},
        {"another's link in a group-writable folder", 0775, true, Messages::kOutputLinkUntrusted},
        {"another's link in a folder only its owner writes", 0755, true, nullptr},
    };
    // What decides for another's link is whether group or others may write to the folder: 01777 &
    // 022 and 0775 & 022 are not zero, so it is refused, while 0755 & 022 is 0 and it is followed.
    // The user's own link passes even in the 01777 folder.
    for (const auto& c : cases) {
        for (const auto eMode : {CByteStream::EMode::Replace, CByteStream::EMode::ReplacePrivate}) {
            SCOPED_TRACE(std::string(c.pszName) +
                         (eMode == CByteStream::EMode::Replace ? ", picture" : ", message"));
            CTempDir dir;
            const std::string strVictim = dir.Path("bashrc");
            WriteFileBytes(strVictim, kOldContent);
            ASSERT_EQ(mkdir(dir.Path("shared").c_str(), 0700), 0);
            // mkdir's mode is cut by the umask, chmod's is not; without this step the folder could
            // turn out less open than the table says.
            ASSERT_EQ(chmod(dir.Path("shared").c_str(), c.nFolderMode), 0);
            const std::string strLink = dir.Path("shared/message.txt");
            std::filesystem::create_symlink(strVictim, strLink);
            if (c.bOthersLink) {
                // lchown changes the link itself; chown would follow it and give away the target.
                ASSERT_EQ(lchown(strLink.c_str(), kOtherUser, kOtherGroup), 0);
            }

            EXPECT_EQ(RefusalOf(strLink), c.pszRefusal ? c.pszRefusal : "");
            if (c.pszRefusal != nullptr) {
                // The constructor alone must throw, before a single byte is written.
                EXPECT_EQ(FailureText([&] { CByteStream stream(strLink, eMode); }), c.pszRefusal);
                EXPECT_EQ(ReadFileBytes(strVictim), kOldContent);
                // A temporary file is made beside the resolved target, so this is the folder where
                // one would be left over; the link's folder is counted further down.
                EXPECT_EQ(dir.ListNames(), (std::vector<std::string>{"bashrc", "shared"}));
            } else {
                CByteStream stream(strLink, eMode);
                stream.WriteByte('x');
                stream.Close();
                EXPECT_EQ(ReadFileBytes(strVictim), std::vector<uint8_t>{'x'});
            }
            EXPECT_TRUE(std::filesystem::is_symlink(strLink));
            const std::filesystem::directory_iterator entries(dir.Path("shared"));
            EXPECT_EQ(std::distance(entries, std::filesystem::directory_iterator()), 1)
                << "made beside the link";
        }
    }
}

// Whoever owns it, a link to nothing would make a file wherever it points.
TEST(ByteStreamReplace, RefusesALinkToNothing) {
    CTempDir dir;
    std::filesystem::create_symlink(dir.Path("missing/file"), dir.Path("to-a-missing-folder"));
    std::filesystem::create_symlink(dir.Path("missing-file"), dir.Path("to-a-missing-file"));
    for (const char* pszLink : {"to-a-missing-folder", "to-a-missing-file"}) {
        SCOPED_TRACE(pszLink);
        EXPECT_EQ(RefusalOf(dir.Path(pszLink)), Messages::kOutputLinkDangling);
        EXPECT_EQ(
            FailureText([&] { CByteStream stream(dir.Path(pszLink), CByteStream::EMode::ReplacePrivate); }),
            Messages::kOutputLinkDangling);
    }
    // Only the links are listed, so neither target was made.
    EXPECT_EQ(dir.ListNames(), (std::vector<std::string>{"to-a-missing-file", "to-a-missing-folder"}));
}

// In a sticky folder only a file's owner (or the folder's, or root) may
// replace it: the check says so before any work, instead of the rename at
// the end. Run as another user against root's file.
TEST(ByteStreamReplace, RefusesAnotherUsersFileInAStickyFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "a file of someone else's takes root to make";
    CTempDir dir;
    // The other user needs the search bit on this folder to reach the one inside; 0711 grants that
    // without letting it list the names.
    ASSERT_EQ(chmod(dir.GetPath().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(dir.Path("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.Path("shared").c_str(), 01777), 0);
    const std::string strFile = dir.Path("shared/notes.txt");
    WriteFileBytes(strFile, kOldContent);
    // Anyone may write the file's contents, so a refusal can only come from the sticky folder's
    // rule on replacing it.
    ASSERT_EQ(chmod(strFile.c_str(), 0666), 0);
    // Changing user cannot be undone by the process that does it, so a child does it and the test
    // itself stays root.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The group goes first, because after setuid the right to change it is gone. _exit keeps the
    // child from running dir's destructor, which would clear the folder under the parent, and from
    // going on with the remaining tests.
    if (pid == 0) {
        // Only the exit status leaves the child: 0 for the expected refusal.
        if (setgid(kOtherGroup) != 0 || setuid(kOtherUser) != 0) _exit(2);
        // Stays 3 if the check returns without throwing.
        int nStatus = 3;
        try {
            CByteStream::CheckReplaceable(strFile);
        } catch (const CEngineException& error) {
            nStatus = std::strcmp(error.GetText(), Messages::kOutputOwnedByOther) == 0 ? 0 : 4;
        }
        _exit(nStatus);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    // The exit status below means something only if the child was not ended by a signal.
    EXPECT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "2: could not become another user; 3: not refused; 4: another text";
    EXPECT_EQ(ReadFileBytes(strFile), kOldContent);
    // Root itself may, and does.
    EXPECT_EQ(RefusalOf(strFile), "");
}

// A user's file that root replaces stays the user's, with its group and bits.
TEST(ByteStreamReplace, RootKeepsTheReplacedFilesOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can replace another user's file";
    for (const auto eMode : {CByteStream::EMode::Replace, CByteStream::EMode::ReplacePrivate}) {
        // A new folder for each mode, as the first replacement changes the file's contents.
        CTempDir dir;
        const std::string strFile = dir.Path("theirs");
        WriteFileBytes(strFile, kOldContent);
        ASSERT_EQ(chown(strFile.c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(chmod(strFile.c_str(), 0640), 0);
        CByteStream stream(strFile, eMode);
        stream.WriteByte('x');
        stream.Close();
        struct stat info {};
        ASSERT_EQ(stat(strFile.c_str(), &info), 0);
        // Root creates the replacement, so without being handed over it would belong to root and
        // the user would lose their own file.
        EXPECT_EQ(info.st_uid, kOtherUser);
        EXPECT_EQ(info.st_gid, kOtherGroup);
        // The picture keeps 0640; the message loses the group's read bit, as 0640 & 0600 is 0600.
        EXPECT_EQ(info.st_mode & 07777, eMode == CByteStream::EMode::Replace ? 0640u : 0600u);
        EXPECT_EQ(ReadFileBytes(strFile), std::vector<uint8_t>{'x'});
    }
}

// /dev/null or a terminal is written to as it is; nothing is made beside it.
TEST(ByteStreamReplace, WritesACharacterDeviceDirectly) {
    // Replacing by rename would put a regular file where the device was, and root would be allowed
    // to do it.
    for (const auto eMode : {CByteStream::EMode::Replace, CByteStream::EMode::ReplacePrivate}) {
        EXPECT_EQ(RefusalOf("/dev/null"), "");
        CByteStream stream("/dev/null", eMode);
        stream.WriteByte('x');
        EXPECT_NO_THROW(stream.Close());
        CByteStream full("/dev/full", eMode);
        full.WriteByte('x');
        // The byte is still buffered, so the device's error appears on Close and carries Close's
        // text, not the write error that Flush gives.
        EXPECT_EQ(FailureText([&] { full.Close(); }), Messages::kCouldNotClose);
    }
}

// A named pipe is written as it is, but not one that another user made in a
// folder others can write to: it would hand the message to them.
TEST(ByteStreamReplace, WritesOnlyTheUsersOwnNamedPipeInASharedFolder) {
    CTempDir dir;
    ASSERT_EQ(mkdir(dir.Path("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.Path("shared").c_str(), 01777), 0);
    const std::string strPipe = dir.Path("shared/pipe");
    ASSERT_EQ(mkfifo(strPipe.c_str(), 0666), 0);
    // Opening a pipe for writing waits until someone reads it, and this test has one thread. The
    // reader comes first, and O_NONBLOCK lets it open with no writer there yet.
    const int nReader = open(strPipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(nReader, 0);
    {
        CByteStream stream(strPipe, CByteStream::EMode::ReplacePrivate);
        stream.WriteByte('x');
        stream.Close();
    }
    char cRead = 0;
    // The byte waits in the pipe after the writer has closed. Had the pipe been replaced by a
    // file, this read would get nothing.
    EXPECT_EQ(read(nReader, &cRead, 1), 1);
    EXPECT_EQ(cRead, 'x');
    close(nReader);
    // What follows gives the pipe to another user, which takes root; the part above has already
    // been checked for everyone.
    if (geteuid() != 0) return;
    ASSERT_EQ(chown(strPipe.c_str(), kOtherUser, kOtherGroup), 0);
    EXPECT_EQ(RefusalOf(strPipe), Messages::kOutputOwnedByOther);
}

// A message goes into a file without a name until the commit, so a process
// killed on the way leaves none of it on disk.
TEST(ByteStreamReplace, AMessageHasNoNameUntilTheCommit) {
    CTempDir dir;
    WriteFileBytes(dir.Path("old.txt"), kOldContent);
    // Once over an existing file and once under a free name, as the commit has an old entry to
    // displace only in the first.
    for (const char* pszName : {"old.txt", "new.txt"}) {
        SCOPED_TRACE(pszName);
        // Taken anew for each name, since a commit can add one.
        const std::vector<std::string> before = dir.ListNames();
        CByteStream stream(dir.Path(pszName), CByteStream::EMode::ReplacePrivate);
        stream.WriteByte('x');
        stream.Flush();
        // The byte has been flushed to the file by now, and still no name for it shows in the
        // folder.
        EXPECT_EQ(dir.ListNames(), before);
        // While the stream is open, GetTemporaryPath must lead to the data even though no folder
        // lists it.
        EXPECT_EQ(ReadFileBytes(stream.GetTemporaryPath()), std::vector<uint8_t>{'x'});
        stream.Close();
        EXPECT_EQ(ReadFileBytes(dir.Path(pszName)), std::vector<uint8_t>{'x'});
    }
    EXPECT_EQ(dir.ListNames(), (std::vector<std::string>{"new.txt", "old.txt"}));
}

// A cancellation asked for before Close keeps the old file and removes the
// new one: the rename is the commit point.
TEST(ByteStreamReplace, CancellationBeforeTheCommitKeepsTheOldFile) {
    for (const auto eMode : {CByteStream::EMode::Replace, CByteStream::EMode::ReplacePrivate}) {
        CTempDir dir;
        WriteFileBytes(dir.Path("out"), kOldContent);
        CByteStream stream(dir.Path("out"), eMode);
        stream.WriteByte('x');
        EXPECT_TRUE(Cancellation::IsWriting());
        // The request by itself throws nothing here; it is Close that has to notice it before the
        // rename.
        Cancellation::Request(15);
        try {
            stream.Close();
            ADD_FAILURE() << "committed";
        } catch (const CCancelled& cancelled) {
            // The number given to Request comes back unchanged, so the caller can tell why it was
            // stopped.
            EXPECT_EQ(cancelled.GetReason(), 15);
        }
        // The request would otherwise still stand for the next mode in the loop and for later
        // tests.
        Cancellation::Clear();
        // The cancelled Close has to end the writing state as a finished one would, though nothing
        // was committed.
        EXPECT_FALSE(Cancellation::IsWriting());
        EXPECT_FALSE(stream.IsOpen());
        EXPECT_EQ(ReadFileBytes(dir.Path("out")), kOldContent);
        EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"out"});
    }
}
