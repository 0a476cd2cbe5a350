#include "RetrieveCommand.h"

#include <cstdio>

#include "CliErrors.h"
#include "PasswordSource.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "ops/RetrieveJob.h"

namespace {

void WriteToStandardOutput(const std::vector<uint8_t>& message) {
    if (!message.empty() && std::fwrite(message.data(), 1, message.size(), stdout) != message.size())
        throw CEngineException(Messages::kWriteError);
    if (std::fflush(stdout) != 0) throw CEngineException(Messages::kWriteError);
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

    const CSecretString password = ObtainPassword(GetPasswordFile(), false);
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(m_strImage, password.Get()).Run();
    const std::vector<uint8_t>& message = pPayload->GetMessage();
    const std::string& strName = pPayload->GetFileName();
    report.Set("name", strName);
    report.Set("bytes", message.size());

    if (m_bName) {
        if (!GetReportOptions().m_bJson) std::printf("%s\n", strName.c_str());
        return;
    }
    WriteMessage(message);
    const std::string strWhere = WritesToStandardOutput() ? "standard output" : m_strOutput;
    if (!WritesToStandardOutput()) report.Set("output", m_strOutput);
    const std::string strSummary = "Retrieved \"" + strName + "\" (" + std::to_string(message.size()) +
                                   " bytes), written to " + strWhere;
    if (WritesToStandardOutput())
        report.Detail(strSummary);
    else
        report.Say(strSummary);
}

// A file is written whole or not at all: the bytes go beside it and replace
// it only once complete.
void CRetrieveCommand::WriteMessage(const std::vector<uint8_t>& message) const {
    if (WritesToStandardOutput()) {
        WriteToStandardOutput(message);
        return;
    }
    CByteStream output(m_strOutput, CByteStream::EMode::Replace);
    for (uint8_t nByte : message) output.WriteByte(nByte);
    output.Close();
}
