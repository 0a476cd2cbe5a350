#include "carrier/JpegCarrier.h"

// The blocks follow component after component, so the component is found by
// counting whole components off the block's number.
uint32_t CJpegCarrier::GetSampleClass(uint32_t nSample) const {
    const SPlace place = Search(nSample);
    uint64_t nBlock = place.nBlock;
    uint32_t nComponent = 0;
    for (const SComponent& component : m_components) {
        const uint64_t nSize = component.GetBlockCount();
        if (nBlock < nSize) break;
        nBlock -= nSize;
        ++nComponent;
    }
    return nComponent * kBlockSize + place.nIndex;
}

bool CJpegCarrier::IsConspicuousClass(uint32_t nClass) const {
    return nClass % kBlockSize == 0;
}
