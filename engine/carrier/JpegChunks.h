#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The bytes of a file being written, handed from the encoder to a reader on
// another thread while they are written: the encoder fills chunks of a fixed
// size, which never move once made, and publishes each once it is full; the
// reader waits for the next. Everything stays until the channel goes, so the
// reader may look at a published chunk without the lock. The writer never
// waits for the reader.
class CJpegChunkChannel {
public:
    explicit CJpegChunkChannel(size_t nChunkBytes) : m_nChunkBytes(nChunkBytes) {}
    CJpegChunkChannel(const CJpegChunkChannel&) = delete;
    CJpegChunkChannel& operator=(const CJpegChunkChannel&) = delete;

    size_t GetChunkBytes() const { return m_nChunkBytes; }

    // The writer's side. A new chunk to fill, null when memory runs out.
    uint8_t* AddChunk() noexcept;
    // The chunk added last is complete with its first nBytes.
    void Publish(size_t nBytes) noexcept;
    // Nothing more comes: the file is complete, or its writing has failed.
    void End() noexcept;
    // Nobody waits for the reader's answer any more (the writing was
    // cancelled or failed): it stops at its next chunk instead of reading
    // what is published and then a picture cut short.
    void Abandon() noexcept;
    bool IsAbandoned() noexcept;

    // The reader's side: waits until chunk nChunk is published (true) or the
    // writer has ended without it (false).
    bool WaitFor(size_t nChunk, const uint8_t*& pBytes, size_t& nBytes) noexcept;

private:
    const size_t m_nChunkBytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<uint8_t[]>> m_chunks;
    std::vector<size_t> m_sizes;  // one per chunk, set when it is published
    size_t m_nPublished = 0;
    bool m_bEnded = false;
    bool m_bAbandoned = false;
};

// A destination for libjpeg's encoder that writes every chunk to a file as it
// is completed (libjpeg's own error when that fails) and publishes it.
struct SJpegChunkDestination {
    jpeg_destination_mgr pub;  // first: libjpeg only knows this part
    CJpegChunkChannel* pChannel = nullptr;
    FILE* pFile = nullptr;
    uint8_t* pChunk = nullptr;
};

// Before jpeg_write_coefficients; destination outlives the encoder's use of it.
void UseChunkDestination(jpeg_compress_struct& info, SJpegChunkDestination& destination,
                         CJpegChunkChannel& channel, FILE* pFile);

// A source for libjpeg's decoder that reads the chunks of a channel as they
// are published. Where the writer ends early, the file ends as a file on
// disk would: libjpeg's warning and an end marker of its own.
struct SJpegChunkSource {
    jpeg_source_mgr pub;  // first: libjpeg only knows this part
    CJpegChunkChannel* pChannel = nullptr;
    size_t nNextChunk = 0;
    bool bStarted = false;  // a byte has been read
};

// libjpeg's skip_input_data for a source whose fill_input_buffer never
// suspends (at the end it hands out an end marker): the chunk source here
// and the codec's file source.
void SkipSourceBytes(j_decompress_ptr pInfo, long nSkip);

// Before jpeg_read_header; source outlives the decoder's use of it.
void UseChunkSource(jpeg_decompress_struct& info, SJpegChunkSource& source, CJpegChunkChannel& channel);
