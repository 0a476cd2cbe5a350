/*
 * Works out which Huffman symbols a sequential encode of some coefficient blocks will emit, and
 * whether a given table has a code for each of them. One counter replays the encoder's walk over
 * all scans, adding to the same symbol sets while its DC predictions start again in each scan. The
 * sets record presence, not frequency, so they can judge an existing table but not build an
 * optimal one. The table checks compare such a set, or the set of all that 8-bit data can need,
 * with what the table codes.
 */
#include "carrier/JpegHuffmanTables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// The natural-order index of the k-th coefficient in zigzag order, the order
// in which the entropy coder sends them.
constexpr int kZigzag[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int kEndOfBlock = 0x00;
constexpr int kSixteenZeros = 0xF0;
constexpr int kLargestDcSize = 11;  // 8-bit data
constexpr int kLargestAcSize = 10;

// The number of magnitude bits, the same for both signs: 5 and -5 give 3, 1023 gives 10, 2047
// gives 11.
int SizeOf(int nValue) {
    return nValue == 0 ? 0 : std::bit_width(static_cast<unsigned>(std::abs(nValue)));
}

// An AC symbol holds the zeros skipped in its high four bits and the size of the value after them
// in its low four: three zeros and then -5 mark 0x33.
void UseAcSymbols(const int16_t* pBlock, CSymbolSet& used) {
    int nRun = 0;
    for (int k = 1; k < DCTSIZE2; ++k) {
        const int nValue = pBlock[kZigzag[k]];
        if (nValue == 0) {
            ++nRun;
            continue;
        }
        // Four bits hold a run of at most 15, so longer ones are paid off in sixteens: 35 zeros
        // before a value mark 0xF0 and leave a run of 3. Zeros with no value after them never get
        // here.
        for (; nRun > 15; nRun -= 16) used[kSixteenZeros] = true;
        used[(nRun << 4) | SizeOf(nValue)] = true;
        nRun = 0;
    }
    // A block whose last zigzag coefficient is nonzero fills all 64 places and needs no
    // end-of-block.
    if (nRun > 0) used[kEndOfBlock] = true;
}

class CSymbolCounter {
public:
    CSymbolCounter(const int16_t* const* ppBlocks, const SJpegScanLayout& layout)
        : m_layout(layout), m_firstBlock(layout.nComponents) {
        // The components lie back to back in the one list: with 6 and 2 blocks in the first two,
        // the third starts at index 8.
        size_t nFirst = 0;
        for (int c = 0; c < layout.nComponents; ++c) {
            m_firstBlock[c] = ppBlocks + nFirst;
            nFirst += layout.pComponents[c].GetBlockCount();
        }
    }

    void CountScan(const jpeg_scan_info& scan) {
        m_lastDc.fill(0);
        m_nMcu = 0;
        // A scan of one component is not interleaved: each block is an MCU of its own, so restarts
        // count blocks and no padding blocks are coded.
        if (scan.comps_in_scan == 1) {
            const int c = scan.component_index[0];
            const SJpegComponent& component = m_layout.pComponents[c];
            for (uint32_t nRow = 0; nRow < component.nBlockRows; ++nRow)
                for (uint32_t nCol = 0; nCol < component.nBlockCols; ++nCol) {
                    StartMcu();
                    CountBlock(c, nRow, nCol);
                }
            return;
        }
        // The maximum runs over the whole frame, even if the scan leaves some components out,
        // because the frame fixes the MCU's size.
        int nMaxH = 1;
        int nMaxV = 1;
        for (int c = 0; c < m_layout.nComponents; ++c) {
            nMaxH = std::max(nMaxH, m_layout.pComponents[c].nHorizontalSampling);
            nMaxV = std::max(nMaxV, m_layout.pComponents[c].nVerticalSampling);
        }
        // Rounded up, so that a partial MCU at the edge counts: 100 pixels at a maximum factor of
        // 2 make 115 / 16 = 7 columns.
        const uint32_t nMcuCols = (m_layout.nImageWidth + 8 * nMaxH - 1) / (8 * nMaxH);
        const uint32_t nMcuRows = (m_layout.nImageHeight + 8 * nMaxV - 1) / (8 * nMaxV);
        for (uint32_t nMcuRow = 0; nMcuRow < nMcuRows; ++nMcuRow)
            for (uint32_t nMcuCol = 0; nMcuCol < nMcuCols; ++nMcuCol) {
                StartMcu();
                for (int i = 0; i < scan.comps_in_scan; ++i)
                    CountMcuBlocks(scan.component_index[i], nMcuRow, nMcuCol);
            }
    }

    SJpegSymbolUse m_use;

private:
    void StartMcu() {
        // With an interval of 4 the predictions reset before MCUs 4, 8 and so on, counted from 0;
        // before MCU 0 the scan has just reset them.
        if (m_layout.nRestartInterval != 0 && m_nMcu != 0 && m_nMcu % m_layout.nRestartInterval == 0)
            m_lastDc.fill(0);
        ++m_nMcu;
    }

    void CountMcuBlocks(int c, uint32_t nMcuRow, uint32_t nMcuCol) {
        const SJpegComponent& component = m_layout.pComponents[c];
        for (int y = 0; y < component.nVerticalSampling; ++y)
            for (int x = 0; x < component.nHorizontalSampling; ++x) {
                const uint32_t nRow = nMcuRow * component.nVerticalSampling + y;
                const uint32_t nCol = nMcuCol * component.nHorizontalSampling + x;
                if (nRow < component.nBlockRows && nCol < component.nBlockCols) {
                    CountBlock(c, nRow, nCol);
                } else {
                    // A padding block repeats the last DC, so its difference has size 0 and the
                    // stored prediction stays right without an update.
                    m_use.dc[m_layout.pDcTables[c]][0] = true;
                    m_use.ac[m_layout.pAcTables[c]][kEndOfBlock] = true;
                }
            }
    }

    void CountBlock(int c, uint32_t nRow, uint32_t nCol) {
        const int16_t* pBlock = m_firstBlock[c][size_t{nRow} * m_layout.pComponents[c].nBlockCols + nCol];
        // The DC is coded as its difference from the block of this component coded before it, so
        // the order of calls decides which sizes are marked.
        m_use.dc[m_layout.pDcTables[c]][SizeOf(pBlock[0] - m_lastDc[c])] = true;
        m_lastDc[c] = pBlock[0];
        UseAcSymbols(pBlock, m_use.ac[m_layout.pAcTables[c]]);
    }

    const SJpegScanLayout& m_layout;
    std::vector<const int16_t* const*> m_firstBlock;
    std::array<int, MAX_COMPONENTS> m_lastDc{};
    uint64_t m_nMcu = 0;
};

}  // namespace

SJpegSymbolUse CountSymbols(const int16_t* const* ppBlocks, const SJpegScanLayout& layout) {
    CSymbolCounter counter(ppBlocks, layout);
    for (int s = 0; s < layout.nScans; ++s) counter.CountScan(layout.pScans[s]);
    return counter.m_use;
}

// libjpeg's encoder refuses a table whose codes overflow their lengths, a
// symbol listed twice, and a DC symbol above 15.
bool CodesEverySymbol(const JHUFF_TBL* pTable, const CSymbolSet& used, bool bDc) {
    // A missing table will do only where no symbol is needed.
    if (pTable == nullptr) {
        for (const bool bUsed : used)
            if (bUsed) return false;
        return true;
    }
    int nSymbols = 0;
    uint32_t nCodeSpace = 0;
    for (int nLength = 1; nLength <= 16; ++nLength) {
        nSymbols += pTable->bits[nLength];
        // A code of length n takes up 2^(16 - n) of the 65536 patterns of 16 bits: two codes of
        // length 1 fill them all, and a third does not fit.
        nCodeSpace += uint32_t{pTable->bits[nLength]} << (16 - nLength);
    }
    // This also keeps the loop below within the 256 entries of huffval.
    if (nSymbols > 256 || nCodeSpace > (1u << 16)) return false;
    CSymbolSet coded{};
    for (int i = 0; i < nSymbols; ++i) {
        const int nSymbol = pTable->huffval[i];
        if (coded[nSymbol] || (bDc && nSymbol > 15)) return false;
        coded[nSymbol] = true;
    }
    for (int nSymbol = 0; nSymbol < 256; ++nSymbol)
        if (used[nSymbol] && !coded[nSymbol]) return false;
    return true;
}

bool CodesEveryPossibleSymbol(const JHUFF_TBL* pTable, bool bDc) {
    CSymbolSet possible{};
    if (bDc) {
        for (int nSize = 0; nSize <= kLargestDcSize; ++nSize) possible[nSize] = true;
    } else {
        possible[kEndOfBlock] = true;
        possible[kSixteenZeros] = true;
        // Sizes start at 1, since a coefficient that ends a run is nonzero. With the two special
        // symbols this makes 162 in all.
        for (int nRun = 0; nRun < 16; ++nRun)
            for (int nSize = 1; nSize <= kLargestAcSize; ++nSize) possible[(nRun << 4) | nSize] = true;
    }
    return pTable != nullptr && CodesEverySymbol(pTable, possible, bDc);
}
