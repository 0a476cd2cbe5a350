#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

// An allocator for the order's working array, which at full size is tens of
// megabytes touched at random: an array of 4 MiB or more is placed on 2 MiB
// boundaries and the kernel is asked to back it with transparent huge pages,
// so that the shuffle's random swaps miss the TLB far less often and the first
// touch of the array takes one page fault per 2 MiB instead of one per 4 KiB.
// Where the system gives no huge pages the array works as before. Smaller
// arrays come from the ordinary allocator.
template <typename T>
class CLargePageAllocator {
public:
    using value_type = T;

    CLargePageAllocator() = default;
    template <typename U>
    CLargePageAllocator(const CLargePageAllocator<U>&) noexcept {}

    T* allocate(size_t nCount) {
        if (!IsLarge(nCount)) return std::allocator<T>().allocate(nCount);
        if (nCount > SIZE_MAX / sizeof(T) - kHugePage) throw std::bad_array_new_length();
        const size_t nBytes = Rounded(nCount);
        void* pMemory = std::aligned_alloc(kHugePage, nBytes);
        if (!pMemory) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(pMemory, nBytes, MADV_HUGEPAGE);  // a request only: a refusal changes nothing
#endif
        return static_cast<T*>(pMemory);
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
    static constexpr size_t kHugePage = size_t{2} << 20;
    static bool IsLarge(size_t nCount) {
        return nCount >= 2 * kHugePage / sizeof(T);
    }
    static size_t Rounded(size_t nCount) {
        return (nCount * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
    }
};
