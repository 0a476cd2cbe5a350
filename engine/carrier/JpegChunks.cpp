/*
 * Passes a JPEG from libjpeg's encoder to a decoder while it is still being written to its file.
 * The destination callbacks let the encoder fill a chunk, write it to the file and publish it; the
 * source callbacks wait for the chunks in order and lend them to the decoder uncopied. Both sides
 * meet in the channel, whose mutex guards the chunk list, the sizes, the published count and the
 * two end flags. Chunks stay in the channel after reading, so a reader may also start once writing
 * is over.
 */
#include "carrier/JpegChunks.h"

#include <jerror.h>

#include <new>

#include "base/Cancellation.h"

// The returned address stays valid as the list grows, since only the owning pointers move. Each
// chunk added must be published before the next is added: Publish goes by count, not by address.
uint8_t* CJpegChunkChannel::AddChunk() noexcept {
    try {
        // Allocated before the lock is taken, so a waiting reader is not held up, and left unset
        // because the encoder overwrites it.
        auto pChunk = std::make_unique_for_overwrite<uint8_t[]>(m_nChunkBytes);
        uint8_t* pBytes = pChunk.get();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sizes.push_back(0);
        try {
            m_chunks.push_back(std::move(pChunk));
        } catch (const std::bad_alloc&) {
            // Keeps both lists the same length, so that an index means the same chunk in each.
            m_sizes.pop_back();
            throw;
        }
        return pBytes;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The filled bytes were written without the lock; taking it here and in WaitFor is what makes them
// visible to the reader's thread.
void CJpegChunkChannel::Publish(size_t nBytes) noexcept {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sizes[m_nPublished++] = nBytes;
    }
    m_changed.notify_all();
}

// May be called more than once: TermDestination ends the channel, and the saving thread does so
// again.
void CJpegChunkChannel::End() noexcept {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnded = true;
    }
    m_changed.notify_all();
}

void CJpegChunkChannel::Abandon() noexcept {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // WaitFor sleeps on the ended flag alone, so it must be set here too or a sleeping reader
        // would not wake.
        m_bEnded = true;
        m_bAbandoned = true;
    }
    m_changed.notify_all();
}

bool CJpegChunkChannel::IsAbandoned() noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bAbandoned;
}

// Chunks published before the end are still delivered after it: with 3 published and the channel
// ended, chunk 2 is returned and chunk 3 gives false. Once abandoned, even published chunks are
// refused.
bool CJpegChunkChannel::WaitFor(size_t nChunk, const uint8_t*& pBytes, size_t& nBytes) noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this, nChunk] { return nChunk < m_nPublished || m_bEnded; });
    if (nChunk >= m_nPublished || m_bAbandoned) return false;
    pBytes = m_chunks[nChunk].get();
    nBytes = m_sizes[nChunk];
    return true;
}

namespace {

// The callbacks run inside libjpeg: failures leave through its error exit,
// never as exceptions.

SJpegChunkDestination& DestinationOf(j_compress_ptr pInfo) {
    // The cast holds only while pub is the first member of the struct; SourceOf relies on the
    // same.
    return *reinterpret_cast<SJpegChunkDestination*>(pInfo->dest);
}

void StartChunk(j_compress_ptr pInfo) {
    SJpegChunkDestination& destination = DestinationOf(pInfo);
    destination.pChunk = destination.pChannel->AddChunk();
    if (destination.pChunk == nullptr) ERREXIT1(pInfo, JERR_OUT_OF_MEMORY, 0);
    destination.pub.next_output_byte = destination.pChunk;
    destination.pub.free_in_buffer = destination.pChannel->GetChunkBytes();
}

void CompleteChunk(j_compress_ptr pInfo, size_t nBytes) {
    SJpegChunkDestination& destination = DestinationOf(pInfo);
    // Written before it is published, so the reader sees only bytes that fwrite has accepted.
    if (nBytes > 0 && fwrite(destination.pChunk, 1, nBytes, destination.pFile) != nBytes)
        ERREXIT(pInfo, JERR_FILE_WRITE);
    destination.pChannel->Publish(nBytes);
}

void InitDestination(j_compress_ptr pInfo) {
    StartChunk(pInfo);
}

// libjpeg asks for the whole buffer to be taken, whatever free_in_buffer says.
// A cancellation stops the writing here, a chunk at a time: the encoder's
// error exit, which the caller turns into CCancelled.
boolean EmptyOutputBuffer(j_compress_ptr pInfo) {
    if (Cancellation::GetRequest() != 0) ERREXIT(pInfo, JERR_FILE_WRITE);
    CompleteChunk(pInfo, DestinationOf(pInfo).pChannel->GetChunkBytes());
    StartChunk(pInfo);
    return TRUE;
}

void TermDestination(j_compress_ptr pInfo) {
    SJpegChunkDestination& destination = DestinationOf(pInfo);
    // The last chunk is usually partly filled: of 262144 bytes with 1000 still free, 261144 are
    // written. It may also be empty, which is published as size 0.
    CompleteChunk(pInfo, destination.pChannel->GetChunkBytes() - destination.pub.free_in_buffer);
    // stdio may still hold bytes that fwrite accepted, so a failed write can first show here.
    if (fflush(destination.pFile) != 0 || ferror(destination.pFile)) ERREXIT(pInfo, JERR_FILE_WRITE);
    destination.pChannel->End();
}

SJpegChunkSource& SourceOf(j_decompress_ptr pInfo) {
    return *reinterpret_cast<SJpegChunkSource*>(pInfo->src);
}

void InitSource(j_decompress_ptr) {}

void TermSource(j_decompress_ptr) {}

// As libjpeg's file source: nothing at all is an error, an early end a
// warning and an end marker.
boolean FillInputBuffer(j_decompress_ptr pInfo) {
    static const JOCTET kEndMarker[] = {0xFF, JPEG_EOI};
    SJpegChunkSource& source = SourceOf(pInfo);
    const uint8_t* pBytes = nullptr;
    size_t nBytes = 0;
    // Passes over empty chunks, since libjpeg expects at least one byte from a successful fill.
    while (nBytes == 0) {
        if (!source.pChannel->WaitFor(source.nNextChunk, pBytes, nBytes)) {
            // An abandoned reader leaves through the error exit at once, instead of decoding the
            // rest as a truncated picture.
            if (source.pChannel->IsAbandoned()) ERREXIT(pInfo, JERR_INPUT_EOF);
            if (!source.bStarted) ERREXIT(pInfo, JERR_INPUT_EMPTY);
            WARNMS(pInfo, JWRN_JPEG_EOF);
            source.pub.next_input_byte = kEndMarker;
            source.pub.bytes_in_buffer = sizeof kEndMarker;
            return TRUE;
        }
        ++source.nNextChunk;
    }
    source.bStarted = true;
    source.pub.next_input_byte = pBytes;
    source.pub.bytes_in_buffer = nBytes;
    return TRUE;
}

}  // namespace

// With 100 bytes buffered, a skip of 300 drops those, fetches the next chunk and advances 200 into
// it. Past the end, each fill supplies the two marker bytes again, so the loop still finishes.
void SkipSourceBytes(j_decompress_ptr pInfo, long nSkip) {
    if (nSkip <= 0) return;
    jpeg_source_mgr& source = *pInfo->src;
    auto nLeft = static_cast<size_t>(nSkip);
    while (nLeft > source.bytes_in_buffer) {
        nLeft -= source.bytes_in_buffer;
        (*source.fill_input_buffer)(pInfo);
    }
    source.next_input_byte += nLeft;
    source.bytes_in_buffer -= nLeft;
}

// Only pointers are stored: the destination, the channel and the open file must outlast the
// compression.
void UseChunkDestination(jpeg_compress_struct& info, SJpegChunkDestination& destination,
                         CJpegChunkChannel& channel, FILE* pFile) {
    destination.pub = {};
    destination.pub.init_destination = InitDestination;
    destination.pub.empty_output_buffer = EmptyOutputBuffer;
    destination.pub.term_destination = TermDestination;
    destination.pChannel = &channel;
    destination.pFile = pFile;
    info.dest = &destination.pub;
}

void UseChunkSource(jpeg_decompress_struct& info, SJpegChunkSource& source, CJpegChunkChannel& channel) {
    // Zeroing leaves no bytes in the buffer, so the decoder's first read calls FillInputBuffer,
    // which begins at chunk 0.
    source.pub = {};
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipSourceBytes;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    source.pChannel = &channel;
    source.nNextChunk = 0;
    source.bStarted = false;
    info.src = &source.pub;
}
