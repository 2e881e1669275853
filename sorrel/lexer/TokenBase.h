#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Sorrel
{

// One unit of Sorrel source as the lexer cuts it. The kind code says what the token is (each
// class has its own, as KIND), and char_index is the byte index the lexer recorded for it: the
// first byte for most kinds, one or two bytes later for some operators (see Lexer). Tokens are
// immutable; the count is not atomic (one compiling thread).
class TokenBase : public RefCounted
{
public:
    TokenBase(uint32_t char_index_, int32_t kind_) : char_index(char_index_), kind(kind_) {}
    ~TokenBase() override {}

    const uint32_t char_index;
    const int32_t kind;
};

// What the lexer appends to and the parser reads by index.
typedef std::vector<RefPtr<TokenBase>> TokenList;

class FloatLiteralToken final : public TokenBase
{
public:
    static constexpr int32_t KIND = 0;
    // suffix: 'f' (single precision asked for), 'd' (double precision) or 0 (not said).
    FloatLiteralToken(double value_, char suffix_, uint32_t char_index_)
        : TokenBase(char_index_, KIND), value(value_), suffix(suffix_)
    {
    }

    const double value;
    const char suffix;
};

class IntLiteralToken final : public TokenBase
{
public:
    static constexpr int32_t KIND = 1;
    // num_bits and is_signed come from an "i" or "u" suffix: 32 and signed without one. The value
    // is not checked against the width.
    IntLiteralToken(int64_t value_, int32_t num_bits_, bool is_signed_, uint32_t char_index_)
        : TokenBase(char_index_, KIND), value(value_), num_bits(num_bits_), is_signed(is_signed_)
    {
    }

    const int64_t value;
    const int32_t num_bits;
    const bool is_signed;
};

class BoolLiteralToken final : public TokenBase
{
public:
    static constexpr int32_t KIND = 2;
    BoolLiteralToken(bool value_, uint32_t char_index_)
        : TokenBase(char_index_, KIND), value(value_)
    {
    }

    const bool value;
};

// The bytes between the quotes with the escapes resolved.
class StringLiteralToken final : public TokenBase
{
public:
    static constexpr int32_t KIND = 3;
    StringLiteralToken(std::string value_, uint32_t char_index_)
        : TokenBase(char_index_, KIND), value(std::move(value_))
    {
    }

    const std::string value;
};

// One byte, or the 1 to 4 UTF-8 bytes of one escape.
class CharLiteralToken final : public TokenBase
{
public:
    static constexpr int32_t KIND = 4;
    CharLiteralToken(std::string value_, uint32_t char_index_)
        : TokenBase(char_index_, KIND), value(std::move(value_))
    {
    }

    const std::string value;
};

// Every name, the keywords included: the parser tells keywords by their text.
class IdentifierToken final : public TokenBase
{
public:
    static constexpr int32_t KIND = 5;
    IdentifierToken(std::string name_, uint32_t char_index_)
        : TokenBase(char_index_, KIND), name(std::move(name_))
    {
    }

    const std::string name;
};

// The punctuation and operator tokens carry nothing but their kind; each kind is a class of its
// own, so that a token's class alone says what it is.
template <int32_t Kind> class PunctuationToken final : public TokenBase
{
public:
    static constexpr int32_t KIND = Kind;
    explicit PunctuationToken(uint32_t char_index_) : TokenBase(char_index_, KIND) {}
};

typedef PunctuationToken<10> COMMA_Token;                // ","
typedef PunctuationToken<11> OPEN_PARENTHESIS_Token;     // "("
typedef PunctuationToken<12> CLOSE_PARENTHESIS_Token;    // ")"
typedef PunctuationToken<13> OPEN_BRACE_Token;           // "{"
typedef PunctuationToken<14> CLOSE_BRACE_Token;          // "}"
typedef PunctuationToken<15> OPEN_SQUARE_BRACKET_Token;  // "["
typedef PunctuationToken<16> CLOSE_SQUARE_BRACKET_Token; // "]"
typedef PunctuationToken<17> COLON_Token;                // ":"
typedef PunctuationToken<18> RIGHT_ARROW_Token;          // "->"
typedef PunctuationToken<19> EQUALS_Token;               // "="
typedef PunctuationToken<20> PLUS_Token;                 // "+"
typedef PunctuationToken<21> MINUS_Token;                // "-"
typedef PunctuationToken<22> FORWARDS_SLASH_Token;       // "/"
typedef PunctuationToken<23> BACK_SLASH_Token;           // a backslash
typedef PunctuationToken<24> ASTERISK_Token;             // "*"
typedef PunctuationToken<25> LEFT_ANGLE_BRACKET_Token;   // "<"
typedef PunctuationToken<26> RIGHT_ANGLE_BRACKET_Token;  // ">"
typedef PunctuationToken<27> LESS_EQUAL_Token;           // "<="
typedef PunctuationToken<28> GREATER_EQUAL_Token;        // ">="
typedef PunctuationToken<29> DOUBLE_EQUALS_Token;        // "=="
typedef PunctuationToken<30> NOT_EQUALS_Token;           // "!="
typedef PunctuationToken<31> AND_Token;                  // "&&"
typedef PunctuationToken<32> OR_Token;                   // "||"
typedef PunctuationToken<33> EXCLAMATION_MARK_Token;     // "!"
typedef PunctuationToken<34> DOT_Token;                  // "."
typedef PunctuationToken<35> QUESTION_MARK_Token;        // "?"
typedef PunctuationToken<36> BITWISE_AND_Token;          // "&"
typedef PunctuationToken<37> BITWISE_OR_Token;           // "|"
typedef PunctuationToken<38> BITWISE_XOR_Token;          // "^"
typedef PunctuationToken<39> LEFT_SHIFT_Token;           // "<<"
typedef PunctuationToken<40> RIGHT_SHIFT_Token;          // ">>"

// The printed name of a punctuation or operator kind ("COMMA", "LEFT_SHIFT_TOKEN", ...) for
// error messages; "[Unknown]" for every other kind, the literal and identifier kinds included.
std::string tokenName(int32_t kind);

// A new punctuation or operator token (kinds 10 to 40) at the index; null for any other kind.
RefPtr<TokenBase> makeTokenObject(int32_t kind, uint32_t char_index);

} // namespace Sorrel
