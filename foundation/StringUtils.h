#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Thrown by every failing function of StringUtils.
class StringUtilsExcep
{
public:
    explicit StringUtilsExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// Conversions between numbers and text, and operations on byte strings. Text is UTF-8 and
// nothing here depends on the process locale. Nothing keeps state.
namespace StringUtils
{

//----------------------------------------------------------------------------------------------
// Parsing
//----------------------------------------------------------------------------------------------

// The whole string must be one decimal number: optional sign, fraction and exponent; no
// surrounding spaces, no trailing text, no hexadecimal, no inf or nan words.
float stringToFloat(const std::string& s);
double stringToDouble(const std::string& s);

// strtol in base 10: leading whitespace and a sign are accepted, text after the digits is
// ignored; the result is the low 32 bits of strtol's value. Fails only when no digit is read.
int32_t stringToInt(const std::string& s);

// Decimal digits only; the empty string gives 0.
uint64_t stringToUInt64(const std::string& s);

// 1 to 8 hexadecimal digits of either case.
uint32_t hexStringToUInt32(const std::string& s);

// "0x" followed by 1 to 16 hexadecimal digits; only the last 8 digits are kept. Never throws:
// returns 0 for anything malformed.
uint32_t parseHexLiteral(const std::string& s);

// 0..15 to "0".."9", "A".."F".
char intToHexChar(int x);

// Pairs of hexadecimal digits to bytes, high nibble first. A non-hexadecimal character counts
// as 0. Throws on an odd length.
std::vector<unsigned char> convertHexToBinary(const std::string& s);

//----------------------------------------------------------------------------------------------
// Formatting
//----------------------------------------------------------------------------------------------

// Shortest text that reads back as the same value; "0" for either zero, "Inf", "-Inf", "NaN".
// Decimal notation for decimal exponents -6 to 20, exponential ("1e21", "1e-7") otherwise.
std::string floatToString(float x);
std::string doubleToString(double x);

// n significant digits (1..120, else the empty string), trailing zeroes kept; exponential
// form when more than 3 padding zeroes would be needed in front or behind.
std::string doubleToStringNSigFigs(double x, int n);

// printf "%1.<n>f"; the float version clamps n to at most 9.
std::string doubleToStringNDecimalPlaces(double x, int n);
std::string floatToStringNDecimalPlaces(float x, int n);

// printf "%1.<n>E".
std::string doubleToStringScientific(double x, int n);

// Literals of the authors' language: 1.f, 0.5f, 1e-7f; 1., 2.5; "NaN", "Inf", "-Inf".
std::string floatLiteralString(float x);
std::string doubleLiteralString(double x);

std::string toString(uint32_t x);
std::string toString(int32_t x);
std::string toString(int64_t x);
// size_t is the same type as uint64_t on 64-bit Linux, so this overload serves both.
std::string toString(uint64_t x);

// Upper-case hexadecimal digits, no prefix, no leading zeroes; "0" for zero.
std::string toHexString(uint64_t x);

std::string boolToString(bool b);

// "1023 B", "1.500 KB", "1.000 MB", "1.000 GB".
std::string getNiceByteSize(uint64_t num_bytes);

//----------------------------------------------------------------------------------------------
// Text operations. Whitespace is exactly tab, line feed, carriage return and space; case
// folding is ASCII only. None of these throws.
//----------------------------------------------------------------------------------------------

std::string stripHeadWhitespace(const std::string& s);
std::string stripTailWhitespace(const std::string& s);
std::string stripHeadAndTailWhitespace(const std::string& s);
bool isAllWhitespace(const std::string& s);
std::string removeWhitespace(const std::string& s);

bool hasPrefix(const std::string& s, const std::string& prefix);
std::string eatPrefix(const std::string& s, const std::string& prefix);
bool hasSuffix(const std::string& s, const std::string& suffix);
std::string eatSuffix(const std::string& s, const std::string& suffix);
bool endsWithChar(const std::string& s, char c);
bool containsString(const std::string& s, const std::string& t);

// Number of bytes equal to c.
size_t count(const std::string& s, char c);

std::string toLowerCase(const std::string& s);

// Case-insensitive test of the path's end against "." + extension.
bool hasExtension(const std::string& path, const std::string& extension);
// The text after the last "." of the path; empty when there is none or it is the last byte.
std::string getExtension(const std::string& path);
// The path without its extension, the dot kept ("a.txt" gives "a.").
std::string eatExtension(const std::string& path);
// The path without its extension and the dot before it.
std::string removeDotAndExtension(const std::string& path);

// The text before the first c; all of s when c does not occur.
std::string getPrefixBeforeDelim(const std::string& s, char c);
// The text after the first c; empty when c does not occur.
std::string getSuffixAfterDelim(const std::string& s, char c);

// The pieces between occurrences of c; the piece after the last one is always included, so the
// empty string gives one empty piece.
std::vector<std::string> split(const std::string& s, char c);

// The strings with the separator between neighbours; an empty list gives the empty string.
std::string join(const std::vector<std::string>& strings, const std::string& separator);

std::string replaceChar(const std::string& s, char from, char to);
void replaceCharInPlace(std::string& s, char from, char to);

// Non-overlapping replacement from the left; inserted text is not scanned again. An empty
// old_text leaves s unchanged.
std::string replaceAll(const std::string& s, const std::string& old_text,
                       const std::string& new_text);

std::string leftPad(const std::string& s, char fill, size_t width);
std::string rightPad(const std::string& s, char fill, size_t width);

// 0-based line (line feeds before pos) and column (bytes since the last of them) of a byte
// offset; both 0 when pos is not inside the text.
void getPosition(const std::string& text, size_t pos, size_t& line_out, size_t& column_out);

// The bytes from pos up to, not including, the next line feed or the end.
std::string getLineFromPos(const std::string& text, size_t pos);

// Appends text to out with num_tabs tabs in front of every line; a final line feed is not
// followed by tabs. Used to indent generated code.
void appendTabbed(std::string& out, const std::string& text, int num_tabs);

} // namespace StringUtils
