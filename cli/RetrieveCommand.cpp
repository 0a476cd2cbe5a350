#include "RetrieveCommand.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "CliErrors.h"
#include "Interrupt.h"
#include "PasswordSource.h"
#include "PictureFile.h"
#include "SafeText.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "ops/RetrieveJob.h"

namespace {

constexpr char kOldRecordNote[] =
    "murvane-cli: note: this message was stored in the old format, which keeps the password readable to "
    "anyone with the picture";

void WriteToStandardOutput(const std::vector<uint8_t>& message) {
    if (!message.empty() && std::fwrite(message.data(), 1, message.size(), stdout) != message.size())
        throw CEngineException(Messages::kWriteError);
    if (std::fflush(stdout) != 0) throw CEngineException(Messages::kWriteError);
}

// Before the password is asked: the picture is there and starts as a JPEG
// file. Whether it holds a message only the password tells.
void CheckPicture(const std::string& strPath) {
    const bool bJpeg = ConcerningFile(strPath, [&] {
        CByteStream stream(strPath, CByteStream::EMode::Read);
        return DetectCarrierFormat(stream) == carrierFormatJpeg;
    });
    if (bJpeg) return;
    throw CCommandFailure(Messages::kFormatNotSupported, strPath, "unreadable-picture", "",
                          IsPictureFile(strPath) ? Messages::kNotAJpegHint : Messages::kNotAPictureHint);
}

// The message never replaces the picture it comes from, whatever path or
// link names it.
void CheckNotThePicture(const std::string& strOutput, const std::string& strPicture) {
    struct stat output {};
    struct stat picture {};
    if (stat(strOutput.c_str(), &output) != 0 || stat(strPicture.c_str(), &picture) != 0) return;
    if (output.st_dev == picture.st_dev && output.st_ino == picture.st_ino)
        throw CUsageError("-o names the picture itself; give another file for the message", strOutput);
}

}  // namespace

CRetrieveCommand::CRetrieveCommand() : CCommand("retrieve", "Get the hidden message back out of a picture") {}

void CRetrieveCommand::AddOptions(CLI::App& command) {
    command.add_option("IMAGE", m_strImage, "The JPEG file that carries the message")
        ->required()
        ->type_name("FILE");
    CLI::Option* pOutput =
        command.add_option("-o,--output", m_strOutput, "Where the message goes; - or none: standard output")
            ->type_name("FILE");
    command.add_flag("--name", m_bName, "Print the stored file name instead of the message")
        ->excludes(pOutput);
    AddPasswordOption(command);
}

void CRetrieveCommand::Execute(CReport& report) {
    // Standard output belongs to the message: the JSON object could not be
    // told apart from it.
    if (GetReportOptions().m_bJson && WritesToStandardOutput() && !m_bName)
        throw CUsageError("--json needs -o FILE or --name: standard output carries the message");
    if (WritesToStandardOutput() && !m_bName) report.MoveLinesTo(stderr);
    if (!WritesToStandardOutput()) {
        CheckNotThePicture(m_strOutput, m_strImage);
        CheckOutputPath(m_strOutput);
    }
    CheckPicture(m_strImage);

    const CSecretString password = ObtainPassword(GetPasswordFile(), false);
    const std::unique_ptr<CPayload> pPayload =
        ConcerningFile(m_strImage, [&] { return CRetrieveJob(m_strImage, password.Get()).Run(); });
    const std::vector<uint8_t>& message = pPayload->GetMessage();
    const std::string& strName = pPayload->GetFileName();
    ReportRecord(report, *pPayload);

    if (m_bName) {
        if (!GetReportOptions().m_bJson) std::printf("%s\n", EscapeForTerminal(strName).c_str());
        return;
    }
    WriteMessage(message);
    const std::string strWhere = WritesToStandardOutput() ? "standard output" : m_strOutput;
    if (!WritesToStandardOutput()) report.Set("output", m_strOutput);
    const std::string strSummary = "Retrieved \"" + EscapeForTerminal(strName) + "\" (" +
                                   std::to_string(message.size()) + " bytes), written to " + strWhere;
    if (WritesToStandardOutput())
        report.Detail(strSummary);
    else
        report.Say(strSummary);
}

// The stored name is the picture maker's bytes: JSON carries it as text only
// when it is valid UTF-8, and always as hex, so nothing is replaced.
void CRetrieveCommand::ReportRecord(CReport& report, const CPayload& payload) const {
    const std::string& strName = payload.GetFileName();
    if (IsValidUtf8(strName)) report.Set("name", strName);
    report.Set("name_hex", HexOf(strName));
    report.Set("bytes", payload.GetMessage().size());
    report.Set("record_version", payload.GetVersion());
    if (payload.GetVersion() < 2) std::fprintf(stderr, "%s\n", kOldRecordNote);
}

// A file is written whole or not at all: the bytes go beside it, readable by
// the user alone from the first moment, and replace it only once complete. A
// signal before the rename removes them; one during the rename waits for it.
void CRetrieveCommand::WriteMessage(const std::vector<uint8_t>& message) const {
    if (WritesToStandardOutput()) {
        WriteToStandardOutput(message);
        return;
    }
    // Declared first, so gone last: the file is removed before the handler forgets it.
    std::optional<Interrupt::CRemovedOnSignal> removal;
    CByteStream output;
    {
        const Interrupt::CSignalBlock deferSignals;
        output.Open(m_strOutput, CByteStream::EMode::ReplacePrivate);
        removal.emplace(output.GetTemporaryPath());
    }
    for (uint8_t nByte : message) output.WriteByte(nByte);
    Interrupt::HoldForTest("before-rename");
    const Interrupt::CSignalBlock deferSignals;
    Interrupt::HoldForTest("in-rename");
    output.Close();
    removal.reset();
}
