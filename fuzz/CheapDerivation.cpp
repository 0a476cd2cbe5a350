// Linked through the target murvane_cheap_derivation (CheapDerivation.cmake,
// which holds the --wrap option) into the fuzzing executables, the seed
// generator and the benchmark's murvane-perf-cheap: the engine's Argon2id
// derivation (256 MiB, most of a second) would otherwise take nearly all of a
// fuzzer's time as soon as an input reaches a version 2 password field. Here
// every derivation runs at libsodium's smallest Argon2id cost instead
// (OPSLIMIT_MIN, MEMLIMIT_MIN: one pass over 8 KiB). The engine's code around
// it is the same, only the key differs, so version 2 seeds for fuzzing are
// written at this cost too.

#include "CheapDerivation.h"

#include <sodium.h>

extern "C" int __real_crypto_pwhash(unsigned char* pOut, unsigned long long nOutBytes, const char* pPassword,
                                    unsigned long long nPasswordBytes, const unsigned char* pSalt,
                                    unsigned long long nOpsLimit, size_t nMemLimit, int nAlgorithm);

bool g_bCheapDerivation = true;

extern "C" int __wrap_crypto_pwhash(unsigned char* pOut, unsigned long long nOutBytes, const char* pPassword,
                                    unsigned long long nPasswordBytes, const unsigned char* pSalt,
                                    unsigned long long nOpsLimit, size_t nMemLimit, int nAlgorithm) {
    if (g_bCheapDerivation) {
        nOpsLimit = crypto_pwhash_argon2id_OPSLIMIT_MIN;
        nMemLimit = crypto_pwhash_argon2id_MEMLIMIT_MIN;
    }
    return __real_crypto_pwhash(pOut, nOutBytes, pPassword, nPasswordBytes, pSalt, nOpsLimit, nMemLimit,
                                nAlgorithm);
}
