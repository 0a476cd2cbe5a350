#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& GetPath() const { return m_strPath; }
    std::string Path(const std::string& strName) const { return m_strPath + "/" + strName; }
    // Every entry's name, hidden ones included, sorted.
    std::vector<std::string> ListNames() const;

private:
    std::string m_strPath;
};

std::vector<uint8_t> ReadFileBytes(const std::string& strPath);
void WriteFileBytes(const std::string& strPath, const std::vector<uint8_t>& bytes);
void WriteFileBytes(const std::string& strPath, const std::string& strBytes);
// How many file descriptors this process has open: shows a leaked FILE*.
int CountOpenDescriptors();
