/*
 * Makes the process's scratch folder under the system's temporary path, writes input files into it
 * and removes it when the static object is destroyed; failures to create or write print the reason
 * and abort.
 */
#include "ScratchFile.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

CScratchFolder& CScratchFolder::Get() {
    static CScratchFolder s_folder;
    return s_folder;
}

CScratchFolder::CScratchFolder() {
    std::string strTemplate = (fs::temp_directory_path() / "murvane-fuzz-XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr) {
        std::perror("mkdtemp");
        abort();
    }
    m_strPath = strTemplate;
}

CScratchFolder::~CScratchFolder() {
    std::error_code error;
    // The error_code overload does not throw on a file system error, which a destructor must not
    // let escape.
    fs::remove_all(m_strPath, error);
}

std::string CScratchFolder::Write(const std::string& strName, const uint8_t* pData, size_t nSize) const {
    const std::string strPath = Path(strName);
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr) {
        std::perror(strPath.c_str());
        abort();
    }
    const bool bWritten = nSize == 0 || std::fwrite(pData, 1, nSize, pFile) == nSize;
    if (std::fclose(pFile) != 0 || !bWritten) {
        std::perror(strPath.c_str());
        abort();
    }
    return strPath;
}
