#include "HeldMessage.h"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/EngineException.h"
#include "base/Messages.h"

namespace {

// Deflate codes at most 258 bytes in one match of about two bits, so no
// input shrinks by more than about 1032 to 1.
constexpr uint64_t kBestDeflateRatio = 1032;
// Room for the zlib stream's own bytes and the stored file name.
constexpr uint64_t kSlackBytes = 1 << 16;
constexpr size_t kChunkBytes = 1 << 16;

}  // namespace

uint64_t CHeldMessage::MaxBytesFor(uint64_t nRecordBits) {
    return (nRecordBits / 8 + kSlackBytes) * kBestDeflateRatio;
}

CHeldMessage::CHeldMessage(FILE* pSource, const std::string& strSourcePath, uint64_t nMaxBytes) {
    m_nDescriptor = memfd_create("murvane-message", MFD_CLOEXEC);
    if (m_nDescriptor < 0)
        throw std::system_error(errno, std::generic_category(), "Could not hold the message in memory");
    std::vector<char> chunk(kChunkBytes);
    try {
        size_t nRead = 0;
        while ((nRead = std::fread(chunk.data(), 1, chunk.size(), pSource)) > 0) {
            if (m_nBytes + nRead > nMaxBytes) throw CEngineException(Messages::kCarrierTooSmall);
            for (size_t nDone = 0; nDone < nRead;) {
                const ssize_t nWritten = write(m_nDescriptor, chunk.data() + nDone, nRead - nDone);
                if (nWritten < 0 && errno == EINTR) continue;
                if (nWritten < 0)
                    throw std::system_error(errno, std::generic_category(),
                                            "Could not hold the message in memory");
                nDone += static_cast<size_t>(nWritten);
            }
            m_nBytes += nRead;
        }
        if (std::ferror(pSource)) throw CEngineException(Messages::kReadError, strSourcePath, errno);
    } catch (...) {
        sodium_memzero(chunk.data(), chunk.size());
        Wipe();
        throw;
    }
    sodium_memzero(chunk.data(), chunk.size());
}

CHeldMessage::~CHeldMessage() {
    Wipe();
}

std::string CHeldMessage::GetPath() const {
    return "/proc/self/fd/" + std::to_string(m_nDescriptor);
}

// Zeros over the held bytes, then the pages go back with the descriptor.
void CHeldMessage::Wipe() noexcept {
    if (m_nDescriptor < 0) return;
    if (m_nBytes > 0) {
        void* pBytes = mmap(nullptr, m_nBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_nDescriptor, 0);
        if (pBytes != MAP_FAILED) {
            sodium_memzero(pBytes, m_nBytes);
            munmap(pBytes, m_nBytes);
        }
    }
    ftruncate(m_nDescriptor, 0);
    close(m_nDescriptor);
    m_nDescriptor = -1;
}
