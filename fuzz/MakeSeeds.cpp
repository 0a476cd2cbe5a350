// Writes the seed corpora of the fuzz targets: murvane-fuzz-seeds FOLDER
// fills FOLDER/carrier, FOLDER/retrieve and FOLDER/record. Run once by hand;
// its output is kept with the sources. Most records are versions 0 and 1;
// each version 2 and 3 record comes twice, with its key derived at the
// engine's cost (it opens in the regression runs) and at the fuzzing
// executables' smallest cost (it opens there; see CheapDerivation.cpp).

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "CheapDerivation.h"
#include "FuzzPassword.h"
#include "RecordInput.h"
#include "carrier/CarrierFile.h"
#include "carrier/RandomBits.h"
#include "record/Payload.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace fs = std::filesystem;

namespace {

// libjpeg hands its error handler nothing but a pointer to the jpeg_error_mgr. Because pub is the
// first member, JumpBack can cast that pointer back to the whole struct and reach the jump buffer;
// a member put before pub would break the cast.
struct SError {
    jpeg_error_mgr pub;
    jmp_buf jumpBuffer;
};

void JumpBack(j_common_ptr pInfo) {
    longjmp(reinterpret_cast<SError*>(pInfo->err)->jumpBuffer, 1);
}

// The entropy codings Recode can write: arithmetic instead of Huffman, Huffman with a restart
// interval of one MCU row, and Huffman with tables computed for the picture instead of the default
// ones.
enum class ECoding { arithmetic, restarts, optimized };

// The same coefficients in another entropy coding, which the test helpers
// cannot write. Holds nothing with a destructor between setjmp and the end.
std::vector<uint8_t> Recode(const std::vector<uint8_t>& jpeg, ECoding eCoding) {
    SError readError, writeError;
    jpeg_decompress_struct reader;
    jpeg_compress_struct writer;
    // jpeg_std_error fills in the whole manager, error_exit included, so JumpBack has to be
    // installed after it.
    reader.err = jpeg_std_error(&readError.pub);
    writer.err = jpeg_std_error(&writeError.pub);
    readError.pub.error_exit = JumpBack;
    writeError.pub.error_exit = JumpBack;
    unsigned char* pOutput = nullptr;
    unsigned long nOutputSize = 0;
    // Both return points are set before the first libjpeg call that can fail. A reader error comes
    // back as 1 from the first setjmp and skips the second; a writer error comes back from the
    // second. Either way the process ends here, so nothing is freed by hand.
    if (setjmp(readError.jumpBuffer) || setjmp(writeError.jumpBuffer)) {
        std::fprintf(stderr, "libjpeg failed to recode a seed\n");
        std::exit(1);
    }
    jpeg_create_decompress(&reader);
    jpeg_create_compress(&writer);
    jpeg_mem_src(&reader, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&reader, TRUE);
    jvirt_barray_ptr* pArrays = jpeg_read_coefficients(&reader);
    // Copies the size, sampling and quantization tables, but also puts the writer's other settings
    // back to their defaults, so the three coding choices have to be made after it.
    jpeg_copy_critical_parameters(&reader, &writer);
    writer.arith_code = eCoding == ECoding::arithmetic;
    writer.restart_in_rows = eCoding == ECoding::restarts ? 1 : 0;
    writer.optimize_coding = eCoding == ECoding::optimized;
    jpeg_mem_dest(&writer, &pOutput, &nOutputSize);
    // This call registers the reader's coefficient arrays; the coded data is written in
    // jpeg_finish_compress. The arrays belong to the reader, so jpeg_finish_decompress, which lets
    // them go, has to come after that.
    jpeg_write_coefficients(&writer, pArrays);
    jpeg_finish_compress(&writer);
    jpeg_finish_decompress(&reader);
    jpeg_destroy_compress(&writer);
    jpeg_destroy_decompress(&reader);
    // jpeg_mem_dest allocated this buffer with malloc and leaves it to the caller: destroying the
    // writer does not free it.
    std::vector<uint8_t> result(pOutput, pOutput + nOutputSize);
    std::free(pOutput);
    return result;
}

STestJpegOptions Picture(int nWidth, int nHeight, int nComponents, bool bSubsampled = true) {
    STestJpegOptions options;
    options.nWidth = nWidth;
    options.nHeight = nHeight;
    options.nComponents = nComponents;
    options.bSubsampled = bSubsampled;
    options.nQuality = 75;
    return options;
}

// The settings have to be in place before BuildRecord turns them into bits. For a version 2 record
// the key is derived at whichever cost g_bCheapDerivation selects at that moment. Version 3
// records are not made here but in EmbedSealed, from BuildSealedBody.
CBitBuffer MakeRecord(uint16_t nVersion, int nLevel, const std::string& strPassword,
                      const std::string& strMessage) {
    CPayload payload = CPayload::ForWriting("notes/seed.txt", strPassword);
    payload.SetVersion(nVersion);
    payload.SetCompressionLevel(nLevel);
    payload.SetMessage(std::vector<uint8_t>(strMessage.begin(), strMessage.end()));
    return payload.BuildRecord();
}

// A version 2 record as the fuzzing executables derive its key.
CBitBuffer MakeCheapRecord(int nLevel, const std::string& strMessage) {
    // The flag is global, so it is raised for this one call and lowered again. Left up, records
    // made later that are meant to have the engine's cost would get the cheap one.
    g_bCheapDerivation = true;
    CBitBuffer record = MakeRecord(2, nLevel, kFuzzPassword, strMessage);
    g_bCheapDerivation = false;
    return record;
}

// Sets the group parities to the record's bits by moving the first sample of
// each wrong group one step, without the matching: cheap and good enough
// for a seed. With an order key the groups follow a sealed record's order.
std::vector<uint8_t> Embed(const std::vector<uint8_t>& jpeg, const CBitBuffer& record,
                           const uint8_t* pOrderKey = nullptr) {
    CTempDir folder;
    const std::string strPath = folder.Path("seed.jpg");
    WriteFileBytes(strPath, jpeg);
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPath);
    // Each record bit takes a group of three samples: 100 bits need 300. The product is taken in
    // 64 bits so that it cannot wrap, and the check keeps the largest index used below,
    // GetBitCount() * 3 - 1, under the sample count.
    if (uint64_t{record.GetBitCount()} * 3 > pCarrier->GetSampleCount())
        throw std::runtime_error("seed picture too small for its record");
    std::unique_ptr<CSampleOrder> pOrder;
    // The order has to be the one a reader of this record walks: keyed for what EmbedSealed passes
    // in, dependent on the sample count alone for records from MakeRecord. The salt's length is
    // given in samples, three to a bit.
    if (pOrderKey)
        pOrder = std::make_unique<CKeyedOrder>(pCarrier->GetSampleCount(), CSealedRecord::kSaltBits * 3,
                                               pOrderKey);
    else
        pOrder = std::make_unique<CSelectionOrder>(pCarrier->GetSampleCount());
    CSampleOrder& order = *pOrder;
    for (uint32_t g = 0; g < record.GetBitCount(); ++g) {
        unsigned nSum = 0;
        for (uint32_t j = 0; j < 3; ++j) nSum += pCarrier->GetSampleResidue(order.GetPosition(g * 3 + j));
        if (nSum % 2 == static_cast<unsigned>(record.GetBit(g))) continue;
        const uint32_t nFirst = order.GetPosition(g * 3);
        const std::unique_ptr<CSampleValue> pValue = pCarrier->GetSampleValue(nFirst);
        // The residues are 0 or 1, so 1 - m_nResidue asks for the other one and flips the parity
        // of the sum. Residues 1, 0, 1 add up to 2 and read as bit 0; if the record wants 1, the
        // first becomes 0 and the sum 1.
        pCarrier->SetSampleValue(nFirst, *pValue->NearestWithResidue(1 - pValue->m_nResidue, g_randomBits));
    }
    pCarrier->SaveTo(strPath);
    return ReadFileBytes(strPath);
}

// A sealed record under the fuzz password, hidden in the picture; bCheap: its
// key derived as the fuzzing executables derive it.
std::vector<uint8_t> EmbedSealed(const std::vector<uint8_t>& jpeg, const std::string& strMessage,
                                 bool bCheap) {
    // Only the step that derives the key runs under the flag. The sealed bits and the order key
    // then have to come from this same object, or the record would lie at positions that its own
    // key does not lead to.
    g_bCheapDerivation = bCheap;
    const CSealedRecord sealed = CSealedRecord::ForWriting(kFuzzPassword);
    g_bCheapDerivation = false;
    CPayload payload = CPayload::ForWriting("message.txt", kFuzzPassword);
    payload.SetMessage(std::vector<uint8_t>(strMessage.begin(), strMessage.end()));
    return Embed(jpeg, sealed.Seal(payload.BuildSealedBody()), sealed.GetOrderKey());
}

void WriteSeed(const fs::path& folder, const std::string& strName, const std::vector<uint8_t>& bytes) {
    fs::create_directories(folder);
    WriteFileBytes((folder / strName).string(), bytes);
    std::printf("%s: %zu bytes\n", (folder / strName).string().c_str(), bytes.size());
}

std::vector<uint8_t> CutShort(std::vector<uint8_t> jpeg) {
    jpeg.resize(jpeg.size() * 3 / 5);
    return jpeg;
}

// A restart marker amid coded data that has none.
std::vector<uint8_t> WithMarkerInCodedData(std::vector<uint8_t> jpeg) {
    // The loop moves on until neither byte beside the insertion point is 0xFF. A 0xFF in coded
    // data starts a marker or a stuffed 0xFF 0x00 pair, and the new marker must not split one.
    size_t nAt = jpeg.size() * 3 / 5;
    while (jpeg[nAt - 1] == 0xFF || jpeg[nAt] == 0xFF) ++nAt;
    jpeg.insert(jpeg.begin() + long(nAt), {0xFF, 0xD3});
    return jpeg;
}

// Two pictures, the first with an MPF segment (little-endian, its MP Entry
// list pointing at the second) after its JFIF segment.
std::vector<uint8_t> MakeMpo(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    std::vector<uint8_t> body = {'M', 'P', 'F', 0,   'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
                                 1,   0xB0, 4,  0,   1,   0,   0,  0, 2, 0, 0, 0,  //
                                 2,   0xB0, 7,  0,   32,  0,   0,  0, 38, 0, 0, 0, 0, 0, 0, 0};
    // Adds 32 zero bytes for the entry list behind the 4 + 38 bytes above, 74 in all; the put32
    // calls then fill in the two sizes and the second picture's offset.
    body.resize(4 + 38 + 32, 0);
    // The JFIF segment's length field, at bytes 4 and 5, counts itself, so the segment ends at 4
    // plus its value: a length of 16 gives 20.
    const size_t nJfifEnd = 4 + ((size_t(first[4]) << 8) | first[5]);
    const size_t nFirstSize = first.size() + body.size() + 4;
    auto put32 = [&body](size_t nAt, size_t nValue) {
        for (int i = 0; i < 4; ++i) body[nAt + i] = static_cast<uint8_t>(nValue >> (8 * i));
    };
    put32(4 + 38 + 4, nFirstSize);
    put32(4 + 38 + 20, second.size());
    // The offset counts from the byte-order mark inside the new segment, not from the start of the
    // file. That mark lies 8 bytes past nJfifEnd: two for the marker, two for the length and four
    // for the identifier. With nJfifEnd at 20 and an nFirstSize of 1000, the offset is 972.
    put32(4 + 38 + 24, nFirstSize - (nJfifEnd + 8));
    // The length field counts its own two bytes but not the marker: 74 + 2 = 76.
    const size_t nLength = body.size() + 2;
    std::vector<uint8_t> mpo(first.begin(), first.begin() + long(nJfifEnd));
    mpo.insert(mpo.end(), {0xFF, 0xE2, static_cast<uint8_t>(nLength >> 8), static_cast<uint8_t>(nLength)});
    mpo.insert(mpo.end(), body.begin(), body.end());
    mpo.insert(mpo.end(), first.begin() + long(nJfifEnd), first.end());
    mpo.insert(mpo.end(), second.begin(), second.end());
    return mpo;
}

void WriteCarrierSeeds(const fs::path& folder) {
    STestJpegOptions progressive = Picture(40, 24, 3);
    progressive.bProgressive = true;
    STestJpegOptions greyProgressive = Picture(24, 16, 1);
    greyProgressive.bProgressive = true;
    STestJpegOptions marked = Picture(16, 16, 3);
    marked.bComment = true;
    marked.bExif = true;
    const std::vector<uint8_t> colour = MakeTestJpeg(Picture(32, 16, 3));

    WriteSeed(folder, "grey-32x24.jpg", MakeTestJpeg(Picture(32, 24, 1)));
    WriteSeed(folder, "420-40x24.jpg", MakeTestJpeg(Picture(40, 24, 3)));
    WriteSeed(folder, "420-17x9.jpg", MakeTestJpeg(Picture(17, 9, 3)));
    WriteSeed(folder, "444-24x16.jpg", MakeTestJpeg(Picture(24, 16, 3, false)));
    WriteSeed(folder, "progressive-420-40x24.jpg", MakeTestJpeg(progressive));
    WriteSeed(folder, "progressive-grey-24x16.jpg", MakeTestJpeg(greyProgressive));
    WriteSeed(folder, "tiny-grey-8x8.jpg", MakeTestJpeg(Picture(8, 8, 1)));
    WriteSeed(folder, "tiny-colour-1x1.jpg", MakeTestJpeg(Picture(1, 1, 3)));
    WriteSeed(folder, "comment-exif-16x16.jpg", MakeTestJpeg(marked));
    WriteSeed(folder, "arithmetic-32x16.jpg", Recode(colour, ECoding::arithmetic));
    WriteSeed(folder, "restarts-32x16.jpg", Recode(colour, ECoding::restarts));
    WriteSeed(folder, "optimized-32x16.jpg", Recode(colour, ECoding::optimized));
    WriteSeed(folder, "cut-short-420-40x24.jpg", CutShort(MakeTestJpeg(Picture(40, 24, 3))));
    WriteSeed(folder, "cut-short-progressive-420-40x24.jpg", CutShort(MakeTestJpeg(progressive)));
    WriteSeed(folder, "marker-in-coded-data-420-40x24.jpg", WithMarkerInCodedData(MakeTestJpeg(Picture(40, 24, 3))));
    WriteSeed(folder, "mpo-two-pictures-17x9.jpg",
              MakeMpo(MakeTestJpeg(Picture(17, 9, 3)), MakeTestJpeg(Picture(8, 8, 1))));
}

void WriteRetrieveSeeds(const fs::path& folder) {
    const std::vector<uint8_t> colour = MakeTestJpeg(Picture(96, 64, 3));
    const std::vector<uint8_t> grey = MakeTestJpeg(Picture(96, 64, 1));
    const std::vector<uint8_t> full = MakeTestJpeg(Picture(64, 48, 3, false));
    STestJpegOptions progressive = Picture(40, 24, 3);
    progressive.bProgressive = true;

    WriteSeed(folder, "v1-420.jpg", Embed(colour, MakeRecord(1, 9, kFuzzPassword, "Meet me at noon.")));
    WriteSeed(folder, "v0-grey.jpg", Embed(grey, MakeRecord(0, 9, kFuzzPassword, "old record")));
    WriteSeed(folder, "v1-uncompressed-444.jpg", Embed(full, MakeRecord(1, 0, kFuzzPassword, "plain body")));
    WriteSeed(folder, "v1-empty-message.jpg", Embed(grey, MakeRecord(1, 9, kFuzzPassword, "")));
    WriteSeed(folder, "v1-other-password.jpg", Embed(colour, MakeRecord(1, 9, "another one", "hidden")));
    const std::vector<uint8_t> larger = MakeTestJpeg(Picture(128, 96, 3));
    WriteSeed(folder, "v2-420-128x96.jpg", Embed(larger, MakeRecord(2, 9, kFuzzPassword, "sealed")));
    WriteSeed(folder, "v2-cheap-key-420-128x96.jpg", Embed(larger, MakeCheapRecord(9, "sealed")));
    WriteSeed(folder, "v3-420-128x96.jpg", EmbedSealed(larger, "stealth", false));
    WriteSeed(folder, "v3-cheap-key-420-128x96.jpg", EmbedSealed(larger, "stealth", true));
    const std::vector<uint8_t> largerGrey = MakeTestJpeg(Picture(128, 96, 1));
    WriteSeed(folder, "v3-cheap-key-grey-128x96.jpg", EmbedSealed(largerGrey, "", true));
    WriteSeed(folder, "no-record-progressive.jpg", MakeTestJpeg(progressive));
    WriteSeed(folder, "no-record-tiny.jpg", MakeTestJpeg(Picture(8, 8, 1)));
}

void WriteRecordSeeds(const fs::path& folder) {
    // The length is given because a string made from the pointer alone would stop at the zero
    // byte: 6 + 1 + 5 = 12.
    const std::string strZero("before\0after", 12);
    const std::string strLong(300, 'x');
    const struct {
        const char* pszName;
        uint16_t nVersion;
        int nLevel;
        const char* pszPassword;
        std::string strMessage;
        // Schedule bytes as PortionSize reads them: {0, 0, 0, 0xC1} feeds exactly what is asked
        // for three times, then 2 bits too few on the fourth feed.
        std::vector<uint8_t> schedule;
    } seeds[] = {
        {"v1-exact.bin", 1, 9, kFuzzPassword, "Meet me at noon.", {}},
        {"v1-surplus.bin", 1, 9, kFuzzPassword, "Meet me at noon.", {0, 5, 3, 17}},
        {"v1-uncompressed.bin", 1, 0, kFuzzPassword, "plain body", {2}},
        {"v1-zero-byte.bin", 1, 9, kFuzzPassword, strZero, {}},
        {"v1-long.bin", 1, 9, kFuzzPassword, strLong, {1, 0}},
        {"v1-short-feed.bin", 1, 9, kFuzzPassword, "short", {0, 0, 0, 0xC1}},
        {"v1-other-password.bin", 1, 9, "another one", "hidden", {}},
        {"v0-empty.bin", 0, 9, kFuzzPassword, "", {}},
        {"v0-empty-password.bin", 0, 0, "", "no password", {}},
        {"v2-exact.bin", 2, 9, kFuzzPassword, "sealed", {}},
        {"v2-surplus.bin", 2, 0, kFuzzPassword, "sealed plain", {7, 0}},
    };
    for (const auto& seed : seeds) {
        const CBitBuffer record = MakeRecord(seed.nVersion, seed.nLevel, seed.pszPassword, seed.strMessage);
        WriteSeed(folder, seed.pszName, SRecordInput::Encode(seed.schedule, record));
    }
    WriteSeed(folder, "v2-cheap-key-exact.bin", SRecordInput::Encode({}, MakeCheapRecord(9, "sealed")));
    WriteSeed(folder, "v2-cheap-key-surplus.bin",
              SRecordInput::Encode({7, 0}, MakeCheapRecord(0, "sealed plain")));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    // Calls to MakeRecord outside MakeCheapRecord rely on the flag being down.
    g_bCheapDerivation = false;
    const fs::path root = argv[1];
    WriteCarrierSeeds(root / "carrier");
    WriteRetrieveSeeds(root / "retrieve");
    WriteRecordSeeds(root / "record");
    return 0;
}
