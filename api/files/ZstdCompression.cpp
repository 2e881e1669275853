/*
 * Wraps libzstd for single frames, in whole buffers or in pieces, and turns its size_t error codes
 * into plain results. In the compressor, add and finish both go through run, which drains one
 * output buffer into the sink; finish comes after the last add. The decompressor keeps only a
 * pointer to the frame and its position there, so the frame's memory must outlive it.
 */
#include "api/files/ZstdCompression.h"

#include <zstd.h>

#include <new>

namespace ZstdCompression
{

size_t compressBound(size_t n)
{
    return ZSTD_compressBound(n);
}

size_t compress(void* dst, size_t dst_capacity, const void* src, size_t n, int level)
{
    const size_t r = ZSTD_compress(dst, dst_capacity, src, n, level);
    return ZSTD_isError(r) ? 0 : r;
}

// size_out is written only when the result is ContentSizeKnown.
ContentSizeResult frameContentSize(const void* src, size_t n, uint64_t& size_out)
{
    const unsigned long long s = ZSTD_getFrameContentSize(src, n);
    if (s == ZSTD_CONTENTSIZE_ERROR)
        return ContentSizeError;
    if (s == ZSTD_CONTENTSIZE_UNKNOWN)
        return ContentSizeUnknown;
    size_out = s;
    return ContentSizeKnown;
}

bool decompressExactly(void* dst, size_t dst_size, const void* src, size_t n)
{
    const size_t r = ZSTD_decompress(dst, dst_size, src, n);
    // A shorter frame decodes without error, so the count is compared too: 90 bytes decoded for a
    // dst_size of 100 give false.
    return !ZSTD_isError(r) && r == dst_size;
}

StreamCompressor::StreamCompressor(int level, uint64_t total_size, Sink sink_)
    : cctx(ZSTD_createCCtx()), sink(std::move(sink_)), out(nullptr),
      out_capacity(ZSTD_CStreamOutSize())
{
    if (!cctx)
        throw std::bad_alloc();
    ZSTD_CCtx* c = static_cast<ZSTD_CCtx*>(cctx);
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
    // The library holds the caller to this total: pledging 100 bytes and adding only 90 makes
    // finish return false.
    ZSTD_CCtx_setPledgedSrcSize(c, total_size);
    out = new unsigned char[out_capacity];
}

StreamCompressor::~StreamCompressor()
{
    delete[] out;
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(cctx));
}

bool StreamCompressor::add(const void* data, size_t n)
{
    return n == 0 || run(data, n, false);
}

bool StreamCompressor::finish()
{
    return run(nullptr, 0, true);
}

bool StreamCompressor::run(const void* data, size_t n, bool end)
{
    ZSTD_inBuffer in = {data, n, 0};
    for (;;)
    {
        ZSTD_outBuffer o = {out, out_capacity, 0};
        const size_t r = ZSTD_compressStream2(static_cast<ZSTD_CCtx*>(cctx), &o, &in,
                                              end ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(r))
            return false;
        if (o.pos > 0)
            sink(out, o.pos);
        // When ending, r counts the bytes still to be flushed, so 0 means the frame is complete.
        // Otherwise it is enough that the input was taken; the library may hold back output until
        // later calls.
        if (end ? r == 0 : in.pos == in.size)
            return true;
    }
}

StreamDecompressor::StreamDecompressor(const void* frame, size_t n)
    : dctx(ZSTD_createDCtx()), src(static_cast<const unsigned char*>(frame)), src_size(n),
      src_pos(0), frame_done(false)
{
    if (!dctx)
        throw std::bad_alloc();
}

StreamDecompressor::~StreamDecompressor()
{
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(dctx));
}

StreamDecompressor::Result StreamDecompressor::read(void* dst, size_t n)
{
    ZSTD_outBuffer o = {dst, n, 0};
    // A read that the frame's last bytes fill exactly returns Ok; EndOfData comes with the next
    // non-empty read.
    while (o.pos < o.size)
    {
        if (frame_done)
            return EndOfData;
        ZSTD_inBuffer in = {src, src_size, src_pos};
        const size_t before_out = o.pos;
        const size_t r = ZSTD_decompressStream(static_cast<ZSTD_DCtx*>(dctx), &o, &in);
        // A call that neither takes input nor makes output has run out of frame bytes; without
        // this test a truncated frame would loop forever.
        const bool consumed = in.pos != src_pos;
        src_pos = in.pos;
        if (ZSTD_isError(r))
            return Error;
        if (r == 0)
            frame_done = true; // one frame only: what follows it is not mesh data
        else if (!consumed && o.pos == before_out)
            return EndOfData;
    }
    return Ok;
}

} // namespace ZstdCompression
