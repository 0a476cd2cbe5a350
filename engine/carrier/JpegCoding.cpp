/*
 * Carries the entropy coding of a decoded JPEG over to the encoder that writes it again.
 * DescribeCoding takes a snapshot once the coefficients are read, ChooseHuffmanTables adds the one
 * decision that depends on the coefficients about to be written, and ApplyCoding sets both on
 * libjpeg's compressor. If the middle step is left out, its flag stays false and Huffman output
 * gets computed tables.
 */
#include "carrier/JpegCoding.h"

#include <algorithm>
#include <cstring>

#include "carrier/JpegHuffmanTables.h"

namespace {

// Copies whole tables, so the snapshot does not lean on the decoder's memory. An empty slot only
// clears its flag, and the flag decides whether the table beside it means anything.
void CopyHuffmanTables(JHUFF_TBL* const* pSource, std::array<JHUFF_TBL, NUM_HUFF_TBLS>& tables,
                       std::array<bool, NUM_HUFF_TBLS>& present) {
    for (int n = 0; n < NUM_HUFF_TBLS; ++n) {
        present[n] = pSource[n] != nullptr;
        if (present[n]) tables[n] = *pSource[n];
    }
}

const JHUFF_TBL* TableOf(const std::array<JHUFF_TBL, NUM_HUFF_TBLS>& tables,
                         const std::array<bool, NUM_HUFF_TBLS>& present, int n) {
    return present[n] ? &tables[n] : nullptr;
}

// libjpeg's single interleaved scan, which it writes when it is given none.
std::vector<jpeg_scan_info> SequentialScans(const SJpegCoding& coding) {
    if (!coding.script.scans.empty()) return coding.script.scans;
    jpeg_scan_info scan{};
    scan.comps_in_scan = coding.nComponents;
    for (int c = 0; c < coding.nComponents && c < MAX_COMPS_IN_SCAN; ++c) scan.component_index[c] = c;
    // With Ss, Ah and Al left at 0 by the initialiser, the scan covers coefficients 0 to 63 at
    // full precision.
    scan.Se = DCTSIZE2 - 1;
    return {scan};
}

// Needs no coefficients: it looks only at the tables the components refer to, and one gap in them
// is enough for a no.
bool CodesEveryPossibleSymbol(const SJpegCoding& coding) {
    for (int c = 0; c < coding.nComponents; ++c) {
        const int nDc = coding.dcTables[c];
        const int nAc = coding.acTables[c];
        if (!CodesEveryPossibleSymbol(TableOf(coding.dcHuffman, coding.dcHuffmanPresent, nDc), true) ||
            !CodesEveryPossibleSymbol(TableOf(coding.acHuffman, coding.acHuffmanPresent, nAc), false))
            return false;
    }
    return true;
}

// Goes by table number rather than by component, as the counts do, so components that share a
// table are checked together.
bool CodesEveryUsedSymbol(const SJpegCoding& coding, const SJpegSymbolUse& use) {
    for (int n = 0; n < NUM_HUFF_TBLS; ++n) {
        if (!CodesEverySymbol(TableOf(coding.dcHuffman, coding.dcHuffmanPresent, n), use.dc[n], true) ||
            !CodesEverySymbol(TableOf(coding.acHuffman, coding.acHuffmanPresent, n), use.ac[n], false))
            return false;
    }
    return true;
}

void SetHuffmanTables(j_compress_ptr pInfo, JHUFF_TBL** pTarget,
                      const std::array<JHUFF_TBL, NUM_HUFF_TBLS>& tables,
                      const std::array<bool, NUM_HUFF_TBLS>& present) {
    for (int n = 0; n < NUM_HUFF_TBLS; ++n) {
        if (!present[n]) continue;
        // A table the encoder already has in this slot is overwritten in place; only an empty slot
        // gets a new one, which belongs to the encoder.
        if (pTarget[n] == nullptr) pTarget[n] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(pInfo));
        std::memcpy(pTarget[n]->bits, tables[n].bits, sizeof tables[n].bits);
        std::memcpy(pTarget[n]->huffval, tables[n].huffval, sizeof tables[n].huffval);
        // libjpeg writes a table into the file only while this flag is false.
        pTarget[n]->sent_table = FALSE;
    }
}

}  // namespace

SJpegCoding DescribeCoding(const jpeg_decompress_struct& info, const SJpegScanMonitor& monitor) {
    SJpegCoding coding;
    coding.bArithmetic = info.arith_code != FALSE;
    coding.bProgressive = info.progressive_mode != FALSE;
    coding.nRestartInterval = info.restart_interval;
    coding.nComponents = std::min(info.num_components, MAX_COMPONENTS);
    // A number no scan used is left to 0; the decoder has checked only the
    // numbers its scans used, and libjpeg's encoder checks the rest.
    const int nTables = coding.bArithmetic ? NUM_ARITH_TBLS : NUM_HUFF_TBLS;
    // Number 5 becomes 0 for Huffman coding, which has 4 tables, but stays 5 for arithmetic
    // coding, which has 16.
    auto usable = [nTables](int nTable) { return nTable >= 0 && nTable < nTables ? nTable : 0; };
    for (int c = 0; c < coding.nComponents; ++c) {
        coding.dcTables[c] = usable(monitor.dcTables[c]);
        coding.acTables[c] = usable(monitor.acTables[c]);
    }
    std::copy_n(info.arith_dc_L, NUM_ARITH_TBLS, coding.arithDcL.begin());
    std::copy_n(info.arith_dc_U, NUM_ARITH_TBLS, coding.arithDcU.begin());
    std::copy_n(info.arith_ac_K, NUM_ARITH_TBLS, coding.arithAcK.begin());
    coding.script = ChooseScanScript(monitor, info.num_components, coding.bProgressive);
    CopyHuffmanTables(info.dc_huff_tbl_ptrs, coding.dcHuffman, coding.dcHuffmanPresent);
    CopyHuffmanTables(info.ac_huff_tbl_ptrs, coding.acHuffman, coding.acHuffmanPresent);
    return coding;
}

void ChooseHuffmanTables(SJpegCoding& coding, const int16_t* const* ppBlocks, const SJpegComponent* pComponents,
                         uint32_t nImageWidth, uint32_t nImageHeight) {
    // Cleared first, so that an answer from an earlier call cannot survive the early return below.
    coding.bInputHuffmanTables = false;
    if (coding.bArithmetic || coding.bProgressive) return;
    // Tables without gaps fit whatever the coefficients are, which saves counting symbols over all
    // the blocks.
    if (CodesEveryPossibleSymbol(coding)) {
        coding.bInputHuffmanTables = true;
        return;
    }
    const std::vector<jpeg_scan_info> scans = SequentialScans(coding);
    SJpegScanLayout layout;
    layout.nImageWidth = nImageWidth;
    layout.nImageHeight = nImageHeight;
    layout.pComponents = pComponents;
    layout.nComponents = coding.nComponents;
    layout.pDcTables = coding.dcTables.data();
    layout.pAcTables = coding.acTables.data();
    layout.pScans = scans.data();
    layout.nScans = static_cast<int>(scans.size());
    // DC values are coded as differences, and a restart sets the prediction back to 0: a DC of 100
    // after 98 needs the symbol for 2 bits, but right after a restart the one for 7.
    layout.nRestartInterval = coding.nRestartInterval;
    coding.bInputHuffmanTables = CodesEveryUsedSymbol(coding, CountSymbols(ppBlocks, layout));
}

void ApplyCoding(jpeg_compress_struct& info, const SJpegCoding& coding) {
    info.write_JFIF_header = FALSE;
    info.write_Adobe_marker = FALSE;
    info.restart_interval = coding.nRestartInterval;
    // Above 0, this would make libjpeg work out the interval from MCU rows and overwrite the one
    // just set.
    info.restart_in_rows = 0;
    for (int c = 0; c < coding.nComponents && c < info.num_components; ++c) {
        info.comp_info[c].dc_tbl_no = coding.dcTables[c];
        info.comp_info[c].ac_tbl_no = coding.acTables[c];
    }
    // The encoder borrows the script's array instead of copying it. With neither a script nor the
    // standard progression, libjpeg falls back to its single sequential scan.
    if (!coding.script.scans.empty()) {
        info.scan_info = coding.script.scans.data();
        info.num_scans = static_cast<int>(coding.script.scans.size());
    } else if (coding.script.bStandardProgression) {
        jpeg_simple_progression(&info);
    }
    info.arith_code = coding.bArithmetic ? TRUE : FALSE;
    if (coding.bArithmetic) {
        std::copy(coding.arithDcL.begin(), coding.arithDcL.end(), info.arith_dc_L);
        std::copy(coding.arithDcU.begin(), coding.arithDcU.end(), info.arith_dc_U);
        std::copy(coding.arithAcK.begin(), coding.arithAcK.end(), info.arith_ac_K);
        // Optimising means a pass that gathers Huffman statistics, which arithmetic coding has no
        // use for.
        info.optimize_coding = FALSE;
        return;
    }
    // The two exclude each other: with optimising on, libjpeg would replace the tables set below
    // by computed ones.
    info.optimize_coding = coding.bInputHuffmanTables ? FALSE : TRUE;
    if (coding.bInputHuffmanTables) {
        SetHuffmanTables(&info, info.dc_huff_tbl_ptrs, coding.dcHuffman, coding.dcHuffmanPresent);
        SetHuffmanTables(&info, info.ac_huff_tbl_ptrs, coding.acHuffman, coding.acHuffmanPresent);
    }
}
