/*
 * Checks the exact text that the XML writers emit, mostly by writing into an in-memory
 * BufferOStream and comparing the result with a literal. Where exact text proves too little, the
 * output also goes into a scratch folder and outside tools judge it: xmllint for well-formedness,
 * lxml for the text read back, and a Python script for number formatting. Those checks pair
 * results by position, so the writer's output and the expected data must be built in the same
 * order, one entry per value.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/XMLWriter.h"
#include "tests/api/scene/TestNode.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace
{

using Vestra::BufferOStream;
using Vestra::String;

// Matches the lowercase, unseparated format of Python's bytes.hex(), because the two outputs are
// compared as text.
std::string hexOf(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: with a signed char, a byte such as 0xC3 would be negative and
    // index before the table. Here it gives 12 and 3, so "c3".
    for (unsigned char c : s)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string stringElement(const std::string& value)
{
    // Depth 1 is what puts the single tab in front of each expected line.
    BufferOStream s;
    Vestra::writeStringElement(s, 1, "v", String(value));
    return s.getStdString();
}

struct StringCase
{
    const char* label;
    std::string value;
    // A literal "]]>" would end a CDATA section early, so the expected text splits it: "]]" closes
    // one section and ">" opens the next. A carriage return is expected as &#13; outside any
    // section, since a parser turns a raw one into a line feed and does not expand references
    // inside CDATA.
    std::string written; // the whole line
};

// Each value, how it is written, and (checked by lxml) that it reads back byte-equal.
const StringCase STRING_CASES[] = {
    {"plain", "Tone Mapping", "\t<v>Tone Mapping</v>\n"},
    {"empty", "", "\t<v></v>\n"},
    {"leading space", " a", "\t<v><![CDATA[ a]]></v>\n"},
    {"trailing line feed", "a\n", "\t<v><![CDATA[a\n]]></v>\n"},
    {"two spaces", "a  b", "\t<v><![CDATA[a  b]]></v>\n"},
    {"empty line", "a\n\nb", "\t<v><![CDATA[a\n\nb]]></v>\n"},
    {"single line feed", "a\nb", "\t<v>a\nb</v>\n"},
    {"entities", "<&\"'>", "\t<v>&lt;&amp;&quot;'&gt;</v>\n"},
    {"cdata with markup", " <&>", "\t<v><![CDATA[ <&>]]></v>\n"},
    {"cdata closer", " ]]></v><x>", "\t<v><![CDATA[ ]]]]><![CDATA[></v><x>]]></v>\n"},
    {"escaped closer", "a]]>b", "\t<v>a]]&gt;b</v>\n"},
    {"carriage return", "a\rb", "\t<v>a&#13;b</v>\n"},
    {"cr lf in cdata", "a\r\nb", "\t<v><![CDATA[a]]>&#13;<![CDATA[\nb]]></v>\n"},
    {"utf-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     "\t<v>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</v>\n"},
    {"tab inside", "a\tb", "\t<v>a\tb</v>\n"},
};

TEST(XMLStringElementTest, WritesEachFormAndLxmlReadsItBack)
{
    // Every case becomes a child of one root, so a single parse covers the table and the children
    // come back in table order.
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<t>\n";
    std::string expected_hex;
    for (const StringCase& c : STRING_CASES)
    {
        const std::string line = stringElement(c.value);
        EXPECT_EQ(line, c.written) << c.label;
        doc += line;
        // One hex line per value keeps the comparison aligned even when a value itself contains
        // line feeds.
        expected_hex += hexOf(c.value) + "\n";
    }
    doc += "</t>\n";

    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("s.xml", doc);
    // Fatal on failure, because reading back a malformed document would say nothing about the
    // individual values.
    ASSERT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);
    // lxml reports the text of an empty element as None, hence the "or ''", which makes the empty
    // case print a blank line like the one in expected_hex.
    const auto r = ExternalTool::run("/usr/bin/python3 -c \"import sys; from lxml import etree\n"
                                     "for e in etree.parse(sys.argv[1]).getroot(): print((e.text "
                                     "or '').encode('utf-8').hex())\" '" +
                                     path + "'");
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, expected_hex);
}

// XML 1.0 cannot carry most control bytes nor malformed UTF-8, even as character references;
// they are replaced by U+FFFD so that the document stays readable.
TEST(XMLStringElementTest, ReplacesBytesXMLCannotCarry)
{
    // The three UTF-8 bytes of U+FFFD.
    const std::string R = "\xEF\xBF\xBD";
    const struct
    {
        // Needs a std::string because one case holds a NUL byte, which is why that case passes its
        // length of 3 explicitly.
        std::string value;
        // One replacement is expected per rejected byte, not per sequence: the surrogate ED A0 80
        // gives three. DEL (0x7F) is legal in XML 1.0 and passes through.
        std::string text;
    } cases[] = {
        {std::string("a\0b", 3), "a" + R + "b"},
        {"a\x01\x08\x0B\x0C\x1F"
         "b",
         "a" + R + R + R + R + R + "b"},
        {"\xFF", R},
        {"\xC3", R},                 // truncated sequence
        {"\xC0\xAF", R + R},         // overlong
        {"\xED\xA0\x80", R + R + R}, // surrogate
        {"\xEF\xBF\xBE", R + R + R}, // U+FFFE
        {"\x7F", "\x7F"},
    };
    for (const auto& c : cases)
    {
        // The expected text is inserted without escaping, which works because no case contains
        // markup characters or spacing that would call for CDATA.
        EXPECT_EQ(stringElement(c.value), "\t<v>" + c.text + "</v>\n") << hexOf(c.value);
        EXPECT_EQ(Vestra::sanitiseXMLText(String(c.value)).toStdString(), c.text);
    }
    // In a CDATA section too.
    EXPECT_EQ(stringElement(std::string(" \x02", 2)), "\t<v><![CDATA[ " + R + "]]></v>\n");

    // Every byte value once, in order. The counter is an int because an unsigned char could never
    // reach 256 and the loop would not end.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // The leading space on the second copy selects the CDATA form, so the same bytes pass through
    // both ways of writing.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<t>\n" +
                            stringElement(all) + stringElement(" " + all + " ") + "</t>\n";
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("c.xml", doc);
    // Well-formedness is all that is checked here; the text is not compared.
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);
}

TEST(XMLElementWritersTest, WriteTheirLines)
{
    const double m3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0.5};
    const double m2[4] = {1, 2, 3, 4.5};
    ApiTest::TestNode node(Vestra::SceneNodeType::Mesh, "a <b>");
    // Makes the uid line predictable: NO_UID is written as 4294967295.
    node.setUID(Vestra::NO_UID);
    Vestra::XMLWriteOptions abs;
    // All the cases share these options, though just the path case reads them.
    abs.absolutePaths = true;
    abs.directory = "/a";

    const struct
    {
        // A plain function pointer accepts lambdas that capture nothing, so the local matrices and
        // the node have to arrive through arg.
        void (*write)(Vestra::OStream&, const void*, Vestra::XMLWriteOptions&);
        const void* arg;
        std::string expected;
    } cases[] = {
        {[](Vestra::OStream& s, const void*, Vestra::XMLWriteOptions&)
         { Vestra::writeOpenTag(s, 0, "x"); },
         nullptr, "<x>\n"},
        {[](Vestra::OStream& s, const void*, Vestra::XMLWriteOptions&)
         { Vestra::writeOpenTag(s, 20, "x"); },
         nullptr, std::string(20, '\t') + "<x>\n"},
        {[](Vestra::OStream& s, const void*, Vestra::XMLWriteOptions&)
         { Vestra::writeCloseTag(s, 2, "x"); },
         nullptr, "\t\t</x>\n"},
        {[](Vestra::OStream& s, const void*, Vestra::XMLWriteOptions&)
         { Vestra::writeEmptyTag(s, 1, "x"); },
         nullptr, "\t<x/>\n"},
        {[](Vestra::OStream& s, const void*, Vestra::XMLWriteOptions&)
         {
             // Seven values in one case: they show that negative zero loses its sign, that
             // exponents carry neither a plus sign nor padding, and that infinities and NaN have
             // fixed spellings.
             Vestra::writeRealElement(s, 0, "r", 0.1);
             Vestra::writeRealElement(s, 0, "r", 1e21);
             Vestra::writeRealElement(s, 0, "r", 100);
             Vestra::writeRealElement(s, 0, "r", -0.0);
             Vestra::writeRealElement(s, 0, "r", 1e-7);
             Vestra::writeRealElement(s, 0, "r", -std::numeric_limits<double>::infinity());
             Vestra::writeRealElement(s, 0, "r", std::nan(""));
         },
         nullptr,
         "<r>0.1</r>\n<r>1e21</r>\n<r>100</r>\n<r>0</r>\n<r>1e-7</r>\n<r>-Inf</r>\n<r>NaN</r>\n"},
        {[](Vestra::OStream& s, const void*, Vestra::XMLWriteOptions&)
         {
             Vestra::writeUIntElement(s, 1, "u", 4294967295u);
             Vestra::writeIntElement(s, 1, "i", -1);
             Vestra::writeBoolElement(s, 1, "b", true);
             Vestra::writeBoolElement(s, 1, "b", false);
         },
         nullptr, "\t<u>4294967295</u>\n\t<i>-1</i>\n\t<b>true</b>\n\t<b>false</b>\n"},
        {[](Vestra::OStream& s, const void*, Vestra::XMLWriteOptions& o)
         {
             // The relative path is joined to "/a", the absolute one is kept, and the empty one
             // stays empty instead of turning into the directory.
             Vestra::writePathElement(s, 0, "p", String("b/c.png"), o);
             Vestra::writePathElement(s, 0, "p", String("/x/c.png"), o);
             Vestra::writePathElement(s, 0, "p", String(""), o);
         },
         nullptr, "<p>/a/b/c.png</p>\n<p>/x/c.png</p>\n<p></p>\n"},
        {[](Vestra::OStream& s, const void* m, Vestra::XMLWriteOptions&)
         { Vestra::writeMatrix3Element(s, 1, "S", static_cast<const double*>(m)); },
         m3, "\t<S>\n\t\t1 0 0 0 1 0 0 0 0.5 \n\t</S>\n"},
        {[](Vestra::OStream& s, const void* m, Vestra::XMLWriteOptions&)
         {
             // Unlike the 3x3 matrix, which goes on an indented line of its own with a trailing
             // space, these stay on one line with no trailing space.
             Vestra::writeMatrix2Element(s, 0, "m", static_cast<const double*>(m));
             Vestra::writeVec2Element(s, 0, "v", 0.5, -2);
             Vestra::writeVec3Element(s, 0, "v", 1, 2, 3e-9);
         },
         m2, "<m>1 2 3 4.5</m>\n<v>0.5 -2</v>\n<v>1 2 3e-9</v>\n"},
        {[](Vestra::OStream& s, const void* n, Vestra::XMLWriteOptions&)
         { Vestra::writeUIDAndName(s, 2, *static_cast<const Vestra::SceneNode*>(n)); },
         &node, "\t\t<uid>4294967295</uid>\n\t\t<name>a &lt;b&gt;</name>\n"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        BufferOStream s;
        cases[i].write(s, cases[i].arg, abs);
        EXPECT_EQ(s.getStdString(), cases[i].expected) << "case " << i;
    }
}

TEST(KeyFrameXMLTest, WritesRotationAndStretchOnlyWhenSet)
{
    // The expected texts also pin the defaults: time 0, axis 0 0 1 and an identity S.
    Vestra::KeyFrame plain;
    plain.pos = Vec3d(1, 2, 3);

    Vestra::KeyFrame rotated = plain;
    rotated.angle = 0.5;

    Vestra::KeyFrame nan_angle = plain;
    // NaN must still produce the rotation block; a condition such as angle > 0 would silently drop
    // it.
    nan_angle.angle = std::nan("");

    Vestra::KeyFrame stretched = plain;
    // A tiny departure from the identity still has to be written, so a comparison with a tolerance
    // would fail this case.
    stretched.S.e[1] = 1e-300;

    const struct
    {
        const Vestra::KeyFrame* kf;
        std::string expected;
    } cases[] = {
        {&plain, "\t\t<keyframe>\n\t\t\t<time>0</time>\n\t\t\t<pos>1 2 3</pos>\n\t\t</keyframe>\n"},
        {&rotated, "\t\t<keyframe>\n\t\t\t<time>0</time>\n\t\t\t<pos>1 2 3</pos>\n"
                   "\t\t\t<rotation_quaternion>\n\t\t\t\t<axis>0 0 1</axis>\n"
                   "\t\t\t\t<angle>0.5</angle>\n\t\t\t</rotation_quaternion>\n\t\t</keyframe>\n"},
        {&nan_angle, "\t\t<keyframe>\n\t\t\t<time>0</time>\n\t\t\t<pos>1 2 3</pos>\n"
                     "\t\t\t<rotation_quaternion>\n\t\t\t\t<axis>0 0 1</axis>\n"
                     "\t\t\t\t<angle>NaN</angle>\n\t\t\t</rotation_quaternion>\n\t\t</keyframe>\n"},
        {&stretched, "\t\t<keyframe>\n\t\t\t<time>0</time>\n\t\t\t<pos>1 2 3</pos>\n"
                     "\t\t\t<S>\n\t\t\t\t1 1e-300 0 0 1 0 0 0 1 \n\t\t\t</S>\n\t\t</keyframe>\n"},
    };
    for (const auto& c : cases)
    {
        BufferOStream s;
        Vestra::writeKeyFrameXML(*c.kf, s, 2);
        EXPECT_EQ(s.getStdString(), c.expected);
    }
}

// Python judges each text: it must read back to the same bits, carry the same digits as
// Python's shortest repr, and use exponential form exactly outside decimal exponents -6..20.
TEST(XMLRealElementTest, RandomDoublesRoundTripBitExactly)
{
    // The fixed seed repeats the same bit patterns on each run, so a failure can be reproduced.
    std::mt19937_64 rng(12345);
    // Includes both sides of each switch of notation: 1e20 and 1e-6 are written plainly, 1e21 and
    // 1e-7 with an exponent.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::nan(""),
                                  1e21,
                                  1e20,
                                  123456789012345678901.0,
                                  1e-7,
                                  1e-6,
                                  0.000001234,
                                  5e-324,
                                  0.1,
                                  1.0 / 3.0};
    std::uniform_real_distribution<double> uniform(-1000.0, 1000.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    while (values.size() < 100000)
    {
        // Random bits spread the values over the whole exponent range, which a uniform
        // distribution over numbers would hardly reach.
        const uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        values.push_back(d); // every exponent, subnormals and NaNs included
        values.push_back(uniform(rng) * std::pow(10.0, exponent(rng)));
    }
    // Each pass adds two values, so an odd number of starting values would overshoot by one; the
    // script insists on exactly 100000 lines.
    values.resize(100000);

    BufferOStream s;
    std::string bits_text;
    for (double v : values)
    {
        // Depth 0 leaves out the tab, which the script's full-line match on <r> would reject.
        Vestra::writeRealElement(s, 0, "r", v);
        uint64_t b;
        std::memcpy(&b, &v, sizeof(b));
        // Needs 18 bytes: 16 hex digits, the line feed and the terminating NUL.
        char buf[24];
        std::snprintf(buf, sizeof(buf), "%016llx\n", static_cast<unsigned long long>(b));
        bits_text += buf;
    }

    ExternalTool::ScratchDir dir;
    const std::string texts = dir.write("texts.txt", s.getStdString());
    const std::string bits = dir.write("bits.txt", bits_text);
    // The bits are printed most significant byte first, so the script reverses them before
    // unpacking as little-endian. Its digits() drops the point, the exponent and the outer zeros,
    // so that 0.000001234 and Python's 1.234e-06 both reduce to 1234.
    const std::string script = dir.write("check.py", R"PY(
import math, re, struct, sys
from decimal import Decimal
texts = open(sys.argv[1]).read().splitlines()
bits = open(sys.argv[2]).read().splitlines()
assert len(texts) == len(bits) == 100000, (len(texts), len(bits))
bad = 0
def digits(t):
    m = re.fullmatch(r'-?(\d+)(?:\.(\d+))?(?:e(-?\d+))?', t)
    return (m.group(1) + (m.group(2) or '')).lstrip('0').rstrip('0')
for line, b in zip(texts, bits):
    m = re.fullmatch(r'<r>(.*)</r>', line)
    t = m.group(1)
    v = struct.unpack('<d', bytes.fromhex(b)[::-1])[0]
    ok = True
    if math.isnan(v):
        ok = t == 'NaN'
    elif math.isinf(v):
        ok = t == ('Inf' if v > 0 else '-Inf')
    elif v == 0:
        ok = t == '0'
    else:
        back = float(t)
        ok = struct.pack('<d', back) == struct.pack('<d', v)
        ok = ok and digits(t) == digits(repr(abs(v)).replace('e+', 'e'))
        k = Decimal(repr(v)).adjusted()
        if -6 <= k <= 20:
            ok = ok and 'e' not in t
        else:
            ok = ok and re.fullmatch(r'-?\d(\.\d+)?e-?[1-9]\d*', t) is not None
        ok = ok and not t.endswith('.0') and '+' not in t
    if not ok:
        bad += 1
        if bad < 10:
            print('bad', t, b)
print('bad', bad)
)PY");
    const auto r =
        ExternalTool::run("/usr/bin/python3 '" + script + "' '" + texts + "' '" + bits + "'");
    // A failed assert or a line that does not match the pattern ends the script with a nonzero
    // status, while a wrongly written number shows up in the output instead.
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "bad 0\n");
}

} // namespace
