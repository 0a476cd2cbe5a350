#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"

namespace {

std::vector<uint8_t> ReadAll(CByteStream& stream) {
    std::vector<uint8_t> bytes;
    while (!stream.IsAtEnd()) bytes.push_back(stream.ReadByte());
    return bytes;
}

mode_t PermissionsOf(const std::string& strPath) {
    struct stat info {};
    EXPECT_EQ(stat(strPath.c_str(), &info), 0);
    return info.st_mode & 07777;
}

const std::vector<uint8_t> kOldContent = {'o', 'l', 'd', '\n'};

}  // namespace

TEST(ByteStream, EmptyFileIsAtEndBeforeAnyRead) {
    CTempDir dir;
    WriteFileBytes(dir.Path("empty"), std::string());
    CByteStream stream(dir.Path("empty"), CByteStream::EMode::Read);
    EXPECT_TRUE(stream.IsAtEnd());
    EXPECT_EQ(FailureText([&] { stream.ReadByte(); }), Messages::kReadError);
}

TEST(ByteStream, AtEndLoopReadsEveryByteOnce) {
    CTempDir dir;
    WriteFileBytes(dir.Path("three"), std::vector<uint8_t>{0x00, 0xFF, 0x1A});
    CByteStream stream(dir.Path("three"), CByteStream::EMode::Read);
    EXPECT_EQ(ReadAll(stream), (std::vector<uint8_t>{0x00, 0xFF, 0x1A}));
    EXPECT_EQ(FailureText([&] { stream.ReadByte(); }), Messages::kReadError);
}

TEST(ByteStream, ReadsLargeFileWhole) {
    CTempDir dir;
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 7);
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
    const SCase cases[] = {
        {"missing file", dir.Path("absent"), CByteStream::EMode::Read},
        {"missing folder, read", dir.Path("none/file"), CByteStream::EMode::Read},
        {"missing folder, write", dir.Path("none/file"), CByteStream::EMode::Write},
        {"missing folder, replace", dir.Path("none/file"), CByteStream::EMode::Replace},
        {"folder, replace", dir.Path("folder"), CByteStream::EMode::Replace},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.szName);
        CByteStream stream;
        EXPECT_EQ(FailureText([&] { stream.Open(test.strPath, test.eMode); }), Messages::kCouldNotOpen);
        EXPECT_FALSE(stream.IsOpen());
        EXPECT_EQ(stream.GetFile(), nullptr);
        EXPECT_EQ(stream.GetPath(), "");
    }
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"folder"});
}

TEST(ByteStream, WriteModeEmptiesExistingFile) {
    CTempDir dir;
    WriteFileBytes(dir.Path("file"), kOldContent);
    CByteStream stream(dir.Path("file"), CByteStream::EMode::Write);
    stream.WriteByte(0x1FF);  // only the low 8 bits are written
    stream.Close();
    EXPECT_EQ(ReadFileBytes(dir.Path("file")), std::vector<uint8_t>{0xFF});
}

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
    EXPECT_EQ(ReadFileBytes(dir.Path("file")), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(ByteStreamReplace, WritesBesideThePathUntilClose) {
    CTempDir dir;
    WriteFileBytes(dir.Path("out.jpg"), kOldContent);
    CByteStream stream(dir.Path("out.jpg"), CByteStream::EMode::Replace);
    stream.WriteByte('n');
    stream.WriteByte('e');
    stream.WriteByte('w');
    stream.Flush();

    std::filesystem::path temporary(stream.GetTemporaryPath());
    EXPECT_EQ(temporary.parent_path(), std::filesystem::path(dir.GetPath()));
    EXPECT_EQ(temporary.filename().string().rfind(".out.jpg.", 0), 0u) << temporary;
    EXPECT_EQ(ReadFileBytes(temporary.string()), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), kOldContent);
    EXPECT_EQ(stream.GetPath(), dir.Path("out.jpg"));

    stream.Close();
    EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"out.jpg"});
    EXPECT_EQ(stream.GetTemporaryPath(), "");
}

TEST(ByteStreamReplace, DestructionWithoutCloseKeepsTheOldFile) {
    CTempDir dir;
    WriteFileBytes(dir.Path("out.jpg"), kOldContent);
    {
        CByteStream stream(dir.Path("out.jpg"), CByteStream::EMode::Replace);
        for (int i = 0; i < 10000; ++i) stream.WriteByte(i);
        stream.Flush();
    }
    EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), kOldContent);
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"out.jpg"});

    {
        CByteStream stream(dir.Path("fresh.jpg"), CByteStream::EMode::Replace);
        stream.WriteByte('x');
    }
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"out.jpg"});
}

TEST(ByteStreamReplace, FailedCommitRemovesTheTemporaryFile) {
    CTempDir dir;
    CByteStream stream(dir.Path("target"), CByteStream::EMode::Replace);
    stream.WriteByte('x');
    // A folder appearing at the path makes the final rename fail.
    std::filesystem::create_directory(dir.Path("target"));
    EXPECT_EQ(FailureText([&] { stream.Close(); }), Messages::kCouldNotClose);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"target"});
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("target")));
}

TEST(ByteStreamReplace, KeepsTheExistingFilesPermissions) {
    CTempDir dir;
    WriteFileBytes(dir.Path("kept"), kOldContent);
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
    const mode_t nOldMask = umask(022);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTempDir dir;
        const std::string strPath = dir.Path("file");
        if (c.nExisting >= 0) {
            WriteFileBytes(strPath, kOldContent);
            ASSERT_EQ(chmod(strPath.c_str(), static_cast<mode_t>(c.nExisting)), 0);
        }
        CByteStream stream(strPath, c.eMode);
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
    chmod(dir.Path("locked").c_str(), 0500);
    const bool bRoot = geteuid() == 0;  // root writes into a locked folder
    using EMode = CByteStream::EMode;
    struct SCase {
        const char* pszName;
        std::string strPath;
        EMode eMode;
        int nError;
    };
    std::vector<SCase> cases = {
        {"missing file", dir.Path("absent"), EMode::Read, ENOENT},
        {"folder, read", dir.Path("folder"), EMode::Read, EISDIR},
        {"folder, replace", dir.Path("folder"), EMode::ReplacePrivate, EISDIR},
        {"folder with a slash, replace", dir.Path("folder") + "/", EMode::Replace, EISDIR},
        {"missing folder, replace", dir.Path("none/file"), EMode::Replace, ENOENT},
        {"missing folder, write", dir.Path("none/file"), EMode::Write, ENOENT},
    };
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
            EXPECT_EQ(error.GetPath(), c.strPath);
            EXPECT_EQ(error.GetSystemError(), c.nError) << std::strerror(error.GetSystemError());
        }
        if (c.eMode != EMode::Read && c.eMode != EMode::Write) {
            try {
                CByteStream::CheckReplaceable(c.strPath);
                ADD_FAILURE() << "found replaceable";
            } catch (const CEngineException& error) {
                EXPECT_EQ(error.GetSystemError(), c.nError);
            }
        }
    }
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
        EXPECT_EQ(error.GetPath(), dir.Path("empty"));
        EXPECT_EQ(error.GetSystemError(), 0);  // the end of a file has no system reason
    }
}

TEST(ByteStreamReplace, NewFileGetsTheUmaskPermissions) {
    CTempDir dir;
    mode_t nOldMask = umask(027);
    {
        CByteStream stream(dir.Path("new"), CByteStream::EMode::Replace);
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
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link")));
    EXPECT_EQ(ReadFileBytes(dir.Path("real")), std::vector<uint8_t>{'x'});
}

TEST(ByteStreamReplace, ReadingAndReplacingTheSameFile) {
    CTempDir dir;
    WriteFileBytes(dir.Path("file"), std::vector<uint8_t>{1, 2, 3});
    CByteStream reader(dir.Path("file"), CByteStream::EMode::Read);
    std::vector<uint8_t> bytes = ReadAll(reader);
    CByteStream writer(dir.Path("file"), CByteStream::EMode::Replace);
    for (uint8_t nByte : bytes) writer.WriteByte(nByte * 2);
    writer.Close();
    reader.Close();
    EXPECT_EQ(ReadFileBytes(dir.Path("file")), (std::vector<uint8_t>{2, 4, 6}));
}
