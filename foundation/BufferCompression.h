#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A compressed buffer is self-describing: the uncompressed size as an unsigned 32-bit
// little-endian value, followed by a zlib stream (header, deflate data, Adler-32 trailer)
// made at level 9. The sky-data files store their tables in this form.
//
// Every failure throws Vestra::Exception.

// Replaces data_out with the compressed buffer of the num_bytes bytes at data. Inputs of 4 GiB
// or more are refused, since their size would not fit the header.
void compressBuffer(const void* data, size_t num_bytes, std::vector<uint8_t>& data_out);

// The uncompressed size recorded in the header of a compressed buffer of compressed_size bytes.
// It comes from the data, so callers check it against their own limits before they allocate a
// destination of that size.
uint32_t getDecompressedSize(const void* compressed_data, size_t compressed_size);

// Inflates a compressed buffer into dst, whose size must equal the recorded size. Nothing is
// written beyond dst_size bytes whatever the stream holds. dst's content is undefined after a
// failure.
void decompressBuffer(const void* compressed_data, size_t compressed_size, void* dst,
                      size_t dst_size);
