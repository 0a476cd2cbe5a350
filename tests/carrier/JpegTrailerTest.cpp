#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/SavedCopy.h"
#include "support/TestJpeg.h"

namespace {

// Up to and with the first end marker after the scans.
size_t FirstPictureSize(const std::vector<uint8_t>& jpeg) {
    size_t nEnd = 2;
    for (const STestJpegSegment& segment : ListJpegSegments(jpeg)) nEnd += 4 + segment.body.size();
    for (; nEnd + 1 < jpeg.size(); ++nEnd)
        if (jpeg[nEnd] == 0xFF && jpeg[nEnd + 1] == 0xD9) return nEnd + 2;
    return jpeg.size();
}

void Append(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

void Put32(std::vector<uint8_t>& bytes, size_t nAt, uint32_t nValue) {
    for (int i = 0; i < 4; ++i) bytes[nAt + i] = static_cast<uint8_t>(nValue >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t nAt) {
    uint32_t nValue = 0;
    for (int i = 3; i >= 0; --i) nValue = nValue << 8 | bytes[nAt + i];
    return nValue;
}

// An MPF segment as cameras write it, little-endian: its index IFD with the
// version, the number of pictures and the MP Entry list (16 bytes a picture:
// attributes, size, offset from the byte after "MPF\0", two dependents).
constexpr size_t kEntriesInBody = 4 + 8 + 2 + 3 * 12 + 4;
std::vector<uint8_t> MpfSegment(uint32_t nFirstSize, uint32_t nSecondSize, uint32_t nSecondOffset) {
    std::vector<uint8_t> body = {'M', 'P', 'F', 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
    const uint8_t entries[3][12] = {{0x00, 0xB0, 7, 0, 4, 0, 0, 0, '0', '1', '0', '0'},
                                    {0x01, 0xB0, 4, 0, 1, 0, 0, 0, 2, 0, 0, 0},
                                    {0x02, 0xB0, 7, 0, 32, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& entry : entries) body.insert(body.end(), entry, entry + 12);
    Put32(body, 4 + 8 + 2 + 2 * 12 + 8, kEntriesInBody - 4);
    body.insert(body.end(), 4, 0);  // no next IFD
    body.resize(kEntriesInBody + 32, 0);
    Put32(body, kEntriesInBody, 0x20030000);
    Put32(body, kEntriesInBody + 4, nFirstSize);
    Put32(body, kEntriesInBody + 16, 0x00020002);
    Put32(body, kEntriesInBody + 20, nSecondSize);
    Put32(body, kEntriesInBody + 24, nSecondOffset);
    const size_t nLength = body.size() + 2;
    body.insert(body.begin(), {0xFF, 0xE2, static_cast<uint8_t>(nLength >> 8), static_cast<uint8_t>(nLength)});
    return body;
}

// SOI, JFIF, MPF, then the rest of the first picture, then the second. Fill
// bytes before the marker after the MPF segment, which the written file does
// without, make the first picture shorter there.
constexpr size_t kFillBytes = 3;
std::vector<uint8_t> MakeMpo(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    const size_t nJfifEnd = 4 + ((size_t(first[4]) << 8) | first[5]);
    const size_t nSegmentAt = nJfifEnd;
    const size_t nFirstSize = first.size() + MpfSegment(0, 0, 0).size() + kFillBytes;
    const auto nSecondOffset = static_cast<uint32_t>(nFirstSize - (nSegmentAt + 8));
    std::vector<uint8_t> mpo(first.begin(), first.begin() + long(nJfifEnd));
    Append(mpo, MpfSegment(static_cast<uint32_t>(nFirstSize), static_cast<uint32_t>(second.size()), nSecondOffset));
    mpo.insert(mpo.end(), kFillBytes, 0xFF);
    mpo.insert(mpo.end(), first.begin() + long(nJfifEnd), first.end());
    Append(mpo, second);
    return mpo;
}

std::vector<uint8_t> MpfBodyOf(const std::vector<uint8_t>& jpeg) {
    for (const STestJpegSegment& segment : ListJpegSegments(jpeg))
        if (segment.nMarker == 0xE2 && std::memcmp(segment.body.data(), "MPF", 4) == 0) return segment.body;
    return {};
}

// Where the byte after "MPF\0" stands in the file.
size_t MpfBaseOf(const std::vector<uint8_t>& jpeg) {
    size_t nPos = 2;
    for (const STestJpegSegment& segment : ListJpegSegments(jpeg)) {
        if (segment.nMarker == 0xE2 && std::memcmp(segment.body.data(), "MPF", 4) == 0) return nPos + 4 + 4;
        nPos += 4 + segment.body.size();
    }
    return 0;
}

}  // namespace

// A block that photo programs find from the end of the file (its length and
// signature last), as FotoStation, PhotoMechanic and AFCP trailers are.
TEST(JpegTrailer, DataAfterTheEndIsWrittenAfterTheNewEndByteForByte) {
    const std::vector<uint8_t> picture = MakeTestJpeg({.nWidth = 48, .nHeight = 32, .bProgressive = true});
    std::vector<uint8_t> trailer = {0x1C, 0x02, 0x78, 0x00, 0x07, 'c', 'a', 'p', 't', 'i', 'o', 'n', 0xFF, 0xD9};
    const auto nBlock = static_cast<uint32_t>(trailer.size());
    trailer.insert(trailer.end(), {uint8_t(nBlock), 0, 0, 0, 'I', 'P', 'T', 'C'});
    std::vector<uint8_t> input = picture;
    Append(input, trailer);

    const std::vector<uint8_t> output = SavedCopy(input, false);
    ASSERT_EQ(FirstPictureSize(output) + trailer.size(), output.size());
    EXPECT_EQ(std::vector<uint8_t>(output.end() - long(trailer.size()), output.end()), trailer);
    EXPECT_EQ(ReadTestJpeg(output).coefficients, ReadTestJpeg(picture).coefficients);

    const std::vector<uint8_t> stripped = SavedCopy(input, true);
    EXPECT_EQ(FirstPictureSize(stripped), stripped.size()) << "--strip-metadata drops the trailer";
}

TEST(JpegTrailer, LaterPicturesOfAnMpoFileStayFoundByTheirMpfEntries) {
    const std::vector<uint8_t> first = MakeTestJpeg({.nWidth = 64, .nHeight = 48, .bProgressive = true});
    const std::vector<uint8_t> second = MakeTestJpeg({.nWidth = 32, .nHeight = 24, .nSeed = 7});
    const std::vector<uint8_t> input = MakeMpo(first, second);
    ASSERT_EQ(FirstPictureSize(input), input.size() - second.size());

    const std::vector<uint8_t> output = SavedCopy(input, false);
    const size_t nFirstSize = FirstPictureSize(output);
    ASSERT_EQ(nFirstSize, FirstPictureSize(input) - kFillBytes);
    const std::vector<uint8_t> inputMpf = MpfBodyOf(input);
    std::vector<uint8_t> mpf = MpfBodyOf(output);
    ASSERT_EQ(mpf.size(), inputMpf.size());
    EXPECT_EQ(Get32(mpf, kEntriesInBody + 4), nFirstSize);
    const size_t nSecondAt = MpfBaseOf(output) + Get32(mpf, kEntriesInBody + 24);
    EXPECT_EQ(nSecondAt, nFirstSize);
    EXPECT_EQ(std::vector<uint8_t>(output.begin() + long(nSecondAt), output.end()), second);
    EXPECT_EQ(ReadTestJpeg(std::vector<uint8_t>(output.begin() + long(nSecondAt), output.end())).coefficients,
              ReadTestJpeg(second).coefficients);
    EXPECT_EQ(ReadTestJpeg(output).coefficients, ReadTestJpeg(input).coefficients);
    // Everything else of the segment reads the same.
    for (const size_t nField : {kEntriesInBody + 4, kEntriesInBody + 24}) Put32(mpf, nField, Get32(inputMpf, nField));
    EXPECT_EQ(mpf, inputMpf);

    const std::vector<uint8_t> stripped = SavedCopy(input, true);
    EXPECT_EQ(FirstPictureSize(stripped), stripped.size()) << "--strip-metadata drops the later pictures";
    EXPECT_TRUE(MpfBodyOf(stripped).empty());
}
