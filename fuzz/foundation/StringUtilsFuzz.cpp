// Every StringUtils parser over arbitrary bytes: each must return a value or throw
// StringUtilsExcep, and what parses must agree with an independent reading.
#include "foundation/StringUtils.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool allDigits(const std::string& s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void fuzzReals(const std::string& s)
{
    try
    {
        const double x = StringUtils::stringToDouble(s);
        // A number that parses reads back from its shortest form (zero loses its sign).
        const double y = StringUtils::stringToDouble(StringUtils::doubleToString(x));
        check(x == 0 ? y == 0 : std::memcmp(&x, &y, sizeof(x)) == 0 || std::isinf(x));
        // The C library agrees on the value of anything our stricter grammar accepts.
        char* end = nullptr;
        const double libc = std::strtod(s.c_str(), &end);
        check(end == s.c_str() + s.size());
        check(libc == x);
    }
    catch (const StringUtilsExcep&)
    {
    }
    try
    {
        const float x = StringUtils::stringToFloat(s);
        const float y = StringUtils::stringToFloat(StringUtils::floatToString(x));
        check(x == 0 ? y == 0 : std::memcmp(&x, &y, sizeof(x)) == 0 || std::isinf(x));
    }
    catch (const StringUtilsExcep&)
    {
    }
}

void fuzzIntegers(const std::string& s)
{
    try
    {
        StringUtils::stringToInt(s);
    }
    catch (const StringUtilsExcep&)
    {
    }

    bool parsed = false;
    uint64_t value = 0;
    try
    {
        value = StringUtils::stringToUInt64(s);
        parsed = true;
    }
    catch (const StringUtilsExcep&)
    {
    }
    if (allDigits(s))
    {
        // Digits only: it fails exactly when the value leaves the uint64 range.
        const size_t first = s.find_first_not_of('0');
        const std::string significant = first == std::string::npos ? "" : s.substr(first);
        const bool fits = significant.size() < 20 ||
                          (significant.size() == 20 && significant <= "18446744073709551615");
        check(parsed == fits);
        if (parsed && significant.size() < 20)
            check(value ==
                  std::strtoull(significant.empty() ? "0" : significant.c_str(), nullptr, 10));
    }
    else
    {
        check(!parsed);
    }

    try
    {
        const uint32_t x = StringUtils::hexStringToUInt32(s);
        check(s.size() >= 1 && s.size() <= 8);
        check(x == (uint32_t)std::strtoul(s.c_str(), nullptr, 16));
    }
    catch (const StringUtilsExcep&)
    {
    }

    const uint32_t literal = StringUtils::parseHexLiteral(s);
    if (literal != 0)
        check(s.size() >= 3 && s.size() <= 18 && s[0] == '0' && s[1] == 'x');

    try
    {
        const std::vector<unsigned char> bytes = StringUtils::convertHexToBinary(s);
        check(bytes.size() * 2 == s.size());
    }
    catch (const StringUtilsExcep&)
    {
        check(s.size() % 2 == 1);
    }
}

void fuzzText(const std::string& s)
{
    // The split pieces join back into the text.
    check(StringUtils::join(StringUtils::split(s, ','), ",") == s);

    // Positions anywhere, including past the end.
    const size_t pos = s.empty() ? 0 : (unsigned char)s[0] * s.size() / 128;
    size_t line = 0, column = 0;
    StringUtils::getPosition(s, pos, line, column);
    if (pos < s.size())
    {
        check(column <= pos);
        check(StringUtils::count(s.substr(0, pos), '\n') == line);
    }
    StringUtils::getLineFromPos(s, pos);

    std::string tabbed;
    StringUtils::appendTabbed(tabbed, s, 2);
    check(StringUtils::count(tabbed, '\t') >= StringUtils::count(s, '\t'));
    check(StringUtils::replaceAll(s, "ab", "ab") == s);
    StringUtils::stripHeadAndTailWhitespace(s);
    StringUtils::removeDotAndExtension(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string s(reinterpret_cast<const char*>(data), size);
    fuzzReals(s);
    fuzzIntegers(s);
    fuzzText(s);
    return 0;
}
