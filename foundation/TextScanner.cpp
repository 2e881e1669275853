#include "foundation/TextScanner.h"

#include <double-conversion/double-conversion.h>

#include <climits>
#include <cmath>

namespace
{

// Trailing junk is the only leniency: no blanks, no hexadecimal or octal, no
// words for infinity or NaN. NaN is both the empty and the junk value, so a NaN
// result means no number was read.
const double_conversion::StringToDoubleConverter& converter()
{
    static const double_conversion::StringToDoubleConverter conv(
        double_conversion::StringToDoubleConverter::ALLOW_TRAILING_JUNK,
        /*empty_string_value=*/NAN, /*junk_string_value=*/NAN,
        /*infinity_symbol=*/nullptr, /*nan_symbol=*/nullptr);
    return conv;
}

template <class Real, class Convert>
bool parseReal(TextScanner& scanner, Real& out, Convert convert)
{
    if (scanner.position >= scanner.size)
        return false;
    // The converter takes an int length; a number never needs more than that.
    const uint32_t remaining = scanner.size - scanner.position;
    const int length =
        remaining > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
    int processed = 0;
    const Real value = convert(scanner.text + scanner.position, length, &processed);
    if (std::isnan(value))
        return false;
    out = value;
    scanner.position += static_cast<uint32_t>(processed);
    if (scanner.position < scanner.size &&
        (scanner.text[scanner.position] == 'f' || scanner.text[scanner.position] == 'F'))
        ++scanner.position;
    return true;
}

} // namespace

bool TextScanner::parseFloat(float& out)
{
    return parseReal(*this, out,
                     [](const char* s, int length, int* processed)
                     { return converter().StringToFloat(s, length, processed); });
}

bool TextScanner::parseDouble(double& out)
{
    return parseReal(*this, out,
                     [](const char* s, int length, int* processed)
                     { return converter().StringToDouble(s, length, processed); });
}
