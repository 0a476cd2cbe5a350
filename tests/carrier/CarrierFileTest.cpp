/*
 * Checks how a file's first bytes choose its format, how opening and saving a carrier end on
 * success and on failure, and how the base class builds its neighbour tables. The tests share
 * global state, g_pCarrier: constructing a carrier sets it, and the plain values below read their
 * modulus and distance from it. So a carrier has to exist before such a value is made. In the
 * table tests, numbers go through SValueList into BuildNeighbourTables and come back as numbers to
 * compare.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"
#include "matching/Matching.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// The sample overrides return fixed results, because the tests hand their values to
// BuildNeighbourTables as a list instead of reading them from a picture. What matters is the
// modulus and the distance set in the constructor.
class CFakeCarrier : public CCarrierFile {
public:
    CFakeCarrier(uint8_t nModulus, uint32_t nNeighbourDistance) {
        m_nGroupSize = 3;
        m_nModulus = nModulus;
        m_nNeighbourDistance = nNeighbourDistance;
    }
    uint32_t GetSampleCount() const override { return 0; }
    std::unique_ptr<CSampleValue> GetSampleValue(uint32_t) const override { return nullptr; }
    void SetSampleValue(uint32_t, const CSampleValue&) override {}
    uint8_t GetSampleResidue(uint32_t) const override { return 0; }
    int32_t GetSampleInteger(uint32_t) const override { return 0; }
    bool IsWrittenIn(const std::string&) const override { return false; }
};

// An integer whose residue is its value modulo the carrier's m.
class CPlainValue : public CSampleValue {
public:
    // Needs a live current carrier: the distance given to the base class and the residue both come
    // from g_pCarrier.
    explicit CPlainValue(int32_t nValue)
        : CSampleValue(g_pCarrier->GetNeighbourDistance()) {
        m_nValue = nValue;
        // A C++ remainder takes the sign of the dividend, so the modulus is added before the
        // second remainder. With a modulus of 3, -29 leaves -2 and then 1; the first remainder
        // alone, cast to uint8_t, would be 254.
        m_nResidue = static_cast<uint8_t>(((nValue % g_pCarrier->GetModulus()) + g_pCarrier->GetModulus()) %
                                          g_pCarrier->GetModulus());
    }
    std::unique_ptr<CSampleValue> NearestWithResidue(uint8_t, CRandomBits&) const override { return nullptr; }
};

// Values in the given order, indexed from the back so that a table addressed
// by list position instead of m_nIndex shows.
struct SValueList {
    explicit SValueList(const std::vector<int32_t>& numbers) {
        for (size_t i = 0; i < numbers.size(); ++i) {
            owned.push_back(std::make_unique<CPlainValue>(numbers[i]));
            // Seven numbers get the indices 6 down to 0, so the first number in the list owns the
            // last row of a table.
            owned.back()->m_nIndex = static_cast<int32_t>(numbers.size() - 1 - i);
            pointers.push_back(owned.back().get());
        }
    }
    // The first match wins, so the numbers in a list should be distinct. A number that is not
    // there gives nullptr, which the tests that dereference the result at once must not ask for.
    CSampleValue* Find(int32_t nValue) const {
        for (CSampleValue* pValue : pointers) {
            if (pValue->m_nValue == nValue) return pValue;
        }
        return nullptr;
    }
    // Turns a table row into numbers that are easy to compare, and checks on the way that the
    // entries point at this list's objects, not at copies with equal numbers.
    std::vector<int32_t> Numbers(const std::vector<CSampleValue*>& list) const {
        std::vector<int32_t> numbers;
        for (const CSampleValue* pEntry : list) {
            EXPECT_EQ(pEntry, Find(pEntry->m_nValue)) << "not the caller's own object";
            numbers.push_back(pEntry->m_nValue);
        }
        return numbers;
    }
    // Owns the objects that pointers refers to, in the same order, so the list has to outlive the
    // tables built from it.
    std::vector<std::unique_ptr<CSampleValue>> owned;
    std::vector<CSampleValue*> pointers;
};

}  // namespace

TEST(DetectCarrierFormat, ReadsOnlyWhatTheDecisionNeeds) {
    struct SCase {
        const char* szName;
        std::string strBytes;
        int nFormat;  // -1: fails
        // The stream position after the decision, which shows that no more bytes were consumed
        // than it took.
        long nBytesRead;
    };
    // BM and FF D8 are settled after two bytes; the other beginnings take four. So BM alone is a
    // bitmap, while RIF, one byte longer, is a read error. The wav literal becomes a string that
    // ends at its first zero byte, RIFF and 0x24, which still covers the four bytes.
    const SCase cases[] = {
        {"bmp", "BM\x36\x00\x00\x00", carrierFormatBmp, 2},
        {"bmp, two bytes", "BM", carrierFormatBmp, 2},
        {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4), carrierFormatJpeg, 2},
        {"jpeg marker only", std::string("\xFF\xD8", 2), carrierFormatJpeg, 2},
        {"jpeg, garbage body", std::string("\xFF\xD8") + "not a picture", carrierFormatJpeg, 2},
        {"wav", "RIFF\x24\x00\x00\x00WAVE", carrierFormatWav, 4},
        {"au", ".snd\x00\x00\x00\x18", carrierFormatAu, 4},
        {"gif", "GIF89a", carrierFormatUnknown, 4},
        {"only FF", std::string("\xFF\xD9\xFF\xD8", 4), carrierFormatUnknown, 4},
        {"four unknown bytes", "RIFX", carrierFormatUnknown, 4},
        {"empty", "", -1, 0},
        {"one byte", "B", -1, 0},
        {"three bytes RI", "RIF", -1, 0},
    };
    CTempDir dir;
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.szName);
        WriteFileBytes(dir.Path("file"), test.strBytes);
        CByteStream stream(dir.Path("file"), CByteStream::EMode::Read);
        if (test.nFormat < 0) {
            EXPECT_EQ(FailureText([&] { DetectCarrierFormat(stream); }), Messages::kReadError);
            continue;
        }
        EXPECT_EQ(DetectCarrierFormat(stream), test.nFormat);
        EXPECT_EQ(ftell(stream.GetFile()), test.nBytesRead);
    }
}

TEST(OpenCarrierFile, RefusesEverythingButJpegAndClosesTheFile) {
    struct SCase {
        const char* szName;
        std::string strBytes;
        const char* szText;
    };
    const SCase cases[] = {
        {"bmp", "BM\x36\x00\x00\x00", Messages::kFormatNotSupported},
        {"wav", "RIFF\x24\x00\x00\x00WAVE", Messages::kFormatNotSupported},
        {"au", ".snd\x00\x00\x00\x18", Messages::kFormatNotSupported},
        {"text", "hello, world", Messages::kFormatNotSupported},
        {"one byte", "\xFF", Messages::kReadError},
        {"three bytes", "RIF", Messages::kReadError},
    };
    CTempDir dir;
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.szName);
        WriteFileBytes(dir.Path("file"), test.strBytes);
        // Counted just before the call, so a higher count afterwards means that the refused file
        // was left open.
        int nDescriptors = CountOpenDescriptors();
        EXPECT_EQ(FailureText([&] { OpenCarrierFile(dir.Path("file")); }), test.szText);
        EXPECT_EQ(CountOpenDescriptors(), nDescriptors);
        EXPECT_EQ(g_pCarrier, nullptr);
    }
    EXPECT_EQ(FailureText([&] { OpenCarrierFile(dir.Path("absent")); }), Messages::kCouldNotOpen);
}

TEST(OpenCarrierFile, HandsAnythingStartingFFD8ToTheJpegReader) {
    CTempDir dir;
    WriteFileBytes(dir.Path("fake.jpg"), std::string("\xFF\xD8") + "BM and RIFF are not looked at");
    std::string strText = FailureText([&] { OpenCarrierFile(dir.Path("fake.jpg")); });
    // Searching backwards from position 0 can match at the very beginning alone, so this asks
    // whether the text starts with the prefix and leaves the rest open.
    EXPECT_EQ(strText.rfind(Messages::kJpegReadPrefix, 0), 0u) << strText;
}

TEST(OpenCarrierFile, LoadsAJpegAsTheCurrentCarrier) {
    CTempDir dir;
    WriteTestJpeg(dir.Path("a.jpg"));
    std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(dir.Path("a.jpg"));
    ASSERT_NE(dynamic_cast<CJpegCarrier*>(pCarrier.get()), nullptr);
    EXPECT_EQ(g_pCarrier, pCarrier.get());
    EXPECT_EQ(pCarrier->GetGroupSize(), 3);
    EXPECT_EQ(pCarrier->GetModulus(), 2);
    EXPECT_EQ(pCarrier->GetNeighbourDistance(), 1u);
    EXPECT_GT(pCarrier->GetSampleCount(), 0u);
    // Destroying the current carrier has to clear the global pointer, which would otherwise
    // dangle.
    pCarrier.reset();
    EXPECT_EQ(g_pCarrier, nullptr);
}

TEST(CarrierFile, LastConstructedIsCurrentUntilItGoes) {
    auto pFirst = std::make_unique<CFakeCarrier>(2, 1);
    EXPECT_EQ(g_pCarrier, pFirst.get());
    auto pSecond = std::make_unique<CFakeCarrier>(2, 1);
    EXPECT_EQ(g_pCarrier, pSecond.get());
    // The first carrier is no longer current when it goes, so its destructor must leave the
    // pointer to the second alone. Once the second goes too, the pointer is null.
    pFirst.reset();
    EXPECT_EQ(g_pCarrier, pSecond.get());
    pSecond.reset();
    EXPECT_EQ(g_pCarrier, nullptr);
}

// Saves one byte, and notes what its output looked like while it wrote.
class CByteSavingCarrier : public CFakeCarrier {
public:
    CByteSavingCarrier() : CFakeCarrier(2, 1) {}
    std::function<void(const CByteStream&)> m_onSave;

protected:
    void Save(CByteStream& output) override {
        output.WriteByte('n');
        // Without the flush the byte could still sit in a buffer, and an unchanged input would
        // prove nothing.
        output.Flush();
        if (m_onSave) m_onSave(output);
    }
};

TEST(CarrierFile, SaveToReplacesTheInputOnlyOnceWritten) {
    CTempDir dir;
    WriteFileBytes(dir.Path("in"), std::string("old"));
    CByteSavingCarrier carrier;
    carrier.Load(std::make_unique<CByteStream>(dir.Path("in"), CByteStream::EMode::Read));
    bool bSaved = false;
    // Runs inside Save, after the new byte was flushed: the stream names the final path, yet that
    // path must still hold the old content.
    carrier.m_onSave = [&](const CByteStream& output) {
        bSaved = true;
        EXPECT_EQ(output.GetMode(), CByteStream::EMode::Replace);
        EXPECT_EQ(output.GetPath(), dir.Path("in"));
        EXPECT_EQ(ReadFileBytes(dir.Path("in")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    };
    carrier.SaveTo(dir.Path("in"));
    EXPECT_TRUE(bSaved);
    EXPECT_EQ(ReadFileBytes(dir.Path("in")), std::vector<uint8_t>{'n'});

    EXPECT_EQ(FailureText([&] { carrier.SaveTo(dir.Path("none/out")); }), Messages::kCouldNotOpen);
    EXPECT_EQ(FailureText([&] { carrier.SaveTo(std::unique_ptr<CByteStream>()); }), Messages::kWriteError);
    // Neither failed save may leave a file behind, under the wanted name or a temporary one.
    EXPECT_EQ(dir.ListNames(), std::vector<std::string>{"in"});
}

TEST(SampleValue, NeighboursLieWithinTheCarriersDistance) {
    CFakeCarrier carrier(2, 3);
    CPlainValue value(10);
    // The distance is inclusive and counts both ways: with 3, the value 10 reaches 7 and 13, but
    // not 6 or 14.
    EXPECT_TRUE(value.IsNeighbour(CPlainValue(13)));
    EXPECT_TRUE(value.IsNeighbour(CPlainValue(7)));
    EXPECT_TRUE(value.IsNeighbour(CPlainValue(10)));
    EXPECT_FALSE(value.IsNeighbour(CPlainValue(14)));
    EXPECT_FALSE(value.IsNeighbour(CPlainValue(6)));
}

TEST(NeighbourTables, ListEachValuesNeighboursByResidueNearestFirst) {
    CFakeCarrier carrier(2, 4);
    SValueList values({5, 1, 3, 7, 9, 6, 20});
    CNeighbourTables tables = carrier.BuildNeighbourTables(values.pointers);
    ASSERT_EQ(tables.size(), 2u);
    for (const auto& table : tables) ASSERT_EQ(table.size(), values.pointers.size());

    // Tables are addressed by residue first, then by the m_nIndex of the value that owns the row.
    auto list = [&](int nResidue, int32_t nValue) {
        return values.Numbers(tables[nResidue][values.Find(nValue)->m_nIndex]);
    };
    // Equal distances keep the order this quicksort leaves them in.
    EXPECT_EQ(list(1, 5), (std::vector<int32_t>{3, 7, 9, 1}));
    EXPECT_EQ(list(0, 5), (std::vector<int32_t>{6}));
    EXPECT_EQ(list(1, 6), (std::vector<int32_t>{7, 5, 9, 3}));
    // Empty because 6 is not listed as its own neighbour, and 20, the other even value, is 14
    // away.
    EXPECT_EQ(list(0, 6), (std::vector<int32_t>{}));
    EXPECT_EQ(list(1, 1), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(list(0, 1), (std::vector<int32_t>{}));
    EXPECT_EQ(list(1, 20), (std::vector<int32_t>{}));
    EXPECT_EQ(list(0, 20), (std::vector<int32_t>{}));
}

TEST(NeighbourTables, TwoEntriesAtEqualDistanceComeOutReversed) {
    CFakeCarrier carrier(2, 1);
    SValueList values({3, 5, 4});
    CNeighbourTables tables = carrier.BuildNeighbourTables(values.pointers);
    // 3 and 5 are both 1 away from 4 and went in as 3, 5. The reversed result pins down the order
    // at ties, which a stable sort would change.
    EXPECT_EQ(values.Numbers(tables[1][values.Find(4)->m_nIndex]), (std::vector<int32_t>{5, 3}));
}

TEST(NeighbourTables, NeverListTheRowsOwnValue) {
    CFakeCarrier carrier(3, 5);
    std::vector<int32_t> numbers;
    // 37 and 61 share no factor, so the 40 numbers are distinct and lie between -30 and 30: -30,
    // 7, -17 and so on. Negative values thus take part in the residues as well.
    for (int i = 0; i < 40; ++i) numbers.push_back((i * 37) % 61 - 30);
    SValueList values(numbers);
    CNeighbourTables tables = carrier.BuildNeighbourTables(values.pointers);
    ASSERT_EQ(tables.size(), 3u);
    for (const CSampleValue* pValue : values.pointers) {
        size_t nListed = 0;
        for (int r = 0; r < 3; ++r) {
            uint32_t nPrevious = 0;
            for (const CSampleValue* pEntry : tables[r][pValue->m_nIndex]) {
                EXPECT_NE(pEntry, pValue);
                EXPECT_EQ(pEntry->m_nResidue, r);
                EXPECT_TRUE(pValue->IsNeighbour(*pEntry));
                EXPECT_GE(pValue->Distance(*pEntry), nPrevious);
                nPrevious = pValue->Distance(*pEntry);
            }
            nListed += tables[r][pValue->m_nIndex].size();
        }
        size_t nNeighbours = 0;
        for (const CSampleValue* pOther : values.pointers)
            nNeighbours += pOther != pValue && pValue->IsNeighbour(*pOther);
        // The rows for the three residues together must be as long as a direct count of
        // neighbours, so an entry left out changes the sum.
        EXPECT_EQ(nListed, nNeighbours);
    }
}
