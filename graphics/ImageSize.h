#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/InStream.h"

#include <cstddef>
#include <cstdint>

// Limits on the size of any image held in memory, and the guarded reading of
// pixel data whose size comes from outside (files, network peers).
//
// Image and map indices are 32-bit, so an image may hold at most 2^32 - 1
// components; beyond that, a size taken from a file header would wrap to a small
// allocation that the reader then overruns.
const uint64_t kMaxImageComponents = 0xFFFFFFFFull;
// No single image may claim more storage than this, whatever its shape.
const uint64_t kMaxImageBytes = 8ull << 30;

// Returns width x height x channels. Throws Vestra::Exception, before anything
// is allocated, when that count or any one of the three exceeds
// kMaxImageComponents, or when the count times
// bytes_per_component exceeds kMaxImageBytes:
//   "Image size '70000 x 70000 x 4' exceeds the limit of 4294967295 components"
//   "Image size '40000 x 40000 x 4' needs 23.841 GB, more than the limit of 8.000 GB"
uint64_t checkImageSize(uint64_t width, uint64_t height, uint64_t channels,
                        uint64_t bytes_per_component);

// Pixel data is read in pieces of at most this many bytes at first; see
// readArrayFromStream.
const uint64_t kStreamReadChunkBytes = 1ull << 22;

// Reads count elements of raw data from the stream into out, which ends up with
// exactly count elements (and capacity count). The storage grows only as data
// actually arrives, by at most doubling, so a header that lies about the size
// of a short stream costs no more memory than the stream really holds. The
// caller checks count with checkImageSize first. On a stream that ends early
// the stream's exception passes and out is left unchanged.
template <class T, size_t Alignment>
void readArrayFromStream(InStream& in, AlignedArray<T, Alignment>& out, uint64_t count)
{
    AlignedArray<T, Alignment> buf;
    const uint64_t first = kStreamReadChunkBytes / sizeof(T);
    uint64_t have = 0;
    while (have < count)
    {
        uint64_t next = have == 0 ? first : 2 * have;
        if (next > count)
            next = count;
        buf.reserve(next);
        buf.resize(next);
        in.readData(buf.data() + have, (next - have) * sizeof(T));
        have = next;
    }
    out.swap(buf);
}
