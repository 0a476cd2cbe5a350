#pragma once

#include <stdexcept>
#include <string>

// The one failure type of the engine. Its text is exactly what the user is
// shown; the engine raises it and never catches it, the programs catch it per
// command.
//
// A failure about a file may also name the file and the system's errno value
// beside the text. The text stays the one constant either way, so programs
// that compare it keep working; a program that wants to say more (which file,
// why) asks GetPath and GetSystemError.
class CEngineException : public std::runtime_error {
public:
    explicit CEngineException(const std::string& text) : std::runtime_error(text) {}
    explicit CEngineException(const char* text) : std::runtime_error(text) {}
    // nSystemError 0: the system gave no reason (an end of file, a refusal
    // of the engine's own).
    CEngineException(const char* text, std::string strPath, int nSystemError)
        : std::runtime_error(text), m_strPath(std::move(strPath)), m_nSystemError(nSystemError) {}

    // A failure that the text alone does not explain to the user (libjpeg's
    // words about a damaged picture) carries a second line for the programs
    // to show beneath it.
    CEngineException WithDetail(const char* szDetail) const {
        CEngineException copy(*this);
        copy.m_pszDetail = szDetail;
        return copy;
    }

    const char* GetText() const noexcept { return what(); }
    // Empty when there is no second line.
    const char* GetDetail() const noexcept { return m_pszDetail; }
    // Empty when the failure names no file.
    const std::string& GetPath() const noexcept { return m_strPath; }
    int GetSystemError() const noexcept { return m_nSystemError; }

private:
    std::string m_strPath;
    int m_nSystemError = 0;
    const char* m_pszDetail = "";  // one of the engine's constant texts
};
