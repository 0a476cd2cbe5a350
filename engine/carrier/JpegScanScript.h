#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <vector>

#include "carrier/JpegLimits.h"

// Sees every scan as it starts (libjpeg calls the progress hook before each
// step of input, and a scan's parameters are in place from its SOS marker on),
// refuses the input after kMaxJpegScans scans, and records each scan's
// components, spectral range and successive-approximation bits. The storage is
// fixed: nothing may allocate inside libjpeg's callback.
struct SJpegScanMonitor {
    jpeg_progress_mgr pub;  // first: libjpeg only knows this part
    int nLastScanNumber = 0;
    int nScans = 0;
    jpeg_scan_info scans[kMaxJpegScans];
    // Each component's table numbers as given by the scans that use them:
    // a progressive file names no DC table in its DC refinement scans and
    // no AC table in its DC scans. -1 until a scan has named one.
    int dcTables[MAX_COMPONENTS];
    int acTables[MAX_COMPONENTS];
    // Where set, called before each step of the input, from inside libjpeg:
    // it may not throw, and a libjpeg error it meets jumps to the reading call.
    void (*pRowsRead)(j_decompress_ptr pInfo, void* pContext) = nullptr;
    void* pRowsContext = nullptr;
};

// Before the decoder reads its header. monitor must live as long as info.
void InstallScanMonitor(jpeg_decompress_struct& info, SJpegScanMonitor& monitor);

// The scans the output is written in.
struct SJpegScanScript {
    // Empty: libjpeg's own choice, one interleaved scan for a sequential
    // picture, its standard progression for a progressive one.
    std::vector<jpeg_scan_info> scans;
    // The input was progressive, but its own script could not be kept.
    bool bStandardProgression = false;
};

// The input's own scans where libjpeg's encoder accepts them and, for a
// progressive picture, they send the last bit plane of every coefficient
// (without it a parity change would not reach the file). Otherwise libjpeg's
// own choice, marked as such for a progressive picture.
SJpegScanScript ChooseScanScript(const SJpegScanMonitor& monitor, int nComponents, bool bProgressive);

// Whether libjpeg's encoder would take the scans as they are, by the rules of
// its own check of a script, and every coefficient of every component ends at
// bit 0.
bool IsCompleteScript(const std::vector<jpeg_scan_info>& scans, int nComponents, bool bProgressive);
