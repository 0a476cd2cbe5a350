#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/SampleKey.h"

// A map from a sample's class and integer value to a number, for the lookups
// made once per sample while a graph or a set of compensation partners is
// built. Open addressing in one flat array: the distinct keys are few (tens of
// thousands at most) while the lookups run into the millions, most of them
// for keys that are absent, so the table is kept at most a quarter full: it
// still stays in cache, and a lookup is a multiply and nearly always one or
// two probes.
class CValueTable {
public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    // The number stored for the key, or kAbsent.
    uint32_t Find(CSampleKey key) const {
        if (m_slots.empty()) return kAbsent;
        for (size_t i = Home(key);; i = (i + 1) & m_nMask) {
            const CSlot& slot = m_slots[i];
            if (slot.m_nNumber == kAbsent || slot.m_key == key) return slot.m_nNumber;
        }
    }

    // The number stored for the key; a key not yet present is stored with
    // nNumber, which must not be kAbsent, and bInserted is set.
    uint32_t FindOrInsert(CSampleKey key, uint32_t nNumber, bool& bInserted) {
        if (4 * (m_nCount + 1) > m_slots.size()) Grow();
        for (size_t i = Home(key);; i = (i + 1) & m_nMask) {
            CSlot& slot = m_slots[i];
            if (slot.m_nNumber == kAbsent) {
                slot = CSlot{key, nNumber};
                ++m_nCount;
                bInserted = true;
                return nNumber;
            }
            if (slot.m_key == key) {
                bInserted = false;
                return slot.m_nNumber;
            }
        }
    }

    size_t GetCount() const { return m_nCount; }

private:
    struct CSlot {
        CSampleKey m_key;
        uint32_t m_nNumber = kAbsent;
    };

    size_t Home(CSampleKey key) const {
        return static_cast<size_t>((key.GetBits() * 0x9E3779B97F4A7C15ull) >> 32) & m_nMask;
    }

    void Grow() {
        std::vector<CSlot> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 1024 : old.size() * 2, CSlot{});
        m_nMask = m_slots.size() - 1;
        for (const CSlot& slot : old) {
            if (slot.m_nNumber == kAbsent) continue;
            size_t i = Home(slot.m_key);
            while (m_slots[i].m_nNumber != kAbsent) i = (i + 1) & m_nMask;
            m_slots[i] = slot;
        }
    }

    std::vector<CSlot> m_slots;
    size_t m_nMask = 0;
    size_t m_nCount = 0;
};
