// The first-order trace of a hide, the earlier way against the present one:
// changed coefficients per record bit, the share of changed groups put right
// by exchanges, how far the histograms of each class (component and place in
// the block) and of all coefficients moved, and the share of changes that hit
// a block's DC. A third of the capacity is used, with an incompressible message.
#include "TraceBench.h"

#include <cstdio>
#include <exception>
#include <random>

#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "ops/RetrieveJob.h"
#include "record/Payload.h"
#include "support/CoefficientTrace.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

constexpr char kPassword[] = "trace password";

struct STraceRun {
    CHideStatistics statistics;
    SCoefficientTrace trace;
    bool bRetrieved = false;
};

// The fixed seed makes the bytes depend on the count alone, so a repeated run on the same photo
// hides the same message.
std::vector<uint8_t> RandomBytes(size_t nCount) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(nCount);
    for (uint8_t& nByte : bytes) nByte = static_cast<uint8_t>(random());
    return bytes;
}

// Hides with the given embedding, then judges the result from the two files and from a full
// retrieve. The embedding is set before Prepare, and the statistics are copied into run before the
// job is released.
STraceRun HideAndMeasure(const std::string& strPhoto, const std::string& strMessage,
                         const std::vector<uint8_t>& message, const std::string& strOutput,
                         EEmbedding embedding) {
    STraceRun run;
    CHideJob job;
    job.SetEmbedding(embedding);
    job.Prepare(strPhoto, strMessage, kPassword);
    job.Run(strOutput);
    run.statistics = job.GetStatistics();
    job.Release();
    run.trace = MeasureTrace(ReadTestJpegFile(strPhoto), ReadTestJpegFile(strOutput));
    run.bRetrieved = CRetrieveJob(strOutput, kPassword).Run()->GetMessage() == message;
    return run;
}

// A run without changes has a whole of 0 and prints 0 instead of a NaN.
double Ratio(double fPart, double fWhole) {
    return fWhole > 0 ? fPart / fWhole : 0.0;
}

void PrintRun(const std::string& strPhoto, const char* pszWay, const STraceRun& run) {
    const CHideStatistics& s = run.statistics;
    const SCoefficientTrace& t = run.trace;
    // All conditions must hold for "yes": same layout, no zero moved, no change longer than one
    // step, and the message read back unchanged.
    const bool bSound = t.bSameLayout && t.nZerosMoved == 0 && t.nLongSteps == 0 && run.bRetrieved;
    // An exchange settles two groups at once, hence the factor 2: 40 exchanges among 100 changed
    // groups print as 80 %.
    std::printf("%-22s %-9s %8.3f %8.1f%% %9.3f %7.2f%% %9.3f %9llu %7u %7u %5s\n", strPhoto.c_str(), pszWay,
                Ratio(double(t.nChanged), double(s.m_nRecordBits)),
                100.0 * Ratio(2.0 * s.m_nExchanges, double(s.m_nGroupsChanged)),
                Ratio(double(t.nClassL1), double(t.nChanged)),
                100.0 * Ratio(double(t.nDcChanged), double(t.nChanged)),
                Ratio(double(t.nGlobalL1), double(t.nChanged)), static_cast<unsigned long long>(t.nGlobalL1),
                s.m_nCompensations, s.m_nUncompensated, bSound ? "yes" : "NO");
}

std::string BaseName(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

}  // namespace

void RunTraceComparison(const std::vector<std::string>& photos, const CTempDir& dir) {
    std::printf(
        "\nFirst-order trace with a third of the capacity used (per changed coefficient: class = "
        "component and place in the block;\nL1 = sum of |count after - count before| over a histogram; "
        "ok = record read back, no zero moved, every change one step)\n");
    std::printf("%-22s %-9s %8s %9s %9s %8s %9s %9s %7s %7s %5s\n", "photo", "way", "coef/bit", "exchange",
                "class L1", "DC", "global L1", "global L1", "compens", "uncomp", "ok");
    // The length of this name goes into the size calculation below, so the file has to be written
    // under the same name.
    const std::string strName = "message.bin";
    for (const std::string& strPhoto : photos) {
        // One try covers both ways, so if the "before" run fails, the "after" run of that photo is
        // skipped too.
        try {
            // Takes a third of the record bits first and then asks for the largest message that
            // fits them, so whatever the record needs besides the message comes out of that third.
            const uint64_t nBytes =
                LargestMessageThatFits(DescribePicture(strPhoto).m_nRecordBits / 3, strName.size());
            const std::vector<uint8_t> message = RandomBytes(nBytes);
            const std::string strMessage = dir.Path(strName);
            WriteFileBytes(strMessage, message);
            // Both ways write to this path; the first result has been measured and read back
            // before the second hide starts.
            const std::string strOutput = dir.Path("trace_out.jpg");
            PrintRun(BaseName(strPhoto), "before",
                     HideAndMeasure(strPhoto, strMessage, message, strOutput, EEmbedding::AnyPair));
            PrintRun(BaseName(strPhoto), "after",
                     HideAndMeasure(strPhoto, strMessage, message, strOutput, EEmbedding::SameClass));
        } catch (const std::exception& e) {
            std::printf("%-22s failed: %s\n", BaseName(strPhoto).c_str(), e.what());
        }
    }
}
