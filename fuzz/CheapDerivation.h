#pragma once

// Whether the wrapped argon2_ctx runs at its smallest cost (the default) or
// as asked. Only in executables linked with -Wl,--wrap=argon2_ctx and
// CheapDerivation.cpp.
extern bool g_bCheapDerivation;
