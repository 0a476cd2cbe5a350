#pragma once

#include <nlohmann/json.hpp>
#include <string>

// What a user is told when a command fails: one line on standard error,
//   murvane-cli: PATH: TEXT (SYSTEM REASON)
// with the path and the reason only where they exist and the engine's text
// whole, so that scripts matching the text keep working, then for some
// failures a second, indented line (that the picture is damaged, or what to
// do); and with --json also {"error": {"code": ..., "message": ...}} on
// standard output, the code one of the stable words the manual lists.
struct SFailure {
    int m_nExitStatus = 1;
    std::string m_strCode;
    std::string m_strMessage;
    std::string m_strPath;    // empty: the failure names no file
    std::string m_strReason;  // empty: the system gave no reason
    std::string m_strDetail;  // empty: nothing to add; else the second line ("detail" in JSON)
    nlohmann::json m_figures = nlohmann::json::object();  // more members of the JSON error

    std::string Line() const;
    nlohmann::json Json() const;
};

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Inside a catch block: the failure the exception in flight stands for.
SFailure DescribeCurrentException();
// A command line the parser refused.
SFailure UsageFailure(const std::string& strText);
// The JSON error code of an engine text; "failed" for a text the table lacks.
std::string ErrorCodeOf(const std::string& strEngineText);

// Standard output first, so the line comes after anything already printed.
void PrintFailure(const SFailure& failure, bool bJson);
