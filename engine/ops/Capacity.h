#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/RecordLayout.h"

// What a picture offers: its size, its sampling, and how many record bits its
// samples carry under the carrier's group rule.
struct CPictureDescription {
    struct CSampling {
        int m_nHorizontal = 0;
        int m_nVertical = 0;
    };

    // One APPn or COM segment, which a plain hide keeps.
    struct CSegment {
        std::string m_strMarker;      // "APP0" ... "APP15", "COM"
        std::string m_strIdentifier;  // "Exif", "ICC_PROFILE", ...; printable ASCII, anything else as \xNN
        uint32_t m_nSize = 0;         // bytes in the file, marker and length field included
    };

    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    std::vector<CSampling> m_components;  // in frame order
    uint32_t m_nSamples = 0;
    uint16_t m_nGroupSize = 0;
    uint64_t m_nGroups = 0;      // whole groups of samples
    uint64_t m_nRecordBits = 0;  // the bits those groups carry
    // The bits a stealth record may have: its salt and sealed header, and
    // the sealed body bits its code carries in the usable samples left after
    // them, at the highest rate the record allows.
    uint64_t m_nStealthRecordBits = 0;
    std::vector<CSegment> m_metadata;  // in file order
    uint64_t m_nTrailerBytes = 0;      // after the picture's end, which a plain hide keeps too
    // The decoder's words when the picture could not be read whole
    // (CCarrierFile::GetDamage): nothing can be hidden in it.
    std::string m_strDamage;
};

class CCarrierFile;

// Reads the picture at strPath as a carrier and describes it. Raises the
// carrier's messages for a file that is no picture Murvane reads.
CPictureDescription DescribePicture(const std::string& strPath);
// The same for a carrier already loaded.
CPictureDescription DescribePicture(const CCarrierFile& carrier);

// The largest message, in bytes, that surely fits a carrier offering
// nAvailableRecordBits record bits when it is stored under a name of
// nNameLength bytes in a record of the given kind: the message is taken to be
// incompressible, so its zlib stream is counted at zlib's worst case
// (compressBound), with the record's fixed overhead around it. 0 when not even
// an empty message fits.
//
// A record never exceeds 2^32 - 1 bits (its length fields are 32 bits wide),
// so larger offers count as that much.
uint64_t LargestMessageThatFits(uint64_t nAvailableRecordBits, uint64_t nNameLength,
                                ERecordKind kind = ERecordKind::Standard);

// The record bits a picture offers a record of the kind.
inline uint64_t AvailableRecordBits(const CPictureDescription& picture, ERecordKind kind) {
    return kind == ERecordKind::Stealth ? picture.m_nStealthRecordBits : picture.m_nRecordBits;
}

inline uint64_t LargestMessageThatFits(const CPictureDescription& picture, uint64_t nNameLength,
                                       ERecordKind kind = ERecordKind::Standard) {
    return LargestMessageThatFits(AvailableRecordBits(picture, kind), nNameLength, kind);
}
