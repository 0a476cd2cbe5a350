// One measured step per process, for paired timing from outside
// (scripts/perf-compare.sh runs an older and a newer build of this program
// side by side under farm-bench). Kept apart from the main benchmark so that
// both builds accept the same commands.
//
//   murvane-perf make 1mp|1mp-fine|9mp|18mp|24mp|dense24 OUT.jpg   generated picture
//   murvane-perf hide PHOTO BYTES|full OUT [stealth]   prints the stage times
//   murvane-perf retrieve FILE
//   murvane-perf read FILE        the coefficients alone, the yardstick
//   murvane-perf keyed-order FILE the keyed order over the picture's samples
//                                 alone, walked whole: what a sealed record's
//                                 format makes a full-capacity reader pay
//                                 beyond the read
//   murvane-perf derive           one key derivation alone
//   murvane-perf pwhash           the same derivation by libsodium's
//                                 crypto_pwhash, the yardstick (it prints the
//                                 same key bytes)
//
// Built twice: murvane-perf, and murvane-perf-cheap, whose key derivation is
// Argon2id's cheapest (fuzz/CheapDerivation.cpp), so that what a step costs
// beside the derivation can be timed alone.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// After <cstdio>: the header uses FILE and size_t without including them.
#include <jpeglib.h>
#include <sodium.h>

#include "carrier/CarrierFile.h"
#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "ops/RetrieveJob.h"
#include "record/KeyMaterial.h"
#include "record/SealedRecord.h"
#include "selection/KeyedDraws.h"
#include "selection/KeyedOrder.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Make(const std::string& strKind, const std::string& strPath) {
    STestJpegOptions options;
    if (strKind == "1mp" || strKind == "1mp-fine") {  // for the stealth trace
        options.nWidth = 1280;
        options.nHeight = 800;
        options.nQuality = strKind == "1mp" ? 80 : 95;
    } else if (strKind == "9mp") {
        options.nWidth = 3712;
        options.nHeight = 2480;
        options.nQuality = 85;
    } else if (strKind == "18mp") {  // a camera's size (the ratio table makes it progressive)
        options.nWidth = 5184;
        options.nHeight = 3456;
        options.nQuality = 92;
    } else if (strKind == "24mp") {
        options.nWidth = 6000;
        options.nHeight = 4000;
        options.nQuality = 75;
    } else if (strKind == "dense24") {  // the main benchmark's 24 MP picture
        options.nWidth = 6000;
        options.nHeight = 4000;
        options.nQuality = 90;
    } else {
        return 2;
    }
    WriteTestJpeg(strPath, options);
    return 0;
}

int Hide(const std::string& strPhoto, const std::string& strBytes, const std::string& strOutput,
         bool bStealth) {
    const ERecordKind kind = bStealth ? ERecordKind::Stealth : ERecordKind::Standard;
    // Eleven bytes of name, as the capacity for "full" counts it.
    const size_t nSlash = strOutput.rfind('/');
    const std::string strMessage =
        (nSlash == std::string::npos ? std::string() : strOutput.substr(0, nSlash + 1)) + "message.bin";
    const uint64_t nBytes = strBytes == "full" ? LargestMessageThatFits(DescribePicture(strPhoto), 11, kind)
                                               : std::stoull(strBytes);
    std::mt19937 random(42);
    std::vector<uint8_t> message(nBytes);
    for (uint8_t& nByte : message) nByte = static_cast<uint8_t>(random());
    WriteFileBytes(strMessage, message);

    const auto start = std::chrono::steady_clock::now();
    CHideJob job;
    job.Prepare(strPhoto, strMessage, "benchmark password", kind);
    job.Run(strOutput);
    const CHideTimings& t = job.GetTimings();
    std::printf("hide %.3f record %.3f load %.3f graph %.3f match %.3f apply %.3f save %.3f\n",
                Seconds(start), t.m_fRecord, t.m_fLoad, t.m_fGraph, t.m_fMatching, t.m_fApply, t.m_fSave);
    job.Release();
    std::remove(strMessage.c_str());
    return 0;
}

int Retrieve(const std::string& strPath) {
    const auto start = std::chrono::steady_clock::now();
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strPath, "benchmark password").Run();
    std::printf("retrieve %.3f bytes %zu\n", Seconds(start), pPayload->GetMessage().size());
    return 0;
}

// Decodes the coefficients and touches every block once, as any reader of
// them must; libjpeg's default error handler ends the process on a bad file.
int ReadCoefficients(const std::string& strPath) {
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile) return 1;
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, pFile);
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* pArrays = jpeg_read_coefficients(&info);
    long nSum = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY pRow = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                               pArrays[c], row, 1, FALSE);
            for (JDIMENSION col = 0; col < component.width_in_blocks; ++col) nSum += pRow[0][col][1];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(pFile);
    std::printf("read %ld\n", nSum);
    return 0;
}

// The picture gives the sample count and the salt's share; the timing starts
// after it is read. The shuffle alone is the keyed draws over every sample
// but the salt's; the order adds the mapping of its ranks around the salt.
int KeyedOrder(const std::string& strPath) {
    uint32_t nSamples = 0;
    uint32_t nSalt = 0;
    {
        const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPath);
        nSamples = pCarrier->GetSampleCount();
        nSalt = static_cast<uint32_t>(pCarrier->GetGroupRule().SamplesForBits(CSealedRecord::kSaltBits));
    }
    const uint8_t key[CKeyedDraws::kKeyBytes] = {7};
    constexpr uint32_t kBatch = 4096;
    std::vector<uint32_t> positions(kBatch);
    uint64_t nSum = 0;
    const auto walk = [&](CSampleOrder& order, uint32_t nFirst, uint32_t nEnd) {
        order.PrepareFor(nEnd);
        for (uint32_t i = nFirst; i < nEnd; i += kBatch) {
            const uint32_t nCount = std::min(kBatch, nEnd - i);
            order.GetPositions(i, nCount, positions.data());
            for (uint32_t k = 0; k < nCount; ++k) nSum += positions[k];
        }
    };
    auto start = std::chrono::steady_clock::now();
    CSelectionOrder shuffle(nSamples - nSalt, std::make_unique<CKeyedDraws>(key));
    walk(shuffle, 0, nSamples - nSalt);
    const double fShuffle = Seconds(start);
    start = std::chrono::steady_clock::now();
    ::CKeyedOrder order(nSamples, nSalt, key);
    walk(order, nSalt, nSamples);
    const double fOrder = Seconds(start);
    std::printf("keyed-order samples %u shuffle %.3f order %.3f (%llu)\n", nSamples, fShuffle, fOrder,
                static_cast<unsigned long long>(nSum));
    return 0;
}

constexpr char kDerivePassword[] = "benchmark password";

int Derive() {
    const uint8_t salt[CKeyMaterial::kSaltBytes] = {};
    const auto start = std::chrono::steady_clock::now();
    const CKeyMaterial key(kDerivePassword, salt);
    const double fSeconds = Seconds(start);
    const uint8_t* pKey = key.GetKey();
    std::printf("derive %.3f %02x%02x%02x%02x\n", fSeconds, pKey[0], pKey[1], pKey[2], pKey[3]);
    return 0;
}

// The yardstick for Derive: libsodium's own Argon2id at the limits the
// engine asks for.
int PasswordHash() {
    if (sodium_init() < 0) return 1;
    const uint8_t salt[crypto_pwhash_SALTBYTES] = {};
    uint8_t derived[CKeyMaterial::kDerivedBytes];
    const auto start = std::chrono::steady_clock::now();
    const int nResult = crypto_pwhash(derived, sizeof derived, kDerivePassword, std::strlen(kDerivePassword),
                                      salt, crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE,
                                      crypto_pwhash_ALG_ARGON2ID13);
    const double fSeconds = Seconds(start);
    if (nResult != 0) return 1;
    std::printf("pwhash %.3f %02x%02x%02x%02x\n", fSeconds, derived[0], derived[1], derived[2], derived[3]);
    sodium_memzero(derived, sizeof derived);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "make") return Make(args[1], args[2]);
        if ((args.size() == 4 || args.size() == 5) && args[0] == "hide")
            return Hide(args[1], args[2], args[3], args.size() == 5 && args[4] == "stealth");
        if (args.size() == 2 && args[0] == "retrieve") return Retrieve(args[1]);
        if (args.size() == 2 && args[0] == "read") return ReadCoefficients(args[1]);
        if (args.size() == 2 && args[0] == "keyed-order") return KeyedOrder(args[1]);
        if (args.size() == 1 && args[0] == "derive") return Derive();
        if (args.size() == 1 && args[0] == "pwhash") return PasswordHash();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: see bench/PerfProbe.cpp\n");
    return 2;
}
