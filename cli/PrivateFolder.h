#pragma once

#include <string>
#include <vector>

// A folder of mode 0700 under TMPDIR (or /tmp) for the files a command makes
// on the user's behalf: the re-encoded picture, the link through which the
// engine reads a message held in memory. No other user can read them, and they go with the folder when the
// object goes, on every path, and when a signal ends the program.
class CPrivateFolder {
public:
    CPrivateFolder();
    ~CPrivateFolder();
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    // The path of a file named strName in the folder, registered for removal.
    // Call before the file is created.
    std::string AddFile(const std::string& strName);
    // A folder named strName in the folder, made now (mode 0700) and
    // registered for removal; for files whose names are chosen by the user
    // and could meet the command's own.
    std::string AddFolder(const std::string& strName);
    const std::string& GetPath() const { return m_strPath; }

private:
    std::string m_strPath;
    std::vector<int> m_slots;
};
