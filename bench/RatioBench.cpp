#include "RatioBench.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ChildRun.h"
#include "MatchingJpegtran.h"
#include "support/TempDir.h"

namespace {

// Whole hides and retrieves are judged against these after the derivation is
// taken out ("rest"): the hide's rest against the matching jpegtran, the
// retrieve's against a coefficient read of the same file.
constexpr double kHideSmallTarget = 1.2;
constexpr double kRetrieveSmallTarget = 1.1;
constexpr double kDerivationTarget = 1.0;
constexpr double kHideFullTarget = 10;
constexpr double kRetrieveFullTarget = 4;
// The two peak targets are absolute amounts for a single run, not quotients of a pair.
constexpr double kHidePeakTargetMiB = 800;
// A stealth record's code (syndrome-trellis) costs more than the matching.
constexpr double kStealthHideSmallTarget = 3;
constexpr double kStealthHideFullTarget = 20;
constexpr double kStealthRetrieveTarget = 1.5;
constexpr double kRetrievePeakTargetMiB = 300;
// A whole hide with its real derivation, against the derivation alone plus
// this much of a jpegtran.
constexpr double kWholeHideJpegtranShare = 1.2;

struct SPhoto {
    std::string strName;
    std::string strPath;
    bool bFullCapacity;
    bool bStealthRows = true;
};

class CRatioTable {
public:
    CRatioTable(std::string strProbe, std::string strCheapProbe, int nRuns, const CTempDir& dir)
        : m_strProbe(std::move(strProbe)),
          m_strCheap(std::move(strCheapProbe)),
          m_nRuns(nRuns),
          m_pDir(&dir) {}

    void PrintHeader() const {
        std::printf(
            "Ratios: medians of %d paired run%s in child processes; wall time, what the user waits, is "
            "judged against the target\n(run at a quiet moment: a busy machine stretches it); cpu = user + "
            "system of the child, beside it.\n\"rest\" = the step with Argon2id's cheapest key derivation "
            "(murvane-perf-cheap).\n",
            m_nRuns, m_nRuns == 1 ? "" : "s");
        std::printf("%-8s %-44s %15s %15s %6s %6s %7s  %s\n", "photo", "ratio", "cpu/wall a", "cpu/wall b",
                    "cpu", "wall", "target", "");
    }

    void RunSmall(const SPhoto& photo) {
        const std::vector<std::string> jpegtran = MatchingJpegtran(photo.strPath);
        const std::string strOut = m_pDir->Path(photo.strName + "-1k.jpg");
        const std::string strRealOut = m_pDir->Path(photo.strName + "-1k-real.jpg");
        // Kept in a variable because its jpegtran side is used again below, as part of the
        // yardstick for the whole hide.
        const SPairedRuns hide =
            RunPaired({m_strCheap, "hide", photo.strPath, "1024", strOut}, jpegtran, m_nRuns);
        std::printf("%-8s matching jpegtran: %s\n", photo.strName.c_str(), JpegtranLabel(jpegtran).c_str());
        PrintRatio(photo.strName, "1 KiB hide rest / matching jpegtran", hide, kHideSmallTarget);
        PrintStages(hide.a.strOutput);
        // Reads the file the hide above left at strOut, so it cannot move ahead of it. Both sides
        // open the same file, which leaves the work beyond reading coefficients as the difference.
        PrintRatio(photo.strName, "1 KiB retrieve rest / coefficient read",
                   RunPaired({m_strCheap, "retrieve", strOut}, {m_strProbe, "read", strOut}, m_nRuns),
                   kRetrieveSmallTarget);
        const SPairedRuns whole = RunPaired({m_strProbe, "hide", photo.strPath, "1024", strRealOut},
                                            {m_strProbe, "derive"}, m_nRuns);
        // The yardstick is put together from two pairs. With a derivation of 0.50 s and a jpegtran
        // of 0.10 s, side b becomes 0.50 + 1.2 * 0.10 = 0.62 s; a whole hide of 0.60 s then gives
        // 0.97 against the target of 1.0.
        SPairedRuns against = whole;
        against.b.fCpu = whole.b.fCpu + kWholeHideJpegtranShare * hide.b.fCpu;
        against.b.fWall = whole.b.fWall + kWholeHideJpegtranShare * hide.b.fWall;
        // The sum uses times from both pairs, so a failure in either must fail the row.
        against.bOk = whole.bOk && hide.bOk;
        PrintRatio(photo.strName, "1 KiB hide / (derivation + 1.2 jpegtran)", against, 1.0);
        PrintStages(whole.a.strOutput);
    }

    // Stealth rows: the same yardsticks, the stealth record's targets.
    void RunStealth(const SPhoto& photo, bool bFull) {
        const std::vector<std::string> jpegtran = MatchingJpegtran(photo.strPath);
        // Serves both as the probe's size argument and as part of the file name, which keeps the
        // small and the full stealth outputs apart.
        const std::string strSize = bFull ? "full" : "1024";
        const std::string strLabel = bFull ? "stealth full" : "stealth 1 KiB";
        const std::string strOut = m_pDir->Path(photo.strName + "-stealth-" + strSize + ".jpg");
        const SPairedRuns hide =
            RunPaired({m_strCheap, "hide", photo.strPath, strSize, strOut, "stealth"}, jpegtran, m_nRuns);
        PrintRatio(photo.strName, strLabel + " hide rest / matching jpegtran", hide,
                   bFull ? kStealthHideFullTarget : kStealthHideSmallTarget);
        PrintStages(hide.a.strOutput);
        // The command names only the file, with no "stealth" argument as in the hide. One target
        // serves both sizes.
        PrintRatio(photo.strName, strLabel + " retrieve rest / coefficient read",
                   RunPaired({m_strCheap, "retrieve", strOut}, {m_strProbe, "read", strOut}, m_nRuns),
                   kStealthRetrieveTarget);
    }

    // Needs no photo, hence the dash in the first column. The two peaks are printed for comparison
    // only and get no verdict.
    void RunDerivation() {
        const SPairedRuns derive = RunPaired({m_strProbe, "derive"}, {m_strProbe, "pwhash"}, m_nRuns);
        PrintRatio("-", "key derivation / crypto_pwhash (moderate)", derive, kDerivationTarget);
        std::printf("%-8s   peak %.0f / %.0f MiB; transparent huge pages (for the picture's arrays): %s\n",
                    "", derive.a.fPeakMiB, derive.b.fPeakMiB, TransparentHugePages().c_str());
    }

    void RunFull(const SPhoto& photo) {
        const std::vector<std::string> jpegtran = MatchingJpegtran(photo.strPath);
        const std::string strOut = m_pDir->Path(photo.strName + "-full.jpg");
        const std::string strRealOut = m_pDir->Path(photo.strName + "-full-real.jpg");
        const SPairedRuns hide =
            RunPaired({m_strCheap, "hide", photo.strPath, "full", strOut}, jpegtran, m_nRuns);
        PrintRatio(photo.strName, "full hide rest / matching jpegtran", hide, kHideFullTarget);
        PrintStages(hide.a.strOutput);
        PrintRatio(photo.strName, "full retrieve rest / coefficient read",
                   RunPaired({m_strCheap, "retrieve", strOut}, {m_strProbe, "read", strOut}, m_nRuns),
                   kRetrieveFullTarget);
        // Once each: the peak hardly moves between runs, and these are the slowest steps.
        const SChildRun realHide = RunChild({m_strProbe, "hide", photo.strPath, "full", strRealOut});
        PrintPeak(photo.strName, "full hide, real derivation", realHide, kHidePeakTargetMiB);
        PrintStages(realHide.strOutput);
        // Opens the file that the real hide just wrote, so it has to come after it.
        PrintPeak(photo.strName, "full retrieve, real derivation",
                  RunChild({m_strProbe, "retrieve", strRealOut}), kRetrievePeakTargetMiB);
    }

private:
    // Drops the program's path and stops at "-outfile", so only the options are shown:
    // {"/x/jpegtran", "-optimize", "-outfile", "o.jpg"} becomes "jpegtran -optimize".
    static std::string JpegtranLabel(const std::vector<std::string>& jpegtran) {
        std::string strLabel = "jpegtran";
        for (size_t i = 1; i < jpegtran.size() && jpegtran[i] != "-outfile"; ++i)
            strLabel += " " + jpegtran[i];
        return strLabel;
    }

    static void PrintRatio(const std::string& strPhoto, const std::string& strLabel, const SPairedRuns& runs,
                           double fTarget) {
        if (!runs.bOk || runs.b.fCpu <= 0 || runs.b.fWall <= 0) {
            std::printf("%-8s %-44s failed (see the messages above)\n", strPhoto.c_str(), strLabel.c_str());
            return;
        }
        // Judged as printed: a ratio shown as 1.00 against a target of 1.00 is met.
        const double fWall = std::round(100 * runs.a.fWall / runs.b.fWall) / 100;
        std::printf("%-8s %-44s %7.2f/%7.2f %7.2f/%7.2f %6.2f %6.2f %7.2f  %s\n", strPhoto.c_str(),
                    strLabel.c_str(), runs.a.fCpu, runs.a.fWall, runs.b.fCpu, runs.b.fWall,
                    runs.a.fCpu / runs.b.fCpu, fWall, fTarget, fWall <= fTarget ? "met" : "NOT MET");
        std::fflush(stdout);
    }

    // Judges peak memory alone; the times are shown without a verdict.
    static void PrintPeak(const std::string& strPhoto, const std::string& strLabel, const SChildRun& run,
                          double fTargetMiB) {
        if (!run.bOk) {
            std::printf("%-8s %-44s failed (see the messages above)\n", strPhoto.c_str(), strLabel.c_str());
            return;
        }
        std::printf("%-8s %-44s %7.2f/%7.2f   peak %6.0f MiB, target %.0f MiB  %s\n", strPhoto.c_str(),
                    strLabel.c_str(), run.fCpu, run.fWall, run.fPeakMiB, fTargetMiB,
                    run.fPeakMiB <= fTargetMiB ? "met" : "NOT MET");
        std::fflush(stdout);
    }

    // The probe's own line of stage times, under the row it belongs to.
    static void PrintStages(const std::string& strOutput) {
        // Without a newline find gives npos and substr takes the whole output; an empty first line
        // prints nothing.
        const std::string strLine = strOutput.substr(0, strOutput.find('\n'));
        if (!strLine.empty()) std::printf("%-8s   stages of the last run: %s\n", "", strLine.c_str());
    }

    // The system's mode (always, madvise or never), the one in brackets on
    // the line the kernel shows.
    static std::string TransparentHugePages() {
        std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string strLine;
        std::getline(file, strLine);
        // For "always [madvise] never" the brackets are at 7 and 15, so 15 - 7 - 1 = 7 characters
        // from 8 on give "madvise". If the file cannot be read the line stays empty, no bracket is
        // found and the answer is "unknown".
        const size_t nOpen = strLine.find('[');
        const size_t nClose = strLine.find(']', nOpen);
        if (nOpen == std::string::npos || nClose == std::string::npos) return "unknown";
        return strLine.substr(nOpen + 1, nClose - nOpen - 1) + " (system mode)";
    }

    std::string m_strProbe;
    std::string m_strCheap;
    int m_nRuns;
    // Not owned: the directory passed to the constructor must outlive the table.
    const CTempDir* m_pDir;
};

// The probes are built beside this program.
std::string ProbePath(const char* pszName) {
    std::error_code error;
    // Follows the link to the running executable, so the probes are found whatever the current
    // directory is.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string strPath = (self.parent_path() / pszName).string();
    // After a failed read_symlink the path would be relative to the current directory, so the
    // error is tested before the file. The empty string returned tells the caller that the probe
    // is missing.
    if (error || access(strPath.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s is not built beside murvane-bench (build the target %s)\n", pszName,
                     pszName);
        return {};
    }
    return strPath;
}

// A camera's metadata: an APP1 Exif block of 40 KB (a big-endian TIFF
// header, then what a maker note would fill) and an APP1 XMP packet of 8 KB,
// put right after the start of the file.
bool AddCameraMetadata(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::string strFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (strFile.size() < 2 || strFile.compare(0, 2, "\xFF\xD8") != 0) return false;
    auto segment = [](const std::string& strBody) {
        const size_t nLength = strBody.size() + 2;
        return std::string("\xFF\xE1") + static_cast<char>(nLength >> 8) + static_cast<char>(nLength & 0xFF) +
               strBody;
    };
    std::string strExif("Exif\0\0MM\0\x2A\0\0\0\x08\0\0", 16);
    for (size_t i = 0; strExif.size() < 40000; ++i) strExif += static_cast<char>(i * 37 + 11);
    std::string strXmp("http://ns.adobe.com/xap/1.0/", 29);
    strXmp += "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    while (strXmp.size() < 7900) strXmp += "<rdf:Description rdf:about=''/>";
    strXmp += "</x:xmpmeta><?xpacket end='w'?>";
    strFile.insert(2, segment(strExif) + segment(strXmp));
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strFile.data(), static_cast<std::streamsize>(strFile.size()));
    return static_cast<bool>(out);
}

// The generated pictures: 9 MP, 24 MP and the dense 24 MP one as the probe
// makes them, then, made from them by jpegtran, the 9 MP one progressive,
// arithmetic-coded and with a restart marker after every MCU row, and an
// 18 MP progressive one with a camera's metadata.
bool MakePhotos(const std::vector<std::string>& paths, const std::string& strProbe, const CTempDir& dir,
                std::vector<SPhoto>& photos) {
    if (paths.empty()) {
        for (const char* pszKind : {"9mp", "24mp", "dense24", "18mp"}) {
            const std::string strPath = dir.Path(std::string(pszKind) + ".jpg");
            if (!RunChild({strProbe, "make", pszKind, strPath}).bOk) {
                std::fprintf(stderr, "could not make the %s picture\n", pszKind);
                return false;
            }
            if (std::string(pszKind) != "18mp")
                photos.push_back({pszKind, strPath, std::string(pszKind) == "dense24"});
        }
        const std::string str9mp = dir.Path("9mp.jpg");
        const std::string str18mp = dir.Path("18mp.jpg");
        const struct {
            const char* pszName;
            std::vector<std::string> options;
            const std::string& strFrom;
        } derived[] = {{"9mp-prog", {"-progressive"}, str9mp},
                       {"9mp-arit", {"-arithmetic"}, str9mp},
                       {"9mp-rst", {"-restart", "1"}, str9mp},
                       {"18mp-cam", {"-progressive"}, str18mp}};
        for (const auto& d : derived) {
            const std::string strPath = dir.Path(std::string(d.pszName) + ".jpg");
            std::vector<std::string> args = {"jpegtran", "-copy", "all"};
            args.insert(args.end(), d.options.begin(), d.options.end());
            args.insert(args.end(), {"-outfile", strPath, d.strFrom});
            const bool bMade =
                RunChild(args).bOk && (std::string(d.pszName) != "18mp-cam" || AddCameraMetadata(strPath));
            if (!bMade) {
                std::fprintf(stderr, "could not make the %s picture\n", d.pszName);
                return false;
            }
            photos.push_back({d.pszName, strPath, false, false});
        }
        return true;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string strName = "photo" + std::to_string(i + 1);
        const std::string strCopy = dir.Path(strName + ".jpg");
        std::error_code error;
        std::filesystem::copy_file(paths[i], strCopy, error);
        if (error) {
            std::fprintf(stderr, "cannot read %s: %s\n", paths[i].c_str(), error.message().c_str());
            return false;
        }
        if (MatchingJpegtran(strCopy).empty()) {
            std::fprintf(stderr, "%s is not a JPEG that libjpeg can read\n", paths[i].c_str());
            return false;
        }
        std::printf("%s = %s\n", strName.c_str(), paths[i].c_str());
        photos.push_back({strName, strCopy, true});
    }
    return true;
}

}  // namespace

bool RunRatioTable(const std::vector<std::string>& paths, int nRuns, const CTempDir& dir) {
    const std::string strProbe = ProbePath("murvane-perf");
    const std::string strCheap = ProbePath("murvane-perf-cheap");
    std::vector<SPhoto> photos;
    if (strProbe.empty() || strCheap.empty() || !MakePhotos(paths, strProbe, dir, photos)) return false;
    CRatioTable table(strProbe, strCheap, nRuns, dir);
    table.PrintHeader();
    for (const SPhoto& photo : photos) table.RunSmall(photo);
    for (const SPhoto& photo : photos)
        if (photo.bStealthRows) table.RunStealth(photo, false);
    table.RunDerivation();
    for (const SPhoto& photo : photos)
        if (photo.bFullCapacity) {
            table.RunFull(photo);
            table.RunStealth(photo, true);
        }
    std::fflush(stdout);
    return true;
}
