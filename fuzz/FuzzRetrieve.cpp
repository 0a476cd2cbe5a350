// Fuzz target: any bytes as a carrier to retrieve from, under one fixed
// password. The seeds carry records under that password, so mutations reach
// every field of the parser through the group parities. Failures must be
// engine messages; every other exception or crash is a finding.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzPassword.h"
#include "ScratchFile.h"
#include "base/EngineException.h"
#include "ops/RetrieveJob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strPath = CScratchFolder::Get().Write("input.jpg", pData, nSize);
    try {
        const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strPath, kFuzzPassword).Run();
        if (!pPayload->IsComplete() || !pPayload->VerifyChecksum()) abort();
    } catch (const CEngineException&) {
    }
    return 0;
}
