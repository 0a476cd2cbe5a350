/*
 * Runs whole hides and retrievals on files in a temporary folder and checks the returned message,
 * the job's statistics and the written JPEG. A hide goes through Prepare, which sizes the record
 * and refuses a picture that is too small, and then Run, which writes the output; Load may come
 * first to read the picture ahead of Prepare. The helpers wrap these calls so that a test gets
 * statistics, bytes or the text of a failure. Groups of three samples each carry one record bit,
 * and much of the arithmetic here follows from that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "base/Cancellation.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "carrier/CarrierFile.h"
#include "carrier/JpegSampleValue.h"
#include "ops/Capacity.h"
#include "ops/GroupSymbol.h"
#include "ops/HideJob.h"
#include "ops/RetrieveJob.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"
#include "support/CoefficientTrace.h"
#include "support/DecoderCount.h"
#include "support/EngineFailure.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

// Covers failures of both Prepare and Run, as either may refuse. Exceptions of a type not derived
// from CEngineException pass through and fail the test.
std::string HideFailure(const std::string& strCarrier, const std::string& strMessage,
                        const std::string& strOutput, const std::string& strPassword = "pw",
                        ERecordKind kind = ERecordKind::Standard) {
    CHideJob job;
    try {
        job.Prepare(strCarrier, strMessage, strPassword, kind);
        job.Run(strOutput);
    } catch (const CEngineException& e) {
        return e.GetText();
    }
    return "(no failure)";
}

CHideStatistics Hide(const std::string& strCarrier, const std::string& strMessage,
                     const std::string& strOutput, const std::string& strPassword,
                     ERecordKind kind = ERecordKind::Standard) {
    CHideJob job;
    job.Prepare(strCarrier, strMessage, strPassword, kind);
    job.Run(strOutput);
    // Copied before Release, so that the result does not depend on what the job still holds
    // afterwards.
    const CHideStatistics statistics = job.GetStatistics();
    job.Release();
    return statistics;
}

std::vector<uint8_t> Retrieve(const std::string& strCarrier, const std::string& strPassword,
                              std::string* pName = nullptr) {
    const std::unique_ptr<CPayload> pPayload = CRetrieveJob(strCarrier, strPassword).Run();
    if (pName) *pName = pPayload->GetFileName();
    return pPayload->GetMessage();
}

std::string RetrieveFailure(const std::string& strCarrier, const std::string& strPassword) {
    return FailureText([&] { Retrieve(strCarrier, strPassword); });
}

// The same count and seed give the same bytes, so a test can make the expected message again
// instead of keeping it. Random bytes hardly compress, which keeps the record from shrinking below
// the message.
std::vector<uint8_t> RandomBytes(size_t nCount, uint32_t nSeed) {
    std::mt19937 random(nSeed);
    std::vector<uint8_t> bytes(nCount);
    for (uint8_t& nByte : bytes) nByte = static_cast<uint8_t>(random());
    return bytes;
}

// Keeps the first nSamples nonzero coefficients of the JPEG and zeroes the
// rest, so the file has exactly that many samples.
void KeepSamples(const std::string& strPath, uint32_t nSamples) {
    std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPath);
    // A fatal assertion returns from this void helper only; the calling test runs on, already
    // marked as failed.
    ASSERT_GE(pCarrier->GetSampleCount(), nSamples);
    // The sample numbers refer to the picture as opened. The zeroed coefficients no longer count
    // as samples for whoever opens the saved file.
    for (uint32_t i = nSamples; i < pCarrier->GetSampleCount(); ++i)
        pCarrier->SetSampleValue(i, CJpegSampleValue(0));
    pCarrier->SaveTo(strPath);
}

// Gives each test its own folder, where pictures and messages are named by the test. The message's
// file name matters, since it is stored in the record and comes back on retrieval.
class HideJobTest : public testing::Test {
protected:
    CTempDir m_dir;

    std::string Photo(const std::string& strName, STestJpegOptions options = {}) {
        // A width of 64 is taken as no size chosen and becomes 240 by 180, which leaves more room
        // for a message; a test cannot get a picture 64 wide from here.
        if (options.nWidth == 64) {
            options.nWidth = 240;
            options.nHeight = 180;
        }
        WriteTestJpeg(m_dir.Path(strName), options);
        return m_dir.Path(strName);
    }
    std::string Message(const std::string& strName, const std::vector<uint8_t>& bytes) {
        WriteFileBytes(m_dir.Path(strName), bytes);
        return m_dir.Path(strName);
    }
};

}  // namespace

TEST_F(HideJobTest, RoundTripsOverEveryKindOfJpeg) {
    struct Case {
        const char* pszName;
        int nComponents;
        bool bSubsampled;
        bool bProgressive;
    };
    const Case cases[] = {
        {"4:2:0", 3, true, false},
        {"4:4:4", 3, false, false},
        {"greyscale", 1, false, false},
        {"progressive", 3, true, true},
    };
    const std::vector<uint8_t> message = RandomBytes(400, 1);
    const std::string strMessage = Message("secret.bin", message);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        STestJpegOptions options;
        options.nComponents = c.nComponents;
        options.bSubsampled = c.bSubsampled;
        options.bProgressive = c.bProgressive;
        const std::string strPhoto = Photo("in.jpg", options);
        const std::string strOutput = m_dir.Path("out.jpg");
        const CHideStatistics statistics = Hide(strPhoto, strMessage, strOutput, "Tr0ub4dor");
        // One bit per group: a record of 4000 bits uses 4000 groups.
        EXPECT_EQ(statistics.m_nGroups, statistics.m_nRecordBits);
        // An exchange puts two groups right at once and a single change only one, so 100 exchanges
        // and 7 single changes make 207 changed groups.
        EXPECT_EQ(statistics.m_nGroupsChanged, statistics.m_nExchanges * 2 + statistics.m_nSingleChanges);
        EXPECT_GT(statistics.m_nExchanges, statistics.m_nSingleChanges);

        std::string strName;
        EXPECT_EQ(Retrieve(strOutput, "Tr0ub4dor", &strName), message);
        EXPECT_EQ(strName, "secret.bin");
        // The samples' places do not move: only nonzero coefficients changed, and none became zero.
        const STestJpegContent before = ReadTestJpegFile(strPhoto);
        const STestJpegContent after = ReadTestJpegFile(strOutput);
        ASSERT_EQ(before.coefficients.size(), after.coefficients.size());
        size_t nChanged = 0;
        for (size_t i = 0; i < before.coefficients.size(); ++i) {
            EXPECT_EQ(before.coefficients[i] == 0, after.coefficients[i] == 0) << i;
            nChanged += before.coefficients[i] != after.coefficients[i];
        }
        // Counting coefficients instead of groups adds the compensations: with 100 exchanges, 7
        // single changes and 5 compensations, 212 coefficients differ.
        EXPECT_EQ(nChanged,
                  statistics.m_nExchanges * 2 + statistics.m_nSingleChanges + statistics.m_nCompensations);
        EXPECT_EQ(after.bProgressive, c.bProgressive);
    }
}

// A third of the capacity used, on generated and photo-like pictures: no zero
// moves, every change is one step, the histograms of all coefficients and of
// every class (component and place in the block) move only by the single
// changes left unpaired, and DC coefficients are all but untouched.
TEST_F(HideJobTest, LeavesNoFirstOrderTraceWithAThirdOfTheCapacityUsed) {
    STestJpegOptions colour;
    colour.nWidth = 480;
    colour.nHeight = 360;
    STestJpegOptions grey = colour;
    grey.nComponents = 1;
    grey.nSeed = 2;
    const std::string strPlasma = m_dir.Path("plasma.jpg");
    WriteFileBytes(strPlasma, ReadFileBytes(std::string(MURVANE_TEST_FIXTURES) + "/plasma-400x300.jpg"));
    const std::pair<const char*, std::string> pictures[] = {
        {"generated 4:2:0", Photo("colour.jpg", colour)},
        {"generated greyscale", Photo("grey.jpg", grey)},
        {"photo-like", strPlasma},
    };
    for (const auto& [pszName, strPicture] : pictures) {
        SCOPED_TRACE(pszName);
        // Takes a third of the record bits and leaves room for the record's overhead and a name of
        // 5 characters, the length of m.bin.
        const uint64_t nBytes = LargestMessageThatFits(DescribePicture(strPicture).m_nRecordBits / 3, 5);
        const std::vector<uint8_t> message = RandomBytes(nBytes, 4);
        const std::string strOutput = m_dir.Path("out.jpg");
        const CHideStatistics s = Hide(strPicture, Message("m.bin", message), strOutput, "pw");
        EXPECT_EQ(Retrieve(strOutput, "pw"), message);

        const SCoefficientTrace trace =
            MeasureTrace(ReadTestJpegFile(strPicture), ReadTestJpegFile(strOutput));
        ASSERT_TRUE(trace.bSameLayout);
        EXPECT_EQ(trace.nZerosMoved, 0u);
        EXPECT_EQ(trace.nLongSteps, 0u);
        // Each single change is either offset by a compensation or counted as left over.
        EXPECT_EQ(s.m_nCompensations + s.m_nUncompensated, s.m_nSingleChanges);
        EXPECT_EQ(trace.nChanged, 2ull * s.m_nExchanges + s.m_nSingleChanges + s.m_nCompensations);
        EXPECT_EQ(trace.nDcChanged, s.m_nDcChanges);
        // An exchange swaps two neighbouring values and leaves the histogram as it was. A single
        // change left over takes one coefficient out of one bin and puts it into the next, which
        // adds 2 to the sum of differences, so 10 of them allow at most 20.
        EXPECT_LE(trace.nGlobalL1, 2ull * s.m_nUncompensated);
        EXPECT_LE(trace.nClassL1, 2ull * s.m_nUncompensated);
        EXPECT_LE(double(trace.nClassL1), 0.05 * double(trace.nChanged));
        EXPECT_LE(double(trace.nDcChanged), 0.02 * double(trace.nChanged));
        // About half of the groups carry the right bit by chance, and a changed group costs one
        // coefficient, so some 0.5 changes per bit are expected; 0.6 leaves a little room for
        // compensations.
        EXPECT_LE(double(trace.nChanged), 0.6 * double(s.m_nRecordBits));
    }
}

TEST_F(HideJobTest, WrongPasswordsAreRefusedIncludingLetterCase) {
    const std::string strOutput = m_dir.Path("out.jpg");
    Hide(Photo("in.jpg"), Message("m.txt", {'h', 'i'}), strOutput, "Password");
    EXPECT_EQ(RetrieveFailure(strOutput, "password"), Messages::kPasswordIncorrect);
    EXPECT_EQ(RetrieveFailure(strOutput, "Password "), Messages::kPasswordIncorrect);
}

TEST_F(HideJobTest, EmptyMessageAndEmptyPasswordStillMakeACompleteRecord) {
    const std::string strOutput = m_dir.Path("out.jpg");
    const CHideStatistics statistics = Hide(Photo("in.jpg"), Message("empty", {}), strOutput, "");
    // 840 bits are the fixed part of a standard record, and the compressed stream comes on top
    // even for an empty message.
    EXPECT_GT(statistics.m_nRecordBits, 840u);
    std::string strName;
    EXPECT_TRUE(Retrieve(strOutput, "", &strName).empty());
    EXPECT_EQ(strName, "empty");
}

// For a sealed record of version 3 the last group takes the keyed order's
// last position.
TEST_F(HideJobTest, RecordFillingEveryGroupFitsAndOneGroupMoreIsRefused) {
    const std::string strMessage = Message("fill.bin", RandomBytes(300, 2));
    for (const ERecordKind kind : {ERecordKind::Standard, ERecordKind::StealthVersion3}) {
        SCOPED_TRACE(kind == ERecordKind::StealthVersion3 ? "sealed 3" : "standard");
        // The probe hide is there to learn the record's size; the same message under the same name
        // gives a record of the same size in the pictures below.
        const CHideStatistics probe =
            Hide(Photo("probe.jpg"), strMessage, m_dir.Path("probe_out.jpg"), "pw", kind);
        // Three samples a group: a record of 3000 bits needs 9000 samples. With 8999 only 2999
        // whole groups remain, which is one too few.
        const uint32_t nExactSamples = static_cast<uint32_t>(probe.m_nRecordBits * 3);

        const std::string strExact = Photo("exact.jpg");
        KeepSamples(strExact, nExactSamples);
        const std::string strOutput = m_dir.Path("exact_out.jpg");
        const CHideStatistics statistics = Hide(strExact, strMessage, strOutput, "pw", kind);
        EXPECT_EQ(statistics.m_nSamples, nExactSamples);
        EXPECT_EQ(Retrieve(strOutput, "pw"), RandomBytes(300, 2));

        const std::string strShort = Photo("short.jpg");
        KeepSamples(strShort, nExactSamples - 1);
        const std::vector<uint8_t> original = ReadFileBytes(strShort);
        // The output path is the carrier itself, so the comparison after it shows that a refusal
        // comes before the input is touched.
        EXPECT_EQ(HideFailure(strShort, strMessage, strShort, "pw", kind), Messages::kCarrierTooSmall);
        EXPECT_EQ(ReadFileBytes(strShort), original);
    }
}

// A refused record's size is still there for the caller to tell the user,
// and the same as the record that fits one group more would have.
TEST_F(HideJobTest, RefusedRecordStillTellsItsSize) {
    const std::string strMessage = Message("fill.bin", RandomBytes(300, 2));
    const CHideStatistics probe = Hide(Photo("probe.jpg"), strMessage, m_dir.Path("probe_out.jpg"), "pw");
    const std::string strShort = Photo("short.jpg");
    // One sample short of the last group, so the record misses by a single bit.
    KeepSamples(strShort, static_cast<uint32_t>(probe.m_nRecordBits * 3) - 1);
    CHideJob job;
    EXPECT_EQ(FailureText([&] { job.Prepare(strShort, strMessage, "pw"); }), Messages::kCarrierTooSmall);
    EXPECT_EQ(job.GetStatistics().m_nRecordBits, probe.m_nRecordBits);
}

// A caller that judges the message against the picture before it asks for
// the password loads the picture into the job: the job describes it as
// DescribePicture does and hides in it as loaded, so the input is decoded
// once. The only other decode reads the written file back.
TEST_F(HideJobTest, LoadedPictureIsDecodedOnce) {
    const std::string strPhoto = Photo("in.jpg");
    const CPictureDescription described = DescribePicture(strPhoto);
    const std::vector<uint8_t> message = RandomBytes(300, 5);
    const std::string strMessage = Message("m.bin", message);
    for (const ERecordKind kind : {ERecordKind::Standard, ERecordKind::Stealth}) {
        SCOPED_TRACE(kind == ERecordKind::Stealth ? "sealed record" : "standard record");
        // The count is cumulative and DescribePicture has run before, so each round measures from
        // its own start.
        const int nStart = DecoderStarts();
        CHideJob job;
        job.Load(strPhoto);
        EXPECT_EQ(job.GetPicture().m_nRecordBits, described.m_nRecordBits);
        EXPECT_EQ(job.GetPicture().m_nWidth, described.m_nWidth);
        EXPECT_EQ(job.GetPicture().m_nSamples, described.m_nSamples);
        job.Prepare(strMessage, "pw", kind);
        // Load accounts for this one start; Prepare uses the picture already in the job.
        EXPECT_EQ(DecoderStarts() - nStart, 1);
        const std::string strOutput = m_dir.Path("out.jpg");
        job.Run(strOutput);
        job.Release();
        EXPECT_EQ(DecoderStarts() - nStart, 2) << "the picture, then the written file";
        // Retrieving has to read the output file again and so comes after the count.
        EXPECT_EQ(Retrieve(strOutput, "pw"), message);
    }
}

// Refused after Load, the job still describes the picture, for the caller's
// "this picture holds" beside the record's size, without reading it again.
TEST_F(HideJobTest, RefusedLoadedHideStillDescribesThePicture) {
    const std::string strPhoto = Photo("in.jpg");
    const std::string strLarge = Message("large.bin", RandomBytes(20000, 3));
    CHideJob job;
    job.Load(strPhoto);
    const int nStart = DecoderStarts();
    EXPECT_EQ(FailureText([&] { job.Prepare(strLarge, "pw"); }), Messages::kCarrierTooSmall);
    // Checked before DescribePicture is called below, since that reads the file anew.
    EXPECT_EQ(DecoderStarts(), nStart);
    EXPECT_EQ(job.GetPicture().m_nRecordBits, DescribePicture(strPhoto).m_nRecordBits);
    EXPECT_GT(job.GetStatistics().m_nRecordBits, job.GetPicture().m_nRecordBits);
    // Random bytes are no JPEG, so Load itself refuses them, before there is a message or a
    // password.
    EXPECT_EQ(FailureText([&] { CHideJob().Load(strLarge); }), Messages::kFormatNotSupported);
}

TEST_F(HideJobTest, FailuresLeaveTheOutputAndTheFolderAsTheyWere) {
    const std::string strPhoto = Photo("in.jpg");
    const std::string strOutput = m_dir.Path("keep.jpg");
    // An existing output makes an early truncation visible: a hide that opened it for writing
    // before its checks would lose this text.
    WriteFileBytes(strOutput, std::string("an older picture"));
    const std::string strLarge = Message("large.bin", RandomBytes(20000, 3));
    EXPECT_EQ(HideFailure(strPhoto, strLarge, strOutput), Messages::kCarrierTooSmall);
    EXPECT_EQ(ReadFileBytes(strOutput), std::vector<uint8_t>({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ',
                                                              'p', 'i', 'c', 't', 'u', 'r', 'e'}));

    const std::string strSmall = Message("small.txt", {'n', 'o', 't', 'e'});
    EXPECT_EQ(HideFailure(strPhoto, strSmall, m_dir.Path("no/such/folder/out.jpg")), Messages::kCouldNotOpen);
    // The message file is given as the carrier too, so the refusal comes from its format.
    EXPECT_EQ(HideFailure(strSmall, strSmall, strOutput), Messages::kFormatNotSupported);
    EXPECT_EQ(HideFailure(strPhoto, m_dir.Path("missing.txt"), strOutput), Messages::kCouldNotOpen);
    // None of the refusals may leave a temporary file behind or create the missing folder.
    EXPECT_EQ(m_dir.ListNames(), (std::vector<std::string>{"in.jpg", "keep.jpg", "large.bin", "small.txt"}));
}

// A cancellation asked for (a signal, in the programs) stops the job at its
// next check: the output stays as it was and nothing is left beside it.
TEST_F(HideJobTest, CancellationLeavesTheOutputAsItWas) {
    const std::string strPhoto = Photo("in.jpg");
    const std::vector<uint8_t> before = ReadFileBytes(strPhoto);
    CHideJob job;
    job.Prepare(strPhoto, Message("m.txt", {'o', 'k'}), "pw");
    // Requested after Prepare, so that Run is what meets it. The number comes back as the reason
    // in the exception.
    Cancellation::Request(2);
    try {
        job.Run(strPhoto);
        // Not fatal, so that the request is still cleared below.
        ADD_FAILURE() << "not cancelled";
    } catch (const CCancelled& cancelled) {
        EXPECT_EQ(cancelled.GetReason(), 2);
    }
    // The request outlives the job; left standing, it would stop the hides of later tests in the
    // same process.
    Cancellation::Clear();
    job.Release();
    EXPECT_FALSE(Cancellation::IsWriting());
    EXPECT_EQ(ReadFileBytes(strPhoto), before);
    EXPECT_EQ(m_dir.ListNames(), (std::vector<std::string>{"in.jpg", "m.txt"}));
}

TEST_F(HideJobTest, OutputMayReplaceTheCarrierItself) {
    const std::string strPhoto = Photo("in.jpg");
    Hide(strPhoto, Message("m.txt", {'o', 'k'}), strPhoto, "pw");
    EXPECT_EQ(Retrieve(strPhoto, "pw"), std::vector<uint8_t>({'o', 'k'}));
    EXPECT_EQ(m_dir.ListNames(), (std::vector<std::string>{"in.jpg", "m.txt"}));
}

// Twenty sealed hides (version 3) of one photo under one password and message. Each
// output is read back as an onlooker with the password would: the salt from
// the public groups, then under its keys the nonce and the keyed positions.
// The record never writes a fixed bit at a public group: one that reads the
// same in all twenty reads so in the clean photo too.
TEST_F(HideJobTest, SealedHidesLeaveNothingConstant) {
    constexpr int kHides = 20;
    constexpr uint32_t kPublicGroups = 2000;
    // The salt comes first in the public order, one bit per group of three samples; the keyed
    // order takes over at this sample.
    constexpr uint32_t kSaltSamples = CSealedRecord::kSaltBits * 3;
    const std::string strPhoto = Photo("in.jpg");
    const std::string strMessage = Message("m.txt", {'s', 'a', 'm', 'e'});
    const std::unique_ptr<CCarrierFile> pClean = OpenCarrierFile(strPhoto);
    const uint32_t nSamples = pClean->GetSampleCount();
    ASSERT_GE(nSamples, kPublicGroups * 3);
    CSelectionOrder publicOrder(nSamples);

    std::set<std::string> salts, nonces;
    std::set<std::vector<uint32_t>> keyedPositions;
    std::vector<int> onesPerGroup(kPublicGroups, 0);
    for (int nHide = 0; nHide < kHides; ++nHide) {
        const std::string strOutput = m_dir.Path("out.jpg");
        Hide(strPhoto, strMessage, strOutput, "pw", ERecordKind::StealthVersion3);
        const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strOutput);
        CBitBuffer salt;
        for (uint32_t g = 0; g < kPublicGroups; ++g) {
            const uint8_t nParity = ReadGroupSymbol(*pCarrier, publicOrder, g);
            onesPerGroup[g] += nParity;
            // The bits of the first groups double as the salt, which must be complete before the
            // keys for the rest can be derived.
            if (g < CSealedRecord::kSaltBits) salt.AppendBit(nParity);
        }
        salts.insert(std::string(salt.GetBytes().begin(), salt.GetBytes().end()));
        const CSealedRecord record = CSealedRecord::ForReading("pw", salt);
        CKeyedOrder keyed(nSamples, kSaltSamples, record.GetOrderKey());
        CBitBuffer nonce;
        // Group numbers run on from the salt: group kSaltBits starts at sample kSaltSamples, the
        // first one the keyed order places.
        for (uint32_t g = CSealedRecord::kSaltBits;
             g < CSealedRecord::kSaltBits + 8 * CSealedRecord::kNonceBytes; ++g)
            nonce.AppendBit(ReadGroupSymbol(*pCarrier, keyed, g));
        nonces.insert(std::string(nonce.GetBytes().begin(), nonce.GetBytes().end()));
        std::vector<uint32_t> positions;
        for (uint32_t i = kSaltSamples; i < kSaltSamples + 30; ++i) positions.push_back(keyed.GetPosition(i));
        keyedPositions.insert(positions);
    }
    // A set drops duplicates, so a size of 20 means that no two hides shared a salt; the same
    // holds for the nonces and the first thirty keyed positions.
    EXPECT_EQ(salts.size(), size_t{kHides});
    EXPECT_EQ(nonces.size(), size_t{kHides});
    EXPECT_EQ(keyedPositions.size(), size_t{kHides});
    for (uint32_t g = 0; g < kPublicGroups; ++g) {
        // Only groups with 0 or 20 ones are of interest. A bit drawn at random each time repeats
        // through twenty hides about once in 524288 groups, so a constant group is expected to be
        // one the hides left alone.
        if (onesPerGroup[g] != 0 && onesPerGroup[g] != kHides) continue;
        EXPECT_EQ(ReadGroupSymbol(*pClean, publicOrder, g), onesPerGroup[g] == kHides ? 1 : 0)
            << "group " << g;
    }
}

namespace {

// What a hide must leave as it was: everything but the entropy-coded data.
struct SCoding {
    std::vector<STestJpegSegment> metadata;  // APPn and COM, in file order
    int nFrameMarker = 0;
    int nScans = 0;
    std::vector<STestJpegSegment> restartAndConditioning;  // DRI and DAC segments
    std::string strTables;                                 // "standard", "non-standard" or "none"
};

SCoding CodingOf(const std::vector<uint8_t>& jpeg) {
    SCoding coding;
    for (const STestJpegSegment& segment : ListJpegSegments(jpeg)) {
        const int nMarker = segment.nMarker;
        if ((nMarker >= 0xE0 && nMarker <= 0xEF) || nMarker == 0xFE) coding.metadata.push_back(segment);
        // Frame headers lie in 0xC0 to 0xCF, but 0xC4 defines Huffman tables, 0xC8 is reserved and
        // 0xCC sets arithmetic conditioning, so these three are left out.
        if (nMarker >= 0xC0 && nMarker <= 0xCF && nMarker != 0xC4 && nMarker != 0xC8 && nMarker != 0xCC)
            coding.nFrameMarker = nMarker;
        // Each scan begins with its own start-of-scan marker, so the count tells whether a
        // progressive script kept its number of passes.
        if (nMarker == 0xDA) ++coding.nScans;
        if (nMarker == 0xDD || nMarker == 0xCC) coding.restartAndConditioning.push_back(segment);
    }
    const std::vector<STestHuffmanTable> tables = ListHuffmanTables(jpeg);
    // The empty case comes first because all_of is true for no elements, which would call an
    // arithmetic-coded picture standard.
    coding.strTables = tables.empty()                                                      ? "none"
                       : std::all_of(tables.begin(), tables.end(), IsStandardHuffmanTable) ? "standard"
                                                                                           : "non-standard";
    return coding;
}

}  // namespace

// The committed pictures are made by fixtures/make-fixtures.sh. Each case
// names what its picture holds, so that a fixture that lost its point shows.
TEST_F(HideJobTest, ChangesNothingButTheCoefficientsOfEachKindOfPhoto) {
    struct SCase {
        const char* pszFile;
        int nFrameMarker;
        int nScans;
        const char* pszTables;
        size_t nMetadata;
        size_t nRestartAndConditioning;
    };
    const SCase cases[] = {
        {"metadata.jpg", 0xC0, 1, "standard", 5, 0},  // JFIF, EXIF, ICC, XMP, COM
        {"progressive-script.jpg", 0xC2, 6, "non-standard", 1, 0},
        {"arithmetic.jpg", 0xC9, 1, "none", 1, 1},                 // DAC
        {"restart-optimized.jpg", 0xC0, 1, "non-standard", 1, 1},  // DRI
        {"optimized-422.jpg", 0xC0, 1, "non-standard", 1, 0},
        {"cmyk-adobe.jpg", 0xC0, 1, "non-standard", 1, 0},  // Adobe
        {"greyscale.jpg", 0xC0, 1, "standard", 1, 0},
    };
    // A kilobyte is small beside pictures of at least a million pixels, which is why the file size
    // may move by less than one percent below.
    const std::vector<uint8_t> message = RandomBytes(1024, 5);
    const std::string strMessage = Message("message.bin", message);
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.pszFile);
        const std::string strInput = std::string(MURVANE_FIXTURES) + "/" + test.pszFile;
        const std::vector<uint8_t> input = ReadFileBytes(strInput);
        const SCoding before = CodingOf(input);
        ASSERT_EQ(before.nFrameMarker, test.nFrameMarker);
        ASSERT_EQ(before.nScans, test.nScans);
        ASSERT_EQ(before.strTables, test.pszTables);
        ASSERT_EQ(before.metadata.size(), test.nMetadata);
        ASSERT_EQ(before.restartAndConditioning.size(), test.nRestartAndConditioning);
        ASSERT_GE(ReadTestJpeg(input).nWidth * ReadTestJpeg(input).nHeight, 1000000u);

        const std::string strOutput = m_dir.Path("out.jpg");
        const CHideStatistics statistics = Hide(strInput, strMessage, strOutput, "pw");
        EXPECT_EQ(statistics.m_pszCodingNote, nullptr);
        const std::vector<uint8_t> output = ReadFileBytes(strOutput);
        const SCoding after = CodingOf(output);
        EXPECT_EQ(after.metadata, before.metadata);
        EXPECT_EQ(after.nFrameMarker, before.nFrameMarker);
        EXPECT_EQ(after.nScans, before.nScans);
        EXPECT_EQ(after.restartAndConditioning, before.restartAndConditioning);
        EXPECT_EQ(after.strTables, before.strTables);
        // Relative growth, negative if the file shrank: 500000 bytes becoming 504000 give 0.008
        // and pass, 506000 give 0.012 and fail.
        const double fGrowth = double(output.size()) / double(input.size()) - 1;
        EXPECT_LT(std::abs(fGrowth), 0.01) << input.size() << " -> " << output.size();
        std::printf("%-24s %8zu -> %8zu bytes (%+.3f %%)\n", test.pszFile, input.size(), output.size(),
                    100 * fGrowth);
        EXPECT_EQ(Retrieve(strOutput, "pw"), message);
    }
}

// Every sample sits at the edge of what the coder holds: ACs of 1023 and
// -1023, DCs of 1023 and -1024. Each single change has to go the other way.
TEST_F(HideJobTest, CoefficientsAtTheEdgeOfTheRangeStillCarryTheMessage) {
    // Serves as a frame whose coefficients are all replaced. 320 by 240 in grey makes 1200 blocks,
    // and seven nonzero places in each make 8400 samples, or 2800 groups.
    const std::vector<uint8_t> plain = MakeTestJpeg({.nWidth = 320, .nHeight = 240, .nComponents = 1});
    std::vector<int16_t> coefficients(ReadTestJpeg(plain).coefficients.size(), 0);
    std::mt19937 random(3);
    for (size_t b = 0; b < coefficients.size() / 64; ++b) {
        // The first of a block's 64 places is the DC, whose range reaches one further on the
        // negative side.
        coefficients[b * 64] = random() % 2 ? 1023 : -1024;
        for (const int k : {1, 8, 9, 17, 30, 63}) coefficients[b * 64 + k] = random() % 2 ? 1023 : -1023;
    }
    const std::string strPhoto = m_dir.Path("edge.jpg");
    WriteFileBytes(strPhoto, ReplaceCoefficients(plain, coefficients));
    const std::vector<uint8_t> message = RandomBytes(100, 4);
    const std::string strOutput = m_dir.Path("out.jpg");
    const CHideStatistics statistics = Hide(strPhoto, Message("m.bin", message), strOutput, "pw");
    // 1023 and -1023 lie too far apart to be exchanged, so many groups need a single change
    // instead.
    EXPECT_GT(statistics.m_nSingleChanges, 100u);
    EXPECT_EQ(Retrieve(strOutput, "pw"), message);
    const std::vector<int16_t> written = ReadTestJpegFile(strOutput).coefficients;
    size_t nMirrored = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == coefficients[i]) continue;
        ASSERT_EQ(std::abs(written[i] - coefficients[i]), 1) << i;
        // Only a negative DC may reach 1024 in magnitude; an AC of -1024 would be outside what the
        // coder holds.
        ASSERT_LE(std::abs(written[i]), i % 64 == 0 && written[i] < 0 ? 1024 : 1023) << i;
        // Counts steps towards zero from the limit, 1023 to 1022 or -1023 to -1022. A DC that goes
        // from -1024 to -1023 is left out.
        nMirrored += std::abs(written[i]) < std::abs(coefficients[i]) && written[i] != -1023;
    }
    EXPECT_GT(nMirrored, 0u);
}

// The picture's optimal Huffman tables code only the symbols it holds: AC
// values of 1 and -1 and one DC value. The hide makes AC values of 2, which
// the AC table cannot code; libjpeg would write them as nothing at all. The
// written file must have tables of its own and still carry the message. The
// DC values are left alone, so the DC table need not grow.
TEST_F(HideJobTest, TablesThatCannotCodeTheOutputAreReplaced) {
    const std::vector<uint8_t> plain = MakeTestJpeg({.nWidth = 320, .nHeight = 240, .nComponents = 1});
    std::vector<int16_t> coefficients(ReadTestJpeg(plain).coefficients.size(), 0);
    std::mt19937 random(8);
    for (size_t b = 0; b < coefficients.size() / 64; ++b) {
        // The DC is coded as a difference from the block before, so one value throughout gives
        // differences of 8 or 0 and the DC table needs few symbols.
        coefficients[b * 64] = 8;
        // A sample of 1 cannot be lowered, because a zero is no sample, so changing it by one step
        // gives 2, and -1 gives -2.
        for (int k = 1; k < 12; ++k) coefficients[b * 64 + k] = random() % 2 ? 1 : -1;
    }
    const std::vector<uint8_t> input = ReplaceCoefficients(plain, coefficients, true);
    const std::string strPhoto = m_dir.Path("incomplete.jpg");
    WriteFileBytes(strPhoto, input);
    const std::vector<STestHuffmanTable> before = ListHuffmanTables(input);
    ASSERT_EQ(before.size(), 2u);
    // The low four bits of a symbol give the size of the value in bits: 8 takes 4, while 1 and -1
    // take 1. A 2 takes 2 bits, which no symbol of the AC table provides, so this confirms before
    // the hide that the table is too narrow.
    for (const STestHuffmanTable& table : before)
        for (const uint8_t nSymbol : table.symbols) ASSERT_LE(nSymbol & 15, table.nClass == 0 ? 4 : 1);

    const std::vector<uint8_t> message = RandomBytes(100, 6);
    const std::string strOutput = m_dir.Path("out.jpg");
    Hide(strPhoto, Message("m.bin", message), strOutput, "pw");
    EXPECT_EQ(Retrieve(strOutput, "pw"), message);
    const std::vector<STestHuffmanTable> after = ListHuffmanTables(ReadFileBytes(strOutput));
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].nClass, before[i].nClass);
        // Class 1 is the AC table, which has to gain symbols for the new size.
        if (after[i].nClass == 1)
            EXPECT_GT(after[i].symbols.size(), before[i].symbols.size());
        else
            EXPECT_GE(after[i].symbols.size(), before[i].symbols.size());
        EXPECT_FALSE(IsStandardHuffmanTable(after[i])) << "non-standard tables stay non-standard";
    }
}
