/*
 * Gives tests a private folder and whole-file reads and writes. CTempDir makes its folder on
 * construction and removes it on destruction, while the free functions work on any path and throw
 * std::runtime_error when a file cannot be opened or written.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

CTempDir::CTempDir() {
    std::string strTemplate = (fs::temp_directory_path() / "murvane-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the string holds the real name
    // afterwards.
    if (mkdtemp(strTemplate.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_strPath = strTemplate;
}

CTempDir::~CTempDir() {
    std::error_code error;
    // A folder that a test made read-only could not be emptied, so the owner's rights come back
    // first. The error_code overloads keep the destructor from throwing on failure.
    fs::permissions(m_strPath, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(m_strPath, error);
}

std::vector<std::string> CTempDir::ListNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_strPath))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadFileBytes(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + strPath);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& strPath, const std::vector<uint8_t>& bytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + strPath);
}

void WriteFileBytes(const std::string& strPath, const std::string& strBytes) {
    WriteFileBytes(strPath, std::vector<uint8_t>(strBytes.begin(), strBytes.end()));
}

// The iteration holds a descriptor of its own, which is counted too, so compare two results rather
// than read one as exact.
int CountOpenDescriptors() {
    int nCount = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++nCount;
    return nCount;
}
