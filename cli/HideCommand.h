/*
 * Hides a message in a picture: AddOptions binds the option fields, and Execute checks them and
 * the files they name, asks for the password and runs the job.
 */
#pragma once

#include <optional>
#include <string>

#include "Command.h"
#include "HeldMessage.h"
#include "PrivateFolder.h"

class CHideJob;

// murvane-cli hide IMAGE -o OUTPUT [-m MESSAGE] [--stealth]
class CHideCommand : public CCommand {
public:
    CHideCommand();

protected:
    void AddOptions(CLI::App& command) override;
    void Execute(CReport& report) override;

private:
    std::string PrepareMessage(std::optional<CPrivateFolder>& folder, std::optional<CHeldMessage>& held,
                               uint64_t nRecordBits) const;
    std::string PrepareCarrier(std::optional<CPrivateFolder>& folder) const;
    void ReportStatistics(CReport& report, const CHideJob& job) const;

    std::string m_strImage;
    std::string m_strOutput;
    std::string m_strMessage = "-";
    bool m_bReencode = false;
    bool m_bStealth = false;
    bool m_bStripMetadata = false;
    // Unset is passed to the image pass as -1, so 0 remains a quality the user can ask for.
    std::optional<int> m_quality;
    bool m_bEmptyPassword = false;
};
