#include "ops/LeanHide.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"
#include "carrier/JpegLimits.h"
#include "carrier/JpegSampleValue.h"
#include "carrier/RandomBits.h"
#include "carrier/ResidueSnapshot.h"
#include "coding/UerdCost.h"
#include "ops/LeanEmbedding.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"

namespace {

// One group of samples per salt bit, by the carrier's own group rule. Hiding, checking and the
// capacity all take the start of the header's span from here.
uint32_t SaltSamples(const CCarrierFile& carrier) {
    return static_cast<uint32_t>(carrier.GetGroupRule().SamplesForBits(CSealedRecord::kSaltBits));
}

// The value a sample's parity flips to: a magnitude of 1 only grows (zero is
// not a sample), the largest codable magnitude only shrinks, any other moves
// either way at even cost, so the tie-break bits choose.
int16_t FlippedValue(int32_t nValue, CRandomBits& tieBreaks) {
    // The sign is kept apart so that growing and shrinking work alike on both sides of zero: -1
    // becomes -2, never 0, while 5 becomes 6 or 4. A tie-break bit is drawn only for the
    // magnitudes in between.
    const int32_t nMagnitude = std::abs(nValue);
    const int32_t nSign = nValue < 0 ? -1 : 1;
    if (nMagnitude == 1) return static_cast<int16_t>(nValue + nSign);
    if (nMagnitude >= kMaxJpegAcMagnitude) return static_cast<int16_t>(nValue - nSign);
    return static_cast<int16_t>(tieBreaks.NextBit() ? nValue + 1 : nValue - 1);
}

// Salt group g takes bit g. Where its parity is wrong, the group's cheapest
// sample that is not conspicuous changes; a group of conspicuous samples
// only changes its first.
void PlaceSalt(CSampleOrder& order, const CResidueSnapshot& residues, const std::vector<float>& costs,
               const std::vector<uint8_t>& salt, uint16_t nGroupSize, std::vector<uint32_t>& flips,
               SLeanHideCounts& counts) {
    const std::vector<uint8_t> bits = BytesToBits(salt.data(), salt.size());
    std::vector<uint32_t> group(nGroupSize);
    for (uint32_t g = 0; g < bits.size(); ++g) {
        // Groups follow one another from position 0, so the salt fills exactly the positions
        // before the header's span and shares no sample with it.
        order.GetPositions(g * nGroupSize, nGroupSize, group.data());
        // The exclusive or of the low bits is the group's sum modulo 2, so flipping any one sample
        // puts a wrong group right: residues 1, 0, 1 give 0, and if the bit is 1 one flip makes it
        // so.
        uint8_t nParity = 0;
        for (const uint32_t nSample : group) nParity ^= residues.GetSampleResidue(nSample) & 1;
        if (nParity == bits[g]) continue;
        ++counts.nSaltGroupsChanged;
        // Stays the choice when no usable sample in the group has a finite cost. The comparison
        // below is strict, so of equal costs the first in the group wins.
        uint32_t nBest = group[0];
        float fBest = std::numeric_limits<float>::infinity();
        for (const uint32_t nSample : group) {
            if (!residues.IsConspicuous(nSample) && costs[nSample] < fBest) {
                fBest = costs[nSample];
                nBest = nSample;
            }
        }
        if (residues.IsConspicuous(nBest)) ++counts.nSaltDcChanges;
        flips.push_back(nBest);
    }
}

// The new values are worked out from the carrier before any is written. Sorting puts the writes in
// sample order, which is also the order in which tie-break bits are drawn.
void ApplyFlips(CCarrierFile& carrier, std::vector<uint32_t>& flips, CRandomBits& tieBreaks) {
    std::sort(flips.begin(), flips.end());
    // Owns the values that the writes point to, so it has to live until SetSampleValues returns.
    std::vector<std::unique_ptr<CJpegSampleValue>> values;
    values.reserve(flips.size());
    for (const uint32_t nSample : flips)
        values.push_back(std::make_unique<CJpegSampleValue>(FlippedValue(carrier.GetSampleInteger(nSample), tieBreaks)));
    std::vector<CSampleWrite> writes(flips.size());
    for (size_t i = 0; i < flips.size(); ++i) writes[i] = CSampleWrite{flips[i], values[i].get()};
    carrier.SetSampleValues(writes);
}

}  // namespace

SLeanRecordBits BuildLeanRecord(const CSealedRecord& keys, const std::string& strName,
                                const std::vector<uint8_t>& message) {
    SLeanRecordBits record;
    record.salt.assign(keys.GetSalt().begin(), keys.GetSalt().end());
    std::vector<uint8_t> content = LeanRecord::BuildContent(strName, message);
    // The header is sealed first because sealing the body takes it as input. Its length counts the
    // body as stored, tag included, so it is kBodyTagBytes more than the content.
    record.header = LeanRecord::SealHeader(keys, static_cast<uint32_t>(content.size() + LeanRecord::kBodyTagBytes));
    record.body = LeanRecord::SealBody(keys, record.header, content);
    std::fill(content.begin(), content.end(), uint8_t{0});
    return record;
}

uint64_t LeanRecordBitsAvailable(const CCarrierFile& carrier) {
    const uint32_t nSalt = SaltSamples(carrier);
    // Checked before CountLeanUsable, which fetches all the salt's positions and needs them to
    // exist.
    if (nSalt > carrier.GetSampleCount()) return 0;
    const CResidueSnapshot residues(carrier);
    // No key is needed for a capacity: the count looks at the order only for the salt's positions.
    CSelectionOrder order(carrier.GetSampleCount());
    return RecordLayout::LeanRecordBitsAvailable(CountLeanUsable(order, residues, nSalt));
}

// The result is indexed by sample number, so the components must be appended in the carrier's own
// order. A carrier that is not a JPEG one has no blocks or quantisation tables to take costs from
// and is refused.
std::vector<float> LeanSampleCosts(const CCarrierFile& carrier) {
    const auto* pJpeg = dynamic_cast<const CJpegCarrier*>(&carrier);
    if (pJpeg == nullptr) throw CEngineException(Messages::kFormatNotSupported);
    std::vector<float> costs;
    costs.reserve(carrier.GetSampleCount());
    uint64_t nFirstBlock = 0;
    for (int c = 0; c < pJpeg->GetComponentCount(); ++c) {
        const CJpegCarrier::SComponent& component = pJpeg->GetComponent(c);
        const std::array<uint16_t, 64> quant = pJpeg->GetQuantTable(c);
        SCostGrid grid;
        grid.nBlockRows = component.nBlockRows;
        grid.nBlockCols = component.nBlockCols;
        // AppendUerdCosts counts blocks from 0 within a component, while GetBlock counts through
        // all of them. If the first component has 600 blocks, block 5 of the second is 605. The
        // offset is captured by value, so this grid keeps its own.
        grid.blockAt = [pJpeg, nFirstBlock](uint64_t nBlock) { return pJpeg->GetBlock(nFirstBlock + nBlock); };
        grid.pQuant = quant.data();
        AppendUerdCosts(grid, costs);
        nFirstBlock += component.GetBlockCount();
    }
    return costs;
}

SLeanHideCounts HideLeanRecord(CCarrierFile& carrier, const SLeanRecordBits& record, const uint8_t* pOrderKey,
                               CRandomBits& tieBreaks) {
    SLeanHideCounts counts;
    const uint32_t nSalt = SaltSamples(carrier);
    if (nSalt > carrier.GetSampleCount()) throw CEngineException(Messages::kCarrierTooSmall);
    // All choices below rest on this state of the carrier. Nothing is written until ApplyFlips, so
    // a record refused on the way leaves the carrier unchanged.
    const CResidueSnapshot residues(carrier);
    const std::vector<float> costs = LeanSampleCosts(carrier);
    CKeyedOrder order(carrier.GetSampleCount(), nSalt, pOrderKey);

    const std::vector<uint8_t> body = BytesToBits(record.body.data(), record.body.size());
    SLeanSpans spans;
    // Both tests are needed: FindLeanSpans fails only when the salt or the header lacks room, and
    // accepts a body span that the carrier's end cut short. The second test holds the body to the
    // same limit that the capacity is worked out from.
    if (!FindLeanSpans(order, residues, nSalt, body.size(), spans) ||
        body.size() > RecordLayout::LeanBodyBitsAvailable(CountLeanUsable(order, residues, nSalt)))
        throw CEngineException(Messages::kCarrierTooSmall);

    std::vector<uint32_t> flips;
    PlaceSalt(order, residues, costs, record.salt, carrier.GetGroupSize(), flips, counts);
    const std::vector<uint8_t> header = BytesToBits(record.header.data(), record.header.size());
    // The two spans do not overlap, so each can be coded from the unchanged snapshot without
    // regard to the other's flips.
    for (const auto& [nFirst, nCount, bits] :
         {std::tuple{nSalt, spans.nHeaderCount, &header}, std::tuple{spans.nBodyFirst, spans.nBodyCount, &body}}) {
        const SCodedChanges coded = CodeIntoSpan(order, residues, costs, pOrderKey, nFirst, nCount, *bits);
        flips.insert(flips.end(), coded.samples.begin(), coded.samples.end());
        counts.nCodedChanges += static_cast<uint32_t>(coded.samples.size());
        counts.fCodedCost += coded.fCost;
    }
    counts.nCodedBits = static_cast<uint32_t>(header.size() + body.size());
    // The header's span ends at the sample that completes its quota, so its usable count is that
    // constant and need not be counted again.
    counts.nCodedUsable = LeanRecord::kHeaderUsableSamples + spans.nBodyUsable;
    ApplyFlips(carrier, flips, tieBreaks);
    return counts;
}

bool CarriesLeanRecord(const CCarrierFile& carrier, const SLeanRecordBits& record, const uint8_t* pOrderKey) {
    const uint32_t nSalt = SaltSamples(carrier);
    const CResidueSnapshot residues(carrier);
    CKeyedOrder order(carrier.GetSampleCount(), nSalt, pOrderKey);
    const std::vector<uint8_t> salt = BytesToBits(record.salt.data(), record.salt.size());
    const uint16_t n = carrier.GetGroupSize();
    for (uint32_t g = 0; g < salt.size(); ++g) {
        const std::vector<uint8_t> group = ReadSpanParities(order, residues, g * n, n);
        uint8_t nParity = 0;
        for (const uint8_t nBit : group) nParity ^= nBit;
        if (nParity != salt[g]) return false;
    }
    SLeanSpans spans;
    std::vector<uint8_t> bodyParities;
    if (!FindLeanSpans(order, residues, nSalt, record.body.size() * 8, spans, &bodyParities)) return false;
    const auto header = ReadCodedBits(order, residues, pOrderKey, nSalt, spans.nHeaderCount,
                                      LeanRecord::kSealedHeaderBits);
    const auto body = CarriedBits(pOrderKey, bodyParities, static_cast<uint32_t>(record.body.size() * 8));
    return BitsToBytes(header) == std::vector<uint8_t>(record.header.begin(), record.header.end()) &&
           BitsToBytes(body) == record.body;
}
