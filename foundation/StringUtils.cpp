// The text half of StringUtils; the numbers are in StringUtilsNumbers.cpp.
#include "foundation/StringUtils.h"

#include <emmintrin.h>

namespace StringUtils
{

namespace
{

// Supplies the byte-level string operations: trimming, prefix and suffix tests, path extensions,
// splitting, joining, replacing, padding and line positions. The functions share no state and take
// what they need as arguments; replaceCharInPlace and appendTabbed change a caller's string, the
// others hand back new values. Several are built on each other: eatPrefix and eatSuffix cut only
// after hasPrefix or hasSuffix has confirmed the match, and removeDotAndExtension works on the
// result of eatExtension. Whitespace and letter case are decided by small range tests here, so the
// locale has no say and bytes of multi-byte UTF-8 characters pass unchanged.
inline bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline char toUpperASCII(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

inline char toLowerASCII(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

} // namespace

std::string stripHeadWhitespace(const std::string& s)
{
    size_t begin = 0;
    while (begin < s.size() && isWhitespace(s[begin]))
        ++begin;
    return s.substr(begin);
}

std::string stripTailWhitespace(const std::string& s)
{
    size_t end = s.size();
    while (end > 0 && isWhitespace(s[end - 1]))
        --end;
    return s.substr(0, end);
}

std::string stripHeadAndTailWhitespace(const std::string& s)
{
    // The tail goes first, so that the head scan can stop at end. For an all-blank string end
    // drops to 0, the second loop does not run and the result is empty.
    size_t end = s.size();
    while (end > 0 && isWhitespace(s[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && isWhitespace(s[begin]))
        ++begin;
    return s.substr(begin, end - begin);
}

bool isAllWhitespace(const std::string& s)
{
    for (char c : s)
        if (!isWhitespace(c))
            return false;
    return true;
}

std::string removeWhitespace(const std::string& s)
{
    std::string result;
    result.reserve(s.size());
    for (char c : s)
        if (!isWhitespace(c))
            result.push_back(c);
    return result;
}

bool hasPrefix(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string eatPrefix(const std::string& s, const std::string& prefix)
{
    return hasPrefix(s, prefix) ? s.substr(prefix.size()) : s;
}

bool hasSuffix(const std::string& s, const std::string& suffix)
{
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // compare would throw std::out_of_range. An empty suffix matches every string.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string eatSuffix(const std::string& s, const std::string& suffix)
{
    return hasSuffix(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

bool endsWithChar(const std::string& s, char c)
{
    return !s.empty() && s.back() == c;
}

bool containsString(const std::string& s, const std::string& t)
{
    return s.find(t) != std::string::npos;
}

size_t count(const std::string& s, char c)
{
    const char* data = s.data();
    const size_t size = s.size();
    size_t total = 0;
    size_t i = 0;
    const __m128i target = _mm_set1_epi8(c);
    // Only whole blocks of 16 are loaded, so nothing past the end is read: 37 bytes give two
    // blocks, and the loop below takes the last 5 singly.
    for (; i + 16 <= size; i += 16)
    {
        // The unaligned load is needed because string data need not start on a 16-byte boundary.
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Equal bytes become 0xFF and movemask gathers one bit per byte, so the number of set bits
        // is the number of matches in the block.
        const unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, target));
        total += (size_t)__builtin_popcount(mask);
    }
    for (; i < size; ++i)
        total += data[i] == c ? 1 : 0;
    return total;
}

std::string toLowerCase(const std::string& s)
{
    std::string result = s;
    for (char& c : result)
        c = toLowerASCII(c);
    return result;
}

bool hasExtension(const std::string& path, const std::string& extension)
{
    // The extra 1 is for the dot. This test also keeps the subtraction below from wrapping around
    // on short paths.
    if (path.size() < extension.size() + 1)
        return false;
    // Index where the dot must stand: for "a.TXT" and "txt" it is 5 - 3 - 1 = 1. The extension is
    // passed without its dot.
    const size_t tail = path.size() - extension.size() - 1;
    if (path[tail] != '.')
        return false;
    for (size_t i = 0; i < extension.size(); ++i)
        if (toUpperASCII(path[tail + 1 + i]) != toUpperASCII(extension[i]))
            return false;
    return true;
}

std::string getExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    return path.substr(dot + 1);
}

std::string eatExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return path;
    return path.substr(0, dot + 1);
}

std::string removeDotAndExtension(const std::string& path)
{
    const std::string without_extension = eatExtension(path);
    // Drops one dot at most: "a.tar.gz" becomes "a.tar." and then "a.tar". A path with no dot
    // comes back from eatExtension whole and is kept.
    return endsWithChar(without_extension, '.')
               ? without_extension.substr(0, without_extension.size() - 1)
               : without_extension;
}

std::string getPrefixBeforeDelim(const std::string& s, char c)
{
    const size_t pos = s.find(c);
    return pos == std::string::npos ? s : s.substr(0, pos);
}

std::string getSuffixAfterDelim(const std::string& s, char c)
{
    const size_t pos = s.find(c);
    return pos == std::string::npos ? std::string() : s.substr(pos + 1);
}

std::vector<std::string> split(const std::string& s, char c)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t pos = s.find(c); pos != std::string::npos; pos = s.find(c, start))
    {
        pieces.push_back(s.substr(start, pos - start));
        // May equal s.size() when c is the last byte; find and substr both accept that, and the
        // final piece is then empty. Thus ",a," gives "", "a" and "".
        start = pos + 1;
    }
    pieces.push_back(s.substr(start));
    return pieces;
}

std::string join(const std::vector<std::string>& strings, const std::string& separator)
{
    if (strings.empty())
        return std::string();
    // Exact final length, so the appends below need no reallocation. The subtraction relies on the
    // list not being empty.
    size_t total = separator.size() * (strings.size() - 1);
    for (const std::string& s : strings)
        total += s.size();
    std::string result;
    result.reserve(total);
    for (size_t i = 0; i < strings.size(); ++i)
    {
        if (i > 0)
            result += separator;
        result += strings[i];
    }
    return result;
}

std::string replaceChar(const std::string& s, char from, char to)
{
    std::string result = s;
    replaceCharInPlace(result, from, to);
    return result;
}

void replaceCharInPlace(std::string& s, char from, char to)
{
    for (char& c : s)
        if (c == from)
            c = to;
}

std::string replaceAll(const std::string& s, const std::string& old_text,
                       const std::string& new_text)
{
    // An empty search text would match everywhere without progress; nothing is replaced.
    if (old_text.empty())
        return s;
    std::string result;
    result.reserve(s.size());
    size_t start = 0;
    for (size_t pos = s.find(old_text); pos != std::string::npos; pos = s.find(old_text, start))
    {
        result.append(s, start, pos - start);
        result += new_text;
        // Continues after the matched text, never inside it: replacing "aa" by "b" in "aaa" gives
        // "ba".
        start = pos + old_text.size();
    }
    result.append(s, start, std::string::npos);
    return result;
}

std::string leftPad(const std::string& s, char fill, size_t width)
{
    // The width is a minimum: longer text is returned uncut, and the subtraction below cannot wrap
    // around. "7" padded with '0' to 3 gives "007".
    if (s.size() >= width)
        return s;
    std::string result(width - s.size(), fill);
    result += s;
    return result;
}

std::string rightPad(const std::string& s, char fill, size_t width)
{
    if (s.size() >= width)
        return s;
    std::string result = s;
    result.append(width - s.size(), fill);
    return result;
}

void getPosition(const std::string& text, size_t pos, size_t& line_out, size_t& column_out)
{
    line_out = 0;
    column_out = 0;
    if (pos >= text.size())
        return;
    size_t line_start = 0;
    for (size_t i = 0; i < pos; ++i)
    {
        if (text[i] == '\n')
        {
            ++line_out;
            line_start = i + 1;
        }
    }
    column_out = pos - line_start;
}

std::string getLineFromPos(const std::string& text, size_t pos)
{
    if (pos >= text.size())
        return std::string();
    // When pos is on a line feed, end equals pos and the result is empty.
    const size_t end = text.find('\n', pos);
    return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

void appendTabbed(std::string& out, const std::string& text, int num_tabs)
{
    // Also keeps a negative count from becoming a huge size_t in the cast below.
    if (num_tabs <= 0)
    {
        out += text;
        return;
    }
    // Without this, empty text would still append the leading tabs.
    if (text.empty())
        return;
    const size_t tabs = (size_t)num_tabs;
    out.append(tabs, '\t');
    for (size_t i = 0; i < text.size(); ++i)
    {
        out.push_back(text[i]);
        // Tabs follow a line feed only if more text comes: with one tab, "a\nb\n" becomes
        // "\ta\n\tb\n".
        if (text[i] == '\n' && i + 1 < text.size())
            out.append(tabs, '\t');
    }
}

} // namespace StringUtils
