#pragma once

#include <optional>
#include <string>

// A password held only as long as needed and wiped when dropped.
class CSecret {
public:
    CSecret() = default;
    explicit CSecret(std::string strText) : m_strText(std::move(strText)) {}
    ~CSecret();
    CSecret(CSecret&& other);
    CSecret& operator=(CSecret&& other);
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;

    const std::string& Get() const { return m_strText; }
    bool operator==(const CSecret& other) const { return m_strText == other.m_strText; }

private:
    void Wipe() noexcept;

    std::string m_strText;
};

// The password, from the first source that is there: the first line of
// the password file (when given), the environment variable MURVANE_PASSWORD,
// or a prompt on the controlling terminal without echo, twice when
// bConfirm until both entries agree. Never from the command line, where other
// users could read it. No source at all is a CUsageError.
CSecret ObtainPassword(const std::optional<std::string>& passwordFile, bool bConfirm);

// The first line of the file, without its line end ("\n" or "\r\n").
CSecret ReadPasswordFile(const std::string& strPath);
