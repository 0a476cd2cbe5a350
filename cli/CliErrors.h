#pragma once

#include <cstdint>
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
//
// strReason, when not empty, stands where the system's reason would;
// strDetail is a second line saying what to do.
class CCommandFailure : public std::runtime_error {
public:
    // About no file in particular, with the code "failed".
    explicit CCommandFailure(const std::string& strText) : CCommandFailure(strText, "", "failed") {}
    CCommandFailure(const std::string& strText, std::string strPath, std::string strCode,
                    std::string strReason = "", std::string strDetail = "")
        : std::runtime_error(strText),
          m_strPath(std::move(strPath)),
          m_strCode(std::move(strCode)),
          m_strReason(std::move(strReason)),
          m_strDetail(std::move(strDetail)) {}

    const std::string& GetPath() const noexcept { return m_strPath; }
    const std::string& GetCode() const noexcept { return m_strCode; }
    const std::string& GetReason() const noexcept { return m_strReason; }
    const std::string& GetDetail() const noexcept { return m_strDetail; }

private:
    std::string m_strPath;
    std::string m_strCode;
    std::string m_strReason;
    std::string m_strDetail;
};

// The picture cannot hold the message: the engine's text about the picture
// at strPath, with the message's size and what the picture surely holds.
class CCarrierTooSmall : public std::runtime_error {
public:
    CCarrierTooSmall(std::string strPath, uint64_t nNeededBytes, uint64_t nCapacityBytes);

    const std::string& GetPath() const noexcept { return m_strPath; }
    uint64_t GetNeededBytes() const noexcept { return m_nNeededBytes; }
    uint64_t GetCapacityBytes() const noexcept { return m_nCapacityBytes; }

private:
    std::string m_strPath;
    uint64_t m_nNeededBytes;
    uint64_t m_nCapacityBytes;
};

// CByteStream::CheckReplaceable, with a missing folder named as such.
void CheckOutputPath(const std::string& strPath);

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
