#include "base/ByteStream.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "base/Cancellation.h"
#include "base/EngineException.h"
#include "base/Messages.h"

namespace fs = std::filesystem;

namespace {

// Some files (pipes, character devices) cannot be synced; their data is as
// safe as it gets once flushed, so that is not a write failure.
bool SyncFile(int nDescriptor) {
    return fsync(nDescriptor) == 0 || errno == EINVAL || errno == EROFS;
}

// Makes a rename durable. Best effort: the file itself is already synced, and
// a folder that cannot be synced does not make the written file wrong.
void SyncFolder(const fs::path& folder) {
    int nDescriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDescriptor >= 0) {
        fsync(nDescriptor);
        close(nDescriptor);
    }
}

std::string RandomSuffix() {
    static std::mt19937 s_generator(static_cast<std::mt19937::result_type>(
        std::random_device{}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
    static const char s_szLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<size_t> letter(0, sizeof(s_szLetters) - 2);
    std::string strSuffix(6, 'x');
    for (char& ch : strSuffix) ch = s_szLetters[letter(s_generator)];
    return strSuffix;
}

[[noreturn]] void Fail(const char* pszText, const std::string& strPath, int nSystemError) {
    throw CEngineException(pszText, strPath, nSystemError);
}

// The file a replacement lands on, and the mode and owner of the file it
// replaces. A character device (/dev/null, a terminal) or a pipe is written
// directly.
struct SReplaceTarget {
    fs::path m_path;
    bool m_bExists = false;
    bool m_bDevice = false;
    mode_t m_nMode = 0;
    uid_t m_nOwner = 0;
    gid_t m_nGroup = 0;
};

// Whether another user could have made or swapped what lies in this folder:
// a sticky folder (/tmp) or one that the group or others may write to.
bool IsSharedFolder(const struct stat& folder) {
    return (folder.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) != 0;
}

fs::path FolderOf(const fs::path& path) {
    const fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// Follows a symbolic link at the path, hop by hop, only as the kernel's
// protected_symlinks would, whatever the system's setting: a link that the
// user owns, or one in a folder nobody else may write to. Anyone else's link
// in a shared folder may point at the user's own files, and a link to
// nothing would create a file wherever it points; both are refused before a
// file is made.
fs::path FollowTrustedLinks(const std::string& strPath) {
    fs::path path = strPath;
    for (int nHop = 0; nHop < 40; ++nHop) {
        struct stat link {};
        if (lstat(path.c_str(), &link) != 0) {
            if (errno != ENOENT || nHop == 0) return path;
            // A magic link (/proc/self/fd/1 to a pipe) names no path, yet the system opens it.
            struct stat opened {};
            if (stat(strPath.c_str(), &opened) == 0) return strPath;
            Fail(Messages::kOutputLinkDangling, strPath, 0);
        }
        if (!S_ISLNK(link.st_mode)) return path;
        struct stat folder {};
        if (stat(FolderOf(path).c_str(), &folder) != 0) Fail(Messages::kCouldNotOpen, strPath, errno);
        if (link.st_uid != geteuid() && IsSharedFolder(folder))
            Fail(Messages::kOutputLinkUntrusted, strPath, 0);
        std::error_code error;
        const fs::path next = fs::read_symlink(path, error);
        if (error) Fail(Messages::kCouldNotOpen, strPath, error.value());
        path = next.is_absolute() ? next : FolderOf(path) / next;
    }
    Fail(Messages::kCouldNotOpen, strPath, ELOOP);
}

// In a sticky folder only the file's owner, the folder's owner and root may
// replace a file; finding that out at the rename would waste all the work.
void CheckStickyOwner(const std::string& strPath, const fs::path& target, const struct stat& existing) {
    struct stat folder {};
    if (stat(FolderOf(target).c_str(), &folder) != 0) Fail(Messages::kCouldNotOpen, strPath, errno);
    const uid_t nUser = geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && nUser != 0 && existing.st_uid != nUser && folder.st_uid != nUser)
        Fail(Messages::kOutputOwnedByOther, strPath, 0);
}

// A named pipe that another user made in a shared folder would carry the
// message to whoever reads it (the kernel's protected_fifos, whatever the
// system's setting). A pipe without a name (/dev/stdout into a pipeline) is
// the program's own.
void CheckPipeOwner(const std::string& strPath, const fs::path& target) {
    struct stat named {};
    if (lstat(target.c_str(), &named) != 0 || !S_ISFIFO(named.st_mode) || named.st_uid == geteuid()) return;
    struct stat folder {};
    if (stat(FolderOf(target).c_str(), &folder) != 0) Fail(Messages::kCouldNotOpen, strPath, errno);
    if (IsSharedFolder(folder)) Fail(Messages::kOutputOwnedByOther, strPath, 0);
}

// Everything about the path that can be known before a file is made: a
// refusal here leaves nothing behind.
SReplaceTarget FindReplaceTarget(const std::string& strPath) {
    SReplaceTarget target;
    // Replacing a symlink would turn it into a plain file; write through it instead.
    target.m_path = FollowTrustedLinks(strPath);
    struct stat existing {};
    if (stat(strPath.c_str(), &existing) == 0 && (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode))) {
        if (S_ISFIFO(existing.st_mode)) CheckPipeOwner(strPath, target.m_path);
        target.m_path = strPath;
        target.m_bDevice = true;
        return target;
    }
    if (!target.m_path.has_filename()) Fail(Messages::kCouldNotOpen, strPath, EISDIR);

    if (stat(target.m_path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) Fail(Messages::kCouldNotOpen, strPath, EISDIR);
        if (!S_ISREG(existing.st_mode)) Fail(Messages::kCouldNotOpen, strPath, 0);
        target.m_bExists = true;
        target.m_nMode = existing.st_mode;
        target.m_nOwner = existing.st_uid;
        target.m_nGroup = existing.st_gid;
        CheckStickyOwner(strPath, target.m_path, existing);
    } else if (errno != ENOENT) {
        Fail(Messages::kCouldNotOpen, strPath, errno);
    }
    if (access(FolderOf(target.m_path).c_str(), W_OK | X_OK) != 0)
        Fail(Messages::kCouldNotOpen, strPath, errno);
    return target;
}

// Where the mode of the file it replaces is wider than the one wanted, the
// temporary file starts narrow and is widened before any byte is written.
mode_t CreationMode(const SReplaceTarget& target, bool bPrivate) {
    if (bPrivate) return target.m_bExists ? (target.m_nMode & 0600) : 0600;
    return target.m_bExists ? 0600 : 0666;
}

// Tries ".<name>.XXXXXX" names beside the target until attempt, given one,
// succeeds or fails for another reason than the name being taken; returns
// the name, or fails with attempt's errno.
template <typename TAttempt>
std::string HiddenNameBeside(const std::string& strPath, const fs::path& target, TAttempt attempt) {
    // Leave room for the dot and the suffix within the usual 255-byte name limit.
    std::string strName = target.filename().string().substr(0, 240);
    int nError = EEXIST;
    for (int nAttempt = 0; nAttempt < 100 && nError == EEXIST; ++nAttempt) {
        fs::path candidate = target.parent_path() / ("." + strName + "." + RandomSuffix());
        if (attempt(candidate)) return candidate.string();
        nError = errno;
    }
    Fail(Messages::kCouldNotOpen, strPath, nError);
}

// Creates ".<name>.XXXXXX" beside the target with open(), so that the file has
// nMode (less the umask) from its first moment.
int CreateTemporaryBeside(const std::string& strPath, const fs::path& target, mode_t nMode,
                          std::string& strTemporaryPath) {
    int nDescriptor = -1;
    strTemporaryPath = HiddenNameBeside(strPath, target, [&](const fs::path& candidate) {
        nDescriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nMode);
        return nDescriptor >= 0;
    });
    return nDescriptor;
}

// A file without a name in the target's folder: a process killed before the
// commit leaves nothing of it behind. -1 where the file system cannot make one.
int CreateUnnamedBeside(const fs::path& target, mode_t nMode) {
    return open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, nMode);
}

// The unnamed file's hidden name beside the target, which the rename then
// moves over the target: a link cannot replace a file.
std::string LinkUnnamedBeside(const std::string& strPath, const fs::path& target, int nDescriptor) {
    const std::string strOpened = "/proc/self/fd/" + std::to_string(nDescriptor);
    return HiddenNameBeside(strPath, target, [&](const fs::path& candidate) {
        return linkat(AT_FDCWD, strOpened.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}

// The bits a replacement ends with, or -1 when creation already gave them.
int FinalMode(const SReplaceTarget& target, bool bPrivate) {
    if (!target.m_bExists) return -1;
    return static_cast<int>(target.m_nMode & (bPrivate ? 0600 : 0777));
}

}  // namespace

CByteStream::CByteStream() = default;

CByteStream::CByteStream(const std::string& strPath, EMode eMode) {
    Open(strPath, eMode);
}

CByteStream::~CByteStream() {
    if (m_pFile == nullptr) return;
    if (IsReplacing()) {
        DiscardReplacement();
    } else {
        fclose(m_pFile);
    }
    Reset();
}

void CByteStream::Open(const std::string& strPath, EMode eMode) {
    Close();
    if (eMode == EMode::Replace || eMode == EMode::ReplacePrivate) {
        OpenReplacement(strPath, eMode);
    } else {
        OpenPlain(strPath, eMode);
    }
}

void CByteStream::CheckReplaceable(const std::string& strPath) {
    FindReplaceTarget(strPath);
}

// A folder opens for reading on Linux and only fails at the first read; it is
// refused here, where the reason is clear.
void CByteStream::OpenPlain(const std::string& strPath, EMode eMode) {
    const bool bRead = eMode == EMode::Read;
    const int nDescriptor = bRead ? open(strPath.c_str(), O_RDONLY | O_CLOEXEC)
                                  : open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (nDescriptor < 0) Fail(Messages::kCouldNotOpen, strPath, errno);
    struct stat info {};
    int nError = fstat(nDescriptor, &info) == 0 ? 0 : errno;
    if (nError == 0 && S_ISDIR(info.st_mode)) nError = EISDIR;
    if (nError == 0 && !bRead && S_ISREG(info.st_mode) && (info.st_mode & 07177) != 0 &&
        fchmod(nDescriptor, info.st_mode & 0600) != 0)
        nError = errno;
    FILE* pFile = nError == 0 ? fdopen(nDescriptor, bRead ? "rb" : "wb") : nullptr;
    if (pFile == nullptr) {
        if (nError == 0) nError = errno;
        close(nDescriptor);
        Fail(Messages::kCouldNotOpen, strPath, nError);
    }
    m_pFile = pFile;
    m_eMode = eMode;
    m_strPath = strPath;
}

// Where a file is replaced as root, the new one keeps the old one's owner and
// group: the user whose file it was can still read and replace it.
void CByteStream::OpenReplacement(const std::string& strPath, EMode eMode) {
    const bool bPrivate = eMode == EMode::ReplacePrivate;
    const SReplaceTarget target = FindReplaceTarget(strPath);
    if (target.m_bDevice) {
        OpenPlain(strPath, EMode::Write);
        m_eMode = eMode;
        m_bDirect = true;
        if (bPrivate) UsePrivateBuffer();
        return;
    }
    std::string strTemporaryPath;
    const mode_t nCreationMode = CreationMode(target, bPrivate);
    int nDescriptor = bPrivate ? CreateUnnamedBeside(target.m_path, nCreationMode) : -1;
    const bool bUnnamed = nDescriptor >= 0;
    if (bUnnamed) {
        strTemporaryPath = "/proc/self/fd/" + std::to_string(nDescriptor);
    } else {
        nDescriptor = CreateTemporaryBeside(strPath, target.m_path, nCreationMode, strTemporaryPath);
    }
    const int nFinalMode = FinalMode(target, bPrivate);
    const bool bKeepOwner =
        target.m_bExists && geteuid() == 0 && (target.m_nOwner != 0 || target.m_nGroup != getegid());
    FILE* pFile = nullptr;
    if ((!bKeepOwner || fchown(nDescriptor, target.m_nOwner, target.m_nGroup) == 0) &&
        (nFinalMode < 0 || fchmod(nDescriptor, static_cast<mode_t>(nFinalMode)) == 0))
        pFile = fdopen(nDescriptor, "wb");
    if (pFile == nullptr) {
        const int nError = errno;
        close(nDescriptor);
        if (!bUnnamed) unlink(strTemporaryPath.c_str());
        Fail(Messages::kCouldNotOpen, strPath, nError);
    }
    Cancellation::BeginWriting();
    m_pFile = pFile;
    m_eMode = eMode;
    m_bUnnamed = bUnnamed;
    if (bPrivate) UsePrivateBuffer();
    m_strPath = strPath;
    m_strTargetPath = target.m_path.string();
    m_strTemporaryPath = strTemporaryPath;
}

// The C library releases the handle even when fclose fails, so a failed Close
// leaves the stream closed: keeping it open would close the handle twice.
void CByteStream::Close() {
    if (m_pFile == nullptr) return;
    if (IsReplacing()) {
        CommitReplacement();
        return;
    }
    const bool bClosed = fclose(m_pFile) == 0;
    const int nError = errno;
    const std::string strPath = m_strPath;
    Reset();
    if (!bClosed) Fail(Messages::kCouldNotClose, strPath, nError);
}

// A cancellation requested until here leaves the old file; the caller that
// must not be interrupted between this check and the rename holds its
// signals around Close.
void CByteStream::CommitReplacement() {
    if (const int nRequest = Cancellation::GetRequest(); nRequest != 0) {
        DiscardReplacement();
        Reset();
        throw CCancelled(nRequest);
    }
    bool bDone = fflush(m_pFile) == 0 && SyncFile(fileno(m_pFile));
    int nError = bDone ? 0 : errno;
    if (bDone && m_bUnnamed) {
        try {
            m_strTemporaryPath = LinkUnnamedBeside(m_strPath, m_strTargetPath, fileno(m_pFile));
            m_bUnnamed = false;
        } catch (const CEngineException& error) {
            bDone = false;
            nError = error.GetSystemError();
        }
    }
    if (fclose(m_pFile) != 0 && bDone) {
        bDone = false;
        nError = errno;
    }
    m_pFile = nullptr;
    if (bDone && !m_bDirect && rename(m_strTemporaryPath.c_str(), m_strTargetPath.c_str()) != 0) {
        bDone = false;
        nError = errno;
    }
    if (bDone && !m_bDirect) {
        SyncFolder(fs::path(m_strTargetPath).parent_path());
        Cancellation::EndWriting();
    } else if (!bDone) {
        RemoveTemporary();
    }
    const std::string strPath = m_strPath;
    Reset();
    if (!bDone) Fail(Messages::kCouldNotClose, strPath, nError);
}

void CByteStream::DiscardReplacement() noexcept {
    fclose(m_pFile);
    m_pFile = nullptr;
    RemoveTemporary();
}

// An unnamed file went with its handle; a device has nothing beside it.
void CByteStream::RemoveTemporary() noexcept {
    if (m_bDirect) return;
    if (!m_bUnnamed) unlink(m_strTemporaryPath.c_str());
    Cancellation::EndWriting();
}

constexpr size_t kPrivateBufferBytes = 1 << 16;

// Before the first byte is written.
void CByteStream::UsePrivateBuffer() {
    m_pBuffer = std::make_unique<char[]>(kPrivateBufferBytes);
    setvbuf(m_pFile, m_pBuffer.get(), _IOFBF, kPrivateBufferBytes);
}

// Once the stream is closed, when the C library no longer uses the buffer.
void CByteStream::WipeBuffer() noexcept {
    if (m_pBuffer) sodium_memzero(m_pBuffer.get(), kPrivateBufferBytes);
    m_pBuffer.reset();
}

void CByteStream::Reset() noexcept {
    WipeBuffer();
    m_pFile = nullptr;
    m_eMode = EMode::Read;
    m_bDirect = false;
    m_bUnnamed = false;
    m_strPath.clear();
    m_strTargetPath.clear();
    m_strTemporaryPath.clear();
}

bool CByteStream::IsOpen() const {
    return m_pFile != nullptr;
}

// A read error is not the end: the caller's next ReadByte reports it.
bool CByteStream::IsAtEnd() {
    if (m_pFile == nullptr || m_eMode != EMode::Read) return true;
    int nByte = fgetc(m_pFile);
    if (nByte == EOF) return feof(m_pFile) != 0;
    ungetc(nByte, m_pFile);
    return false;
}

// At the end of the file the system gives no reason, and none is reported.
uint8_t CByteStream::ReadByte() {
    if (m_pFile == nullptr || m_eMode != EMode::Read) throw CEngineException(Messages::kReadError);
    int nByte = fgetc(m_pFile);
    if (nByte == EOF) Fail(Messages::kReadError, m_strPath, ferror(m_pFile) ? errno : 0);
    return static_cast<uint8_t>(nByte);
}

void CByteStream::WriteByte(int nValue) {
    if (m_pFile == nullptr || m_eMode == EMode::Read) throw CEngineException(Messages::kWriteError);
    if (fputc(nValue & 0xFF, m_pFile) == EOF) Fail(Messages::kWriteError, m_strPath, errno);
}

// A replacement that is to be cancelled is not synced first.
void CByteStream::Flush() {
    if (m_pFile == nullptr || m_eMode == EMode::Read) return;
    if (IsReplacing() && !m_bDirect) Cancellation::ThrowIfRequested();
    if (fflush(m_pFile) != 0 || !SyncFile(fileno(m_pFile))) Fail(Messages::kWriteError, m_strPath, errno);
}

FILE* CByteStream::GetFile() const {
    return m_pFile;
}

const std::string& CByteStream::GetPath() const {
    return m_strPath;
}

const std::string& CByteStream::GetTemporaryPath() const {
    return m_strTemporaryPath;
}

CByteStream::EMode CByteStream::GetMode() const {
    return m_eMode;
}
