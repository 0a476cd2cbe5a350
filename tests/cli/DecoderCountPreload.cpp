#include <cstdio>
#include <cstdlib>

#include "support/DecoderCount.h"

// Built into a library that a test starts murvane-cli with (LD_PRELOAD): when
// the program ends, the number of decodes it started goes into the file that
// MURVANE_DECODER_COUNT_FILE names.
namespace {

struct SWriteAtExit {
    SWriteAtExit() = default;
    SWriteAtExit(const SWriteAtExit&) = delete;
    SWriteAtExit& operator=(const SWriteAtExit&) = delete;
    ~SWriteAtExit() {
        const char* pszPath = std::getenv("MURVANE_DECODER_COUNT_FILE");
        if (pszPath == nullptr) return;
        if (FILE* pFile = std::fopen(pszPath, "w")) {
            std::fprintf(pFile, "%d\n", DecoderStarts());
            std::fclose(pFile);
        }
    }
};

const SWriteAtExit s_writeAtExit;

}  // namespace
