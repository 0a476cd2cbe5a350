#pragma once

// Whether the wrapped crypto_pwhash runs at its smallest cost (the default)
// or as asked. Only in executables linked with -Wl,--wrap=crypto_pwhash and
// CheapDerivation.cpp.
extern bool g_bCheapDerivation;
