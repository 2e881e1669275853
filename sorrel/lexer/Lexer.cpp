#include "sorrel/lexer/Lexer.h"

#include "sorrel/base/SourceBuffer.h"

#include "foundation/StringUtils.h"
#include "foundation/TextScanner.h"
#include "foundation/UTF8Utils.h"

#include <string_view>

namespace Sorrel
{

namespace
{

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool isIdentifierStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Only these four: vertical tab, form feed and the other control bytes are invalid characters.
inline bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The state of one run of the lexer over one buffer: the scanner's position is the only thing
// that moves.
class LexRun
{
public:
    LexRun(const SourceBuffer& buffer_, TokenList& tokens_)
        : buffer(buffer_), text(buffer_.source.data()),
          size(static_cast<uint32_t>(buffer_.source.size())), scanner(text, size), tokens(tokens_)
    {
    }

    void run();

private:
    // The error text with the position text of the byte at index, or of the last byte when the
    // index is past it.
    [[noreturn]] void fail(const std::string& message, uint32_t index) const
    {
        const uint32_t limited = index < size ? index : (size == 0 ? 0 : size - 1);
        throw LexerExcep(message + errorContextString(buffer, limited));
    }

    template <class Token, class... Args> void add(Args&&... args)
    {
        RefPtr<TokenBase> token = new Token(std::forward<Args>(args)...);
        tokens.push_back(std::move(token));
    }

    // A punctuation token of len bytes at the position, recording index.
    template <class Token> void punctuation(uint32_t len, uint32_t index)
    {
        add<Token>(index);
        scanner.position += len;
    }

    bool nextIs(char c) const
    {
        return scanner.position + 1 < size && text[scanner.position + 1] == c;
    }

    // The bytes from index up to the next blank, for the "Next chars" of integer errors.
    std::string nonWhitespaceRun(uint32_t index) const
    {
        uint32_t end = index;
        while (end < size && !isWhitespace(text[end]))
            ++end;
        return std::string(text + index, end - index);
    }

    void skipComment();
    void lexIdentifier();
    void lexNumber();
    void lexString();
    void lexChar();
    uint32_t lexCodePoint(uint32_t u_index, std::string& out) const;

    const SourceBuffer& buffer;
    const char* const text;
    const uint32_t size;
    TextScanner scanner;
    TokenList& tokens;
};

void LexRun::run()
{
    while (scanner.position < size)
    {
        const uint32_t i = scanner.position;
        const char c = text[i];
        if (isIdentifierStart(c))
        {
            lexIdentifier();
            continue;
        }
        if (isDigit(c))
        {
            lexNumber();
            continue;
        }
        switch (c)
        {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        {
            uint32_t j = i + 1;
            while (j < size && isWhitespace(text[j]))
                ++j;
            scanner.position = j;
            break;
        }
        case '#':
            skipComment();
            break;
        case '"':
            lexString();
            break;
        case '\'':
            lexChar();
            break;
        case '-':
            if (nextIs('>'))
                punctuation<RIGHT_ARROW_Token>(2, i);
            else if (i + 1 < size && isDigit(text[i + 1]))
                lexNumber();
            else
                punctuation<MINUS_Token>(1, i);
            break;
        case '(':
            punctuation<OPEN_PARENTHESIS_Token>(1, i);
            break;
        case ')':
            punctuation<CLOSE_PARENTHESIS_Token>(1, i);
            break;
        case '*':
            punctuation<ASTERISK_Token>(1, i);
            break;
        case '+':
            punctuation<PLUS_Token>(1, i);
            break;
        case ',':
            punctuation<COMMA_Token>(1, i);
            break;
        case '.':
            punctuation<DOT_Token>(1, i);
            break;
        case '/':
            punctuation<FORWARDS_SLASH_Token>(1, i);
            break;
        case ':':
            punctuation<COLON_Token>(1, i);
            break;
        case '?':
            punctuation<QUESTION_MARK_Token>(1, i);
            break;
        case '[':
            punctuation<OPEN_SQUARE_BRACKET_Token>(1, i);
            break;
        case '\\':
            punctuation<BACK_SLASH_Token>(1, i);
            break;
        case ']':
            punctuation<CLOSE_SQUARE_BRACKET_Token>(1, i);
            break;
        case '{':
            punctuation<OPEN_BRACE_Token>(1, i);
            break;
        case '}':
            punctuation<CLOSE_BRACE_Token>(1, i);
            break;
        case '|':
            if (nextIs('|'))
                punctuation<OR_Token>(2, i);
            else
                punctuation<BITWISE_OR_Token>(1, i);
            break;
        // From here on the tokens record the byte after their first, and "<=", "<<", ">=" and
        // ">>" the byte after their second.
        case '^':
            punctuation<BITWISE_XOR_Token>(1, i + 1);
            break;
        case '!':
            if (nextIs('='))
                punctuation<NOT_EQUALS_Token>(2, i + 1);
            else
                punctuation<EXCLAMATION_MARK_Token>(1, i + 1);
            break;
        case '&':
            if (nextIs('&'))
                punctuation<AND_Token>(2, i + 1);
            else
                punctuation<BITWISE_AND_Token>(1, i + 1);
            break;
        case '=':
            if (nextIs('='))
                punctuation<DOUBLE_EQUALS_Token>(2, i + 1);
            else
                punctuation<EQUALS_Token>(1, i + 1);
            break;
        case '<':
            if (nextIs('='))
                punctuation<LESS_EQUAL_Token>(2, i + 2);
            else if (nextIs('<'))
                punctuation<LEFT_SHIFT_Token>(2, i + 2);
            else
                punctuation<LEFT_ANGLE_BRACKET_Token>(1, i + 1);
            break;
        case '>':
            if (nextIs('='))
                punctuation<GREATER_EQUAL_Token>(2, i + 2);
            else if (nextIs('>'))
                punctuation<RIGHT_SHIFT_Token>(2, i + 2);
            else
                punctuation<RIGHT_ANGLE_BRACKET_Token>(1, i + 1);
            break;
        default:
            fail("Invalid character '" + std::string(1, c) + "'.", i);
        }
    }
}

// Up to and including the line feed, or a carriage return and the line feed after it.
void LexRun::skipComment()
{
    uint32_t j = scanner.position + 1;
    while (j < size && text[j] != '\n' && text[j] != '\r')
        ++j;
    if (j < size)
        j += (text[j] == '\r' && j + 1 < size && text[j + 1] == '\n') ? 2 : 1;
    scanner.position = j;
}

void LexRun::lexIdentifier()
{
    const uint32_t start = scanner.position;
    std::string_view name;
    scanner.parseIdentifier(name); // cannot fail: the first byte is a letter or "_"
    if (name == "true")
        add<BoolLiteralToken>(true, start);
    else if (name == "false")
        add<BoolLiteralToken>(false, start);
    else
        add<IdentifierToken>(std::string(name), start);
}

// At a digit, or at a "-" followed by a digit.
void LexRun::lexNumber()
{
    const uint32_t start = scanner.position;
    if (scanner.floatLiteralFollows())
    {
        double value;
        if (!scanner.parseDouble(value))
            fail("Failed to parse real.", start);
        // The scanner takes a directly following "f" or "F" with the number (the number itself
        // never ends in one); "d" is ours to take.
        char suffix = 0;
        const char last = text[scanner.position - 1];
        if (last == 'f')
            suffix = 'f';
        else if (last != 'F' && scanner.position < size && text[scanner.position] == 'd')
        {
            suffix = 'd';
            ++scanner.position;
        }
        add<FloatLiteralToken>(value, suffix, start);
        return;
    }

    int64_t value;
    if (text[start] == '0' && nextIs('x'))
    {
        uint32_t end = start + 2;
        while (end < size && isHexDigit(text[end]))
            ++end;
        if (end == start + 2)
            fail("Failed to parse hexadecimal integer literal.", start);
        value = StringUtils::parseHexLiteral(std::string(text + start, end - start));
        scanner.position = end;
    }
    else if (!scanner.parseInt64(value))
        fail("Failed to parse int.  (Next chars '" + nonWhitespaceRun(start) + "')", start);

    const uint32_t after_digits = scanner.position;
    int32_t num_bits = 32;
    bool is_signed = true;
    if (after_digits < size && text[after_digits] == 'i')
    {
        scanner.position = after_digits + 1;
        if (!scanner.parseInt(num_bits))
            fail("Failed to parse integer suffix after 'i':.  (Next chars '" +
                     nonWhitespaceRun(scanner.position) + "')",
                 scanner.position);
    }
    else if (after_digits < size && text[after_digits] == 'u')
    {
        scanner.position = after_digits + 1;
        is_signed = false;
        if (scanner.position < size && isDigit(text[scanner.position]) &&
            !scanner.parseInt(num_bits))
            fail("Failed to parse integer suffix after 'u':.  (Next chars '" +
                     nonWhitespaceRun(scanner.position) + "')",
                 scanner.position);
    }
    if (num_bits != 16 && num_bits != 32 && num_bits != 64)
        fail("Integer must have 16, 32 or 64 bits.", after_digits);
    add<IntLiteralToken>(value, num_bits, is_signed, start);
}

void LexRun::lexString()
{
    const uint32_t start = scanner.position;
    std::string value;
    uint32_t j = start + 1;
    for (;;)
    {
        // Plain bytes are copied a run at a time, so a long literal costs one pass and the
        // string's amortised growth.
        uint32_t k = j;
        while (k < size && text[k] != '"' && text[k] != '\\')
            ++k;
        value.append(text + j, k - j);
        if (k >= size)
            fail("End of input while parsing string literal.", size - 1);
        if (text[k] == '"')
        {
            j = k + 1;
            break;
        }
        if (k + 1 >= size) // a backslash as the last byte
            fail("End of input while parsing string literal.", size - 1);
        switch (text[k + 1])
        {
        case '"':
            value.push_back('"');
            j = k + 2;
            break;
        case '\\':
            value.push_back('\\');
            j = k + 2;
            break;
        case 'n':
            value.push_back('\n');
            j = k + 2;
            break;
        case 'r':
            value.push_back('\r');
            j = k + 2;
            break;
        case 't':
            value.push_back('\t');
            j = k + 2;
            break;
        case 'u':
            j = lexCodePoint(k + 1, value);
            break;
        default:
            fail("Invalid escape character.", k + 1);
        }
    }
    scanner.position = j;
    add<StringLiteralToken>(std::move(value), start);
}

void LexRun::lexChar()
{
    const uint32_t start = scanner.position;
    const uint32_t j = start + 1;
    if (j >= size)
        fail("End of input while parsing char literal.", size - 1);
    std::string value;
    uint32_t end; // where the closing quote must stand
    if (text[j] == '\\')
    {
        if (j + 1 >= size)
            fail("End of input while parsing char literal.", size - 1);
        end = j + 2;
        switch (text[j + 1])
        {
        case '\'':
            value.push_back('\'');
            break;
        case '\\':
            value.push_back('\\');
            break;
        case 'n':
            value.push_back('\n');
            break;
        case 'r':
            value.push_back('\r');
            break;
        case 't':
            value.push_back('\t');
            break;
        case 'u':
            end = lexCodePoint(j + 1, value);
            break;
        default:
            fail("Invalid escape character.", j + 1);
        }
    }
    else
    {
        // Any byte, a single quote included: ''' is the literal holding a single quote.
        value.push_back(text[j]);
        end = j + 1;
    }
    if (end >= size || text[end] != '\'')
        fail("Error while parsing character literal, was expecting a single quote.", end);
    scanner.position = end + 1;
    add<CharLiteralToken>(std::move(value), start);
}

// The escape \u{hex digits} whose "u" is at u_index, in string and character literals alike (the
// messages say "character literal" in both). Appends the code point's UTF-8 bytes, surrogates
// encoded like any other, and returns the index after the "}".
uint32_t LexRun::lexCodePoint(uint32_t u_index, std::string& out) const
{
    const uint32_t open = u_index + 1;
    if (open >= size)
        fail("End of input while parsing char literal.", size - 1);
    if (text[open] != '{')
        fail("Error while parsing character literal, was expecting a '{'.", open);
    uint32_t close = open + 1;
    while (close < size && text[close] != '}')
    {
        if (!isHexDigit(text[close]))
            fail("Error while parsing escape sequence in character literal: invalid character '" +
                     std::string(1, text[close]) + "'.",
                 close);
        ++close;
    }
    if (close >= size)
        fail("End of input while parsing char literal.", size - 1);
    const std::string digits(text + open + 1, close - open - 1);
    const uint32_t after = close + 1;
    uint32_t code_point = 0;
    try
    {
        code_point = StringUtils::hexStringToUInt32(digits); // no digits, or more than 8, fail
    }
    catch (const StringUtilsExcep& e)
    {
        fail("Error while parsing escape sequence: " + e.what() + " ", after);
    }
    if (code_point >= 0x110000)
        fail("Invalid code point '" + digits + "'.", after);
    out += UTF8Utils::charForCodePoint(code_point);
    return after;
}

} // namespace

void Lexer::process(const SourceBuffer& buffer, TokenList& tokens)
{
    LexRun(buffer, tokens).run();
}

} // namespace Sorrel
