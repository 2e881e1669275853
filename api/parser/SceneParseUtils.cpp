/*
 * Reads typed values from XML elements and reports failures as SceneParseUtilsExcep. A reader
 * finds the named child, takes its text in place, scans it with a TextScanner and either returns
 * the value or throws with the element's path and a short print of it. Single numbers go through
 * scanValue, which demands that nothing follows the value, while vectors and matrices go through
 * parseNumberList and decide for themselves what trailing text means. No state is kept between
 * calls. The static name lists in parseRotation are constant.
 */
#include "api/parser/SceneParseUtils.h"

#include "foundation/TextScanner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

using Vestra::SceneParseUtilsExcep;

namespace SceneParseUtils
{

namespace
{

// Counted in bytes of printed XML. It sizes the writer's buffer and also sets where contextText
// cuts.
const size_t CONTEXT_PRINT_LIMIT = 80;

// Keeps the first CONTEXT_PRINT_LIMIT + 1 bytes of a print and then stops the printer by
// throwing, so that the context of a huge or deeply nested element costs no more than that of
// a small one. pugixml's printer holds no resource that unwinding could leak.
class BoundedPrintWriter : public pugi::xml_writer
{
public:
    // A type of its own, so that contextText catches only this stop signal and lets other
    // exceptions through.
    struct Full
    {
    };

    void write(const void* data, size_t size) override
    {
        // Limited to the room left, so the copy cannot run past the buffer however large a chunk
        // the printer passes.
        const size_t take = std::min(size, sizeof(buffer) - length);
        std::memcpy(buffer + length, data, take);
        length += take;
        if (length == sizeof(buffer))
            throw Full();
    }

    // The one extra byte tells a print of exactly 80 bytes, which is complete, from a longer one,
    // which needs "...".
    char buffer[CONTEXT_PRINT_LIMIT + 1];
    size_t length = 0;
};

// Walks from the element up to the document node, putting each parent's name in front. For c
// inside b inside a, the path grows from "c" to "b / c" to "a / b / c".
std::string elementPath(pugi::xml_node element)
{
    std::string path;
    for (pugi::xml_node n = element; n && n.type() != pugi::node_document; n = n.parent())
        path = path.empty() ? std::string(n.name()) : std::string(n.name()) + " / " + path;
    return path;
}

std::string contextText(pugi::xml_node element)
{
    BoundedPrintWriter writer;
    try
    {
        // Leaving by way of Full is the normal end for a long element. The bytes gathered so far
        // stay in the writer, which is declared outside the try block for that reason.
        element.print(writer, "\t", pugi::format_indent, pugi::encoding_auto, 0);
    }
    catch (const BoundedPrintWriter::Full&)
    {
    }
    // A length of 81 is cut to 80 bytes and gets the dots. A length of 80 or less is used whole.
    std::string printed(writer.buffer, std::min(writer.length, CONTEXT_PRINT_LIMIT));
    if (writer.length > CONTEXT_PRINT_LIMIT)
        printed += "...";
    return "  (In element '" + elementPath(element) + "'):\n" + printed;
}

// Spelled out instead of using isspace, which depends on the locale and also accepts vertical tab
// and form feed.
bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipWhitespace(TextScanner& scanner)
{
    while (scanner.position < scanner.size && isWhitespace(scanner.text[scanner.position]))
        ++scanner.position;
}

// A scanner's counts are 32-bit; a longer text is scanned up to that bound and the rest then
// counts as characters left over.
TextScanner scannerOver(const char* text, size_t length)
{
    // The minimum is taken in size_t before the cast. Casting first would wrap, so a length of
    // 4294967301 would become 5.
    const size_t limit = std::numeric_limits<uint32_t>::max();
    return TextScanner(text, static_cast<uint32_t>(std::min(length, limit)));
}

// Keeps "no value at the start" apart from "a value with something behind it", since callers give
// the two different messages.
enum class ScanResult
{
    Ok,
    NoValue,
    TrailingText
};

// White space, one value, white space, and nothing else.
template <class T, class Parse> ScanResult scanValue(const char* text, T& out, Parse parse)
{
    // The end test uses this full length rather than the scanner's capped size, so a text beyond
    // the 32-bit bound ends as TrailingText. For " 42 " the position goes 1, 3, 4 and matches the
    // length 4, giving Ok. For "42x" it stops at 2 of 3.
    const size_t length = std::strlen(text);
    TextScanner scanner = scannerOver(text, length);
    skipWhitespace(scanner);
    if (!parse(scanner, out))
        return ScanResult::NoValue;
    skipWhitespace(scanner);
    return scanner.position == length ? ScanResult::Ok : ScanResult::TrailingText;
}

// These wrap the scanner's member functions in one call shape, so scanValue can take them as a
// parameter. The type of the second argument must match the T that scanValue is used with.
const auto PARSE_INT = [](TextScanner& s, int32_t& v) { return s.parseInt(v); };
const auto PARSE_INT64 = [](TextScanner& s, int64_t& v) { return s.parseInt64(v); };
const auto PARSE_UINT = [](TextScanner& s, uint32_t& v) { return s.parseUnsignedInt(v); };
// A number, or one of the words the scene writer prints for the values that are no finite
// number ("Inf", "-Inf", "NaN"), so that whatever was written reads back.
bool parseSceneReal(TextScanner& s, double& v)
{
    // The words are tried only after the number parse has failed, and they must then start at the
    // scanner's current position. The match is on the exact spelling, so a lower-case "inf" is not
    // accepted by these branches.
    if (s.parseDouble(v))
        return true;
    if (s.parseCString("Inf"))
        v = std::numeric_limits<double>::infinity();
    else if (s.parseCString("-Inf"))
        v = -std::numeric_limits<double>::infinity();
    else if (s.parseCString("NaN"))
        v = std::numeric_limits<double>::quiet_NaN();
    else
        return false;
    return true;
}

const auto PARSE_DOUBLE = [](TextScanner& s, double& v) { return parseSceneReal(s, v); };

// Marked as not returning, so callers can go on to use the child after the check without another
// branch.
[[noreturn]] void throwMissingChild(pugi::xml_node element, const char* name)
{
    throw SceneParseUtilsExcep("could not find element '" + std::string(name) + "'." +
                               contextText(element));
}

// Shared by the 32-bit and 64-bit signed readers. "abc" fails as NoValue and "7 8" as
// TrailingText, which the default case handles. The context printed is that of the element holding
// the text.
template <class T, class Parse> T readInteger(pugi::xml_node element, Parse parse)
{
    const char* text = getElementText(element);
    T v = 0;
    switch (scanValue(text, v, parse))
    {
    case ScanResult::Ok:
        return v;
    case ScanResult::NoValue:
        throw SceneParseUtilsExcep("Failed to parse integer from '" + std::string(text) + "'." +
                                   contextText(element));
    default:
        throw SceneParseUtilsExcep("Parse error while parsing integer from '" + std::string(text) +
                                   "'." + contextText(element));
    }
}

int32_t readInt(pugi::xml_node element)
{
    return readInteger<int32_t>(element, PARSE_INT);
}

double readReal(pugi::xml_node element)
{
    const char* text = getElementText(element);
    double v = 0;
    switch (scanValue(text, v, PARSE_DOUBLE))
    {
    case ScanResult::Ok:
        return v;
    case ScanResult::NoValue:
        throw SceneParseUtilsExcep("Failed to parse double from '" + std::string(text) + "'." +
                                   contextText(element));
    default:
        throw SceneParseUtilsExcep("Parse error while parsing double from '" + std::string(text) +
                                   "'." + contextText(element));
    }
}

bool readBool(pugi::xml_node element)
{
    // Does not go through scanValue, which would reject text behind the word. Only leading white
    // space is skipped before the words are compared.
    const char* text = getElementText(element);
    const size_t length = std::strlen(text);
    TextScanner scanner = scannerOver(text, length);
    skipWhitespace(scanner);
    if (scanner.parseCString("true"))
        return true;
    if (scanner.parseCString("false"))
        return false;
    throw SceneParseUtilsExcep("Invalid boolean value (Should be 'true' or 'false')." +
                               contextText(element));
}

// Walks until the null entry, so a list without one would be read past its end. Names must match
// exactly, including case.
bool nameInList(const char* name, NameList names)
{
    for (NameList n = names; *n != nullptr; ++n)
        if (std::strcmp(*n, name) == 0)
            return true;
    return false;
}

// Leaves out the outermost quotes, which the caller's message supplies. The names matrix and
// axis_rotation become matrix', 'axis_rotation.
std::string joinNames(NameList names)
{
    std::string s;
    for (NameList n = names; *n != nullptr; ++n)
    {
        if (n != names)
            s += "', '";
        s += *n;
    }
    return s;
}

// Reads `count` numbers of the child's text, failing on fewer; what follows them is ignored.
void readMatrixElements(pugi::xml_node child, double* out, size_t count, const char* message)
{
    const char* text = getElementText(child);
    // Required by parseNumberList but not consulted here, which is how text after the last number
    // comes to be ignored.
    bool rest_is_blank = false;
    if (parseNumberList(text, std::strlen(text), out, count, rest_is_blank) < count)
        throw SceneParseUtilsExcep(message + contextText(child));
}

template <size_t N>
void readVector(pugi::xml_node element, const char* name, double (&out)[N], const char* kind)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throwMissingChild(element, name);
    // N comes from the size of the caller's array. With N of 3, "1 2" yields two numbers and fails
    // the first test, while "1 2 3 4" yields three but leaves text behind and fails the second.
    const char* text = getElementText(child);
    bool rest_is_blank = false;
    if (parseNumberList(text, std::strlen(text), out, N, rest_is_blank) < N)
        throw SceneParseUtilsExcep("Failed to parse " + std::string(kind) + " from '" +
                                   std::string(text) + "'." + contextText(child));
    if (!rest_is_blank)
        throw SceneParseUtilsExcep("Parse error while parsing " + std::string(kind) + " from '" +
                                   std::string(text) + "'." + contextText(child));
}

} // namespace

Vestra::String getElementContext(pugi::xml_node element)
{
    return Vestra::String(contextText(element));
}

const char* getElementText(pugi::xml_node element)
{
    // pugixml returns an empty string rather than a null pointer when there is no text, so callers
    // can pass the result straight to strlen.
    return element.child_value();
}

int32_t parseInt(pugi::xml_node element)
{
    return readInt(element);
}

int32_t getChildInt(pugi::xml_node element, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throwMissingChild(element, name);
    return readInt(child);
}

int32_t getChildIntOrDefault(pugi::xml_node element, const char* name, int32_t default_value)
{
    const pugi::xml_node child = element.child(name);
    // The default covers only a missing child. One that is present but malformed still throws, as
    // in the real and boolean variants.
    return child ? readInt(child) : default_value;
}

int64_t getChildInt64(pugi::xml_node element, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throwMissingChild(element, name);
    return readInteger<int64_t>(child, PARSE_INT64);
}

// Takes plain text instead of an element, so it can also read values that are not an element's
// content.
uint32_t parseUInt(const char* text)
{
    uint32_t v = 0;
    switch (scanValue(text, v, PARSE_UINT))
    {
    case ScanResult::Ok:
        return v;
    case ScanResult::NoValue:
        throw SceneParseUtilsExcep("Failed to parse unsigned integer from '" + std::string(text) +
                                   "'.");
    default:
        throw SceneParseUtilsExcep("Parse error while parsing unsigned integer from '" +
                                   std::string(text) + "'.");
    }
}

uint32_t getChildUInt(pugi::xml_node element, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throwMissingChild(element, name);
    // parseUInt knows only the text, so its message is caught here and rethrown with the child's
    // context added at the end.
    try
    {
        return parseUInt(getElementText(child));
    }
    catch (const SceneParseUtilsExcep& e)
    {
        throw SceneParseUtilsExcep(e.what() + contextText(child));
    }
}

double parseReal(pugi::xml_node element)
{
    return readReal(element);
}

double getChildReal(pugi::xml_node element, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throwMissingChild(element, name);
    return readReal(child);
}

double getChildRealOrDefault(pugi::xml_node element, const char* name, double default_value)
{
    const pugi::xml_node child = element.child(name);
    return child ? readReal(child) : default_value;
}

bool parseBool(pugi::xml_node element)
{
    return readBool(element);
}

bool getChildBool(pugi::xml_node element, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throwMissingChild(element, name);
    return readBool(child);
}

bool getChildBoolOrDefault(pugi::xml_node element, const char* name, bool default_value)
{
    const pugi::xml_node child = element.child(name);
    return child ? readBool(child) : default_value;
}

namespace
{

// Every text and CDATA child in order: a writer splits a CDATA section around "]]>" and
// carriage returns, which leaves one value in several nodes.
Vestra::String wholeText(pugi::xml_node element)
{
    const pugi::xml_node first = element.first_child();
    // With no child or just one there is nothing to join, so the value is read directly without
    // building a temporary string.
    if (!first || !first.next_sibling())
        return Vestra::String(getElementText(element));
    std::string text;
    // Nodes of other types are skipped, so nested elements add nothing. For example, the sections
    // "a]]" and ">b" are joined into "a]]>b".
    for (pugi::xml_node n = first; n; n = n.next_sibling())
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            text += n.value();
    return Vestra::String(text);
}

} // namespace

Vestra::String getChildString(pugi::xml_node element, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throwMissingChild(element, name);
    return wholeText(child);
}

Vestra::String getChildStringOrDefault(pugi::xml_node element, const char* name,
                                       const char* default_value)
{
    const pugi::xml_node child = element.child(name);
    // The test is on the child and not on its text, so an element that is present but empty
    // overrides the default.
    return child ? wholeText(child) : Vestra::String(default_value);
}

pugi::xml_node getChildElement(pugi::xml_node element, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throw SceneParseUtilsExcep("Failed to find expected element '" + std::string(name) + "'." +
                                   contextText(element));
    return child;
}

void checkForUnexpectedElements(pugi::xml_node element, NameList names)
{
    // A text node has an empty name in pugixml, which matches no element name in the list, so
    // stray text is reported as well. Repeated names pass this check.
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
        if (!nameInList(child.name(), names))
            throw SceneParseUtilsExcep("Found unexpected element '" + std::string(child.name()) +
                                       "'." + contextText(element));
}

void checkChildElements(pugi::xml_node element, NameList names)
{
    // Remembers the name of the child already accepted. It is still null after the loop only when
    // the element has no child nodes.
    const char* found = nullptr;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    {
        // The name is tested before exclusivity, so a second child with an unknown name is
        // reported as unexpected and not as a conflict.
        if (!nameInList(child.name(), names))
            throw SceneParseUtilsExcep("Found unexpected element '" + std::string(child.name()) +
                                       "' - Child element should be one of '" + joinNames(names) +
                                       "'." + contextText(element));
        // Reached for a second listed child, even one with the same name as the first: two
        // "matrix" children fail just as a "matrix" and an "axis_rotation" do.
        if (found != nullptr)
            throw SceneParseUtilsExcep("Found unexpected element '" + std::string(child.name()) +
                                       "',  already parsed mutually exclusive element '" +
                                       std::string(found) + "'." + contextText(element));
        found = child.name();
    }
    if (found == nullptr)
        throw SceneParseUtilsExcep("Failed to find child for element '" +
                                   std::string(element.name()) + "' - Child should be one of '" +
                                   joinNames(names) + "'." + contextText(element));
}

Vec2d getChildVec2(pugi::xml_node element, const char* name)
{
    // Left uninitialised because readVector either fills both entries or throws.
    double v[2];
    readVector(element, name, v, "Vec2");
    return Vec2d(v[0], v[1]);
}

Vec3d getChildVec3(pugi::xml_node element, const char* name)
{
    double v[3];
    readVector(element, name, v, "Vec3");
    return Vec3d(v[0], v[1], v[2]);
}

Matrix2d getChildMatrix2(pugi::xml_node element, const char* name)
{
    const pugi::xml_node child = element.child(name);
    if (!child)
        throwMissingChild(element, name);
    Matrix2d m;
    // Fewer than four numbers throws, so a partly filled matrix is never returned.
    readMatrixElements(child, m.e, 4, "syntax error while parsing Matrix2.");
    return m;
}

Matrix3d parseMatrix3(pugi::xml_node element, const char* name, const Matrix3d& default_value)
{
    const pugi::xml_node child = element.child(name);
    // Only a missing child gives the default. A child with eight numbers throws instead of being
    // completed from it.
    if (!child)
        return default_value;
    Matrix3d m;
    readMatrixElements(child, m.e, 9, "syntax error while parsing Matrix3.");
    return m;
}

Vestra::Reference<Vestra::Rotation> parseRotation(pugi::xml_node rotation_element)
{
    static const char* const ROTATION_NAMES[] = {"matrix", "axis_rotation", nullptr};
    static const char* const AXIS_ROTATION_NAMES[] = {"axis", "angle", nullptr};

    // Must come first: it guarantees a single child with one of the two names. That makes
    // first_child valid below, and a child that is not "matrix" must then be "axis_rotation".
    checkChildElements(rotation_element, ROTATION_NAMES);
    const pugi::xml_node child = rotation_element.first_child();
    if (std::strcmp(child.name(), "matrix") == 0)
    {
        double m[9];
        readMatrixElements(child, m, 9, "syntax error while parsing Matrix.");
        return Vestra::Reference<Vestra::Rotation>(new Vestra::MatrixRotation(m));
    }
    // This rejects foreign names but not missing ones. The two lookups that follow throw if "axis"
    // or "angle" is absent, and because they search by name the order of the children does not
    // matter.
    checkForUnexpectedElements(child, AXIS_ROTATION_NAMES);
    const Vec3d axis = getChildVec3(child, "axis");
    const double angle = getChildReal(child, "angle");
    return Vestra::Reference<Vestra::Rotation>(
        new Vestra::AxisRotation(axis.x, axis.y, axis.z, angle));
}

Vestra::Reference<Vestra::Rotation> getChildRotationOrIdentity(pugi::xml_node element,
                                                               const char* name)
{
    // A missing child means no rotation, but an existing one must be complete: an empty rotation
    // element fails in parseRotation's child check.
    const pugi::xml_node child = element.child(name);
    if (!child)
        return Vestra::Reference<Vestra::Rotation>(new Vestra::MatrixRotation());
    return parseRotation(child);
}

// Stops at the first piece that is not a number and leaves it to the caller to judge the result.
// For "1 2 x" with a count of 3 it returns 2 and rest_is_blank is false. For "1 2 " it returns 2
// and rest_is_blank is true, so the count must be checked as well as the flag.
size_t parseNumberList(const char* text, size_t length, double* out, size_t count,
                       bool& rest_is_blank)
{
    TextScanner scanner = scannerOver(text, length);
    size_t n = 0;
    for (; n < count; ++n)
    {
        skipWhitespace(scanner);
        if (!parseSceneReal(scanner, out[n]))
            break;
    }
    skipWhitespace(scanner);
    // Compared with the full length, so text beyond the scanner's 32-bit bound counts as not
    // blank.
    rest_is_blank = scanner.position == length;
    return n;
}

} // namespace SceneParseUtils
