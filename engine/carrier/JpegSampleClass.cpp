#include "carrier/JpegCarrier.h"

namespace {

constexpr uint32_t kBlockSize = 64;

}  // namespace

// The coefficients are stored component after component, so the component is
// found by counting whole components off the coefficient's index.
uint32_t CJpegCarrier::GetSampleClass(uint32_t nSample) const {
    uint64_t nIndex = m_positions[nSample];
    uint32_t nComponent = 0;
    for (const SComponent& component : m_components) {
        const uint64_t nSize = uint64_t{component.nBlockRows} * component.nBlockCols * kBlockSize;
        if (nIndex < nSize) break;
        nIndex -= nSize;
        ++nComponent;
    }
    return nComponent * kBlockSize + static_cast<uint32_t>(nIndex % kBlockSize);
}

bool CJpegCarrier::IsConspicuousClass(uint32_t nClass) const {
    return nClass % kBlockSize == 0;
}
