/*
 * Checks the counting of Huffman symbols and the two yes-or-no table checks, using tables libjpeg
 * wrote and small tables built by hand. The first test decodes a generated picture, describes its
 * single scan in a layout, counts the symbols its coefficients need and compares them with the
 * tables found in the file. The other two tests put tables into libjpeg's JHUFF_TBL form and ask
 * whether they cover a given set of symbols, or every symbol that can occur.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carrier/JpegHuffmanTables.h"
#include "support/TestJpeg.h"

namespace {

// The set is indexed by symbol value, so order is lost, a symbol listed twice counts once and an
// empty list gives an empty set.
CSymbolSet SymbolsOf(const std::vector<int>& symbols) {
    CSymbolSet set{};
    for (const int nSymbol : symbols) set[nSymbol] = true;
    return set;
}

// A table with the given code lengths, its symbols in order.
JHUFF_TBL Table(const std::vector<int>& lengths, const std::vector<int>& symbols) {
    JHUFF_TBL table{};
    // bits is indexed by the code length itself and bits[0] stays 0: lengths {1, 2, 2} give
    // bits[1] = 1 and bits[2] = 2.
    for (const int nLength : lengths) ++table.bits[nLength];
    for (size_t i = 0; i < symbols.size(); ++i) table.huffval[i] = static_cast<UINT8>(symbols[i]);
    return table;
}

}  // namespace

// libjpeg's optimal tables hold exactly the symbols its encoder writes, so
// they are an independent count to check ours against: MCUs with the blocks
// that complete them at odd edges, the DC prediction restarting.
TEST(JpegHuffmanTables, CountsTheSymbolsLibjpegWrites) {
    // The sizes leave some MCUs incomplete. At 57 by 33 in 4:2:0, luma has 8 by 5 blocks, but 4 by
    // 3 MCUs of 16 pixels take 8 by 6, so the last block row is made up of filler blocks whose
    // symbols must be counted too.
    const struct {
        const char* pszName;
        STestJpegOptions options;
    } cases[] = {
        {"4:2:0, odd size", {.nWidth = 41, .nHeight = 27, .bOptimizeTables = true}},
        {"4:2:0, restart every MCU",
         {.nWidth = 41, .nHeight = 27, .bOptimizeTables = true, .nRestartInterval = 1}},
        {"4:2:0, restart every 3",
         {.nWidth = 57, .nHeight = 33, .bOptimizeTables = true, .nRestartInterval = 3, .nSeed = 2}},
        {"4:4:4, restart every 5",
         {.nWidth = 30,
          .nHeight = 20,
          .bSubsampled = false,
          .bOptimizeTables = true,
          .nRestartInterval = 5,
          .nSeed = 3}},
        {"grey, restart every 2",
         {.nWidth = 35, .nHeight = 19, .nComponents = 1, .bOptimizeTables = true, .nRestartInterval = 2}},
        {"grey, low quality",
         {.nWidth = 64, .nHeight = 64, .nComponents = 1, .nQuality = 20, .bOptimizeTables = true}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pszName);
        const std::vector<uint8_t> jpeg = MakeTestJpeg(test.options);
        const STestJpegContent content = ReadTestJpeg(jpeg);
        std::vector<SJpegComponent> components;
        for (const STestJpegComponent& c : content.components)
            components.push_back({c.nHorizontalSampling, c.nVerticalSampling, c.nBlockRows, c.nBlockCols});
        const int tables[] = {0, 1, 1};  // libjpeg's: luma 0, chroma 1
        jpeg_scan_info scan{};
        scan.comps_in_scan = static_cast<int>(components.size());
        for (int c = 0; c < scan.comps_in_scan; ++c) scan.component_index[c] = c;
        // Ss, Ah and Al stay 0 from the initialisation, so the one scan carries everything from DC
        // to the last AC coefficient at full precision.
        scan.Se = 63;
        SJpegScanLayout layout;
        layout.nImageWidth = content.nWidth;
        layout.nImageHeight = content.nHeight;
        // The layout points at the components, tables and scan, so the vector must be complete
        // before its data pointer is taken, and all of them must live until CountSymbols returns.
        layout.pComponents = components.data();
        layout.nComponents = static_cast<int>(components.size());
        layout.pDcTables = tables;
        layout.pAcTables = tables;
        layout.pScans = &scan;
        layout.nScans = 1;
        layout.nRestartInterval = test.options.nRestartInterval;
        std::vector<const int16_t*> blocks;
        // One pointer for every 64 coefficients; they point into content, which must not change
        // while they are in use.
        for (size_t i = 0; i < content.coefficients.size(); i += DCTSIZE2) blocks.push_back(&content.coefficients[i]);
        const SJpegSymbolUse use = CountSymbols(blocks.data(), layout);

        const std::vector<STestHuffmanTable> written = ListHuffmanTables(jpeg);
        // A grey picture has one DC and one AC table. A colour picture has two of each, because
        // both chroma components share number 1.
        ASSERT_EQ(written.size(), components.size() == 1 ? 2u : 4u);
        for (const STestHuffmanTable& table : written) {
            SCOPED_TRACE((table.nClass == 0 ? "DC " : "AC ") + std::to_string(table.nNumber));
            const CSymbolSet& counted = table.nClass == 0 ? use.dc[table.nNumber] : use.ac[table.nNumber];
            // Equality checks both directions: a symbol the count missed and one it invented both
            // fail.
            EXPECT_EQ(counted, SymbolsOf(std::vector<int>(table.symbols.begin(), table.symbols.end())));
        }
    }
}

// A table is refused if a used symbol has no code or if the table itself is malformed. Listing 16
// rules out a DC table even when only 0 is used, while the same table passes for AC. Three codes
// of length 1 cannot exist, since one bit gives two, so that table fails even for symbol 0.
TEST(JpegHuffmanTables, ATableServesOnlyWhenItCodesEverySymbolAndLibjpegTakesIt) {
    const struct {
        const char* pszName;
        JHUFF_TBL table;
        bool bDc;
        std::vector<int> used;
        bool bServes;
    } cases[] = {
        {"every symbol coded", Table({1, 2, 2}, {0, 1, 2}), true, {0, 2}, true},
        {"one symbol missing", Table({1, 2, 2}, {0, 1, 2}), true, {0, 3}, false},
        {"nothing used", Table({1}, {5}), false, {}, true},
        {"a symbol listed twice", Table({1, 2, 2}, {0, 1, 1}), false, {0, 1}, false},
        {"a DC symbol above 15", Table({1, 2}, {0, 16}), true, {0}, false},
        {"the same symbol as AC", Table({1, 2}, {0, 16}), false, {0, 16}, true},
        {"codes overflow their lengths", Table({1, 1, 1}, {0, 1, 2}), false, {0}, false},
        {"a full code space", Table({1, 2, 2}, {7, 8, 9}), false, {7, 8, 9}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pszName);
        EXPECT_EQ(CodesEverySymbol(&test.table, SymbolsOf(test.used), test.bDc), test.bServes);
    }
    // Null is judged by the symbols too: it fails as soon as one is used and passes when there is
    // nothing to code.
    EXPECT_FALSE(CodesEverySymbol(nullptr, SymbolsOf({0}), true)) << "no table at all";
    EXPECT_TRUE(CodesEverySymbol(nullptr, SymbolsOf({}), true));
}

TEST(JpegHuffmanTables, OnlyCompleteTablesNeedNoCount) {
    const std::vector<uint8_t> standard = MakeTestJpeg({.nWidth = 16, .nHeight = 16});
    for (const STestHuffmanTable& written : ListHuffmanTables(standard)) {
        // Establishes the premise: the result below says something about standard tables only if
        // these are standard.
        ASSERT_TRUE(IsStandardHuffmanTable(written));
        JHUFF_TBL table{};
        // counts holds length 1 in element 0 while bits holds length l in element l. Without the
        // shift every code would come out one bit too short.
        for (int l = 1; l <= 16; ++l) table.bits[l] = written.counts[l - 1];
        for (size_t i = 0; i < written.symbols.size(); ++i) table.huffval[i] = written.symbols[i];
        EXPECT_TRUE(CodesEveryPossibleSymbol(&table, written.nClass == 0));
    }
    const std::vector<uint8_t> optimized =
        MakeTestJpeg({.nWidth = 16, .nHeight = 16, .bOptimizeTables = true});
    for (const STestHuffmanTable& written : ListHuffmanTables(optimized)) {
        JHUFF_TBL table{};
        for (int l = 1; l <= 16; ++l) table.bits[l] = written.counts[l - 1];
        for (size_t i = 0; i < written.symbols.size(); ++i) table.huffval[i] = written.symbols[i];
        // An optimal table lists just the symbols its own picture needed, and 16 by 16 pixels need
        // far fewer than can occur, so such a table must not skip the count.
        EXPECT_FALSE(CodesEveryPossibleSymbol(&table, written.nClass == 0));
    }
}
