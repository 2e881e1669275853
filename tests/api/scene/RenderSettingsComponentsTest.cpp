/*
 * Compares the XML text of small render-setting objects, character by character, with text written
 * out by hand, and checks how their copies behave. Filters, scales, layers, regions and curves are
 * written into a memory stream at a chosen depth, where each depth step is one more tab. A stream
 * that throws on a chosen write shows that elements already opened are still closed when output
 * fails. The white point tests compare numbers with Python's and check which names are refused.
 * Clones of filters and scales are separate objects, clones of a layer share its scale, and a
 * clone of the colour curves gets curves of its own.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/ColourCurves.h"
#include "api/scene/DownsizeFilter.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/host/OFStream.h"
#include "api/scene/RenderRegion.h"
#include "api/scene/SplatFilter.h"
#include "api/host/VestraException.h"
#include "api/scene/WhitePoint.h"
#include "foundation/StringUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Vestra;

// Throws on the n-th write (counting from 1), after keeping what came before.
class FailingStream : public OStream
{
public:
    explicit FailingStream(int fail_at) : fail_at_(fail_at) {}
    OStream& write(const String& text) override
    {
        // The failing text is dropped because the throw comes before the buffer write. The test is
        // for equality, so the count moves past fail_at_ and later writes succeed; that lets close
        // tags sent after the exception reach the buffer.
        if (++count_ == fail_at_)
            throw VestraException("disk full");
        buffer.write(text);
        return *this;
    }
    // Goes through the String overload so that a number counts as a write too and lands in the
    // same buffer.
    OStream& write(double x) override { return write(String(StringUtils::doubleToString(x))); }
    std::string text() const { return buffer.getStdString(); }

private:
    int fail_at_;
    int count_ = 0;
    BufferOStream buffer;
};

// Works for any type with a writeXML(stream, depth) member. Layer settings, regions and curves are
// written by free functions, so their tests set up a stream themselves.
template <class T> std::string xmlOf(const T& obj, uint32_t depth)
{
    BufferOStream s;
    obj.writeXML(s, depth);
    return s.getStdString();
}

TEST(RenderFilterTest, SplatFiltersWriteTheirKindInsideTheWrapper)
{
    // The cubic's constructor takes ring before blur, while the XML has blur first: (0.25, 0.5)
    // must come out as blur 0.5 and ring 0.25. Two different values make a swap visible.
    struct Case
    {
        SplatFilterRef filter;
        int32_t type;
        std::string text; // at depth 1
    } cases[] = {
        {new SplatFilterFastBox(), 0, "\t<splat_filter>\n\t\t<fastbox/>\n\t</splat_filter>\n"},
        {new SplatFilterRadial(), 1, "\t<splat_filter>\n\t\t<radial/>\n\t</splat_filter>\n"},
        {new SplatFilterMNCubic(0.25, 0.5), 2,
         "\t<splat_filter>\n\t\t<mn_cubic>\n\t\t\t<blur>0.5</blur>\n\t\t\t<ring>0.25</ring>\n"
         "\t\t</mn_cubic>\n\t</splat_filter>\n"},
        {new SplatFilterBox(), 3, "\t<splat_filter>\n\t\t<box/>\n\t</splat_filter>\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.filter->getType(), c.type);
        EXPECT_EQ(xmlOf(*c.filter, 1), c.text);
        SplatFilterRef copy = c.filter->clone();
        EXPECT_NE(copy.getPointer(), c.filter.getPointer());
        // A count of 1 means that the returned reference is the clone's only holder, so it is
        // freed at the end of each pass.
        EXPECT_EQ(copy->getRefCount(), 1);
        EXPECT_EQ(copy->getType(), c.type);
        EXPECT_EQ(xmlOf(*copy, 1), c.text);
    }
}

TEST(RenderFilterTest, DownsizeFiltersWriteBlurRingRadiusInThatOrder)
{
    // The radius 1.6f is a float widened to double, so its text is 1.600000023841858 and not 1.6.
    // A writer that rounded to float digits would fail here.
    struct Case
    {
        DownsizeFilterRef filter;
        int32_t type;
        std::string text;
    } cases[] = {
        {new DownsizeFilterGaussian(), 0,
         "\t<downsize_filter>\n\t\t<gaussian/>\n\t</downsize_filter>\n"},
        {new DownsizeFilterMNCubic(0.0, 1.0, static_cast<double>(1.6f)), 1,
         "\t<downsize_filter>\n\t\t<mn_cubic>\n\t\t\t<blur>1</blur>\n\t\t\t<ring>0</ring>\n"
         "\t\t\t<radius>1.600000023841858</radius>\n\t\t</mn_cubic>\n\t</downsize_filter>\n"},
        {new DownsizeFilterSharp(), 2, "\t<downsize_filter>\n\t\t<sharp/>\n\t</downsize_filter>\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.filter->getType(), c.type);
        EXPECT_EQ(xmlOf(*c.filter, 1), c.text);
        DownsizeFilterRef copy = c.filter->clone();
        EXPECT_NE(copy.getPointer(), c.filter.getPointer());
        EXPECT_EQ(xmlOf(*copy, 1), c.text);
    }
    // Reads the clone's fields directly, with three different values so that no two can be swapped
    // unnoticed. The cast needs the clone to be of the same class as its source.
    DownsizeFilterRef m(new DownsizeFilterMNCubic(0.2, 0.6, 2.0));
    DownsizeFilterRef mc = m->clone();
    auto* p = static_cast<DownsizeFilterMNCubic*>(mc.getPointer());
    EXPECT_EQ(p->ring, 0.2);
    EXPECT_EQ(p->blur, 0.6);
    EXPECT_EQ(p->radius, 2.0);
}

TEST(LayerScaleTest, EachKindWritesItsElementAndClonesItsFields)
{
    // At depth 2 the outer tag has two tabs and its fields three. The vector is one line of
    // space-separated numbers, and a negative gain such as -1 is written as it is.
    struct Case
    {
        LayerScaleRef scale;
        int32_t type;
        std::string text; // at depth 2
    } cases[] = {
        {new BlackBodyLayerScale(6500, 2), 0,
         "\t\t<blackbody>\n\t\t\t<temperature>6500</temperature>\n\t\t\t<gain>2</gain>\n"
         "\t\t</blackbody>\n"},
        {new RGBLayerScale(1, 0.5, 0.25, 3), 1,
         "\t\t<rgb>\n\t\t\t<rgb>1 0.5 0.25</rgb>\n\t\t\t<gain>3</gain>\n\t\t</rgb>\n"},
        {new XYZLayerScale(0.1, 0.2, 0.3, -1), 2,
         "\t\t<xyz>\n\t\t\t<xyz>0.1 0.2 0.3</xyz>\n\t\t\t<gain>-1</gain>\n\t\t</xyz>\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.scale->getType(), c.type);
        EXPECT_EQ(xmlOf(*c.scale, 2), c.text);
        LayerScaleRef copy = c.scale->clone();
        EXPECT_NE(copy.getPointer(), c.scale.getPointer());
        EXPECT_EQ(copy->getType(), c.type);
        EXPECT_EQ(xmlOf(*copy, 2), c.text);
    }
}

TEST(LayerScaleTest, CloseTagFollowsAFailedWrite)
{
    XYZLayerScale s(1, 1, 1, 1);
    // Write 1 is the open tag, write 2 throws and is lost, the gain line is skipped, and write 3
    // is the close tag. The exception must still reach the caller.
    FailingStream f(2); // the "xyz" line
    EXPECT_THROW(s.writeXML(f, 0), VestraException);
    EXPECT_EQ(f.text(), "<xyz>\n</xyz>\n");
}

TEST(LayerSettingTest, NamedLayerIsEnabledWithANeutralXYZScale)
{
    LayerSettingRef l(new LayerSetting(String("Sky")));
    EXPECT_EQ(l->name, String("Sky"));
    EXPECT_TRUE(l->enabled);
    // These two checks are ASSERTs because the lines after them dereference the scale and cast it
    // to the XYZ class without a further check.
    ASSERT_TRUE(l->layer_scale.nonNull());
    ASSERT_EQ(l->layer_scale->getType(), LayerScale::XYZ);
    auto* xyz = static_cast<XYZLayerScale*>(l->layer_scale.getPointer());
    EXPECT_EQ(xyz->xyz[0], 1.0);
    EXPECT_EQ(xyz->xyz[1], 1.0);
    EXPECT_EQ(xyz->xyz[2], 1.0);
    EXPECT_EQ(xyz->gain, 1.0);

    BufferOStream s;
    // Depth grows by one per level: layer_setting at 1, layer_scale at 2 and the scale's own
    // element at 3.
    writeLayerSettingXML(*l, s, 1);
    EXPECT_EQ(s.getStdString(), "\t<layer_setting>\n"
                                "\t\t<name>Sky</name>\n"
                                "\t\t<enabled>true</enabled>\n"
                                "\t\t<layer_scale>\n"
                                "\t\t\t<xyz>\n"
                                "\t\t\t\t<xyz>1 1 1</xyz>\n"
                                "\t\t\t\t<gain>1</gain>\n"
                                "\t\t\t</xyz>\n"
                                "\t\t</layer_scale>\n"
                                "\t</layer_setting>\n");
}

TEST(LayerSettingTest, WithoutAScaleTheLayerScaleElementIsEmpty)
{
    // A null scale is legal: the layer_scale tags are still written, with nothing between them.
    // The name also shows that an ampersand is escaped.
    LayerSetting l(String("a & b"), LayerScaleRef(), false);
    BufferOStream s;
    writeLayerSettingXML(l, s, 0);
    EXPECT_EQ(s.getStdString(), "<layer_setting>\n"
                                "\t<name>a &amp; b</name>\n"
                                "\t<enabled>false</enabled>\n"
                                "\t<layer_scale>\n"
                                "\t</layer_scale>\n"
                                "</layer_setting>\n");
}

TEST(LayerSettingTest, ClonesShareOneScaleThatLivesUntilTheLastGoes)
{
    LayerScaleRef scale(new RGBLayerScale(1, 2, 3, 4));
    // A plain pointer that holds no count, used to watch the scale. It stays valid only while some
    // layer still refers to the scale.
    LayerScale* raw = scale.getPointer();
    LayerSettingRef a(new LayerSetting(String("L"), scale, false));
    // Dropping the local reference leaves layer a as the only holder, so the counts that follow
    // are those of the layers alone: 1 for a, then 3 with b and c.
    scale.setNull();
    EXPECT_EQ(raw->getRefCount(), 1);
    LayerSettingRef b = a->clone();
    LayerSettingRef c = b->clone();
    EXPECT_NE(b.getPointer(), a.getPointer());
    EXPECT_EQ(b->layer_scale.getPointer(), raw);
    EXPECT_EQ(c->layer_scale.getPointer(), raw);
    EXPECT_EQ(raw->getRefCount(), 3);
    EXPECT_EQ(c->name, String("L"));
    EXPECT_FALSE(c->enabled);
    // With a and b gone the count falls from 3 to 1, and c alone keeps the scale alive for the
    // last check.
    a.setNull();
    b.setNull();
    EXPECT_EQ(raw->getRefCount(), 1);
    EXPECT_EQ(c->layer_scale->getType(), LayerScale::RGB);
}

TEST(LayerSettingTest, CloseTagsFollowAFailedWriteInnermostFirst)
{
    LayerSetting l(String("n"));
    // Writes: open, name, enabled, layer_scale, xyz open, xyz line (fails here).
    FailingStream f(6);
    // Write 6 is lost and the gain is skipped, then writes 7 to 9 close xyz, layer_scale and
    // layer_setting, the reverse of the order in which they were opened.
    EXPECT_THROW(writeLayerSettingXML(l, f, 0), VestraException);
    EXPECT_EQ(f.text(), "<layer_setting>\n\t<name>n</name>\n\t<enabled>true</enabled>\n"
                        "\t<layer_scale>\n\t\t<xyz>\n\t\t</xyz>\n\t</layer_scale>\n"
                        "</layer_setting>\n");
}

TEST(RenderRegionTest, WritesX1Y1X2Y2)
{
    // The initialiser order is x1, x2, y1, y2, which differs from the written order: {10, 20, 30,
    // 40} gives x1 10, y1 30, x2 20, y2 40. The second case covers both ends of the int32 range;
    // its minimum is spelled as a subtraction because 2147483648 does not fit an int.
    struct Case
    {
        RenderRegion r;
        std::string text;
    } cases[] = {
        {{10, 20, 30, 40},
         "\t<render_region>\n\t\t<x1>10</x1>\n\t\t<y1>30</y1>\n\t\t<x2>20</x2>\n\t\t<y2>40</y2>\n"
         "\t</render_region>\n"},
        {{-1, -2147483647 - 1, 0, 2147483647},
         "\t<render_region>\n\t\t<x1>-1</x1>\n\t\t<y1>0</y1>\n\t\t<x2>-2147483648</x2>\n"
         "\t\t<y2>2147483647</y2>\n\t</render_region>\n"},
    };
    for (const Case& c : cases)
    {
        BufferOStream s;
        writeRenderRegionXML(c.r, s, 1);
        EXPECT_EQ(s.getStdString(), c.text);
    }
    // The third write is the y1 line, so only x1 stands between the tags.
    FailingStream f(3);
    EXPECT_THROW(writeRenderRegionXML(cases[0].r, f, 0), VestraException);
    EXPECT_EQ(f.text(), "<render_region>\n\t<x1>10</x1>\n</render_region>\n");
}

// The white point keeps its exact value in a saved scene as well as in a node update: both
// streams get the shortest text that reads back as the same double.
TEST(WhitePointTest, ValuesLineIsShortestRoundTripTextOnEveryStream)
{
    BufferOStream b;
    writeWhitePointValues(1.0 / 3.0, 1.0 / 3.0, b, 2);
    EXPECT_EQ(b.getStdString(), "\t\t0.3333333333333333 0.3333333333333333\n");

    ExternalTool::ScratchDir dir;
    const std::string path = dir.path() + "/wp.txt";
    {
        // Braces are needed here: with round brackets the line would declare a function that takes
        // a String.
        OFStream f{String(path)};
        ASSERT_TRUE(f.isOpen());
        writeWhitePointValues(0.31273001432418823, 1.0 / 3.0, f, 1);
        // Closed before the file is read back, so that buffered text is on disk by then.
        f.close();
    }
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "\t0.31273001432418823 0.3333333333333333\n");
}

// The order must match the rows of the Python table below, since both sides are compared as one
// text. E is the eighth name and matches the row without decimals.
const char* const ILLUMINANT_NAMES[] = {"A",   "B", "C",  "D50", "D55", "D65",
                                        "D75", "E", "F2", "F7",  "F11", "9300"};

// numpy's float32 of each tabulated decimal, widened, is the oracle.
TEST(WhitePointTest, StandardIlluminantsAreTheSinglePrecisionTableValues)
{
    std::string ours;
    for (const char* name : ILLUMINANT_NAMES)
    {
        const Vec2d p = getStandardIlluminantWhitePoint(String(name));
        // Same layout as Python's print of two values: one space between them and a newline at the
        // end.
        ours += StringUtils::doubleToString(p.x) + " " + StringUtils::doubleToString(p.y) + "\n";
    }
    // For E the script divides 1 by 3 in float32 instead of rounding a decimal. repr gives the
    // shortest text that reads back as the same double, which is what doubleToString has to match.
    const auto r = ExternalTool::run(
        "/usr/bin/python3 -c \"import numpy as np\n"
        "t=[('0.44757','0.40745'),('0.34842','0.35161'),('0.31006','0.31616'),"
        "('0.34567','0.3585'),('0.33242','0.34743'),('0.31273','0.32902'),"
        "('0.29902','0.31485'),(None,None),('0.37207','0.37512'),('0.31285','0.32918'),"
        "('0.38054','0.37691'),('0.2848','0.2932')]\n"
        "f=lambda s: float(np.float32(1)/np.float32(3)) if s is None else float(np.float32(s))\n"
        "for x,y in t: print(repr(f(x)), repr(f(y)))\"");
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(ours, r.output);

    // Fixed values that do not depend on Python. E's y is 0.3333333432674408, the float nearest to
    // a third, and not the double 0.3333333333333333.
    const Vec2d d65 = getStandardIlluminantWhitePoint(String("D65"));
    EXPECT_EQ(d65.x, 0.31273001432418823);
    EXPECT_EQ(d65.y, 0.3290199935436249);
    EXPECT_EQ(getStandardIlluminantWhitePoint(String("A")).x, 0.44756999611854553);
    EXPECT_EQ(getStandardIlluminantWhitePoint(String("E")).y, 0.3333333432674408);
}

TEST(WhitePointTest, UnknownIlluminantNamesAreRefusedWithTheWholeMessage)
{
    const std::string tail =
        "' is not a valid value for white_balance.  (must be one of D50, D55, F2 etc..)";
    // Near misses: wrong case, unlisted names, empty, a space on either side, a valid name cut
    // short or extended, and D65 followed by a NUL. The length 4 is what keeps that NUL in the
    // string.
    const std::vector<std::string> names = {
        "d65", "F1", "D60", "", " D65", "D65 ", "D6", "93000", std::string("D65\0", 4)};
    for (const std::string& name : names)
    {
        try
        {
            getStandardIlluminantWhitePoint(String(name));
            // Reached only if nothing was thrown. It records the failure and lets the loop go on
            // to the remaining names.
            ADD_FAILURE() << name;
        }
        catch (const VestraException& e)
        {
            EXPECT_EQ(e.what(), "'" + name + tail);
        }
    }
}

// The same two numbers serve as knots and values, so the curves differ only by name and a curve in
// the wrong place shows up in the XML.
Reference<SceneNodeCurve1D> namedCurve(const char* name)
{
    Vector<float> k;
    k.push_back(0);
    k.push_back(1);
    Reference<SceneNodeCurve1D> c(new SceneNodeCurve1D(k, k));
    c->setName(name);
    return c;
}

TEST(ColourCurvesTest, WritesTheFourCurvesOneLevelDeeper)
{
    ColourCurves cc(namedCurve("overall"), namedCurve("red"), namedCurve("green"),
                    namedCurve("blue"));
    BufferOStream s;
    writeColourCurvesXML(cc, s, 1);
    std::string expected = "\t<colour_curves>\n";
    for (const char* n : {"overall", "red", "green", "blue"})
        expected += std::string("\t\t<curve1d>\n\t\t\t<name>") + n +
                    "</name>\n\t\t\t<knots>0 1</knots>\n\t\t\t<values>0 1</values>\n"
                    "\t\t</curve1d>\n";
    expected += "\t</colour_curves>\n";
    EXPECT_EQ(s.getStdString(), expected);
}

TEST(ColourCurvesTest, AMissingCurveIsAnErrorAfterTheCloseTag)
{
    ColourCurves cc(namedCurve("overall"), Reference<SceneNodeCurve1D>(), namedCurve("green"),
                    namedCurve("blue"));
    BufferOStream s;
    try
    {
        writeColourCurvesXML(cc, s, 0);
        ADD_FAILURE();
    }
    catch (const VestraException& e)
    {
        EXPECT_EQ(e.what(), "colour_curves has no 'red' curve.");
    }
    // 17 is the length of the close tag with its newline. Only the end of the text is checked, so
    // what was written before the error is left open.
    const std::string text = s.getStdString();
    EXPECT_EQ(text.substr(text.size() - 17), "</colour_curves>\n");
}

TEST(ColourCurvesTest, CloneHoldsNewCurvesWithTheSameContent)
{
    // Green is missing on purpose: writing such an object is an error, but cloning it is allowed
    // and keeps the gap as null.
    ColourCurves cc(namedCurve("overall"), namedCurve("red"), Reference<SceneNodeCurve1D>(),
                    namedCurve("blue"));
    cc.red->setUID(4);
    ColourCurvesRef copy = ColourCurves::clone(cc);
    EXPECT_EQ(copy->getRefCount(), 1);
    EXPECT_NE(copy->overall.getPointer(), cc.overall.getPointer());
    EXPECT_NE(copy->red.getPointer(), cc.red.getPointer());
    EXPECT_NE(copy->blue.getPointer(), cc.blue.getPointer());
    EXPECT_TRUE(copy->green.isNull());
    EXPECT_TRUE(copy->red->equals(cc.red.getPointer()));
    EXPECT_TRUE(copy->blue->equals(cc.blue.getPointer()));
    // Changes the copy's red curve; the source must still have its two knots, which shows that the
    // knot array is not shared.
    copy->red->setPoint(0.5f, 0.1f);
    EXPECT_EQ(cc.red->knots.size(), 2u);
}

} // namespace
