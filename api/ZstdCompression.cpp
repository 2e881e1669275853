/*
 * Wraps libzstd calls so that callers see plain sizes, an enum or a bool instead of the library's
 * error codes.
 */
#include "api/ZstdCompression.h"

#include <zstd.h>

namespace ZstdCompression
{

size_t compressBound(size_t n)
{
    return ZSTD_compressBound(n);
}

size_t compress(void* dst, size_t dst_capacity, const void* src, size_t n, int level)
{
    const size_t r = ZSTD_compress(dst, dst_capacity, src, n, level);
    // The library returns a size or an error code in the same size_t. A frame is never empty, so 0
    // is free to mean failure.
    return ZSTD_isError(r) ? 0 : r;
}

ContentSizeResult frameContentSize(const void* src, size_t n, uint64_t& size_out)
{
    const unsigned long long s = ZSTD_getFrameContentSize(src, n);
    if (s == ZSTD_CONTENTSIZE_ERROR)
        return ContentSizeError;
    if (s == ZSTD_CONTENTSIZE_UNKNOWN)
        return ContentSizeUnknown;
    // size_out is written in this case alone; a known size may be 0.
    size_out = s;
    return ContentSizeKnown;
}

bool decompressExactly(void* dst, size_t dst_size, const void* src, size_t n)
{
    const size_t r = ZSTD_decompress(dst, dst_size, src, n);
    return !ZSTD_isError(r) && r == dst_size;
}

} // namespace ZstdCompression
