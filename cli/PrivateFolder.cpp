/*
 * Builds a temporary folder and registers each path with Interrupt, whose returned slots are kept
 * in m_slots until the destructor hands them back. AddFile only reserves a path, while AddFolder
 * creates its folder at once.
 */
#include "PrivateFolder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Interrupt.h"

namespace fs = std::filesystem;

CPrivateFolder::CPrivateFolder() {
    const char* pszTemp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTemp && *pszTemp ? pszTemp : "/tmp") + "/murvane-cli-XXXXXX";
    // mkdtemp makes the folder with mode 0700.
    if (mkdtemp(strTemplate.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "Could not make a private temporary folder");
    m_strPath = strTemplate;
    m_slots.push_back(Interrupt::RegisterFolder(m_strPath));
}

CPrivateFolder::~CPrivateFolder() {
    std::error_code error;
    // The error_code overload reports a failed removal instead of throwing, and the result is
    // ignored.
    fs::remove_all(m_strPath, error);
    // Forgotten only after the removal, so a signal arriving during it still finds the paths
    // registered.
    for (int nSlot : m_slots) Interrupt::Forget(nSlot);
}

std::string CPrivateFolder::AddFile(const std::string& strName) {
    std::string strPath = m_strPath + "/" + strName;
    m_slots.push_back(Interrupt::RegisterFile(strPath));
    return strPath;
}

std::string CPrivateFolder::AddFolder(const std::string& strName) {
    std::string strPath = m_strPath + "/" + strName;
    // Held from before mkdir until the slot is stored, so no signal falls between making the
    // folder and registering it.
    const Interrupt::CSignalBlock deferSignals;
    if (mkdir(strPath.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not make a private temporary folder");
    m_slots.push_back(Interrupt::RegisterFolder(strPath));
    return strPath;
}
