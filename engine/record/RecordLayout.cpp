/*
 * Computes record sizes from content lengths, and version 4 capacity from a carrier's usable
 * samples, in stateless integer arithmetic whose field widths are checked at compile time against
 * CKeyMaterial and libsodium.
 */
#include "record/RecordLayout.h"

#include <sodium.h>

#include "record/KeyMaterial.h"

namespace RecordLayout {

static_assert(kSaltBytes == CKeyMaterial::kSaltBytes);
static_assert(kVerifierBytes == CKeyMaterial::kVerifierBytes);
static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

namespace {

// Bytes, padding included, of a body whose zlib stream is nCompressedLength
// bytes: every kind pads its body to whole bytes before encrypting it.
uint64_t BodyBytes(uint64_t nCompressedLength) {
    // The 33 prefix bits leave the stream off a byte boundary, so adding 7 before dividing rounds
    // up: a 100-byte stream gives 840 / 8 = 105 bytes.
    return (kBodyPrefixBits + 8 * nCompressedLength + 7) / 8;
}

}  // namespace

uint64_t ContentBytes(uint64_t nNameLength, uint64_t nMessageLength) {
    return (kContentPrefixBits + 8 * (nNameLength + nMessageLength) + kNameEndBits + 7) / 8;
}

uint64_t LeanContentBytes(uint64_t nNameLength, uint64_t nMessageLength) {
    // Each term is a whole number of bytes, so no rounding up is needed here.
    return (kLeanFlagsBits + 8 * (nNameLength + nMessageLength) + kNameEndBits) / 8;
}

uint64_t RecordBits(ERecordKind kind, uint64_t nContentLength) {
    if (kind == ERecordKind::Stealth)
        return 8 * (uint64_t{kSaltBytes} + kLeanSealedHeaderBytes + nContentLength + kTagBytes);
    const uint64_t nSealedBodyBits = 8 * (BodyBytes(nContentLength) + kTagBytes);
    if (kind == ERecordKind::StealthVersion3)
        return 8 * (uint64_t{kSaltBytes} + kNonceBytes + kSealedHeaderBytes + kTagBytes) + nSealedBodyBits;
    return kHeaderBits + kBodyLengthBits + 8 * uint64_t{kNonceBytes} + nSealedBodyBits;
}

uint64_t LeanBodyBitsAvailable(uint64_t nUsable) {
    // Without this test the unsigned subtraction below would wrap to a huge capacity. With 1000
    // usable samples, 424 remain after the header's 576, which gives 212 body bits.
    if (nUsable <= kLeanHeaderUsableSamples) return 0;
    return (nUsable - kLeanHeaderUsableSamples) / kLeanMinUsablePerBodyBit;
}

uint64_t LeanRecordBitsAvailable(uint64_t nUsable) {
    const uint64_t nBodyBits = LeanBodyBitsAvailable(nUsable);
    if (nBodyBits == 0) return 0;
    return 8 * (uint64_t{kSaltBytes} + kLeanSealedHeaderBytes) + nBodyBits;
}

}  // namespace RecordLayout
