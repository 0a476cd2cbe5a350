#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// The size of a transparent huge page on x86-64, for every large array the
// engine asks huge pages for.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;
// An array of at least this many bytes holds a whole aligned huge page
// wherever it starts, so only such an array is worth asking huge pages for.
inline constexpr size_t kLargeArrayBytes = 2 * kHugePageBytes;

// An allocator for arrays of tens of megabytes, such as the order's working
// array and the graph's per-sample arrays, touched at random: an array of
// 4 MiB or more is placed on 2 MiB boundaries and the kernel is asked to back
// it with transparent huge pages, so that random reads and writes miss the
// TLB far less often and the first touch of the array takes one page fault
// per 2 MiB instead of one per 4 KiB (on a virtual machine a fresh 4 KiB page
// can cost more than ten microseconds). Where the system gives no huge pages
// the array works as before. Smaller arrays come from the ordinary allocator.
template <typename T>
class CLargePageAllocator {
public:
    using value_type = T;

    CLargePageAllocator() = default;
    template <typename U>
    CLargePageAllocator(const CLargePageAllocator<U>&) noexcept {}

    T* allocate(size_t nCount) {
        if (!IsLarge(nCount)) return std::allocator<T>().allocate(nCount);
        if (nCount > SIZE_MAX / sizeof(T) - kHugePageBytes) throw std::bad_array_new_length();
        const size_t nBytes = Rounded(nCount);
        void* pMemory = std::aligned_alloc(kHugePageBytes, nBytes);
        if (!pMemory) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(pMemory, nBytes, MADV_HUGEPAGE);  // a request only: a refusal changes nothing
#endif
        return static_cast<T*>(pMemory);
    }

    // resize leaves new elements default-initialised, which for plain numbers
    // means unwritten: the arrays kept here are filled in full before they
    // are read, and clearing them first would touch every page twice.
    template <typename U>
    void construct(U* pElement) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(pElement)) U;
    }
    template <typename U, typename... TArgs>
    void construct(U* pElement, TArgs&&... args) {
        ::new (static_cast<void*>(pElement)) U(std::forward<TArgs>(args)...);
    }

    void deallocate(T* pMemory, size_t nCount) noexcept {
        if (IsLarge(nCount))
            std::free(pMemory);
        else
            std::allocator<T>().deallocate(pMemory, nCount);
    }

    template <typename U>
    bool operator==(const CLargePageAllocator<U>&) const noexcept {
        return true;
    }

private:
    static bool IsLarge(size_t nCount) {
        return nCount >= kLargeArrayBytes / sizeof(T);
    }
    static size_t Rounded(size_t nCount) {
        return (nCount * sizeof(T) + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    }
};

// Gives the kernel an advice for the whole pages of nPage bytes (a power of
// two) inside [pData, pData + nBytes), if there are any; a refusal changes
// nothing.
inline void AdviseWholePages(const void* pData, size_t nBytes, uintptr_t nPage, int nAdvice) {
    const uintptr_t nBegin = (reinterpret_cast<uintptr_t>(pData) + nPage - 1) & ~(nPage - 1);
    const uintptr_t nEnd = (reinterpret_cast<uintptr_t>(pData) + nBytes) & ~(nPage - 1);
    if (nBegin < nEnd) madvise(reinterpret_cast<void*>(nBegin), nEnd - nBegin, nAdvice);
}

// Asks for huge pages under the whole 2 MiB pages inside an allocation made
// elsewhere, for a large array whose type cannot name the allocator above (a
// std::vector that others take as such). Best done before the array is first
// written; touches nothing, and a refusal changes nothing.
inline void AdviseLargePages(const void* pData, size_t nBytes) {
#ifdef MADV_HUGEPAGE
    AdviseWholePages(pData, nBytes, kHugePageBytes, MADV_HUGEPAGE);
#else
    (void)pData;
    (void)nBytes;
#endif
}

// Has the kernel back the whole pages inside a large array with fresh pages
// now, so that the writes that fill it later take no page fault: on this
// kind of virtual machine a fresh page can cost more than the writes into
// it. Meant for a second thread while the one that will write does other
// work. Reads and writes none of the array's bytes; an array below
// kLargeArrayBytes is left alone, and where the system cannot (before Linux
// 5.14) nothing happens and the writes fault as before.
inline void PopulateLargeArray(const void* pData, size_t nBytes) {
#ifdef MADV_POPULATE_WRITE
    if (nBytes < kLargeArrayBytes) return;
    AdviseWholePages(pData, nBytes, 4096, MADV_POPULATE_WRITE);
#else
    (void)pData;
    (void)nBytes;
#endif
}

// A vector of tens of megabytes whose resize leaves the new elements unset:
// it is written once, in full, before use.
template <typename T>
using CUnsetLargeVector = std::vector<T, CLargePageAllocator<T>>;
