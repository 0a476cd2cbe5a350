#include "support/DecoderCount.h"

#include <dlfcn.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <atomic>

namespace {

std::atomic<int> s_nStarts{0};

}  // namespace

// libjpeg's own function comes next in the search order. No object with a
// destructor lives here: a libjpeg error jumps straight through this frame.
extern "C" jvirt_barray_ptr* jpeg_read_coefficients(j_decompress_ptr pInfo) {
    using FnRead = jvirt_barray_ptr* (*)(j_decompress_ptr);
    static const auto fnLibjpeg = reinterpret_cast<FnRead>(dlsym(RTLD_NEXT, "jpeg_read_coefficients"));
    ++s_nStarts;
    return fnLibjpeg(pInfo);
}

int DecoderStarts() {
    return s_nStarts;
}
