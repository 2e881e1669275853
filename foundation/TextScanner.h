#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// A cursor over a text buffer that it never copies: tokens come back as views
// into the buffer and numbers are parsed in place. Every parse either succeeds
// and moves past what it consumed, or fails and leaves the position where it was.
//
// Callers read and set position directly (to skip blanks or the rest of a line);
// it must stay between 0 and size. Positions are 32-bit, so one scanner covers at
// most 4 GiB of text.
class TextScanner
{
public:
    // text is not owned and must outlive the scanner and its views.
    TextScanner(const char* text_, uint32_t size_) : text(text_), position(0), size(size_) {}
    ~TextScanner() {}

    // Optional "+" or "-", then at least one decimal digit, in the int32 range
    // (the minimum only with "-").
    inline bool parseInt(int32_t& out);
    inline bool parseInt64(int64_t& out);

    // Decimal digits only, at least one, at most 4294967295. out is 0 when no
    // digit stands at the position.
    inline bool parseUnsignedInt(uint32_t& out);

    // A decimal number with optional sign, fraction and exponent; no leading
    // blanks, hexadecimal, infinity or NaN words. A directly following "f" or "F"
    // is consumed with it.
    bool parseFloat(float& out);
    bool parseDouble(double& out);

    // True when an optional sign and digits are followed by ".", "e" or "E".
    // Never moves.
    inline bool floatLiteralFollows() const;

    // A run of ASCII letters; the view is written even when the run is empty.
    inline bool parseAlphaToken(std::string_view& token_out);
    // A letter or "_", then letters, digits and "_"; the view is only written on
    // success.
    inline bool parseIdentifier(std::string_view& token_out);
    // A run of bytes other than tab, line feed, carriage return and space; the
    // view is written even when the run is empty.
    inline bool parseNonWSToken(std::string_view& token_out);

    // Whether the text at the position starts with s; consumes it when it does.
    // The empty string always matches.
    inline bool parseString(const std::string& s);
    inline bool parseCString(const char* s);

    const char* text;
    uint32_t position;
    uint32_t size;

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The shared integer grammar. digit_limit is the largest running value that
    // may still be multiplied by 10; max_positive the largest positive result.
    template <class Signed>
    bool parseSignedInteger(Signed& out, uint64_t digit_limit, uint64_t max_positive);
};

template <class Signed>
bool TextScanner::parseSignedInteger(Signed& out, uint64_t digit_limit, uint64_t max_positive)
{
    uint32_t i = position;
    if (i >= size)
        return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
    {
        negative = text[i] == '-';
        ++i;
        if (i >= size)
            return false;
    }
    const uint32_t digits_start = i;
    uint64_t value = 0; // At most digit_limit * 10 + 9, which fits.
    while (i < size && isDigit(text[i]))
    {
        if (value > digit_limit)
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        ++i;
    }
    if (i == digits_start)
        return false;
    if (value > max_positive)
    {
        if (!(negative && value == max_positive + 1))
            return false;
        out = std::numeric_limits<Signed>::min();
    }
    else
        out = negative ? -static_cast<Signed>(value) : static_cast<Signed>(value);
    position = i;
    return true;
}

bool TextScanner::parseInt(int32_t& out)
{
    return parseSignedInteger(out, 214748364u, 2147483647u);
}

bool TextScanner::parseInt64(int64_t& out)
{
    return parseSignedInteger(out, 922337203685477580ull, 9223372036854775807ull);
}

bool TextScanner::parseUnsignedInt(uint32_t& out)
{
    uint32_t i = position;
    uint64_t value = 0;
    while (i < size && isDigit(text[i]))
    {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > 4294967295ull)
            return false;
        ++i;
    }
    if (i == position)
    {
        out = 0;
        return false;
    }
    out = static_cast<uint32_t>(value);
    position = i;
    return true;
}

bool TextScanner::floatLiteralFollows() const
{
    uint32_t i = position;
    if (i < size && (text[i] == '+' || text[i] == '-'))
        ++i;
    const uint32_t digits_start = i;
    while (i < size && isDigit(text[i]))
        ++i;
    if (i == digits_start || i >= size)
        return false;
    return text[i] == '.' || text[i] == 'e' || text[i] == 'E';
}

bool TextScanner::parseAlphaToken(std::string_view& token_out)
{
    uint32_t i = position;
    while (i < size && isAlpha(text[i]))
        ++i;
    token_out = std::string_view(text + position, i - position);
    position = i;
    return !token_out.empty();
}

bool TextScanner::parseIdentifier(std::string_view& token_out)
{
    uint32_t i = position;
    if (i >= size || !(isAlpha(text[i]) || text[i] == '_'))
        return false;
    ++i;
    while (i < size && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '_'))
        ++i;
    token_out = std::string_view(text + position, i - position);
    position = i;
    return true;
}

bool TextScanner::parseNonWSToken(std::string_view& token_out)
{
    uint32_t i = position;
    while (i < size && !isWhitespace(text[i]))
        ++i;
    token_out = std::string_view(text + position, i - position);
    position = i;
    return !token_out.empty();
}

bool TextScanner::parseString(const std::string& s)
{
    if (s.size() > size - position)
        return false;
    for (size_t k = 0; k < s.size(); ++k)
        if (text[position + k] != s[k])
            return false;
    position += static_cast<uint32_t>(s.size());
    return true;
}

bool TextScanner::parseCString(const char* s)
{
    uint32_t i = position;
    for (; *s != '\0'; ++s, ++i)
        if (i >= size || text[i] != *s)
            return false;
    position = i;
    return true;
}
