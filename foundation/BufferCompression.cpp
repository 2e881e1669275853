#include "foundation/BufferCompression.h"

#include "foundation/Exception.h"

#include <zlib.h>

namespace
{

const size_t HEADER_SIZE = 4;

} // namespace

void compressBuffer(const void* data, size_t num_bytes, std::vector<uint8_t>& data_out)
{
    // The header has room for 32 bits only; a larger input would record a wrong size and never
    // decompress again.
    if (num_bytes > 0xFFFFFFFFull)
        throw Vestra::Exception("Compression failed.");

    const uLong bound = compressBound(static_cast<uLong>(num_bytes));
    data_out.resize(HEADER_SIZE + bound);

    const uint32_t size32 = static_cast<uint32_t>(num_bytes);
    for (size_t i = 0; i < HEADER_SIZE; ++i)
        data_out[i] = static_cast<uint8_t>(size32 >> (8 * i));

    uLongf compressed_len = bound;
    const int result = compress2(data_out.data() + HEADER_SIZE, &compressed_len,
                                 static_cast<const Bytef*>(data), static_cast<uLong>(num_bytes), 9);
    if (result != Z_OK)
        throw Vestra::Exception("Compression failed.");

    data_out.resize(HEADER_SIZE + compressed_len);
}

uint32_t getDecompressedSize(const void* compressed_data, size_t compressed_size)
{
    if (compressed_size < HEADER_SIZE)
        throw Vestra::Exception("Decompression failed: compressed buffer is shorter than its "
                                "4-byte header.");

    const uint8_t* p = static_cast<const uint8_t*>(compressed_data);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void decompressBuffer(const void* compressed_data, size_t compressed_size, void* dst,
                      size_t dst_size)
{
    const uint32_t header_size = getDecompressedSize(compressed_data, compressed_size);
    if (dst_size != header_size)
        throw Vestra::Exception("Decompression failed: decompressed_size != data_out_size");

    // zlib stops at the capacity given, so a stream that expands further cannot write past dst.
    uLongf decompressed_len = header_size;
    const int result = uncompress(static_cast<Bytef*>(dst), &decompressed_len,
                                  static_cast<const Bytef*>(compressed_data) + HEADER_SIZE,
                                  static_cast<uLong>(compressed_size - HEADER_SIZE));
    if (result != Z_OK)
        throw Vestra::Exception("Decompression failed.");

    // A complete stream that holds fewer bytes than recorded would leave the tail of dst unset.
    if (decompressed_len != header_size)
        throw Vestra::Exception("Decompression failed: the stream holds fewer bytes than its "
                                "recorded size.");
}
