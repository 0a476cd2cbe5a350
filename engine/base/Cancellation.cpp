/*
 * Two process-wide atomics link whoever asks for a stop with the code that polls for it, and count
 * the writes in progress.
 */
#include "base/Cancellation.h"

#include <atomic>

namespace {

// Lock-free atomics are safe to touch from a signal handler.
std::atomic<int> g_nRequest{0};
std::atomic<int> g_nWriting{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

namespace Cancellation {

void Request(int nReason) noexcept {
    g_nRequest.store(nReason);
}

int GetRequest() noexcept {
    return g_nRequest.load();
}

// Throwing leaves the request pending, so a later call throws again until Clear resets it.
void ThrowIfRequested() {
    const int nReason = g_nRequest.load();
    if (nReason != 0) throw CCancelled(nReason);
}

void Clear() noexcept {
    g_nRequest.store(0);
}

bool IsWriting() noexcept {
    return g_nWriting.load() > 0;
}

void BeginWriting() noexcept {
    g_nWriting.fetch_add(1);
}

void EndWriting() noexcept {
    g_nWriting.fetch_sub(1);
}

}  // namespace Cancellation
