#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A private folder for one fuzzing process, made on first use and removed
// with everything in it when the process ends, so that the targets can hand
// the engine a path as the programs do.
class CScratchFolder {
public:
    static CScratchFolder& Get();

    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;
    ~CScratchFolder();

    std::string Path(const std::string& strName) const { return m_strPath + "/" + strName; }
    // Writes the bytes to strName in the folder, replacing what was there,
    // and returns its path. Aborts if the file cannot be written: a fuzz run
    // that silently tested nothing would look clean.
    std::string Write(const std::string& strName, const uint8_t* pData, size_t nSize) const;

private:
    CScratchFolder();
    std::string m_strPath;
};
