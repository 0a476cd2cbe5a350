#include "record/KeyMaterial.h"

#include <sodium.h>

#include "base/EngineException.h"
#include "base/Messages.h"

static_assert(CKeyMaterial::kSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(CKeyMaterial::kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
// The records' keys are libsodium's Argon2id at its moderate limits.
static_assert(CKeyMaterial::kRecordCost.nPasses == crypto_pwhash_OPSLIMIT_MODERATE);
static_assert(size_t{CKeyMaterial::kRecordCost.nMemoryKiB} * 1024 == crypto_pwhash_MEMLIMIT_MODERATE);

// libsodium picks the fastest compression its processor offers (AVX2 where
// there is one), maps the memory itself and wipes it before freeing it.
CKeyMaterial::CKeyMaterial(const std::string& strPassword, const uint8_t* pSalt, SCost cost) {
    StartSodium();
    const int nResult =
        crypto_pwhash(m_derived.data(), m_derived.size(), strPassword.data(), strPassword.size(), pSalt,
                      cost.nPasses, size_t{cost.nMemoryKiB} * 1024, crypto_pwhash_ALG_ARGON2ID13);
    if (nResult != 0) {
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
