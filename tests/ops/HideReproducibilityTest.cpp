#include <gtest/gtest.h>
#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "carrier/RandomBits.h"
#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

// Pins what a hide writes, bit for bit, for fixed inputs and fixed random
// bits: the selection order, the groups, the matching's choices and the
// written coefficients must stay exactly as they are while the engine is made
// faster. The expected digests were taken from the engine before any of that
// work (with the per-class embedding), those of sealed records of version 4
// when it came; a change here means images would differ from those written
// before.
namespace {

// Every random byte libsodium hands out (the records' salts and nonces) comes
// from one seeded stream, restarted for each hide.
uint64_t g_nSodiumDraws = 0;

void DeterministicBuf(void* const pBuf, const size_t nSize) {
    uint8_t seed[randombytes_SEEDBYTES] = {};
    for (size_t i = 0; i < 8; ++i) seed[i] = static_cast<uint8_t>(g_nSodiumDraws >> (8 * i));
    ++g_nSodiumDraws;
    randombytes_buf_deterministic(pBuf, nSize, seed);
}

uint32_t DeterministicRandom() {
    uint32_t nValue = 0;
    DeterministicBuf(&nValue, sizeof nValue);
    return nValue;
}

const char* DeterministicName() {
    return "test: seeded";
}

randombytes_implementation g_deterministic = {DeterministicName, DeterministicRandom, nullptr,
                                              nullptr,           DeterministicBuf,    nullptr};

// The tie-break bits: a fixed linear congruential stream of rand()-like draws.
void FixRandomSources() {
    g_nSodiumDraws = 0;
    randombytes_set_implementation(&g_deterministic);
    g_randomBits.SetSource([nState = uint32_t{12345}]() mutable {
        nState = nState * 1103515245u + 12345u;
        return static_cast<int>((nState >> 16) & 0x7FFF);
    });
}

class CDigest {
public:
    void Add(uint64_t nValue) {
        for (int i = 0; i < 8; ++i) {
            m_nHash ^= (nValue >> (8 * i)) & 0xFF;
            m_nHash *= 0x100000001B3ull;
        }
    }
    uint64_t Get() const { return m_nHash; }

private:
    uint64_t m_nHash = 0xCBF29CE484222325ull;  // FNV-1a, 64 bits
};

struct SCase {
    const char* pszName;
    int nComponents;
    bool bSubsampled;
    bool bProgressive;
    bool bArithmetic;
    unsigned nRestartInterval;  // in MCUs, 0 for none
    ERecordKind kind;
    bool bFull;  // the largest message that fits, else 300 bytes
    uint64_t nExpected;
};

constexpr ERecordKind kStandard = ERecordKind::Standard;
constexpr ERecordKind kStealth = ERecordKind::Stealth;
constexpr ERecordKind kStealth3 = ERecordKind::StealthVersion3;
const SCase kCases[] = {
    {"4:2:0", 3, true, false, false, 0, kStandard, false, 0xbfc2dc7089fe7e9bull},
    {"4:2:0", 3, true, false, false, 0, kStealth, false, 0xb7ff6234cb0a594full},
    {"4:2:0", 3, true, false, false, 0, kStandard, true, 0x6b7a60fdbb55591ull},
    {"4:2:0", 3, true, false, false, 0, kStealth, true, 0xedade581b07097e1ull},
    {"4:4:4", 3, false, false, false, 0, kStandard, false, 0x72d17737aff3f01cull},
    {"4:4:4", 3, false, false, false, 0, kStealth, false, 0xf5faac46946c07a2ull},
    {"greyscale", 1, false, false, false, 0, kStandard, false, 0x2f5fb41379a49f75ull},
    {"greyscale", 1, false, false, false, 0, kStealth, true, 0xe0cea2b48f1cc9deull},
    {"progressive", 3, true, true, false, 0, kStandard, true, 0x6b7a60fdbb55591ull},
    {"progressive", 3, true, true, false, 0, kStealth, false, 0xb7ff6234cb0a594full},
    // The other codings of the same picture carry the same coefficients, so
    // they write the same (the first case above differs from these 300-byte
    // ones by libsodium's own draw at its start).
    {"arithmetic", 3, true, false, true, 0, kStandard, false, 0x6ccd0912c4692c75ull},
    {"arithmetic", 3, true, false, true, 0, kStandard, true, 0x6b7a60fdbb55591ull},
    {"restart", 3, true, false, false, 5, kStandard, false, 0x6ccd0912c4692c75ull},
    {"progressive arithmetic", 3, true, true, true, 0, kStandard, false, 0x6ccd0912c4692c75ull},
    // Version 3 is still written on request (for comparisons): as before.
    {"4:2:0", 3, true, false, false, 0, kStealth3, false, 0xcb7c087409565e08ull},
    {"4:2:0", 3, true, false, false, 0, kStealth3, true, 0x5978a20d016ce255ull},
    {"4:4:4", 3, false, false, false, 0, kStealth3, false, 0x36f093c96d6c9cafull},
    {"greyscale", 1, false, false, false, 0, kStealth3, true, 0x11604af46f89d950ull},
    {"progressive", 3, true, true, false, 0, kStealth3, false, 0xcb7c087409565e08ull},
};

const char* KindName(ERecordKind kind) {
    return kind == kStandard ? " standard" : kind == kStealth ? " stealth" : " stealth 3";
}

// Hides as the case says, the picture loaded into the job first (as the
// programs do) or given to Prepare by its path, and checks the digest of
// what was written.
void ExpectReferenceDigest(const SCase& c, const CTempDir& dir, bool bLoadFirst) {
    const std::string strTrace = std::string(c.pszName) + KindName(c.kind) +
                                 (c.bFull ? " full" : " 300 B");
    SCOPED_TRACE(strTrace);
    STestJpegOptions options;
    options.nWidth = 320;
    options.nHeight = 240;
    options.nComponents = c.nComponents;
    options.bSubsampled = c.bSubsampled;
    options.bProgressive = c.bProgressive;
    options.bArithmetic = c.bArithmetic;
    options.nRestartInterval = c.nRestartInterval;
    const std::string strPhoto = dir.Path("in.jpg");
    WriteTestJpeg(strPhoto, options);

    const std::string strMessage = dir.Path("message.bin");
    const uint64_t nBytes = c.bFull ? LargestMessageThatFits(DescribePicture(strPhoto), 11, c.kind) : 300;
    std::mt19937 random(7);
    std::vector<uint8_t> message(nBytes);
    for (uint8_t& nByte : message) nByte = static_cast<uint8_t>(random());
    WriteFileBytes(strMessage, message);

    FixRandomSources();
    CHideJob job;
    if (bLoadFirst) {
        job.Load(strPhoto);
        job.Prepare(strMessage, "reproducible", c.kind);
    } else {
        job.Prepare(strPhoto, strMessage, "reproducible", c.kind);
    }
    job.Run(dir.Path("out.jpg"));
    const CHideStatistics& s = job.GetStatistics();

    CDigest digest;
    for (const uint64_t nCount :
         {uint64_t{s.m_nSamples}, uint64_t{s.m_nGroups}, uint64_t{s.m_nGroupsChanged}, uint64_t{s.m_nExchanges},
          uint64_t{s.m_nSingleChanges}, s.m_nRecordBits, uint64_t{s.m_nCompensations},
          uint64_t{s.m_nUncompensated}, uint64_t{s.m_nDcChanges}})
        digest.Add(nCount);
    for (const int16_t nCoefficient : ReadTestJpegFile(dir.Path("out.jpg")).coefficients)
        digest.Add(static_cast<uint16_t>(nCoefficient));
    EXPECT_EQ(digest.Get(), c.nExpected) << "0x" << std::hex << digest.Get();
    // A full hide that changed nothing would pin nothing of the matching,
    // nor a sealed record's code.
    EXPECT_GT(c.kind == kStealth ? s.m_nCodedChanges : s.m_nExchanges, 0u);
}

}  // namespace

TEST(HideReproducibilityTest, WrittenCoefficientsMatchTheReference) {
    const CTempDir dir;
    for (const SCase& c : kCases) ExpectReferenceDigest(c, dir, false);
    g_randomBits.SetSource({});
}

// The programs load the picture before they ask for the password, and the
// job hides in it as loaded: the same file, bit for bit.
TEST(HideReproducibilityTest, LoadingThePictureFirstWritesTheSame) {
    // libsodium takes a draw of its own when it starts, which the reference
    // digests of these cases saw happen before them.
    ASSERT_GE(sodium_init(), 0);
    const CTempDir dir;
    for (const SCase& c : kCases)
        if (c.bFull || c.bProgressive || c.bArithmetic) ExpectReferenceDigest(c, dir, true);
    g_randomBits.SetSource({});
}
