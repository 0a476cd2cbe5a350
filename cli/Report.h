#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

// How much a command tells and in which form; the options every command has.
struct SReportOptions {
    bool m_bJson = false;
    bool m_bQuiet = false;
    bool m_bVerbose = false;
};

// What a command tells its user once it has succeeded: lines of text, or with
// --json one JSON object of figures on standard output instead. Failures never
// pass here; they go to standard error alone.
class CReport {
public:
    explicit CReport(const SReportOptions& options) : m_options(options) {}

    // Where the lines go when standard output carries the command's result
    // (a message written to standard output): standard error.
    void MoveLinesTo(FILE* pStream) { m_pLines = pStream; }

    bool IsVerbose() const { return m_options.m_bVerbose; }
    // A line for every run but a quiet one.
    void Say(const std::string& strLine) const;
    // A line for a verbose run only.
    void Detail(const std::string& strLine) const;
    // A figure for the JSON object.
    template <typename T>
    void Set(const char* pszKey, T value) {
        m_figures[pszKey] = std::move(value);
    }
    // Prints the JSON object when one was asked for; call once, at the end.
    void Finish() const;

private:
    SReportOptions m_options;
    FILE* m_pLines = stdout;
    nlohmann::json m_figures = nlohmann::json::object();
};
