#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Small helpers for strings held as UTF-8 bytes, for the language's string built-ins and lexer.
// Nothing here validates UTF-8: the lead byte alone decides the length of a sequence, and the
// results are exact for well-formed text only.
//
// A packed character is one whole UTF-8 sequence in a uint32, its first byte in the lowest 8 bits,
// the following bytes above it and unused high bytes 0.
//
// Failures throw Vestra::Exception with "Invalid Unicode character" or "out of bounds".
namespace UTF8Utils
{

// 1 to 4 bytes; no check for surrogates or values beyond 0x10FFFF, bits above bit 20 are dropped.
std::string charForCodePoint(uint32_t code_point);

// The code point of the first character. Continuation bytes are not masked, so a malformed
// sequence gives a meaningless value rather than an error; only an empty string or a sequence
// running past the end throws "Invalid Unicode character". A lead byte 0x80 to 0xDF counts as two
// bytes here, unlike numBytesForChar.
uint32_t codePoint(const std::string& s);

uint32_t codePointFromPacked(uint32_t packed);

// Sequence length from the lead byte: 1 below 0x80, 2 for 0xC0..0xDF, 3 for 0xE0..0xEF, and 4 for
// everything else, stray continuation bytes 0x80..0xBF included.
inline size_t numBytesForChar(uint8_t first_byte)
{
    if (first_byte < 0x80)
        return 1;
    if (first_byte >= 0xC0 && first_byte <= 0xDF)
        return 2;
    if (first_byte >= 0xE0 && first_byte <= 0xEF)
        return 3;
    return 4;
}

// The bytes of a packed character, as many as numBytesForChar gives for its lowest byte.
std::string charFromPacked(uint32_t packed);

// Bytes that are not continuation bytes (0x80..0xBF).
size_t numCodePoints(const std::string& s);
size_t numCodePointsInBuffer(const uint8_t* data, size_t len);

// Byte offset of character n. The result always points at a byte inside the buffer, so an empty
// buffer throws "out of bounds" even for n = 0, as does n equal to the number of characters.
size_t byteIndex(const uint8_t* data, size_t len, size_t n);

// Character n, packed. Throws "out of bounds" when it is missing or runs past the end.
uint32_t charAt(const uint8_t* data, size_t len, size_t n);

// charAt without the exception, for callers that must not throw (compiled shader code): false
// when character n is missing or runs past the end, and packed is then left alone. Reads no byte
// outside the buffer whatever its content.
bool findCharAt(const uint8_t* data, size_t len, size_t n, uint32_t& packed);

} // namespace UTF8Utils
