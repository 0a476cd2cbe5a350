#include "ops/RetrieveJob.h"

#include "carrier/CarrierFile.h"
#include "ops/EngineException.h"
#include "ops/GroupSymbol.h"
#include "ops/Messages.h"
#include "record/BitBuffer.h"
#include "selection/SelectionOrder.h"

CRetrieveJob::CRetrieveJob(std::string strCarrierPath, std::string strPassword)
    : m_strCarrierPath(std::move(strCarrierPath)), m_strPassword(std::move(strPassword)) {}

std::unique_ptr<CPayload> CRetrieveJob::Run() {
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(m_strCarrierPath);
    auto pPayload = std::make_unique<CPayload>(CPayload::modeRead, "", "", m_strPassword);

    const uint64_t nSamples = pCarrier->GetSampleCount();
    const uint64_t nGroupSize = pCarrier->m_nGroupSize;
    const uint8_t nModulus = pCarrier->m_nModulus;
    CSelectionOrder order(pCarrier->GetSampleCount());
    uint64_t nNext = 0;

    while (!pPayload->IsComplete()) {
        CBitBuffer symbols(nModulus);
        const uint64_t nBitsPerSymbol = symbols.GetBitsPerSymbol();
        const uint64_t nSymbols = (pPayload->GetBitsNeeded() + nBitsPerSymbol - 1) / nBitsPerSymbol;
        // 64-bit arithmetic: a crafted length field must not wrap around and
        // send the walk past the last sample.
        if (nNext + nSymbols * nGroupSize > nSamples) throw CEngineException(Messages::kNoHiddenMessage);
        for (uint64_t k = 0; k < nSymbols; ++k) {
            symbols.AppendSymbol(
                ReadGroupSymbol(*pCarrier, order, static_cast<uint32_t>(nNext / nGroupSize)));
            nNext += nGroupSize;
        }
        pPayload->Feed(symbols);
    }
    if (!pPayload->VerifyChecksum()) throw CEngineException(Messages::kChecksumFailed);
    pCarrier->m_pStream->Close();
    return pPayload;
}
