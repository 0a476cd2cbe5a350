#pragma once

#include <cstddef>
#include <string>

// Bytes that must not outlive their use: a password, a message on its way to
// a file. The bytes are overwritten when the object is dropped, assigned over
// or moved from. Copies are explicit (Clone), so every copy is one the code
// asked for.
class CSecretString {
public:
    CSecretString() = default;
    // Takes the bytes and wipes the argument's buffer, which a short string
    // keeps inside the object itself where a move would leave them behind.
    explicit CSecretString(std::string&& strText);
    CSecretString(const char* pBytes, size_t nLength);
    ~CSecretString();
    CSecretString(CSecretString&& other) noexcept;
    CSecretString& operator=(CSecretString&& other) noexcept;
    CSecretString(const CSecretString&) = delete;
    CSecretString& operator=(const CSecretString&) = delete;

    CSecretString Clone() const { return CSecretString(m_strText.data(), m_strText.size()); }
    const std::string& Get() const { return m_strText; }
    bool IsEmpty() const { return m_strText.empty(); }
    size_t GetLength() const { return m_strText.size(); }
    bool operator==(const CSecretString& other) const { return m_strText == other.m_strText; }

    // Overwrites and empties; the object may be filled again.
    void Wipe() noexcept;

    // Overwrites the bytes of any string that held a secret.
    static void WipeBytes(std::string& strText) noexcept;

private:
    std::string m_strText;
};
