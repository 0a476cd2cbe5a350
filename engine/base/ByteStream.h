#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// One file, read or written a byte at a time. Every failure becomes a
// CEngineException with one of the fixed stream texts, none of which names the
// file.
//
// EMode::Replace is how every output file is written: the bytes go to a hidden
// temporary file beside the path, and only a successful Close moves it over
// the path. Until then, and after any failure, a file already at the path is
// left exactly as it was.
class CByteStream {
public:
    enum class EMode { Read, Write, Replace };

    CByteStream();
    CByteStream(const std::string& strPath, EMode eMode);
    ~CByteStream();
    CByteStream(const CByteStream&) = delete;
    CByteStream& operator=(const CByteStream&) = delete;

    void Open(const std::string& strPath, EMode eMode);
    void Close();
    bool IsOpen() const;
    bool IsAtEnd();
    uint8_t ReadByte();
    void WriteByte(int nValue);
    void Flush();
    FILE* GetFile() const;
    const std::string& GetPath() const;
    const std::string& GetTemporaryPath() const;
    EMode GetMode() const;

private:
    void OpenReplacement(const std::string& strPath);
    void CommitReplacement();
    void DiscardReplacement() noexcept;
    void Reset() noexcept;

    FILE* m_pFile = nullptr;
    EMode m_eMode = EMode::Read;
    std::string m_strPath;
    std::string m_strTargetPath;  // where a replacement lands: the path, or the file its symlink names
    std::string m_strTemporaryPath;
};
