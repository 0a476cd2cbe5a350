#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "matching/SampleKey.h"

// A numbered set of (class, value) pairs that a walk over millions of samples
// looks each one up in. Nearly every value asked about lies near zero, so a
// class that has keys gets a window of numbers for those values; the few
// keys beyond the windows are kept sorted and searched.
class CSampleKeySet {
public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    // The key's number: the count of distinct keys added before it.
    uint32_t Add(uint32_t nClass, int32_t nValue) {
        const uint32_t nFound = Find(nClass, nValue);
        if (nFound != kAbsent) return nFound;
        if (nClass >= m_windows.size()) m_windows.resize(nClass + 1, kAbsent);
        if (m_windows[nClass] == kAbsent) {
            m_windows[nClass] = static_cast<uint32_t>(m_numbers.size());
            m_numbers.resize(m_numbers.size() + kWindow, kAbsent);
        }
        const CSampleKey key(nClass, nValue);
        const uint32_t nPlace = WindowPlace(nValue);
        if (nPlace < kWindow)
            m_numbers[m_windows[nClass] + nPlace] = m_nCount;
        else
            m_far.insert(std::upper_bound(m_far.begin(), m_far.end(), std::pair{key, 0u}), std::pair{key, m_nCount});
        m_keys.push_back(key);
        return m_nCount++;
    }

    uint32_t GetCount() const { return m_nCount; }
    // The class and the value of key number nKey.
    uint32_t GetClass(uint32_t nKey) const { return m_keys[nKey].GetClass(); }
    int32_t GetValue(uint32_t nKey) const { return m_keys[nKey].GetValue(); }

    // Whether some value of the class is in the set.
    bool HasClass(uint32_t nClass) const { return nClass < m_windows.size() && m_windows[nClass] != kAbsent; }

    // The key's number, or kAbsent.
    uint32_t Find(uint32_t nClass, int32_t nValue) const {
        if (!HasClass(nClass)) return kAbsent;
        const uint32_t nPlace = WindowPlace(nValue);
        if (nPlace < kWindow) return m_numbers[m_windows[nClass] + nPlace];
        return FindBeyondWindow(nClass, nValue);
    }

    // For a walk that looks up many values of one class: the numbers of the
    // class's keys by WindowPlace of their value, below kWindow, or null
    // where the class has no key. A value whose place lies beyond goes to
    // FindBeyondWindow.
    static constexpr uint32_t kWindow = 128;  // the values -64 to 63
    static uint32_t WindowPlace(int32_t nValue) { return static_cast<uint32_t>(nValue) + kWindow / 2; }
    const uint32_t* GetWindow(uint32_t nClass) const {
        return HasClass(nClass) ? m_numbers.data() + m_windows[nClass] : nullptr;
    }
    uint32_t FindBeyondWindow(uint32_t nClass, int32_t nValue) const {
        const CSampleKey key(nClass, nValue);
        const auto it = std::lower_bound(m_far.begin(), m_far.end(), std::pair{key, 0u});
        return it != m_far.end() && it->first == key ? it->second : kAbsent;
    }

private:
    std::vector<uint32_t> m_windows;  // by class: where its window starts in m_numbers, or kAbsent
    std::vector<uint32_t> m_numbers;
    std::vector<std::pair<CSampleKey, uint32_t>> m_far;  // sorted by key
    std::vector<CSampleKey> m_keys;                      // by number
    uint32_t m_nCount = 0;
};
