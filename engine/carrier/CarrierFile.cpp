#include "carrier/CarrierFile.h"

#include <algorithm>
#include <utility>

#include "base/EngineException.h"
#include "base/Messages.h"

CCarrierFile* g_pCarrier = nullptr;

CResidueBits CCarrierFile::CopyResidues() const {
    CResidueBits residues(GetSampleCount(), m_nModulus);
    for (uint32_t i = 0; i < residues.GetCount(); ++i) residues.Set(i, GetSampleResidue(i));
    return residues;
}

// The base form writes in list order and leaves the list as it is; the reference is non-const for
// overrides that sort it. Each pValue is dereferenced, so it must point to a live value.
void CCarrierFile::SetSampleValues(std::vector<CSampleWrite>& writes) {
    for (const CSampleWrite& write : writes) SetSampleValue(write.nSample, *write.pValue);
}

namespace {

// Sorts entries [nLow, nHigh] by key, ascending. This particular quicksort
// fixes the order of entries at equal distance (two such entries come out
// reversed), and the matchers' results depend on that order, so any faster
// form has to reproduce it exactly.
int Partition(std::vector<CSampleValue*>& entries, std::vector<uint32_t>& keys, int nLow, int nHigh) {
    uint32_t nPivot = keys[nHigh];
    int i = nLow;
    int j = nHigh;
    for (;;) {
        while (keys[i] < nPivot && i < nHigh) ++i;
        while (keys[j] >= nPivot && j > nLow) --j;
        if (i >= j) break;
        std::swap(entries[i], entries[j]);
        std::swap(keys[i], keys[j]);
    }
    std::swap(entries[i], entries[nHigh]);
    std::swap(keys[i], keys[nHigh]);
    return i;
}

// Recurses into the left part and loops on the right. Longer runs of equal keys are not simply
// reversed: A, B, C at one distance come out as C, A, B, so neither a stable sort nor a reversal
// can replace this.
void QuickSort(std::vector<CSampleValue*>& entries, std::vector<uint32_t>& keys, int nLow, int nHigh) {
    while (nLow < nHigh) {
        int nSplit = Partition(entries, keys, nLow, nHigh);
        if (nSplit > 0) QuickSort(entries, keys, nLow, nSplit - 1);
        nLow = nSplit + 1;
    }
}

}  // namespace

void CCarrierFile::SortByDistanceFrom(const CSampleValue& origin, std::vector<CSampleValue*>& entries) {
    std::vector<uint32_t> keys;
    keys.reserve(entries.size());
    for (const CSampleValue* pEntry : entries) keys.push_back(origin.Distance(*pEntry));
    // An empty list gives nHigh = -1, so the loop in QuickSort never starts.
    QuickSort(entries, keys, 0, static_cast<int>(entries.size()) - 1);
}

CCarrierFile::CCarrierFile() {
    g_pCarrier = this;
}

CCarrierFile::~CCarrierFile() {
    // A carrier constructed later may have taken the pointer, and destroying the older one must
    // not clear it. Destroying the current one leaves null, not the carrier before it.
    if (g_pCarrier == this) g_pCarrier = nullptr;
}

void CCarrierFile::Load(std::unique_ptr<CByteStream> pStream) {
    m_pStream = std::move(pStream);
}

void CCarrierFile::Save(CByteStream&) {}

bool CCarrierFile::SaveAndCheck(CByteStream& output, const std::function<bool()>& carriesToo) {
    Save(output);
    // The check reads the file back through its temporary path, so buffered bytes have to be out
    // before it starts.
    output.Flush();
    return carriesToo() && IsWrittenIn(output.GetTemporaryPath());
}

CNeighbourTables CCarrierFile::BuildNeighbourTables(const std::vector<CSampleValue*>& values) const {
    CNeighbourTables tables(m_nModulus, std::vector<std::vector<CSampleValue*>>(values.size()));
    for (size_t a = 0; a < values.size(); ++a) {
        for (size_t b = 0; b < values.size(); ++b) {
            CSampleValue* pA = values[a];
            const CSampleValue* pB = values[b];
            // The residue must be below m_nModulus and m_nIndex below values.size(), as both index
            // the tables unchecked.
            if (a != b && pA->IsNeighbour(*pB)) tables[pA->m_nResidue][pB->m_nIndex].push_back(pA);
        }
    }
    for (const CSampleValue* pValue : values) {
        for (auto& table : tables) SortByDistanceFrom(*pValue, table[pValue->m_nIndex]);
    }
    return tables;
}

// The pairwise form appends value a to the list of value b for every a in
// list order; taking each value's neighbours from the sorted values and then
// restoring list order gives the same lists before the shared sort, so the
// same tables after it.
CNeighbourTables CCarrierFile::BuildNeighbourTablesWithinReach(const std::vector<CSampleValue*>& values) const {
    CNeighbourTables tables(m_nModulus, std::vector<std::vector<CSampleValue*>>(values.size()));
    std::vector<size_t> byValue(values.size());
    for (size_t i = 0; i < byValue.size(); ++i) byValue[i] = i;
    std::sort(byValue.begin(), byValue.end(),
              [&values](size_t a, size_t b) { return values[a]->m_nValue < values[b]->m_nValue; });
    // Held in 64 bits so that adding or subtracting the reach cannot overflow near the ends of the
    // 32-bit value range.
    const int64_t nReach = m_nNeighbourDistance;
    std::vector<size_t> near;
    for (size_t b = 0; b < values.size(); ++b) {
        const int64_t nValue = values[b]->m_nValue;
        auto first = std::lower_bound(byValue.begin(), byValue.end(), nValue - nReach,
                                      [&values](size_t i, int64_t n) { return values[i]->m_nValue < n; });
        near.clear();
        // With value 5 and reach 2 this walks the values 3 to 7, both ends included. Only the
        // entry itself is skipped, by index, so another entry of equal value still counts as a
        // neighbour.
        for (auto it = first; it != byValue.end() && values[*it]->m_nValue <= nValue + nReach; ++it)
            if (*it != b) near.push_back(*it);
        std::sort(near.begin(), near.end());
        for (const size_t a : near) tables[values[a]->m_nResidue][values[b]->m_nIndex].push_back(values[a]);
    }
    for (const CSampleValue* pValue : values)
        for (auto& table : tables) SortByDistanceFrom(*pValue, table[pValue->m_nIndex]);
    return tables;
}

void CCarrierFile::CloseInput() {
    if (m_pStream) m_pStream->Close();
    m_pStream.reset();
}

void CCarrierFile::UseOutput(std::unique_ptr<CByteStream> pOutput) {
    if (!pOutput) throw CEngineException(Messages::kWriteError);
    CloseInput();
    m_pStream = std::move(pOutput);
}

void CCarrierFile::SaveTo(const std::string& strPath) {
    // Must come before the output is constructed: the path may be the input's own, and the close
    // inside UseOutput would run only after that construction.
    CloseInput();
    SaveTo(std::make_unique<CByteStream>(strPath, CByteStream::EMode::Replace));
}

// The output is dropped on every way out, so a file that failed, in the
// writing or in the check, is removed before the call returns, never renamed.
void CCarrierFile::SaveTo(std::unique_ptr<CByteStream> pOutput) {
    // An empty function selects the plain save, which either returns true or throws, so the result
    // can be ignored.
    SaveCheckedTo(std::move(pOutput), {});
}

bool CCarrierFile::SaveCheckedTo(const std::string& strPath, const std::function<bool()>& carriesToo) {
    CloseInput();
    return SaveCheckedTo(std::make_unique<CByteStream>(strPath, CByteStream::EMode::Replace), carriesToo);
}

bool CCarrierFile::SaveCheckedTo(std::unique_ptr<CByteStream> pOutput, const std::function<bool()>& carriesToo) {
    UseOutput(std::move(pOutput));
    bool bWritten = false;
    try {
        if (carriesToo) {
            bWritten = SaveAndCheck(*m_pStream, carriesToo);
        } else {
            Save(*m_pStream);
            bWritten = true;
        }
        // Close is inside the try, so a failure while finishing the file also drops the output. A
        // refused check skips it and goes straight to the reset.
        if (bWritten) m_pStream->Close();
    } catch (...) {
        m_pStream.reset();
        throw;
    }
    m_pStream.reset();
    return bWritten;
}

int DetectCarrierFormat(CByteStream& stream) {
    uint8_t bytes[4];
    bytes[0] = stream.ReadByte();
    bytes[1] = stream.ReadByte();
    if (bytes[0] == 'B' && bytes[1] == 'M') return carrierFormatBmp;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) return carrierFormatJpeg;
    bytes[2] = stream.ReadByte();
    bytes[3] = stream.ReadByte();
    auto startsWith = [&bytes](const char* szTag) {
        for (int i = 0; i < 4; ++i) {
            if (bytes[i] != static_cast<uint8_t>(szTag[i])) return false;
        }
        return true;
    };
    if (startsWith(".snd")) return carrierFormatAu;
    if (startsWith("RIFF")) return carrierFormatWav;
    return carrierFormatUnknown;
}

CEngineException DamagedPictureError(const std::string& strDamage) {
    return CEngineException(std::string(Messages::kJpegReadPrefix) + strDamage).WithDetail(Messages::kPictureDamaged);
}

CResidueBits CCarrierFile::CopyConspicuous() const {
    // Only ones are set below; the other samples rely on a new CResidueBits starting at zero.
    CResidueBits conspicuous(GetSampleCount(), 2);
    for (uint32_t n = 0; n < GetSampleCount(); ++n)
        if (IsConspicuousClass(GetSampleClass(n))) conspicuous.Set(n, 1);
    return conspicuous;
}

void CCarrierFile::ReadSamplesAt(const uint32_t* pSamples, size_t nCount, uint32_t* pClasses,
                                 int32_t* pIntegers) const {
    for (size_t i = 0; i < nCount; ++i) {
        pClasses[i] = GetSampleClass(pSamples[i]);
        pIntegers[i] = GetSampleInteger(pSamples[i]);
    }
}

// Both arrays need room for nCount entries and are filled from slot 0: nFirst 100 and nCount 3 put
// samples 100 to 102 in slots 0 to 2.
void CCarrierFile::ReadSamplesInOrder(uint32_t nFirst, uint32_t nCount, uint32_t* pClasses,
                                      int32_t* pIntegers) const {
    for (uint32_t i = 0; i < nCount; ++i) {
        pClasses[i] = GetSampleClass(nFirst + i);
        pIntegers[i] = GetSampleInteger(nFirst + i);
    }
}
