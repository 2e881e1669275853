/*
 * Converts between code points, UTF-8 strings and packed characters, and finds characters in a
 * byte buffer by index. byteIndex and findCharAt share one walk from the buffer's start, so a
 * lookup takes longer the further in the character lies. charAt wraps findCharAt and turns its
 * false into an exception. No state is kept between calls.
 */
#include "foundation/UTF8Utils.h"

#include "foundation/Exception.h"

#include <cstring>

namespace UTF8Utils
{

std::string charForCodePoint(uint32_t c)
{
    std::string s;
    if (c < 0x80)
    {
        s.push_back(static_cast<char>(c));
    }
    else if (c < 0x800)
    {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c <= 0xFFFF)
    {
        // Six payload bits go into each continuation byte, the rest into the lead: 0x20AC gives E2
        // 82 AC.
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        s.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
        s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return s;
}

uint32_t codePoint(const std::string& s)
{
    if (s.empty())
        throw Vestra::Exception("Invalid Unicode character");
    // The cast to uint8_t keeps bytes from 0x80 up from turning negative where char is signed.
    const uint32_t b0 = static_cast<uint8_t>(s[0]);
    if (b0 < 0x80)
        return b0;

    // This one length rule treats 0x80..0xBF as two-byte leads, where numBytesForChar says four.
    const size_t len = b0 <= 0xDF ? 2 : (b0 <= 0xEF ? 3 : 4);
    // Must come before the reads below, which index up to s[len - 1].
    if (len > s.size())
        throw Vestra::Exception("Invalid Unicode character");

    // Unsigned arithmetic: subtracting the marker bits wraps modulo 2^32 for malformed input.
    const uint32_t b1 = static_cast<uint8_t>(s[1]);
    // The constant removes both markers at once, 0xC0 * 64 + 0x80 = 0x3080. For C3 A9: 195 * 64 +
    // 169 - 12416 = 233, which is 0xE9.
    if (len == 2)
        return b0 * 64u + b1 - 0x3080u;
    const uint32_t b2 = static_cast<uint8_t>(s[2]);
    if (len == 3)
        return b0 * 4096u + b1 * 64u + b2 - 0xE2080u;
    const uint32_t b3 = static_cast<uint8_t>(s[3]);
    return b0 * 262144u + b1 * 4096u + b2 * 64u + b3 - 0x3C82080u;
}

uint32_t codePointFromPacked(uint32_t packed)
{
    // ASCII returns packed whole, so its high bytes must be 0. Unlike codePoint, this masks the
    // continuation bytes: 0xA9C3 gives (3 << 6) | 0x29 = 0xE9.
    const uint32_t b0 = packed & 0xFF;
    if ((b0 & 0x80) == 0)
        return packed;
    const uint32_t b1 = (packed >> 8) & 0x3F;
    const uint32_t b2 = (packed >> 16) & 0x3F;
    const uint32_t b3 = (packed >> 24) & 0x3F;
    if ((b0 & 0xE0) == 0xC0)
        return ((b0 & 0x1F) << 6) | b1;
    if ((b0 & 0xF0) == 0xE0)
        return ((b0 & 0x0F) << 12) | (b1 << 6) | b2;
    return ((b0 & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
}

std::string charFromPacked(uint32_t packed)
{
    const size_t len = numBytesForChar(static_cast<uint8_t>(packed & 0xFF));
    std::string s(len, '\0');
    for (size_t i = 0; i < len; ++i)
        s[i] = static_cast<char>((packed >> (8 * i)) & 0xFF);
    return s;
}

size_t numCodePoints(const std::string& s)
{
    return numCodePointsInBuffer(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

size_t numCodePointsInBuffer(const uint8_t* data, size_t len)
{
    // Stray continuation bytes are not counted here, yet findByteIndex steps over them as
    // four-byte leads, so on malformed text the count and the indices can disagree.
    size_t count = 0;
    for (size_t i = 0; i < len; ++i)
        if ((data[i] & 0xC0) != 0x80)
            ++count;
    return count;
}

namespace
{

// The byte offset of character n, which must lie inside the buffer.
bool findByteIndex(const uint8_t* data, size_t len, size_t n, size_t& offset)
{
    size_t o = 0;
    size_t i = 0;
    while (i < n)
    {
        // A step can leave o past the end.
        if (o >= len)
            return false;
        // Eight bytes below 0x80 are eight one-byte steps, taken at once.
        if (n - i >= 8 && len - o >= 8)
        {
            // memcpy allows the read at any alignment. The two limits above keep the jump from
            // passing character n or the buffer's end.
            uint64_t block;
            std::memcpy(&block, data + o, 8);
            if ((block & 0x8080808080808080ull) == 0)
            {
                o += 8;
                i += 8;
                continue;
            }
        }
        o += numBytesForChar(data[o]);
        ++i;
    }
    // The last step may land on or past the end, which the check inside the loop no longer sees.
    if (o >= len)
        return false;
    offset = o;
    return true;
}

} // namespace

size_t byteIndex(const uint8_t* data, size_t len, size_t n)
{
    size_t offset = 0;
    if (!findByteIndex(data, len, n, offset))
        throw Vestra::Exception("out of bounds");
    return offset;
}

uint32_t charAt(const uint8_t* data, size_t len, size_t n)
{
    uint32_t packed = 0;
    if (!findCharAt(data, len, n, packed))
        throw Vestra::Exception("out of bounds");
    return packed;
}

bool findCharAt(const uint8_t* data, size_t len, size_t n, uint32_t& packed)
{
    size_t offset = 0;
    if (!findByteIndex(data, len, n, offset))
        return false;
    const size_t char_len = numBytesForChar(data[offset]);
    // offset is below len here, so the subtraction cannot wrap.
    if (char_len > len - offset)
        return false;
    uint32_t result = 0;
    for (size_t i = 0; i < char_len; ++i)
        result |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
    packed = result;
    return true;
}

} // namespace UTF8Utils
