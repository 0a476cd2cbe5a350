#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "coding/UerdCost.h"

namespace {

using CBlock = std::array<int16_t, 64>;

struct SGrid {
    uint32_t nRows;
    uint32_t nCols;
    std::vector<CBlock> blocks;
    std::array<uint16_t, 64> quant;

    std::vector<float> Costs() const {
        SCostGrid grid;
        grid.nBlockRows = nRows;
        grid.nBlockCols = nCols;
        grid.blockAt = [this](uint64_t nBlock) { return blocks[nBlock].data(); };
        grid.pQuant = quant.data();
        std::vector<float> costs;
        AppendUerdCosts(grid, costs);
        return costs;
    }
};

// A flat quantization table with steps rising towards high frequencies.
std::array<uint16_t, 64> RisingSteps() {
    std::array<uint16_t, 64> quant{};
    for (int k = 0; k < 64; ++k) quant[k] = static_cast<uint16_t>(2 + k / 8 + k % 8);
    return quant;
}

// A block with one +1 at (0,1) and, for a textured one, many large AC values.
CBlock Block(bool bTextured) {
    CBlock block{};
    block[1] = 1;
    if (bTextured)
        for (int k = 8; k < 64; k += 3) block[k] = static_cast<int16_t>(k % 2 ? 9 : -9);
    return block;
}

}  // namespace

// Two far-apart blocks in a row of smooth ones: the same coefficient costs
// less where the block is busy.
TEST(UerdCostTest, TexturedBlocksAreCheaperThanSmoothOnes) {
    SGrid grid{1, 7, std::vector<CBlock>(7, Block(false)), RisingSteps()};
    grid.blocks[5] = Block(true);
    const std::vector<float> costs = grid.Costs();
    // Blocks 0..4 hold one sample each, block 5 holds its (0,1) first.
    ASSERT_GT(costs.size(), 7u);
    EXPECT_LT(costs[5], costs[1] / 10);
    // A smooth block beside the busy one is cheaper than one far from it.
    EXPECT_LT(costs[4], costs[1]);
}

// Every nonzero coefficient gets one cost, in the carrier's order; the DC
// never changes, zeros are not samples.
TEST(UerdCostTest, OneCostPerNonzeroCoefficientAndWetDc) {
    CBlock block{};
    block[0] = 50;
    block[1] = -1;
    block[9] = 3;
    block[63] = 1;
    SGrid grid{2, 2, std::vector<CBlock>(4, block), RisingSteps()};
    grid.blocks[3][0] = 0;  // a block whose DC is zero has no DC sample
    const std::vector<float> costs = grid.Costs();
    ASSERT_EQ(costs.size(), 4u * 4 - 1);
    for (int b = 0; b < 3; ++b) {
        EXPECT_TRUE(std::isinf(costs[4 * b])) << "block " << b;
        for (int i = 1; i < 4; ++i) EXPECT_TRUE(std::isfinite(costs[4 * b + i]) && costs[4 * b + i] > 0);
    }
    for (size_t i = 12; i < costs.size(); ++i) EXPECT_TRUE(std::isfinite(costs[i]));
}

// Within a block, a coarser step costs more, in proportion; and the rule looks
// at the neighbourhood alike in every direction, so a mirrored picture has
// mirrored costs.
TEST(UerdCostTest, CostFollowsTheStepAndIsSymmetric) {
    std::vector<CBlock> blocks;
    for (int b = 0; b < 12; ++b) {
        CBlock block{};
        block[1] = static_cast<int16_t>(1 + b);
        block[9] = static_cast<int16_t>(-2 - (b * 7) % 5);
        blocks.push_back(block);
    }
    SGrid grid{3, 4, blocks, RisingSteps()};
    const std::vector<float> costs = grid.Costs();
    ASSERT_EQ(costs.size(), 24u);
    for (int b = 0; b < 12; ++b)
        EXPECT_NEAR(costs[2 * b + 1] / costs[2 * b], double(grid.quant[9]) / grid.quant[1], 1e-5);

    SGrid mirrored = grid;
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 4; ++c) mirrored.blocks[r * 4 + c] = grid.blocks[r * 4 + (3 - c)];
    const std::vector<float> mirroredCosts = mirrored.Costs();
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            for (int i = 0; i < 2; ++i)
                EXPECT_FLOAT_EQ(mirroredCosts[2 * (r * 4 + c) + i], costs[2 * (r * 4 + (3 - c)) + i]);
}
