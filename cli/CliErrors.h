#pragma once

#include <stdexcept>
#include <string>

#include "base/EngineException.h"

// A command line that cannot be carried out as written (a missing password
// source, options that contradict each other): exit status 2, like a parse
// error. May name the file it is about and the system's errno value.
class CUsageError : public std::runtime_error {
public:
    explicit CUsageError(const std::string& strText, std::string strPath = "", int nSystemError = 0)
        : std::runtime_error(strText), m_strPath(std::move(strPath)), m_nSystemError(nSystemError) {}

    const std::string& GetPath() const noexcept { return m_strPath; }
    int GetSystemError() const noexcept { return m_nSystemError; }

private:
    std::string m_strPath;
    int m_nSystemError = 0;
};

// A failure outside the engine whose text is shown exactly as it stands (the
// image pass's messages), about the file at strPath (when not empty): exit
// status 1, like an engine failure. strCode is its JSON error code.
class CCommandFailure : public std::runtime_error {
public:
    // About no file in particular, with the code "failed".
    explicit CCommandFailure(const std::string& strText) : CCommandFailure(strText, "", "failed") {}
    CCommandFailure(const std::string& strText, std::string strPath, std::string strCode)
        : std::runtime_error(strText), m_strPath(std::move(strPath)), m_strCode(std::move(strCode)) {}

    const std::string& GetPath() const noexcept { return m_strPath; }
    const std::string& GetCode() const noexcept { return m_strCode; }

private:
    std::string m_strPath;
    std::string m_strCode;
};

// Whether an engine text is about a file (opening, reading or writing one, or
// what it holds as a picture) rather than about the hidden record.
bool IsFileFailure(const char* pszEngineText);

// Runs one step that works on the file at strPath. An engine failure about a
// file that names none (the carrier's and libjpeg's) is made to name this
// one, so that the user learns which of the files a command touches failed.
template <typename TStep>
auto ConcerningFile(const std::string& strPath, TStep step) -> decltype(step()) {
    try {
        return step();
    } catch (const CEngineException& error) {
        if (!error.GetPath().empty() || !IsFileFailure(error.GetText())) throw;
        throw CEngineException(error.GetText(), strPath, error.GetSystemError()).WithDetail(error.GetDetail());
    }
}
