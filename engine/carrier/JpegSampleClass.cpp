#include "carrier/JpegCarrier.h"

#include <stdexcept>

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

void CJpegCarrier::ReadSamplesInOrder(uint32_t nFirst, uint32_t nCount, uint32_t* pClasses,
                                      int32_t* pIntegers) const {
    if (nCount == 0) return;
    if (uint64_t{nFirst} + nCount > GetSampleCount()) throw std::out_of_range("no such sample");
    SPlace place = Search(nFirst);
    // The component of place.nBlock, and the first block past it.
    uint32_t nComponent = 0;
    uint64_t nComponentEnd = m_components.front().GetBlockCount();
    for (uint32_t i = 0;;) {
        while (place.nBlock >= nComponentEnd) nComponentEnd += m_components[++nComponent].GetBlockCount();
        pClasses[i] = nComponent * kBlockSize + place.nIndex;
        pIntegers[i] = m_entries[place.nBlock].pCoefficients[place.nIndex];
        if (++i == nCount) break;
        place = NextPlace(place);
    }
}

bool CJpegCarrier::IsConspicuousClass(uint32_t nClass) const {
    return nClass % kBlockSize == 0;
}
