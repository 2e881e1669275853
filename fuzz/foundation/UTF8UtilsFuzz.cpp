// Runs every UTF-8 helper over arbitrary bytes: failures must be the two documented messages,
// results must stay inside the buffer, and on well-formed text every helper must agree with a
// strict decoder.

#include "foundation/Exception.h"
#include "foundation/UTF8Utils.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Strict decoding (no overlongs, surrogates or values past 0x10FFFF); false for anything else.
bool decodeStrict(const std::vector<uint8_t>& b, std::vector<uint32_t>& out)
{
    // The loop header has no step because each character advances i by its own length, and only
    // after all checks on it have passed.
    for (size_t i = 0; i < b.size();)
    {
        const uint8_t c = b[i];
        size_t len;
        uint32_t cp, min;
        // The lead byte fixes the length, its payload bits and min, the smallest value that needs
        // that length. C0 80 gives cp 0 with min 0x80, so the later range check rejects it as
        // overlong.
        if (c < 0x80)
            len = 1, cp = c, min = 0;
        else if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07, min = 0x10000;
        else
            return false;
        // Keeps b[i + k] in range below; i < b.size() here, so the subtraction cannot wrap.
        if (len > b.size() - i)
            return false;
        for (size_t k = 1; k < len; ++k)
        {
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += len;
    }
    return true;
}

void checkMessage(const Vestra::Exception& e, const char* expected)
{
    if (e.what() != expected)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that reading past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    // Empty input reaches the helpers as a null pointer with size 0.
    const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    const std::string text(bytes.begin(), bytes.end());

    const size_t count = UTF8Utils::numCodePointsInBuffer(p, size);
    if (count != UTF8Utils::numCodePoints(text) || count > size)
        abort();

    // Malformed text may throw here, so the value is ignored and only the message is checked.
    try
    {
        UTF8Utils::codePoint(text);
    }
    catch (const Vestra::Exception& e)
    {
        checkMessage(e, "Invalid Unicode character");
    }

    // Walk the characters until the lead-byte steps leave the buffer.
    for (size_t n = 0; n <= size; ++n)
    {
        size_t offset;
        try
        {
            offset = UTF8Utils::byteIndex(p, size, n);
        }
        catch (const Vestra::Exception& e)
        {
            checkMessage(e, "out of bounds");
            break;
        }
        // Running off the end must throw, not return size. This also keeps text.compare below from
        // throwing std::out_of_range, which no handler here catches.
        if (offset >= size)
            abort();
        uint32_t found = 0;
        // Must succeed exactly when charAt does: a character can start inside the buffer and still
        // be cut off by its end.
        const bool was_found = UTF8Utils::findCharAt(p, size, n, found);
        try
        {
            const uint32_t packed = UTF8Utils::charAt(p, size, n);
            if (!was_found || found != packed)
                abort();
            const std::string bytes_of_char = UTF8Utils::charFromPacked(packed);
            if (text.compare(offset, bytes_of_char.size(), bytes_of_char) != 0)
                abort();
            // was_found is true by now, so a Vestra::Exception from unpacking aborts whatever its
            // message.
            UTF8Utils::codePointFromPacked(packed);
        }
        catch (const Vestra::Exception& e)
        {
            checkMessage(e, "out of bounds");
            if (was_found)
                abort();
        }
    }

    std::vector<uint32_t> cps;
    // cps may be partly filled on false, so it is used only on true.
    if (decodeStrict(bytes, cps))
    {
        if (cps.size() != count)
            abort();
        size_t offset = 0;
        for (size_t n = 0; n < cps.size(); ++n)
        {
            const std::string encoded = UTF8Utils::charForCodePoint(cps[n]);
            // offset sums the encoded lengths so far: for C3 A9 E2 82 AC it is 0, then 2. With no
            // try here, an exception on well-formed text escapes and fails the run.
            if (UTF8Utils::byteIndex(p, size, n) != offset ||
                UTF8Utils::codePointFromPacked(UTF8Utils::charAt(p, size, n)) != cps[n] ||
                UTF8Utils::codePoint(text.substr(offset)) != cps[n] ||
                text.compare(offset, encoded.size(), encoded) != 0)
                abort();
            offset += encoded.size();
        }
    }
    return 0;
}
