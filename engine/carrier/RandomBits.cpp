/*
 * Serves single bits from a buffered byte, refilled from the replaceable source or, without one,
 * from the generator.
 */
#include "carrier/RandomBits.h"

#include <chrono>
#include <utility>

CRandomBits g_randomBits;

CRandomBits::CRandomBits()
    : m_generator(static_cast<std::mt19937::result_type>(
          std::chrono::system_clock::now().time_since_epoch().count())) {}

int CRandomBits::NextBit() {
    if (m_nUsed == 8) {
        // Takes bits 7 to 14 of the draw: 0x4080 gives 0x81.
        m_nByte = static_cast<uint8_t>((Draw() & 0x7FFF) >> 7);
        m_nUsed = 0;
    }
    return (m_nByte >> m_nUsed++) & 1;
}

void CRandomBits::SetSource(std::function<int()> source) {
    m_source = std::move(source);
    m_nUsed = 8;
}

int CRandomBits::Draw() {
    if (m_source) return m_source();
    return static_cast<int>(m_generator() >> 17);
}
