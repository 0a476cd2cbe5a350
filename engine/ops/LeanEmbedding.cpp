#include "ops/LeanEmbedding.h"

#include <algorithm>
#include <limits>

#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/ResidueSnapshot.h"
#include "coding/SyndromeTrellis.h"
#include "selection/SampleOrder.h"

namespace {

constexpr uint32_t kBatch = 4096;
constexpr uint32_t kPrefetchAhead = 32;

// Positions from nFirst on until nUsable usable samples are in, or nEnd;
// nHeld gets how many are. With pParities, the parities of those usable
// samples are appended in order, read on the same walk: at full capacity a
// body's span is nearly the whole picture, and a second walk along the keyed
// order cost a reader nearly as much as the first.
uint32_t SpanHolding(CSampleOrder& order, const CResidueSnapshot& residues, uint32_t nFirst, uint32_t nEnd,
                     uint64_t nUsable, uint64_t& nHeld, std::vector<uint8_t>* pParities = nullptr) {
    std::vector<uint32_t> positions(kBatch);
    nHeld = 0;
    if (pParities) pParities->reserve(pParities->size() + std::min<uint64_t>(nUsable, nEnd - nFirst));
    uint32_t nIndex = nFirst;
    while (nIndex < nEnd && nHeld < nUsable) {
        const uint32_t nCount = std::min(kBatch, nEnd - nIndex);
        order.GetPositions(nIndex, nCount, positions.data());
        for (uint32_t i = 0; i < nCount; ++i) {
            if (i + kPrefetchAhead < nCount) residues.Prefetch(positions[i + kPrefetchAhead]);
            if (residues.IsConspicuous(positions[i])) continue;
            if (pParities) pParities->push_back(residues.GetSampleResidue(positions[i]) & 1);
            if (++nHeld == nUsable) return nIndex + i + 1 - nFirst;
        }
        nIndex += nCount;
    }
    return nIndex - nFirst;
}

// The submatrix depends on the key and on its width, which follows from both counts. Embedding and
// reading must pass the same number of usable samples and of bits, or they work with different
// codes.
CSyndromeTrellis MakeTrellis(const uint8_t* pOrderKey, uint32_t nCount, uint32_t nBits) {
    return CSyndromeTrellis(LeanRecord::kConstraintHeight,
                            LeanRecord::CodeSubmatrix(pOrderKey, CSyndromeTrellis::SubmatrixWidth(nCount, nBits)));
}

}  // namespace

// Starts from the usable samples of the whole carrier and takes off those among the first
// nSaltSamples positions. The order matters only through that prefix. The caller makes sure that
// many samples exist.
uint64_t CountLeanUsable(CSampleOrder& order, const CResidueSnapshot& residues, uint32_t nSaltSamples) {
    uint64_t nUsable = residues.GetSampleCount() - residues.CountConspicuous();
    std::vector<uint32_t> salt(nSaltSamples);
    order.GetPositions(0, nSaltSamples, salt.data());
    for (const uint32_t nSample : salt) nUsable -= !residues.IsConspicuous(nSample);
    return nUsable;
}

bool FindLeanSpans(CSampleOrder& order, const CResidueSnapshot& residues, uint32_t nSaltSamples,
                   uint64_t nBodyBits, SLeanSpans& spans, std::vector<uint8_t>* pBodyParities) {
    const uint32_t nTotal = residues.GetSampleCount();
    spans.nSaltSamples = nSaltSamples;
    if (nSaltSamples > nTotal) return false;
    uint64_t nHeld = 0;
    spans.nHeaderCount = SpanHolding(order, residues, nSaltSamples, nTotal, LeanRecord::kHeaderUsableSamples, nHeld);
    if (nHeld < LeanRecord::kHeaderUsableSamples) return false;
    spans.nBodyFirst = nSaltSamples + spans.nHeaderCount;
    // The body's span takes at least a position per usable sample it needs:
    // a large body lets the order go over to its whole array at once rather
    // than walk a sixteenth of it sparsely first.
    order.PrepareFor(static_cast<uint32_t>(
        std::min<uint64_t>(nTotal, spans.nBodyFirst + uint64_t{LeanRecord::kUsablePerBodyBit} * nBodyBits)));
    spans.nBodyCount =
        SpanHolding(order, residues, spans.nBodyFirst, nTotal,
                    uint64_t{LeanRecord::kUsablePerBodyBit} * nBodyBits, spans.nBodyUsable, pBodyParities);
    return true;
}

std::vector<uint8_t> ReadSpanParities(CSampleOrder& order, const CResidueSnapshot& residues, uint32_t nFirst,
                                      uint32_t nCount, std::vector<uint8_t>* pConspicuous) {
    std::vector<uint32_t> positions(nCount);
    order.GetPositions(nFirst, nCount, positions.data());
    std::vector<uint8_t> parities(nCount);
    for (uint32_t i = 0; i < nCount; ++i) parities[i] = residues.GetSampleResidue(positions[i]) & 1;
    if (pConspicuous) {
        pConspicuous->resize(nCount);
        for (uint32_t i = 0; i < nCount; ++i) (*pConspicuous)[i] = residues.IsConspicuous(positions[i]);
    }
    return parities;
}

// The code's columns are the span's usable samples in order: a sample that
// must not change would only be a column no choice can use, and without such
// columns every syndrome can be reached (each block's first column reaches its
// own row).
namespace {

// Leaves out the conspicuous samples and keeps the rest in order. A flip must not change which
// samples are conspicuous, or the columns after it would shift for the reader.
std::vector<uint32_t> UsablePositions(CSampleOrder& order, const CResidueSnapshot& residues, uint32_t nFirst,
                                      uint32_t nCount) {
    std::vector<uint32_t> positions(nCount);
    order.GetPositions(nFirst, nCount, positions.data());
    positions.erase(std::remove_if(positions.begin(), positions.end(),
                                   [&](uint32_t nSample) { return residues.IsConspicuous(nSample); }),
                    positions.end());
    return positions;
}

}  // namespace

std::vector<uint8_t> CarriedBits(const uint8_t* pOrderKey, const std::vector<uint8_t>& parities,
                                 uint32_t nBits) {
    if (parities.size() < nBits) return std::vector<uint8_t>(nBits, 0);
    return MakeTrellis(pOrderKey, static_cast<uint32_t>(parities.size()), nBits).Syndrome(parities, nBits);
}

std::vector<uint8_t> ReadCodedBits(CSampleOrder& order, const CResidueSnapshot& residues, const uint8_t* pOrderKey,
                                   uint32_t nFirst, uint32_t nCount, uint32_t nBits) {
    std::vector<uint8_t> parities;
    uint64_t nHeld = 0;
    SpanHolding(order, residues, nFirst, nFirst + nCount, UINT64_MAX, nHeld, &parities);
    return CarriedBits(pOrderKey, parities, nBits);
}

SCodedChanges CodeIntoSpan(CSampleOrder& order, const CResidueSnapshot& residues, const std::vector<float>& costs,
                           const uint8_t* pOrderKey, uint32_t nFirst, uint32_t nCount,
                           const std::vector<uint8_t>& bits) {
    SCodedChanges changes;
    // Returns before a trellis is made, since its submatrix width is worked out from the number of
    // bits.
    if (bits.empty()) return changes;
    const std::vector<uint32_t> positions = UsablePositions(order, residues, nFirst, nCount);
    if (bits.size() > positions.size()) throw CEngineException(Messages::kCarrierTooSmall);
    const auto nColumns = static_cast<uint32_t>(positions.size());
    std::vector<uint8_t> cover(nColumns);
    std::vector<float> spanCosts(nColumns);
    for (uint32_t i = 0; i < nColumns; ++i) {
        cover[i] = residues.GetSampleResidue(positions[i]) & 1;
        // Costs come indexed by sample but the code wants them by column, so they are gathered in
        // the order of positions, as the parities are.
        spanCosts[i] = costs[positions[i]];
    }
    const auto nBits = static_cast<uint32_t>(bits.size());
    const std::vector<uint8_t> stego = MakeTrellis(pOrderKey, nColumns, nBits).Embed(cover, spanCosts, bits);
    if (stego.empty()) throw CEngineException(Messages::kCarrierTooSmall);
    // Column i stands for positions[i], so each column whose parity differs becomes a sample to
    // flip, and its cost joins the total.
    for (uint32_t i = 0; i < nColumns; ++i) {
        if (stego[i] == cover[i]) continue;
        changes.samples.push_back(positions[i]);
        changes.fCost += spanCosts[i];
    }
    return changes;
}

std::vector<uint8_t> BytesToBits(const uint8_t* pBytes, size_t nBytes) {
    std::vector<uint8_t> bits(nBytes * 8);
    // Bit i sits in byte i / 8 at place i % 8: the byte 5 gives 1, 0, 1 and then five zeros.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = (pBytes[i / 8] >> (i % 8)) & 1;
    return bits;
}

std::vector<uint8_t> BitsToBytes(const std::vector<uint8_t>& bits) {
    // Rounded up, so a last partial byte is kept with its upper bits zero: 10 bits make (10 + 7) /
    // 8 = 2 bytes.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) bytes[i / 8] |= static_cast<uint8_t>((bits[i] & 1) << (i % 8));
    return bytes;
}
