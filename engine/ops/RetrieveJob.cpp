#include "ops/RetrieveJob.h"

#include "carrier/CarrierFile.h"
#include "base/EngineException.h"
#include "ops/GroupSymbol.h"
#include "base/Messages.h"
#include "record/BitBuffer.h"
#include "selection/SelectionOrder.h"

CRetrieveJob::CRetrieveJob(std::string strCarrierPath, const std::string& strPassword)
    : m_strCarrierPath(std::move(strCarrierPath)), m_password(strPassword.data(), strPassword.size()) {}

std::unique_ptr<CPayload> CRetrieveJob::Run() {
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(m_strCarrierPath);
    auto pPayload = std::make_unique<CPayload>(CPayload::ForReading(m_password.Get()));

    const CGroupRule rule = pCarrier->GetGroupRule();
    const uint64_t nGroupsInCarrier = rule.GroupsInSamples(pCarrier->GetSampleCount());
    CSelectionOrder order(pCarrier->GetSampleCount());
    uint64_t nNextGroup = 0;

    while (!pPayload->IsComplete()) {
        const uint64_t nGroups = rule.GroupsForBits(pPayload->GetBitsNeeded());
        // 64-bit arithmetic: a crafted length field must not wrap around and
        // send the walk past the last sample.
        if (nNextGroup + nGroups > nGroupsInCarrier) throw CEngineException(Messages::kNoHiddenMessage);
        CBitBuffer symbols(rule.m_nModulus);
        for (uint64_t k = 0; k < nGroups; ++k)
            symbols.AppendSymbol(ReadGroupSymbol(*pCarrier, order, static_cast<uint32_t>(nNextGroup++)));
        pPayload->Feed(symbols);
    }
    if (!pPayload->VerifyChecksum()) throw CEngineException(Messages::kChecksumFailed);
    pCarrier->m_pStream->Close();
    return pPayload;
}
