// Linked through the target murvane_cheap_derivation (CheapDerivation.cmake,
// which holds the --wrap option) into the fuzzing executables, the seed
// generator and the benchmark's murvane-perf-cheap: the engine's Argon2id
// derivation (256 MiB, most of a second) would otherwise take nearly all of a
// fuzzer's time as soon as an input reaches a version 2 password field. Here
// every derivation runs at libsodium's smallest cost instead; the engine's
// code around it is the same, only the key differs, so version 2 seeds for
// fuzzing are written at this cost too.

#include "CheapDerivation.h"

#include <sodium.h>

extern "C" int __real_crypto_pwhash(unsigned char* out, unsigned long long outlen, const char* passwd,
                                    unsigned long long passwdlen, const unsigned char* salt,
                                    unsigned long long opslimit, size_t memlimit, int alg);

bool g_bCheapDerivation = true;

extern "C" int __wrap_crypto_pwhash(unsigned char* out, unsigned long long outlen, const char* passwd,
                                    unsigned long long passwdlen, const unsigned char* salt,
                                    unsigned long long opslimit, size_t memlimit, int alg) {
    if (g_bCheapDerivation) {
        opslimit = crypto_pwhash_OPSLIMIT_MIN;
        memlimit = crypto_pwhash_MEMLIMIT_MIN;
    }
    return __real_crypto_pwhash(out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg);
}
