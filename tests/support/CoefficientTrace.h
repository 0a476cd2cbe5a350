#pragma once

#include <cstdint>

#include "support/TestJpeg.h"

// What a hide left in a picture's coefficients, found by comparing the
// picture before and after with the tests' own JPEG reader. A class is one
// component and one place in the 8 x 8 block; the DC is place 0.
struct SCoefficientTrace {
    uint64_t nChanged = 0;     // coefficients whose value differs
    uint64_t nDcChanged = 0;   // of those, DC coefficients
    uint64_t nGlobalL1 = 0;    // sum over values of |count after - count before|, all coefficients
    uint64_t nClassL1 = 0;     // the same summed over the histograms of every class
    uint64_t nZerosMoved = 0;  // coefficients that became zero or stopped being zero
    uint64_t nLongSteps = 0;   // changes by more than one
    bool bSameLayout = true;   // same components and block counts; the figures are empty otherwise
};

SCoefficientTrace MeasureTrace(const STestJpegContent& before, const STestJpegContent& after);
