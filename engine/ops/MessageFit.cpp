#include "ops/MessageFit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/ByteStream.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "record/ContentTrial.h"
#include "record/Payload.h"
#include "record/RecordLayout.h"
#include "record/SealedRecord.h"

namespace {

constexpr size_t kChunkBytes = 1 << 16;

// The trial and the record differ only in the four bytes of the checksum,
// which the trial leaves zero. Those few bytes can change the compressed
// length by a handful of bytes where deflate chooses its matches around them;
// the margin is far above that, and small beside a message that is refused.
uint64_t MarginFor(uint64_t nLimitBytes) {
    return 1024 + nLimitBytes / 64;
}

// Compresses the message's content piece by piece; stops once more than
// nStopAfter bytes have come out or the content grows past what its length
// field can say, and returns the bytes produced.
uint64_t RunTrial(const std::string& strMessagePath, uint64_t nStopAfter, bool& bContentTooLong) {
    CByteStream stream(strMessagePath, CByteStream::EMode::Read);
    CContentTrial trial(CPayload::FileNameOf(strMessagePath));
    std::vector<uint8_t> chunk(kChunkBytes);
    bContentTooLong = false;
    for (;;) {
        const size_t nRead = std::fread(chunk.data(), 1, chunk.size(), stream.GetFile());
        if (nRead == 0 && std::ferror(stream.GetFile()))
            throw CEngineException(Messages::kReadError, strMessagePath, errno);
        if (nRead == 0) {
            trial.Finish();
            return trial.GetCompressedLength();
        }
        if (!trial.Add(chunk.data(), nRead)) {
            bContentTooLong = true;
            return trial.GetCompressedLength();
        }
        if (trial.GetCompressedLength() > nStopAfter) return trial.GetCompressedLength();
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
    const uint64_t nBits = std::min(nAvailableRecordBits, RecordLayout::kMaxRecordBits);
    const uint64_t nEmptyRecordBits = RecordLayout::RecordBits(ERecordKind::Standard, 0);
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
        if (std::ferror(stream.GetFile()))
            throw CEngineException(Messages::kReadError, strMessagePath, errno);
    }
    CPayload payload = CPayload::ForWriting(strMessagePath, "");
    payload.SetMessage(std::move(message));
    const uint64_t nCompressed = payload.BuildSealedBody().GetBitCount() / 8 - 5;
    return kind == ERecordKind::Stealth
               ? CSealedRecord::RecordBitCount(nCompressed)
               : CPayload::RecordBitCount(CPayload::FileNameOf(strMessagePath).size(), nCompressed);
}
