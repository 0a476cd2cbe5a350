#include "base/SecretString.h"

#include <sodium.h>

void CSecretString::WipeBytes(std::string& strText) noexcept {
    // The whole capacity: a string that shrank keeps old bytes past its size.
    strText.resize(strText.capacity());
    if (!strText.empty()) sodium_memzero(strText.data(), strText.size());
    strText.clear();
}

CSecretString::CSecretString(std::string&& strText) : m_strText(strText.data(), strText.size()) {
    WipeBytes(strText);
}

CSecretString::CSecretString(const char* pBytes, size_t nLength) : m_strText(pBytes, nLength) {}

CSecretString::~CSecretString() {
    Wipe();
}

// Copied, not moved: a moved short string leaves its bytes in the source's
// own buffer, where Wipe would no longer see them.
CSecretString::CSecretString(CSecretString&& other) noexcept : m_strText(other.m_strText) {
    other.Wipe();
}

CSecretString& CSecretString::operator=(CSecretString&& other) noexcept {
    if (this != &other) {
        Wipe();
        m_strText = other.m_strText;
        other.Wipe();
    }
    return *this;
}

void CSecretString::Wipe() noexcept {
    WipeBytes(m_strText);
}
