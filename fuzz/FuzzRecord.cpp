// Fuzz target: any bit sequence fed to the record parser in portions whose
// sizes the input decides (see RecordInput.h), read with the password that
// the seed records were written under. Failures must be engine messages; a
// Feed that succeeds must move the parser on by exactly one field.

#include <cstdint>
#include <cstdlib>

#include "FuzzPassword.h"
#include "RecordInput.h"
#include "base/EngineException.h"
#include "record/Payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    SRecordInput input = SRecordInput::Parse(pData, nSize);
    CPayload payload = CPayload::ForReading(kFuzzPassword);
    try {
        for (size_t nFeed = 0; !payload.IsComplete(); ++nFeed) {
            const uint64_t nPortion =
                input.PortionSize(nFeed, payload.GetBitsNeeded(), input.bits.GetBitCount());
            const CBitBuffer portion = input.bits.Extract(0, static_cast<uint32_t>(nPortion));
            const int nBefore = payload.GetState();
            payload.Feed(portion);
            if (payload.GetState() != nBefore + 1) abort();
        }
        payload.VerifyChecksum();
        if (payload.GetFileName().find('\0') != std::string::npos) abort();
    } catch (const CEngineException&) {
    }
    return 0;
}
