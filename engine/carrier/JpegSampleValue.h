#pragma once

#include <cstdint>
#include <memory>

#include "carrier/SampleValue.h"

// One quantized DCT coefficient. Its residue is |c| mod 2; the values it moves
// to never cross zero, so a nonzero coefficient stays a sample.
class CJpegSampleValue : public CSampleValue {
public:
    // The JPEG carrier's numbers: residues mod 2, neighbours one step apart.
    static constexpr uint8_t kModulus = 2;
    static constexpr uint32_t kNeighbourDistance = 1;

    explicit CJpegSampleValue(int16_t nCoefficient);

    std::unique_ptr<CSampleValue> NearestWithResidue(uint8_t nResidue, CRandomBits& tieBreaks) const override;

    static uint8_t ResidueOf(int32_t nCoefficient) {
        return static_cast<uint8_t>((nCoefficient < 0 ? -nCoefficient : nCoefficient) % 2);
    }

    int16_t m_nCoefficient;
};
