#include "ops/Capacity.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "carrier/JpegCarrier.h"
#include "carrier/JpegMarkers.h"
#include "base/EngineException.h"
#include "base/Messages.h"
#include "ops/LeanHide.h"

namespace {

// Record bits of a record of the kind that holds an incompressible message
// of nMessageLength bytes under a name of nNameLength bytes, at zlib's worst
// case.
uint64_t WorstCaseRecordBits(uint64_t nMessageLength, uint64_t nNameLength, ERecordKind kind) {
    // A version 4 body stores its content as it is where compressing does
    // not shrink it.
    if (kind == ERecordKind::Stealth)
        return RecordLayout::RecordBits(kind, RecordLayout::LeanContentBytes(nNameLength, nMessageLength));
    const uint64_t nContentBytes = RecordLayout::ContentBytes(nNameLength, nMessageLength);
    return RecordLayout::RecordBits(kind, compressBound(static_cast<uLong>(nContentBytes)));
}

}  // namespace

// Record bits grow with the message length, so the answer is found by
// bisection; the upper end is safe because every message byte costs at least
// one record byte.
uint64_t LargestMessageThatFits(uint64_t nAvailableRecordBits, uint64_t nNameLength, ERecordKind kind) {
    const uint64_t nBits = std::min(nAvailableRecordBits, RecordLayout::kMaxRecordBits);
    if (nNameLength > nBits / 8 || WorstCaseRecordBits(0, nNameLength, kind) > nBits) return 0;
    uint64_t nFits = 0;
    uint64_t nTooLong = nBits / 8 + 1;
    while (nTooLong - nFits > 1) {
        const uint64_t nMiddle = nFits + (nTooLong - nFits) / 2;
        if (WorstCaseRecordBits(nMiddle, nNameLength, kind) <= nBits)
            nFits = nMiddle;
        else
            nTooLong = nMiddle;
    }
    return nFits;
}

CPictureDescription DescribePicture(const std::string& strPath) {
    return DescribePicture(*OpenCarrierFile(strPath));
}

CPictureDescription DescribePicture(const CCarrierFile& carrier) {
    const auto* pJpeg = dynamic_cast<const CJpegCarrier*>(&carrier);
    if (pJpeg == nullptr) throw CEngineException(Messages::kFormatNotSupported);
    CPictureDescription picture;
    picture.m_nWidth = pJpeg->GetImageWidth();
    picture.m_nHeight = pJpeg->GetImageHeight();
    for (int c = 0; c < pJpeg->GetComponentCount(); ++c) {
        const CJpegCarrier::SComponent& component = pJpeg->GetComponent(c);
        picture.m_components.push_back({component.nHorizontalSampling, component.nVerticalSampling});
    }
    for (const CJpegSegment& segment : pJpeg->GetSegments()) {
        // The marker and the two length bytes come before the segment's data.
        picture.m_metadata.push_back({MarkerName(segment.m_nMarker), SegmentIdentifier(segment),
                                      static_cast<uint32_t>(segment.m_data.size() + 4)});
    }
    picture.m_nTrailerBytes = pJpeg->GetTrailerSize();
    picture.m_strDamage = pJpeg->GetDamage();
    const CGroupRule rule = pJpeg->GetGroupRule();
    picture.m_nSamples = pJpeg->GetSampleCount();
    picture.m_nGroupSize = rule.m_nGroupSize;
    picture.m_nGroups = rule.GroupsInSamples(picture.m_nSamples);
    picture.m_nRecordBits = rule.BitsInSamples(picture.m_nSamples);
    picture.m_nStealthRecordBits = LeanRecordBitsAvailable(*pJpeg);
    return picture;
}
