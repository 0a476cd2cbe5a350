/*
 * Records the scans of a picture while libjpeg reads it and decides whether the output can reuse
 * them. InstallScanMonitor hooks RecordScan into the decoder, which fills the monitor's fixed
 * arrays during reading. Afterwards ChooseScanScript copies the recorded scans and keeps them only
 * if IsCompleteScript accepts them.
 */
#include "carrier/JpegScanScript.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// libjpeg's limit on successive-approximation bit positions for 8-bit samples.
constexpr int kMaxApproximationBit = 10;

void RecordScan(j_common_ptr pInfo) {
    StopAfterTooManyScans(pInfo);
    auto* pDecompress = reinterpret_cast<j_decompress_ptr>(pInfo);
    // pub is the monitor's first member, so the pointer stored in info.progress is also the
    // address of the whole monitor.
    auto* pMonitor = reinterpret_cast<SJpegScanMonitor*>(pDecompress->progress);
    if (pMonitor->pRowsRead != nullptr) (*pMonitor->pRowsRead)(pDecompress, pMonitor->pRowsContext);
    // The hook runs many times within one scan, so a scan is recorded only when its number is new,
    // and only while the fixed array has room.
    const int nScanNumber = pDecompress->input_scan_number;
    if (nScanNumber <= 0 || nScanNumber == pMonitor->nLastScanNumber || pMonitor->nScans >= kMaxJpegScans)
        return;
    pMonitor->nLastScanNumber = nScanNumber;
    jpeg_scan_info& scan = pMonitor->scans[pMonitor->nScans++];
    scan.comps_in_scan = pDecompress->comps_in_scan;
    for (int i = 0; i < pDecompress->comps_in_scan; ++i) {
        const jpeg_component_info& component = *pDecompress->cur_comp_info[i];
        scan.component_index[i] = component.component_index;
        // A sequential scan (Ss 0, Se 63, Ah 0) passes this test and the next and names both
        // tables; a first DC scan (Se 0) names only the DC table, an AC scan (Ss 1 or more) only
        // the AC table.
        if (pDecompress->Ss == 0 && pDecompress->Ah == 0)
            pMonitor->dcTables[component.component_index] = component.dc_tbl_no;
        if (pDecompress->Se != 0) pMonitor->acTables[component.component_index] = component.ac_tbl_no;
    }
    scan.Ss = pDecompress->Ss;
    scan.Se = pDecompress->Se;
    scan.Ah = pDecompress->Ah;
    scan.Al = pDecompress->Al;
}

// Components of a scan: between 1 and 4, each a component of the frame, in
// frame order.
bool HasValidComponents(const jpeg_scan_info& scan, int nComponents) {
    if (scan.comps_in_scan < 1 || scan.comps_in_scan > MAX_COMPS_IN_SCAN) return false;
    int nPrevious = -1;
    for (int i = 0; i < scan.comps_in_scan; ++i) {
        const int c = scan.component_index[i];
        // Strictly rising indices also rule out duplicates: 0, 2 passes, while 1, 1 and 2, 1 fail.
        if (c < 0 || c >= nComponents || c <= nPrevious) return false;
        nPrevious = c;
    }
    return true;
}

bool IsCompleteSequential(const std::vector<jpeg_scan_info>& scans, int nComponents) {
    std::array<bool, MAX_COMPONENTS> sent{};
    for (const jpeg_scan_info& scan : scans) {
        // Each scan must carry all 64 coefficients at full precision, so one scan completes a
        // component and a second one for it is refused below.
        if (scan.Ss != 0 || scan.Se != DCTSIZE2 - 1 || scan.Ah != 0 || scan.Al != 0) return false;
        for (int i = 0; i < scan.comps_in_scan; ++i) {
            if (sent[scan.component_index[i]]) return false;
            sent[scan.component_index[i]] = true;
        }
    }
    for (int c = 0; c < nComponents; ++c)
        if (!sent[c]) return false;
    return true;
}

// The bit each coefficient was last sent down to: -1 before its first scan.
// A first scan starts at the top (Ah 0); each later one refines by one bit.
bool IsCompleteProgressive(const std::vector<jpeg_scan_info>& scans, int nComponents) {
    std::array<std::array<int, DCTSIZE2>, MAX_COMPONENTS> lastBit;
    for (auto& component : lastBit) component.fill(-1);
    for (const jpeg_scan_info& scan : scans) {
        if (scan.Ss < 0 || scan.Ss > scan.Se || scan.Se >= DCTSIZE2 || scan.Ah < 0 ||
            scan.Ah > kMaxApproximationBit || scan.Al < 0 || scan.Al > kMaxApproximationBit)
            return false;
        // A scan from 0 must end at 0 and may interleave components; one that starts higher must
        // hold a single component.
        if (scan.Ss == 0 ? scan.Se != 0 : scan.comps_in_scan != 1) return false;  // DC and AC apart
        for (int i = 0; i < scan.comps_in_scan; ++i) {
            std::array<int, DCTSIZE2>& bits = lastBit[scan.component_index[i]];
            if (scan.Ss != 0 && bits[0] < 0) return false;  // AC before the component's DC
            for (int k = scan.Ss; k <= scan.Se; ++k) {
                const bool bFirst = bits[k] < 0;
                // After a scan with Ah 0 and Al 1 the entry is 1, so the next scan of this
                // coefficient must have Ah 1 and Al 0. Another first scan, or a step from 2
                // straight to 0, is refused.
                if (bFirst ? scan.Ah != 0 : scan.Ah != bits[k] || scan.Al != scan.Ah - 1) return false;
                bits[k] = scan.Al;
            }
        }
    }
    // An entry of -1 was never sent, and one above 0 still lacks its low bits; either makes the
    // script incomplete.
    for (int c = 0; c < nComponents; ++c)
        for (const int nBit : lastBit[c])
            if (nBit != 0) return false;
    return true;
}

}  // namespace

void InstallScanMonitor(jpeg_decompress_struct& info, SJpegScanMonitor& monitor) {
    LimitScans(info);
    monitor.pub = {};
    monitor.pub.progress_monitor = RecordScan;
    monitor.nLastScanNumber = 0;
    monitor.nScans = 0;
    // Cleared here, so a caller that wants this hook has to set it after installing the monitor.
    monitor.pRowsRead = nullptr;
    monitor.pRowsContext = nullptr;
    std::fill(std::begin(monitor.dcTables), std::end(monitor.dcTables), -1);
    std::fill(std::begin(monitor.acTables), std::end(monitor.acTables), -1);
    info.progress = &monitor.pub;
}

bool IsCompleteScript(const std::vector<jpeg_scan_info>& scans, int nComponents, bool bProgressive) {
    if (scans.empty() || nComponents < 1 || nComponents > MAX_COMPONENTS) return false;
    // Both checks below use the component indices to address fixed arrays, so every scan's indices
    // are tested first.
    for (const jpeg_scan_info& scan : scans)
        if (!HasValidComponents(scan, nComponents)) return false;
    return bProgressive ? IsCompleteProgressive(scans, nComponents)
                        : IsCompleteSequential(scans, nComponents);
}

SJpegScanScript ChooseScanScript(const SJpegScanMonitor& monitor, int nComponents, bool bProgressive) {
    SJpegScanScript script;
    script.scans.assign(monitor.scans, monitor.scans + monitor.nScans);
    if (IsCompleteScript(script.scans, nComponents, bProgressive)) return script;
    // A rejected script is dropped whole, and the flag is raised only for a progressive picture.
    script.scans.clear();
    script.bStandardProgression = bProgressive;
    return script;
}
