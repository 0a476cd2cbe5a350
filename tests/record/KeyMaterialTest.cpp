/*
 * Runs passwords, salts and costs through both CKeyMaterial and libsodium's Argon2id and compares
 * the derived bytes, first at small costs and then at the cost of a record. The other tests fix
 * how the derived block is divided, what the verifier comparison accepts, that the password stays
 * unchanged and that a refused cost ends in a failure.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "record/KeyMaterial.h"
#include "support/EngineFailure.h"

namespace {

using Bytes = std::vector<uint8_t>;
using CSalt = std::array<uint8_t, CKeyMaterial::kSaltBytes>;

// Sums wrap at 256: FilledSalt(0xA5, 7) starts at a5 and reaches 00 at index 13, since 165 + 91 =
// 256.
CSalt FilledSalt(uint8_t nFirst, uint8_t nStep) {
    CSalt salt;
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(nFirst + i * nStep);
    return salt;
}

// The key as libsodium derives it, which is what every record so far was
// written with.
Bytes SodiumDerived(const std::string& strPassword, const CSalt& salt, CKeyMaterial::SCost cost) {
    // sodium_init returns 1 once the library is set up, so repeated calls pass. EXPECT is used
    // because gtest's ASSERT macros need a function returning void.
    EXPECT_GE(sodium_init(), 0);
    Bytes derived(CKeyMaterial::kDerivedBytes);
    // libsodium takes the memory limit in bytes while the cost counts KiB, so 8 becomes 8192.
    const int nResult =
        crypto_pwhash(derived.data(), derived.size(), strPassword.data(), strPassword.size(), salt.data(),
                      cost.nPasses, size_t{cost.nMemoryKiB} * 1024, crypto_pwhash_ALG_ARGON2ID13);
    EXPECT_EQ(nResult, 0);
    return derived;
}

Bytes Derived(const CKeyMaterial& key) {
    return Bytes(key.GetDerived(), key.GetDerived() + CKeyMaterial::kDerivedBytes);
}

struct SDerivationCase {
    const char* pszName;
    std::string strPassword;
    CSalt salt;
    CKeyMaterial::SCost cost;
};

}  // namespace

// At small costs, so the table stays quick; the same code path as a record's.
TEST(KeyMaterialTest, DerivesLibsodiumsKey) {
    // The password holding a zero byte is given its length, or it would end after FF. Argon2 fills
    // memory in multiples of four blocks, so 13 KiB uses 12, yet 13 itself enters the first hash:
    // rounding too early would change the key.
    const SDerivationCase cases[] = {
        {"empty password", "", FilledSalt(0, 0), {1, 8}},
        {"short password", "murvane", FilledSalt(0, 1), {1, 8}},
        {"long password", std::string(1000, 'k') + "end", FilledSalt(0, 1), {2, 64}},
        {"UTF-8 password", "p\xC3\xA4sswort \xE2\x82\xAC \xF0\x9F\x94\x91", FilledSalt(0x10, 3), {2, 64}},
        {"raw bytes with a zero", std::string("\xFF\x00\x80\x01\xFE", 5), FilledSalt(0xFF, 0), {1, 32}},
        {"the same password, another salt", "murvane", FilledSalt(0xA5, 7), {1, 8}},
        {"three passes over 1 MiB", "murvane", FilledSalt(0, 1), {3, 1024}},
        {"memory not a multiple of four blocks", "murvane", FilledSalt(0, 1), {1, 13}},
    };
    for (const SDerivationCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const CKeyMaterial key(c.strPassword, c.salt.data(), c.cost);
        EXPECT_EQ(Derived(key), SodiumDerived(c.strPassword, c.salt, c.cost));
    }
}

TEST(KeyMaterialTest, DerivesLibsodiumsKeyAtTheRecordCost) {
    const CSalt salt = FilledSalt(0x3C, 11);
    const std::string strPassword = "correct horse battery staple";
    // No cost is passed, which also fixes the constructor's default as kRecordCost.
    const CKeyMaterial key(strPassword, salt.data());
    EXPECT_EQ(Derived(key), SodiumDerived(strPassword, salt, CKeyMaterial::kRecordCost));
}

TEST(KeyMaterialTest, KeyAndVerifierSplitTheDerivation) {
    const CSalt salt = FilledSalt(1, 1);
    const CKeyMaterial key("murvane", salt.data(), {1, 8});
    // Pointers are compared, not bytes: key and verifier must lie in the one derived buffer, key
    // first.
    EXPECT_EQ(key.GetKey(), key.GetDerived());
    EXPECT_EQ(key.GetVerifier(), key.GetDerived() + CKeyMaterial::kKeyBytes);
}

TEST(KeyMaterialTest, MatchesOnlyItsOwnVerifier) {
    const CSalt salt = FilledSalt(1, 1);
    const CKeyMaterial key("murvane", salt.data(), {1, 8});
    Bytes verifier(key.GetVerifier(), key.GetVerifier() + CKeyMaterial::kVerifierBytes);
    EXPECT_TRUE(key.MatchesVerifier(verifier.data()));
    for (size_t nByte : {size_t{0}, CKeyMaterial::kVerifierBytes / 2, CKeyMaterial::kVerifierBytes - 1}) {
        SCOPED_TRACE(nByte);
        // A single changed bit must be enough for a refusal; the second XOR restores it, so each
        // round has one damaged byte.
        verifier[nByte] ^= 0x80;
        EXPECT_FALSE(key.MatchesVerifier(verifier.data()));
        verifier[nByte] ^= 0x80;
    }
    // The key half is not a verifier.
    EXPECT_FALSE(key.MatchesVerifier(key.GetKey()));
}

// The caller holds the password (in guarded memory where it matters) and
// wipes it itself; the derivation must leave it as it was.
TEST(KeyMaterialTest, LeavesThePasswordAlone) {
    const std::string strOriginal = "a password to keep";
    std::string strPassword = strOriginal;
    const CSalt salt = FilledSalt(0, 1);
    const CKeyMaterial key(strPassword, salt.data(), {1, 8});
    EXPECT_EQ(strPassword, strOriginal);
}

// A cost Argon2 refuses fails like a derivation without memory, with the
// one text the user sees for it.
TEST(KeyMaterialTest, RefusedCostFails) {
    const CSalt salt = FilledSalt(0, 1);
    // Each case breaks one limit alone: 64 KiB is ample for the case without passes, and 7 is one
    // below the 8 KiB that the derivation table uses.
    const struct {
        const char* pszName;
        CKeyMaterial::SCost cost;
    } cases[] = {
        {"no passes", {0, 64}},
        {"less memory than eight blocks", {1, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(FailureText([&] { CKeyMaterial("murvane", salt.data(), c.cost); }),
                  Messages::kKeyDerivationFailed);
    }
}
