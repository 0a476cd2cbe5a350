/*
 * Starts murvane-cli for the end-to-end tests and supplies the error texts they compare. Run
 * passes through RunWithOptions, which adds a TMPDIR of the test's own before handing over to
 * RunProcess. ErrorLine and TooSmallLine build the exact text a failure should print, whereas
 * ErrorTextOf goes the other way and strips a printed line down to its bare message.
 * DamagedPictures makes broken JPEG files out of sound ones.
 */
#include "CliTest.h"

#include "base/Messages.h"

#include <cstring>
#include <random>

const std::string& CCliTest::Program() {
    static const std::string strProgram = MURVANE_CLI_PROGRAM;
    return strProgram;
}

SProcessResult CCliTest::Run(const std::vector<std::string>& arguments, const std::string& strPassword,
                             const std::string& strInput) {
    SProcessOptions options;
    options.m_strInput = strInput;
    // An empty password is still set, as an empty variable. To run with no MURVANE_PASSWORD at
    // all, call RunWithOptions without it, as RunProcess drops the inherited one.
    options.m_environment = {{"MURVANE_PASSWORD", strPassword}};
    return RunWithOptions(arguments, options);
}

SProcessResult CCliTest::RunWithOptions(const std::vector<std::string>& arguments,
                                        const SProcessOptions& options) {
    SProcessOptions withTemporary = options;
    withTemporary.m_environment.emplace_back("TMPDIR", m_temporaryFolder.GetPath());
    return RunProcess(Program(), arguments, withTemporary);
}

std::string CCliTest::MakeJpeg(const std::string& strName, const STestJpegOptions& options) {
    const std::string strPath = Path(strName);
    WriteTestJpeg(strPath, options);
    return strPath;
}

std::string CCliTest::MakeFile(const std::string& strName, const std::string& strBytes) {
    const std::string strPath = Path(strName);
    WriteFileBytes(strPath, strBytes);
    return strPath;
}

std::vector<std::string> CCliTest::TemporaryLeftovers() const {
    return m_temporaryFolder.ListNames();
}

// About 40,000 samples: room for a few kilobytes, small enough to stay quick.
STestJpegOptions CCliTest::DefaultPicture() {
    STestJpegOptions options;
    options.nWidth = 240;
    options.nHeight = 160;
    return options;
}

std::string CCliTest::RandomBytes(size_t nCount, uint32_t nSeed) {
    // The C++ standard fixes this generator's sequence, so a seed gives the same bytes on every
    // run. Zero bytes and newlines may occur among them.
    std::mt19937 generator(nSeed);
    std::string strBytes(nCount, '\0');
    for (char& c : strBytes) c = static_cast<char>(generator() & 0xFF);
    return strBytes;
}

std::string CCliTest::ReadFile(const std::string& strPath) {
    const std::vector<uint8_t> bytes = ReadFileBytes(strPath);
    return std::string(bytes.begin(), bytes.end());
}

std::string ErrorLine(const std::string& strText, const std::string& strPath, const std::string& strReason) {
    std::string strLine = "murvane-cli: ";
    if (!strPath.empty()) strLine += strPath + ": ";
    strLine += strText;
    if (!strReason.empty()) strLine += " (" + strReason + ")";
    return strLine + "\n";
}

std::string DetailLine(const std::string& strText) {
    return "  " + strText + "\n";
}

std::string TooSmallLine(const std::string& strPicture, uint64_t nNeeded, uint64_t nCapacity) {
    const auto thousands = [](uint64_t nValue) {
        const std::string strDigits = std::to_string(nValue);
        std::string strText;
        for (size_t i = 0; i < strDigits.size(); ++i) {
            // A comma goes in where the number of digits left is a multiple of three: 1234567 gets
            // one at i = 1 (six left) and at i = 4 (three left), giving 1,234,567. Without i > 0,
            // 123 would start with a comma.
            if (i > 0 && (strDigits.size() - i) % 3 == 0) strText += ',';
            strText += strDigits[i];
        }
        return strText;
    };
    return ErrorLine(Messages::kCarrierTooSmall, strPicture,
                     "the message is " + thousands(nNeeded) + " bytes; this picture surely holds " +
                         thousands(nCapacity) + " bytes");
}

std::string ErrorTextOf(const std::string& strErr, const std::vector<std::string>& paths) {
    static const std::string strPrefix = "murvane-cli: ";
    // The error line, and at most one indented line after it: that the
    // picture is damaged, or what to do.
    const size_t nEnd = strErr.find('\n');
    const size_t nDetailEnd = nEnd == std::string::npos ? nEnd : strErr.find('\n', nEnd + 1);
    // With an empty strErr both sides are npos and this holds, but the prefix check below still
    // rejects it. Text without a newline meets neither condition.
    const bool bOneLine = nEnd == strErr.size() - 1;
    const bool bWithDetail = !bOneLine && nDetailEnd == strErr.size() - 1 &&
                             strErr.compare(nEnd + 1, 2, "  ") == 0 && strErr[nEnd + 3] != ' ';
    if (strErr.rfind(strPrefix, 0) != 0 || (!bOneLine && !bWithDetail)) return "(not one error line)";
    std::string strText = strErr.substr(strPrefix.size(), nEnd - strPrefix.size());
    for (const std::string& strPath : paths) {
        if (strText.rfind(strPath + ": ", 0) == 0) {
            strText.erase(0, strPath.size() + 2);
            break;
        }
    }
    // A reason of the program's own: the figures of a refusal, a missing folder.
    for (const char* pszOwn : {" (the message is ", " (the folder "}) {
        const std::string strOwn = pszOwn;
        // The reason is cut from its opening words to the end, so brackets inside a folder's name
        // go with it.
        const size_t nAt = strText.find(strOwn);
        if (nAt != std::string::npos && strText.back() == ')') {
            strText.erase(nAt);
            return strText;
        }
    }
    // Linux numbers its errors from 1 to 133. A system reason is known only by its wording, so
    // each is spelled out and held against the end of the line; for 2 that is " (No such file or
    // directory)". A reason that matches none stays in the text.
    for (int nError = 1; nError < 134; ++nError) {
        const std::string strReason = std::string(" (") + std::strerror(nError) + ")";
        if (strText.size() > strReason.size() &&
            strText.compare(strText.size() - strReason.size(), strReason.size(), strReason) == 0) {
            strText.erase(strText.size() - strReason.size());
            break;
        }
    }
    return strText;
}

std::vector<SDamagedPicture> DamagedPictures() {
    auto cut = [](const std::vector<uint8_t>& jpeg) {
        return std::string(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 3 / 5));
    };
    STestJpegOptions options;
    options.nWidth = 240;
    options.nHeight = 160;
    const std::vector<uint8_t> baseline = MakeTestJpeg(options);
    options.bProgressive = true;
    const std::vector<uint8_t> progressive = MakeTestJpeg(options);
    // A restart marker amid coded data that has none.
    std::string strCorrupt(baseline.begin(), baseline.end());
    // Moves on from the middle until neither neighbour is 0xFF, so that the marker does not split
    // a pair such as FF 00, which stands for one data byte. With that pair at 500 and 501, a start
    // at 500 ends at 502, unless another FF stands there.
    size_t nAt = strCorrupt.size() / 2;
    while (strCorrupt[nAt - 1] == '\xFF' || strCorrupt[nAt] == '\xFF') ++nAt;
    strCorrupt.insert(nAt, "\xFF\xD5");
    return {{"baseline cut short", cut(baseline), "Premature end of JPEG file"},
            {"progressive cut short", cut(progressive), "Premature end of JPEG file"},
            {"corrupt data", strCorrupt, "Corrupt JPEG data: premature end of data segment"}};
}
