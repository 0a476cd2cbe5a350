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

// Creates ".<name>.XXXXXX" beside the target. open() with 0666 lets the kernel
// apply the umask, which is what a plain fopen(path, "wb") would have given.
int CreateTemporaryBeside(const fs::path& target, std::string& strTemporaryPath) {
    // Leave room for the dot and the suffix within the usual 255-byte name limit.
    std::string strName = target.filename().string().substr(0, 240);
    for (int nAttempt = 0; nAttempt < 100; ++nAttempt) {
        fs::path candidate = target.parent_path() / ("." + strName + "." + RandomSuffix());
        int nDescriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nDescriptor >= 0) {
            strTemporaryPath = candidate.string();
            return nDescriptor;
        }
        if (errno != EEXIST) break;
    }
    throw CEngineException(Messages::kCouldNotOpen);
}

}  // namespace

CByteStream::CByteStream() = default;

CByteStream::CByteStream(const std::string& strPath, EMode eMode) {
    Open(strPath, eMode);
}

CByteStream::~CByteStream() {
    if (m_pFile == nullptr) return;
    if (m_eMode == EMode::Replace) {
        DiscardReplacement();
    } else {
        fclose(m_pFile);
    }
    Reset();
}

void CByteStream::Open(const std::string& strPath, EMode eMode) {
    Close();
    if (eMode == EMode::Replace) {
        OpenReplacement(strPath);
        return;
    }
    FILE* pFile = fopen(strPath.c_str(), eMode == EMode::Read ? "rb" : "wb");
    if (pFile == nullptr) throw CEngineException(Messages::kCouldNotOpen);
    m_pFile = pFile;
    m_eMode = eMode;
    m_strPath = strPath;
}

void CByteStream::OpenReplacement(const std::string& strPath) {
    fs::path target(strPath);
    std::error_code error;
    // Replacing a symlink would turn it into a plain file; write through it instead.
    if (fs::is_symlink(target, error)) {
        fs::path resolved = fs::weakly_canonical(target, error);
        if (!error) target = resolved;
    }
    if (!target.has_filename()) throw CEngineException(Messages::kCouldNotOpen);

    struct stat existing {};
    bool bExists = stat(target.c_str(), &existing) == 0;
    if (bExists && !S_ISREG(existing.st_mode)) throw CEngineException(Messages::kCouldNotOpen);

    std::string strTemporaryPath;
    int nDescriptor = CreateTemporaryBeside(target, strTemporaryPath);
    FILE* pFile = nullptr;
    if (!bExists || fchmod(nDescriptor, existing.st_mode & 07777) == 0) pFile = fdopen(nDescriptor, "wb");
    if (pFile == nullptr) {
        close(nDescriptor);
        unlink(strTemporaryPath.c_str());
        throw CEngineException(Messages::kCouldNotOpen);
    }
    m_pFile = pFile;
    m_eMode = EMode::Replace;
    m_strPath = strPath;
    m_strTargetPath = target.string();
    m_strTemporaryPath = strTemporaryPath;
}

// The C library releases the handle even when fclose fails, so a failed Close
// leaves the stream closed: keeping it open would close the handle twice.
void CByteStream::Close() {
    if (m_pFile == nullptr) return;
    if (m_eMode == EMode::Replace) {
        CommitReplacement();
        return;
    }
    bool bClosed = fclose(m_pFile) == 0;
    Reset();
    if (!bClosed) throw CEngineException(Messages::kCouldNotClose);
}

void CByteStream::CommitReplacement() {
    bool bDone = fflush(m_pFile) == 0 && SyncFile(fileno(m_pFile));
    bDone = fclose(m_pFile) == 0 && bDone;
    m_pFile = nullptr;
    if (bDone) bDone = rename(m_strTemporaryPath.c_str(), m_strTargetPath.c_str()) == 0;
    if (bDone) {
        SyncFolder(fs::path(m_strTargetPath).parent_path());
    } else {
        unlink(m_strTemporaryPath.c_str());
    }
    Reset();
    if (!bDone) throw CEngineException(Messages::kCouldNotClose);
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

uint8_t CByteStream::ReadByte() {
    if (m_pFile == nullptr || m_eMode != EMode::Read) throw CEngineException(Messages::kReadError);
    int nByte = fgetc(m_pFile);
    if (nByte == EOF) throw CEngineException(Messages::kReadError);
    return static_cast<uint8_t>(nByte);
}

void CByteStream::WriteByte(int nValue) {
    if (m_pFile == nullptr || m_eMode == EMode::Read) throw CEngineException(Messages::kWriteError);
    if (fputc(nValue & 0xFF, m_pFile) == EOF) throw CEngineException(Messages::kWriteError);
}

void CByteStream::Flush() {
    if (m_pFile == nullptr || m_eMode == EMode::Read) return;
    if (fflush(m_pFile) != 0 || !SyncFile(fileno(m_pFile))) throw CEngineException(Messages::kWriteError);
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
