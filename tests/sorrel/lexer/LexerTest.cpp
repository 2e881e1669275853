/*
 * Checks the lexer by writing its tokens as text and comparing that with expected text, and by
 * setting its real numbers and code point escapes against strtod and Python. lex() runs one source
 * and returns the tokens made before an error together with the message; describe() writes a token
 * as class, payload and recorded index. A large table of sources rests on these two. The bulk
 * tests join thousands of generated literals into one buffer, lex it in a single call and compare
 * by position, so the token count must match before the pairs are read. Their seeds are fixed.
 */
#include "sorrel/lexer/Lexer.h"

#include "sorrel/base/SourceBuffer.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Sorrel;

namespace
{

// Bytes outside printable ASCII as \xHH, so that expectations and failures read plainly.
std::string escaped(const std::string& s)
{
    std::string out;
    // The unsigned type matters: as a signed char, byte 0x80 would be negative and %02X would
    // print FFFFFF80. The backslash is escaped too, as \x5C, so it cannot be mistaken for the
    // start of another escape.
    for (unsigned char c : s)
    {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out.push_back(static_cast<char>(c));
        else
        {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// One token as text: its class with its payload, and "@" with the recorded index. The class is
// checked against the kind code on the way.
std::string describe(const TokenBase& t)
{
    // Literals and identifiers are told apart by dynamic_cast and printed with their payload; any
    // other token is printed by the name of its kind. If class and kind do not fit, a message
    // replaces the whole text, and the caller's comparison fails.
    std::string s;
    char buf[64];
    if (const auto* f = dynamic_cast<const FloatLiteralToken*>(&t))
    {
        // 17 significant digits tell any two finite doubles apart, so a value off by one bit
        // changes the text. A suffix of 0 means that none is recorded, and shows as "-".
        std::snprintf(buf, sizeof(buf), "float(%.17g,%c)", f->value, f->suffix ? f->suffix : '-');
        s = buf;
    }
    else if (const auto* i = dynamic_cast<const IntLiteralToken*>(&t))
        s = "int(" + std::to_string(i->value) + "," + std::to_string(i->num_bits) + "," +
            (i->is_signed ? "s" : "u") + ")";
    else if (const auto* b = dynamic_cast<const BoolLiteralToken*>(&t))
        s = b->value ? "bool(true)" : "bool(false)";
    else if (const auto* str = dynamic_cast<const StringLiteralToken*>(&t))
        s = "str(" + escaped(str->value) + ")";
    else if (const auto* c = dynamic_cast<const CharLiteralToken*>(&t))
        s = "char(" + escaped(c->value) + ")";
    else if (const auto* id = dynamic_cast<const IdentifierToken*>(&t))
        s = "id(" + id->name + ")";
    else
    {
        // These tokens have no cast of their own above, so a second token is made from the same
        // kind and the dynamic types are compared. A null result counts as a mismatch too.
        const RefPtr<TokenBase> same_kind = makeTokenObject(t.kind, 0);
        const TokenBase* made = same_kind.getPointer();
        if (made == nullptr || typeid(*made) != typeid(t))
            return "class does not match kind " + std::to_string(t.kind);
        s = tokenName(t.kind);
    }
    // Runs parallel to classes below: entry k of one belongs to entry k of the other. Another
    // literal class needs an entry in both and a higher loop bound.
    const int32_t literal_kinds[] = {FloatLiteralToken::KIND, IntLiteralToken::KIND,
                                     BoolLiteralToken::KIND,  StringLiteralToken::KIND,
                                     CharLiteralToken::KIND,  IdentifierToken::KIND};
    // The first parenthesis ends the class name, even if a string payload contains more of them.
    const size_t paren = s.find('(');
    if (paren != std::string::npos)
    {
        const std::string cls = s.substr(0, paren);
        const char* const classes[] = {"float", "int", "bool", "str", "char", "id"};
        for (int k = 0; k < 6; ++k)
            if (cls == classes[k] && t.kind != literal_kinds[k])
                return "class does not match kind " + std::to_string(t.kind);
    }
    return s + "@" + std::to_string(t.char_index);
}

struct LexResult
{
    std::vector<std::string> tokens;
    std::string error; // empty when no error
};

LexResult lex(const std::string& text)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("src", text);
    // Declared outside the try and filled by reference, so the tokens made before a throw are
    // still there to be described.
    TokenList tokens;
    LexResult r;
    try
    {
        Lexer::process(*buffer, tokens);
    }
    catch (const LexerExcep& e)
    {
        r.error = e.what();
    }
    for (const RefPtr<TokenBase>& t : tokens)
    {
        r.tokens.push_back(describe(*t));
        // The list must be the sole owner of its tokens. t is a reference, so the loop adds no
        // count of its own.
        EXPECT_EQ(t->getRefCount(), 1);
    }
    return r;
}

// The position text of the one-line source "src" with the caret at column.
std::string at(const std::string& line, size_t column)
{
    // column counts bytes from 0, so at("a b $", 4) puts four spaces before the caret. This fits
    // only if no tab precedes the caret, because the message repeats such tabs in the caret line,
    // as the table's "def f()" case expects.
    return "\nsrc, line 1:\n" + line + "\n" + std::string(column, ' ') + "^";
}

struct Case
{
    // A std::string and not a char pointer, so that a source can hold a zero byte, as the case
    // built with an explicit length of 1 does.
    std::string source;
    std::vector<std::string> tokens; // also those made before an error
    std::string error;
};

} // namespace

// A source that fails must still deliver the tokens before the failure: "a b $" gives a and b. A
// literal that fails leaves no token of its own, so "7i" expects an empty list.
TEST(LexerTest, SourceToTokensOrMessage)
{
    // The index is not the start for every kind: "a!=b" has NOT_EQUALS at 2, one past its start,
    // and "<<=" has the shift at 2, just past its last byte, while "||" keeps 0. A minus directly
    // before a digit belongs to the number, so "x-1" has no MINUS but "x - 1" has one. This also
    // lets -9223372036854775808 through, whose digits alone exceed the signed range. The bit count
    // is recorded beside the value and does not limit it: "70000i16" stays 70000.
    const Case cases[] = {
        // White space and comments.
        {"", {}, ""},
        {" \t\r\n  # only a comment\n\n#and one at the end", {}, ""},
        {"a#b\nc", {"id(a)@0", "id(c)@4"}, ""},
        {"a#b\r\nc", {"id(a)@0", "id(c)@5"}, ""},
        {"a#b\rc", {"id(a)@0", "id(c)@4"}, ""},
        {"a#b", {"id(a)@0"}, ""},
        {"a\x0B", {"id(a)@0"}, "Invalid character '\x0B'." + at("a\x0B", 1)},
        {"a\x0C", {"id(a)@0"}, "Invalid character '\x0C'." + at("a\x0C", 1)},
        // Minus signs and arrows.
        {"x-1", {"id(x)@0", "int(-1,32,s)@1"}, ""},
        {"x - 1", {"id(x)@0", "MINUS@2", "int(1,32,s)@4"}, ""},
        {"x->y", {"id(x)@0", "RIGHT_ARROW@1", "id(y)@3"}, ""},
        {"-", {"MINUS@0"}, ""},
        {"-x", {"MINUS@0", "id(x)@1"}, ""},
        {"-->", {"MINUS@0", "RIGHT_ARROW@1"}, ""},
        // Real literals.
        {"1.5", {"float(1.5,-)@0"}, ""},
        {"1.", {"float(1,-)@0"}, ""},
        {".5", {"DOT@0", "int(5,32,s)@1"}, ""},
        {"1e10", {"float(10000000000,-)@0"}, ""},
        {"1E10", {"float(10000000000,-)@0"}, ""},
        {"1e", {"float(1,-)@0", "id(e)@1"}, ""},
        {"1.5e+", {"float(1.5,-)@0", "id(e)@3", "PLUS@4"}, ""},
        {"-1.5e-3", {"float(-0.0015,-)@0"}, ""},
        {"1e999 -1e999", {"float(inf,-)@0", "float(-inf,-)@6"}, ""},
        {"2.0f", {"float(2,f)@0"}, ""},
        {"2.0d", {"float(2,d)@0"}, ""},
        {"2.0F", {"float(2,-)@0"}, ""},
        {"2.0", {"float(2,-)@0"}, ""},
        {"3.f", {"float(3,f)@0"}, ""},
        {"1.5fd", {"float(1.5,f)@0", "id(d)@4"}, ""},
        {"1.5Fd", {"float(1.5,-)@0", "id(d)@4"}, ""},
        {"1.5e2d+", {"float(150,d)@0", "PLUS@6"}, ""},
        // Integer literals and their suffixes.
        {"7", {"int(7,32,s)@0"}, ""},
        {"7u", {"int(7,32,u)@0"}, ""},
        {"7u16", {"int(7,16,u)@0"}, ""},
        {"7u64", {"int(7,64,u)@0"}, ""},
        {"7i64", {"int(7,64,s)@0"}, ""},
        {"-5i16", {"int(-5,16,s)@0"}, ""},
        {"70000i16", {"int(70000,16,s)@0"}, ""},
        {"7u-1", {"int(7,32,u)@0", "int(-1,32,s)@2"}, ""},
        {"7ux", {"int(7,32,u)@0", "id(x)@2"}, ""},
        {"7i", {}, "Failed to parse integer suffix after 'i':.  (Next chars '')" + at("7i", 1)},
        {"7i8", {}, "Integer must have 16, 32 or 64 bits." + at("7i8", 1)},
        {"7u8", {}, "Integer must have 16, 32 or 64 bits." + at("7u8", 1)},
        {"7i-16", {}, "Integer must have 16, 32 or 64 bits." + at("7i-16", 1)},
        {"a 7in",
         {"id(a)@0"},
         "Failed to parse integer suffix after 'i':.  (Next chars 'n')" + at("a 7in", 4)},
        {"7i 16",
         {},
         "Failed to parse integer suffix after 'i':.  (Next chars '')" + at("7i 16", 2)},
        {"7u99999999999 x",
         {},
         "Failed to parse integer suffix after 'u':.  (Next chars '99999999999')" +
             at("7u99999999999 x", 2)},
        {"7 in", {"int(7,32,s)@0", "id(in)@2"}, ""},
        {"5x", {"int(5,32,s)@0", "id(x)@1"}, ""},
        // Hexadecimal literals: digits accumulated in 32 bits.
        {"0x1F", {"int(31,32,s)@0"}, ""},
        {"0xff", {"int(255,32,s)@0"}, ""},
        {"0xFFFFFFFF", {"int(4294967295,32,s)@0"}, ""},
        {"0x1FFFFFFFF", {"int(4294967295,32,s)@0"}, ""},
        {"0x123456789ABCDEF0", {"int(2596069104,32,s)@0"}, ""},
        {"0x123456789ABCDEF01", {"int(0,32,s)@0"}, ""},
        {"0x1fu16", {"int(31,16,u)@0"}, ""},
        {"0X1F", {"int(0,32,s)@0", "id(X1F)@1"}, ""},
        {"0x ", {}, "Failed to parse hexadecimal integer literal." + at("0x ", 0)},
        {"y 0xg", {"id(y)@0"}, "Failed to parse hexadecimal integer literal." + at("y 0xg", 2)},
        {"-0x1", {"int(0,32,s)@0", "id(x1)@2"}, ""},
        // The 64-bit range.
        {"9223372036854775807", {"int(9223372036854775807,32,s)@0"}, ""},
        {"-9223372036854775808", {"int(-9223372036854775808,32,s)@0"}, ""},
        {"9223372036854775808",
         {},
         "Failed to parse int.  (Next chars '9223372036854775808')" + at("9223372036854775808", 0)},
        {"x -9223372036854775809+1\ty",
         {"id(x)@0"},
         "Failed to parse int.  (Next chars '-9223372036854775809+1')" +
             at("x -9223372036854775809+1\ty", 2)},
        // String literals.
        {"\"a\\tb\"", {"str(a\\x09b)@0"}, ""},
        {"x\"\\\"\\\\\\n\\r\\t\"", {"id(x)@0", "str(\"\\x5C\\x0A\\x0D\\x09)@1"}, ""},
        {"\"\\u{48}\"", {"str(H)@0"}, ""},
        {"\"\\u{e9}\\u{00E9}\"", {"str(\\xC3\\xA9\\xC3\\xA9)@0"}, ""},
        {"\"a\nb\"", {"str(a\\x0Ab)@0"}, ""},
        {"\"\"", {"str()@0"}, ""},
        {"\"#\"", {"str(#)@0"}, ""},
        {"\"\\u{110000}\"", {}, "Invalid code point '110000'." + at("\"\\u{110000}\"", 11)},
        {"\"\\u{10FFFF}\"", {"str(\\xF4\\x8F\\xBF\\xBF)@0"}, ""},
        {"\"\\u{}\"",
         {},
         "Error while parsing escape sequence: Failed to convert '', string was empty. " +
             at("\"\\u{}\"", 5)},
        {"\"\\u{123456789}\"",
         {},
         "Error while parsing escape sequence: Failed to convert '123456789', string was too "
         "long. " +
             at("\"\\u{123456789}\"", 14)},
        {"\"\\u{}",
         {},
         "Error while parsing escape sequence: Failed to convert '', string was empty. " +
             at("\"\\u{}", 4)},
        {"\"\\u{12g}\"",
         {},
         "Error while parsing escape sequence in character literal: invalid character 'g'." +
             at("\"\\u{12g}\"", 6)},
        {"\"\\u12\"",
         {},
         "Error while parsing character literal, was expecting a '{'." + at("\"\\u12\"", 3)},
        {"\"\\u{12", {}, "End of input while parsing char literal." + at("\"\\u{12", 5)},
        {"\"\\u", {}, "End of input while parsing char literal." + at("\"\\u", 2)},
        {"\"\\q\"", {}, "Invalid escape character." + at("\"\\q\"", 2)},
        {"\"\\'\"", {}, "Invalid escape character." + at("\"\\'\"", 2)},
        {"a \"abc", {"id(a)@0"}, "End of input while parsing string literal." + at("a \"abc", 5)},
        {"\"ab\\", {}, "End of input while parsing string literal." + at("\"ab\\", 3)},
        {"\"", {}, "End of input while parsing string literal." + at("\"", 0)},
        // Character literals.
        {"'a'", {"char(a)@0"}, ""},
        {"'\\n'", {"char(\\x0A)@0"}, ""},
        {"'\\''", {"char(')@0"}, ""},
        {"'\\\\'", {"char(\\x5C)@0"}, ""},
        {"'\"'", {"char(\")@0"}, ""},
        {"'\\u{e9}'", {"char(\\xC3\\xA9)@0"}, ""},
        {"'''", {"char(')@0"}, ""},
        {"'ab'",
         {},
         "Error while parsing character literal, was expecting a single quote." + at("'ab'", 2)},
        {"'' ",
         {},
         "Error while parsing character literal, was expecting a single quote." + at("'' ", 2)},
        {"'\xC3\xA9'",
         {},
         "Error while parsing character literal, was expecting a single quote." +
             at("'\xC3\xA9'", 2)},
        {"'a",
         {},
         "Error while parsing character literal, was expecting a single quote." + at("'a", 1)},
        {"'\\\"'", {}, "Invalid escape character." + at("'\\\"'", 2)},
        {"'\\q'", {}, "Invalid escape character." + at("'\\q'", 2)},
        {"'", {}, "End of input while parsing char literal." + at("'", 0)},
        {"'\\", {}, "End of input while parsing char literal." + at("'\\", 1)},
        {"'\\u{110000}'", {}, "Invalid code point '110000'." + at("'\\u{110000}'", 11)},
        // Invalid bytes.
        {"$", {}, "Invalid character '$'." + at("$", 0)},
        {"a b $", {"id(a)@0", "id(b)@2"}, "Invalid character '$'." + at("a b $", 4)},
        {"x\x80", {"id(x)@0"}, "Invalid character '\x80'." + at("x\x80", 1)},
        {"\xFF", {}, "Invalid character '\xFF'." + at("\xFF", 0)},
        {"%", {}, "Invalid character '%'." + at("%", 0)},
        {";", {}, "Invalid character ';'." + at(";", 0)},
        {"@", {}, "Invalid character '@'." + at("@", 0)},
        {"`", {}, "Invalid character '`'." + at("`", 0)},
        {"~", {}, "Invalid character '~'." + at("~", 0)},
        {std::string("\0", 1),
         {},
         "Invalid character '" + std::string("\0", 1) + "'." + at(std::string("\0", 1), 0)},
        {"def f() :\n\tx $",
         {"id(def)@0", "id(f)@4", "OPEN_PARENTHESIS@5", "CLOSE_PARENTHESIS@6", "COLON@8",
          "id(x)@11"},
         "Invalid character '$'.\nsrc, line 2:\n\tx $\n\t  ^"},
        // Identifiers and the two bool words.
        {"truex True true false _a1 b_2",
         {"id(truex)@0", "id(True)@6", "bool(true)@11", "bool(false)@16", "id(_a1)@22",
          "id(b_2)@26"},
         ""},
        // Punctuation, and the indices each kind records.
        {"( ) * + , . / : ? [ \\ ] { }",
         {"OPEN_PARENTHESIS@0", "CLOSE_PARENTHESIS@2", "ASTERISK@4", "PLUS@6", "COMMA@8", "DOT@10",
          "FORWARDS_SLASH@12", "COLON@14", "QUESTION_MARK_TOKEN@16", "OPEN_SQUARE_BRACKET@18",
          "BACK_SLASH@20", "CLOSE_SQUARE_BRACKET@22", "OPEN_BRACE@24", "CLOSE_BRACE@26"},
         ""},
        {"|| | ^ ! != & && = ==",
         {"OR@0", "BITWISE_OR_TOKEN@3", "BITWISE_XOR_TOKEN@6", "EXCLAMATION_MARK@8",
          "NOT_EQUALS@10", "BITWISE_AND_TOKEN@13", "AND@15", "EQUALS@18", "DOUBLE_EQUALS@20"},
         ""},
        {"< <= << > >= >>",
         {"LEFT_ANGLE_BRACKET@1", "LESS_EQUAL@4", "LEFT_SHIFT_TOKEN@7", "RIGHT_ANGLE_BRACKET@9",
          "GREATER_EQUAL@12", "RIGHT_SHIFT_TOKEN@15"},
         ""},
        {"<<=", {"LEFT_SHIFT_TOKEN@2", "EQUALS@3"}, ""},
        {"a!=b", {"id(a)@0", "NOT_EQUALS@2", "id(b)@3"}, ""},
        {"|||", {"OR@0", "BITWISE_OR_TOKEN@2"}, ""},
        {"===", {"DOUBLE_EQUALS@1", "EQUALS@3"}, ""},
        {"^", {"BITWISE_XOR_TOKEN@1"}, ""},
        {">", {"RIGHT_ANGLE_BRACKET@1"}, ""},
        {">>", {"RIGHT_SHIFT_TOKEN@2"}, ""},
    };
    for (const Case& c : cases)
    {
        const LexResult r = lex(c.source);
        // The source is printed escaped, as some cases hold control or non-ASCII bytes.
        EXPECT_EQ(r.tokens, c.tokens) << "source: " << escaped(c.source);
        EXPECT_EQ(r.error, c.error) << "source: " << escaped(c.source);
    }
}

TEST(LexerTest, ErrorPositionsOnLaterLines)
{
    const std::string source = "def f(float x) float :\n  x +\n\t\"unterminated\n";
    // The last byte is the final line feed, which belongs to line 3.
    EXPECT_EQ(lex(source).error, "End of input while parsing string literal.\nsrc, line 3:\n\t"
                                 "\"unterminated\n\t" +
                                     std::string(13, ' ') + "^");
}

// Lexer::process adds to the list without clearing it, and indices count from the start of each
// buffer: b is at 0 although a, also at 0, stands before it. The failure on "$" keeps all three
// tokens and names the second buffer.
TEST(LexerTest, AppendsBehindTokensAlreadyInTheList)
{
    const RefPtr<SourceBuffer> first = new SourceBuffer("first", "a");
    const RefPtr<SourceBuffer> second = new SourceBuffer("second", "b 1 $");
    TokenList tokens;
    Lexer::process(*first, tokens);
    try
    {
        Lexer::process(*second, tokens);
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const BaseException& e) // a LexerExcep is a BaseException
    {
        EXPECT_EQ(e.what(), "Invalid character '$'.\nsecond, line 1:\nb 1 $\n    ^");
    }
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(describe(*tokens[0]), "id(a)@0");
    EXPECT_EQ(describe(*tokens[1]), "id(b)@0");
    EXPECT_EQ(describe(*tokens[2]), "int(1,32,s)@2");
}

namespace
{

// n may be 0 and then gives an empty string, which the caller uses for a point with nothing behind
// it, as in "7.". Leading zeros are possible.
std::string digits(std::mt19937_64& rng, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
}

// A decimal real literal as the lexer reads one: an optional "-", digits, then a point with or
// without digits after it and an optional exponent, or an exponent alone.
std::string randomRealLiteral(std::mt19937_64& rng)
{
    const unsigned form = rng() % 8;
    if (form < 2)
    {
        // Every binary exponent, subnormals included, to 1 to 40 significant digits.
        uint64_t bits;
        double x;
        // Bits with a full exponent field are an infinity or a NaN, which no literal spells. About
        // 1 draw in 2048 is repeated for this.
        do
        {
            bits = rng();
            std::memcpy(&x, &bits, 8);
        } while (!std::isfinite(x));
        // The longest text is a sign, a digit, a point, 39 digits and an exponent such as e-308:
        // 47 characters and the final zero.
        char buf[96];
        std::snprintf(buf, sizeof(buf), "%.*e", static_cast<int>(rng() % 40), x);
        return buf;
    }
    std::string s = rng() % 3 == 0 ? "-" : "";
    const unsigned length_class = rng() % 20;
    // Of 20 classes, 12 give 1 to 3 digits, 5 give 1 to 25, 2 give 20 to 419 and the last gives
    // 400 to 1199. A 64-bit integer holds any 19 digits but not any 20, and digits far behind
    // those can still decide the rounding.
    const size_t int_digits = length_class < 12   ? 1 + rng() % 3
                              : length_class < 17 ? 1 + rng() % 25
                              : length_class < 19 ? 20 + rng() % 400
                                                  : 400 + rng() % 800; // long mantissas
    s += digits(rng, int_digits);
    const bool point = rng() % 4 != 0;
    if (point)
    {
        s += ".";
        s += digits(rng, rng() % 2 ? rng() % 6 : rng() % 40);
    }
    // A literal without a point must get an exponent; otherwise it would be read as an integer,
    // and the test's cast to FloatLiteralToken would give null.
    if (!point || rng() % 2)
    {
        s += rng() % 2 ? "e" : "E";
        const unsigned sign = rng() % 3;
        s += sign == 0 ? "" : sign == 1 ? "+" : "-";
        // Six in ten exponents are below 30, three lie in 280 to 339, around the double limits
        // near 1e308 and 5e-324, and one ranges up to 99999.
        const unsigned exponent_class = rng() % 10;
        // Up to overflow to infinity and underflow to zero, and far past both.
        s += std::to_string(exponent_class < 6   ? rng() % 30
                            : exponent_class < 9 ? 280 + rng() % 60
                                                 : rng() % 100000);
    }
    return s;
}

} // namespace

TEST(LexerTest, RealLiteralsAreTheDoublesStrtodGives)
{
    std::mt19937_64 rng(20240601);
    std::vector<std::string> literals;
    std::vector<uint32_t> starts;
    std::string source;
    for (int i = 0; i < 100000; ++i)
    {
        literals.push_back(randomRealLiteral(rng));
        // Taken before the literal is appended, so it is the byte offset of the first character, a
        // leading minus included, which char_index must equal.
        starts.push_back(static_cast<uint32_t>(source.size()));
        source += literals.back();
        // The separator keeps neighbours apart: 1.5 followed directly by 20 would lex as one
        // number.
        source += i % 16 == 15 ? "\n" : " ";
    }
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("reals", source);
    TokenList tokens;
    Lexer::process(*buffer, tokens);
    ASSERT_EQ(tokens.size(), literals.size());
    int mismatches = 0;
    // Stops after ten mismatches, so that a systematic error does not flood the output.
    for (size_t i = 0; i < literals.size() && mismatches < 10; ++i)
    {
        const auto* token = dynamic_cast<const FloatLiteralToken*>(tokens[i].getPointer());
        ASSERT_NE(token, nullptr) << literals[i];
        EXPECT_EQ(token->char_index, starts[i]);
        EXPECT_EQ(token->suffix, 0);
        char* end = nullptr;
        const double expected = std::strtod(literals[i].c_str(), &end);
        // strtod has to consume the whole literal, or expected would be the value of a prefix
        // only.
        ASSERT_EQ(end, literals[i].c_str() + literals[i].size()) << literals[i];
        // The bits are compared because == takes -0.0 and 0.0 as equal and would miss a sign lost
        // on a literal that underflows, such as -1e-99999.
        uint64_t got_bits, expected_bits;
        std::memcpy(&got_bits, &token->value, 8);
        std::memcpy(&expected_bits, &expected, 8);
        if (got_bits != expected_bits)
        {
            ++mismatches;
            ADD_FAILURE() << literals[i] << ": lexed " << token->value << ", strtod " << expected;
        }
    }
}

TEST(LexerTest, CodePointEscapesAreUTF8WithSurrogatesEncodedLikeOthers)
{
    // Both sides of each change in encoded length (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000) and of
    // the surrogate range 0xD800 to 0xDFFF, up to the last code point, 0x10FFFF.
    std::vector<uint32_t> code_points = {0,      1,      0x7F,    0x80,     0x7FF,   0x800,
                                         0xD7FF, 0xD800, 0xDBFF,  0xDC00,   0xDFFF,  0xE000,
                                         0xFFFD, 0xFFFF, 0x10000, 0x10FFFE, 0x10FFFF};
    std::mt19937_64 rng(75);
    // One draw in four is forced to be a surrogate. Drawn evenly from the whole range, they would
    // be only 2048 of 1114112, or 1 in 544.
    while (code_points.size() < 4000)
        code_points.push_back(rng() % 4 == 0 ? 0xD800 + static_cast<uint32_t>(rng() % 0x800)
                                             : static_cast<uint32_t>(rng() % 0x110000));

    // Each escape as a string or a character literal, in either case, with leading zeros.
    std::string source;
    for (size_t i = 0; i < code_points.size(); ++i)
    {
        char hex[16];
        std::snprintf(hex, sizeof(hex), rng() % 2 ? "%x" : "%X", code_points[i]);
        // Up to two zeros and six digits make eight at most; the table above expects nine digits
        // to be refused as too long.
        std::string escape = "\\u{" + std::string(rng() % 3, '0') + hex + "}";
        // Odd positions become character literals and even ones strings. The check below picks the
        // token class by the same parity, so the two must change together.
        source += i % 2 ? "'" + escape + "'" : "\"" + escape + "\"";
        source += " ";
    }
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("escapes", source);
    TokenList tokens;
    Lexer::process(*buffer, tokens);
    ASSERT_EQ(tokens.size(), code_points.size());

    std::ostringstream cmd;
    // The numbers go to Python in decimal, with a trailing comma that its lists allow.
    // surrogatepass is needed because the plain utf-8 codec raises an error on surrogates. One
    // line comes back per code point, in the same order.
    cmd << "/usr/bin/python3 -c \"for c in [";
    for (uint32_t c : code_points)
        cmd << c << ",";
    cmd << "]: print(chr(c).encode('utf-8', 'surrogatepass').hex())\"";
    const ExternalTool::Result python = ExternalTool::run(cmd.str());
    ASSERT_EQ(python.exit_status, 0);
    std::istringstream lines(python.output);
    for (size_t i = 0; i < code_points.size(); ++i)
    {
        std::string expected_hex;
        ASSERT_TRUE(std::getline(lines, expected_hex));
        const std::string& value = i % 2
                                       ? dynamic_cast<const CharLiteralToken&>(*tokens[i]).value
                                       : dynamic_cast<const StringLiteralToken&>(*tokens[i]).value;
        // Lowercase with two digits per byte, to match Python's hex(): 0xE9 gives c3a9 and 0xD800
        // gives eda080. Code point 0 is one zero byte and gives 00, not an empty text.
        std::string got_hex;
        for (unsigned char b : value)
        {
            char buf[4];
            std::snprintf(buf, sizeof(buf), "%02x", b);
            got_hex += buf;
        }
        EXPECT_EQ(got_hex, expected_hex) << "code point " << code_points[i];
    }
}
