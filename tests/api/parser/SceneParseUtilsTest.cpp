/*
 * Checks the scene XML readers by feeding them small documents and comparing both the values they
 * return and the whole text of the errors they throw. The usual path is load, which parses a
 * string into a pugixml document, then a reader called on a node of it, with messageOf turning a
 * thrown SceneParseUtilsExcep into a string that can be compared. The expected text is a reason
 * followed by a context block, which ctxV builds for the common 'r / v' layout. Because messages
 * are compared in full, a change to wording, spacing, element path or print cut-off in the readers
 * shows up here. The last test pairs the readers with StringUtils::doubleToString and demands an
 * exact round trip.
 */
#include "api/parser/SceneParseUtils.h"

#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Vestra::SceneParseUtilsExcep;

// Nodes are only handles into the document's memory, so the caller must keep the returned pointer
// alive while it uses any node from it; that is why the tests hold it in a local. A failed parse
// is recorded with the XML text but does not stop the test, since gtest's ASSERT macros need a
// function returning void.
std::unique_ptr<pugi::xml_document> load(const std::string& xml)
{
    std::unique_ptr<pugi::xml_document> doc(new pugi::xml_document());
    EXPECT_TRUE(doc->load_string(xml.c_str())) << xml;
    return doc;
}

// The element's text as the one child "v" of a root "r"; its context is then
// "  (In element 'r / v'):\n" + the element printed.
std::string ctxV(const std::string& printed)
{
    return "  (In element 'r / v'):\n" + printed;
}

// Runs f and returns the message it threw, or "no exception".
template <class F> std::string messageOf(F f)
{
    // Only SceneParseUtilsExcep is turned into text. Any other exception type leaves this function
    // and makes gtest fail the test, so a reader that starts throwing something else cannot pass
    // by accident. The return type copies what() into a string before the exception object goes
    // away.
    try
    {
        f();
    }
    catch (const SceneParseUtilsExcep& e)
    {
        return e.what();
    }
    return "no exception";
}

struct IntCase
{
    const char* text;    // XML text of "v"
    int32_t value;       // when message is null
    const char* message; // whole message, or null
};

TEST(SceneParseUtilsTest, ParseIntTable)
{
    // The two prefixes separate two outcomes. "Failed to parse" means no number in range could be
    // read at the start of the text; "Parse error" means a number was read but something other
    // than whitespace follows it. For "42px" the reader takes 42 and stops at "px", so it is the
    // second kind.
    const std::string f = "Failed to parse integer from '";
    const std::string p = "Parse error while parsing integer from '";
    // Covers both ends of the int32_t range, an explicit plus sign, surrounding whitespace, and
    // leading zeros, which do not switch to octal. With its default options pugixml turns "\r\n"
    // into "\n" while loading, so the reader itself sees no carriage return in the third row.
    const IntCase cases[] = {
        {"42", 42, nullptr},
        {"+42", 42, nullptr},
        {"\t\r\n 42 \t\r\n", 42, nullptr},
        {"-2147483648", std::numeric_limits<int32_t>::min(), nullptr},
        {"2147483647", 2147483647, nullptr},
        {"007", 7, nullptr},
    };
    for (const IntCase& c : cases)
    {
        auto doc = load(std::string("<r><v>") + c.text + "</v></r>");
        EXPECT_EQ(c.value, SceneParseUtils::parseInt(doc->child("r").child("v"))) << c.text;
    }

    struct Bad
    {
        const char* text;
        std::string message;
    };
    // The first and third rows lie one past the int32_t limits and must be refused, not wrapped.
    // "0x10" reads as 0 with "x10" left over, and "1.5" as 1 with ".5" left over, hence "Parse
    // error". A form feed does not count as leading whitespace, so "\f1" fails at once; the quoted
    // text keeps the raw byte while pugixml prints it as &#12; in the context. An empty element
    // has no text node and prints as "<v />".
    const Bad bad[] = {
        {"2147483648", f + "2147483648'." + ctxV("<v>2147483648</v>\n")},
        {"99999999999", f + "99999999999'." + ctxV("<v>99999999999</v>\n")},
        {"-2147483649", f + "-2147483649'." + ctxV("<v>-2147483649</v>\n")},
        {"42px", p + "42px'." + ctxV("<v>42px</v>\n")},
        {"4 2", p + "4 2'." + ctxV("<v>4 2</v>\n")},
        {"", f + "'." + ctxV("<v />\n")},
        {"+", f + "+'." + ctxV("<v>+</v>\n")},
        {"0x10", p + "0x10'." + ctxV("<v>0x10</v>\n")},
        {"1.5", p + "1.5'." + ctxV("<v>1.5</v>\n")},
        {"\f1", f + "\f1'." + ctxV("<v>&#12;1</v>\n")},
    };
    for (const Bad& c : bad)
    {
        auto doc = load(std::string("<r><v>") + c.text + "</v></r>");
        EXPECT_EQ(c.message,
                  messageOf([&] { SceneParseUtils::parseInt(doc->child("r").child("v")); }))
            << c.text;
    }
}

// parseUInt is given bare text and not a node, so it has no element to describe and its messages
// end after the quoted value. getChildUInt, tested further down, does add the context. Passing the
// text directly also means the "\r" here really reaches the reader.
TEST(SceneParseUtilsTest, ParseUIntTableHasNoContext)
{
    EXPECT_EQ(4294967295u, SceneParseUtils::parseUInt("4294967295"));
    EXPECT_EQ(7u, SceneParseUtils::parseUInt(" \t7\r\n"));
    EXPECT_EQ(0u, SceneParseUtils::parseUInt("000"));
    const std::string f = "Failed to parse unsigned integer from '";
    const std::string p = "Parse error while parsing unsigned integer from '";
    struct Bad
    {
        const char* text;
        std::string message;
    };
    // 4294967296 is one past the largest 32-bit value. No sign is accepted at all: "-1" must not
    // wrap round to 4294967295, and "+1" is refused here although parseInt accepts "+42".
    const Bad bad[] = {
        {"4294967296", f + "4294967296'."},
        {"-1", f + "-1'."},
        {"+1", f + "+1'."},
        {"", f + "'."},
        {"7x", p + "7x'."},
        {"1 2", p + "1 2'."},
    };
    for (const Bad& c : bad)
        EXPECT_EQ(c.message, messageOf([&] { SceneParseUtils::parseUInt(c.text); })) << c.text;
}

TEST(SceneParseUtilsTest, ParseRealTable)
{
    struct Good
    {
        const char* text;
        double value;
    };
    // One trailing f or F is accepted as part of the number. A value too large for a double, such
    // as 1e999, becomes infinity instead of an error, which differs from the integer readers. The
    // comparison is exact, so "0.1" has to give the same double as the literal 0.1.
    const Good good[] = {
        {"1.5f", 1.5},   {"1e3", 1000.0}, {"-2.25", -2.25},
        {"  .5\n", 0.5}, {"2F", 2.0},     {"0.1", 0.1},
        {"+3", 3.0},     {"007.5", 7.5},  {"1e999", std::numeric_limits<double>::infinity()},
    };
    for (const Good& c : good)
    {
        auto doc = load(std::string("<r><v>") + c.text + "</v></r>");
        EXPECT_EQ(c.value, SceneParseUtils::parseReal(doc->child("r").child("v"))) << c.text;
    }

    const std::string f = "Failed to parse double from '";
    const std::string p = "Parse error while parsing double from '";
    struct Bad
    {
        const char* text;
        std::string message;
    };
    // Lower-case "inf" and "nan" are not numbers to this reader. In "1.5ff" the first f belongs to
    // the number and the second is left over, so it is a "Parse error". The form feed rows show
    // that it is whitespace neither before the number, where nothing can be read, nor after it,
    // where it counts as left-over text.
    const Bad bad[] = {
        {"inf", f + "inf'." + ctxV("<v>inf</v>\n")},
        {"nan", f + "nan'." + ctxV("<v>nan</v>\n")},
        {"x", f + "x'." + ctxV("<v>x</v>\n")},
        {"", f + "'." + ctxV("<v />\n")},
        {"1,5", p + "1,5'." + ctxV("<v>1,5</v>\n")},
        {"0x10", p + "0x10'." + ctxV("<v>0x10</v>\n")},
        {"1.5ff", p + "1.5ff'." + ctxV("<v>1.5ff</v>\n")},
        {"\f1", f + "\f1'." + ctxV("<v>&#12;1</v>\n")},
        {"1\f", p + "1\f'." + ctxV("<v>1&#12;</v>\n")},
    };
    for (const Bad& c : bad)
    {
        auto doc = load(std::string("<r><v>") + c.text + "</v></r>");
        EXPECT_EQ(c.message,
                  messageOf([&] { SceneParseUtils::parseReal(doc->child("r").child("v")); }))
            << c.text;
    }
}

TEST(SceneParseUtilsTest, ParseBoolTable)
{
    struct Good
    {
        const char* text;
        bool value;
    };
    // The reader skips leading whitespace and then only needs the text to start with the word;
    // what follows is ignored. That is why "trueness" is true and "false 1" is false, where the
    // number readers would report left-over text.
    const Good good[] = {
        {" \ttrue", true}, {"true\n", true},   {"trueness", true},
        {"false", false},  {"false 1", false}, {"\r\nfalse\r\n", false},
    };
    for (const Good& c : good)
    {
        auto doc = load(std::string("<r><v>") + c.text + "</v></r>");
        EXPECT_EQ(c.value, SceneParseUtils::parseBool(doc->child("r").child("v"))) << c.text;
    }
    const std::string m = "Invalid boolean value (Should be 'true' or 'false').";
    struct Bad
    {
        const char* text;
        const char* printed;
    };
    // The match is case-sensitive and needs the whole word, so "tru" fails. There is one message
    // for every kind of bad text, and it does not quote the value; the value is visible only in
    // the printed element.
    const Bad bad[] = {
        {"True", "<v>True</v>\n"}, {"TRUE", "<v>TRUE</v>\n"}, {"1", "<v>1</v>\n"},
        {"yes", "<v>yes</v>\n"},   {"", "<v />\n"},           {"tru", "<v>tru</v>\n"},
    };
    for (const Bad& c : bad)
    {
        auto doc = load(std::string("<r><v>") + c.text + "</v></r>");
        EXPECT_EQ(m + ctxV(c.printed),
                  messageOf([&] { SceneParseUtils::parseBool(doc->child("r").child("v")); }))
            << c.text;
    }
}

// A missing child has no node to describe, so the context shows the parent that was searched. The
// typed getters share one wording, while getChildElement has its own, and callers that match on
// the text must not mix them up.
TEST(SceneParseUtilsTest, RequiredChildMissingNamesTheParent)
{
    auto doc = load("<r><p><a>1</a></p></r>");
    const pugi::xml_node p = doc->child("r").child("p");
    const std::string ctx = "  (In element 'r / p'):\n<p>\n\t<a>1</a>\n</p>\n";
    const std::string missing = "could not find element 'x'." + ctx;
    EXPECT_EQ(missing, messageOf([&] { SceneParseUtils::getChildInt(p, "x"); }));
    EXPECT_EQ(missing, messageOf([&] { SceneParseUtils::getChildUInt(p, "x"); }));
    EXPECT_EQ(missing, messageOf([&] { SceneParseUtils::getChildReal(p, "x"); }));
    EXPECT_EQ(missing, messageOf([&] { SceneParseUtils::getChildBool(p, "x"); }));
    EXPECT_EQ(missing, messageOf([&] { SceneParseUtils::getChildString(p, "x"); }));
    EXPECT_EQ(missing, messageOf([&] { SceneParseUtils::getChildVec2(p, "x"); }));
    EXPECT_EQ(missing, messageOf([&] { SceneParseUtils::getChildVec3(p, "x"); }));
    EXPECT_EQ(missing, messageOf([&] { SceneParseUtils::getChildMatrix2(p, "x"); }));
    EXPECT_EQ("Failed to find expected element 'x'." + ctx,
              messageOf([&] { SceneParseUtils::getChildElement(p, "x"); }));
    // Names are compared case-sensitively.
    EXPECT_EQ("could not find element 'A'." + ctx,
              messageOf([&] { SceneParseUtils::getChildInt(p, "A"); }));
}

TEST(SceneParseUtilsTest, ChildReadersTakeTheFirstChildAndItsContext)
{
    // The second v holds "x", which no number reader accepts, so the reads of "v" below succeed
    // only if the first match is taken. The bad value sits in u so that the context can be seen to
    // name the child 'r / u' and not its parent.
    auto doc = load("<r><v>1</v><v>x</v><u>5x</u><s> a b </s><e/></r>");
    const pugi::xml_node r = doc->child("r");
    EXPECT_EQ(1, SceneParseUtils::getChildInt(r, "v"));
    EXPECT_EQ(1.0, SceneParseUtils::getChildReal(r, "v"));
    EXPECT_EQ(1u, SceneParseUtils::getChildUInt(r, "v"));
    EXPECT_EQ("Parse error while parsing unsigned integer from '5x'.  (In element 'r / u'):\n"
              "<u>5x</u>\n",
              messageOf([&] { SceneParseUtils::getChildUInt(r, "u"); }));
    EXPECT_EQ("Parse error while parsing integer from '5x'.  (In element 'r / u'):\n<u>5x</u>\n",
              messageOf([&] { SceneParseUtils::getChildInt(r, "u"); }));

    // Defaults only for a missing child; a bad present child throws.
    EXPECT_EQ(-3, SceneParseUtils::getChildIntOrDefault(r, "none", -3));
    EXPECT_EQ(2.5, SceneParseUtils::getChildRealOrDefault(r, "none", 2.5));
    EXPECT_TRUE(SceneParseUtils::getChildBoolOrDefault(r, "none", true));
    EXPECT_EQ("Parse error while parsing integer from '5x'.  (In element 'r / u'):\n<u>5x</u>\n",
              messageOf([&] { SceneParseUtils::getChildIntOrDefault(r, "u", 9); }));
    EXPECT_EQ("Invalid boolean value (Should be 'true' or 'false').  (In element 'r / u'):\n"
              "<u>5x</u>\n",
              messageOf([&] { SceneParseUtils::getChildBoolOrDefault(r, "u", true); }));

    // Texts are returned untrimmed; an empty child gives "" rather than the default.
    EXPECT_EQ(" a b ", SceneParseUtils::getChildString(r, "s").toStdString());
    EXPECT_EQ("", SceneParseUtils::getChildStringOrDefault(r, "e", "dflt").toStdString());
    EXPECT_EQ("dflt", SceneParseUtils::getChildStringOrDefault(r, "none", "dflt").toStdString());
    EXPECT_EQ(std::string(" a b "), SceneParseUtils::getElementText(r.child("s")));
    EXPECT_EQ(std::string(""), SceneParseUtils::getElementText(pugi::xml_node()));
}

// A value written as split CDATA sections (around "]]>" and carriage returns) reads back whole.
TEST(SceneParseUtilsTest, ChildStringsJoinEveryTextSection)
{
    // pugixml stores this content as separate text nodes: "a]]", ">b", a carriage return and "c".
    // Reading only the first would give "a]]". The carriage return is written as &#13; because a
    // literal one would be normalised to a line feed on loading. In m the comment is dropped but
    // still splits the text into "x" and "y".
    auto doc = load("<r><s><![CDATA[a]]]]><![CDATA[>b]]>&#13;<![CDATA[c]]></s>"
                    "<m>x<!-- note -->y</m><i>-9223372036854775808</i><j>9223372036854775808</j>"
                    "</r>");
    const pugi::xml_node r = doc->child("r");
    EXPECT_EQ("a]]>b\rc", SceneParseUtils::getChildString(r, "s").toStdString());
    EXPECT_EQ("a]]>b\rc", SceneParseUtils::getChildStringOrDefault(r, "s", "d").toStdString());
    EXPECT_EQ("xy", SceneParseUtils::getChildString(r, "m").toStdString());
    // The two 64-bit values are the smallest int64_t and one past the largest. The error wording
    // is the same as that of the 32-bit reader, so the message does not tell which width was asked
    // for.
    EXPECT_EQ(INT64_MIN, SceneParseUtils::getChildInt64(r, "i"));
    EXPECT_EQ("Failed to parse integer from '9223372036854775808'.  (In element 'r / j'):\n"
              "<j>9223372036854775808</j>\n",
              messageOf([&] { SceneParseUtils::getChildInt64(r, "j"); }));
}

TEST(SceneParseUtilsTest, ElementContextCutsThePrintAt80Bytes)
{
    // "<v>" + 72 bytes + "</v>\n" prints in exactly 80 bytes: kept whole, line feed included.
    const std::string x72(72, 'x');
    auto doc80 = load("<r><v>" + x72 + "</v></r>");
    EXPECT_EQ(ctxV("<v>" + x72 + "</v>\n"),
              SceneParseUtils::getElementContext(doc80->child("r").child("v")).toStdString());

    // One byte more: the first 80 bytes and "...", without the final line feed.
    const std::string x73(73, 'x');
    auto doc81 = load("<r><v>" + x73 + "</v></r>");
    EXPECT_EQ(ctxV("<v>" + x73 + "</v>..."),
              SceneParseUtils::getElementContext(doc81->child("r").child("v")).toStdString());

    // The cut counts bytes, so it may split a two-byte character.
    std::string e40;
    for (int i = 0; i < 40; ++i)
        e40 += "\xc3\xa9";
    auto docu = load("<r><v>" + e40 + "</v></r>");
    // The opening tag takes 3 of the 80 bytes, leaving 77 for the text: 38 whole characters of two
    // bytes and the first byte of the 39th. The message may therefore end in invalid UTF-8 just
    // before the dots.
    EXPECT_EQ(ctxV("<v>" + e40.substr(0, 77) + "..."),
              SceneParseUtils::getElementContext(docu->child("r").child("v")).toStdString());
}

// The path lists element names from the root element down to the node, without the document node
// above it. In the first case the 80 bytes end exactly after the line feed of "</material>", so
// the dots stand on a line of their own. A null node gives an empty path and no print, and does
// not throw.
TEST(SceneParseUtilsTest, ElementContextPath)
{
    auto doc = load("<scene><material><diffuse><albedo>1</albedo></diffuse></material></scene>");
    const pugi::xml_node scene = doc->child("scene");
    EXPECT_EQ("  (In element 'scene'):\n<scene>\n\t<material>\n\t\t<diffuse>\n\t\t\t<albedo>1"
              "</albedo>\n\t\t</diffuse>\n\t</material>\n...",
              SceneParseUtils::getElementContext(scene).toStdString());
    EXPECT_EQ(
        "  (In element 'scene / material / diffuse / albedo'):\n<albedo>1</albedo>\n",
        SceneParseUtils::getElementContext(scene.child("material").child("diffuse").child("albedo"))
            .toStdString());
    EXPECT_EQ("  (In element ''):\n",
              SceneParseUtils::getElementContext(pugi::xml_node()).toStdString());
}

// A full print would hold roughly 400 million tabs, since indentation grows by one per level for
// opening and again for closing tags. Printing everything before cutting would make this test very
// slow, and the context should stay bounded whatever the input. The expected text is nine lines,
// with 0 to 8 tabs and 4 other bytes each, 72 bytes in all, plus 8 tabs of the tenth line.
TEST(SceneParseUtilsTest, ElementContextOfAHugeDeepElementStaysSmall)
{
    const int depth = 20000;
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    xml += "1";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    auto doc = load(xml);
    const std::string c = SceneParseUtils::getElementContext(doc->child("a")).toStdString();
    EXPECT_EQ("  (In element 'a'):\n<a>\n\t<a>\n\t\t<a>\n\t\t\t<a>\n\t\t\t\t<a>\n\t\t\t\t\t<a>\n"
              "\t\t\t\t\t\t<a>\n\t\t\t\t\t\t\t<a>\n\t\t\t\t\t\t\t\t<a>\n\t\t\t\t\t\t\t\t...",
              c);
}

TEST(SceneParseUtilsTest, CheckForUnexpectedElements)
{
    // The null pointer ends the list, so a list passed to the check must have one. A list holding
    // nothing else allows no children.
    const char* const names[] = {"a", "b", nullptr};
    const char* const none[] = {nullptr};
    auto doc = load("<r><p><b/><a/><b/></p><q><a/><c/><d/></q><t>text</t><e/></r>");
    const pugi::xml_node r = doc->child("r");
    EXPECT_EQ("no exception",
              messageOf([&] { SceneParseUtils::checkForUnexpectedElements(r.child("p"), names); }));
    EXPECT_EQ("no exception",
              messageOf([&] { SceneParseUtils::checkForUnexpectedElements(r.child("e"), none); }));
    // Order, repeats and absent names are all accepted; only names outside the list are refused.
    // Checking stops at the first such child, so c is reported and d is not.
    EXPECT_EQ("Found unexpected element 'c'.  (In element 'r / q'):\n<q>\n\t<a />\n\t<c />\n\t"
              "<d />\n</q>\n",
              messageOf([&] { SceneParseUtils::checkForUnexpectedElements(r.child("q"), names); }));
    // The check looks at child nodes of any kind, not just elements. A text node has an empty
    // name, which is not in the list, so stray text is reported as element ''.
    EXPECT_EQ("Found unexpected element ''.  (In element 'r / t'):\n<t>text</t>\n",
              messageOf([&] { SceneParseUtils::checkForUnexpectedElements(r.child("t"), names); }));
    EXPECT_EQ(
        "Found unexpected element 'b'.  (In element 'r / p'):\n<p>\n\t<b />\n\t<a />\n\t<b />\n"
        "</p>\n",
        messageOf([&] { SceneParseUtils::checkForUnexpectedElements(r.child("p"), none); }));
}

// Here the names are alternatives and exactly one child is required, unlike the check above, which
// accepts none or many. With no child or an unknown one the message lists the choices; a second
// child is refused even when it repeats the first name, as the matrix pair shows.
TEST(SceneParseUtilsTest, CheckChildElements)
{
    const char* const names[] = {"matrix", "axis_rotation", nullptr};
    struct Case
    {
        const char* xml;
        std::string message;
    };
    const Case cases[] = {
        {"<r><v><matrix/></v></r>", "no exception"},
        {"<r><v/></r>", "Failed to find child for element 'v' - Child should be one of 'matrix', "
                        "'axis_rotation'." +
                            ctxV("<v />\n")},
        {"<r><v><scale/></v></r>",
         "Found unexpected element 'scale' - Child element should be one of 'matrix', "
         "'axis_rotation'." +
             ctxV("<v>\n\t<scale />\n</v>\n")},
        {"<r><v><matrix/><axis_rotation/></v></r>",
         "Found unexpected element 'axis_rotation',  already parsed mutually exclusive element "
         "'matrix'." +
             ctxV("<v>\n\t<matrix />\n\t<axis_rotation />\n</v>\n")},
        {"<r><v><matrix/><matrix/></v></r>",
         "Found unexpected element 'matrix',  already parsed mutually exclusive element "
         "'matrix'." +
             ctxV("<v>\n\t<matrix />\n\t<matrix />\n</v>\n")},
        {"<r><v>1 2</v></r>",
         "Found unexpected element '' - Child element should be one of 'matrix', "
         "'axis_rotation'." +
             ctxV("<v>1 2</v>\n")},
    };
    for (const Case& c : cases)
    {
        auto doc = load(c.xml);
        EXPECT_EQ(
            c.message,
            messageOf([&]
                      { SceneParseUtils::checkChildElements(doc->child("r").child("v"), names); }))
            << c.xml;
    }
}

TEST(SceneParseUtilsTest, Vec3AndVec2Table)
{
    struct Good
    {
        const char* text;
        double x, y, z;
    };
    // Whitespace between components is optional where the next number can start by itself: "1-2-3"
    // splits into 1, -2 and -3 because a minus sign cannot continue a number there. The f suffix
    // works on each component. The "-0" row checks only the magnitude, since -0.0 equals 0.0.
    const Good good[] = {
        {"1 2 3", 1, 2, 3},   {"1f 2f 3f", 1, 2, 3},     {"\n\t1\n\t2\r\n\t\t3\n", 1, 2, 3},
        {"1-2-3", 1, -2, -3}, {"1e1 .5 -0", 10, 0.5, 0},
    };
    for (const Good& c : good)
    {
        auto doc = load(std::string("<r><v>") + c.text + "</v></r>");
        const Vec3d v = SceneParseUtils::getChildVec3(doc->child("r"), "v");
        EXPECT_EQ(c.x, v.x) << c.text;
        EXPECT_EQ(c.y, v.y) << c.text;
        EXPECT_EQ(c.z, v.z) << c.text;
    }
    const std::string f = "Failed to parse Vec3 from '";
    const std::string p = "Parse error while parsing Vec3 from '";
    struct Bad
    {
        const char* text;
        std::string message;
    };
    // A comma is not a separator. In "1,2,3" the second component cannot be read, so it is
    // "Failed"; in "1 2 3," all three are read and the comma is left over, so it is a "Parse
    // error". Too few numbers give the first kind, too many the second.
    const Bad bad[] = {
        {"1,2,3", f + "1,2,3'." + ctxV("<v>1,2,3</v>\n")},
        {"1 2", f + "1 2'." + ctxV("<v>1 2</v>\n")},
        {"", f + "'." + ctxV("<v />\n")},
        {"1 2 3 4", p + "1 2 3 4'." + ctxV("<v>1 2 3 4</v>\n")},
        {"1 2 3,", p + "1 2 3,'." + ctxV("<v>1 2 3,</v>\n")},
    };
    for (const Bad& c : bad)
    {
        auto doc = load(std::string("<r><v>") + c.text + "</v></r>");
        EXPECT_EQ(c.message,
                  messageOf([&] { SceneParseUtils::getChildVec3(doc->child("r"), "v"); }))
            << c.text;
    }

    auto doc = load("<r><v> 1.5 -2 </v><w>1 2 3</w><u>1</u></r>");
    const Vec2d v2 = SceneParseUtils::getChildVec2(doc->child("r"), "v");
    EXPECT_EQ(1.5, v2.x);
    EXPECT_EQ(-2.0, v2.y);
    EXPECT_EQ("Parse error while parsing Vec2 from '1 2 3'.  (In element 'r / w'):\n<w>1 2 3</w>\n",
              messageOf([&] { SceneParseUtils::getChildVec2(doc->child("r"), "w"); }));
    EXPECT_EQ("Failed to parse Vec2 from '1'.  (In element 'r / u'):\n<u>1</u>\n",
              messageOf([&] { SceneParseUtils::getChildVec2(doc->child("r"), "u"); }));
}

// Matrices are looser than vectors about what follows: once enough numbers are read the rest is
// ignored, so "extra" and a tenth number do no harm. Too few numbers throw a fixed message that
// does not quote the text. For parseMatrix3 the default covers a missing child only; the eight
// numbers in m3 throw instead of falling back.
TEST(SceneParseUtilsTest, Matrices)
{
    auto doc = load("<r><m2>1 0 0 1 extra</m2><m2b>1 0 0</m2b><m3>1 2 3 4 5 6 7 8</m3>"
                    "<m3b>1 2 3 4 5 6 7 8 9 10</m3b></r>");
    const pugi::xml_node r = doc->child("r");
    const Matrix2d m2 = SceneParseUtils::getChildMatrix2(r, "m2");
    EXPECT_EQ(1.0, m2.e[0]);
    EXPECT_EQ(0.0, m2.e[1]);
    EXPECT_EQ(0.0, m2.e[2]);
    EXPECT_EQ(1.0, m2.e[3]);
    EXPECT_EQ("syntax error while parsing Matrix2.  (In element 'r / m2b'):\n<m2b>1 0 0</m2b>\n",
              messageOf([&] { SceneParseUtils::getChildMatrix2(r, "m2b"); }));

    const double d[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const Matrix3d dflt(d);
    const Matrix3d missing = SceneParseUtils::parseMatrix3(r, "none", dflt);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(d[i], missing.e[i]);
    EXPECT_EQ("syntax error while parsing Matrix3.  (In element 'r / m3'):\n<m3>1 2 3 4 5 6 7 8"
              "</m3>\n",
              messageOf([&] { SceneParseUtils::parseMatrix3(r, "m3", dflt); }));
    const Matrix3d ten = SceneParseUtils::parseMatrix3(r, "m3b", dflt);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(i + 1.0, ten.e[i]);
}

TEST(SceneParseUtilsTest, Rotations)
{
    // The elements a to g are parents handed to parseRotation, which picks the single matrix or
    // axis_rotation child inside. The child order in c and d differs to show that angle and axis
    // may come either way round.
    auto doc = load("<r>"
                    "<a><matrix>0 -1 0 1 0 0 0 0 1</matrix></a>"
                    "<b><matrix>0 -1 0 1 0 0 0 0</matrix></b>"
                    "<c><axis_rotation><angle>0.5</angle><axis>0 0 2</axis></axis_rotation></c>"
                    "<d><axis_rotation><axis>0 0 1</axis><angle>1</angle><x/></axis_rotation></d>"
                    "<e><axis_rotation><axis>0 0 1</axis></axis_rotation></e>"
                    "<f><axis_rotation/></f>"
                    "<g><matrix>1 0 0 0 1 0 0 0 1</matrix><axis_rotation/></g>"
                    "</r>");
    const pugi::xml_node r = doc->child("r");

    const Vestra::Reference<Vestra::Rotation> a = SceneParseUtils::parseRotation(r.child("a"));
    ASSERT_EQ(0, a->getType());
    // The static_cast makes no check at run time, so getType must be tested first. ASSERT_EQ
    // leaves the test on a mismatch, whereas EXPECT_EQ would go on and read the object as the
    // wrong class. Type 0 is the matrix form and 1 the axis form.
    const Vestra::MatrixRotation& ma = static_cast<const Vestra::MatrixRotation&>(*a);
    const double expect_a[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(expect_a[i], ma.matrix[i]);

    EXPECT_EQ("syntax error while parsing Matrix.  (In element 'r / b / matrix'):\n"
              "<matrix>0 -1 0 1 0 0 0 0</matrix>\n",
              messageOf([&] { SceneParseUtils::parseRotation(r.child("b")); }));

    const Vestra::Reference<Vestra::Rotation> c = SceneParseUtils::parseRotation(r.child("c"));
    ASSERT_EQ(1, c->getType());
    const Vestra::AxisRotation& ac = static_cast<const Vestra::AxisRotation&>(*c);
    EXPECT_EQ(0.0, ac.axis[0]);
    EXPECT_EQ(0.0, ac.axis[1]);
    EXPECT_EQ(2.0, ac.axis[2]); // not normalised
    EXPECT_EQ(0.5, ac.angle);

    // The axis and angle in d are both valid, yet the extra element still makes the whole rotation
    // fail. The context is that of axis_rotation, the element whose children were being checked.
    EXPECT_EQ("Found unexpected element 'x'.  (In element 'r / d / axis_rotation'):\n"
              "<axis_rotation>\n\t<axis>0 0 1</axis>\n\t<angle>1</angle>\n\t<x />\n"
              "</axis_rotation>\n",
              messageOf([&] { SceneParseUtils::parseRotation(r.child("d")); }));
    EXPECT_EQ("could not find element 'angle'.  (In element 'r / e / axis_rotation'):\n"
              "<axis_rotation>\n\t<axis>0 0 1</axis>\n</axis_rotation>\n",
              messageOf([&] { SceneParseUtils::parseRotation(r.child("e")); }));
    // Both children are missing here and only axis is reported, so axis is looked up before angle.
    EXPECT_EQ("could not find element 'axis'.  (In element 'r / f / axis_rotation'):\n"
              "<axis_rotation />\n",
              messageOf([&] { SceneParseUtils::parseRotation(r.child("f")); }));
    EXPECT_EQ("Found unexpected element 'axis_rotation',  already parsed mutually exclusive "
              "element 'matrix'.  (In element 'r / g'):\n<g>\n\t<matrix>1 0 0 0 1 0 0 0 1"
              "</matrix>\n\t<axis_rotation />\n</g>\n",
              messageOf([&] { SceneParseUtils::parseRotation(r.child("g")); }));

    // A missing child yields a real object, a matrix rotation that reports itself as identity, so
    // callers need no null check. When the child exists it is parsed as parseRotation would parse
    // it, which the type 1 result for c shows.
    const Vestra::Reference<Vestra::Rotation> id =
        SceneParseUtils::getChildRotationOrIdentity(r, "none");
    ASSERT_EQ(0, id->getType());
    EXPECT_TRUE(id->isIdentity());
    const Vestra::Reference<Vestra::Rotation> viaChild =
        SceneParseUtils::getChildRotationOrIdentity(r, "c");
    EXPECT_EQ(1, viaChild->getType());
}

} // namespace

TEST(SceneParseUtilsTest, EveryRealTheWriterPrintsReadsBack)
{
    const double inf = std::numeric_limits<double>::infinity();
    // These are the values where a round trip breaks most easily: infinities, NaN, the largest
    // finite values and subnormals such as 1e-320, which a reader that flushes or rejects
    // underflow would lose.
    const double values[] = {
        inf,
        -inf,
        std::numeric_limits<double>::quiet_NaN(),
        1e38,
        -1e38,
        std::numeric_limits<double>::max(),
        double(std::numeric_limits<float>::max()),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        double(std::numeric_limits<float>::denorm_min()),
        1e-320,
        0.1,
    };
    for (const double x : values)
    {
        const std::string text = StringUtils::doubleToString(x);
        // The same text goes in once alone and three times in a row, because the vector reader
        // must also find where one special value ends and the next begins.
        auto doc = load("<r><v>" + text + "</v><w>" + text + " " + text + " " + text + "</w></r>");
        const double read = SceneParseUtils::parseReal(doc->child("r").child("v"));
        const Vec3d v = SceneParseUtils::getChildVec3(doc->child("r"), "w");
        for (const double y : {read, v.x, v.y, v.z})
        {
            // NaN compares unequal to everything, itself included, so EXPECT_EQ could not succeed
            // for it.
            if (std::isnan(x))
                EXPECT_TRUE(std::isnan(y)) << text;
            else
                EXPECT_EQ(x, y) << text;
        }
    }
    // Only the writer's own spelling, and nothing behind it.
    auto doc = load("<r><a>Infinity</a><b>-Inf x</b></r>");
    // Both texts are reported as "Parse error", the kind used when a number was read and something
    // is left over. Lower-case "inf" in the table above gives "Failed" because nothing can be read
    // from it at all.
    EXPECT_EQ("Parse error while parsing double from 'Infinity'.  (In element 'r / a'):\n"
              "<a>Infinity</a>\n",
              messageOf([&] { SceneParseUtils::parseReal(doc->child("r").child("a")); }));
    EXPECT_EQ("Parse error while parsing double from '-Inf x'.  (In element 'r / b'):\n"
              "<b>-Inf x</b>\n",
              messageOf([&] { SceneParseUtils::parseReal(doc->child("r").child("b")); }));
}
