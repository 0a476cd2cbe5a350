#include "StealthTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <random>
#include <set>

#include "carrier/CarrierFile.h"
#include "carrier/JpegCarrier.h"
#include "carrier/ResidueSnapshot.h"
#include "coding/SyndromeTrellis.h"
#include "ops/Capacity.h"
#include "ops/HideJob.h"
#include "ops/LeanEmbedding.h"
#include "ops/LeanHide.h"
#include "ops/RetrieveJob.h"
#include "record/Payload.h"
#include "record/SealedRecord.h"
#include "selection/KeyedOrder.h"
#include "selection/SelectionOrder.h"
#include "support/TempDir.h"
#include "support/TestJpeg.h"

namespace {

constexpr char kPassword[] = "stealth trace";

// Finds by bisection the p between 0 and 0.5 whose binary entropy is fRate; this works because
// entropy only rises over that range. For a rate of 0.5 it gives about 0.110, so at least 0.110 /
// 0.5 = 0.22 changes per bit are needed.
double InverseEntropy(double fRate) {
    double fLow = 0, fHigh = 0.5;
    for (int i = 0; i < 60; ++i) {
        // The upper end stays above zero through all 60 halvings, so p is never 0 and the
        // logarithm stays finite.
        const double p = (fLow + fHigh) / 2;
        const double h = -p * std::log2(p) - (1 - p) * std::log2(1 - p);
        (h < fRate ? fLow : fHigh) = p;
    }
    return fLow;
}

// What the cover offers the trace: each coefficient's cost (by traversal
// index; infinite for DC and zeros), whether its block is among the smoothest
// quarter, the salt's coefficients and the nonzero AC count.
struct SCover {
    std::vector<float> costs;
    std::vector<float> sampleCosts;  // the record's own costs, by sample
    std::vector<bool> smooth;
    // Holds coefficient indexes, not sample numbers, so that Measure can look up a changed
    // coefficient directly.
    std::set<size_t> salt;
    uint64_t nNonzeroAc = 0;
};

SCover DescribeCover(const std::string& strPhoto) {
    SCover cover;
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPhoto);
    const auto& jpeg = dynamic_cast<const CJpegCarrier&>(*pCarrier);
    cover.sampleCosts = LeanSampleCosts(jpeg);
    const std::vector<float>& sampleCosts = cover.sampleCosts;
    const size_t nBlocks = jpeg.GetCoefficientCount() / 64;
    cover.costs.assign(jpeg.GetCoefficientCount(), std::numeric_limits<float>::infinity());
    std::vector<double> energy(nBlocks);
    size_t nBlock = 0;
    uint32_t nSample = 0;
    for (int c = 0; c < jpeg.GetComponentCount(); ++c) {
        const std::array<uint16_t, 64> quant = jpeg.GetQuantTable(c);
        for (uint64_t b = 0; b < jpeg.GetComponent(c).GetBlockCount(); ++b, ++nBlock) {
            const int16_t* pBlock = jpeg.GetBlock(nBlock);
            for (int k = 0; k < 64; ++k) {
                if (pBlock[k] == 0) continue;
                if (k > 0) {
                    energy[nBlock] += std::abs(pBlock[k]) * static_cast<double>(quant[k]);
                    ++cover.nNonzeroAc;
                }
                cover.costs[nBlock * 64 + k] = sampleCosts[nSample++];
            }
        }
    }
    std::vector<double> sorted = energy;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 4, sorted.end());
    const double fQuarter = sorted[sorted.size() / 4];
    cover.smooth.resize(nBlocks);
    for (size_t b = 0; b < nBlocks; ++b) cover.smooth[b] = energy[b] <= fQuarter;
    const uint32_t nSalt = static_cast<uint32_t>(jpeg.GetGroupRule().SamplesForBits(CSealedRecord::kSaltBits));
    CSelectionOrder order(jpeg.GetSampleCount());
    for (uint32_t i = 0; i < nSalt && i < jpeg.GetSampleCount(); ++i)
        cover.salt.insert(jpeg.GetSamplePosition(order.GetPosition(i)));
    return cover;
}

// The code's own loss, apart from the costs: the photo's usable parities in
// the password-free order, one span of nUsable columns carrying nBits random
// bits under equal costs, changes per bit. A record's header and body are two
// spans, so this is the body's figure; heights other than the record's are a
// measurement only (the height is part of the format).
struct SUniform {
    uint32_t nUsable = 0;
    std::vector<uint8_t> parities;
};

SUniform UsableParities(const std::string& strPhoto) {
    SUniform uniform;
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strPhoto);
    const CResidueSnapshot residues(*pCarrier);
    CSelectionOrder order(pCarrier->GetSampleCount());
    order.PrepareFor(pCarrier->GetSampleCount());
    for (uint32_t i = 0; i < pCarrier->GetSampleCount(); ++i) {
        const uint32_t nSample = order.GetPosition(i);
        // Conspicuous samples are left out, and of the rest only the lowest bit of the residue is
        // kept, still in the order's sequence.
        if (!residues.IsConspicuous(nSample)) uniform.parities.push_back(residues.GetSampleResidue(nSample) & 1);
    }
    uniform.nUsable = static_cast<uint32_t>(uniform.parities.size());
    return uniform;
}

double UniformChangesPerBit(const SUniform& uniform, uint64_t nUsable, uint64_t nBits, unsigned nHeight) {
    nUsable = std::min<uint64_t>(nUsable, uniform.nUsable);
    // With no bits, or more bits than columns, there is nothing to measure, and 0 is returned in
    // place of a quotient.
    if (nBits == 0 || nBits > nUsable) return 0;
    // The fixed seed gives each height the same message bits and the same random words for its
    // columns, so the figures differ by height and not by chance.
    std::mt19937 random(29);
    const std::vector<uint8_t> cover(uniform.parities.begin(), uniform.parities.begin() + nUsable);
    std::vector<uint8_t> message(nBits);
    for (uint8_t& nBit : message) nBit = random() & 1;
    std::vector<uint32_t> submatrix(CSyndromeTrellis::SubmatrixWidth(nUsable, nBits));
    for (uint32_t& nColumn : submatrix) nColumn = CSyndromeTrellis::ColumnFromWord(random(), nHeight);
    const CSyndromeTrellis code(nHeight, std::move(submatrix));
    const std::vector<uint8_t> stego = code.Embed(cover, std::vector<float>(nUsable, 1.0f), message);
    uint64_t nChanges = 0;
    // Counts the parities the code had to flip: 180 flips for 1000 message bits give 0.18 changes
    // per bit.
    for (size_t i = 0; i < stego.size(); ++i) nChanges += stego[i] != cover[i];
    return double(nChanges) / double(nBits);
}

// The floor of any embedding with the record's own costs over the coded
// part's samples: the payload-limited sender changes sample i with
// probability p_i = e^(-l c_i) / (1 + e^(-l c_i)), l chosen so that the
// entropies h(p_i) add up to the bits carried. No code carrying those bits
// over those samples spends less on average; equal costs make every p_i the
// same and the change count the binary bound, any spread of costs makes more
// changes to spend less.
struct SCostFloor {
    double fChanges = 0;  // expected changes
    double fCost = 0;     // expected cost
};

// h(p) in bits for p = 1 / (1 + e^x), x >= 0: ln(1 + e^x) - (1 - p) x, over ln 2.
double ChangeEntropy(double x, double& p) {
    const double fSoftPlus = x + std::log1p(std::exp(-x));
    p = 1 / (1 + std::exp(x));
    return (fSoftPlus - (1 - p) * x) / std::log(2.0);
}

SCostFloor FloorAt(const std::vector<float>& costs, double fLambda, double* pEntropy) {
    SCostFloor floor;
    double fEntropy = 0;
    for (const float fCost : costs) {
        if (!std::isfinite(fCost)) continue;  // wet: p = 0
        double p = 0;
        fEntropy += ChangeEntropy(fLambda * fCost, p);
        floor.fChanges += p;
        floor.fCost += p * fCost;
    }
    if (pEntropy) *pEntropy = fEntropy;
    return floor;
}

// The entropy falls as l grows, from one bit per dry sample at l = 0.
SCostFloor OptimalEmbedding(const std::vector<float>& costs, uint64_t nBits) {
    double fEntropy = 0;
    double fHigh = 1;
    for (FloorAt(costs, fHigh, &fEntropy); fEntropy > double(nBits) && fHigh < 1e30;
         FloorAt(costs, fHigh, &fEntropy))
        fHigh *= 2;
    double fLow = 0;
    for (int i = 0; i < 100 && fHigh - fLow > 1e-12 * fHigh; ++i) {
        const double fMiddle = (fLow + fHigh) / 2;
        FloorAt(costs, fMiddle, &fEntropy);
        (fEntropy > double(nBits) ? fLow : fHigh) = fMiddle;
    }
    return FloorAt(costs, (fLow + fHigh) / 2, nullptr);
}

// The record's costs of the usable samples of the header's and the body's
// spans, found as retrieval finds them: the salt read from the written
// picture, the keys derived from it, the spans for the body's length.
std::vector<float> CodedSpanCosts(const std::string& strOutput, const SCover& cover, uint64_t nCodedBits) {
    const std::unique_ptr<CCarrierFile> pCarrier = OpenCarrierFile(strOutput);
    const CResidueSnapshot residues(*pCarrier);
    const uint16_t nGroupSize = pCarrier->GetGroupSize();
    const auto nSalt =
        static_cast<uint32_t>(pCarrier->GetGroupRule().SamplesForBits(CSealedRecord::kSaltBits));
    CSelectionOrder publicOrder(pCarrier->GetSampleCount());
    std::vector<uint8_t> saltBits(CSealedRecord::kSaltBits);
    for (uint32_t g = 0; g < saltBits.size(); ++g)
        for (const uint8_t nParity : ReadSpanParities(publicOrder, residues, g * nGroupSize, nGroupSize))
            saltBits[g] ^= nParity;
    const std::vector<uint8_t> saltBytes = BitsToBytes(saltBits);
    CSealedRecord::CSalt salt{};
    std::copy(saltBytes.begin(), saltBytes.end(), salt.begin());
    const CSealedRecord keys(kPassword, salt);
    CKeyedOrder order(pCarrier->GetSampleCount(), nSalt, keys.GetOrderKey());
    SLeanSpans spans;
    if (!FindLeanSpans(order, residues, nSalt, nCodedBits - LeanRecord::kSealedHeaderBits, spans)) return {};
    std::vector<float> costs;
    for (const auto& [nFirst, nCount] :
         {std::pair{nSalt, spans.nHeaderCount}, std::pair{spans.nBodyFirst, spans.nBodyCount}}) {
        std::vector<uint32_t> positions(nCount);
        order.GetPositions(nFirst, nCount, positions.data());
        for (const uint32_t nSample : positions)
            if (!residues.IsConspicuous(nSample)) costs.push_back(cover.sampleCosts[nSample]);
    }
    return costs;
}

struct SRun {
    uint64_t nRecordBits = 0;
    uint64_t nSaltChanges = 0;
    uint64_t nCodedChanges = 0;
    uint64_t nCodedBits = 0;
    double fRate = 0;
    uint64_t nDcChanges = 0;
    uint64_t nCodedDcChanges = 0;
    uint64_t nZeroMoves = 0;
    uint64_t nSmoothChanges = 0;
    double fCost = 0;
    bool bRetrieved = false;
    uint64_t nCodedUsable = 0;
    double fUniform[3] = {};  // equal costs, heights 7, 8 and 10
    double fCodedCost = 0;    // the code's own cost of its changes
    SCostFloor floor;         // the optimal embedding for the same costs, span and bits
    bool bSpanFound = true;   // the span read back holds the usable samples the hide counted
};

SRun Measure(const std::string& strPhoto, const SCover& cover, const std::string& strMessage,
             const std::vector<uint8_t>& message, const std::string& strOutput, ERecordKind kind) {
    SRun run;
    CHideJob job;
    job.Prepare(strPhoto, strMessage, kPassword, kind);
    job.Run(strOutput);
    const CHideStatistics& s = job.GetStatistics();
    run.nRecordBits = s.m_nRecordBits;
    job.Release();
    const std::vector<int16_t> before = ReadTestJpegFile(strPhoto).coefficients;
    const std::vector<int16_t> after = ReadTestJpegFile(strOutput).coefficients;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        const bool bSalt = cover.salt.count(i) != 0;
        const bool bDc = i % 64 == 0;
        (bSalt ? run.nSaltChanges : run.nCodedChanges) += 1;
        run.nDcChanges += bDc;
        run.nCodedDcChanges += bDc && !bSalt;
        run.nZeroMoves += (before[i] == 0) != (after[i] == 0);
        run.nSmoothChanges += cover.smooth[i / 64];
        if (!bDc) run.fCost += cover.costs[i];
    }
    if (kind == ERecordKind::Stealth) {
        run.nCodedBits = s.m_nCodedBits;
        run.fRate = s.m_nCodedUsable > 0 ? double(s.m_nCodedBits) / double(s.m_nCodedUsable) : 0;
        run.nCodedUsable = s.m_nCodedUsable;
        run.fCodedCost = s.m_fCodedCost;
        const std::vector<float> spanCosts = CodedSpanCosts(strOutput, cover, run.nCodedBits);
        run.bSpanFound = spanCosts.size() == run.nCodedUsable;
        run.floor = OptimalEmbedding(spanCosts, run.nCodedBits);
    } else {
        // One bit per group of three samples, along the keyed order.
        run.nCodedBits = s.m_nRecordBits - CSealedRecord::kSaltBits;
        run.fRate = 1.0 / 3;
    }
    run.bRetrieved = CRetrieveJob(strOutput, kPassword).Run()->GetMessage() == message;
    return run;
}

void PrintRun(const std::string& strPhoto, double fSize, int nVersion, const SRun& r) {
    const double fPerBit = r.nCodedBits ? double(r.nCodedChanges) / double(r.nCodedBits) : 0;
    const double fBound = r.fRate > 0 ? InverseEntropy(r.fRate) / r.fRate : 0;
    const auto uniform = [&](int i) { return fBound > 0 ? r.fUniform[i] / fBound : 0; };
    const uint64_t nChanges = r.nSaltChanges + r.nCodedChanges;
    std::printf(
        "%-18s %5.2f  v%d %8llu %5llu %7llu %8llu %6.3f %6.4f %6.3f %5.2f %5.2f %5.2f %5.2f %5llu %5llu "
        "%6.1f%% "
        "%10.1f",
        strPhoto.c_str(), fSize, nVersion, static_cast<unsigned long long>(r.nRecordBits),
        static_cast<unsigned long long>(r.nSaltChanges), static_cast<unsigned long long>(r.nCodedChanges),
        static_cast<unsigned long long>(r.nCodedBits), fPerBit, r.fRate, fBound,
        fBound > 0 ? fPerBit / fBound : 0, uniform(0), uniform(1), uniform(2),
        static_cast<unsigned long long>(r.nDcChanges), static_cast<unsigned long long>(r.nCodedDcChanges),
        nChanges ? 100.0 * double(r.nSmoothChanges) / double(nChanges) : 0, r.fCost);
    if (r.floor.fCost > 0 && fBound > 0)
        std::printf(" %6.2f %6.2f %9.2f %9.2f %5.2f", r.floor.fChanges / double(r.nCodedBits) / fBound,
                    fPerBit / (r.floor.fChanges / double(r.nCodedBits)), r.floor.fCost, r.fCodedCost,
                    r.fCodedCost / r.floor.fCost);
    else
        std::printf(" %6s %6s %9s %9s %5s", "-", "-", "-", "-", "-");
    std::printf(" %s\n", r.bRetrieved && r.nZeroMoves == 0 && r.bSpanFound ? "ok" : "FAULT");
}

std::string ShortName(const std::string& strPath) {
    const size_t nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

}  // namespace

void RunStealthTrace(const std::vector<std::string>& photos, const CTempDir& dir) {
    std::printf(
        "\nStealth records, version 3 against version 4 (size: message bits per nonzero AC; "
        "chg/bit: coded-part changes per coded bit; a: coded bits per usable sample of the coded part; "
        "bound: h^-1(a)/a; x: chg/b over the bound; u7, u8, u10: the same over the bound for the same span's "
        "bits under equal costs at heights 7, 8 and 10; DC, cDC: DC changes in all and in the coded part; "
        "smooth: share of changes in "
        "the smoothest quarter of the blocks; cost: the UERD cost of the AC changes; for version 4, the "
        "optimal embedding "
        "for the record's own costs over the same coded samples and bits (payload-limited sender): opt x: "
        "its expected "
        "changes per coded bit over the bound; c/opt: the code's changes over its expected changes; opt "
        "cost: its expected "
        "cost; c. cost: the code's cost; eff: c. cost over opt cost)\n");
    std::printf(
        "%-18s %5s %3s %8s %5s %7s %8s %6s %6s %6s %5s %5s %5s %5s %5s %5s %7s %10s %6s %6s %9s %9s %5s\n",
        "photo", "size", "ver", "rec bits", "salt", "coded", "c. bits", "chg/b", "a", "bound", "x", "u7",
        "u8", "u10", "DC", "cDC", "smooth", "cost", "opt x", "c/opt", "opt cost", "c. cost", "eff");
    for (const std::string& strPhoto : photos) {
        try {
            const SCover cover = DescribeCover(strPhoto);
            const SUniform uniform = UsableParities(strPhoto);
            for (const double fSize : {0.05, 0.1, 0.2}) {
                const auto nBytes = static_cast<size_t>(fSize * double(cover.nNonzeroAc) / 8);
                std::mt19937 random(11);
                std::vector<uint8_t> message(nBytes);
                for (uint8_t& nByte : message) nByte = static_cast<uint8_t>(random());
                const std::string strMessage = dir.Path("message.bin");
                WriteFileBytes(strMessage, message);
                for (const auto& [nVersion, kind] :
                     {std::pair{3, ERecordKind::StealthVersion3}, std::pair{4, ERecordKind::Stealth}}) {
                    try {
                        SRun run = Measure(strPhoto, cover, strMessage, message, dir.Path("trace.jpg"), kind);
                        if (kind == ERecordKind::Stealth) {
                            const unsigned heights[] = {7, 8, 10};
                            for (int i = 0; i < 3; ++i)
                                run.fUniform[i] =
                                    UniformChangesPerBit(uniform, run.nCodedUsable, run.nCodedBits, heights[i]);
                        }
                        PrintRun(ShortName(strPhoto), fSize, nVersion, run);
                    } catch (const std::exception& e) {
                        std::printf("%-18s %5.2f  v%d  failed: %s\n", ShortName(strPhoto).c_str(), fSize, nVersion,
                                    e.what());
                    }
                }
            }
        } catch (const std::exception& e) {
            std::printf("%-18s failed: %s\n", ShortName(strPhoto).c_str(), e.what());
        }
    }
}
