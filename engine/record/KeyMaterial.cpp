#include "record/KeyMaterial.h"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/EngineException.h"
#include "base/Messages.h"

static_assert(CKeyMaterial::kSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(CKeyMaterial::kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
// The records' keys were first derived by libsodium's crypto_pwhash at its
// moderate limits; libargon2 with one lane at the same cost gives the same bytes.
static_assert(CKeyMaterial::kRecordCost.nPasses == crypto_pwhash_OPSLIMIT_MODERATE);
static_assert(size_t{CKeyMaterial::kRecordCost.nMemoryKiB} * 1024 == crypto_pwhash_MEMLIMIT_MODERATE);

namespace {

constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

// Argon2 reads 1 KiB blocks at random all over its 256 MiB; in 4 KiB pages
// that is 65536 pages to fault in and a TLB miss on nearly every read, in
// 2 MiB pages 128 faults and few misses. So the area is one mapping of its
// own, started on a huge page boundary and marked for transparent huge
// pages. Where the system has them off or refuses the advice, the same area
// simply stays on plain pages.
int AllocateArea(uint8_t** ppMemory, size_t nBytes) {
    const uintptr_t nPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const size_t nMapped = nBytes + kHugePageBytes;
    void* pMapped = mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    // Only the area itself stays mapped, so FreeArea unmaps just what it is given.
    const uintptr_t nStart = reinterpret_cast<uintptr_t>(pMapped);
    const uintptr_t nArea = (nStart + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const uintptr_t nEnd = (nArea + nBytes + nPage - 1) & ~(nPage - 1);
    if (nArea > nStart) munmap(pMapped, nArea - nStart);
    if (nStart + nMapped > nEnd) munmap(reinterpret_cast<void*>(nEnd), nStart + nMapped - nEnd);
    // Refused advice leaves the area on plain pages, which serve as well.
    (void)madvise(reinterpret_cast<void*>(nArea), nEnd - nArea, MADV_HUGEPAGE);
    *ppMemory = reinterpret_cast<uint8_t*>(nArea);
    return ARGON2_OK;
}

// libargon2 has wiped the area by the time it comes back here: its clearing
// of internal memory (FLAG_clear_internal_memory, on unless someone turns it
// off) runs before the free callback as before free().
void FreeArea(uint8_t* pMemory, size_t nBytes) {
    munmap(pMemory, nBytes);
}

}  // namespace

CKeyMaterial::CKeyMaterial(const std::string& strPassword, const uint8_t* pSalt, SCost cost) {
    if (strPassword.size() > ARGON2_MAX_PWD_LENGTH) throw CEngineException(Messages::kKeyDerivationFailed);
    argon2_context context{};
    context.out = m_derived.data();
    context.outlen = kDerivedBytes;
    // libargon2 takes the buffers as writable but, without
    // ARGON2_FLAG_CLEAR_PASSWORD, only reads them: the password stays the
    // caller's to keep and to wipe.
    context.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(strPassword.data()));
    context.pwdlen = static_cast<uint32_t>(strPassword.size());
    context.salt = const_cast<uint8_t*>(pSalt);
    context.saltlen = kSaltBytes;
    context.t_cost = cost.nPasses;
    context.m_cost = cost.nMemoryKiB;
    // One lane, filled by one thread: libsodium's Argon2id, and so the key
    // every existing record was written with.
    context.lanes = 1;
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = AllocateArea;
    context.free_cbk = FreeArea;
    context.flags = ARGON2_DEFAULT_FLAGS;

    const int nResult = argon2_ctx(&context, Argon2_id);
    if (nResult != ARGON2_OK) {
        sodium_memzero(m_derived.data(), m_derived.size());
        throw CEngineException(Messages::kKeyDerivationFailed);
    }
}

CKeyMaterial::~CKeyMaterial() {
    sodium_memzero(m_derived.data(), m_derived.size());
}

bool CKeyMaterial::MatchesVerifier(const uint8_t* pVerifier) const {
    return sodium_memcmp(GetVerifier(), pVerifier, kVerifierBytes) == 0;
}

std::string CKeyMaterial::HugePageMode() {
    FILE* pFile = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!pFile) return {};
    char szLine[256] = {};
    const bool bRead = std::fgets(szLine, sizeof szLine, pFile) != nullptr;
    std::fclose(pFile);
    // The line names every mode and brackets the one in force.
    const char* pszOpen = bRead ? std::strchr(szLine, '[') : nullptr;
    const char* pszClose = pszOpen ? std::strchr(pszOpen, ']') : nullptr;
    if (!pszClose) return {};
    return std::string(pszOpen + 1, pszClose);
}

void CKeyMaterial::RandomBytes(uint8_t* pBytes, size_t nCount) {
    StartSodium();
    randombytes_buf(pBytes, nCount);
}

// sodium_init may be called any number of times; only a failed first start
// (no random source) is an error.
void CKeyMaterial::StartSodium() {
    if (sodium_init() < 0) {
        throw CEngineException(Messages::kKeyDerivationFailed);
    }
}
