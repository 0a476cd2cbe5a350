/*
 * Prices the nonzero coefficients of one component in two passes. The first stores the energy of
 * every block; the second divides by energies that include blocks further on in raster order, so
 * it cannot start earlier. Costs are appended behind whatever the vector already holds.
 */
#include "coding/UerdCost.h"

#include <cstdlib>
#include <limits>

namespace {

constexpr int kBlockSize = 64;

double BlockEnergy(const int16_t* pBlock, const uint16_t* pQuant) {
    double fEnergy = 0;
    for (int k = 1; k < kBlockSize; ++k) fEnergy += std::abs(pBlock[k]) * static_cast<double>(pQuant[k]);
    return fEnergy;
}

}  // namespace

void AppendUerdCosts(const SCostGrid& grid, std::vector<float>& costs) {
    const uint32_t nRows = grid.nBlockRows;
    const uint32_t nCols = grid.nBlockCols;
    std::vector<double> energy(uint64_t{nRows} * nCols);
    for (uint64_t b = 0; b < energy.size(); ++b) energy[b] = BlockEnergy(grid.blockAt(b), grid.pQuant);

    for (uint32_t r = 0; r < nRows; ++r) {
        for (uint32_t c = 0; c < nCols; ++c) {
            // Blocks beyond the picture's edge count as absent, not as smooth.
            double fAround = 0;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    // Signed, so that the row above row 0 is -1 and fails the range test instead
                    // of wrapping.
                    const int64_t nr = int64_t{r} + dr;
                    const int64_t nc = int64_t{c} + dc;
                    if ((dr != 0 || dc != 0) && nr >= 0 && nr < nRows && nc >= 0 && nc < nCols)
                        fAround += energy[nr * nCols + nc];
                }
            }
            const uint64_t nBlock = uint64_t{r} * nCols + c;
            // A block holding a nonzero AC has energy of at least its step.
            const double fSpread = energy[nBlock] + 0.25 * fAround;
            const int16_t* pBlock = grid.blockAt(nBlock);
            // A zero DC gets no entry at all, which keeps the costs in step with the nonzero
            // coefficients.
            if (pBlock[0] != 0) costs.push_back(std::numeric_limits<float>::infinity());
            // With a step of 10, an own energy of 40 and 80 around it, the cost is 10 / (40 + 20),
            // about 0.17.
            for (int k = 1; k < kBlockSize; ++k)
                if (pBlock[k] != 0) costs.push_back(static_cast<float>(grid.pQuant[k] / fSpread));
        }
    }
}
