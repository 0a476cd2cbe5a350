/*
 * Converts between the record target's flat input and its two parts, schedule and record bits, and
 * works out from the schedule how many bits a feed gets. Encode writes the layout that Parse
 * reads, so a change to one needs the same change in the other.
 */
#include "RecordInput.h"

#include <algorithm>

namespace {

constexpr size_t kMaxScheduleBytes = 7;
constexpr uint8_t kFirstShortPortion = 0xC0;

}  // namespace

SRecordInput SRecordInput::Parse(const uint8_t* pData, size_t nSize) {
    SRecordInput input;
    if (nSize == 0) return input;
    // The second limit covers input shorter than its own count: the bytes 0x0B, 1, 2 ask for 3
    // schedule bytes, get 2 and leave no record bits.
    const size_t nSchedule = std::min<size_t>(pData[0] & kMaxScheduleBytes, nSize - 1);
    input.schedule.assign(pData + 1, pData + 1 + nSchedule);
    input.bits.AppendBytes(std::vector<uint8_t>(pData + 1 + nSchedule, pData + nSize));
    return input;
}

std::vector<uint8_t> SRecordInput::Encode(const std::vector<uint8_t>& schedule, const CBitBuffer& record) {
    const size_t nSchedule = std::min(schedule.size(), kMaxScheduleBytes);
    std::vector<uint8_t> bytes(1 + nSchedule + record.GetBytes().size());
    bytes[0] = static_cast<uint8_t>(nSchedule);
    std::copy_n(schedule.begin(), nSchedule, bytes.begin() + 1);
    std::copy(record.GetBytes().begin(), record.GetBytes().end(), bytes.begin() + 1 + nSchedule);
    return bytes;
}

uint64_t SRecordInput::PortionSize(size_t nFeed, uint64_t nNeeded, uint64_t nLeft) const {
    uint64_t nPortion = nNeeded;
    if (!schedule.empty()) {
        const uint8_t nStep = schedule[nFeed % schedule.size()];
        if (nStep < kFirstShortPortion) {
            nPortion = nNeeded + nStep;
        } else {
            const uint64_t nShort = nStep - (kFirstShortPortion - 1);
            nPortion = nNeeded > nShort ? nNeeded - nShort : 0;
        }
    }
    return std::min(nPortion, nLeft);
}
