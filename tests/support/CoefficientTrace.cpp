/*
 * Compares the coefficients of two pictures one by one and tallies what differs. A single pass
 * counts the changes and records each as one value lost and one gained, in a histogram difference
 * per class and in one for all classes together. SumOfMagnitudes then reduces each difference to a
 * single figure. The pass runs only when SameLayout holds, since both arrays are read with one
 * index.
 */
#include "support/CoefficientTrace.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace {

constexpr uint32_t kBlockSize = 64;

// Sampling factors are not compared, only what decides where a coefficient sits.
bool SameLayout(const STestJpegContent& a, const STestJpegContent& b) {
    if (a.components.size() != b.components.size() || a.coefficients.size() != b.coefficients.size())
        return false;
    for (size_t c = 0; c < a.components.size(); ++c)
        if (a.components[c].nBlockRows != b.components[c].nBlockRows ||
            a.components[c].nBlockCols != b.components[c].nBlockCols)
            return false;
    return true;
}

uint64_t SumOfMagnitudes(const std::map<std::pair<uint32_t, int>, int64_t>& deltas) {
    uint64_t nSum = 0;
    for (const auto& [key, nDelta] : deltas) nSum += static_cast<uint64_t>(std::llabs(nDelta));
    return nSum;
}

}  // namespace

// Only changed coefficients move a histogram, so only they are counted.
SCoefficientTrace MeasureTrace(const STestJpegContent& before, const STestJpegContent& after) {
    SCoefficientTrace trace;
    trace.bSameLayout = SameLayout(before, after);
    if (!trace.bSameLayout) return trace;
    std::map<std::pair<uint32_t, int>, int64_t> classDeltas;
    std::map<std::pair<uint32_t, int>, int64_t> globalDeltas;
    size_t nIndex = 0;
    for (uint32_t c = 0; c < before.components.size(); ++c) {
        const size_t nSize =
            size_t{before.components[c].nBlockRows} * before.components[c].nBlockCols * kBlockSize;
        // nIndex runs on across components while i restarts, so i % 64 is the place in the block.
        // In component 1, i = 70 is place 6 and class 70.
        for (size_t i = 0; i < nSize; ++i, ++nIndex) {
            const int nOld = before.coefficients[nIndex];
            const int nNew = after.coefficients[nIndex];
            if (nOld == nNew) continue;
            const uint32_t nClass = c * kBlockSize + static_cast<uint32_t>(i % kBlockSize);
            ++trace.nChanged;
            trace.nDcChanged += i % kBlockSize == 0;
            trace.nZerosMoved += (nOld == 0) != (nNew == 0);
            trace.nLongSteps += std::abs(nOld - nNew) > 1;
            // Opposite moves cancel only within one key. A 2 that becomes 3 in one class and a 3
            // that becomes 2 in another leave the global sum at 0 but the class sum at 4.
            --classDeltas[{nClass, nOld}];
            ++classDeltas[{nClass, nNew}];
            --globalDeltas[{0, nOld}];
            ++globalDeltas[{0, nNew}];
        }
    }
    trace.nClassL1 = SumOfMagnitudes(classDeltas);
    trace.nGlobalL1 = SumOfMagnitudes(globalDeltas);
    return trace;
}
