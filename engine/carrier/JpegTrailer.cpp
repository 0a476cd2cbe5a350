/*
 * Carries the bytes behind a picture from one file to another. Read keeps them along with the
 * input picture's size; WriteAfter corrects the multi-picture offsets already written, then
 * appends the bytes. It takes the stream's position as the picture's end, so it must run while the
 * stream stands there.
 */
#include "carrier/JpegTrailer.h"

#include <cerrno>

#include "base/EngineException.h"
#include "base/Messages.h"

void CJpegTrailer::Read(FILE* pFile, uint64_t nPictureBytes) {
    Clear();
    if (nPictureBytes == 0) return;  // not read from a file: nothing is known to follow it
    m_nPictureBytes = nPictureBytes;
    if (fseeko(pFile, 0, SEEK_END) != 0) throw CEngineException(Messages::kReadError, "", errno);
    const off_t nFileBytes = ftello(pFile);
    if (nFileBytes < 0) throw CEngineException(Messages::kReadError, "", errno);
    if (static_cast<uint64_t>(nFileBytes) <= nPictureBytes) return;
    m_bytes.resize(static_cast<uint64_t>(nFileBytes) - nPictureBytes);
    // A short read without a stream error is reported with code 0, since errno would mean nothing
    // then.
    if (fseeko(pFile, static_cast<off_t>(nPictureBytes), SEEK_SET) != 0 ||
        std::fread(m_bytes.data(), 1, m_bytes.size(), pFile) != m_bytes.size())
        throw CEngineException(Messages::kReadError, "", ferror(pFile) ? errno : 0);
}

void CJpegTrailer::WriteAfter(FILE* pFile, std::vector<CJpegSegment>& segments) const {
    if (m_bytes.empty()) return;
    const off_t nPictureBytes = ftello(pFile);
    if (nPictureBytes < 0) throw CEngineException(Messages::kWriteError, "", errno);
    const auto nNewEnd = static_cast<uint64_t>(nPictureBytes);
    for (size_t i = 0; i < segments.size(); ++i) {
        CJpegSegment& segment = segments[i];
        if (!IsMultiPicture(segment) || segment.m_bAfterFrame || segment.m_nInputOffset == 0) continue;
        // The offsets count from the byte after "MPF\0".
        const uint64_t nOldBase = segment.m_nInputOffset + 4 + 4;
        // Marker and length take 4 bytes and "MPF\0" another 4, so a marker at 20 gives an old
        // base of 28. nDataAt already lies past marker and length, so only 4 are added to it.
        const uint64_t nDataAt = OffsetOfSegmentData(segments.data(), i);
        MoveMultiPictureEntries(segment, nOldBase, m_nPictureBytes, nDataAt + 4, nNewEnd);
        if (fseeko(pFile, static_cast<off_t>(nDataAt), SEEK_SET) != 0 ||
            std::fwrite(segment.m_data.data(), 1, segment.m_data.size(), pFile) != segment.m_data.size() ||
            fseeko(pFile, nPictureBytes, SEEK_SET) != 0)
            throw CEngineException(Messages::kWriteError, "", errno);
    }
    // Flushing brings out a failed buffered write while it can still be thrown.
    if (std::fwrite(m_bytes.data(), 1, m_bytes.size(), pFile) != m_bytes.size() || std::fflush(pFile) != 0)
        throw CEngineException(Messages::kWriteError, "", errno);
}
