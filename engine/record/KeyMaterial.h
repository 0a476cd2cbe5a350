#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The secrets a version 2 record's password stands for: an encryption key for
// the body and a verifier that is stored in the record instead of the
// password. Both come from one Argon2id derivation over the password and a
// random salt, so the verifier says nothing about the key. A sealed record
// (version 3) takes the same derivation whole and splits it itself.
//
// The derivation takes about 256 MiB and most of a second by design; make one
// object per record and keep it only as long as the key is needed. The
// derived bytes are wiped when the object goes.
class CKeyMaterial {
public:
    static constexpr size_t kSaltBytes = 16;
    static constexpr size_t kKeyBytes = 32;
    static constexpr size_t kVerifierBytes = 32;
    static constexpr size_t kDerivedBytes = kKeyBytes + kVerifierBytes;

    // Argon2id's cost: passes over the memory, and the memory in KiB.
    struct SCost {
        uint32_t nPasses;
        uint32_t nMemoryKiB;
    };
    // Every record's key is derived at this cost (libsodium's "moderate"
    // limits); the key would change with it.
    static constexpr SCost kRecordCost{3, 256 * 1024};

    // Raises CEngineException(Messages::kKeyDerivationFailed) when the
    // derivation cannot get its memory or refuses the cost.
    CKeyMaterial(const std::string& strPassword, const uint8_t* pSalt, SCost cost = kRecordCost);
    ~CKeyMaterial();
    CKeyMaterial(const CKeyMaterial&) = delete;
    CKeyMaterial& operator=(const CKeyMaterial&) = delete;

    const uint8_t* GetKey() const { return m_derived.data(); }
    const uint8_t* GetVerifier() const { return m_derived.data() + kKeyBytes; }
    // All kDerivedBytes of the derivation.
    const uint8_t* GetDerived() const { return m_derived.data(); }
    // Compared in constant time, so the time taken tells nothing about how
    // much of a guess was right.
    bool MatchesVerifier(const uint8_t* pVerifier) const;

    // Fills the area from the system's secure random source.
    static void RandomBytes(uint8_t* pBytes, size_t nCount);

private:
    static void StartSodium();

    std::array<uint8_t, kDerivedBytes> m_derived{};
};
