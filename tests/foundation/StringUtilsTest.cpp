/*
 * Pins the results of StringUtils for number parsing, number formatting and plain text work. Many
 * tests walk a table of input and expected output, with a trace or message that names the failing
 * row, and thrownMessage turns a throw into a string so that errors fit the same tables. Some
 * integer loops instead step through powers of ten and take the expected text from the standard
 * library. The parsers differ in what they accept, from surrounding spaces to overflow, so each
 * table states the rules of its own function.
 */
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kInfF = std::numeric_limits<float>::infinity();
const float kNaNF = std::numeric_limits<float>::quiet_NaN();

// Runs f and returns the message of the StringUtilsExcep it throws, or a marker when it throws
// nothing, so that a table can compare whole messages.
template <class F> std::string thrownMessage(F f)
{
    // Catches StringUtilsExcep alone; an exception of another type escapes and fails the test.
    try
    {
        f();
    }
    catch (const StringUtilsExcep& e)
    {
        return e.what();
    }
    return "<no exception>";
}

// Bits tell -0.0 from 0.0, which == calls equal.
uint32_t floatBits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

uint64_t doubleBits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

} // namespace

//----------------------------------------------------------------------------------------------
// Parsing
//----------------------------------------------------------------------------------------------

struct RealParseCase
{
    const char* text;
    double value;             // ignored when error is set
    const char* error_suffix; // nullptr for success
};

// Both real parsers share one grammar, so one table serves both; the float result is compared
// with the double value rounded once to float only where that is exact.
const RealParseCase kRealParseCases[] = {
    {"1e5", 100000, nullptr},
    {"1.5", 1.5, nullptr},
    {"-2.5", -2.5, nullptr},
    {"+4", 4, nullptr},
    {"0.125E2", 12.5, nullptr},
    {"3e-1", 0.3, nullptr},
    {"-0", -0.0, nullptr},
    {"", 0, ""},
    {" 1", 0, ""},
    {"1 ", 0, ""},
    {"1abc", 0, ""},
    {"1.5f", 0, ""},
    {"inf", 0, ""},
    {"-inf", 0, ""},
    {"Inf", 0, ""},
    {"nan", 0, ""},
    {"NaN", 0, ""},
    {"Infinity", 0, ""},
    {"0x10", 0, ""},
    {"-", 0, ""},
    {"e5", 0, ""},
    {"1e", 0, ""},
    {"1e+", 0, ""},
    {"1,5", 0, ""},
    {"\t2", 0, ""},
    {"1\n", 0, ""},
};

TEST(StringUtilsParse, StringToDoubleTable)
{
    for (const RealParseCase& c : kRealParseCases)
    {
        SCOPED_TRACE(c.text);
        // A non-null suffix marks a failing row; its text is not used, because the message is
        // built from the input. The grammar takes the whole text, so a space, a trailing letter, a
        // comma, a hex prefix or a name such as inf makes it fail.
        if (c.error_suffix)
            EXPECT_EQ(thrownMessage([&] { StringUtils::stringToDouble(c.text); }),
                      std::string("Failed to convert '") + c.text + "' to a double.");
        else
            EXPECT_EQ(doubleBits(StringUtils::stringToDouble(c.text)), doubleBits(c.value));
    }
}

TEST(StringUtilsParse, StringToFloatTable)
{
    for (const RealParseCase& c : kRealParseCases)
    {
        SCOPED_TRACE(c.text);
        if (c.error_suffix)
            EXPECT_EQ(thrownMessage([&] { StringUtils::stringToFloat(c.text); }),
                      std::string("Failed to convert '") + c.text + "' to a float.");
        else
            EXPECT_EQ(floatBits(StringUtils::stringToFloat(c.text)), floatBits((float)c.value));
    }
}

TEST(StringUtilsParse, RealParsersRoundCorrectlyToTheirOwnPrecision)
{
    // This text lies just above the midpoint between 1 and the next float, and that midpoint is
    // a double: rounding through double would land on the midpoint and then tie down to 1.
    const std::string text = "1.00000005960464477539062500001";
    EXPECT_EQ(StringUtils::stringToFloat(text), 1.00000011920928955078125f);
    EXPECT_EQ((float)StringUtils::stringToDouble(text), 1.0f);
    EXPECT_EQ(StringUtils::stringToDouble("0.1"), 0.1);
    EXPECT_EQ(StringUtils::stringToFloat("0.1"), 0.1f);
    // The largest finite double and the smallest subnormal must not be taken for out-of-range
    // input.
    EXPECT_EQ(StringUtils::stringToDouble("1.7976931348623157e308"), DBL_MAX);
    EXPECT_EQ(StringUtils::stringToDouble("4.9406564584124654e-324"), 4.9406564584124654e-324);
}

TEST(StringUtilsParse, EmbeddedNulFails)
{
    // The literal is split because \02 would be read as one octal escape, and the length 3 keeps
    // the NUL in the string. A parser that stopped at the NUL would return 1.
    const std::string text("1\0"
                           "2",
                           3);
    EXPECT_EQ(thrownMessage([&] { StringUtils::stringToDouble(text); }),
              "Failed to convert '" + text + "' to a double.");
}

struct IntParseCase
{
    const char* text;
    int32_t value;
    bool fails;
};

TEST(StringUtilsParse, StringToIntTable)
{
    // Leading whitespace and one sign are skipped, digits are read up to the first other
    // character, and at least one digit is required. A value that does not fit keeps its low 32
    // bits: 2147483648 is 0x80000000 and becomes INT32_MIN, and -4294967295 is 1 - 2^32 and
    // becomes 1.
    const IntParseCase cases[] = {
        {"0", 0, false},
        {"42", 42, false},
        {" -7", -7, false},
        {"\t\n+13", 13, false},
        {"12abc", 12, false},
        {"2147483647", 2147483647, false},
        {"-2147483648", INT32_MIN, false},
        {"4294967297", 1, false}, // low 32 bits of 2^32 + 1
        {"2147483648", INT32_MIN, false},
        {"-4294967295", 1, false},
        {"007", 7, false},
        {"abc", 0, true},
        {"", 0, true},
        {"   ", 0, true},
        {"-", 0, true},
        {"+", 0, true},
        {"x12", 0, true},
        {"0x1A", 0, false}, // base 10: reads the 0 and stops at x
    };
    for (const IntParseCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        if (c.fails)
            EXPECT_EQ(thrownMessage([&] { StringUtils::stringToInt(c.text); }),
                      std::string("Failed to convert '") + c.text + "' to an int.");
        else
            EXPECT_EQ(StringUtils::stringToInt(c.text), c.value);
    }
}

struct UInt64ParseCase
{
    std::string text;
    uint64_t value;
    std::string error; // the part after "Failed to convert '<s>' to an uint64: ", or empty
};

TEST(StringUtilsParse, StringToUInt64Table)
{
    // An empty text counts as 0. The largest value is 2^64 - 1, and 2^64 fails even though
    // wrapping would give a harmless-looking 0. Extra leading zeros are allowed past the 20 digits
    // that a value can have, whereas a nonzero digit out there is too large. In "1a2b" the b is
    // named, as the first bad character from the right.
    const UInt64ParseCase cases[] = {
        {"", 0, ""},
        {"0", 0, ""},
        {"42", 42, ""},
        {"18446744073709551615", UINT64_MAX, ""},
        {"18446744073709551616", 0, "Value is too large."},
        {"18446744073709551620", 0, "Value is too large."},
        {"99999999999999999999", 0, "Value is too large."},
        {"20000000000000000000", 0, "Value is too large."},
        {"100000000000000000000", 0, "Value is too large."},
        {std::string(30, '0') + "42", 42, ""},
        {std::string(100, '0') + "18446744073709551615", UINT64_MAX, ""},
        {"1" + std::string(30, '0') + "42", 0, "Value is too large."},
        {"1a2b", 0, "Invalid character 'b'"},
        {"a12", 0, "Invalid character 'a'"},
        {"-1", 0, "Invalid character '-'"},
        {"+1", 0, "Invalid character '+'"},
        {" 1", 0, "Invalid character ' '"},
        {"1 ", 0, "Invalid character ' '"},
        {"12.5", 0, "Invalid character '.'"},
        // The scan runs from the right: the overflow is found before the letter on its left.
        {"x18446744073709551616", 0, "Value is too large."},
        {"x" + std::string(25, '9'), 0, "Value is too large."},
        // ...and the letter on the right before the overflow on its left.
        {"18446744073709551616x", 0, "Invalid character 'x'"},
    };
    for (const UInt64ParseCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        // An empty error means that the row must succeed, including the row with empty text.
        if (c.error.empty())
            EXPECT_EQ(StringUtils::stringToUInt64(c.text), c.value);
        else
            EXPECT_EQ(thrownMessage([&] { StringUtils::stringToUInt64(c.text); }),
                      "Failed to convert '" + c.text + "' to an uint64: " + c.error);
    }
}

TEST(StringUtilsParse, StringToUInt64AgreesWithStrtoullOnEveryPowerOfTenBoundary)
{
    // The bound keeps p * 10 from wrapping: p ends at 10^18, and the largest value tried is 10^19
    // - 1, which still fits in 64 bits.
    for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10)
    {
        for (uint64_t v : {p - 1, p, p + 1, p * 9, p * 10 - 1})
            EXPECT_EQ(StringUtils::stringToUInt64(std::to_string(v)), v);
    }
}

struct HexParseCase
{
    const char* text;
    uint32_t value;
    const char* error; // whole message, or nullptr
};

TEST(StringUtilsParse, HexStringToUInt32Table)
{
    // At most eight digits are taken, whatever their value, so nine zeros are too long. A 0x
    // prefix is not accepted, and the first bad character from the left is the one named: g in
    // "g0G0".
    const HexParseCase cases[] = {
        {"0", 0, nullptr},
        {"f", 15, nullptr},
        {"fFfFfFfF", 4294967295u, nullptr},
        {"DeadBeef", 0xDEADBEEFu, nullptr},
        {"00000001", 1, nullptr},
        {"7fffffff", 0x7FFFFFFFu, nullptr},
        {"", 0, "Failed to convert '', string was empty."},
        {"123456789", 0, "Failed to convert '123456789', string was too long."},
        {"000000000", 0, "Failed to convert '000000000', string was too long."},
        {"12G4", 0, "Invalid character 'G'."},
        {"0x12", 0, "Invalid character 'x'."},
        {"1 2", 0, "Invalid character ' '."},
        {"-1", 0, "Invalid character '-'."},
        {"g0G0", 0, "Invalid character 'g'."},
    };
    for (const HexParseCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        if (c.error)
            EXPECT_EQ(thrownMessage([&] { StringUtils::hexStringToUInt32(c.text); }), c.error);
        else
            EXPECT_EQ(StringUtils::hexStringToUInt32(c.text), c.value);
    }
}

TEST(StringUtilsParse, ParseHexLiteralTable)
{
    // Malformed text gives 0 and no exception, so a caller cannot tell it from "0x0". The prefix
    // must be a lower-case 0x followed by 1 to 16 digits. The row with 17 digits ends in 1, so its
    // 0 shows a refusal and not a cut to the low 32 bits.
    const std::pair<const char*, uint32_t> cases[] = {
        {"0x0", 0},
        {"0x1", 1},
        {"0xabcdef", 0xABCDEF},
        {"0xABCDEF", 0xABCDEF},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0x123456789", 0x23456789u},        // only the last 8 digits are kept
        {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFu}, // 16 digits, 18 characters
        {"0x10000000000000001", 0},          // 17 digits
        {"0X1F", 0},
        {"0x", 0},
        {"0x1g", 0},
        {"0x 1", 0},
        {"1x12", 0},
        {"00x1", 0},
        {"x12", 0},
        {"", 0},
        {"-0x1", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(StringUtils::parseHexLiteral(c.first), c.second);
    }
}

TEST(StringUtilsParse, IntToHexChar)
{
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(StringUtils::intToHexChar(i), digits[i]);
    for (int bad : {-1, 16, 100, INT32_MIN, INT32_MAX})
        EXPECT_EQ(thrownMessage([&] { StringUtils::intToHexChar(bad); }), "value out of range.");
}

TEST(StringUtilsParse, ConvertHexToBinary)
{
    using Bytes = std::vector<unsigned char>;
    EXPECT_EQ(StringUtils::convertHexToBinary(""), Bytes());
    // The first character of a pair is the high half of the byte, in either letter case.
    EXPECT_EQ(StringUtils::convertHexToBinary("0aFf10"), (Bytes{0x0A, 0xFF, 0x10}));
    // Characters that are not hexadecimal digits count as 0.
    EXPECT_EQ(StringUtils::convertHexToBinary("zz1gg1Z0"), (Bytes{0x00, 0x10, 0x01, 0x00}));
    for (const char* odd : {"a", "abc", "12345"})
        EXPECT_EQ(thrownMessage([&] { StringUtils::convertHexToBinary(odd); }),
                  "Hex string must have an even number of hex chars.");
}

//----------------------------------------------------------------------------------------------
// Formatting
//----------------------------------------------------------------------------------------------

TEST(StringUtilsFormat, DoubleToStringTable)
{
    // The text has the fewest digits that still read back as the same double, so the smallest
    // subnormal is 5e-324. Magnitudes from 1e-6 up to just below 1e21 are written in plain
    // notation, filled with zeros where digits run out, and others get an exponent without a plus
    // sign. Both zeros print as 0. The literal 9007199254740993 is 2^53 + 1, which no double can
    // hold, so it is rounded before the call.
    const std::pair<double, const char*> cases[] = {
        {1, "1"},
        {0.5, "0.5"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1e20, "100000000000000000000"},
        {1e21, "1e21"},
        {1.5e300, "1.5e300"},
        {1.2e23, "1.2e23"},
        {0.0, "0"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-1.5, "-1.5"},
        {123456789012345680000.0, "123456789012345680000"},
        {1.2345678901234567e-5, "0.000012345678901234568"},
        {DBL_MAX, "1.7976931348623157e308"},
        {-DBL_MAX, "-1.7976931348623157e308"},
        {DBL_MIN, "2.2250738585072014e-308"},
        {4.9406564584124654e-324, "5e-324"},
        {9007199254740993.0, "9007199254740992"},
        {kInf, "Inf"},
        {-kInf, "-Inf"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(StringUtils::doubleToString(c.first), c.second);
    }
}

TEST(StringUtilsFormat, FloatToStringTable)
{
    // The digits are the shortest for a float, not for the double it widens to: one third gives
    // 0.33333334, where the widened value would need 0.3333333432674408.
    const std::pair<float, const char*> cases[] = {
        {1.f, "1"},
        {0.5f, "0.5"},
        {0.1f, "0.1"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {1e20f, "100000000000000000000"},
        {1e21f, "1e21"},
        {1.2e23f, "1.2e23"},
        {0.f, "0"},
        {-0.f, "0"},
        {-2.75f, "-2.75"},
        {16777216.f, "16777216"},
        {1.0f / 3.0f, "0.33333334"},
        {FLT_MAX, "3.4028235e38"},
        {FLT_MIN, "1.1754944e-38"},
        {1.4e-45f, "1e-45"},
        {kInfF, "Inf"},
        {-kInfF, "-Inf"},
        {kNaNF, "NaN"},
        {-kNaNF, "NaN"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(StringUtils::floatToString(c.first), c.second);
    }
}

struct SigFigsCase
{
    double x;
    // Number of significant figures. From 1 to 120 is accepted; the rows with -5, 0 and 121 expect
    // an empty text for x = 1.
    int n;
    const char* text;
};

TEST(StringUtilsFormat, DoubleToStringNSigFigsTable)
{
    // The notation is chosen after rounding: 0.00099999 becomes 1.00 x 10^-3 and stays plain,
    // while 0.00012345 has exponent -4 and gets an e. At the upper end 123456 is plain and 1234567
    // is not. Padding zeros keep the requested count, so 9.9999 carries to 10.0. The tie 2.5
    // rounds up to 3, unlike in the fixed form below.
    const SigFigsCase cases[] = {
        {1, 3, "1.00"},
        {0.0012345, 3, "0.00123"},
        {0.00012345, 3, "1.23e-4"},
        {1234, 3, "1230"},
        {123456, 3, "123000"},
        {1234567, 3, "1.23e6"},
        {-0.0012345, 3, "-0.00123"},
        {-1234567, 3, "-1.23e6"},
        {9.9999, 3, "10.0"},
        {0.00099999, 3, "0.00100"},
        {2.5, 1, "3"},
        {1e-7, 1, "1e-7"},
        {1e300, 2, "1.0e300"},
        {123.456, 5, "123.46"},
        {0.1, 20, "0.10000000000000000555"},
        {0, 3, "0"},
        {-0.0, 3, "0"},
        {kInf, 3, "Inf"},
        {-kInf, 3, "-Inf"},
        {kNaN, 3, "NaN"},
        {1, 0, ""},
        {1, -5, ""},
        {1, 121, ""},
        {0, 0, "0"}, // zero is answered before the precision is looked at
    };
    for (const SigFigsCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x) + " n=" + std::to_string(c.n));
        EXPECT_EQ(StringUtils::doubleToStringNSigFigs(c.x, c.n), c.text);
    }
    const std::string long_form = StringUtils::doubleToStringNSigFigs(1, 120);
    EXPECT_EQ(long_form, "1." + std::string(119, '0'));
}

TEST(StringUtilsFormat, FixedAndScientificForms)
{
    EXPECT_EQ(StringUtils::doubleToStringNDecimalPlaces(1.23456, 2), "1.23");
    EXPECT_EQ(StringUtils::doubleToStringNDecimalPlaces(-1.0, 3), "-1.000");
    // Exact ties go to the even digit: 2.5 gives 2 and 0.125 gives 0.12.
    EXPECT_EQ(StringUtils::doubleToStringNDecimalPlaces(2.5, 0), "2");
    EXPECT_EQ(StringUtils::doubleToStringNDecimalPlaces(0.125, 2), "0.12");
    EXPECT_EQ(StringUtils::doubleToStringNDecimalPlaces(1e-10, 3), "0.000");
    // Infinity is lower case here, upper case in the scientific form, and Inf in the shortest
    // form.
    EXPECT_EQ(StringUtils::doubleToStringNDecimalPlaces(kInf, 2), "inf");
    EXPECT_EQ(StringUtils::floatToStringNDecimalPlaces(1.5f, 3), "1.500");
    // The float form stops at nine decimals: asking for 12 gives the same text as asking for 9.
    EXPECT_EQ(StringUtils::floatToStringNDecimalPlaces(0.1f, 12), "0.100000001");
    EXPECT_EQ(StringUtils::floatToStringNDecimalPlaces(0.1f, 9), "0.100000001");
    EXPECT_EQ(StringUtils::floatToStringNDecimalPlaces(2.f, 0), "2");
    EXPECT_EQ(StringUtils::doubleToStringScientific(12345.678, 2), "1.23E+04");
    EXPECT_EQ(StringUtils::doubleToStringScientific(0, 3), "0.000E+00");
    EXPECT_EQ(StringUtils::doubleToStringScientific(-1.5e-300, 1), "-1.5E-300");
    EXPECT_EQ(StringUtils::doubleToStringScientific(kInf, 1), "INF");
}

TEST(StringUtilsFormat, FixedFormsAreNotCutShort)
{
    // All 309 integer digits of the largest double, and a long fraction.
    const std::string max_text = StringUtils::doubleToStringNDecimalPlaces(DBL_MAX, 0);
    EXPECT_EQ(max_text,
              "17976931348623157081452742373170435679807056752584499659891747680315726078002853876"
              "05895586327668781715404589535143824642343213268894641827684675467035375169860499105"
              "76551282076245490090389328944075868508455133942304583236903222948165808559332123348"
              "274797826204144723168738177180919299881250404026184124858368");
    // A sign, 309 digits, a point and two zeros make 313 characters, all of which must arrive.
    const std::string minus_max = StringUtils::doubleToStringNDecimalPlaces(-DBL_MAX, 2);
    EXPECT_EQ(minus_max, "-" + max_text + ".00");
    const std::string long_fraction = StringUtils::doubleToStringNDecimalPlaces(0.5, 500);
    EXPECT_EQ(long_fraction, "0.5" + std::string(499, '0'));
    EXPECT_EQ(StringUtils::doubleToStringScientific(1, 200), "1." + std::string(200, '0') + "E+00");
}

TEST(StringUtilsFormat, LiteralStrings)
{
    // The text has to work as a float literal in source code. A whole number needs a point before
    // the f, as 1f is not valid C++, while an exponent makes the point unnecessary. NaN and the
    // infinities have no literal form and come out as bare names.
    const std::pair<float, const char*> float_cases[] = {
        {1.f, "1.f"},   {0.5f, "0.5f"},   {1e-7f, "1e-7f"}, {-0.f, "0.f"},
        {0.f, "0.f"},   {100.f, "100.f"}, {1e21f, "1e21f"}, {-2.25f, "-2.25f"},
        {kNaNF, "NaN"}, {kInfF, "Inf"},   {-kInfF, "-Inf"},
    };
    for (const auto& c : float_cases)
        EXPECT_EQ(StringUtils::floatLiteralString(c.first), c.second);

    // Without a suffix, the point is what keeps 1. from being an int.
    const std::pair<double, const char*> double_cases[] = {
        {1, "1."},     {2.5, "2.5"},  {1e21, "1e21"}, {-0.0, "0."},    {1e-7, "1e-7"},
        {-40, "-40."}, {kNaN, "NaN"}, {kInf, "Inf"},  {-kInf, "-Inf"},
    };
    for (const auto& c : double_cases)
        EXPECT_EQ(StringUtils::doubleLiteralString(c.first), c.second);
}

TEST(StringUtilsFormat, IntegerToString)
{
    EXPECT_EQ(StringUtils::toString((uint32_t)0), "0");
    EXPECT_EQ(StringUtils::toString((uint32_t)4294967295u), "4294967295");
    // The magnitude 2147483648 does not fit in int32_t, so negating the value before writing its
    // digits would overflow.
    EXPECT_EQ(StringUtils::toString((int32_t)INT32_MIN), "-2147483648");
    EXPECT_EQ(StringUtils::toString((int32_t)INT32_MAX), "2147483647");
    EXPECT_EQ(StringUtils::toString((int32_t)-1), "-1");
    EXPECT_EQ(StringUtils::toString((int64_t)INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(StringUtils::toString((int64_t)INT64_MAX), "9223372036854775807");
    EXPECT_EQ(StringUtils::toString((uint64_t)UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(StringUtils::toString((size_t)12345), "12345");
    // Every digit-count boundary against the standard library.
    for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10)
    {
        // For p = 100 these are 99, 100 and 999, the values around a change of length. The last p
        // is 10^18, so p * 10 cannot wrap.
        for (uint64_t v : {p - 1, p, p * 10 - 1})
        {
            EXPECT_EQ(StringUtils::toString(v), std::to_string(v));
            // The one v above INT64_MAX is 10^19 - 1, which the cast turns into
            // -8446744073709551617. Both sides use the same cast, so the comparison still holds,
            // and its negation fits.
            EXPECT_EQ(StringUtils::toString((int64_t)v), std::to_string((int64_t)v));
            EXPECT_EQ(StringUtils::toString(-(int64_t)v), std::to_string(-(int64_t)v));
            if (v <= UINT32_MAX)
            {
                EXPECT_EQ(StringUtils::toString((uint32_t)v), std::to_string(v));
            }
            // Within this bound the cast keeps the value and the negation cannot overflow.
            if (v <= INT32_MAX)
            {
                EXPECT_EQ(StringUtils::toString(-(int32_t)v), std::to_string(-(int32_t)v));
            }
        }
    }
}

TEST(StringUtilsFormat, ToHexStringAndBool)
{
    EXPECT_EQ(StringUtils::toHexString(0), "0");
    EXPECT_EQ(StringUtils::toHexString(255), "FF");
    EXPECT_EQ(StringUtils::toHexString(16), "10");
    EXPECT_EQ(StringUtils::toHexString(0xABCDEF0123ull), "ABCDEF0123");
    EXPECT_EQ(StringUtils::toHexString(UINT64_MAX), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(StringUtils::boolToString(true), "true");
    EXPECT_EQ(StringUtils::boolToString(false), "false");
}

TEST(StringUtilsFormat, NiceByteSizeTable)
{
    // The unit follows from the integer size before any rounding, so 2^30 - 1 stays in MB and
    // prints as 1024.000. Below 1024 the count is exact and has no decimals. GB is the largest
    // unit: 5 x 2^40 bytes are 5120 GB, and 2^64 - 1 rounds to 2^64, which is 2^34 GB.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.000 KB"},
        {1536, "1.500 KB"},
        {1048575, "1023.999 KB"},
        {1048576, "1.000 MB"},
        {1572864, "1.500 MB"},
        {1073741823, "1024.000 MB"}, // the float conversion rounds it up to 2^30
        {1073741824, "1.000 GB"},
        {5ull << 40, "5120.000 GB"},
        {UINT64_MAX, "17179869184.000 GB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(StringUtils::getNiceByteSize(c.first), c.second);
    }
}

//----------------------------------------------------------------------------------------------
// Text operations
//----------------------------------------------------------------------------------------------

TEST(StringUtilsText, Whitespace)
{
    // Whitespace here means space, tab, line feed and carriage return. Vertical tab and form feed
    // are kept as text, which differs from isspace in the C library.
    EXPECT_EQ(StringUtils::stripHeadAndTailWhitespace("\t x\n"), "x");
    EXPECT_EQ(StringUtils::stripHeadAndTailWhitespace("    "), "");
    EXPECT_EQ(StringUtils::stripHeadAndTailWhitespace(""), "");
    EXPECT_EQ(StringUtils::stripHeadAndTailWhitespace("\r\na b\r\n"), "a b");
    EXPECT_EQ(StringUtils::stripHeadAndTailWhitespace("\va\f"), "\va\f");
    EXPECT_EQ(StringUtils::stripHeadWhitespace(" \ta b "), "a b ");
    EXPECT_EQ(StringUtils::stripHeadWhitespace(" \t"), "");
    EXPECT_EQ(StringUtils::stripTailWhitespace(" a b\t\r"), " a b");
    EXPECT_EQ(StringUtils::stripTailWhitespace("\n\n"), "");
    EXPECT_TRUE(StringUtils::isAllWhitespace(""));
    EXPECT_TRUE(StringUtils::isAllWhitespace(" \t\r\n"));
    EXPECT_FALSE(StringUtils::isAllWhitespace("\v"));
    EXPECT_FALSE(StringUtils::isAllWhitespace("\f"));
    EXPECT_FALSE(StringUtils::isAllWhitespace("  x "));
    EXPECT_EQ(StringUtils::removeWhitespace(" a\tb\nc\rd \v"), "abcd\v");
    // UTF-8 bytes are never whitespace (0xA0 is a no-break space in Latin-1 only).
    EXPECT_EQ(StringUtils::stripHeadAndTailWhitespace(" \xC2\xA0 "), "\xC2\xA0");
}

TEST(StringUtilsText, PrefixSuffixAndSearch)
{
    EXPECT_TRUE(StringUtils::hasPrefix("abc", ""));
    EXPECT_TRUE(StringUtils::hasPrefix("abc", "ab"));
    EXPECT_TRUE(StringUtils::hasPrefix("abc", "abc"));
    // A prefix longer than the text must give false without comparing past its end.
    EXPECT_FALSE(StringUtils::hasPrefix("abc", "abcd"));
    EXPECT_FALSE(StringUtils::hasPrefix("abc", "b"));
    EXPECT_EQ(StringUtils::eatPrefix("abc", "ab"), "c");
    // When nothing matches, the text comes back unchanged instead of an error.
    EXPECT_EQ(StringUtils::eatPrefix("abc", "bc"), "abc");
    EXPECT_TRUE(StringUtils::hasSuffix("abc", ""));
    EXPECT_TRUE(StringUtils::hasSuffix("abc", "bc"));
    EXPECT_FALSE(StringUtils::hasSuffix("bc", "abc"));
    EXPECT_EQ(StringUtils::eatSuffix("abc", "bc"), "a");
    EXPECT_EQ(StringUtils::eatSuffix("abc", "ab"), "abc");
    EXPECT_TRUE(StringUtils::endsWithChar("abc", 'c'));
    EXPECT_FALSE(StringUtils::endsWithChar("abc", 'b'));
    // Empty text ends with no character, and the terminator behind it does not count as one.
    EXPECT_FALSE(StringUtils::endsWithChar("", '\0'));
    EXPECT_TRUE(StringUtils::containsString("abc", ""));
    EXPECT_TRUE(StringUtils::containsString("abc", "bc"));
    EXPECT_FALSE(StringUtils::containsString("abc", "cb"));
    EXPECT_TRUE(StringUtils::containsString("", ""));
}

TEST(StringUtilsText, CountMatchesPlainLoopAtEveryLengthAndOffset)
{
    // Lengths around the 16-byte blocks, with matches in the tail and high-bit bytes.
    std::string base;
    // The pattern mixes x, the byte 0xF0 and letters from a to g at uneven distances, so matches
    // fall at varied places in a block.
    for (int i = 0; i < 100; ++i)
        base.push_back((char)(i % 3 == 0 ? 'x' : (i % 5 == 0 ? '\xF0' : 'a' + i % 7)));
    for (size_t offset = 0; offset < 17; ++offset)
        for (size_t len = 0; offset + len <= base.size(); ++len)
        {
            const std::string s = base.substr(offset, len);
            // The NUL never occurs in base, so a count above 0 for it would come from bytes behind
            // the text.
            for (char c : {'x', '\xF0', 'a', '\0'})
            {
                size_t expected = 0;
                for (char d : s)
                    expected += d == c;
                ASSERT_EQ(StringUtils::count(s, c), expected) << offset << " " << len;
            }
        }
    EXPECT_EQ(StringUtils::count(std::string(33, '\0'), '\0'), 33u);
}

TEST(StringUtilsText, CaseAndExtensions)
{
    // Just the ASCII letters change; the two UTF-8 bytes of the accented capital stay as they are.
    EXPECT_EQ(StringUtils::toLowerCase("AbC-XYZ \xC3\x89"), "abc-xyz \xC3\x89");
    // Case is ignored and the dot must be present, so "apng" does not have the extension png. The
    // asked-for extension may itself contain a dot, as tar.gz does.
    EXPECT_TRUE(StringUtils::hasExtension("a.png", "PNG"));
    EXPECT_TRUE(StringUtils::hasExtension("scene.XML", "xml"));
    EXPECT_TRUE(StringUtils::hasExtension(".png", "png"));
    EXPECT_FALSE(StringUtils::hasExtension("png", "png"));
    EXPECT_FALSE(StringUtils::hasExtension("apng", "png"));
    EXPECT_FALSE(StringUtils::hasExtension("a.png", "jpg"));
    EXPECT_TRUE(StringUtils::hasExtension("a.tar.gz", "tar.gz"));
    EXPECT_TRUE(StringUtils::hasExtension("a.", ""));
    EXPECT_FALSE(StringUtils::hasExtension("", ""));

    // The extension is what follows the last dot, and a slash does not end the search: a dot in a
    // folder name counts when the file name has none.
    const std::pair<const char*, const char*> extensions[] = {
        {"a.txt", "txt"},      {"dir/a.b.c", "c"}, {"photos.old/picture", "old/picture"},
        {"name.", ""},         {"noext", ""},      {"", ""},
        {".hidden", "hidden"},
    };
    for (const auto& c : extensions)
        EXPECT_EQ(StringUtils::getExtension(c.first), c.second) << c.first;

    // Keeps the dot; removeDotAndExtension below drops it too. Text without a dot is returned
    // whole by both.
    EXPECT_EQ(StringUtils::eatExtension("a.txt"), "a.");
    EXPECT_EQ(StringUtils::eatExtension("noext"), "noext");
    EXPECT_EQ(StringUtils::eatExtension("name."), "name.");
    EXPECT_EQ(StringUtils::eatExtension("a.b.c"), "a.b.");
    EXPECT_EQ(StringUtils::removeDotAndExtension("a.txt"), "a");
    EXPECT_EQ(StringUtils::removeDotAndExtension("name."), "name");
    EXPECT_EQ(StringUtils::removeDotAndExtension("noext"), "noext");
    EXPECT_EQ(StringUtils::removeDotAndExtension("a.b.c"), "a.b");
    EXPECT_EQ(StringUtils::removeDotAndExtension("photos.old/picture"), "photos");
}

TEST(StringUtilsText, DelimitersSplitAndJoin)
{
    // The first delimiter decides, so later ones stay in the suffix. Without a delimiter the
    // prefix is the whole text and the suffix is empty, which makes "novalue" and "key=" look
    // alike to getSuffixAfterDelim.
    EXPECT_EQ(StringUtils::getPrefixBeforeDelim("key=value=x", '='), "key");
    EXPECT_EQ(StringUtils::getPrefixBeforeDelim("novalue", '='), "novalue");
    EXPECT_EQ(StringUtils::getSuffixAfterDelim("key=value=x", '='), "value=x");
    EXPECT_EQ(StringUtils::getSuffixAfterDelim("novalue", '='), "");
    EXPECT_EQ(StringUtils::getSuffixAfterDelim("key=", '='), "");

    using Pieces = std::vector<std::string>;
    // The number of pieces is the number of delimiters plus one, so empty text gives one empty
    // piece and not none.
    EXPECT_EQ(StringUtils::split("", ','), Pieces{""});
    EXPECT_EQ(StringUtils::split("a,b,", ','), (Pieces{"a", "b", ""}));
    EXPECT_EQ(StringUtils::split(",a,,b", ','), (Pieces{"", "a", "", "b"}));
    EXPECT_EQ(StringUtils::split("abc", ','), Pieces{"abc"});
    EXPECT_EQ(StringUtils::split(",", ','), (Pieces{"", ""}));

    EXPECT_EQ(StringUtils::join({}, ", "), "");
    EXPECT_EQ(StringUtils::join({"a"}, ", "), "a");
    EXPECT_EQ(StringUtils::join({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(StringUtils::join({"x", "y"}, ""), "xy");
    // join undoes split.
    for (const char* s : {"", ",", "a,b,", ",,x,,"})
        EXPECT_EQ(StringUtils::join(StringUtils::split(s, ','), ","), s);
}

TEST(StringUtilsText, Replace)
{
    EXPECT_EQ(StringUtils::replaceChar("a/b/c", '/', '\\'), "a\\b\\c");
    std::string s = "a.b.c";
    StringUtils::replaceCharInPlace(s, '.', '_');
    EXPECT_EQ(s, "a_b_c");

    struct Case
    {
        const char* s;
        const char* old_text;
        const char* new_text;
        const char* result;
    };
    // The scan runs from left to right and continues after the inserted text; otherwise replacing
    // ab by abab would never end. An empty old text matches nothing and leaves the input
    // unchanged.
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},           // no overlapping matches
        {"abab", "ab", "abab", "abababab"}, // inserted text is not scanned again
        {"hello world", "o", "0", "hell0 w0rld"},
        {"xyz", "q", "r", "xyz"},
        {"", "a", "b", ""},
        {"aXbXc", "X", "", "abc"},
        {"abc", "abc", "", ""},
        {"abc", "", "Z", "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringUtils::replaceAll(c.s, c.old_text, c.new_text), c.result) << c.s;
}

TEST(StringUtilsText, Padding)
{
    // The number is the total width, not the count of padding characters: 7 in width 5 gets four
    // zeros. Longer text is not cut.
    EXPECT_EQ(StringUtils::leftPad("7", '0', 5), "00007");
    EXPECT_EQ(StringUtils::leftPad("123456", '0', 5), "123456");
    EXPECT_EQ(StringUtils::leftPad("12345", '0', 5), "12345");
    EXPECT_EQ(StringUtils::leftPad("", '-', 2), "--");
    EXPECT_EQ(StringUtils::rightPad("total", ' ', 8), "total   ");
    EXPECT_EQ(StringUtils::rightPad("total", ' ', 3), "total");
    EXPECT_EQ(StringUtils::rightPad("x", ' ', 0), "x");
}

TEST(StringUtilsText, PositionAndLine)
{
    struct Case
    {
        const char* text;
        size_t pos;
        size_t line;
        size_t column;
        const char* line_from_pos;
    };
    const Case cases[] = {
        {"ab\ncdef", 5, 1, 2, "ef"},
        {"ab\ncdef", 0, 0, 0, "ab"},
        {"ab\ncdef", 2, 0, 2, ""}, // on the line feed itself
        {"ab\ncdef", 3, 1, 0, "cdef"},
        {"ab\ncdef", 7, 0, 0, ""},      // at the end
        {"ab\ncdef", 100, 0, 0, ""},    // past the end
        {"\t\tx\n\n\ty", 2, 0, 2, "x"}, // a tab counts as one column
        {"\t\tx\n\n\ty", 4, 1, 0, ""},
        {"\t\tx\n\n\ty", 6, 2, 1, "y"},
        {"", 0, 0, 0, ""},
    };
    for (const Case& c : cases)
    {
        // Starting at 99 shows that both outputs are set even for a position past the end.
        size_t line = 99, column = 99;
        StringUtils::getPosition(c.text, c.pos, line, column);
        EXPECT_EQ(line, c.line) << c.pos;
        EXPECT_EQ(column, c.column) << c.pos;
        EXPECT_EQ(StringUtils::getLineFromPos(c.text, c.pos), c.line_from_pos) << c.pos;
    }
}

TEST(StringUtilsText, AppendTabbed)
{
    struct Case
    {
        const char* text;
        int n;
        const char* appended;
    };
    // Tabs go in at the start of a line, blank lines included, but not after a final line feed,
    // where no line follows. A count of 0 or less appends the text as it is.
    const Case cases[] = {
        {"a\nb\n", 1, "\ta\n\tb\n"},
        {"a\nb", 2, "\t\ta\n\t\tb"},
        {"a\n\nb", 1, "\ta\n\t\n\tb"},
        {"\n", 1, "\t\n"},
        {"", 3, ""},
        {"a\nb\n", 0, "a\nb\n"},
        {"a\nb\n", -2, "a\nb\n"},
    };
    for (const Case& c : cases)
    {
        std::string out = "X";
        StringUtils::appendTabbed(out, c.text, c.n);
        EXPECT_EQ(out, std::string("X") + c.appended) << c.text << " n=" << c.n;
    }
}

TEST(StringUtilsExcep, IsCopyableAndCarriesItsMessage)
{
    const StringUtilsExcep e("message");
    // A thrown object may be copied before a handler sees it, so the copy has to keep the message.
    const StringUtilsExcep copy = e;
    EXPECT_EQ(copy.what(), "message");
}
