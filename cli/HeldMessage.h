#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// A message that can be read only once (standard input, a named pipe, a
// device), held for the engine, which reads a message twice (the trial
// compression, then the record). It is kept in an anonymous file in memory
// (memfd) rather than copied into a temporary file, so no copy of it ever
// reaches the disk and a hide that is killed leaves none behind; its pages
// are overwritten with zeros before they are let go.
class CHeldMessage {
public:
    // Reads pSource to its end; strSourcePath names it in a read error. More
    // than nMaxBytes cannot fit the picture, even at deflate's best ratio, and
    // is refused as too large without reading further.
    CHeldMessage(FILE* pSource, const std::string& strSourcePath, uint64_t nMaxBytes);
    ~CHeldMessage();
    CHeldMessage(const CHeldMessage&) = delete;
    CHeldMessage& operator=(const CHeldMessage&) = delete;

    // A path that opens the held bytes from their start, for this process
    // only (/proc/self/fd/N).
    std::string GetPath() const;
    uint64_t GetSize() const { return m_nBytes; }

    // The most bytes a message may have to fit nRecordBits, whatever its content.
    static uint64_t MaxBytesFor(uint64_t nRecordBits);

private:
    void Wipe() noexcept;

    int m_nDescriptor = -1;
    uint64_t m_nBytes = 0;
};
