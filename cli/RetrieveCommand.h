/*
 * Declares the command that writes a picture's hidden message, or with --name its stored file
 * name; the output path starts as "-", so a run without -o goes to standard output.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"

class CPayload;

// murvane-cli retrieve IMAGE [-o FILE] [--name]
class CRetrieveCommand : public CCommand {
public:
    CRetrieveCommand();

protected:
    void AddOptions(CLI::App& command) override;
    void Execute(CReport& report) override;

private:
    bool WritesToStandardOutput() const { return m_strOutput == "-"; }
    void ReportRecord(CReport& report, const CPayload& payload) const;
    void WriteMessage(const std::vector<uint8_t>& message) const;

    std::string m_strImage;
    std::string m_strOutput = "-";
    bool m_bName = false;
};
