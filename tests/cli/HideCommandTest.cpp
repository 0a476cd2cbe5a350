/*
 * Runs murvane-cli's hide command as a separate process and judges it by exit status, both output
 * streams and the files it leaves. A typical test makes a picture and a message in the fixture's
 * folder, hides one in the other, and reads the written picture back with retrieve, so the two
 * commands check each other. Run passes a password and optional standard input; RunWithOptions is
 * for tests that set the environment themselves or leave the password out to show that a refusal
 * comes before it is needed. Refusals expect status 1 for a failed operation and 2 for wrong
 * usage. Folder listings then show that nothing was left behind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "CliTest.h"
#include "base/Messages.h"
#include "support/CoefficientTrace.h"

namespace {

// Tests about wrong or empty passwords pass their own instead of this one.
constexpr char kPassword[] = "correct horse";
// Opens both the normal and the verbose report; with -q nothing is printed.
constexpr char kSuccessLine[] = "Messages are hidden successfully!";

// One row of the round-trip table. strFileName names the message file and, with ".jpg" added, the
// output picture, so it must differ between rows: one of the outputs is read again after the loop.
struct SMessageCase {
    const char* pszName;
    std::string strFileName;
    std::string strBytes;
};

// Gives 768 bytes in which each of the 256 values occurs three times, so a byte that is treated
// specially on the way in or out shows up as a difference.
std::string EveryByteValue() {
    std::string strBytes;
    for (int nRound = 0; nRound < 3; ++nRound) {
        // 7 is odd, so n * 7 modulo 256 takes each value once per round: 0, 7, 14, and at n = 37,
        // where 259 wraps, 3. Adding nRound shifts the next round to 1, 8, 15, so the rounds are
        // not plain repeats.
        for (int n = 0; n < 256; ++n) strBytes.push_back(static_cast<char>((n * 7 + nRound) & 0xFF));
    }
    return strBytes;
}

// Looks for the two-byte marker that begins a JPEG file. The casts matter where char is signed,
// since 0xFF would be -1 there and never equal 255; the size is tested first so that a shorter
// string is not indexed.
bool StartsAsJpeg(const std::string& strBytes) {
    return strBytes.size() >= 2 && static_cast<uint8_t>(strBytes[0]) == 0xFF &&
           static_cast<uint8_t>(strBytes[1]) == 0xD8;
}

// Despite the name it writes whatever format pszFormat tells Qt to write; the cut-short test uses
// it for BMP. A failed save ends only this function, since ASSERT_TRUE returns from the function
// it stands in, so the caller goes on.
void WritePhotoLikePng(const std::string& strPath, const char* pszFormat = "PNG") {
    QImage image(200, 150, QImage::Format_RGB32);
    // A fixed seed gives the same pixels on every run.
    std::mt19937 generator(7);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The noise is 0 to 39 and is shared by red and green, while blue stays a smooth
            // slope. The remainders keep the values within a colour's range: at y = 149 with noise
            // 39 green is 337, which becomes 81.
            const int nNoise = static_cast<int>(generator() % 40);
            image.setPixelColor(x, y, QColor((x + nNoise) % 256, (y * 2 + nNoise) % 256, (x + y) % 256));
        }
    }
    ASSERT_TRUE(image.save(QString::fromStdString(strPath), pszFormat));
}

// A GIF of four colours, 200 x 150, which Qt cannot write: each two pixels
// coded as two literal codes after a clear code, so every code takes 3 bits.
std::string MakeGif() {
    constexpr int kWidth = 200;
    constexpr int kHeight = 150;
    // The lengths are given because the literals hold zero bytes, at which a plain C string would
    // end. The size is written low byte first, \xC8\x00 for 200 and \x96\x00 for 150, here and
    // again in the third literal, so all of these must change together with kWidth and kHeight.
    std::string strGif("GIF89a\xC8\x00\x96\x00\x81\x00\x00", 13);
    strGif += std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
    strGif += std::string("\x2C\x00\x00\x00\x00\xC8\x00\x96\x00\x00\x02", 11);
    std::string strCodes;
    uint32_t nBits = 0;
    int nBitCount = 0;
    // Packs 3-bit codes into bytes, the first code in the lowest bits. Codes 4, 1 and 2 give 4 + 8
    // + 128 = 0x8C with one bit left over, which stays in nBits for the next call. At most 7 bits
    // wait between calls, so nBits cannot overflow.
    auto put = [&](uint32_t nCode) {
        nBits |= nCode << nBitCount;
        nBitCount += 3;
        while (nBitCount >= 8) {
            strCodes += static_cast<char>(nBits & 0xFF);
            nBits >>= 8;
            nBitCount -= 8;
        }
    };
    std::mt19937 generator(5);
    // Each round codes two pixels in 9 bits, so 15000 rounds cover the 30000 pixels in 135000
    // bits, exactly 16875 bytes.
    for (int n = 0; n < kWidth * kHeight; n += 2) {
        // The clear code resets the decoder's table before it grows enough to need wider codes.
        // Without it the fixed width of 3 bits would soon be wrong.
        put(4);
        put(generator() % 4);
        put(generator() % 4);
    }
    // The end code. As the pixels fill whole bytes, its 3 bits are left over and the next line
    // writes them as a byte of their own, the 16876th.
    put(5);
    if (nBitCount > 0) strCodes += static_cast<char>(nBits & 0xFF);
    // GIF data comes in blocks led by a length byte, so none may be longer than 255 bytes. The
    // 16876 bytes make 66 full blocks and one of 46.
    for (size_t i = 0; i < strCodes.size(); i += 255) {
        const std::string strBlock = strCodes.substr(i, 255);
        strGif += static_cast<char>(strBlock.size());
        strGif += strBlock;
    }
    // An empty block ends the picture data and the last byte ends the file.
    strGif += std::string("\x00\x3B", 2);
    return strGif;
}

// Adds to the general CLI fixture the two steps most tests here share, both with kPassword: a hide
// followed by a retrieve, and a question for the stored file name.
class HideCommand : public CCliTest {
protected:
    // Runs the hide, then retrieves from strCarrier to standard output.
    void ExpectRoundTrip(const std::string& strCarrier, const std::vector<std::string>& hideArguments,
                         const std::string& strInput, const std::string& strExpected) {
        // strInput becomes the program's standard input; callers that give the message with -m
        // pass an empty string.
        const SProcessResult hidden = Run(hideArguments, kPassword, strInput);
        // Stops here if the hide failed, since a retrieve would only add a second, misleading
        // failure. This leaves the helper only; the calling test carries on.
        ASSERT_EQ(hidden.m_nExitStatus, 0) << Describe(hideArguments, hidden);
        const std::vector<std::string> retrieveArguments = {"retrieve", strCarrier};
        const SProcessResult retrieved = Run(retrieveArguments, kPassword);
        EXPECT_SUCCESS(retrieveArguments, retrieved);
        EXPECT_EQ(retrieved.m_strOut, strExpected);
        // The message must be the whole of standard output, with no remark on either stream.
        EXPECT_EQ(retrieved.m_strErr, "");
    }

    // The name comes back as the program prints it, line end included, so callers compare with
    // "data.bin\n".
    std::string StoredName(const std::string& strCarrier) {
        const std::vector<std::string> arguments = {"retrieve", strCarrier, "--name"};
        const SProcessResult result = Run(arguments, kPassword);
        EXPECT_SUCCESS(arguments, result);
        return result.m_strOut;
    }
};

// The rows are contents that text handling would spoil: leading zero bytes, at which a C string
// ends, values above 127, and a message of no bytes at all, which must still count as a message.
TEST_F(HideCommand, RoundTripsMessageFilesByteForByte) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const SMessageCase cases[] = {
        {"text", "notes.txt", "Meet at noon.\nBring the map.\n"},
        {"every byte value", "data.bin", EveryByteValue()},
        {"zero bytes first", "zeros.bin", std::string(40, '\0') + "after the zeros"},
        {"empty", "empty.txt", ""},
    };
    for (const SMessageCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strMessage = MakeFile(c.strFileName, c.strBytes);
        const std::string strOutput = Path(c.strFileName + ".jpg");
        ExpectRoundTrip(strOutput, {"hide", strPicture, "-o", strOutput, "-m", strMessage, "-q"}, "",
                        c.strBytes);
    }
    // The message was given by its path, yet only the last part of it is stored. This reads the
    // picture that the second row left behind.
    EXPECT_EQ(StoredName(Path("data.bin.jpg")), "data.bin\n");
}

// The picture is decoded once per hide, also where the message's size is
// judged against it before the password is asked for: the only other decode
// is the check that reads the written file back.
TEST_F(HideCommand, DecodesThePictureOnce) {
#ifndef MURVANE_DECODER_COUNT_LIBRARY
    GTEST_SKIP() << "a sanitized program cannot have a library loaded before the sanitizer's";
#else
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strMessage = MakeFile("notes.txt", "Meet at noon.\n");
    // The preloaded library opens this file with "w" when the program ends, so each round's count
    // replaces the last one rather than adding to it.
    const std::string strCount = Path("decodes.txt");
    // Both kinds of record are tried, as each must manage with the same number of decodes.
    for (const bool bStealth : {false, true}) {
        SCOPED_TRACE(bStealth ? "sealed record" : "standard record");
        const std::string strOutput = Path("out.jpg");
        std::vector<std::string> arguments = {"hide", strPicture, "-o", strOutput, "-m", strMessage};
        if (bStealth) arguments.push_back("--stealth");
        SProcessOptions options;
        options.m_environment = {{"MURVANE_PASSWORD", kPassword},
                                 {"LD_PRELOAD", MURVANE_DECODER_COUNT_LIBRARY},
                                 {"MURVANE_DECODER_COUNT_FILE", strCount}};
        const SProcessResult hidden = RunWithOptions(arguments, options);
        ASSERT_EQ(hidden.m_nExitStatus, 0) << Describe(arguments, hidden);
        // A separate decode for judging the message's size would make this 3; leaving out the
        // check of the written file would make it 1.
        EXPECT_EQ(ReadFile(strCount), "2\n") << "the picture, then the written file";
        EXPECT_EQ(Run({"retrieve", strOutput}, kPassword).m_strOut, "Meet at noon.\n");
    }
#endif
}

// A sealed record gives its message back with the password; with any other
// password the picture answers exactly as the same picture without a message.
TEST_F(HideCommand, StealthRecordsReadBackAndAWrongPasswordLooksLikeNoMessage) {
    // The kinds of JPEG layout a sealed record has to work with: colour with and without
    // subsampling, a single component, and progressive coding.
    const struct {
        const char* pszName;
        int nComponents;
        bool bSubsampled;
        bool bProgressive;
    } cases[] = {
        {"4:2:0", 3, true, false},
        {"4:4:4", 3, false, false},
        {"greyscale", 1, false, false},
        {"progressive", 3, true, true},
    };
    const std::string strMessage = MakeFile("secret.txt", "Only the password knows this is here.\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        STestJpegOptions options = DefaultPicture();
        options.nComponents = c.nComponents;
        options.bSubsampled = c.bSubsampled;
        options.bProgressive = c.bProgressive;
        // Both pictures keep their names from round to round and are overwritten, which is why the
        // listing at the end of each round always has the same three names.
        const std::string strPicture = MakeJpeg("photo.jpg", options);
        const std::string strOutput = Path("stealth.jpg");
        ExpectRoundTrip(strOutput, {"hide", strPicture, "-o", strOutput, "-m", strMessage, "--stealth", "-q"},
                        "", "Only the password knows this is here.\n");

        const std::vector<std::string> retrieveWrong = {"retrieve", strOutput, "-o", Path("out.txt")};
        const SProcessResult wrong = Run(retrieveWrong, "another password");
        // The control: the same picture before anything was hidden in it, asked with the same
        // wrong password.
        const SProcessResult clean = Run({"retrieve", strPicture, "-o", Path("out.txt")}, "another password");
        EXPECT_FAILURE_TEXT(retrieveWrong, wrong, Messages::kCouldNotRetrieve);
        EXPECT_EQ(wrong.m_nExitStatus, clean.m_nExitStatus);
        EXPECT_EQ(wrong.m_strOut, clean.m_strOut);
        // The two runs were given different picture paths, so equal text also means that the error
        // does not name the picture.
        EXPECT_EQ(wrong.m_strErr, clean.m_strErr);
        // out.txt must be missing: a retrieve that finds nothing does not create its output file.
        EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"photo.jpg", "secret.txt", "stealth.jpg"}));
    }
}

// Leaving out -m and giving "-m -" must mean the same. As there is no file to take a name from,
// the record stores "stdin".
TEST_F(HideCommand, ReadsStandardInputAsAMessageNamedStdin) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    // Ends in ten zero bytes, which would be lost if the input were trimmed or measured as a C
    // string.
    const std::string strMessage = RandomBytes(700, 3) + std::string(10, '\0');
    const std::vector<std::vector<std::string>> optionSets = {{}, {"-m", "-"}};
    for (const auto& extra : optionSets) {
        SCOPED_TRACE(extra.empty() ? "no -m" : "-m -");
        const std::string strOutput = Path(extra.empty() ? "a.jpg" : "b.jpg");
        std::vector<std::string> arguments = {"hide", strPicture, "-o", strOutput};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ExpectRoundTrip(strOutput, arguments, strMessage, strMessage);
        EXPECT_EQ(StoredName(strOutput), "stdin\n");
        EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
    }
}

// A PNG has no JPEG coefficients to hide in, so it is encoded as a JPEG without --reencode being
// given.
TEST_F(HideCommand, ReencodesAPngPictureThroughTheImagePass) {
    const std::string strPng = Path("drawing.png");
    WritePhotoLikePng(strPng);
    const std::string strOutput = Path("drawing.jpg");
    ExpectRoundTrip(strOutput, {"hide", strPng, "-o", strOutput, "-m", MakeFile("m.txt", "from a PNG")}, "",
                    "from a PNG");
    EXPECT_TRUE(StartsAsJpeg(ReadFile(strOutput)));
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

// Without --reencode the samples are the input's own coefficients; with it the
// picture is encoded anew at the quality asked for, which changes them.
TEST_F(HideCommand, ReencodesAJpegPictureOnlyWhenAsked) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::vector<std::string> info = {"info", strPicture, "--json"};
    const SProcessResult described = Run(info, "");
    ASSERT_EQ(described.m_nExitStatus, 0) << Describe(info, described);
    // The baseline for both hides below: the number of samples info counts in the untouched
    // picture.
    const uint64_t nInputSamples = nlohmann::json::parse(described.m_strOut).at("samples").get<uint64_t>();
    const std::string strMessage = MakeFile("m.txt", "quality test");

    const std::vector<std::string> direct = {"hide", strPicture, "-o",    Path("direct.jpg"),
                                             "-m",   strMessage, "--json"};
    const SProcessResult directResult = Run(direct, kPassword);
    ASSERT_EQ(directResult.m_nExitStatus, 0) << Describe(direct, directResult);
    // An equal count shows that the picture was not encoded again on the way.
    EXPECT_EQ(nlohmann::json::parse(directResult.m_strOut).at("samples").get<uint64_t>(), nInputSamples);

    const std::string strOutput = Path("reencoded.jpg");
    const std::vector<std::string> reencoded = {"hide",     strPicture, "-o",         strOutput,   "-m",
                                                strMessage, "--json",   "--reencode", "--quality", "30"};
    const SProcessResult reencodedResult = Run(reencoded, kPassword);
    ASSERT_EQ(reencodedResult.m_nExitStatus, 0) << Describe(reencoded, reencodedResult);
    // Lower quality means coarser quantization, which rounds more coefficients to zero. Samples
    // are the coefficients that are not zero, as JsonReportsTheChangesMade checks, so there must
    // be fewer of them.
    EXPECT_LT(nlohmann::json::parse(reencodedResult.m_strOut).at("samples").get<uint64_t>(), nInputSamples);
    const SProcessResult retrieved = Run({"retrieve", strOutput}, kPassword);
    EXPECT_EQ(retrieved.m_strOut, "quality test");
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

// The text file serves as both picture and message. As a message it would be fine, so the failure
// can only come from its use as a picture.
TEST_F(HideCommand, PictureTheImagePassCannotReadFailsWithItsMessage) {
    const std::string strNotAPicture = MakeFile("notes.txt", "not a picture at all");
    const std::string strOutput = Path("out.jpg");
    const std::vector<std::string> arguments = {"hide",    strNotAPicture, "-o",
                                                strOutput, "-m",           strNotAPicture};
    const SProcessResult result = Run(arguments, kPassword);
    // Status 1, not 2: the command line was in order and the work itself failed. The rfind from
    // position 0 below tests only whether the text starts with the given words.
    EXPECT_EQ(result.m_nExitStatus, 1) << Describe(arguments, result);
    // "Load image failed:\n%x - %s": Qt's code in hex and its text, on one line.
    EXPECT_EQ(result.m_strErr.rfind("murvane-cli: " + strNotAPicture + ": Load image failed: ", 0), 0u)
        << result.m_strErr;
    // Only the separator between code and text is looked for, as both of those come from Qt.
    EXPECT_NE(result.m_strErr.find(" - "), std::string::npos) << result.m_strErr;
    EXPECT_EQ(result.m_strOut, "");
    EXPECT_EQ(m_folder.ListNames(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

// Qt's BMP and GIF readers give back what they read of a file that ends
// early. The whole files get past the image pass to the password, which none
// is given for here.
TEST_F(HideCommand, PictureOfAnotherFormatCutShortIsRefused) {
    const std::string strMessage = MakeFile("m.txt", "hello");
    for (const char* pszFormat : {"BMP", "GIF"}) {
        SCOPED_TRACE(pszFormat);
        const std::string strWhole = Path(std::string("whole.") + pszFormat);
        // Qt can read GIF but not write it, so this one file is built by hand.
        if (std::string(pszFormat) == "GIF")
            MakeFile(std::string("whole.") + pszFormat, MakeGif());
        else
            WritePhotoLikePng(strWhole, pszFormat);
        const std::string strBytes = ReadFile(strWhole);
        const std::vector<std::string> whole = {"hide", strWhole, "-o", Path("out.jpg"), "-m", strMessage};
        // The control for the cuts below: status 2 is the missing password, so the whole file was
        // accepted as a picture and the later refusals are due to the cut alone.
        EXPECT_EQ(RunWithOptions(whole, {}).m_nExitStatus, 2) << "asks for the password";
        // One cut loses half the picture, the other hardly anything. In the GIF the last three
        // bytes are the end code, the empty block and the closing byte, so every pixel is still
        // there and the file must be refused all the same.
        for (const size_t nKept : {strBytes.size() / 2, strBytes.size() - 3}) {
            const std::string strCut = MakeFile(std::string("cut.") + pszFormat, strBytes.substr(0, nKept));
            const std::vector<std::string> arguments = {"hide", strCut, "-o", Path("out.jpg"), "-m", strMessage};
            EXPECT_FAILURE_LINE(arguments, RunWithOptions(arguments, {}),
                                ErrorLine("Load image failed: 4 - The picture is damaged: the file ends before the "
                                          "picture does. Choose an undamaged copy.",
                                          strCut));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out.jpg")));
}

// Refused before any password is asked for: none is given here, and asking
// for one would end in a usage error instead.
TEST_F(HideCommand, DamagedPictureIsRefusedBeforeThePassword) {
    const std::string strMessage = MakeFile("m.txt", "hello");
    for (const SDamagedPicture& picture : DamagedPictures()) {
        SCOPED_TRACE(picture.pszName);
        const std::string strPicture = MakeFile("cut.jpg", picture.strBytes);
        // The direct way and the re-encoding way must refuse the picture with the same words.
        for (const bool bReencode : {false, true}) {
            std::vector<std::string> arguments = {"hide", strPicture, "-o", Path("out.jpg"), "-m", strMessage};
            if (bReencode) arguments.push_back("--reencode");
            const SProcessResult result = RunWithOptions(arguments, {});
            EXPECT_FAILURE_LINE(arguments, result,
                                ErrorLine(std::string(Messages::kJpegReadPrefix) + picture.pszDamage, strPicture) +
                                    "  " + Messages::kPictureDamaged + "\n");
            // The same command again, now with --json added to whatever the round already had: the
            // hint that stood on the second line of standard error is the "detail" field here.
            arguments.push_back("--json");
            const SProcessResult json = RunWithOptions(arguments, {});
            const nlohmann::json error = nlohmann::json::parse(json.m_strOut).at("error");
            EXPECT_EQ(error.at("code"), "unreadable-picture");
            EXPECT_EQ(error.at("detail"), Messages::kPictureDamaged);
        }
        // The refused input must still have its original bytes.
        EXPECT_EQ(ReadFile(strPicture), picture.strBytes);
    }
    EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"cut.jpg", "m.txt"}));
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

// The picture has to be read completely before its own path is replaced; otherwise the hide would
// destroy what it still needs.
TEST_F(HideCommand, OutputMayBeTheInputPicture) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strMessage = MakeFile("m.txt", "in place");
    // Has to be read before the hide, which replaces the file.
    const std::string strBefore = ReadFile(strPicture);
    ExpectRoundTrip(strPicture, {"hide", strPicture, "-o", strPicture, "-m", strMessage}, "", "in place");
    EXPECT_NE(ReadFile(strPicture), strBefore);
    // Also shows that no helper file stays next to the picture.
    EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"m.txt", "photo.jpg"}));
}

TEST_F(HideCommand, FailureLeavesAnExistingOutputAsItWas) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    STestJpegOptions other = DefaultPicture();
    // A different seed makes the existing output differ from the input picture, so a stray copy of
    // the input over it would be noticed.
    other.nSeed = 99;
    const std::string strOutput = MakeJpeg("out.jpg", other);
    const std::string strBefore = ReadFile(strOutput);
    const std::vector<std::string> namesBefore = m_folder.ListNames();

    const std::vector<std::string> arguments = {"hide", strPicture, "-o", strOutput};
    // Random bytes do not compress, so 60000 of them are more than this picture holds. The hide
    // fails over the message's size, with both the picture and the output path in order.
    const SProcessResult result = Run(arguments, kPassword, RandomBytes(60000, 5));
    EXPECT_FAILURE_TEXT(arguments, result, Messages::kCarrierTooSmall);
    EXPECT_EQ(ReadFile(strOutput), strBefore);
    // Compared with the listing taken before the run, so a half-written file beside the output
    // would show.
    EXPECT_EQ(m_folder.ListNames(), namesBefore);
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

// A named pipe gives its bytes once; the message is still judged and hidden
// whole, under the pipe's name, even where that is the name the re-encoded
// picture has in the private folder.
TEST_F(HideCommand, MessageFromANamedPipe) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strPipe = Path("image.jpg");
    ASSERT_EQ(mkfifo(strPipe.c_str(), 0600), 0);
    const std::string strOutput = Path("out.jpg");
    SProcessOptions options;
    options.m_environment = {{"MURVANE_PASSWORD", kPassword}};
    // Opening a pipe for writing waits until someone opens it for reading, so this has to happen
    // while the program runs; done beforehand it would block the test.
    options.m_whileRunning = [&](pid_t) {
        const int nPipe = open(strPipe.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(nPipe, 0);
        const std::string strMessage = "through the pipe\n";
        // These 17 bytes fit into the pipe at once, so a single write takes them all.
        EXPECT_EQ(write(nPipe, strMessage.data(), strMessage.size()),
                  static_cast<ssize_t>(strMessage.size()));
        // Closing the only writing end is what gives the program its end of file; without it the
        // program would go on waiting for more.
        close(nPipe);
    };
    const std::vector<std::string> arguments = {"hide", strPicture, "-o",         strOutput,
                                                "-m",   strPipe,    "--reencode", "-q"};
    EXPECT_SUCCESS(arguments, RunWithOptions(arguments, options));
    EXPECT_EQ(Run({"retrieve", strOutput}, kPassword).m_strOut, "through the pipe\n");
    // The pipe's own name is stored, although the re-encoded picture is called the same.
    EXPECT_EQ(StoredName(strOutput), "image.jpg\n");
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

// An unset variable expanding to MURVANE_PASSWORD=, an empty password file:
// refused unless asked for. Retrieve tries an empty password as given.
TEST_F(HideCommand, EmptyPasswordOnlyOnPurpose) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strMessage = MakeFile("m.txt", "open secret");
    const std::string strOutput = Path("out.jpg");
    const std::string strRefusal =
        "murvane-cli: the password is empty; give --empty-password to hide without one\n";
    // Each case below copies this command and adds its own options.
    const std::vector<std::string> base = {"hide", strPicture, "-o", strOutput, "-m", strMessage};
    const struct {
        const char* pszName;
        std::vector<std::string> extra;
        // Goes to Run as the password. The rows with a password file set it to "pw", so they are
        // refused only if the file wins over it. The last row shows that the first line alone
        // counts: "second" is not taken up in its place.
        std::string strEnvironment;
    } refusals[] = {
        {"empty variable", {}, ""},
        {"empty password file", {"--password-file", MakeFile("empty.txt", "")}, "pw"},
        {"empty first line", {"--password-file", MakeFile("newline.txt", "\nsecond\n")}, "pw"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const SProcessResult result = Run(arguments, c.strEnvironment);
        EXPECT_EQ(result.m_nExitStatus, 2) << Describe(arguments, result);
        EXPECT_EQ(result.m_strErr, strRefusal);
        // A stream on a file that does not exist is not good, so this tests that there is no
        // output.
        EXPECT_FALSE(std::ifstream(strOutput).good()) << "nothing may be written";
    }

    // With the option the same empty password is accepted.
    std::vector<std::string> onPurpose = base;
    onPurpose.push_back("--empty-password");
    const SProcessResult hidden = Run(onPurpose, "");
    EXPECT_SUCCESS(onPurpose, hidden);
    const SProcessResult retrieved = Run({"retrieve", strOutput}, "");
    EXPECT_EQ(retrieved.m_nExitStatus, 0) << Describe({"retrieve"}, retrieved);
    EXPECT_EQ(retrieved.m_strOut, "open secret");
    // The empty password is a real one to the record: another password is told apart from it and
    // gets the usual answer for a wrong one.
    EXPECT_EQ(Run({"retrieve", strOutput}, "pw").m_strErr, ErrorLine(Messages::kPasswordIncorrect));
}

// A message larger than any picture holds is refused after reading little
// of it: reading it whole would break the address-space limit. One of zeros
// far larger than the picture's raw room still fits once compressed.
TEST_F(HideCommand, MessageSizeIsJudgedCompressed) {
#ifdef MURVANE_SANITIZED
    GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
#endif
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strHuge = Path("huge.bin");
    {
        // The stream lives only in this block, so the file is flushed and closed before the
        // program reads it.
        std::ofstream file(strHuge, std::ios::binary);
        // 131072 words of 8 bytes make 1 MiB, the piece that is filled and written 300 times, so
        // the test itself never holds the whole file.
        std::vector<uint64_t> words(1 << 17);
        uint64_t nState = 12345;
        for (int nChunk = 0; nChunk < 300; ++nChunk) {  // 300 MiB of splitmix64
            for (uint64_t& nWord : words) {
                // The output looks random and so does not compress, while the fixed starting state
                // makes it the same on every run.
                uint64_t z = (nState += 0x9E3779B97F4A7C15ull);
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                nWord = z ^ (z >> 31);
            }
            file.write(reinterpret_cast<const char*>(words.data()),
                       static_cast<std::streamsize>(words.size() * 8));
        }
        ASSERT_TRUE(file.good());
    }
    const std::vector<std::string> arguments = {"60", "400",           Program(), "hide", strPicture,
                                                "-o", Path("out.jpg"), "-m",      strHuge};
    SProcessOptions options;
    options.m_environment = {{"MURVANE_PASSWORD", kPassword}};
    // The launcher's own two arguments come first, then the program it starts and that program's
    // arguments.
    const SProcessResult refused = RunProcess(MURVANE_LIMITED_LAUNCHER, arguments, options);
    EXPECT_EQ(refused.m_nExitStatus, 1) << Describe(arguments, refused);
    // The refusal must be about the picture's size; running into the memory limit would give a
    // different error.
    EXPECT_EQ(refused.m_strErr, ErrorLine(Messages::kCarrierTooSmall));
    // Frees the 300 MiB at once, as the rest of the test does not need them.
    std::remove(strHuge.c_str());

    // Standard input is held in memory, so it is cut off at what could fit
    // even at deflate's best ratio: an endless one is refused, not read
    // until memory runs out.
    const std::vector<std::string> endless = {"-c", "exec \"$@\" < /dev/zero", "sh", MURVANE_LIMITED_LAUNCHER,
                                              "60", "400", Program(), "hide", strPicture, "-o", Path("out.jpg")};
    // The shell is there only to redirect the input. "sh" becomes its $0, and "$@" is the launcher
    // with its arguments, which exec puts in the shell's place, so the exit status is the
    // launcher's. Without -m the message is standard input.
    const SProcessResult cutOff = RunProcess("/bin/sh", endless, options);
    EXPECT_EQ(cutOff.m_nExitStatus, 1) << Describe(endless, cutOff);
    EXPECT_EQ(cutOff.m_strErr, ErrorLine(Messages::kCarrierTooSmall));

    // The raw room in bytes, as info reports it for this picture.
    const uint64_t nRoom =
        nlohmann::json::parse(Run({"info", strPicture, "--json"}, "").m_strOut).at("capacity_bytes");
    // zlib shrinks zeros about a thousandfold.
    const std::string strZeros(200 * nRoom, '\0');
    // At about a thousand to one, 200 times the room shrinks to roughly a fifth of it, so the
    // message fits with space to spare.
    const std::string strOutput = Path("zeros.jpg");
    const std::vector<std::string> hide = {"hide",    strPicture, "-o",
                                           strOutput, "-m",       MakeFile("zeros.bin", strZeros)};
    const SProcessResult hidden = Run(hide, kPassword);
    ASSERT_EQ(hidden.m_nExitStatus, 0) << Describe(hide, hidden);
    const SProcessResult retrieved = Run({"retrieve", strOutput}, kPassword);
    // Compared inside EXPECT_TRUE so that a failure prints the size alone; EXPECT_EQ would print
    // both long strings of zeros.
    EXPECT_TRUE(retrieved.m_strOut == strZeros) << retrieved.m_strOut.size() << " bytes back";
}

// With a umask of 022: a new picture 0644, a replaced one keeps its
// permission bits but never setuid, setgid or sticky.
TEST_F(HideCommand, OutputPictureModes) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strMessage = MakeFile("m.txt", "modes");
    // The programs started below inherit the mask from this process. It is put back at the end, as
    // it would otherwise hold for later tests in the same process too.
    const mode_t nOldMask = umask(022);
    const struct {
        const char* pszName;
        int nExisting;  // -1: no file yet
        mode_t nExpected;
    } cases[] = {{"new", -1, 0644}, {"private", 0600, 0600}, {"setuid, setgid, sticky", 07755, 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strOutput = Path("out.jpg");
        if (c.nExisting >= 0) {
            MakeFile("out.jpg", "old");
            // chmod is not subject to the umask, so the old file gets exactly these bits; a mode
            // given when creating it would be cut down first.
            chmod(strOutput.c_str(), static_cast<mode_t>(c.nExisting));
        }
        const std::vector<std::string> arguments = {"hide", strPicture, "-o", strOutput,
                                                    "-m",   strMessage, "-q"};
        EXPECT_SUCCESS(arguments, Run(arguments, kPassword));
        struct stat info {};
        ASSERT_EQ(stat(strOutput.c_str(), &info), 0);
        // The mask 07777 takes in setuid, setgid and sticky besides the permission bits, so 07755
        // must come back as 0755 and not merely match in its lower part.
        EXPECT_EQ(info.st_mode & 07777, c.nExpected);
        // Each round sets up its own starting state, so the output of this one must not be there
        // for the next.
        std::remove(strOutput.c_str());
    }
    umask(nOldMask);
}

// A password is given in each case, so these failures cannot be mistaken for a missing one.
TEST_F(HideCommand, EngineFailuresReachStandardErrorAlone) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strMessage = MakeFile("m.txt", "hello");
    const std::string kMissing = "No such file or directory";
    const struct {
        const char* pszName;
        std::vector<std::string> arguments;
        std::string strLine;
    } cases[] = {
        {"missing picture",
         {"hide", Path("nowhere.jpg"), "-o", Path("o.jpg"), "-m", strMessage},
         ErrorLine(Messages::kCouldNotOpen, Path("nowhere.jpg"), kMissing)},
        {"missing message",
         {"hide", strPicture, "-o", Path("o.jpg"), "-m", Path("nowhere.txt")},
         ErrorLine(Messages::kCouldNotOpen, Path("nowhere.txt"), kMissing)},
        {"output folder missing",
         {"hide", strPicture, "-o", Path("no/such/o.jpg"), "-m", strMessage},
         ErrorLine(Messages::kCouldNotOpen, Path("no/such/o.jpg"), kMissing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const SProcessResult result = Run(c.arguments, kPassword);
        EXPECT_FAILURE_LINE(c.arguments, result, c.strLine);
    }
    // No o.jpg may have appeared in any of the cases.
    EXPECT_EQ(m_folder.ListNames(), (std::vector<std::string>{"m.txt", "photo.jpg"}));
}

// Every group that needed a change was put right either by one exchange of two
// values (two groups at once) or by one single change, which is paired with an
// opposite change or counted as unpaired; the counts match the written file.
TEST_F(HideCommand, JsonReportsTheChangesMade) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strOutput = Path("out.jpg");
    const std::vector<std::string> arguments = {"hide", strPicture, "-o", strOutput, "--json"};
    // 800 random bytes do not shrink when compressed, so the record has at least their 6400 bits
    // to place and many groups need a change.
    const SProcessResult result = Run(arguments, kPassword, RandomBytes(800, 9));
    ASSERT_EQ(result.m_nExitStatus, 0) << Describe(arguments, result);
    EXPECT_EQ(result.m_strErr, "");
    const nlohmann::json report = nlohmann::json::parse(result.m_strOut);
    for (const char* pszKey :
         {"samples", "groups", "groups_changed", "exchanges", "single_changes", "compensations",
          "uncompensated", "dc_changes", "output"})
        EXPECT_TRUE(report.contains(pszKey)) << pszKey;
    EXPECT_EQ(report.at("output"), strOutput);
    const std::vector<int16_t> coefficients = ReadTestJpegFile(strPicture).coefficients;
    // Samples are the coefficients that are not zero, counted here from the file itself to check
    // the program's own figure.
    const auto nNonzero = coefficients.size() - std::count(coefficients.begin(), coefficients.end(), 0);
    EXPECT_EQ(report.at("samples").get<uint64_t>(), nNonzero);
    const uint64_t nGroups = report.at("groups");
    const uint64_t nChanged = report.at("groups_changed");
    // There must be more groups than the message alone has bits.
    EXPECT_GT(nGroups, 800u * 8);
    EXPECT_LE(nChanged, nGroups);
    EXPECT_GT(nChanged, 0u);
    // An exchange serves two groups and a single change one: 10 exchanges and 5 single changes
    // would account for 25 changed groups.
    EXPECT_EQ(2 * report.at("exchanges").get<uint64_t>() + report.at("single_changes").get<uint64_t>(),
              nChanged);
    const uint64_t nCompensations = report.at("compensations");
    // Each single change is either compensated or not, so 5 of them could be 3 compensated and 2
    // uncompensated.
    EXPECT_EQ(nCompensations + report.at("uncompensated").get<uint64_t>(),
              report.at("single_changes").get<uint64_t>());
    const SCoefficientTrace trace = MeasureTrace(ReadTestJpegFile(strPicture), ReadTestJpegFile(strOutput));
    // Counts values, not groups: an exchange alters two, a single change one, and its compensation
    // one more elsewhere. With 10 exchanges, 5 single changes and 3 compensations, 28 coefficients
    // differ between the two files.
    EXPECT_EQ(trace.nChanged, 2 * report.at("exchanges").get<uint64_t>() +
                                  report.at("single_changes").get<uint64_t>() + nCompensations);
    EXPECT_EQ(trace.nDcChanged, report.at("dc_changes").get<uint64_t>());
}

// The three runs write to the same output, so the later two also replace an existing picture.
TEST_F(HideCommand, QuietNormalAndVerboseReports) {
    const std::string strPicture = MakeJpeg("photo.jpg");
    const std::string strMessage = MakeFile("m.txt", "reports");
    const std::string strOutput = Path("out.jpg");
    const std::vector<std::string> base = {"hide", strPicture, "-o", strOutput, "-m", strMessage};

    SProcessResult result = Run(base, kPassword);
    EXPECT_SUCCESS(base, result);
    // The whole text is compared, so an extra line in the normal report fails here.
    EXPECT_EQ(result.m_strOut, std::string(kSuccessLine) + "\nWritten to " + strOutput + "\n");

    std::vector<std::string> quiet = base;
    quiet.push_back("-q");
    result = Run(quiet, kPassword);
    EXPECT_SUCCESS(quiet, result);
    EXPECT_EQ(result.m_strOut, "");
    EXPECT_EQ(result.m_strErr, "");

    std::vector<std::string> verbose = base;
    verbose.push_back("-v");
    result = Run(verbose, kPassword);
    EXPECT_SUCCESS(verbose, result);
    EXPECT_EQ(result.m_strOut.rfind(std::string(kSuccessLine) + "\n", 0), 0u) << result.m_strOut;
    // Counts and times vary, so only the labels are looked for, in no particular order.
    for (const char* pszLine :
         {"Groups that needed a change:", "Exchanges of two values:", "Single one-step changes:",
          "Time for record:", "Time for matching:", "Time for save:"})
        EXPECT_NE(result.m_strOut.find(pszLine), std::string::npos) << pszLine << "\n" << result.m_strOut;
}

}  // namespace

// A plain hide keeps every segment; --strip-metadata keeps only what the
// colours need, here libjpeg's JFIF segment.
TEST_F(HideCommand, StripMetadataDropsEverythingButTheColourSegments) {
    STestJpegOptions options = DefaultPicture();
    options.bComment = true;
    options.bExif = true;
    const std::string strPicture = MakeJpeg("photo.jpg", options);
    const std::string strMessage = MakeFile("m.txt", "no camera data");
    // Lists a picture's segments through info as "MARKER identifier", in the order reported. A
    // segment with an empty identifier keeps the space, hence "COM " for the comment.
    auto metadataOf = [this](const std::string& strPath) {
        const SProcessResult result = Run({"info", strPath, "--json"}, "");
        EXPECT_EQ(result.m_nExitStatus, 0) << result.m_strErr;
        std::vector<std::string> markers;
        const nlohmann::json info = nlohmann::json::parse(result.m_strOut);
        for (const nlohmann::json& segment : info.at("metadata"))
            markers.push_back(segment.at("marker").get<std::string>() + " " +
                              segment.at("identifier").get<std::string>());
        return markers;
    };
    // Makes sure that the picture really has a comment and Exif data to begin with; otherwise the
    // check on the stripped file would prove nothing.
    ASSERT_EQ(metadataOf(strPicture), (std::vector<std::string>{"APP0 JFIF", "COM ", "APP1 Exif"}));

    ExpectRoundTrip(Path("kept.jpg"), {"hide", strPicture, "-o", Path("kept.jpg"), "-m", strMessage, "-q"},
                    "", "no camera data");
    // The same segments in the same order, compared with the input and not with a fixed list.
    EXPECT_EQ(metadataOf(Path("kept.jpg")), metadataOf(strPicture));
    ExpectRoundTrip(
        Path("stripped.jpg"),
        {"hide", strPicture, "-o", Path("stripped.jpg"), "-m", strMessage, "-q", "--strip-metadata"}, "",
        "no camera data");
    // The message came back from this picture just before, so dropping the segments does not
    // disturb what is hidden.
    EXPECT_EQ(metadataOf(Path("stripped.jpg")), std::vector<std::string>{"APP0 JFIF"});
}
