/*
 * Checks which JPEG scan scripts count as complete and what saving does with a progressive
 * picture's script. Scripts are written as short rows of numbers. The first test turns them into
 * libjpeg's jpeg_scan_info and asks IsCompleteScript directly. The second writes pictures with
 * such scripts, saves them through a carrier and checks the number of scans, the note given and
 * the coefficients.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegScanScript.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

using CScript = std::vector<std::vector<int>>;  // each: Ss, Se, Ah, Al, components

// The first four numbers of a row are required; whatever follows are component indexes, so {1, 9,
// 0, 0, 0} is coefficients 1 to 9 of component 0.
std::vector<jpeg_scan_info> ScansOf(const CScript& script) {
    std::vector<jpeg_scan_info> scans;
    for (const std::vector<int>& scan : script) {
        jpeg_scan_info info{};
        info.Ss = scan[0];
        info.Se = scan[1];
        info.Ah = scan[2];
        info.Al = scan[3];
        // A scan may claim more components than the structure holds; only
        // the ones that fit are named, and the claim alone must be refused.
        info.comps_in_scan = static_cast<int>(scan.size()) - 4;
        // The second bound keeps the writes inside component_index: a row of nine numbers claims
        // five components, and four are stored.
        for (int i = 0; i < info.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
            info.component_index[i] = scan[4 + i];
        scans.push_back(info);
    }
    return scans;
}

// A progression of its own: DC whole, luma's bands, luma's high band in two
// bit planes, then chroma.
const CScript kOwnProgression = {{0, 0, 0, 0, 0, 1, 2}, {1, 9, 0, 0, 0},  {10, 63, 0, 1, 0},
                                 {10, 63, 1, 0, 0},     {1, 63, 0, 0, 2}, {1, 63, 0, 0, 1}};
// Luma's high band never gets its last bit plane.
const CScript kLastPlaneMissing = {
    {0, 0, 0, 0, 0, 1, 2}, {1, 9, 0, 0, 0}, {10, 63, 0, 1, 0}, {1, 63, 0, 0, 2}, {1, 63, 0, 0, 1}};

}  // namespace

// A progressive script must send each component's DC before its AC, keep the two in separate
// scans, give AC scans one component, and refine one bit at a time down to bit 0. DC sent down to
// bit 2 and then refined from 2 to 0 skips bit 1 and is refused. A sequential script must name
// each component exactly once over all its scans, though the scans may come in any order.
TEST(JpegScanScript, KeepsOnlyScriptsTheEncoderTakesAndThatSendEveryBit) {
    const struct {
        const char* pszName;
        CScript script;
        int nComponents;
        bool bProgressive;
        bool bComplete;
    } cases[] = {
        {"own progression", kOwnProgression, 3, true, true},
        {"last bit plane missing", kLastPlaneMissing, 3, true, false},
        {"a component never sent", {{0, 0, 0, 0, 0, 1}, {1, 63, 0, 0, 0}, {1, 63, 0, 0, 1}}, 3, true, false},
        {"AC before the component's DC", {{1, 63, 0, 0, 0}, {0, 0, 0, 0, 0}}, 1, true, false},
        {"DC and AC in one scan", {{0, 63, 0, 0, 0}}, 1, true, false},
        {"AC of two components in one scan", {{0, 0, 0, 0, 0, 1}, {1, 63, 0, 0, 0, 1}}, 2, true, false},
        {"refinement that skips a bit", {{0, 0, 0, 2, 0}, {0, 0, 2, 0, 0}, {1, 63, 0, 0, 0}}, 1, true, false},
        {"refinement first", {{0, 0, 1, 0, 0}, {1, 63, 0, 0, 0}}, 1, true, false},
        {"components out of frame order",
         {{0, 0, 0, 0, 1, 0}, {1, 63, 0, 0, 0}, {1, 63, 0, 0, 1}},
         2,
         true,
         false},
        {"sequential, one scan", {{0, 63, 0, 0, 0, 1, 2}}, 3, false, true},
        {"sequential, one scan a component",
         {{0, 63, 0, 0, 2}, {0, 63, 0, 0, 0}, {0, 63, 0, 0, 1}},
         3,
         false,
         true},
        {"sequential, a component twice", {{0, 63, 0, 0, 0, 1}, {0, 63, 0, 0, 1}}, 2, false, false},
        {"sequential, a component missing", {{0, 63, 0, 0, 0}}, 2, false, false},
        {"five components in one scan", {{0, 63, 0, 0, 0, 1, 2, 3, 4}}, 5, false, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pszName);
        EXPECT_EQ(IsCompleteScript(ScansOf(test.script), test.nComponents, test.bProgressive),
                  test.bComplete);
    }
}

// A complete script is reused, so its six scans come back without a note. The incomplete one has
// five scans and is replaced by a progression of ten, and the note says so.
TEST(JpegScanScript, AProgressivePictureKeepsItsOwnScriptOrSaysWhyNot) {
    const struct {
        const char* pszName;
        CScript script;
        size_t nScansWritten;
        std::string strNote;
    } cases[] = {
        {"own progression", kOwnProgression, 6, ""},
        {"last bit plane missing", kLastPlaneMissing, 10, Messages::kStandardProgressionUsed},
    };
    CTempDir dir;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pszName);
        WriteTestJpeg(dir.Path("in.jpg"), {.nWidth = 40, .nHeight = 32, .scanScript = test.script});
        const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(dir.Path("in.jpg"));
        pCarrier->SaveTo(dir.Path("out.jpg"));
        const char* pszNote = pCarrier->GetCodingNote();
        // The note is null when there is nothing to report; it becomes an empty string here
        // because a std::string must not be built from null.
        EXPECT_EQ(pszNote == nullptr ? "" : std::string(pszNote), test.strNote);
        const std::vector<uint8_t> input = ReadFileBytes(dir.Path("in.jpg"));
        const std::vector<uint8_t> output = ReadFileBytes(dir.Path("out.jpg"));
        size_t nScans = 0;
        // Each scan header adds 1, so this counts the scans actually written.
        for (const STestJpegSegment& segment : ListJpegSegments(output)) nScans += segment.nMarker == 0xDA;
        EXPECT_EQ(nScans, test.nScansWritten);
        EXPECT_TRUE(ReadTestJpeg(output).bProgressive);
        // This holds for the replaced script as well: the bits its input never sent decode as
        // zero, and the output must store exactly those decoded values.
        EXPECT_EQ(ReadTestJpeg(output).coefficients, ReadTestJpeg(input).coefficients);
    }
}
