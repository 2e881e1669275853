#pragma once

#include <cstddef>
#include <cstdint>

// The one door to libzstd. Single-frame, whole-buffer compression and decompression.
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

} // namespace ZstdCompression
