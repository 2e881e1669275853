// Drives a TextScanner over arbitrary text with an operation sequence taken from
// the input's first bytes, checking that every failed parse leaves the position
// unchanged and that the position never leaves the text.

#include "foundation/TextScanner.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: how many of the following bytes are operation codes.
    const size_t num_ops = data[0] % 32;
    if (size < 1 + num_ops)
        return 0;
    const uint8_t* ops = data + 1;
    // An exact-size copy, so reading past the end is caught.
    const std::vector<char> text(data + 1 + num_ops, data + size);
    TextScanner s(text.empty() ? nullptr : text.data(), static_cast<uint32_t>(text.size()));

    for (size_t round = 0; round < 64 && s.position < s.size; ++round)
    {
        const uint8_t op = ops[num_ops == 0 ? 0 : round % num_ops] % 12;
        const uint32_t before = s.position;
        bool ok = false;
        std::string_view token;
        switch (op)
        {
        case 0:
        {
            int32_t v;
            ok = s.parseInt(v);
            break;
        }
        case 1:
        {
            int64_t v;
            ok = s.parseInt64(v);
            break;
        }
        case 2:
        {
            uint32_t v = 1;
            ok = s.parseUnsignedInt(v);
            break;
        }
        case 3:
        {
            float v;
            ok = s.parseFloat(v);
            break;
        }
        case 4:
        {
            double v;
            ok = s.parseDouble(v);
            break;
        }
        case 5:
            ok = s.floatLiteralFollows();
            if (s.position != before)
                abort();
            ok = false;
            break;
        case 6:
            ok = s.parseAlphaToken(token);
            break;
        case 7:
            ok = s.parseIdentifier(token);
            break;
        case 8:
            ok = s.parseNonWSToken(token);
            break;
        case 9:
            ok = s.parseCString("mtllib");
            break;
        case 10:
            ok = s.parseString(std::string("\0v", 2));
            break;
        default:
            ++s.position; // Skip one byte, as a caller skipping blanks does.
            continue;
        }
        if (s.position > s.size)
            abort();
        if (!ok && s.position != before)
            abort();
        if (ok && !token.empty() &&
            (token.data() != text.data() + before || before + token.size() != s.position))
            abort();
        if (!ok)
            ++s.position;
    }
    return 0;
}
