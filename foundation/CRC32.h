#pragma once

#include <cstdint>

// The zlib / ISO 3309 CRC-32 (reflected polynomial 0xEDB88320, initial and final
// inversion) of buffers of any size.
namespace CRC32
{

// The CRC of no data; the value to start an incremental CRC from.
uint32_t init();

uint32_t crc32(const void* data, uint64_t num_bytes);

// Continues crc over further data: update(update(init(), a), b) == crc32(a followed by b).
uint32_t update(uint32_t crc, const void* data, uint64_t num_bytes);

// The CRC of a followed by b, from crc_a = crc32(a), crc_b = crc32(b) and b's length: pieces
// of one buffer can be summed apart (on several threads) and joined.
uint32_t combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

} // namespace CRC32
