#include "ops/MessageFit.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "record/Payload.h"
#include "record/SealedRecord.h"

namespace {

constexpr size_t kChunkBytes = 1 << 16;
constexpr uint64_t kMaxRecordBits = 0xFFFFFFFFull;
// The content's length field is 32 bits wide.
constexpr uint64_t kMaxContentBits = 0xFFFFFFFFull;
// The content ahead of the name: the checksum flag and the CRC-32.
constexpr uint64_t kContentPrefixBits = 1 + 32;
constexpr int kRecordCompressionLevel = 9;

// The trial and the record differ only in the four bytes of the checksum,
// which the trial leaves zero. Those few bytes can change the compressed
// length by a handful of bytes where deflate chooses its matches around them;
// the margin is far above that, and small beside a message that is refused.
uint64_t MarginFor(uint64_t nLimitBytes) {
    return 1024 + nLimitBytes / 64;
}

// The content as the record packs it: after the 33 bits of flag and
// checksum every byte sits one bit up, so each packed byte holds the top bit
// of the byte before it.
class CContentPacker {
public:
    // The flag bit and the checksum bits as a zero placeholder: four whole
    // bytes, with the packer one bit into the fifth.
    std::vector<uint8_t> Start() { return {1, 0, 0, 0}; }
    void Pack(const uint8_t* pBytes, size_t nCount, std::vector<uint8_t>& out) {
        for (size_t i = 0; i < nCount; ++i) {
            out.push_back(static_cast<uint8_t>(m_nCarry | (pBytes[i] << 1)));
            m_nCarry = pBytes[i] >> 7;
        }
    }
    void Finish(std::vector<uint8_t>& out) const { out.push_back(m_nCarry); }

private:
    uint8_t m_nCarry = 0;
};

// zlib's stream, ended on every path.
class CDeflater {
public:
    CDeflater() {
        if (deflateInit(&m_stream, kRecordCompressionLevel) != Z_OK) throw std::bad_alloc();
    }
    ~CDeflater() { deflateEnd(&m_stream); }
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;

    // Compresses the bytes and counts, without keeping, what comes out.
    void Feed(const std::vector<uint8_t>& bytes, bool bLast) {
        m_stream.next_in = const_cast<Bytef*>(bytes.data());
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        int nResult = Z_OK;
        do {
            m_stream.next_out = m_output;
            m_stream.avail_out = sizeof m_output;
            nResult = deflate(&m_stream, bLast ? Z_FINISH : Z_NO_FLUSH);
            if (nResult == Z_STREAM_ERROR) throw std::runtime_error("zlib compression failed");
            m_nProduced += sizeof m_output - m_stream.avail_out;
        } while (m_stream.avail_out == 0 || (bLast && nResult != Z_STREAM_END));
    }
    uint64_t GetProduced() const { return m_nProduced; }

private:
    z_stream m_stream{};
    Bytef m_output[kChunkBytes];
    uint64_t m_nProduced = 0;
};

// Compresses the message's content piece by piece; stops once more than
// nStopAfter bytes have come out or the content grows past what its length
// field can say, and returns the bytes produced.
uint64_t RunTrial(const std::string& strMessagePath, uint64_t nStopAfter, bool& bContentTooLong) {
    const std::string strName = CPayload::FileNameOf(strMessagePath);
    CByteStream stream(strMessagePath, CByteStream::EMode::Read);
    auto pDeflater = std::make_unique<CDeflater>();
    CContentPacker packer;
    std::vector<uint8_t> packed = packer.Start();
    std::vector<uint8_t> head(strName.begin(), strName.end());
    head.push_back(0);
    packer.Pack(head.data(), head.size(), packed);
    uint64_t nContentBits = kContentPrefixBits + 8 * head.size();

    std::vector<uint8_t> chunk(kChunkBytes);
    bContentTooLong = false;
    for (;;) {
        const size_t nRead = std::fread(chunk.data(), 1, chunk.size(), stream.GetFile());
        if (nRead == 0 && std::ferror(stream.GetFile()))
            throw CEngineException(Messages::kReadError, strMessagePath, errno);
        nContentBits += 8 * uint64_t{nRead};
        if (nContentBits > kMaxContentBits) {
            bContentTooLong = true;
            return pDeflater->GetProduced();
        }
        packer.Pack(chunk.data(), nRead, packed);
        const bool bLast = nRead == 0;
        if (bLast) packer.Finish(packed);
        pDeflater->Feed(packed, bLast);
        packed.clear();
        if (bLast || pDeflater->GetProduced() > nStopAfter) return pDeflater->GetProduced();
    }
}

}  // namespace

uint64_t TrialCompressedLength(const std::string& strMessagePath, uint64_t nStopAfter) {
    bool bContentTooLong = false;
    return RunTrial(strMessagePath, nStopAfter, bContentTooLong);
}

// The record grows by 8 bits with every byte of the zlib stream, so the room
// for the stream follows from the record around an empty one.
void CheckMessageMayFit(const std::string& strMessagePath, uint64_t nAvailableRecordBits) {
    const uint64_t nBits = std::min(nAvailableRecordBits, kMaxRecordBits);
    const uint64_t nNameLength = CPayload::FileNameOf(strMessagePath).size();
    const uint64_t nEmptyRecordBits = CPayload::RecordBitCount(nNameLength, 0);
    if (nEmptyRecordBits > nBits) throw CEngineException(Messages::kCarrierTooSmall);
    const uint64_t nLimitBytes = (nBits - nEmptyRecordBits) / 8;
    bool bContentTooLong = false;
    const uint64_t nProduced =
        RunTrial(strMessagePath, nLimitBytes + MarginFor(nLimitBytes), bContentTooLong);
    if (bContentTooLong || nProduced > nLimitBytes + MarginFor(nLimitBytes))
        throw CEngineException(Messages::kCarrierTooSmall);
}

// Both records carry the same body: the compressed flag and the 32-bit
// content length, then the zlib stream, padded to whole bytes. The flag and
// the length fill five bytes with the padding, so the rest is the stream.
uint64_t RecordBitsOfMessage(const std::string& strMessagePath, ERecordKind kind) {
    std::vector<uint8_t> message;
    {
        CByteStream stream(strMessagePath, CByteStream::EMode::Read);
        std::vector<uint8_t> chunk(kChunkBytes);
        size_t nRead = 0;
        while ((nRead = std::fread(chunk.data(), 1, chunk.size(), stream.GetFile())) > 0)
            message.insert(message.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(nRead));
        if (std::ferror(stream.GetFile())) throw CEngineException(Messages::kReadError, strMessagePath, errno);
    }
    CPayload payload = CPayload::ForWriting(strMessagePath, "");
    payload.SetMessage(std::move(message));
    const uint64_t nCompressed = payload.BuildSealedBody().GetBitCount() / 8 - 5;
    return kind == ERecordKind::Stealth
               ? CSealedRecord::RecordBitCount(nCompressed)
               : CPayload::RecordBitCount(CPayload::FileNameOf(strMessagePath).size(), nCompressed);
}
