#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// One file, read or written a byte at a time. Every failure becomes a
// CEngineException with one of the fixed stream texts; the exception carries
// the stream's path and the system's errno value beside the text.
//
// EMode::Replace and EMode::ReplacePrivate are how every output file is
// written: the bytes go to a hidden temporary file beside the path, and only a
// successful Close moves it over the path. Until then, and after any failure,
// a file already at the path is left exactly as it was.
//
// Modes of the files made, for files others may see (Replace: pictures) and
// files that hold a message (Write, ReplacePrivate). Each file is created
// with a mode no wider than the one it ends with, so nobody can open it in
// between and keep reading what is written later:
// - Replace: a new file 0666 less the umask; over an existing file, that
//   file's permission bits (0777 at most: never setuid, setgid or sticky).
// - ReplacePrivate: a new file 0600; over an existing file, 0600 or that
//   file's bits where they are narrower (0400 stays 0400).
// - Write: a new file 0600; an existing regular file is narrowed to 0600 the
//   same way. Another process that opened it before keeps its access, so a
//   message that may replace a file others can read goes through
//   ReplacePrivate instead.
//
// A replacement's temporary file is, for ReplacePrivate, one without a name
// (O_TMPFILE) wherever the file system makes such files, so that a process
// killed outright leaves none of the message behind; GetTemporaryPath then
// names it through /proc until the commit. A character device (/dev/null, a
// terminal) or a pipe is written directly, with nothing beside it.
//
// The path is refused before anything is made where another user could have
// prepared it: a symbolic link in a folder others may write to that is not
// the writer's own, a link to nothing, another user's named pipe in such a
// folder, or another user's file in a sticky folder (which the rename could
// not replace anyway).
class CByteStream {
public:
    enum class EMode { Read, Write, Replace, ReplacePrivate };

    CByteStream();
    CByteStream(const std::string& strPath, EMode eMode);
    ~CByteStream();
    CByteStream(const CByteStream&) = delete;
    CByteStream& operator=(const CByteStream&) = delete;

    void Open(const std::string& strPath, EMode eMode);
    void Close();
    bool IsOpen() const;
    bool IsAtEnd();
    uint8_t ReadByte();
    void WriteByte(int nValue);
    void Flush();
    FILE* GetFile() const;
    const std::string& GetPath() const;
    const std::string& GetTemporaryPath() const;
    EMode GetMode() const;

    // Raises what Open(strPath, Replace) would raise for the path itself (a
    // folder, a missing or unwritable folder), without creating anything: for
    // checking an output before work that takes long or asks the user.
    static void CheckReplaceable(const std::string& strPath);

private:
    bool IsReplacing() const { return m_eMode == EMode::Replace || m_eMode == EMode::ReplacePrivate; }
    void OpenPlain(const std::string& strPath, EMode eMode);
    void OpenReplacement(const std::string& strPath, EMode eMode);
    void CommitReplacement();
    void DiscardReplacement() noexcept;
    void RemoveTemporary() noexcept;
    void UsePrivateBuffer();
    void WipeBuffer() noexcept;
    void Reset() noexcept;

    FILE* m_pFile = nullptr;
    EMode m_eMode = EMode::Read;
    bool m_bDirect = false;   // a character device, written as it is
    bool m_bUnnamed = false;  // the temporary file has no name until the commit
    std::string m_strPath;
    std::string m_strTargetPath;  // where a replacement lands: the path, or the file its symlink names
    std::string m_strTemporaryPath;
    // A message's bytes wait here rather than in the C library's buffer,
    // which is freed without being wiped.
    std::unique_ptr<char[]> m_pBuffer;
};
