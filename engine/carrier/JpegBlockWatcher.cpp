#include "carrier/JpegBlockWatcher.h"

// A watcher that wants nothing: shown no block.
void CJpegBlockWatcher::Forget() noexcept {}

bool CJpegBlockWatcher::Start(const std::vector<SJpegComponent>&, size_t) noexcept {
    return false;
}

void CJpegBlockWatcher::See(uint32_t, size_t, const int16_t*, uint64_t) noexcept {}
