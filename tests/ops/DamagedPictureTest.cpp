/*
 * Feeds damaged and whole JPEGs to the describe, hide and retrieve operations. A damaged picture
 * is described together with the decoder's own warning and is refused for hiding, without a file
 * being written, while retrieval still works if the part that carries the message is there. The
 * damage is made by editing the bytes of generated pictures, and each case names the warning it
 * has to raise, or none.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "ops/RetrieveJob.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// These are libjpeg's own warning texts, so the comparisons depend on the decoder library keeping
// its wording.
constexpr char kPrematureEnd[] = "Premature end of JPEG file";
constexpr char kCorruptData[] = "Corrupt JPEG data: premature end of data segment";

std::vector<uint8_t> Photo(bool bProgressive) {
    return MakeTestJpeg({.nWidth = 160, .nHeight = 120, .bProgressive = bProgressive});
}

// Works on its own copy, so one photo can serve several cases. The callers keep fewer bytes than
// there are; a larger nKept would pad with zeros.
std::vector<uint8_t> CutAt(std::vector<uint8_t> jpeg, size_t nKept) {
    jpeg.resize(nKept);
    return jpeg;
}

// A restart marker amid coded data that has none: the decoder ends the scan
// there and leaves the rest of the picture grey.
std::vector<uint8_t> WithMarkerInCodedData(std::vector<uint8_t> jpeg) {
    // Moves on until neither neighbour of the gap is 0xFF, because 0xFF and the byte after it
    // belong together: splitting a stuffed FF 00 would change more than the one marker that is
    // wanted.
    size_t nAt = jpeg.size() * 3 / 5;
    while (jpeg[nAt - 1] == 0xFF || jpeg[nAt] == 0xFF) ++nAt;
    jpeg.insert(jpeg.begin() + long(nAt), {0xFF, 0xD5});
    return jpeg;
}

// Bytes between the JFIF segment and the next one, which every decoder skips
// with a warning: they carry nothing, and the picture is whole.
std::vector<uint8_t> WithStrayHeaderBytes(std::vector<uint8_t> jpeg) {
    // Two bytes of start marker and two of segment marker come first, then a big-endian length
    // that counts itself. A JFIF segment of length 16 thus ends at 4 + 16 = 20.
    const size_t nJfifEnd = 4 + ((size_t(jpeg[4]) << 8) | jpeg[5]);
    jpeg.insert(jpeg.begin() + long(nJfifEnd), {'x', 'y', 'z'});
    return jpeg;
}

struct SDamageCase {
    const char* pszName;
    std::vector<uint8_t> jpeg;
    std::string strDamage;  // empty: whole
};

std::vector<SDamageCase> DamageCases() {
    const std::vector<uint8_t> baseline = Photo(false);
    const std::vector<uint8_t> progressive = Photo(true);
    return {
        {"baseline cut short", CutAt(baseline, baseline.size() * 3 / 5), kPrematureEnd},
        {"progressive cut short", CutAt(progressive, progressive.size() * 3 / 5), kPrematureEnd},
        {"only the end marker missing", CutAt(baseline, baseline.size() - 2), kPrematureEnd},
        {"marker amid the coded data", WithMarkerInCodedData(baseline), kCorruptData},
        {"stray bytes between header segments", WithStrayHeaderBytes(baseline), ""},
        {"whole", baseline, ""},
    };
}

}  // namespace

TEST(DamagedPicture, IsToldByTheDecodersWordsAndOffersNothingToHideIn) {
    CTempDir dir;
    const std::string strMessage = dir.Path("m.txt");
    WriteFileBytes(strMessage, std::string("a short note"));
    for (const SDamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.pszName);
        const std::string strPicture = dir.Path("picture.jpg");
        const std::string strOutput = dir.Path("out.jpg");
        WriteFileBytes(strPicture, c.jpeg);
        EXPECT_EQ(DescribePicture(strPicture).m_strDamage, c.strDamage);

        CHideJob job;
        // Stays as it is if neither call throws, so a finished hide and a refusal are told apart
        // below.
        std::string strText = "(no failure)";
        std::string strDetail;
        try {
            job.Prepare(strPicture, strMessage, "pw");
            job.Run(strOutput);
        } catch (const CEngineException& e) {
            strText = e.GetText();
            strDetail = e.GetDetail();
        }
        job.Release();
        if (c.strDamage.empty()) {
            EXPECT_EQ(strText, "(no failure)");
            EXPECT_EQ(ReadTestJpegFile(strOutput).nWidth, 160u);
        } else {
            EXPECT_EQ(strText, Messages::kJpegReadPrefix + c.strDamage);
            EXPECT_EQ(strDetail, Messages::kPictureDamaged);
            EXPECT_EQ(dir.ListNames(), (std::vector<std::string>{"m.txt", "picture.jpg"})) << "nothing is written";
        }
        EXPECT_EQ(ReadFileBytes(strPicture), c.jpeg) << "the input stays as it was";
        // Clears the output of a whole case, so that the exact folder listing does not depend on
        // the order of the cases. After a refusal there is nothing to remove, and the result is
        // ignored.
        std::remove(strOutput.c_str());
    }
}

// A picture that lost only what follows the message (here its end marker)
// still gives the message back.
TEST(DamagedPicture, StillGivesBackAMessageInThePartThatRemains) {
    CTempDir dir;
    const std::string strPicture = dir.Path("photo.jpg");
    const std::string strMessage = dir.Path("m.txt");
    const std::string strHidden = dir.Path("hidden.jpg");
    WriteFileBytes(strPicture, Photo(false));
    WriteFileBytes(strMessage, std::string("still here"));
    CHideJob job;
    job.Prepare(strPicture, strMessage, "pw");
    job.Run(strHidden);
    job.Release();
    const std::vector<uint8_t> hidden = ReadFileBytes(strHidden);
    // Drops just the two bytes of the end marker; the coded data stays complete.
    WriteFileBytes(strHidden, CutAt(hidden, hidden.size() - 2));

    EXPECT_EQ(DescribePicture(strHidden).m_strDamage, kPrematureEnd);
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strHidden, "pw").Run();
    EXPECT_EQ(std::string(pPayload->GetMessage().begin(), pPayload->GetMessage().end()), "still here");
}
