#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carrier/GroupRule.h"
#include "carrier/ResidueBits.h"
#include "carrier/SampleValue.h"
#include "base/ByteStream.h"
#include "base/EngineException.h"

// [residue][value index] -> the values of that residue that neighbour the
// value with that index, nearest first. The entries point into the caller's list.
using CNeighbourTables = std::vector<std::vector<std::vector<CSampleValue*>>>;

// One sample to set to a value.
struct CSampleWrite {
    uint32_t nSample;
    const CSampleValue* pValue;
};

// A carrier as the engine sees it: numbered samples whose values fall into
// m_nModulus residue classes; m_nGroupSize samples carry one symbol.
//
// The carrier constructed last is the current one (g_pCarrier). The engine's
// own steps are handed their carrier; the pointer is kept for callers that
// need to name the operation in progress.
//
// A carrier's const members may be called from several threads at once as
// long as no thread calls one that is not const.
class CCarrierFile {
public:
    CCarrierFile();
    virtual ~CCarrierFile();
    CCarrierFile(const CCarrierFile&) = delete;
    CCarrierFile& operator=(const CCarrierFile&) = delete;

    virtual uint32_t GetSampleCount() const = 0;
    virtual std::unique_ptr<CSampleValue> GetSampleValue(uint32_t nSample) const = 0;
    virtual void SetSampleValue(uint32_t nSample, const CSampleValue& value) = 0;
    // SetSampleValue for every write of the list, which names no sample
    // twice, so the result does not depend on the order: a carrier may sort
    // the list into the order it finds its samples fastest in.
    virtual void SetSampleValues(std::vector<CSampleWrite>& writes);
    virtual void Load(std::unique_ptr<CByteStream> pStream);
    // Writes the picture to strPath, which may be the input's own path: the
    // input is closed first, the file is written beside the path and renamed
    // over it once written whole. A failure leaves a file at the path as it
    // was.
    void SaveTo(const std::string& strPath);
    // As SaveTo, where carriesToo() holds and the written file holds exactly
    // this carrier's image (IsWrittenIn); otherwise false, and the written
    // file is dropped. carriesToo runs on the calling thread; a carrier may
    // meanwhile read its output back on another. A failure of that reading
    // counts only where carriesToo holds, as if the two ran one after the
    // other.
    bool SaveCheckedTo(const std::string& strPath, const std::function<bool()>& carriesToo);
    // The two above with an output stream of the caller's (a test's stream
    // that fails), closed like the carrier's own.
    void SaveTo(std::unique_ptr<CByteStream> pOutput);
    bool SaveCheckedTo(std::unique_ptr<CByteStream> pOutput, const std::function<bool()>& carriesToo);
    // Done with the input file: it is closed at once rather than with the carrier.
    void CloseInput();
    virtual CNeighbourTables BuildNeighbourTables(const std::vector<CSampleValue*>& values) const;
    virtual uint8_t GetSampleResidue(uint32_t nSample) const = 0;
    // Every sample's GetSampleResidue, packed; a carrier that keeps them so
    // hands out a copy of its own.
    virtual CResidueBits CopyResidues() const;
    // One bit per sample, set where the sample's class is conspicuous
    // (IsConspicuousClass): the samples a change should never reach.
    virtual CResidueBits CopyConspicuous() const;
    // The m_nValue that GetSampleValue(nSample) would carry, without making
    // the object: lets the graph look a value up before paying for one.
    virtual int32_t GetSampleInteger(uint32_t nSample) const = 0;
    // Whether the file at strPath, read back, holds exactly this carrier's
    // image: the same layout and every value at every place, zeros included,
    // read without a single complaint of the decoder.
    // Called after the save to check the written file before it replaces anything.
    virtual bool IsWrittenIn(const std::string& strPath) const = 0;
    // Samples of one class hold the same kind of value (for JPEG: the same
    // component and the same place in the block), so a change that stays
    // within a class keeps that class's histogram. One class for all samples
    // where the carrier draws no such line.
    virtual uint32_t GetSampleClass(uint32_t) const { return 0; }
    // GetSampleClass and GetSampleInteger of the nCount samples from nFirst
    // on, for passes over the samples in order: a carrier that finds the
    // next sample more cheaply than any sample overrides it.
    virtual void ReadSamplesInOrder(uint32_t nFirst, uint32_t nCount, uint32_t* pClasses, int32_t* pIntegers) const;
    // The same for nCount samples anywhere, pSamples[i] for each i: a carrier
    // whose samples are scattered reads overrides it to have them fetched
    // together rather than one after the other.
    virtual void ReadSamplesAt(const uint32_t* pSamples, size_t nCount, uint32_t* pClasses,
                               int32_t* pIntegers) const;
    // Whether a change to a sample of this class shows more widely than
    // others do (the DC of a JPEG block shifts the whole block's brightness).
    virtual bool IsConspicuousClass(uint32_t) const { return false; }

    // Before Save: the output keeps only what the picture needs to show its
    // colours, none of what describes the photo (camera, place, comments).
    virtual void StripMetadata() {}
    // After Save: one of the engine's texts when the output had to be coded
    // otherwise than the input, else null.
    virtual const char* GetCodingNote() const { return nullptr; }

    CGroupRule GetGroupRule() const { return CGroupRule{m_nGroupSize, m_nModulus}; }
    uint16_t GetGroupSize() const { return m_nGroupSize; }
    uint8_t GetModulus() const { return m_nModulus; }
    uint32_t GetNeighbourDistance() const { return m_nNeighbourDistance; }

    // After Load: the decoder's words for the first fault it read past in the
    // picture's coded data (an early end, corrupt data), or empty when it
    // read all of it. Such a picture may still be read from; hiding in it
    // would write what remains, grey or smeared where the fault is.
    const std::string& GetDamage() const { return m_strDamage; }

protected:
    // Writes the picture to output, leaving it open.
    virtual void Save(CByteStream& output);
    // Save, then whether carriesToo() holds and the written file holds
    // exactly this carrier's image (IsWrittenIn); output is left open.
    virtual bool SaveAndCheck(CByteStream& output, const std::function<bool()>& carriesToo);

    std::string m_strDamage;

    // Orders one neighbour list by distance from its value, nearest first,
    // with the one quicksort whose handling of equal distances every form of
    // the tables must reproduce.
    static void SortByDistanceFrom(const CSampleValue& origin, std::vector<CSampleValue*>& entries);
    // BuildNeighbourTables' tables for a carrier whose neighbours are the
    // values within m_nNeighbourDistance of each other, found by sorting the
    // values instead of comparing every pair.
    CNeighbourTables BuildNeighbourTablesWithinReach(const std::vector<CSampleValue*>& values) const;

    // Set by each carrier's constructor.
    uint16_t m_nGroupSize = 0;
    uint32_t m_nNeighbourDistance = 0;
    uint8_t m_nModulus = 0;

private:
    void UseOutput(std::unique_ptr<CByteStream> pOutput);

    // The input from Load until a save; then the output, until the save is
    // done (closed and renamed into place) or has failed.
    std::unique_ptr<CByteStream> m_pStream;
};

extern CCarrierFile* g_pCarrier;

enum {
    carrierFormatUnknown = 0,
    carrierFormatBmp = 1,
    carrierFormatWav = 2,
    carrierFormatAu = 3,
    carrierFormatJpeg = 4,
};

// Reads only as many leading bytes as the decision needs (two for BMP and
// JPEG, four otherwise); a shorter file fails with the stream's "Read error".
int DetectCarrierFormat(CByteStream& stream);

// The failure that refuses to hide in a picture whose GetDamage is
// strDamage: the read prefix and the decoder's words, with
// Messages::kPictureDamaged as its second line.
CEngineException DamagedPictureError(const std::string& strDamage);

class CJpegBlockWatcher;

// The loaded carrier for the file at strPath, which becomes the current
// carrier. Only JPEG files are carriers. pWatcher, where given, is shown the
// picture's blocks as they are indexed (see CJpegBlockWatcher) and must
// outlive the carrier.
std::unique_ptr<CCarrierFile> OpenCarrierFile(const std::string& strPath, CJpegBlockWatcher* pWatcher = nullptr);
