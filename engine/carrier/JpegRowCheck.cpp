/*
 * Compares rows of coefficient blocks with the expected ones as they are handed over. WatchRows
 * ties CompareRows to a check, each call updates bDiffers and nextRow there, and FinishRowCheck
 * judges both at the end.
 */
#include "carrier/JpegRowCheck.h"

#include <algorithm>
#include <cstring>

#include "carrier/JpegComponent.h"

namespace {

// Padding rows and blocks are not compared.
void CompareRows(void* pContext, int c, JBLOCKARRAY pRows, JDIMENSION nStartRow, JDIMENSION nRows,
                 JDIMENSION nBlocksPerRow) {
    SJpegRowCheck& check = *static_cast<SJpegRowCheck*>(pContext);
    if (c >= check.nComponents) {
        check.bDiffers = true;
        return;
    }
    const SJpegComponent& component = check.pComponents[c];
    if (nStartRow != check.nextRow[c] || nBlocksPerRow < component.nBlockCols) check.bDiffers = true;
    size_t nFirstBlock = 0;
    // Expected blocks lie component after component, row by row: with 6 blocks in component 0 and
    // 4 columns in component 1, row 2 of component 1 starts at 6 + 2 * 4 = 14.
    for (int i = 0; i < c; ++i) nFirstBlock += check.pComponents[i].GetBlockCount();
    const size_t nRowBytes = size_t{component.nBlockCols} * sizeof(JBLOCK);
    for (JDIMENSION r = 0; r < nRows && nStartRow + r < component.nBlockRows; ++r) {
        const int16_t* pExpected =
            check.ppExpected[nFirstBlock + size_t{nStartRow + r} * component.nBlockCols];
        if (std::memcmp(pRows[r], pExpected, nRowBytes) != 0) check.bDiffers = true;
    }
    // Capped, so that padding rows do not spoil the final comparison with nBlockRows.
    check.nextRow[c] = std::min<JDIMENSION>(nStartRow + nRows, component.nBlockRows);
}

}  // namespace

SJpegRowWatcher WatchRows(SJpegRowCheck& check) {
    return {.pContext = &check, .pSeen = CompareRows};
}

bool FinishRowCheck(const SJpegRowCheck& check) {
    if (check.bDiffers) return false;
    for (int c = 0; c < check.nComponents; ++c)
        if (check.nextRow[c] != check.pComponents[c].nBlockRows) return false;
    return true;
}
