#include "record/ContentTrial.h"

#include <zlib.h>

#include <new>
#include <stdexcept>

#include "record/RecordLayout.h"

namespace {

constexpr size_t kOutputBytes = 1 << 16;

}  // namespace

// zlib's stream, ended on every path.
class CContentTrial::CDeflater {
public:
    CDeflater() {
        if (deflateInit(&m_stream, RecordLayout::kCompressionLevel) != Z_OK) throw std::bad_alloc();
    }
    ~CDeflater() { deflateEnd(&m_stream); }
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;

    // Compresses the bytes and counts, without keeping, what comes out.
    void Feed(const std::vector<uint8_t>& bytes, bool bLast) {
        m_stream.next_in = const_cast<Bytef*>(bytes.data());
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        int nResult = Z_OK;
        do {
            m_stream.next_out = m_output;
            m_stream.avail_out = sizeof m_output;
            nResult = deflate(&m_stream, bLast ? Z_FINISH : Z_NO_FLUSH);
            if (nResult == Z_STREAM_ERROR) throw std::runtime_error("zlib compression failed");
            m_nProduced += sizeof m_output - m_stream.avail_out;
        } while (m_stream.avail_out == 0 || (bLast && nResult != Z_STREAM_END));
    }
    uint64_t GetProduced() const { return m_nProduced; }

private:
    z_stream m_stream{};
    Bytef m_output[kOutputBytes];
    uint64_t m_nProduced = 0;
};

// The flags and the checksum come first: 33 bits, so that every byte after
// them sits one bit up and each packed byte holds the top bit of the one
// before. The checksum's placeholder is four zero bytes, with the packing
// one bit into the fifth.
CContentTrial::CContentTrial(const std::string& strName)
    : m_pDeflater(std::make_unique<CDeflater>()), m_packed{1, 0, 0, 0} {
    static_assert(RecordLayout::kContentPrefixBits == 33, "the packing below starts one bit into a byte");
    std::vector<uint8_t> head(strName.begin(), strName.end());
    head.push_back(0);
    Pack(head.data(), head.size());
    m_nContentBits = RecordLayout::kContentPrefixBits + 8 * uint64_t{head.size()};
}

CContentTrial::~CContentTrial() = default;

bool CContentTrial::Add(const uint8_t* pBytes, size_t nCount) {
    if (m_nContentBits + 8 * uint64_t{nCount} > RecordLayout::kMaxContentBits) return false;
    m_nContentBits += 8 * uint64_t{nCount};
    Pack(pBytes, nCount);
    m_pDeflater->Feed(m_packed, false);
    m_packed.clear();
    return true;
}

void CContentTrial::Finish() {
    m_packed.push_back(m_nCarry);
    m_pDeflater->Feed(m_packed, true);
    m_packed.clear();
}

uint64_t CContentTrial::GetCompressedLength() const {
    return m_pDeflater->GetProduced();
}

void CContentTrial::Pack(const uint8_t* pBytes, size_t nCount) {
    for (size_t i = 0; i < nCount; ++i) {
        m_packed.push_back(static_cast<uint8_t>(m_nCarry | (pBytes[i] << 1)));
        m_nCarry = pBytes[i] >> 7;
    }
}
