// Linked through the target murvane_cheap_derivation (CheapDerivation.cmake,
// which holds the --wrap option) into the fuzzing executables, the seed
// generator and the benchmark's murvane-perf-cheap: the engine's Argon2id
// derivation (256 MiB, most of a second) would otherwise take nearly all of a
// fuzzer's time as soon as an input reaches a version 2 password field. Here
// every derivation runs at Argon2id's smallest cost instead, one pass over
// 8 KiB with one lane, which is libsodium's smallest (OPSLIMIT_MIN,
// MEMLIMIT_MIN) too, so seeds written by either give the same key. The
// engine's code around it is the same, only the key differs, so version 2
// seeds for fuzzing are written at this cost too.

#include "CheapDerivation.h"

#include <argon2.h>

extern "C" int __real_argon2_ctx(argon2_context* pContext, argon2_type eType);

bool g_bCheapDerivation = true;

extern "C" int __wrap_argon2_ctx(argon2_context* pContext, argon2_type eType) {
    if (g_bCheapDerivation) {
        pContext->t_cost = 1;
        pContext->m_cost = 8;
    }
    return __real_argon2_ctx(pContext, eType);
}
