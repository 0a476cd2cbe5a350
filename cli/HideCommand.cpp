#include "HideCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "CliErrors.h"
#include "HeldMessage.h"
#include "ImagePass.h"
#include "Interrupt.h"
#include "PasswordSource.h"
#include "PrivateFolder.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "carrier/CarrierFile.h"
#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "ops/MessageFit.h"
#include "base/Messages.h"
#include "record/Payload.h"

namespace {

// The record stores the message file's name; a message from standard input is
// stored under this one.
constexpr char kStdinName[] = "stdin";
constexpr char kReencodedName[] = "image.jpg";
constexpr char kPipedFolder[] = "message";
// The image pass's text when it cannot decode the picture; its other texts
// are about writing.
constexpr char kLoadFailedPrefix[] = "Load image failed";

bool IsStandardStream(const std::string& strPath) {
    return strPath == "-";
}

// By its first bytes, as the engine decides; a missing file fails here with
// the engine's own text.
bool IsJpegFile(const std::string& strPath) {
    CByteStream stream(strPath, CByteStream::EMode::Read);
    uint8_t bytes[2] = {0, 0};
    for (uint8_t& byte : bytes) {
        if (stream.IsAtEnd()) return false;
        byte = stream.ReadByte();
    }
    return bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// The engine names the message after the file it reads, so it reads a held
// message through a link of that name in the private folder; the link
// holds no part of the message.
std::string LinkToHeld(CPrivateFolder& folder, const std::string& strName, const CHeldMessage& held) {
    const std::string strPath = folder.AddFile(strName);
    if (symlink(held.GetPath().c_str(), strPath.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not make a private temporary file");
    return strPath;
}

// A named pipe or a device gives its bytes once.
bool IsReadableOnce(const std::string& strPath) {
    struct stat info {};
    return stat(strPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Made only when a file has to go there.
CPrivateFolder& FolderOf(std::optional<CPrivateFolder>& folder) {
    if (!folder) folder.emplace();
    return *folder;
}

// A damaged picture is refused here, before the password is asked for.
CPictureDescription DescribeWholePicture(const std::string& strPath) {
    CPictureDescription picture = DescribePicture(strPath);
    if (!picture.m_strDamage.empty()) throw DamagedPictureError(picture.m_strDamage);
    return picture;
}

std::string FormatSeconds(double fSeconds) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.3f s", fSeconds);
    return szText;
}

}  // namespace

CHideCommand::CHideCommand() : CCommand("hide", "Hide a message file in a picture, under a password") {}

void CHideCommand::AddOptions(CLI::App& command) {
    command
        .add_option("IMAGE", m_strImage, "The picture: a JPEG file, or any picture that is re-encoded first")
        ->required()
        ->type_name("FILE");
    command
        .add_option("-o,--output", m_strOutput, "Where the JPEG file with the message goes (may be IMAGE)")
        ->required()
        ->type_name("OUTPUT");
    command.add_option("-m,--message", m_strMessage, "The file to hide; - or none: standard input")
        ->type_name("MESSAGE");
    command.add_flag("--reencode", m_bReencode,
                     "Re-encode a JPEG picture too, instead of hiding in it as it is");
    command.add_flag(
        "--strip-metadata", m_bStripMetadata,
        "Drop EXIF (camera, date, place, and the orientation too), XMP, comments and every other "
        "application segment; keep only JFIF, Adobe and the ICC colour profile");
    command.add_option("--quality", m_quality, "JPEG quality of a re-encoded picture, 0 to 100")
        ->type_name("Q")
        ->check(CLI::Range(0, 100));
    command.add_flag("--stealth", m_bStealth,
                     "Only the password can tell the picture holds a message; a wrong password then "
                     "reads as no message");
    AddPasswordOption(command);
    command.add_flag("--empty-password", m_bEmptyPassword, "Hide under an empty password on purpose");
}

// Everything that can fail without the password is checked before it is
// asked: the output's folder, the picture, the message and whether the
// message can fit at all.
void CHideCommand::Execute(CReport& report) {
    if (IsStandardStream(m_strOutput))
        throw CUsageError("hide writes the picture to a file: -o needs a file name, not -");
    CByteStream::CheckReplaceable(m_strOutput);
    std::optional<CPrivateFolder> folder;
    const std::string strCarrier = PrepareCarrier(folder);
    // The picture is decoded here, once: the job that tells what it holds
    // is the one that hides in it. A damaged one is refused before the
    // password is asked for.
    CHideJob job;
    ConcerningFile(m_strImage, [&] {
        job.Load(strCarrier);
        if (!job.GetPicture().m_strDamage.empty()) throw DamagedPictureError(job.GetPicture().m_strDamage);
    });
    std::optional<CHeldMessage> held;
    const std::string strMessage = PrepareMessage(folder, held, job.GetPicture().m_nRecordBits);
    CheckMessageMayFit(strMessage, job.GetPicture().m_nRecordBits);

    const CSecretString password = ObtainPassword(GetPasswordFile(), true);
    if (password.GetLength() == 0 && !m_bEmptyPassword)
        throw CUsageError("the password is empty; give --empty-password to hide without one");

    job.Prepare(strMessage, password.Get(), m_bStealth ? ERecordKind::Stealth : ERecordKind::Standard);
    job.SetStripMetadata(m_bStripMetadata);
    // Signals are not held here: until the engine has made its temporary
    // file a signal ends the program at once, and from then on it asks the
    // engine to remove the file and stop (Interrupt.h).
    Interrupt::HoldForTest("before-job");
    try {
        ConcerningFile(m_strOutput, [&] { job.Run(m_strOutput); });
    } catch (...) {
        job.Release();
        throw;
    }
    job.Release();

    report.Say(Messages::kHiddenSuccessfully);
    report.Say("Written to " + m_strOutput);
    ReportStatistics(report, job);
    report.Set("output", m_strOutput);
}

// The message file as the engine is to read it. Standard input, a named pipe
// or a device gives its bytes once: they are held in memory, up to what the
// picture could hold, under the name the record will carry.
std::string CHideCommand::PrepareMessage(std::optional<CPrivateFolder>& folder, std::optional<CHeldMessage>& held,
                                         uint64_t nRecordBits) const {
    const uint64_t nMaxBytes = CHeldMessage::MaxBytesFor(nRecordBits);
    if (IsStandardStream(m_strMessage)) {
        if (isatty(STDIN_FILENO) && !GetReportOptions().m_bQuiet)
            std::fprintf(stderr, "Type the message, then Ctrl-D on a line of its own.\n");
        held.emplace(stdin, "-", nMaxBytes);
        return LinkToHeld(FolderOf(folder), kStdinName, *held);
    }
    if (!IsReadableOnce(m_strMessage)) return m_strMessage;
    const CByteStream source(m_strMessage, CByteStream::EMode::Read);
    held.emplace(source.GetFile(), m_strMessage, nMaxBytes);
    // In a folder of its own: the name is the user's and may be the re-encoded picture's.
    FolderOf(folder).AddFolder(kPipedFolder);
    return LinkToHeld(FolderOf(folder), std::string(kPipedFolder) + "/" + CPayload::FileNameOf(m_strMessage),
                      *held);
}

// A JPEG file is hidden in as it is, coefficients untouched; any other
// picture, or any picture with --reencode, becomes a fresh JPEG file in the
// private folder first.
std::string CHideCommand::PrepareCarrier(std::optional<CPrivateFolder>& folder) const {
    const bool bJpeg = IsJpegFile(m_strImage);
    if (!m_bReencode && bJpeg) return m_strImage;
    // Re-encoding would make a whole picture of what remains of a damaged one.
    if (bJpeg) ConcerningFile(m_strImage, [&] { DescribeWholePicture(m_strImage); });
    const std::string strPath = FolderOf(folder).AddFile(kReencodedName);
    const std::optional<QString> failure = PrepareOutputImage(
        QFile::decodeName(m_strImage.c_str()), QFile::decodeName(strPath.c_str()), m_quality.value_or(-1));
    if (failure) {
        const std::string strText = failure->toLocal8Bit().toStdString();
        throw CCommandFailure(strText, m_strImage,
                              strText.rfind(kLoadFailedPrefix, 0) == 0 ? "unreadable-picture" : "io");
    }
    return strPath;
}

void CHideCommand::ReportStatistics(CReport& report, const CHideJob& job) const {
    const CHideStatistics& statistics = job.GetStatistics();
    report.Set("samples", statistics.m_nSamples);
    report.Set("groups", statistics.m_nGroups);
    report.Set("groups_changed", statistics.m_nGroupsChanged);
    report.Set("exchanges", statistics.m_nExchanges);
    report.Set("single_changes", statistics.m_nSingleChanges);
    report.Set("compensations", statistics.m_nCompensations);
    report.Set("uncompensated", statistics.m_nUncompensated);
    report.Set("dc_changes", statistics.m_nDcChanges);
    report.Set("record_bits", statistics.m_nRecordBits);
    if (!report.IsVerbose()) return;

    report.Detail("Samples in the picture:       " + std::to_string(statistics.m_nSamples));
    report.Detail("Record bits:                  " + std::to_string(statistics.m_nRecordBits));
    report.Detail("Groups the record uses:       " + std::to_string(statistics.m_nGroups));
    report.Detail("Groups that needed a change:  " + std::to_string(statistics.m_nGroupsChanged));
    report.Detail("Exchanges of two values:      " + std::to_string(statistics.m_nExchanges));
    report.Detail("Single one-step changes:      " + std::to_string(statistics.m_nSingleChanges));
    if (statistics.m_pszCodingNote != nullptr) report.Detail(statistics.m_pszCodingNote);

    const CHideTimings& timings = job.GetTimings();
    const std::pair<const char*, double> stages[] = {
        {"record", timings.m_fRecord},     {"load", timings.m_fLoad},   {"graph", timings.m_fGraph},
        {"matching", timings.m_fMatching}, {"apply", timings.m_fApply}, {"save", timings.m_fSave}};
    nlohmann::json jsonTimings = nlohmann::json::object();
    for (const auto& [pszStage, fSeconds] : stages) {
        report.Detail(std::string("Time for ") + pszStage + ":" +
                      std::string(20 - std::strlen(pszStage), ' ') + FormatSeconds(fSeconds));
        jsonTimings[pszStage] = fSeconds;
    }
    report.Set("timings", jsonTimings);
}
