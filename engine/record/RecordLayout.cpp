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
    return (kBodyPrefixBits + 8 * nCompressedLength + 7) / 8;
}

}  // namespace

uint64_t ContentBytes(uint64_t nNameLength, uint64_t nMessageLength) {
    return (kContentPrefixBits + 8 * (nNameLength + nMessageLength) + kNameEndBits + 7) / 8;
}

uint64_t RecordBits(ERecordKind kind, uint64_t nCompressedLength) {
    const uint64_t nSealedBodyBits = 8 * (BodyBytes(nCompressedLength) + kTagBytes);
    if (kind == ERecordKind::Stealth)
        return 8 * (uint64_t{kSaltBytes} + kNonceBytes + kSealedHeaderBytes + kTagBytes) + nSealedBodyBits;
    return kHeaderBits + kBodyLengthBits + 8 * uint64_t{kNonceBytes} + nSealedBodyBits;
}

}  // namespace RecordLayout
