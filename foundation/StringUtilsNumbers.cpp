// The numeric half of StringUtils.
#include "foundation/StringUtils.h"

#include <double-conversion/double-conversion.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

using double_conversion::DoubleToStringConverter;
using double_conversion::StringBuilder;
using double_conversion::StringToDoubleConverter;

namespace StringUtils
{

namespace
{

// Room for the longest shortest form ("-1.7976931348623157e308", "-0.0000012345678901234567").
constexpr int kShortestBufferSize = 64;
// Room for 120 digits, sign, point and exponent.
constexpr int kPrecisionBufferSize = 192;

// Converter for ToPrecision, which is governed by the two final 3s: the most padding zeroes
// allowed in front, counting the one before the point, and behind. At 3 digits 0.00123 stays
// decimal while 0.000123 becomes "1.23e-4"; at 2 digits 12345 gives "12000" but 123456 gives
// "1.2e5".
DoubleToStringConverter sigFigsConverter()
{
    return DoubleToStringConverter(DoubleToStringConverter::NO_FLAGS, "Inf", "NaN", 'e', -6, 21, 3,
                                   3);
}

// Strict parser in which NaN is the one sign of failure. Empty and malformed input both yield NaN,
// and with null symbols the words for infinity and NaN count as malformed, so no accepted text can
// produce NaN. A number too large for the type becomes infinity and is accepted.
StringToDoubleConverter wholeStringConverter()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return StringToDoubleConverter(StringToDoubleConverter::NO_FLAGS, nan, nan, nullptr, nullptr);
}

// The C library's numeric conversions follow LC_NUMERIC, which a GUI toolkit may set from the
// user's environment (a German locale would print "1,500"). The per-thread locale is switched
// to "C" around each call instead of touching the process-wide one.
class CNumericLocale
{
public:
    CNumericLocale()
    {
        const locale_t c_locale = cLocale();
        // uselocale returns the locale it replaces. If the "C" locale could not be made, nothing
        // is switched and the zero stored here tells the destructor to leave things alone.
        previous_ = c_locale != (locale_t)0 ? uselocale(c_locale) : (locale_t)0;
    }
    ~CNumericLocale()
    {
        // A thread that had no locale of its own got LC_GLOBAL_LOCALE back, which is not zero, so
        // it returns to following the process-wide locale.
        if (previous_ != (locale_t)0)
            uselocale(previous_);
    }
    // A copy would restore the previous locale a second time, possibly in the middle of another
    // guard's scope.
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    // Made once and kept for the life of the process.
    static locale_t cLocale()
    {
        // Initialisation of a local static is thread-safe, so concurrent first calls still make
        // one locale.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
        return c_locale;
    }

    // The thread's locale before the switch, or zero when there is nothing to restore.
    locale_t previous_;
};

// snprintf into a string of exactly the needed length, whatever the value and precision.
std::string formatWithPrecision(const char* format, int precision, double x)
{
    // Must stay alive across both snprintf calls, so that the second writes the same length as the
    // first measured.
    CNumericLocale c_locale;
    char small[64];
    // Returns the full length without the terminator even when the text was cut off, so this call
    // doubles as the measurement.
    const int len = std::snprintf(small, sizeof(small), format, precision, x);
    if (len < 0)
        return std::string();
    // Strictly less, because the terminator takes a byte: 63 characters fit and 64 do not. 1e100
    // with 2 decimals needs 104 and takes the second pass.
    if (len < (int)sizeof(small))
        return std::string(small, (size_t)len);
    std::string result((size_t)len, '\0');
    // The terminator lands on result[len], where std::string already keeps a zero byte.
    std::snprintf(&result[0], (size_t)len + 1, format, precision, x);
    return result;
}

// Returns -1 for a character that is not a hexadecimal digit. The callers treat that differently:
// hexStringToUInt32 throws, parseHexLiteral gives up with 0 and convertHexToBinary counts it as 0.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string unsignedToString(uint64_t x, bool negative)
{
    // Starts at 1 so that zero still gets one digit.
    int num_digits = 1;
    for (uint64_t y = x; y >= 10; y /= 10)
        ++num_digits;
    const int len = num_digits + (negative ? 1 : 0);
    // Filled with '-' because the loop below writes only the last num_digits places, leaving the
    // sign at index 0 of a negative number. For 42 with negative set, places 2 and 1 are written
    // and "-42" results.
    std::string result((size_t)len, '-');
    for (int i = len - 1; i >= len - num_digits; --i)
    {
        result[(size_t)i] = (char)('0' + x % 10);
        x /= 10;
    }
    return result;
}

std::string signedToString(int64_t x)
{
    // The magnitude is taken in unsigned arithmetic so that the minimum value comes out whole.
    const uint64_t magnitude = x < 0 ? 0 - (uint64_t)x : (uint64_t)x;
    return unsignedToString(magnitude, x < 0);
}

} // namespace

//----------------------------------------------------------------------------------------------
// Parsing
//----------------------------------------------------------------------------------------------

float stringToFloat(const std::string& s)
{
    // double-conversion takes an int length; a longer text could not be a number anyway.
    if (s.size() <= (size_t)INT_MAX)
    {
        int processed = 0;
        // Rounds straight to float; going through double could round twice and give a neighbouring
        // value.
        const float x = wholeStringConverter().StringToFloat(s.data(), (int)s.size(), &processed);
        if (!std::isnan(x))
            return x;
    }
    throw StringUtilsExcep("Failed to convert '" + s + "' to a float.");
}

double stringToDouble(const std::string& s)
{
    if (s.size() <= (size_t)INT_MAX)
    {
        int processed = 0;
        const double x = wholeStringConverter().StringToDouble(s.data(), (int)s.size(), &processed);
        if (!std::isnan(x))
            return x;
    }
    throw StringUtilsExcep("Failed to convert '" + s + "' to a double.");
}

int32_t stringToInt(const std::string& s)
{
    CNumericLocale c_locale;
    const char* start = s.c_str();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    // The end pointer stays at the start when no digit was read, as for "", "-" or "abc".
    if (end == start)
        throw StringUtilsExcep("Failed to convert '" + s + "' to an int.");
    // With a 64-bit long, "4294967297" gives 1. Text beyond the range of long is first clamped by
    // strtol, so a huge positive number ends as -1.
    return (int32_t)(uint32_t)(unsigned long)value;
}

uint64_t stringToUInt64(const std::string& s)
{
    uint64_t sum = 0;
    // Power of ten belonging to the current digit.
    uint64_t place = 1;
    bool place_overflowed = false;
    // Right to left, so that an overflow found further right is reported before an invalid
    // character further left.
    for (size_t i = s.size(); i-- > 0;)
    {
        const char c = s[i];
        if (c < '0' || c > '9')
            throw StringUtilsExcep("Failed to convert '" + s +
                                   "' to an uint64: Invalid character '" + std::string(1, c) + "'");
        const uint64_t digit = (uint64_t)(c - '0');
        // Zeroes are skipped because they add nothing even where the place no longer fits, so any
        // number of leading zeroes is accepted.
        if (digit != 0)
        {
            uint64_t contribution;
            // The order matters: once the place has overflowed its stored value is meaningless,
            // and the flag stops the multiplication from using it.
            if (place_overflowed || __builtin_mul_overflow(place, digit, &contribution) ||
                __builtin_add_overflow(sum, contribution, &sum))
                throw StringUtilsExcep("Failed to convert '" + s +
                                       "' to an uint64: Value is too large.");
        }
        // 10^19 still fits in 64 bits and 10^20 does not. That alone is no error; only a non-zero
        // digit further left makes it one.
        if (!place_overflowed && __builtin_mul_overflow(place, (uint64_t)10, &place))
            place_overflowed = true;
    }
    return sum;
}

uint32_t hexStringToUInt32(const std::string& s)
{
    if (s.empty())
        throw StringUtilsExcep("Failed to convert '" + s + "', string was empty.");
    // 8 digits of 4 bits fill the 32-bit value exactly, so the shifts below lose nothing.
    if (s.size() > 8)
        throw StringUtilsExcep("Failed to convert '" + s + "', string was too long.");
    uint32_t value = 0;
    for (char c : s)
    {
        const int d = hexDigitValue(c);
        if (d < 0)
            throw StringUtilsExcep("Invalid character '" + std::string(1, c) + "'.");
        value = (value << 4) | (uint32_t)d;
    }
    return value;
}

uint32_t parseHexLiteral(const std::string& s)
{
    // 18 is the two prefix characters plus 16 digits. The prefix must have a lower-case x.
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || s[1] != 'x')
        return 0;
    uint32_t value = 0;
    for (size_t i = 2; i < s.size(); ++i)
    {
        const int d = hexDigitValue(s[i]);
        if (d < 0)
            return 0;
        // Beyond 8 digits the oldest ones are shifted out at the top: "0x123456789" gives
        // 0x23456789.
        value = (value << 4) | (uint32_t)d;
    }
    return value;
}

char intToHexChar(int x)
{
    if (x < 0 || x > 15)
        throw StringUtilsExcep("value out of range.");
    return "0123456789ABCDEF"[x];
}

std::vector<unsigned char> convertHexToBinary(const std::string& s)
{
    if (s.size() % 2 != 0)
        throw StringUtilsExcep("Hex string must have an even number of hex chars.");
    std::vector<unsigned char> bytes(s.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const int hi = hexDigitValue(s[2 * i]);
        const int lo = hexDigitValue(s[2 * i + 1]);
        // "4g" becomes 0x40: the -1 is replaced by 0 before the nibbles are combined.
        bytes[i] = (unsigned char)(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
    }
    return bytes;
}

//----------------------------------------------------------------------------------------------
// Formatting
//----------------------------------------------------------------------------------------------

namespace
{

// The shortest digits that read back exactly come from std::to_chars (Ryu, several times faster
// than the double-conversion search); they are then laid out as double-conversion's shortest
// mode with decimal_in_shortest_low -6 and decimal_in_shortest_high 21 does: plain decimals
// while the decimal point lies in (-6, 21] digits from the first digit, "1.5e-7" and "1e21"
// beyond, no "+" in exponents.
template <class Real> std::string shortestForm(Real x)
{
    // Also true for negative zero, which thus loses its sign. Zero, NaN and infinity must be gone
    // before the parsing below, which expects digits and an exponent.
    if (x == 0)
        return "0";
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x < 0 ? "-Inf" : "Inf";

    char sci[kShortestBufferSize];
    // to_chars writes no terminator; r.ptr is the only mark of where the text ends.
    const std::to_chars_result r =
        std::to_chars(sci, sci + sizeof(sci), x, std::chars_format::scientific);
    const char* p = sci;
    const char* const end = r.ptr;

    char out[kShortestBufferSize];
    int len = 0;
    if (*p == '-')
    {
        out[len++] = '-';
        ++p;
    }
    char digits[32];
    int num_digits = 0;
    // Splits the text into bare digits and an exponent: "1.25e-07" gives digits "125" and exponent
    // -7. The point is present only when there is more than one digit.
    digits[num_digits++] = *p++;
    if (*p == '.')
        for (++p; *p != 'e'; ++p)
            digits[num_digits++] = *p;
    ++p; // 'e'
    const bool negative_exponent = *p == '-';
    ++p; // to_chars always writes the exponent's sign
    int exponent = 0;
    for (; p < end; ++p)
        exponent = exponent * 10 + (*p - '0');
    if (negative_exponent)
        exponent = -exponent;

    // The value is 0.d1d2d3... x 10^decimal_point.
    const int decimal_point = exponent + 1;
    // 1.25e-6 has decimal_point -5 and is laid out as "0.00000125"; 1.25e-7 has -6 and takes the
    // exponential branch.
    if (-6 < decimal_point && decimal_point <= 21)
    {
        if (decimal_point <= 0)
        {
            out[len++] = '0';
            out[len++] = '.';
            for (int i = decimal_point; i < 0; ++i)
                out[len++] = '0';
            std::memcpy(out + len, digits, (size_t)num_digits);
            len += num_digits;
        }
        else if (decimal_point >= num_digits)
        {
            // Whole number: 1500 has digits "15" and decimal_point 4, so two zeroes are appended.
            std::memcpy(out + len, digits, (size_t)num_digits);
            len += num_digits;
            for (int i = num_digits; i < decimal_point; ++i)
                out[len++] = '0';
        }
        else
        {
            // The point falls among the digits: "125" with decimal_point 2 gives "12.5".
            std::memcpy(out + len, digits, (size_t)decimal_point);
            len += decimal_point;
            out[len++] = '.';
            std::memcpy(out + len, digits + decimal_point, (size_t)(num_digits - decimal_point));
            len += num_digits - decimal_point;
        }
    }
    else
    {
        out[len++] = digits[0];
        if (num_digits > 1)
        {
            out[len++] = '.';
            std::memcpy(out + len, digits + 1, (size_t)(num_digits - 1));
            len += num_digits - 1;
        }
        out[len++] = 'e';
        int e = exponent;
        if (e < 0)
        {
            out[len++] = '-';
            e = -e;
        }
        char exp_digits[8];
        int n = 0;
        do
        {
            // Digits come out lowest first and are emitted backwards below. This also drops the
            // zero that to_chars pads short exponents with.
            exp_digits[n++] = (char)('0' + e % 10);
            e /= 10;
        } while (e > 0);
        while (n > 0)
            out[len++] = exp_digits[--n];
    }
    return std::string(out, (size_t)len);
}

} // namespace

std::string floatToString(float x)
{
    return shortestForm(x);
}

std::string doubleToString(double x)
{
    return shortestForm(x);
}

std::string doubleToStringNSigFigs(double x, int n)
{
    // Zero is answered before the range test, so it gives "0" for every n.
    if (x == 0)
        return "0";
    if (n < DoubleToStringConverter::kMinPrecisionDigits ||
        n > DoubleToStringConverter::kMaxPrecisionDigits)
        return std::string();
    char buffer[kPrecisionBufferSize];
    StringBuilder builder(buffer, kPrecisionBufferSize);
    if (!sigFigsConverter().ToPrecision(x, n, &builder))
        return std::string();
    // The builder has not terminated its text yet, so the length is taken from its position.
    const int len = builder.position();
    return std::string(buffer, (size_t)len);
}

// The precision goes in through "*" rather than being pasted into the format, which gives the
// same text for every n >= 0 and stays well defined for a negative n (as if no precision).
std::string doubleToStringNDecimalPlaces(double x, int n)
{
    return formatWithPrecision("%1.*f", n, x);
}

std::string floatToStringNDecimalPlaces(float x, int n)
{
    return formatWithPrecision("%1.*f", n > 9 ? 9 : n, (double)x);
}

std::string doubleToStringScientific(double x, int n)
{
    return formatWithPrecision("%1.*E", n, x);
}

std::string floatLiteralString(float x)
{
    // Must precede the suffix logic: "Inf" and "NaN" contain neither '.' nor 'e' and would be
    // given ".f".
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x > 0 ? "Inf" : "-Inf";
    const std::string s = floatToString(x);
    const bool has_point_or_exponent = s.find_first_of(".e") != std::string::npos;
    // "1" becomes "1.f", while "0.5" and "1e-7" need only the "f".
    return s + (has_point_or_exponent ? "f" : ".f");
}

std::string doubleLiteralString(double x)
{
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x > 0 ? "Inf" : "-Inf";
    const std::string s = doubleToString(x);
    const bool has_point_or_exponent = s.find_first_of(".e") != std::string::npos;
    return has_point_or_exponent ? s : s + ".";
}

std::string toString(uint32_t x)
{
    return unsignedToString(x, false);
}

std::string toString(int32_t x)
{
    // Widening to 64 bits keeps the value, so the minimum int32_t is handled as well.
    return signedToString(x);
}

std::string toString(int64_t x)
{
    return signedToString(x);
}

std::string toString(uint64_t x)
{
    return unsignedToString(x, false);
}

std::string toHexString(uint64_t x)
{
    int num_digits = 1;
    for (uint64_t y = x; y >= 16; y >>= 4)
        ++num_digits;
    std::string result((size_t)num_digits, '0');
    for (int i = num_digits - 1; i >= 0; --i)
    {
        // Fills from the right with the lowest 4 bits each time: 0xAF writes 'F', then 'A'.
        result[(size_t)i] = "0123456789ABCDEF"[x & 0xF];
        x >>= 4;
    }
    return result;
}

std::string boolToString(bool b)
{
    return b ? "true" : "false";
}

std::string getNiceByteSize(uint64_t num_bytes)
{
    if (num_bytes < 1024)
        return toString(num_bytes) + " B";
    const float n = (float)num_bytes;
    // The unit is chosen on the exact integer, before float rounding matters: KB up to 2^20 - 1,
    // GB from 2^30, MB between. 1536 gives "1.500 KB" and 1048575 gives "1023.999 KB".
    if (num_bytes <= 0xFFFFF)
        return floatToStringNDecimalPlaces(n / 1024.f, 3) + " KB";
    if (num_bytes > 0x3FFFFFFF)
        return floatToStringNDecimalPlaces(n / (1024.f * 1024.f * 1024.f), 3) + " GB";
    return floatToStringNDecimalPlaces(n / (1024.f * 1024.f), 3) + " MB";
}

} // namespace StringUtils
