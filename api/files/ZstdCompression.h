#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The one door to libzstd: single-frame compression and decompression, whole-buffer or
// streamed piece by piece, so large bodies need no intermediate copy.
namespace ZstdCompression
{

// Worst-case compressed size of n input bytes.
size_t compressBound(size_t n);

// Compresses src into dst (of capacity at least compressBound(n)); returns the frame size,
// or 0 when the library reports an error.
size_t compress(void* dst, size_t dst_capacity, const void* src, size_t n, int level);

enum ContentSizeResult
{
    ContentSizeKnown,
    ContentSizeUnknown, // a valid frame header that does not record the size
    ContentSizeError    // not a frame header, or too few bytes
};

// The decompressed size recorded in the header of the frame at src.
ContentSizeResult frameContentSize(const void* src, size_t n, uint64_t& size_out);

// Decompresses the frame at src into dst; true only when it decoded without error and filled
// exactly dst_size bytes.
bool decompressExactly(void* dst, size_t dst_size, const void* src, size_t n);

// One frame built from pieces; its header records the total size promised at construction.
// Compressed bytes go to the sink as they are produced.
class StreamCompressor
{
public:
    typedef std::function<void(const void* data, size_t n)> Sink;

    StreamCompressor(int level, uint64_t total_size, Sink sink);
    ~StreamCompressor();
    StreamCompressor(const StreamCompressor&) = delete;
    StreamCompressor& operator=(const StreamCompressor&) = delete;

    // False when the library reports an error (the frame is then unusable).
    bool add(const void* data, size_t n);
    bool finish();

private:
    bool run(const void* data, size_t n, bool end);

    void* cctx;
    Sink sink;
    unsigned char* out;
    size_t out_capacity;
};

// Reads the content of one frame in pieces of the caller's choosing.
class StreamDecompressor
{
public:
    enum Result
    {
        Ok,
        EndOfData, // the frame or its bytes ended first
        Error      // the library refused the data
    };

    StreamDecompressor(const void* frame, size_t n);
    ~StreamDecompressor();
    StreamDecompressor(const StreamDecompressor&) = delete;
    StreamDecompressor& operator=(const StreamDecompressor&) = delete;

    // Fills exactly n bytes at dst.
    Result read(void* dst, size_t n);

private:
    void* dctx;
    const unsigned char* src;
    size_t src_size;
    size_t src_pos;
    bool frame_done;
};

} // namespace ZstdCompression
