#pragma once

#include <string>

#include "Command.h"

class CJpegCarrier;

// murvane-cli info IMAGE [--message-name NAME]
class CInfoCommand : public CCommand {
public:
    CInfoCommand();

protected:
    void AddOptions(CLI::App& command) override;
    void Execute(CReport& report) override;

private:
    void ReportPicture(CReport& report, const CJpegCarrier& carrier) const;
    void ReportCapacity(CReport& report, const CJpegCarrier& carrier) const;

    std::string m_strImage;
    std::string m_strMessageName = "stdin";
};
