#include "carrier/JpegSampleValue.h"

#include <cstdlib>

#include "carrier/RandomBits.h"

CJpegSampleValue::CJpegSampleValue(int16_t nCoefficient)
    : CSampleValue(kNeighbourDistance), m_nCoefficient(nCoefficient) {
    m_nValue = nCoefficient;
    m_nResidue = ResidueOf(nCoefficient);
}

// Steps outwards one value at a time in both directions, staying on the
// coefficient's side of zero. Once a direction reaches the end of the range it
// stays there, which is how the coefficient itself can be the answer. A random
// bit is drawn only when both directions qualify, and then exactly one.
std::unique_ptr<CSampleValue> CJpegSampleValue::NearestWithResidue(uint8_t nResidue, CRandomBits& tieBreaks) const {
    const int32_t nLowest = m_nCoefficient > 0 ? 1 : -32768;
    const int32_t nHighest = m_nCoefficient > 0 ? 32767 : -1;
    int32_t nUp = m_nCoefficient;
    int32_t nDown = m_nCoefficient;
    for (;;) {
        if (nUp < nHighest) ++nUp;
        if (nDown > nLowest) --nDown;
        bool bUpFits = ResidueOf(nUp) == nResidue;
        bool bDownFits = ResidueOf(nDown) == nResidue;
        if (bUpFits && bDownFits) {
            int32_t nResult = tieBreaks.NextBit() == 1 ? nUp : nDown;
            return std::make_unique<CJpegSampleValue>(static_cast<int16_t>(nResult));
        }
        if (bUpFits) return std::make_unique<CJpegSampleValue>(static_cast<int16_t>(nUp));
        if (bDownFits) return std::make_unique<CJpegSampleValue>(static_cast<int16_t>(nDown));
        // Only a residue outside 0..1 gets here; do not search forever for it.
        if (nUp == nHighest && nDown == nLowest) return std::make_unique<CJpegSampleValue>(m_nCoefficient);
    }
}
