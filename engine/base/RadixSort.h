#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Stable sorts by a 32-bit key for arrays of millions, where a comparison
// sort costs several times more: sixteen bits of the key a pass, each pass
// stable, and the pass over the high bits only where some key has them.
namespace RadixSort {

inline constexpr unsigned kDigitBits = 16;
inline constexpr uint32_t kDigitMask = (uint32_t{1} << kDigitBits) - 1;

// starts[d]: where the first item whose digit at nShift is d goes, for
// nCount items whose keys keyAt(i) gives. Returns every key's bits ORed
// together, which tells whether a pass over the high bits is needed.
template <typename TKeyAt>
uint32_t FindStarts(size_t nCount, TKeyAt keyAt, unsigned nShift, std::vector<size_t>& starts) {
    starts.assign(size_t{kDigitMask} + 2, 0);
    uint32_t nAll = 0;
    for (size_t i = 0; i < nCount; ++i) {
        const uint32_t nKey = keyAt(i);
        nAll |= nKey;
        ++starts[((nKey >> nShift) & kDigitMask) + 1];
    }
    for (size_t d = 1; d < starts.size(); ++d) starts[d] += starts[d - 1];
    return nAll;
}

// items in the order of keyOf(item), items of equal key in the order they
// came in.
template <typename TVector, typename TKeyOf>
void SortByKey(TVector& items, TKeyOf keyOf) {
    const size_t nCount = items.size();
    const auto keyAt = [&items, &keyOf](size_t i) -> uint32_t { return keyOf(items[i]); };
    std::vector<size_t> starts;
    TVector other(nCount);
    const uint32_t nAll = FindStarts(nCount, keyAt, 0, starts);
    for (const auto& item : items) other[starts[keyOf(item) & kDigitMask]++] = item;
    items.swap(other);
    if ((nAll >> kDigitBits) == 0) return;
    FindStarts(nCount, keyAt, kDigitBits, starts);
    for (const auto& item : items) other[starts[keyOf(item) >> kDigitBits]++] = item;
    items.swap(other);
}

// The numbers 0 to nCount - 1 in the order of keyOf(number), equal keys in
// number order. The first pass reads the numbers in their own order, so no
// list of them is made to start from, and a second array is needed only
// where some key takes more than sixteen bits.
template <typename TVector, typename TKeyOf>
TVector OrderByKey(size_t nCount, TKeyOf keyOf) {
    std::vector<size_t> starts;
    const uint32_t nAll = FindStarts(nCount, keyOf, 0, starts);
    TVector order(nCount);
    for (size_t i = 0; i < nCount; ++i) order[starts[keyOf(i) & kDigitMask]++] = static_cast<uint32_t>(i);
    if ((nAll >> kDigitBits) != 0) {
        TVector sorted(nCount);
        FindStarts(nCount, keyOf, kDigitBits, starts);
        for (const uint32_t n : order) sorted[starts[keyOf(n) >> kDigitBits]++] = n;
        order.swap(sorted);
    }
    return order;
}

}  // namespace RadixSort
