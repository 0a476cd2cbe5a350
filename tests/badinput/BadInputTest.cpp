// Damaged JPEG files and files that are no JPEG at all, handed to the real
// murvane-cli: retrieve, info and hide must each end with exit status 0 or 1
// and, on failure, one clear message; within a few seconds (the launcher's
// alarm) and a bounded address space (its limit), with the input file
// byte-identical afterwards and no output or temporary file left behind.

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "BadFiles.h"
#include "CliTest.h"
#include "carrier/JpegCarrier.h"
#include "carrier/JpegLimits.h"
#include "base/Messages.h"

namespace {

constexpr char kPassword[] = "bad input";
constexpr char kMessage[] = "A note that must survive or fail cleanly.\n";
constexpr unsigned kSecondsLimit = 10;
#ifdef MURVANE_SANITIZED
constexpr unsigned kAddressSpaceMiB = 0;
#else
constexpr unsigned kAddressSpaceMiB = 1536;  // the key derivation alone takes 256 MiB
#endif
// The image pass's two lines, joined into the one line of a failure.
constexpr char kLoadImageFailed[] = "Load image failed: ";

std::string JpegReadError(const char* pszText) {
    return std::string(Messages::kJpegReadPrefix) + pszText;
}

bool StartsWith(const std::string& strText, const std::string& strPrefix) {
    return strText.compare(0, strPrefix.size(), strPrefix) == 0;
}

// One failure line whose text is one of the engine's texts, a JPEG library
// text after the engine's prefix, or the image pass's failure; and nothing
// else on the stream.
bool IsClearMessage(const std::string& strText) {
    static const char* const kTexts[] = {
        Messages::kCouldNotOpen,    Messages::kCouldNotClose,      Messages::kReadError,
        Messages::kWriteError,      Messages::kFormatNotSupported, Messages::kJpegWrittenFileLacksMessage,
        Messages::kCarrierTooSmall, Messages::kNoHiddenMessage,    Messages::kCouldNotRetrieve,
        Messages::kLaterVersion,    Messages::kPasswordIncorrect,  Messages::kMessageCorrupted,
        Messages::kRetrieveError,   Messages::kChecksumFailed,     Messages::kKeyDerivationFailed};
    if (std::any_of(std::begin(kTexts), std::end(kTexts), [&](const char* p) { return strText == p; }))
        return true;
    const auto nLines = std::count(strText.begin(), strText.end(), '\n');
    for (const char* pszPrefix : {Messages::kJpegReadPrefix, Messages::kJpegWritePrefix}) {
        if (StartsWith(strText, pszPrefix) && strText.size() > std::strlen(pszPrefix) && nLines == 0)
            return true;
    }
    return StartsWith(strText, kLoadImageFailed) && nLines == 0;
}

// What one command must end with.
struct SExpected {
    enum EKind { anyClear, success, failure, failurePrefix } eKind = anyClear;
    std::string strText;
};

SExpected EndsClearly() {
    return {};
}
SExpected Succeeds() {
    return {SExpected::success, ""};
}
SExpected FailsWith(const std::string& strText) {
    return {SExpected::failure, strText};
}
SExpected FailsStartingWith(const std::string& strText) {
    return {SExpected::failurePrefix, strText};
}

enum ECommand { commandRetrieve, commandInfo, commandHide };

class BadInput : public CCliTest {
protected:
    void SetUp() override { WriteFileBytes(Path("message.txt"), std::string(kMessage)); }

    // The program under the launcher's limits, with the password and TMPDIR set.
    SProcessResult RunLimited(const std::vector<std::string>& arguments) {
        std::vector<std::string> launch = {std::to_string(kSecondsLimit), std::to_string(kAddressSpaceMiB),
                                           Program()};
        launch.insert(launch.end(), arguments.begin(), arguments.end());
        SProcessOptions options;
        options.m_environment = {{"MURVANE_PASSWORD", kPassword}, {"TMPDIR", m_temporaryFolder.GetPath()}};
#ifdef MURVANE_SANITIZED
        options.m_environment.emplace_back("ASAN_OPTIONS", "hard_rss_limit_mb=2048");
#endif
        return RunProcess(MURVANE_LIMITED_LAUNCHER, launch, options);
    }

    static std::vector<std::string> ArgumentsFor(ECommand eCommand, const std::string& strInput,
                                                 const std::string& strOutput,
                                                 const std::string& strMessage) {
        switch (eCommand) {
            case commandRetrieve:
                return {"retrieve", strInput, "-o", strOutput};
            case commandInfo:
                return {"info", strInput};
            case commandHide:
                return {"hide", strInput, "-o", strOutput, "-m", strMessage};
        }
        return {};
    }

    // A picture carrying kMessage, written by the program under the limits:
    // a valid hide and retrieve must pass there.
    std::vector<uint8_t> MakeCarrier() {
        const std::string strPicture = MakeJpeg("picture.jpg");
        const std::vector<std::string> hide =
            ArgumentsFor(commandHide, strPicture, Path("carrier.jpg"), Path("message.txt"));
        const SProcessResult hidden = RunLimited(hide);
        EXPECT_EQ(hidden.m_nExitStatus, 0) << Describe(hide, hidden);
        ExpectRetrievesMessage(Path("carrier.jpg"));
        std::vector<uint8_t> carrier = ReadFileBytes(Path("carrier.jpg"));
        std::filesystem::remove(Path("picture.jpg"));
        std::filesystem::remove(Path("carrier.jpg"));
        return carrier;
    }

    void ExpectRetrievesMessage(const std::string& strCarrier) {
        const std::vector<std::string> retrieve = {"retrieve", strCarrier};
        const SProcessResult result = RunLimited(retrieve);
        EXPECT_EQ(result.m_nExitStatus, 0) << Describe(retrieve, result);
        EXPECT_EQ(result.m_strOut, kMessage);
    }

    // Runs the command on the bytes as input.jpg and checks everything the
    // program promises about a file it cannot or can use.
    void Check(ECommand eCommand, const std::vector<uint8_t>& bytes, const SExpected& expected) {
        static const char* const kNames[] = {"retrieve", "info", "hide"};
        SCOPED_TRACE(kNames[eCommand]);
        const std::string strInput = Path("input.jpg");
        const std::string strOutput = Path("output");
        WriteFileBytes(strInput, bytes);
        const std::vector<std::string> arguments =
            ArgumentsFor(eCommand, strInput, strOutput, Path("message.txt"));
        const SProcessResult result = RunLimited(arguments);

        EXPECT_NE(result.m_nExitStatus, 128 + SIGALRM) << "over " << kSecondsLimit << " s\n"
                                                       << Describe(arguments, result);
        ASSERT_TRUE(result.m_nExitStatus == 0 || result.m_nExitStatus == 1) << Describe(arguments, result);
        const bool bSucceeded = result.m_nExitStatus == 0;
        const std::string strErrorText = ErrorTextOf(result.m_strErr, {strInput, strOutput});
        if (!bSucceeded) {
            EXPECT_TRUE(IsClearMessage(strErrorText)) << Describe(arguments, result);
            EXPECT_EQ(result.m_strOut, "");
        }
        switch (expected.eKind) {
            case SExpected::anyClear:
                break;
            case SExpected::success:
                EXPECT_TRUE(bSucceeded) << Describe(arguments, result);
                break;
            case SExpected::failure:
                EXPECT_EQ(strErrorText, expected.strText) << Describe(arguments, result);
                break;
            case SExpected::failurePrefix:
                EXPECT_TRUE(!bSucceeded && StartsWith(strErrorText, expected.strText))
                    << Describe(arguments, result);
                break;
        }

        EXPECT_EQ(ReadFileBytes(strInput), bytes) << "the input file changed";
        EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
        std::vector<std::string> expectedNames = {"input.jpg", "message.txt"};
        if (bSucceeded && eCommand != commandInfo) expectedNames.push_back("output");
        EXPECT_EQ(m_folder.ListNames(), expectedNames) << Describe(arguments, result);
        if (bSucceeded && eCommand == commandHide) ExpectRetrievesMessage(strOutput);
        std::filesystem::remove(strOutput);
    }

    void CheckEveryCommand(const std::vector<uint8_t>& bytes, const SExpected& retrieve,
                           const SExpected& info, const SExpected& hide) {
        Check(commandRetrieve, bytes, retrieve);
        Check(commandInfo, bytes, info);
        Check(commandHide, bytes, hide);
    }
};

std::vector<uint8_t> Truncated(const std::vector<uint8_t>& bytes, size_t nSize) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(nSize));
}

std::vector<uint8_t> Flipped(std::vector<uint8_t> bytes, size_t nOffset) {
    bytes.at(nOffset) ^= 0xFF;
    return bytes;
}

std::vector<uint8_t> Bytes(const std::string& strBytes) {
    return std::vector<uint8_t>(strBytes.begin(), strBytes.end());
}

}  // namespace

TEST_F(BadInput, TruncatedAtEverySegmentBoundary) {
    const std::vector<uint8_t> carrier = MakeCarrier();
    std::set<size_t> cuts = {1, 2};
    for (const SJpegSegment& segment : ListSegments(carrier)) {
        cuts.insert({segment.nOffset, segment.nOffset + 1, segment.nOffset + 3, segment.nHeaderEnd - 1});
    }
    for (const size_t nCut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(nCut) + " of " + std::to_string(carrier.size()));
        CheckEveryCommand(Truncated(carrier, nCut), EndsClearly(), EndsClearly(), EndsClearly());
    }
}

// A file cut inside its picture data still reads: libjpeg leaves what it did
// not reach zero. Cut late enough, the message is still there. Nothing is
// hidden in what remains.
TEST_F(BadInput, TruncatedInsideThePictureData) {
    const std::vector<uint8_t> carrier = MakeCarrier();
    const std::vector<SJpegSegment> segments = ListSegments(carrier);
    const size_t nStart = segments.back().nHeaderEnd;
    const size_t nLength = segments.back().nDataEnd - nStart;
    // One byte of coded data cannot hold the frame's blocks: the size rule
    // refuses it before anything is decoded.
    CheckEveryCommand(Truncated(carrier, nStart + 1), EndsClearly(),
                      FailsWith(JpegReadError(kFileTooShortForFrame)),
                      FailsWith(JpegReadError(kFileTooShortForFrame)));
    for (const size_t nCut : {nStart + nLength / 4, nStart + nLength / 2, nStart + nLength * 3 / 4,
                              nStart + nLength - 1, carrier.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(nCut) + " of " + std::to_string(carrier.size()));
        CheckEveryCommand(Truncated(carrier, nCut), EndsClearly(), Succeeds(),
                          FailsWith(JpegReadError("Premature end of JPEG file")));
    }
    Check(commandRetrieve, Truncated(carrier, carrier.size() - 1), Succeeds());
}

// A marker amid the coded data ends the scan there: the rest of the picture
// is left grey, which a hide must not write.
TEST_F(BadInput, MarkerInsideThePictureData) {
    const std::vector<uint8_t> carrier = MakeCarrier();
    const SJpegSegment scan = ListSegments(carrier).back();
    for (const size_t nAt : {scan.nHeaderEnd + 1, (scan.nHeaderEnd + scan.nDataEnd) / 2, scan.nDataEnd - 1}) {
        size_t nInsert = nAt;
        while (carrier[nInsert - 1] == 0xFF || carrier[nInsert] == 0xFF) ++nInsert;
        for (const uint8_t nMarker : {0xD3, 0xD9}) {
            SCOPED_TRACE("marker 0x" + std::to_string(nMarker) + " at " + std::to_string(nInsert));
            std::vector<uint8_t> bytes = carrier;
            bytes.insert(bytes.begin() + long(nInsert), {0xFF, nMarker});
            // An end marker leaves only the coded bytes before it; where they
            // are too few for the frame's blocks (this picture's data is
            // short), the size rule refuses the file before decoding it.
            if (nMarker == 0xD9)
                CheckEveryCommand(bytes, EndsClearly(), EndsClearly(), FailsStartingWith(JpegReadError("")));
            else
                CheckEveryCommand(bytes, EndsClearly(), Succeeds(),
                                  FailsStartingWith(JpegReadError("Corrupt JPEG data")));
        }
    }
}

TEST_F(BadInput, AFlippedByteInEachHeaderSegment) {
    const std::vector<uint8_t> carrier = MakeCarrier();
    for (const SJpegSegment& segment : ListSegments(carrier)) {
        const size_t nMiddle = (segment.nOffset + 4 + segment.nHeaderEnd) / 2;
        for (const size_t nOffset : {segment.nOffset + 1, segment.nOffset + 3, nMiddle}) {
            SCOPED_TRACE("marker 0x" + std::to_string(segment.nCode) + ", byte " + std::to_string(nOffset));
            CheckEveryCommand(Flipped(carrier, nOffset), EndsClearly(), EndsClearly(), EndsClearly());
        }
    }
}

TEST_F(BadInput, PicturesBuiltToCostTooMuch) {
    SPixelJpegOptions flat;
    flat.nWidth = 2048;
    flat.nHeight = 2048;
    flat.bFlat = true;
    flat.bProgressive = true;
    const struct {
        const char* pszName;
        std::vector<uint8_t> bytes;
        SExpected expected;
    } cases[] = {
        {"a frame of 65535 x 65535 pixels", SetFrameSize(MakeTestJpeg(DefaultPicture()), 65535, 65535),
         FailsWith(JpegReadError("Maximum supported image dimension is 65500 pixels"))},
        {"a frame of 65500 x 65500 pixels", SetFrameSize(MakeTestJpeg(DefaultPicture()), 65500, 65500),
         FailsWith(JpegReadError(CJpegCarrier::kTooManyCoefficients))},
        // Within every count, but libjpeg would take 1.2 GiB for its blocks
        // before reading a byte of their data, and the carrier as much again.
        {"a frame of 20000 x 20000 pixels", SetFrameSize(MakeTestJpeg(DefaultPicture()), 20000, 20000),
         FailsWith(JpegReadError(kFileTooShortForFrame))},
        {"12-bit samples", SetPrecision(MakeTestJpeg(DefaultPicture()), 12),
         FailsWith(JpegReadError("Unsupported JPEG data precision 12"))},
        {"a progressive picture with 20,000 scans", RepeatSmallestScan(MakePixelJpeg(flat), 20000),
         FailsWith(JpegReadError(kTooManyScans))},
        // Each block costs a bit of data, yet the blocks' memory is hundreds
        // of times the file's size: refused before any block is allocated.
        {"a progressive picture of 16.4 M blocks in 100 scans",
         MakeCraftedJpeg({.nWidth = 32760, .nHeight = 32000, .bProgressive = true, .nAcScans = 99}),
         FailsStartingWith(JpegReadError("the picture claims 32760 x 32000 pixels, far more than its "))},
        {"an all-zero baseline picture of 16384 x 16384 pixels",
         MakeCraftedJpeg({.nWidth = 16384, .nHeight = 16384}),
         FailsWith(JpegReadError("the picture claims 16384 x 16384 pixels, far more than its 1048576 bytes "
                                 "of image data can fill"))},
        // Megabytes of comments in front of scans that hold nothing.
        {"a large frame padded with comments",
         MakeCraftedJpeg({.nWidth = 32760, .nHeight = 32000, .nPaddingBytes = 2100000, .bScanData = false}),
         FailsWith(JpegReadError(kFileTooShortForFrame))},
        {"coefficients beyond what a JPEG file holds",
         ReadFileBytes(MURVANE_FUZZ_REGRESSIONS "/carrier/coefficient-out-of-range-1.jpg"),
         FailsWith(JpegReadError(kCoefficientOutOfRange))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CheckEveryCommand(c.bytes, c.expected, c.expected, c.expected);
    }
}

// Unusual but valid: each one is read, described and hidden in; the picture
// written is an ordinary sequential Huffman-coded JPEG file.
TEST_F(BadInput, UnusualCodingsAreCarriers) {
    SPixelJpegOptions arithmetic;
    arithmetic.bArithmetic = true;
    SPixelJpegOptions cmyk;
    cmyk.bCmyk = true;
    SPixelJpegOptions progressive;
    progressive.bProgressive = true;
    const struct {
        const char* pszName;
        SPixelJpegOptions options;
    } cases[] = {{"arithmetic coding", arithmetic}, {"CMYK", cmyk}, {"progressive", progressive}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CheckEveryCommand(MakePixelJpeg(c.options), FailsWith(Messages::kCouldNotRetrieve), Succeeds(),
                          Succeeds());
    }
}

// Arithmetic coding spends next to nothing on a run of empty blocks: these
// hold 4000 x 4000 pixels in 3 bytes and in a few kilobytes of data, and are
// read like any other picture. The flat one has no sample to hide in; the
// banded one takes the message.
TEST_F(BadInput, ArithmeticPicturesWithLittleDataAreRead) {
    SPixelJpegOptions flat;
    flat.nWidth = flat.nHeight = 4000;
    flat.bArithmetic = flat.bFlat = true;
    SPixelJpegOptions banded = flat;
    banded.bFlat = false;
    banded.bBanded = true;
    const struct {
        const char* pszName;
        SPixelJpegOptions options;
        SExpected retrieve;
        SExpected hide;
    } cases[] = {
        {"flat", flat, FailsWith(Messages::kNoHiddenMessage), FailsWith(Messages::kCarrierTooSmall)},
        {"banded", banded, FailsWith(Messages::kCouldNotRetrieve), Succeeds()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CheckEveryCommand(MakePixelJpeg(c.options), c.retrieve, Succeeds(), c.hide);
    }
}

TEST_F(BadInput, FilesThatAreNoJpeg) {
    // info and hide take any picture, re-encoded first; retrieve only a JPEG.
    const struct {
        const char* pszName;
        std::vector<uint8_t> bytes;
        const char* pszRetrieve;
        SExpected infoAndHide;
    } cases[] = {
        {"empty", {}, Messages::kReadError, FailsWith(Messages::kFormatNotSupported)},
        {"one byte", {0xFF}, Messages::kReadError, FailsWith(Messages::kFormatNotSupported)},
        {"a BMP header", Bytes(std::string("BM\x36\x10\0\0\0\0\0\0\x36\0\0\0", 14)),
         Messages::kFormatNotSupported, FailsWith(Messages::kFormatNotSupported)},
        {"a RIFF header", Bytes(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), Messages::kFormatNotSupported,
         FailsWith(Messages::kFormatNotSupported)},
        {"an AU header", Bytes(std::string(".snd\0\0\0\x18\0\0\0\0", 12)), Messages::kFormatNotSupported,
         FailsWith(Messages::kFormatNotSupported)},
        {"random bytes", Bytes(RandomBytes(4096, 3)), Messages::kFormatNotSupported,
         FailsWith(Messages::kFormatNotSupported)},
        {"a PNG picture", MakePng(240, 160), Messages::kFormatNotSupported, Succeeds()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CheckEveryCommand(c.bytes, FailsWith(c.pszRetrieve), c.infoAndHide, c.infoAndHide);
    }
}
