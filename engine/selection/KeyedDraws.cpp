#include "selection/KeyedDraws.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

static_assert(CKeyedDraws::kKeyBytes == crypto_stream_chacha20_ietf_KEYBYTES);

namespace {

// One key orders one carrier, so the nonce is fixed at zero.
constexpr uint8_t kNonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};

}  // namespace

CKeyedDraws::CKeyedDraws(const uint8_t* pKey) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    std::memcpy(m_key.data(), pKey, m_key.size());
    m_nUsed = m_stream.size();
}

CKeyedDraws::~CKeyedDraws() {
    sodium_memzero(m_key.data(), m_key.size());
    sodium_memzero(m_stream.data(), m_stream.size());
}

// The block counter is 32 bits: 256 GiB of keystream, far beyond the draws
// of any carrier.
void CKeyedDraws::Refill() {
    std::memset(m_stream.data(), 0, m_stream.size());
    crypto_stream_chacha20_ietf_xor_ic(m_stream.data(), m_stream.data(), m_stream.size(), kNonce,
                                       m_nNextBlock, m_key.data());
    m_nNextBlock += kBlocksPerRefill;
    m_nUsed = 0;
}
