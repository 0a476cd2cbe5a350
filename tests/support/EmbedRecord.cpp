/*
 * Builds records and puts them into a picture group by group, three samples to a bit.
 * BuildTestRecord makes the bits, and EmbedRecordDirectly opens the picture, corrects each group's
 * parity and saves over the same path. The order key decides only which positions the groups take.
 */
#include "support/EmbedRecord.h"

#include <memory>
#include <stdexcept>

#include "carrier/CarrierFile.h"
#include "carrier/RandomBits.h"
#include "record/Payload.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"

void EmbedRecordDirectly(const std::string& strPath, const CBitBuffer& record, const uint8_t* pOrderKey) {
    std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPath);
    // Widened to 64 bits first so that tripling the bit count cannot wrap.
    if (uint64_t{record.GetBitCount()} * 3 > pCarrier->GetSampleCount())
        throw std::length_error("the test picture is too small for the record");
    std::unique_ptr<CSampleOrder> pOrder;
    if (pOrderKey)
        pOrder = std::make_unique<CKeyedOrder>(pCarrier->GetSampleCount(), CSealedRecord::kSaltBits * 3, pOrderKey);
    else
        pOrder = std::make_unique<CSelectionOrder>(pCarrier->GetSampleCount());
    CSampleOrder& order = *pOrder;
    for (uint32_t g = 0; g < record.GetBitCount(); ++g) {
        uint32_t positions[3];
        unsigned nSum = 0;
        for (uint32_t j = 0; j < 3; ++j) {
            positions[j] = order.GetPosition(g * 3 + j);
            nSum += pCarrier->GetSampleResidue(positions[j]);
        }
        if (nSum % 2 == static_cast<unsigned>(record.GetBit(g))) continue;
        // One sample of the other residue is enough to flip the parity: residues 1, 0, 1 sum to 2,
        // and for a wanted 1 the first becomes 0, leaving 1.
        const std::unique_ptr<CSampleValue> pValue = pCarrier->GetSampleValue(positions[0]);
        pCarrier->SetSampleValue(positions[0], *pValue->NearestWithResidue(1 - pValue->m_nResidue, g_randomBits));
    }
    pCarrier->SaveTo(strPath);
}

CBitBuffer BuildTestRecord(uint16_t nVersion, const std::string& strPassword, const std::string& strFileName,
                           const std::string& strMessage) {
    CPayload payload = CPayload::ForWriting(strFileName, strPassword);
    // The version is set before BuildRecord, which makes the record from the payload's state at
    // that point.
    payload.SetVersion(nVersion);
    payload.SetMessage(std::vector<uint8_t>(strMessage.begin(), strMessage.end()));
    return payload.BuildRecord();
}
