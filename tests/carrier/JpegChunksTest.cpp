#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "carrier/JpegChunks.h"
#include "carrier/JpegCodec.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// What a decoder makes of a file: libjpeg's failure, or its warnings and
// the first coefficients of the first component's first row.
struct SReadOutcome {
    std::string strFailure;
    long nWarnings = 0;
    std::vector<int16_t> firstRow;

    bool operator==(const SReadOutcome&) const = default;
};

template <typename TReadHeader>
SReadOutcome ReadWith(TReadHeader readHeader) {
    SReadOutcome outcome;
    SJpegDecoder decoder;
    outcome.strFailure = FailureText([&] {
        CreateDecoder(decoder);
        readHeader(decoder);
        ReadCoefficients(decoder);
    });
    if (outcome.strFailure != "(no failure)") return outcome;
    outcome.nWarnings = decoder.error.pub.num_warnings;
    j_common_ptr pCommon = reinterpret_cast<j_common_ptr>(&decoder.info);
    JBLOCKARRAY pRows = (*pCommon->mem->access_virt_barray)(pCommon, decoder.pCoefArrays[0], 0, 1, FALSE);
    const JDIMENSION nBlocks = decoder.info.comp_info[0].width_in_blocks;
    outcome.firstRow.assign(pRows[0][0], pRows[0][0] + size_t{nBlocks} * DCTSIZE2);
    return outcome;
}

// The bytes published in chunks of nChunkBytes, then the end.
void PublishAll(CJpegChunkChannel& channel, const std::vector<uint8_t>& bytes) {
    for (size_t nDone = 0; nDone < bytes.size();) {
        uint8_t* pChunk = channel.AddChunk();
        const size_t nBytes = std::min(channel.GetChunkBytes(), bytes.size() - nDone);
        std::memcpy(pChunk, bytes.data() + nDone, nBytes);
        channel.Publish(nBytes);
        nDone += nBytes;
    }
    channel.End();
}

}  // namespace

// The check reads the file being written through chunks; whatever the file
// holds, and wherever it ends, that must read as the file on disk reads.
TEST(JpegChunks, ASourceOfChunksReadsAsTheFileOnDisk) {
    const std::vector<uint8_t> jpeg = MakeTestJpeg({.nWidth = 64, .nHeight = 48});
    const std::vector<uint8_t> stray = [&jpeg] {
        std::vector<uint8_t> bytes = jpeg;
        bytes.insert(bytes.end() - 2, 16, 0x12);
        return bytes;
    }();
    const struct {
        const char* pszName;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"whole", jpeg},
        {"cut inside the picture data", {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3)}},
        {"cut inside the header", {jpeg.begin(), jpeg.begin() + 40}},
        {"stray bytes before the end", stray},
        {"empty", {}},
    };
    CTempDir dir;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pszName);
        WriteFileBytes(dir.Path("file.jpg"), test.bytes);
        FILE* pFile = fopen(dir.Path("file.jpg").c_str(), "rb");
        ASSERT_NE(pFile, nullptr);
        const SReadOutcome fromDisk = ReadWith([pFile](SJpegDecoder& decoder) { ReadHeader(decoder, pFile); });
        fclose(pFile);
        for (const size_t nChunkBytes : {size_t{1}, size_t{100}, size_t{1} << 16}) {
            SCOPED_TRACE("chunks of " + std::to_string(nChunkBytes));
            CJpegChunkChannel channel(nChunkBytes);
            PublishAll(channel, test.bytes);
            SJpegChunkSource source;
            EXPECT_EQ(ReadWith([&](SJpegDecoder& decoder) { ReadHeader(decoder, source, channel); }), fromDisk);
        }
    }
}

// A reader whose writer gave up stops at its next chunk with a failure,
// whatever was published, instead of reading on into a picture cut short.
TEST(JpegChunks, AnAbandonedChannelStopsItsReader) {
    const std::vector<uint8_t> jpeg = MakeTestJpeg({.nWidth = 64, .nHeight = 48});
    CJpegChunkChannel channel(100);
    PublishAll(channel, {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)});
    SJpegChunkSource source;
    const SReadOutcome ended = ReadWith([&](SJpegDecoder& decoder) { ReadHeader(decoder, source, channel); });
    EXPECT_EQ(ended.strFailure, "(no failure)") << "a channel that ended is read as a file cut short";

    CJpegChunkChannel abandoned(100);
    PublishAll(abandoned, jpeg);
    abandoned.Abandon();
    SJpegChunkSource abandonedSource;
    const SReadOutcome stopped =
        ReadWith([&](SJpegDecoder& decoder) { ReadHeader(decoder, abandonedSource, abandoned); });
    EXPECT_NE(stopped.strFailure, "(no failure)");
    EXPECT_TRUE(stopped.firstRow.empty());
}
