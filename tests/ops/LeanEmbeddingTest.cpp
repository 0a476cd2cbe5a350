#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "carrier/JpegSampleValue.h"
#include "carrier/ResidueSnapshot.h"
#include "ops/LeanEmbedding.h"
#include "record/LeanRecord.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "support/EngineFailure.h"
#include "support/ValueCarrier.h"

namespace {

constexpr uint32_t kSalt = 384;
constexpr uint32_t kConspicuous = 7;

CSealedRecord::CSalt CountingSalt() {
    CSealedRecord::CSalt salt;
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
    return salt;
}

// nSamples values of 1 to 9 in turn, every fifth of the conspicuous class.
std::unique_ptr<CValueCarrier> MakeCarrier(uint32_t nSamples) {
    std::vector<int16_t> values(nSamples);
    std::vector<uint32_t> classes(nSamples);
    for (uint32_t i = 0; i < nSamples; ++i) {
        values[i] = static_cast<int16_t>(1 + (i * 7) % 9);
        classes[i] = i % 5 == 0 ? kConspicuous : 1;
    }
    auto pCarrier = std::make_unique<CValueCarrier>(values);
    pCarrier->SetClasses(classes, kConspicuous);
    return pCarrier;
}

}  // namespace

// For the counting salt and "murvane kat": where the header's and the body's
// spans lie along the keyed order, and the first samples of each. The spans
// follow from the usable samples only: 576 for the header, 16 per body bit.
TEST(LeanEmbeddingTest, SpansAndPositionsKnownAnswer) {
    const std::unique_ptr<CValueCarrier> pCarrier = MakeCarrier(20000);
    const CValueCarrier& carrier = *pCarrier;
    const CResidueSnapshot residues(carrier);
    const CSealedRecord keys("murvane kat", CountingSalt());
    CKeyedOrder order(carrier.GetSampleCount(), kSalt, keys.GetOrderKey());
    SLeanSpans spans;
    ASSERT_TRUE(FindLeanSpans(order, residues, kSalt, 100, spans));
    EXPECT_EQ(spans.nBodyFirst, kSalt + spans.nHeaderCount);
    EXPECT_EQ(spans.nBodyUsable, 1600u);
    std::vector<uint8_t> conspicuous;
    ReadSpanParities(order, residues, kSalt, spans.nHeaderCount, &conspicuous);
    uint32_t nUsable = 0;
    for (const uint8_t b : conspicuous) nUsable += !b;
    EXPECT_EQ(nUsable, LeanRecord::kHeaderUsableSamples);
    EXPECT_FALSE(conspicuous.back());  // the span ends on its last usable sample
    std::string strKnown = std::to_string(spans.nHeaderCount) + " " + std::to_string(spans.nBodyCount);
    for (const uint32_t nIndex : {kSalt, kSalt + 1, spans.nBodyFirst, spans.nBodyFirst + 1}) {
        strKnown += ' ';
        strKnown += std::to_string(order.GetPosition(nIndex));
    }
    EXPECT_EQ(strKnown, "718 2004 6056 15894 15824 9006");

    // A body too long for the carrier gets every position left.
    ASSERT_TRUE(FindLeanSpans(order, residues, kSalt, 100000, spans));
    EXPECT_EQ(spans.nBodyFirst + spans.nBodyCount, carrier.GetSampleCount());
    // The usable samples outside the salt: four in five of all, less the salt's.
    const uint64_t nUsable2 = CountLeanUsable(order, residues, kSalt);
    EXPECT_NEAR(double(nUsable2), 0.8 * (20000 - kSalt), 40);
    EXPECT_EQ(RecordLayout::LeanBodyBitsAvailable(nUsable2), (nUsable2 - 576) / 2);
}

// The parities a span's walk gathers are those of the span's usable samples
// in order, whether the span ends on its last usable sample, runs to the
// carrier's end or holds nothing.
TEST(LeanEmbeddingTest, SpanWalkGathersTheUsableParities) {
    const std::unique_ptr<CValueCarrier> pCarrier = MakeCarrier(20000);
    const CResidueSnapshot residues(*pCarrier);
    const CSealedRecord keys("murvane kat", CountingSalt());
    for (const uint64_t nBits : {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{100000}}) {
        SCOPED_TRACE(nBits);
        CKeyedOrder order(pCarrier->GetSampleCount(), kSalt, keys.GetOrderKey());
        SLeanSpans spans;
        std::vector<uint8_t> parities;
        ASSERT_TRUE(FindLeanSpans(order, residues, kSalt, nBits, spans, &parities));
        std::vector<uint8_t> conspicuous;
        const std::vector<uint8_t> all =
            ReadSpanParities(order, residues, spans.nBodyFirst, spans.nBodyCount, &conspicuous);
        std::vector<uint8_t> usable;
        for (size_t i = 0; i < all.size(); ++i)
            if (!conspicuous[i]) usable.push_back(all[i]);
        EXPECT_EQ(parities, usable);
        EXPECT_EQ(parities.size(), spans.nBodyUsable);
    }
}

TEST(LeanEmbeddingTest, CarrierWithoutRoomForTheHeaderHoldsNoRecord) {
    for (const uint32_t nSamples : {100u, kSalt, kSalt + 600u}) {
        const std::unique_ptr<CValueCarrier> pCarrier = MakeCarrier(nSamples);
        const CValueCarrier& carrier = *pCarrier;
        const CResidueSnapshot residues(carrier);
        const CSealedRecord keys("murvane kat", CountingSalt());
        CKeyedOrder order(nSamples, std::min(kSalt, nSamples), keys.GetOrderKey());
        SLeanSpans spans;
        EXPECT_FALSE(FindLeanSpans(order, residues, kSalt, 8, spans)) << nSamples;
    }
}

// What the code puts into a span reads back, at rates up to the highest the
// record allows; no conspicuous sample is among the changes, and a span whose
// usable samples cannot carry the bits is refused with the capacity text.
TEST(LeanEmbeddingTest, CodedBitsReadBackAndSpareConspicuousSamples) {
    const std::unique_ptr<CValueCarrier> pCarrier = MakeCarrier(30000);
    const CValueCarrier& carrier = *pCarrier;
    const CResidueSnapshot residues(carrier);
    const CSealedRecord keys("murvane kat", CountingSalt());
    CKeyedOrder order(carrier.GetSampleCount(), kSalt, keys.GetOrderKey());
    std::mt19937 random(5);
    std::vector<float> costs(carrier.GetSampleCount());
    for (float& fCost : costs) fCost = std::uniform_real_distribution<float>(0.1f, 2.0f)(random);
    const uint64_t nAvailable = RecordLayout::LeanBodyBitsAvailable(CountLeanUsable(order, residues, kSalt));
    for (const uint64_t nBits : {uint64_t{8}, uint64_t{1000}, nAvailable}) {
        SCOPED_TRACE(nBits);
        SLeanSpans spans;
        ASSERT_TRUE(FindLeanSpans(order, residues, kSalt, nBits, spans));
        std::vector<uint8_t> bits(nBits);
        for (uint8_t& nBit : bits) nBit = random() & 1;
        const SCodedChanges changes =
            CodeIntoSpan(order, residues, costs, keys.GetOrderKey(), spans.nBodyFirst, spans.nBodyCount, bits);
        const std::unique_ptr<CValueCarrier> pChanged = MakeCarrier(30000);
        for (const uint32_t nSample : changes.samples) {
            EXPECT_FALSE(residues.IsConspicuous(nSample));
            pChanged->SetSampleValue(nSample, CJpegSampleValue(static_cast<int16_t>(pChanged->GetSampleInteger(nSample) + 1)));
        }
        const CResidueSnapshot after(*pChanged);
        EXPECT_EQ(ReadCodedBits(order, after, keys.GetOrderKey(), spans.nBodyFirst, spans.nBodyCount,
                                static_cast<uint32_t>(nBits)),
                  bits);
        // As retrieval reads it: the parities gathered while the span is found.
        SLeanSpans found;
        std::vector<uint8_t> parities;
        ASSERT_TRUE(FindLeanSpans(order, after, kSalt, nBits, found, &parities));
        EXPECT_EQ(CarriedBits(keys.GetOrderKey(), parities, static_cast<uint32_t>(nBits)), bits);
    }
    // Twice the span's usable samples: no code carries that.
    std::vector<uint8_t> tooMany(2000, 1);
    EXPECT_EQ(FailureText([&] { CodeIntoSpan(order, residues, costs, keys.GetOrderKey(), kSalt, 1000, tooMany); }),
              Messages::kCarrierTooSmall);
}
