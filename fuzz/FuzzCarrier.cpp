// Fuzz target: any bytes as a carrier file. Opens it as the programs do,
// walks every sample through each of the carrier's accessors, and writes the
// unchanged carrier back out as a hide would, reading the result back.
// Failures must be engine messages; every other exception, crash or
// disagreement between the accessors is a finding.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ScratchFile.h"
#include "carrier/CarrierFile.h"
#include "base/EngineException.h"

namespace {

void Check(bool bCondition) {
    if (!bCondition) abort();
}

void WalkSamples(const CCarrierFile& carrier) {
    const uint32_t nCount = carrier.GetSampleCount();
    for (uint32_t i = 0; i < nCount; ++i) {
        const std::unique_ptr<CSampleValue> pValue = carrier.GetSampleValue(i);
        Check(pValue->m_nValue != 0);
        Check(pValue->m_nValue == carrier.GetSampleInteger(i));
        Check(pValue->m_nResidue == carrier.GetSampleResidue(i));
        Check(pValue->m_nResidue < carrier.GetModulus());
    }
}

// Nothing was changed, so the written file must hold exactly the carrier.
void WriteBack(CCarrierFile& carrier) {
    const std::string strPath = CScratchFolder::Get().Path("output.jpg");
    Check(carrier.SaveCheckedTo(strPath, [] { return true; }));
    Check(carrier.IsWrittenIn(strPath));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strPath = CScratchFolder::Get().Write("input.jpg", pData, nSize);
    try {
        const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPath);
        WalkSamples(*pCarrier);
        WriteBack(*pCarrier);
    } catch (const CEngineException&) {
    }
    return 0;
}
