#include "base/ByteStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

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

// The file a replacement lands on, and the mode of the file it replaces.
struct SReplaceTarget {
    fs::path m_path;
    bool m_bExists = false;
    mode_t m_nMode = 0;
};

// Everything about the path that can be known before a file is made: a
// refusal here leaves nothing behind.
SReplaceTarget FindReplaceTarget(const std::string& strPath) {
    SReplaceTarget target;
    target.m_path = strPath;
    std::error_code error;
    // Replacing a symlink would turn it into a plain file; write through it instead.
    if (fs::is_symlink(target.m_path, error)) {
        fs::path resolved = fs::weakly_canonical(target.m_path, error);
        if (!error) target.m_path = resolved;
    }
    if (!target.m_path.has_filename()) Fail(Messages::kCouldNotOpen, strPath, EISDIR);

    struct stat existing {};
    if (stat(target.m_path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) Fail(Messages::kCouldNotOpen, strPath, EISDIR);
        if (!S_ISREG(existing.st_mode)) Fail(Messages::kCouldNotOpen, strPath, 0);
        target.m_bExists = true;
        target.m_nMode = existing.st_mode;
    } else if (errno != ENOENT) {
        Fail(Messages::kCouldNotOpen, strPath, errno);
    }
    const fs::path folder = target.m_path.parent_path();
    if (access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
        Fail(Messages::kCouldNotOpen, strPath, errno);
    return target;
}

// Where the mode of the file it replaces is wider than the one wanted, the
// temporary file starts narrow and is widened before any byte is written.
mode_t CreationMode(const SReplaceTarget& target, bool bPrivate) {
    if (bPrivate) return target.m_bExists ? (target.m_nMode & 0600) : 0600;
    return target.m_bExists ? 0600 : 0666;
}

// Creates ".<name>.XXXXXX" beside the target with open(), so that the file has
// nMode (less the umask) from its first moment.
int CreateTemporaryBeside(const std::string& strPath, const fs::path& target, mode_t nMode,
                          std::string& strTemporaryPath) {
    // Leave room for the dot and the suffix within the usual 255-byte name limit.
    std::string strName = target.filename().string().substr(0, 240);
    int nError = EEXIST;
    for (int nAttempt = 0; nAttempt < 100 && nError == EEXIST; ++nAttempt) {
        fs::path candidate = target.parent_path() / ("." + strName + "." + RandomSuffix());
        int nDescriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nMode);
        if (nDescriptor >= 0) {
            strTemporaryPath = candidate.string();
            return nDescriptor;
        }
        nError = errno;
    }
    Fail(Messages::kCouldNotOpen, strPath, nError);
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

void CByteStream::OpenReplacement(const std::string& strPath, EMode eMode) {
    const bool bPrivate = eMode == EMode::ReplacePrivate;
    const SReplaceTarget target = FindReplaceTarget(strPath);
    std::string strTemporaryPath;
    const int nDescriptor =
        CreateTemporaryBeside(strPath, target.m_path, CreationMode(target, bPrivate), strTemporaryPath);
    const int nFinalMode = FinalMode(target, bPrivate);
    FILE* pFile = nullptr;
    if (nFinalMode < 0 || fchmod(nDescriptor, static_cast<mode_t>(nFinalMode)) == 0)
        pFile = fdopen(nDescriptor, "wb");
    if (pFile == nullptr) {
        const int nError = errno;
        close(nDescriptor);
        unlink(strTemporaryPath.c_str());
        Fail(Messages::kCouldNotOpen, strPath, nError);
    }
    m_pFile = pFile;
    m_eMode = eMode;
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

void CByteStream::CommitReplacement() {
    bool bDone = fflush(m_pFile) == 0 && SyncFile(fileno(m_pFile));
    int nError = bDone ? 0 : errno;
    if (fclose(m_pFile) != 0 && bDone) {
        bDone = false;
        nError = errno;
    }
    m_pFile = nullptr;
    if (bDone && rename(m_strTemporaryPath.c_str(), m_strTargetPath.c_str()) != 0) {
        bDone = false;
        nError = errno;
    }
    if (bDone) {
        SyncFolder(fs::path(m_strTargetPath).parent_path());
    } else {
        unlink(m_strTemporaryPath.c_str());
    }
    const std::string strPath = m_strPath;
    Reset();
    if (!bDone) Fail(Messages::kCouldNotClose, strPath, nError);
}

void CByteStream::DiscardReplacement() noexcept {
    fclose(m_pFile);
    m_pFile = nullptr;
    unlink(m_strTemporaryPath.c_str());
}

void CByteStream::Reset() noexcept {
    m_pFile = nullptr;
    m_eMode = EMode::Read;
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

void CByteStream::Flush() {
    if (m_pFile == nullptr || m_eMode == EMode::Read) return;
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
