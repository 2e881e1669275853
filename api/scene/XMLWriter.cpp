/*
 * Turns scene values into indented XML text and passes it to an OStream. Strings go through
 * appendText, which makes them legal XML, while numbers and booleans are formatted by StringUtils
 * and used as they come. Most elements then meet in writeSimpleElement, which frames the text with
 * its tags and emits one finished line. Nothing is remembered between calls: the caller supplies
 * the depth each time and must pair every writeOpenTag with a writeCloseTag of the same name.
 */
#include "api/scene/XMLWriter.h"

#include "api/host/OStream.h"
#include "api/scene/SceneNode.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"

#include <string>

namespace Vestra
{

namespace
{

// Selects how appendText treats markup characters and carriage returns; the replacement of invalid
// bytes is the same in all three modes.
enum class TextMode
{
    Plain,   // only the replacement of bytes XML cannot carry
    Escaped, // element text with entities
    CData    // inside a CDATA section
};

const char REPLACEMENT[] = "\xEF\xBF\xBD"; // U+FFFD

inline bool isWhitespace(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Continuation bytes have the bit form 10xxxxxx, so masking with 0xC0 leaves 0x80, as for 0xBF.
inline bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at p that XML allows, or 0.
size_t validSequenceLength(const unsigned char* p, size_t n)
{
    // Needs n to be at least 1. Further down, n is tested before any later byte is read, so a
    // sequence cut off by the end of the text yields 0 without reading past it.
    const unsigned char c = p[0];
    if (c < 0x80)
        return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII; those two,
    // like stray continuation bytes, fall through to the final 0.
    if (c >= 0xC2 && c <= 0xDF)
        return (n >= 2 && isContinuation(p[1])) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF)
    {
        if (n < 3 || !isContinuation(p[1]) || !isContinuation(p[2]))
            return 0;
        // Three bytes must encode at least U+0800; E0 80 AF, for example, would be a second
        // spelling of "/".
        if (c == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (c == 0xED && p[1] >= 0xA0)
            return 0; // surrogate
        if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF))
            return 0; // U+FFFE, U+FFFF
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4)
    {
        if (n < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
            return 0;
        if (c == 0xF0 && p[1] < 0x90)
            return 0; // overlong
        // F4 90 80 80 would decode to 0x110000, one past the last code point.
        if (c == 0xF4 && p[1] >= 0x90)
            return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

// Appends to out without clearing it, which lets callers put a CDATA opener there first. Each pass
// consumes at least one byte, so the loop ends on malformed input too.
void appendText(std::string& out, const String& text, TextMode mode)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n)
    {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x80)
        {
            if (mode == TextMode::Escaped)
            {
                switch (c)
                {
                case '"':
                    out += "&quot;";
                    break;
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                default:
                    out += static_cast<char>(c);
                }
            }
            else if (mode == TextMode::CData && c == ']' && i + 2 < n && p[i + 1] == ']' &&
                     p[i + 2] == '>')
            {
                // Close the section between "]]" and ">" so the content can never end it.
                out += "]]]]><![CDATA[>";
                // All three bytes of "]]>" have been written, so all three are skipped: "a]]>b"
                // becomes "a]]]]><![CDATA[>b". With "]]]>" the first bracket is copied alone and
                // the match starts at the second.
                i += 3;
                continue;
            }
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Character references are not recognised inside CDATA, so that mode closes the section,
        // writes the reference and reopens it. In Plain mode the carriage return goes on to the
        // check below and is kept as a valid single byte.
        if (c == '\r' && mode != TextMode::Plain)
        {
            // A parser reads a literal carriage return back as a line feed.
            out += mode == TextMode::Escaped ? "&#13;" : "]]>&#13;<![CDATA[";
            ++i;
            continue;
        }
        const size_t len = validSequenceLength(p + i, n - i);
        if (len == 0)
        {
            out += REPLACEMENT;
            // Only one byte is skipped, so whatever follows a bad lead byte is examined afresh. E2
            // 82 followed by "A" gives two replacement characters and then the "A"; U+FFFE, being
            // three bytes, gives three.
            ++i;
        }
        else
        {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        }
    }
}

inline void appendIndent(std::string& line, uint32_t depth)
{
    line.append(depth, '\t');
}

inline void emit(OStream& stream, const std::string& line)
{
    stream.write(String(line.data(), line.size()));
}

// Inserts text and name verbatim, so text must already be escaped or wrapped in CDATA by the
// caller.
void writeSimpleElement(OStream& stream, uint32_t depth, const char* name, const std::string& text)
{
    std::string line;
    // The 6 covers the fixed characters: "<", ">", "</" and ">" plus the line feed.
    line.reserve(depth + 2 * std::char_traits<char>::length(name) + text.size() + 6);
    appendIndent(line, depth);
    line += '<';
    line += name;
    line += '>';
    line += text;
    line += "</";
    line += name;
    line += ">\n";
    emit(stream, line);
}

bool needsCData(const String& value)
{
    const size_t n = value.size();
    // Returning here for an empty value also keeps the accesses to value[0] and value[n - 1] in
    // range.
    if (n == 0)
        return false;
    if (isWhitespace(value[0]) || isWhitespace(value[n - 1]))
        return true;
    // Starts at 1 because each byte is compared with the one before it: "a b" stays escaped text,
    // while "a  b" goes into CDATA.
    for (size_t i = 1; i < n; ++i)
        if (isWhitespace(value[i]) && isWhitespace(value[i - 1]))
            return true;
    return false;
}

} // namespace

namespace
{

// One indented tag line: prefix, name, suffix and the line end.
void writeTagLine(OStream& stream, uint32_t depth, const char* prefix, const char* name,
                  const char* suffix)
{
    std::string line;
    appendIndent(line, depth);
    line += prefix;
    line += name;
    line += suffix;
    line += '\n';
    emit(stream, line);
}

} // namespace

void writeOpenTag(OStream& stream, uint32_t depth, const char* name)
{
    writeTagLine(stream, depth, "<", name, ">");
}

void writeCloseTag(OStream& stream, uint32_t depth, const char* name)
{
    writeTagLine(stream, depth, "</", name, ">");
}

void writeEmptyTag(OStream& stream, uint32_t depth, const char* name)
{
    writeTagLine(stream, depth, "<", name, "/>");
}

void writeStringElement(OStream& stream, uint32_t depth, const char* name, const String& value)
{
    std::string text;
    // The spare 16 bytes hold the 12 characters of the CDATA wrapper; entities may still make the
    // string grow further.
    text.reserve(value.size() + 16);
    if (needsCData(value))
    {
        text += "<![CDATA[";
        appendText(text, value, TextMode::CData);
        text += "]]>";
    }
    else
        appendText(text, value, TextMode::Escaped);
    writeSimpleElement(stream, depth, name, text);
}

// The result is finished markup and may hold several adjacent sections. Passing it through
// escapeXMLText would turn its delimiters into literal text.
String makeCDataSection(const String& value)
{
    std::string text;
    text.reserve(value.size() + 16);
    text += "<![CDATA[";
    appendText(text, value, TextMode::CData);
    text += "]]>";
    return String(text);
}

void writeCDataElement(OStream& stream, uint32_t depth, const char* name, const String& value)
{
    const String text = makeCDataSection(value);
    writeSimpleElement(stream, depth, name, std::string(text.data(), text.size()));
}

void writeRealElement(OStream& stream, uint32_t depth, const char* name, double value)
{
    writeSimpleElement(stream, depth, name, StringUtils::doubleToString(value));
}

void writeIntElement(OStream& stream, uint32_t depth, const char* name, int32_t value)
{
    writeSimpleElement(stream, depth, name, StringUtils::toString(value));
}

void writeUIntElement(OStream& stream, uint32_t depth, const char* name, uint32_t value)
{
    writeSimpleElement(stream, depth, name, StringUtils::toString(value));
}

void writeBoolElement(OStream& stream, uint32_t depth, const char* name, bool value)
{
    writeSimpleElement(stream, depth, name, StringUtils::boolToString(value));
}

void writePathElement(OStream& stream, uint32_t depth, const char* name, const String& path,
                      const XMLWriteOptions& options)
{
    // An empty path skips the join and is written as an empty element, even when absolute paths
    // are requested.
    if (options.absolutePaths && !path.empty())
        writeStringElement(
            stream, depth, name,
            String(FileUtils::join(options.directory.toStdString(), path.toStdString())));
    else
        writeStringElement(stream, depth, name, path);
}

void writeVec3Element(OStream& stream, uint32_t depth, const char* name, double x, double y,
                      double z)
{
    writeSimpleElement(stream, depth, name,
                       StringUtils::doubleToString(x) + " " + StringUtils::doubleToString(y) + " " +
                           StringUtils::doubleToString(z));
}

void writeVec2Element(OStream& stream, uint32_t depth, const char* name, double x, double y)
{
    writeSimpleElement(stream, depth, name,
                       StringUtils::doubleToString(x) + " " + StringUtils::doubleToString(y));
}

void writeMatrix2Element(OStream& stream, uint32_t depth, const char* name, const double m[4])
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        // The space goes before every value but the first, so unlike the 3x3 form this text has no
        // trailing blank.
        if (i != 0)
            text += ' ';
        text += StringUtils::doubleToString(m[i]);
    }
    writeSimpleElement(stream, depth, name, text);
}

// Writes its own tags instead of calling writeSimpleElement, which would put the values on the
// same line as the tags.
void writeMatrix3Element(OStream& stream, uint32_t depth, const char* name, const double m[9])
{
    writeOpenTag(stream, depth, name);
    std::string line;
    appendIndent(line, depth + 1);
    for (int i = 0; i < 9; ++i)
    {
        line += StringUtils::doubleToString(m[i]);
        line += ' ';
    }
    line += '\n';
    emit(stream, line);
    writeCloseTag(stream, depth, name);
}

void writeUIDAndName(OStream& stream, uint32_t depth, const SceneNode& node)
{
    writeUIntElement(stream, depth, "uid", node.getUID());
    writeStringElement(stream, depth, "name", node.getName());
}

// Not to be applied twice: the "&" of an entity is escaped again, so "&lt;" would become
// "&amp;lt;".
String escapeXMLText(const String& text)
{
    std::string out;
    out.reserve(text.size());
    appendText(out, text, TextMode::Escaped);
    return String(out);
}

// Markup characters pass through unchanged, so the result still needs escaping before it can serve
// as element text. Repeating the call changes nothing, since U+FFFD is itself a valid sequence.
String sanitiseXMLText(const String& text)
{
    std::string out;
    out.reserve(text.size());
    appendText(out, text, TextMode::Plain);
    return String(out);
}

} // namespace Vestra
