/*
 * Runs the program's info command on pictures made for each test and checks what it tells, both as
 * JSON and as plain text. Sample counts and capacities are measured against something other than
 * info itself: the coefficients read straight from the JPEG, or real hide and retrieve runs on the
 * same picture. The capacity tests take the figure from info, hide a message of exactly that size
 * and then one 64 bytes longer, so info and hide have to agree on a single limit.
 */
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliTest.h"
#include "base/Messages.h"

namespace {

constexpr char kPassword[] = "capacity";

class InfoCommand : public CCliTest {
protected:
    // Checks use EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failed run the parse still happens, and output that is not JSON makes it throw, which ends
    // the calling test as a failure.
    nlohmann::json DescribeAsJson(const std::vector<std::string>& arguments) {
        const SProcessResult result = Run(arguments, "");
        EXPECT_EQ(result.m_nExitStatus, 0) << Describe(arguments, result);
        EXPECT_EQ(result.m_strErr, "");
        return nlohmann::json::parse(result.m_strOut);
    }
};

// Counts by subtraction: all coefficients less those equal to zero. This gives the tests a sample
// count that owes nothing to the program's own counting.
uint64_t CountNonzero(const std::string& strPath) {
    const std::vector<int16_t> coefficients = ReadTestJpegFile(strPath).coefficients;
    return coefficients.size() - std::count(coefficients.begin(), coefficients.end(), 0);
}

TEST_F(InfoCommand, DescribesThePictureAndItsSamples) {
    const struct {
        const char* pszName;
        int nComponents;
        bool bSubsampled;
        const char* pszSampling;
        std::vector<std::string> componentSampling;
    } cases[] = {
        {"colour 4:2:0", 3, true, "4:2:0", {"2x2", "1x1", "1x1"}},
        {"colour 4:4:4", 3, false, "4:4:4", {"1x1", "1x1", "1x1"}},
        {"greyscale", 1, false, "greyscale", {"1x1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        STestJpegOptions options;
        // Neither 100 nor 60 is a multiple of 8, so the blocks at the right and bottom edges are
        // only partly picture. The size reported must be the picture's own, not one rounded up to
        // whole blocks such as 104 x 64.
        options.nWidth = 100;
        options.nHeight = 60;
        options.nComponents = c.nComponents;
        options.bSubsampled = c.bSubsampled;
        const std::string strPicture = MakeJpeg("picture.jpg", options);
        const nlohmann::json info = DescribeAsJson({"info", strPicture, "--json"});
        EXPECT_EQ(info.at("width"), 100);
        EXPECT_EQ(info.at("height"), 60);
        EXPECT_EQ(info.at("components"), c.nComponents);
        EXPECT_EQ(info.at("sampling"), c.pszSampling);
        // The vector becomes a JSON array for the comparison, so the number of components and
        // their order both count.
        EXPECT_EQ(info.at("component_sampling"), c.componentSampling);
        const uint64_t nSamples = CountNonzero(strPicture);
        EXPECT_EQ(info.at("samples"), nSamples);
        // Three samples carry one bit and the division rounds down: 1000 samples give 333 bits.
        EXPECT_EQ(info.at("capacity_bits"), nSamples / 3);
        EXPECT_TRUE(info.contains("capacity_bytes"));
    }
}

TEST_F(InfoCommand, DamagedPictureIsReportedWithoutCapacity) {
    for (const SDamagedPicture& picture : DamagedPictures()) {
        SCOPED_TRACE(picture.pszName);
        const std::string strPicture = MakeFile("cut.jpg", picture.strBytes);
        const nlohmann::json info = DescribeAsJson({"info", strPicture, "--json"});
        // The pointer is turned into a JSON string first, so this compares the text and not an
        // address.
        EXPECT_EQ(info.at("damaged"), picture.pszDamage);
        EXPECT_EQ(info.at("width"), 240);
        // The keys must be absent, not zero: a zero capacity is the answer for a sound picture
        // that is too small.
        EXPECT_FALSE(info.contains("capacity_bytes"));
        EXPECT_FALSE(info.contains("capacity_bits"));

        // Damage is something info describes, not a failure of info, so the exit status stays 0 in
        // the text form too.
        const SProcessResult result = Run({"info", strPicture}, "");
        ASSERT_EQ(result.m_nExitStatus, 0) << result.m_strErr;
        // The newlines on both sides make this match a whole line, so extra words after the damage
        // text would fail.
        EXPECT_NE(result.m_strOut.find(std::string("\nDamaged:   ") + picture.pszDamage + "\n"), std::string::npos)
            << result.m_strOut;
        EXPECT_EQ(result.m_strOut.find("Capacity:"), std::string::npos) << result.m_strOut;
    }
}

TEST_F(InfoCommand, TellsTheFiguresInWords) {
    STestJpegOptions options;
    options.nWidth = 480;
    options.nHeight = 320;
    const std::string strPicture = MakeJpeg("photo.jpg", options);
    const nlohmann::json info = DescribeAsJson({"info", strPicture, "--json"});
    const SProcessResult result = Run({"info", strPicture}, "");
    ASSERT_EQ(result.m_nExitStatus, 0) << result.m_strErr;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the output begins with this line.
    EXPECT_EQ(result.m_strOut.rfind(
                  "Picture:   480 x 320 pixels, 3 components, sampling 4:2:0 (2x2, 1x1, 1x1)\n", 0),
              0u)
        << result.m_strOut;
    const uint64_t nBytes = info.at("capacity_bytes");
    // The formatting below places exactly one comma, so it is right only from 1,000 to 999,999.
    // Another picture size has to keep the figure in that range.
    ASSERT_TRUE(nBytes >= 1000 && nBytes < 1000000) << nBytes;
    // Adding 1000 and dropping the first digit keeps leading zeros: 12045 gives "12", then 1045
    // cut to "045", so "12,045".
    const std::string strBytes =
        std::to_string(nBytes / 1000) + "," + std::to_string(nBytes % 1000 + 1000).substr(1);
    EXPECT_NE(
        result.m_strOut.find("a message of up to " + strBytes + " bytes surely fits (stored as \"stdin\")"),
        std::string::npos)
        << result.m_strOut;
    EXPECT_NE(result.m_strOut.find("typed text compresses, so a longer text usually fits too."),
              std::string::npos);
}

TEST_F(InfoCommand, LongerStoredNameLeavesLessRoom) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const uint64_t nDefault = DescribeAsJson({"info", strPicture, "--json"}).at("capacity_bytes");
    // Only the last part of the path is stored as the name, so the folder must not show in
    // message_name or count against the capacity.
    const nlohmann::json named = DescribeAsJson(
        {"info", strPicture, "--json", "--message-name", "some/folder/" + std::string(100, 'n')});
    EXPECT_EQ(named.at("message_name"), std::string(100, 'n'));
    // The long name has 95 characters more than the default "stdin", and 90 leaves a little slack.
    // A hundred equal letters would compress to far less, so the figure must not count on that.
    // The subtraction is unsigned: the default figure has to be at least 90 or it would wrap
    // round.
    EXPECT_LT(named.at("capacity_bytes").get<uint64_t>(), nDefault - 90);
}

TEST_F(InfoCommand, PictureTooSmallForAnyMessageSaysSo) {
    STestJpegOptions tiny;
    tiny.nWidth = 16;
    tiny.nHeight = 16;
    const std::string strPicture = MakeJpeg("tiny.jpg", tiny);
    // Having no room is still a successful description: the key is present with the value 0.
    EXPECT_EQ(DescribeAsJson({"info", strPicture, "--json"}).at("capacity_bytes"), 0);
    const SProcessResult result = Run({"info", strPicture}, "");
    EXPECT_NE(result.m_strOut.find("no message is sure to fit"), std::string::npos) << result.m_strOut;
}

TEST_F(InfoCommand, NonPictureFailsWithTheEngineMessageAndWhatToDo) {
    // The content starts with the two letters of a real bitmap, so neither they nor the file's
    // extension may be enough to pass it as a picture.
    const std::vector<std::string> arguments = {"info", MakeFile("picture.bmp", "BM not really a bitmap")};
    const SProcessResult result = Run(arguments, "");
    EXPECT_FAILURE_LINE(arguments, result,
                        ErrorLine(Messages::kFormatNotSupported, Path("picture.bmp")) +
                            DetailLine(Messages::kNotAPictureHint));
}

// A picture of another format is described as hide takes it: encoded as a
// JPEG at the default quality, with that JPEG's samples.
TEST_F(InfoCommand, OtherFormatsAreToldAsHideWouldEncodeThem) {
    const std::string strPng = Path("drawing.png");
    QImage drawing(200, 120, QImage::Format_RGB32);
    // Red and green are wrapped at 256 because they run past it (7 * 199 + 119 is 1512), while
    // blue stays below 120. The changing pattern gives the encoded JPEG plenty of nonzero samples
    // to compare.
    for (int y = 0; y < drawing.height(); ++y)
        for (int x = 0; x < drawing.width(); ++x)
            drawing.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * y) % 256, y));
    ASSERT_TRUE(drawing.save(QString::fromStdString(strPng)));
    const nlohmann::json info = DescribeAsJson({"info", strPng, "--json"});
    EXPECT_EQ(info.at("reencoded"), true);
    EXPECT_EQ(info.at("quality"), 92);
    EXPECT_EQ(info.at("width"), 200);
    const std::vector<std::string> hide = {
        "hide", strPng, "-o", Path("out.jpg"), "-m", MakeFile("m.txt", "x"), "--json"};
    const SProcessResult hidden = Run(hide, "pw");
    ASSERT_EQ(hidden.m_nExitStatus, 0) << Describe(hide, hidden);
    // Equal counts tie info's figure to the JPEG that hide really made from the same drawing.
    EXPECT_EQ(nlohmann::json::parse(hidden.m_strOut).at("samples"), info.at("samples"));
    const SProcessResult text = Run({"info", strPng}, "");
    EXPECT_EQ(
        text.m_strOut.rfind("Format:    not a JPEG file; hide first saves it as a JPEG at quality 92", 0), 0u)
        << text.m_strOut;
    // The counterpart: a picture that is a JPEG already must not be marked as encoded again.
    EXPECT_EQ(DescribeAsJson({"info", MakeJpeg("photo.jpg"), "--json"}).at("reencoded"), false);
}

// The figure is tight: incompressible content of exactly that size fits, and
// 64 bytes more does not, for the default name and for a long one.
TEST_F(InfoCommand, CapacityFigureHoldsExactly) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    // The name travels compressed with the message: it must not compress either.
    std::string strLongName = RandomBytes(60, 11);
    // Maps each random byte to a letter. Without the cast to unsigned, a byte such as 200 could be
    // read as -56 and give a remainder of -4, which is no letter; as 200 it gives 18, the letter
    // "s".
    for (char& c : strLongName) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 26);
    const struct {
        const char* pszName;
        std::string strMessageName;  // empty: standard input
    } cases[] = {{"standard input", ""}, {"long file name", strLongName}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> info = {"info", strPicture, "--json"};
        if (!c.strMessageName.empty()) info.insert(info.end(), {"--message-name", c.strMessageName});
        const uint64_t nCapacity = DescribeAsJson(info).at("capacity_bytes");
        ASSERT_GT(nCapacity, 0u);

        // The exact size has to come first: its output is removed afterwards, so the larger run
        // starts with no output file.
        for (const uint64_t nSize : {nCapacity, nCapacity + 64}) {
            const bool bFits = nSize == nCapacity;
            SCOPED_TRACE(bFits ? "exact size" : "64 bytes more");
            // Seeding with the size makes the content the same on each test run, so a failure can
            // be repeated.
            const std::string strMessage = RandomBytes(nSize, static_cast<uint32_t>(nSize));
            const std::string strOutput = Path("out.jpg");
            std::vector<std::string> hide = {"hide", strPicture, "-o", strOutput, "-q"};
            std::string strInput = strMessage;
            if (!c.strMessageName.empty()) {
                // The file is created under the very name that was given to info, so hide stores a
                // name of the length the figure allowed for.
                hide.insert(hide.end(), {"-m", MakeFile(c.strMessageName, strMessage)});
                strInput.clear();
            }
            const SProcessResult hidden = Run(hide, kPassword, strInput);
            if (bFits) {
                ASSERT_EQ(hidden.m_nExitStatus, 0) << Describe(hide, hidden);
                const SProcessResult retrieved = Run({"retrieve", strOutput}, kPassword);
                // Comparing inside EXPECT_TRUE keeps a failure from printing the whole random
                // message.
                EXPECT_TRUE(retrieved.m_strOut == strMessage) << Describe({"retrieve"}, retrieved);
                // Without this the check that the failed hide wrote nothing would find the file
                // left by the successful one.
                std::remove(strOutput.c_str());
            } else {
                // The refusal has to quote the same capacity that info gave, beside the size that
                // was asked for.
                EXPECT_FAILURE_LINE(hide, hidden, TooSmallLine(strPicture, nSize, nCapacity));
                EXPECT_FALSE(std::ifstream(strOutput).good()) << "nothing may be written";
            }
        }
    }
}

// The sealed record's figure holds the same way for hide --stealth, and it is
// the default record's figure that the text reports.
TEST_F(InfoCommand, StealthCapacityFigureHoldsExactly) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const nlohmann::json info = DescribeAsJson({"info", strPicture, "--json"});
    const uint64_t nCapacity = info.at("capacity_bytes_stealth");
    // The stealth figure must be strictly larger, so a build that reported the default figure
    // under both keys would fail here.
    EXPECT_GT(nCapacity, info.at("capacity_bytes").get<uint64_t>());
    for (const uint64_t nSize : {nCapacity, nCapacity + 64}) {
        const bool bFits = nSize == nCapacity;
        SCOPED_TRACE(bFits ? "exact size" : "64 bytes more");
        const std::string strMessage = RandomBytes(nSize, static_cast<uint32_t>(nSize));
        const std::string strOutput = Path("out.jpg");
        // With no -m the message comes from standard input, which matches the figure taken above
        // without --message-name.
        const std::vector<std::string> hide = {"hide", strPicture, "-o", strOutput, "-q", "--stealth"};
        const SProcessResult hidden = Run(hide, kPassword, strMessage);
        if (bFits) {
            ASSERT_EQ(hidden.m_nExitStatus, 0) << Describe(hide, hidden);
            // Retrieve gets no option about stealth: the password alone has to be enough to read
            // the record back.
            const SProcessResult retrieved = Run({"retrieve", strOutput}, kPassword);
            EXPECT_TRUE(retrieved.m_strOut == strMessage) << Describe({"retrieve"}, retrieved);
            std::remove(strOutput.c_str());
        } else {
            EXPECT_FAILURE_LINE(hide, hidden, TooSmallLine(strPicture, nSize, nCapacity));
            EXPECT_FALSE(std::ifstream(strOutput).good()) << "nothing may be written";
        }
    }
}

}  // namespace

TEST_F(InfoCommand, ListsTheMetadataSegmentsInFileOrder) {
    STestJpegOptions options = DefaultPicture();
    options.bComment = true;
    options.bExif = true;
    const std::string strPicture = MakeJpeg("photo.jpg", options);
    // Sizes count the whole segment with its two marker bytes: a JFIF header has a length field of
    // 16, so 18 is expected. Array order matters in the comparison, which is what checks the file
    // order.
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"marker": "APP0", "identifier": "JFIF", "size": 18},
        {"marker": "COM", "identifier": "", "size": 21},
        {"marker": "APP1", "identifier": "Exif", "size": 20}])");
    EXPECT_EQ(DescribeAsJson({"info", strPicture, "--json"}).at("metadata"), expected);
    const SProcessResult result = Run({"info", strPicture}, "");
    EXPECT_NE(
        result.m_strOut.find("\nMetadata:  APP0 JFIF (18 bytes), COM (21 bytes), APP1 Exif (20 bytes)\n"),
        std::string::npos)
        << result.m_strOut;

    // The same options with both extras turned off leave a single segment, so the list must not
    // hold entries the file lacks.
    options.bComment = false;
    options.bExif = false;
    const std::string strPlain = MakeJpeg("plain.jpg", options);
    EXPECT_EQ(DescribeAsJson({"info", strPlain, "--json"}).at("metadata").size(), 1u) << "libjpeg's JFIF";
}
