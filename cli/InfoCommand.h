/*
 * Reports what a picture offers for hiding; AddOptions fills the two strings that Execute and its
 * Report helpers read.
 */
#pragma once

#include <string>

#include "Command.h"

struct CPictureDescription;

// murvane-cli info IMAGE [--message-name NAME]
class CInfoCommand : public CCommand {
public:
    CInfoCommand();

protected:
    void AddOptions(CLI::App& command) override;
    void Execute(CReport& report) override;

private:
    void ReportPicture(CReport& report, const CPictureDescription& picture) const;
    void ReportMetadata(CReport& report, const CPictureDescription& picture) const;
    void ReportCapacity(CReport& report, const CPictureDescription& picture) const;

    std::string m_strImage;
    // The name hide stores for a message from standard input.
    std::string m_strMessageName = "stdin";
};
