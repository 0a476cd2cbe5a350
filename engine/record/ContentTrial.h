#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A record's content compressed exactly as the record compresses it, a piece
// at a time, counting what comes out instead of keeping it: what a message
// costs in a record is known without holding the message, or the record,
// whole. The trial differs from the record only in the four bytes of the
// checksum, which it leaves zero (the checksum needs the whole message).
class CContentTrial {
public:
    // The content's start: the flags, a zero checksum, the name and the zero
    // byte after it.
    explicit CContentTrial(const std::string& strName);
    ~CContentTrial();
    CContentTrial(const CContentTrial&) = delete;
    CContentTrial& operator=(const CContentTrial&) = delete;

    // The next message bytes; false, with nothing taken, when they would make
    // the content longer than its length field can say.
    bool Add(const uint8_t* pBytes, size_t nCount);
    // After the last bytes: flushes the stream.
    void Finish();
    // The zlib stream's bytes so far.
    uint64_t GetCompressedLength() const;

private:
    class CDeflater;

    void Pack(const uint8_t* pBytes, size_t nCount);

    std::unique_ptr<CDeflater> m_pDeflater;
    std::vector<uint8_t> m_packed;
    uint64_t m_nContentBits = 0;
    uint8_t m_nCarry = 0;
};
