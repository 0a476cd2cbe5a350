#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The cost of a +-1 change of each nonzero coefficient of one component, in
// the manner of uniform embedding revisited (UERD): a change costs the mode's
// quantization step, divided by the energy of its block and a quarter of the
// energy of the eight blocks around it. Energy is the sum of the dequantized
// AC magnitudes, so a change is cheap in textured, busy blocks and dear in
// smooth ones, and the coarser a mode's step the more a change of it shows.
// A DC coefficient never changes: its cost is infinite.
struct SCostGrid {
    uint32_t nBlockRows = 0;
    uint32_t nBlockCols = 0;
    // The block at row * nBlockCols + column: 64 coefficients in natural order.
    std::function<const int16_t*(uint64_t nBlock)> blockAt;
    // The component's quantization steps, natural order.
    const uint16_t* pQuant = nullptr;
};

// Appends the cost of every nonzero coefficient of the grid, blocks in raster
// order and coefficients in natural order: the order in which the carrier
// numbers them.
void AppendUerdCosts(const SCostGrid& grid, std::vector<float>& costs);
