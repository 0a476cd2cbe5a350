// First the ratio table (RatioBench.cpp): the engine's steps against their
// yardsticks, measured side by side in child processes, each with its target.
//
// Then hide and retrieve timings over generated photo-like JPEGs (smooth gradients
// plus noise, 4:2:0, quality 90) of about 1, 6 and 24 megapixels, with
// messages of 1 KiB, 64 KiB and the largest incompressible message that
// fits, and 1 KiB in a sealed record. Each case runs in a child process of
// its own, so the peak memory printed is that case's alone. `jpegtran -copy
// none` on the same file is timed in the same run as the yardstick for a
// coefficient-domain rewrite. Then, side by side, the two retrieves that a
// sealed record makes look alike: a wrong password on the sealed record and
// a password on the photo without a message.
//
// A second table compares the first-order trace of the earlier embedding with
// the present one on the 1 and 6 megapixel images (TraceBench.cpp), and then
// comes the cost of keeping the input's coding on the 24-megapixel photo.
//
// Usage: murvane-bench [--quick]        (--quick: one run per ratio, the 1-megapixel image only)
//        murvane-bench --ratios [--quick] [PHOTO...]
//                                       (only the ratio table; on those photos, or generated ones)
//        murvane-bench --coding         (only the coding costs)
//        murvane-bench --trace PHOTO... (only the trace table, on those photos)
//        murvane-bench --stealth-trace PHOTO... (sealed records of versions 3 and 4 side by side)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/EngineException.h"
#include "carrier/CarrierFile.h"
#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "ops/RetrieveJob.h"
#include "RatioBench.h"
#include "ChildRun.h"
#include "StealthTrace.h"
#include "TraceBench.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"


namespace {

struct SImage {
    const char* pszName;
    int nWidth;
    int nHeight;
};

struct SResult {
    CHideTimings timings;
    CHideStatistics statistics;
    double fHide = 0;
    double fRetrieve = 0;
    double fPeakMiB = 0;
    bool bRetrievedIntact = false;
    char szError[200] = {};
};

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<uint8_t> RandomBytes(size_t nCount) {
    std::mt19937 random(42);
    std::vector<uint8_t> bytes(nCount);
    for (uint8_t& nByte : bytes) nByte = static_cast<uint8_t>(random());
    return bytes;
}

// One hide and one retrieve, in the calling (child) process.
SResult RunCase(const std::string& strPhoto, const std::string& strMessage, const std::string& strOutput,
                const std::vector<uint8_t>& message, ERecordKind kind) {
    SResult result;
    try {
        const auto hideStart = std::chrono::steady_clock::now();
        CHideJob job;
        job.Prepare(strPhoto, strMessage, "benchmark password", kind);
        job.Run(strOutput);
        result.fHide = Seconds(hideStart);
        result.timings = job.GetTimings();
        result.statistics = job.GetStatistics();
        job.Release();

        const auto retrieveStart = std::chrono::steady_clock::now();
        const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strOutput, "benchmark password").Run();
        result.fRetrieve = Seconds(retrieveStart);
        result.bRetrievedIntact = pPayload->GetMessage() == message;
    } catch (const std::exception& e) {
        std::snprintf(result.szError, sizeof result.szError, "%s", e.what());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    result.fPeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return result;
}

SResult RunCaseInChild(const std::string& strPhoto, const std::string& strMessage,
                       const std::string& strOutput, const std::vector<uint8_t>& message,
                       ERecordKind kind = ERecordKind::Standard) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const SResult result = RunCase(strPhoto, strMessage, strOutput, message, kind);
        const ssize_t nWritten = write(fds[1], &result, sizeof result);
        _exit(nWritten == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    close(fds[1]);
    SResult result;
    size_t nRead = 0;
    while (nRead < sizeof result) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(&result) + nRead, sizeof result - nRead);
        if (n <= 0) break;
        nRead += static_cast<size_t>(n);
    }
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (nRead != sizeof result) std::snprintf(result.szError, sizeof result.szError, "child failed");
    return result;
}

// The fastest of three runs of `jpegtran -copy none` on the file, writing a
// file beside it as the hide does.
double TimeJpegtran(const std::string& strPhoto) {
    double fBest = 1e9;
    const std::string strOutput = strPhoto + ".jpegtran.jpg";
    for (int i = 0; i < 3; ++i) {
        const SChildRun run = RunChild({"jpegtran", "-copy", "none", "-outfile", strOutput, strPhoto});
        if (!run.bOk) return 0;
        fBest = std::min(fBest, run.fWall);
    }
    std::remove(strOutput.c_str());
    return fBest;
}

// Seconds of one retrieve that is to fail, and the text it failed with.
double TimeFailedRetrieve(const std::string& strPath, std::string& strText) {
    const auto start = std::chrono::steady_clock::now();
    try {
        CRetrieveJob(strPath, "not the benchmark password").Run();
        strText = "(retrieved a message)";
    } catch (const CEngineException& e) {
        strText = e.GetText();
    }
    return Seconds(start);
}

// Best of three each, taken in turns, so that a busy moment of the machine
// falls on both alike.
void CompareFailedRetrieves(const SImage& image, const std::string& strSealed, const std::string& strClean) {
    double fWrong = 1e9;
    double fClean = 1e9;
    std::string strWrongText;
    std::string strCleanText;
    for (int i = 0; i < 3; ++i) {
        fWrong = std::min(fWrong, TimeFailedRetrieve(strSealed, strWrongText));
        fClean = std::min(fClean, TimeFailedRetrieve(strClean, strCleanText));
    }
    std::printf("%-6s retrieve failing alike: wrong password on the sealed record %.2f s, "
                "photo without a message %.2f s%s\n",
                image.pszName, fWrong, fClean, strWrongText == strCleanText ? "" : "  (answers DIFFER)");
    std::printf("%-6s   both: \"%s\"\n", "", strCleanText.c_str());
}

void PrintHeader() {
    std::printf("%-6s %-10s %6s %6s %6s %6s %6s %6s %7s %7s %7s %8s %8s %6s\n", "image", "message", "load",
                "record", "graph", "match", "apply", "save", "hide", "retr.", "jpegtr", "hide/jt", "peakMiB",
                "ok");
}

void PrintRow(const SImage& image, const std::string& strMessageLabel, const SResult& r, double fJpegtran) {
    if (r.szError[0]) {
        std::printf("%-6s %-10s failed: %s\n", image.pszName, strMessageLabel.c_str(), r.szError);
        return;
    }
    const CHideTimings& t = r.timings;
    std::printf("%-6s %-10s %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %7.2f %7.2f %7.3f %8.1f %8.0f %6s\n",
                image.pszName, strMessageLabel.c_str(), t.m_fLoad, t.m_fRecord, t.m_fGraph, t.m_fMatching,
                t.m_fApply, t.m_fSave, r.fHide, r.fRetrieve, fJpegtran,
                fJpegtran > 0 ? r.fHide / fJpegtran : 0.0, r.fPeakMiB, r.bRetrievedIntact ? "yes" : "NO");
    std::printf(
        "%-6s %-10s   record %llu bits in %u of %u samples; %u groups changed: %u exchanges, %u single\n", "",
        "", static_cast<unsigned long long>(r.statistics.m_nRecordBits), r.statistics.m_nGroups * r.statistics.m_nGroupSize,
        r.statistics.m_nSamples, r.statistics.m_nGroupsChanged, r.statistics.m_nExchanges,
        r.statistics.m_nSingleChanges);
}

uint64_t FileSize(const std::string& strPath) {
    std::error_code error;
    const auto nSize = std::filesystem::file_size(strPath, error);
    return error ? 0 : static_cast<uint64_t>(nSize);
}

// The 24-megapixel photo written three ways, each hidden in with 1 KiB: with
// libjpeg's standard tables (complete, reused without a count), with optimal
// tables (the symbols of the output are counted to see whether they still
// serve), and progressive (the scan script is kept and optimal tables are
// computed in a pass of their own). The save times against the first row are
// what keeping the coding costs.
void RunCodingCosts(const CTempDir& dir) {
    const struct {
        const char* pszLabel;
        bool bOptimizeTables;
        bool bProgressive;
    } variants[] = {
        {"standard tables", false, false}, {"optimal tables", true, false}, {"progressive", false, true}};
    std::printf("\nKeeping the coding, 24MP, 1 KiB message\n%-17s %10s %10s %7s %6s %6s %7s\n", "photo",
                "in bytes", "out bytes", "change", "load", "save", "hide");
    const std::vector<uint8_t> message = RandomBytes(1024);
    const std::string strMessage = dir.Path("message.bin");
    WriteFileBytes(strMessage, message);
    for (const auto& variant : variants) {
        const std::string strPhoto = dir.Path("coding.jpg");
        STestJpegOptions options;
        options.nWidth = 6000;
        options.nHeight = 4000;
        options.bOptimizeTables = variant.bOptimizeTables;
        options.bProgressive = variant.bProgressive;
        WriteTestJpeg(strPhoto, options);
        const std::string strOutput = dir.Path("coding-out.jpg");
        const SResult r = RunCaseInChild(strPhoto, strMessage, strOutput, message);
        if (r.szError[0] || !r.bRetrievedIntact) {
            std::printf("%-17s failed: %s\n", variant.pszLabel, r.szError[0] ? r.szError : "message differs");
            continue;
        }
        const double fIn = static_cast<double>(FileSize(strPhoto));
        const double fOut = static_cast<double>(FileSize(strOutput));
        std::printf("%-17s %10.0f %10.0f %+6.2f%% %6.2f %6.2f %7.2f\n", variant.pszLabel, fIn, fOut,
                    100 * (fOut / fIn - 1), r.timings.m_fLoad, r.timings.m_fSave, r.fHide);
    }
}

}  // namespace

// Paired runs per ratio: enough for a median that one busy moment of a shared
// machine does not move, and the whole benchmark stays within ten minutes.
constexpr int kRatioRuns = 3;

int main(int argc, char** argv) {
    const CTempDir dir;
    if (argc > 1 && std::strcmp(argv[1], "--ratios") == 0) {
        const bool bQuickRatios = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
        const std::vector<std::string> photos(argv + (bQuickRatios ? 3 : 2), argv + argc);
        return RunRatioTable(photos, bQuickRatios ? 1 : kRatioRuns, dir) ? 0 : 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--stealth-trace") == 0) {
        RunStealthTrace(std::vector<std::string>(argv + 2, argv + argc), dir);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--trace") == 0) {
        RunTraceComparison(std::vector<std::string>(argv + 2, argv + argc), dir);
        return 0;
    }
    const bool bQuick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--coding") == 0) {
        RunCodingCosts(dir);
        return 0;
    }
    // First, while this process is still small: a spawned child's peak may
    // count the parent's memory.
    if (!RunRatioTable({}, bQuick ? 1 : kRatioRuns, dir)) return 1;
    std::printf("\n");
    const SImage images[] = {{"1MP", 1152, 864}, {"6MP", 3000, 2000}, {"24MP", 6000, 4000}};
    std::vector<std::string> tracePhotos;
    std::printf(
        "Murvane hide/retrieve benchmark (times in seconds; record = message, key derivation and "
        "encryption)\n");
    PrintHeader();
    for (const SImage& image : images) {
        if (bQuick && image.nWidth > 2000) break;
        const std::string strPhoto = dir.Path(std::string(image.pszName) + ".jpg");
        STestJpegOptions options;
        options.nWidth = image.nWidth;
        options.nHeight = image.nHeight;
        options.nQuality = 90;
        WriteTestJpeg(strPhoto, options);
        if (image.nWidth < 6000) tracePhotos.push_back(strPhoto);
        const double fJpegtran = TimeJpegtran(strPhoto);
        const std::string strName = "message.bin";
        const uint64_t nFull = LargestMessageThatFits(DescribePicture(strPhoto), strName.size());
        const struct {
            std::string strLabel;
            uint64_t nBytes;
        } messages[] = {
            {"1KiB", 1024}, {"64KiB", 65536}, {"full " + std::to_string(nFull / 1024) + "K", nFull}};
        for (const auto& m : messages) {
            const std::vector<uint8_t> message = RandomBytes(m.nBytes);
            const std::string strMessage = dir.Path(strName);
            WriteFileBytes(strMessage, message);
            const SResult result = RunCaseInChild(strPhoto, strMessage, dir.Path("out.jpg"), message);
            PrintRow(image, m.strLabel, result, fJpegtran);
        }
        const std::vector<uint8_t> message = RandomBytes(1024);
        const std::string strMessage = dir.Path(strName);
        WriteFileBytes(strMessage, message);
        const std::string strSealed = dir.Path("sealed.jpg");
        PrintRow(image, "1KiB seal",
                 RunCaseInChild(strPhoto, strMessage, strSealed, message, ERecordKind::Stealth), fJpegtran);
        CompareFailedRetrieves(image, strSealed, strPhoto);
    }
    RunTraceComparison(tracePhotos, dir);
    if (!bQuick) RunCodingCosts(dir);
    return 0;
}
