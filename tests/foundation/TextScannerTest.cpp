/*
 * Checks a scanner that reads text through a pointer, a size and a public position. Most tests run
 * a table: the text is copied into a block of its exact size, a scanner starts at position 0, one
 * parse call is made, and the result, the output and the position are compared. A successful parse
 * moves the position past what it took, and a failed one leaves it where it was. The later tests
 * build on that rule by making several calls on one scanner, and they step over blanks themselves
 * because the number parsers reject leading white space. One test compares random decimals with
 * the C library.
 */
#include "foundation/TextScanner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// The text in a heap block of exactly its size, with no terminator, so that
// AddressSanitizer catches any read past the end.
class ExactText
{
public:
    // The copy goes by the string's length, so embedded NULs are kept.
    explicit ExactText(const std::string& s) : bytes(s.begin(), s.end()) {}
    TextScanner scanner() const
    {
        // The empty case passes a null pointer explicitly, because data() of an empty vector may
        // or may not be null. Every "" row therefore also checks that the scanner looks at its
        // size before it touches the text.
        return TextScanner(bytes.empty() ? nullptr : bytes.data(),
                           static_cast<uint32_t>(bytes.size()));
    }
    // Lets a test compare a token's address with the start of the block.
    const char* data() const { return bytes.data(); }

private:
    // Owns the characters that scanners and tokens point into, so this object must outlive them.
    std::vector<char> bytes;
};

} // namespace

TEST(TextScannerTest, ParseInt)
{
    struct Case
    {
        std::string text;
        bool ok;
        int32_t value;
        uint32_t end; // Position afterwards; 0 for every failure.
    };
    // The rows sit on both limits and one step past them. "21474836470" would wrap to -10 in 32
    // bits, and the run of nines does not fit in 64 bits either, so overflow must be noticed while
    // digits are added. The 23-character 42 shows that a long number is not by itself an overflow.
    // A sign counts towards the end position, so "-2147483648" ends at 11, but a sign without
    // digits is a failure.
    const Case cases[] = {
        {"-2147483648", true, INT32_MIN, 11},
        {"2147483647", true, INT32_MAX, 10},
        {"+2147483647x", true, INT32_MAX, 11},
        {"2147483648", false, 0, 0},
        {"-2147483649", false, 0, 0},
        {"21474836470", false, 0, 0},
        {"99999999999999999999999", false, 0, 0},
        {"00000000000000000000042", true, 42, 23},
        {"-0", true, 0, 2},
        {"12abc", true, 12, 2},
        {"-", false, 0, 0},
        {"+", false, 0, 0},
        {"-x", false, 0, 0},
        {"", false, 0, 0},
        {" 1", false, 0, 0},
        {"abc", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        const ExactText text(c.text);
        TextScanner s = text.scanner();
        // 777 is not the value of any row, so a failed parse that wrote to its output would show
        // up.
        int32_t v = 777;
        EXPECT_EQ(s.parseInt(v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 777) << c.text;
        EXPECT_EQ(s.position, c.end) << c.text;
    }
}

TEST(TextScannerTest, ParseInt64)
{
    struct Case
    {
        std::string text;
        bool ok;
        int64_t value;
        uint32_t end;
    };
    // The same limits at 64 bits. The low 32 bits of -4294967296 are all zero, so a result
    // squeezed through 32 bits would come out as 0. Its comma is left unread, which gives the end
    // position 11.
    const Case cases[] = {
        {"-9223372036854775808", true, INT64_MIN, 20},
        {"9223372036854775807", true, INT64_MAX, 19},
        {"9223372036854775808", false, 0, 0},
        {"-9223372036854775809", false, 0, 0},
        {"92233720368547758070", false, 0, 0},
        {"-4294967296,", true, -4294967296LL, 11},
        {"-", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        const ExactText text(c.text);
        TextScanner s = text.scanner();
        int64_t v = 777;
        EXPECT_EQ(s.parseInt64(v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 777) << c.text;
        EXPECT_EQ(s.position, c.end) << c.text;
    }
}

TEST(TextScannerTest, ParseUnsignedInt)
{
    struct Case
    {
        std::string text;
        bool ok;
        uint32_t out; // Also checked on failure.
        uint32_t end;
    };
    // The two kinds of failure treat the output differently: an overflow keeps the caller's 777,
    // while text that does not start with a digit writes 0. Signs are not accepted, so "+1" fails
    // just as "-1" does.
    const Case cases[] = {
        {"4294967295", true, 4294967295u, 10},
        {"0007 ", true, 7, 4},
        {"4294967296", false, 777, 0},
        {"99999999999999999999999999", false, 777, 0},
        {"+1", false, 0, 0},
        {"-1", false, 0, 0},
        {"", false, 0, 0},
        {"x1", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        const ExactText text(c.text);
        TextScanner s = text.scanner();
        uint32_t v = 777;
        EXPECT_EQ(s.parseUnsignedInt(v), c.ok) << c.text;
        EXPECT_EQ(v, c.out) << c.text;
        EXPECT_EQ(s.position, c.end) << c.text;
    }
}

TEST(TextScannerTest, ParseFloatAndDouble)
{
    struct Case
    {
        std::string text;
        bool ok;
        double value;
        uint32_t end;
    };
    // One f or F after the number is taken with it, so "1.5ff" ends at 4 with the second f unread.
    // An exponent without digits is given back: "1e+" is 1 and ends before the e. Unlike strtod,
    // the parser stops "0x10" after the zero and refuses inf and nan. Digits may be missing before
    // the point, but not on both sides of it.
    const Case cases[] = {
        {"2.5e3x", true, 2500.0, 5}, {".5", true, 0.5, 2},   {"-.5 ", true, -0.5, 3},
        {"+7", true, 7.0, 2},        {"1.5f", true, 1.5, 4}, {"1.5F2", true, 1.5, 4},
        {"1.5ff", true, 1.5, 4},     {"1e", true, 1.0, 1},   {"1e+", true, 1.0, 1},
        {"3E-2", true, 0.03, 4},     {"1-2", true, 1.0, 1},  {"0x10", true, 0.0, 1},
        {"x", false, 0, 0},          {"", false, 0, 0},      {"-", false, 0, 0},
        {".", false, 0, 0},          {"e5", false, 0, 0},    {" 1", false, 0, 0},
        {"inf", false, 0, 0},        {"nan", false, 0, 0},   {"NaN", false, 0, 0},
        {"f", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        const ExactText text(c.text);
        TextScanner s = text.scanner();
        double d = 777;
        EXPECT_EQ(s.parseDouble(d), c.ok) << c.text;
        EXPECT_EQ(d, c.ok ? c.value : 777) << c.text;
        EXPECT_EQ(s.position, c.end) << c.text;

        // A second scanner is needed because the double parse has already moved the first.
        TextScanner t = text.scanner();
        float f = 777;
        EXPECT_EQ(t.parseFloat(f), c.ok) << c.text;
        EXPECT_EQ(f, c.ok ? static_cast<float>(c.value) : 777.f) << c.text;
        EXPECT_EQ(t.position, c.end) << c.text;
    }
}

TEST(TextScannerTest, HugeExponentsGiveInfinityNotFailure)
{
    // 1e400 is beyond the range of double. -1e40 would fit a double but not a float, whose largest
    // value is about 3.4e38, so each parser meets its own limit.
    const ExactText text("1e400 -1e40");
    TextScanner s = text.scanner();
    double d;
    // d has no initial value, and the assertion leaves the test before it could be read after a
    // failure.
    ASSERT_TRUE(s.parseDouble(d));
    EXPECT_EQ(d, HUGE_VAL);
    // Steps over the blank, which parseFloat would reject.
    s.position++;
    float f;
    ASSERT_TRUE(s.parseFloat(f));
    EXPECT_EQ(f, -HUGE_VALF);
    EXPECT_EQ(s.position, s.size);
}

TEST(TextScannerTest, NumbersStopAtTheScannerSizeNotAtTheBufferEnd)
{
    const std::string text = "12345.75";
    // The buffer goes on with more digits, so reading past the given size would yield 12345.75
    // instead of 123.
    TextScanner s(text.data(), 3);
    double d;
    ASSERT_TRUE(s.parseDouble(d));
    EXPECT_EQ(d, 123.0);
    EXPECT_EQ(s.position, 3u);
    TextScanner i(text.data(), 2);
    int32_t v;
    ASSERT_TRUE(i.parseInt(v));
    EXPECT_EQ(v, 12);
    // Parsing from the middle of the buffer.
    TextScanner m(text.data(), static_cast<uint32_t>(text.size()));
    // Offset 5 is the decimal point, so the number read is ".75"; the digits before it must have
    // no influence.
    m.position = 5;
    ASSERT_TRUE(m.parseDouble(d));
    EXPECT_EQ(d, 0.75);
}

// The C library's strtod/strtof are an independent, correctly rounding
// implementation of the same decimal grammar.
TEST(TextScannerTest, FloatingPointAgreesWithTheCLibrary)
{
    // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i)
    {
        char buf[64];
        // Keeps 53 random bits, as many as a double's significand holds, and scales them exactly
        // into the range from 0 up to but not including 1.
        const double mantissa = std::ldexp(static_cast<double>(rng() >> 11), -53);
        // Runs from -300 to 299. That is far wider than float, so many rows also compare overflow
        // to infinity and underflow to zero with strtof.
        const int exponent = static_cast<int>(rng() % 600) - 300;
        const int digits = 1 + static_cast<int>(rng() % 20);
        std::snprintf(buf, sizeof(buf), "%s%.*fe%d", (rng() & 1) ? "-" : "", digits, mantissa,
                      exponent);
        const std::string str(buf);
        const ExactText text(str);
        TextScanner s = text.scanner();
        double d;
        ASSERT_TRUE(s.parseDouble(d)) << str;
        // The comparison is exact, not within a tolerance, so a result one unit off in the last
        // place fails. It does not tell -0 from 0, which compare equal.
        EXPECT_EQ(d, std::strtod(buf, nullptr)) << str;
        EXPECT_EQ(s.position, str.size()) << str;
        TextScanner t = text.scanner();
        float f;
        ASSERT_TRUE(t.parseFloat(f)) << str;
        // The reference is strtof on the text rather than the double narrowed to float, since
        // rounding twice can give a different last bit.
        EXPECT_EQ(f, std::strtof(buf, nullptr)) << str;
    }
}

TEST(TextScannerTest, FloatLiteralFollows)
{
    struct Case
    {
        std::string text;
        bool expected;
    };
    // True needs an optional sign, at least one digit, and then a point or an exponent letter.
    // That is why "+1." passes while ".5", "-.5" and "12f" do not.
    const Case cases[] = {
        {"3.0", true}, {"-7e2", true}, {"1E5", true},  {"+1.", true},
        {"12", false}, {".5", false},  {"abc", false}, {"12 ", false},
        {"-", false},  {"", false},    {"-.5", false}, {"12f", false},
    };
    for (const Case& c : cases)
    {
        const ExactText text(c.text);
        TextScanner s = text.scanner();
        EXPECT_EQ(s.floatLiteralFollows(), c.expected) << c.text;
        // The call only looks ahead, so the caller can still choose which parser to run from the
        // same place.
        EXPECT_EQ(s.position, 0u) << c.text;
    }
    // "12" standing at the very end of a longer buffer.
    const std::string buffer = "x = 12";
    TextScanner s(buffer.data(), static_cast<uint32_t>(buffer.size()));
    // Offset 4 is the 1. The digits run up to the scanner's size, where the search for a point
    // must end.
    s.position = 4;
    EXPECT_FALSE(s.floatLiteralFollows());
    EXPECT_EQ(s.position, 4u);
}

TEST(TextScannerTest, Tokens)
{
    enum Kind
    {
        Alpha,
        Identifier,
        NonWS
    };
    struct Case
    {
        Kind kind;
        std::string text;
        bool ok;
        std::string token; // The view written, "(unset)" when it must not be written.
    };
    // On failure the kinds differ: Alpha and NonWS write an empty view, while Identifier leaves
    // the view untouched. NonWS ends at a blank, tab, line feed or carriage return, but runs on
    // over form feed and vertical tab. Bytes above 0x7F do not count as letters for Alpha.
    const Case cases[] = {
        {Alpha, "mtllib x", true, "mtllib"},
        {Alpha, "vt1", true, "vt"},
        {Alpha, "1abc", false, ""},
        {Alpha, "", false, ""},
        {Alpha, "\xc3\xa9", false, ""},
        {Identifier, "_a1 b", true, "_a1"},
        {Identifier, "x", true, "x"},
        {Identifier, "Ab_9+", true, "Ab_9"},
        {Identifier, "1a", false, "(unset)"},
        {Identifier, "", false, "(unset)"},
        {Identifier, " a", false, "(unset)"},
        {NonWS, "foo\tbar", true, "foo"},
        {NonWS, "a\nb", true, "a"},
        {NonWS, "a\rb", true, "a"},
        {NonWS, "x\f\vy z", true, "x\f\vy"},
        {NonWS, " x", false, ""},
        {NonWS, "", false, ""},
    };
    for (const Case& c : cases)
    {
        const ExactText text(c.text);
        TextScanner s = text.scanner();
        const std::string unset = "(unset)";
        // The view does not own its characters, so they sit in a named string that outlives it.
        std::string_view token(unset);
        bool ok = false;
        if (c.kind == Alpha)
            ok = s.parseAlphaToken(token);
        else if (c.kind == Identifier)
            ok = s.parseIdentifier(token);
        else
            ok = s.parseNonWSToken(token);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(std::string(token), c.token) << c.text;
        EXPECT_EQ(s.position, c.ok ? c.token.size() : 0u) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(token.data(), text.data()) << "a view into the buffer, not a copy";
        }
    }
}

TEST(TextScannerTest, LiteralMatching)
{
    struct Case
    {
        std::string text;
        uint32_t start;
        std::string literal;
        bool ok;
    };
    // "mtlfoo" shares three letters with the literal before it differs, and the position must
    // still return to 2. An empty literal matches anywhere, even at the end of the text or in an
    // empty one.
    const Case cases[] = {
        {"  mtlfoo", 2, "mtllib", false},
        {"  mtllib x", 2, "mtllib", true},
        {"mtl", 0, "mtllib", false},
        {"ab", 0, "abc", false},
        {"ab", 2, "", true},
        {"", 0, "", true},
        {"ply\n", 0, "ply", true},
        {"Ply", 0, "ply", false},
    };
    for (const Case& c : cases)
    {
        const ExactText text(c.text);
        for (const bool c_string : {false, true})
        {
            TextScanner s = text.scanner();
            s.position = c.start;
            const bool ok = c_string ? s.parseCString(c.literal.c_str()) : s.parseString(c.literal);
            EXPECT_EQ(ok, c.ok) << c.text << " / " << c.literal;
            EXPECT_EQ(s.position, c.start + (c.ok ? c.literal.size() : 0)) << c.text;
        }
    }
    // parseString compares every byte, NULs included; parseCString stops at the first.
    const ExactText nul(std::string("a\0b!", 4));
    TextScanner s = nul.scanner();
    // The difference lies after the NUL. The failure leaves the position at 0, so the next call
    // starts at the same byte.
    EXPECT_FALSE(s.parseString(std::string("a\0c", 3)));
    EXPECT_TRUE(s.parseString(std::string("a\0b", 3)));
    EXPECT_EQ(s.position, 3u);
}

TEST(TextScannerTest, WalkingANumberList)
{
    // How the readers use it: numbers with blanks skipped by hand, 1-2 as two numbers.
    const ExactText text("v 1.5 -2e1\t3f 4 1-2\r\nend");
    TextScanner s = text.scanner();
    std::string_view keyword;
    ASSERT_TRUE(s.parseAlphaToken(keyword));
    EXPECT_EQ(keyword, "v");
    std::vector<float> values;
    for (;;)
    {
        // The size test must come first, as there may be no readable byte at the position.
        while (s.position < s.size && (s.text[s.position] == ' ' || s.text[s.position] == '\t'))
            ++s.position;
        float f;
        // Failure is the normal way out: at '\r' no number starts, and the position stays there
        // for the checks below.
        if (!s.parseFloat(f))
            break;
        values.push_back(f);
    }
    // "3f" gives 3 with its suffix consumed. In "1-2" the first parse stops at the minus sign, and
    // the next one takes it as the sign of -2.
    EXPECT_EQ(values, std::vector<float>({1.5f, -20.f, 3.f, 4.f, 1.f, -2.f}));
    EXPECT_EQ(s.text[s.position], '\r');
    s.position += 2;
    EXPECT_TRUE(s.parseCString("end"));
    EXPECT_EQ(s.position, s.size);
}
