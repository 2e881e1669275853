/*
 * Checks the parsing of spheres, parametric surfaces, displaced quads, section planes and
 * metadata, first one element at a time and then inside whole scene files. Element tests compare
 * the node's fields, the exception text or the warnings; where the wording belongs to a
 * lower-level reader, the expected text comes from calling that reader on the same node. The
 * parser carries state between elements: the material names that spheres look up and the latest
 * metadata node, which failures of parseSceneFile() append to their message. A round-trip test
 * also writes nodes out, reads them back and writes them again.
 */
#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/parser/SceneParser.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "tests/api/parser/SceneParserElementFixture.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{

using Vestra::KeyFrame;
using Vestra::Reference;
using Vestra::SceneNodeDisplacedQuad;
using Vestra::SceneNodeMaterial;
using Vestra::SceneNodeMetaData;
using Vestra::SceneNodeParametricSurface;
using Vestra::SceneNodeSectionPlane;
using Vestra::SceneNodeSphere;
using Vestra::String;

// The UID a node keeps when its element gives none. A sphere bound to a material by name also has
// this value in material_uid.
const uint32_t NONE = 0xFFFFFFFFu;

// Copies the warnings into plain strings, so a test can compare the whole list at once and thereby
// check number, order and text together.
std::vector<std::string> warningsOf(const Vestra::SceneParser& p)
{
    std::vector<std::string> w;
    for (const String& s : p.getWarnings())
        w.push_back(s.toStdString());
    return w;
}

void expectIdentity(const Matrix3d& S)
{
    // The nine entries form a 3x3 matrix, whose diagonal lies at indices 0, 4 and 8, the multiples
    // of 4. The index is printed to show which entry differs.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(S.e[i], (i % 4 == 0) ? 1.0 : 0.0) << i;
}

// Compares without tolerance, since the expected numbers are the same decimals that stand in the
// XML. It also demands an identity S, because the key frame reader takes no S from the file.
void expectFrame(const KeyFrame& k, double time, Vec3d pos, Vec3d axis, double angle)
{
    EXPECT_EQ(k.time, time);
    EXPECT_EQ(k.pos.x, pos.x);
    EXPECT_EQ(k.pos.y, pos.y);
    EXPECT_EQ(k.pos.z, pos.z);
    EXPECT_EQ(k.axis.x, axis.x);
    EXPECT_EQ(k.axis.y, axis.y);
    EXPECT_EQ(k.axis.z, axis.z);
    EXPECT_EQ(k.angle, angle);
    expectIdentity(k.S);
}

class SceneParserShapesTest : public SceneParserElementFixture
{
protected:
    // Puts a material straight into the parser's name map, which stands for a material element
    // read earlier in the file. The returned reference lets a test check that a sphere points to
    // this very node and not to an equal one.
    Reference<SceneNodeMaterial> addMaterial(const char* name, uint32_t uid)
    {
        Reference<SceneNodeMaterial> m(new SceneNodeMaterial());
        m->setName(String(name));
        m->setUID(uid);
        parser.material_name_map.insert(String(name), m);
        return m;
    }
};

TEST_F(SceneParserShapesTest, SpherePlacementAndMaterial)
{
    // "center" wins over key frames; "center_end" is accepted and unread.
    const Reference<SceneNodeSphere> centred = parser.parseSphere(
        element("<sphere><material_uid>7</material_uid><material_name>misspelt</material_name>"
                "<center>1 2 3</center><center_end>nonsense</center_end><radius>0.5</radius>"
                "<keyframe><time>4</time><pos>9 9 9</pos></keyframe>"
                "<keyframe><time>5</time><pos>9 9 9</pos></keyframe>"
                "<keyframe><time>6</time><pos>9 9 9</pos></keyframe></sphere>"));
    // Without a "name" child the sphere is called "Sphere", and without a "uid" it keeps NONE.
    // Neither absence is an error.
    EXPECT_EQ(centred->getName().toStdString(), "Sphere");
    EXPECT_EQ(centred->getUID(), NONE);
    // The UID takes precedence over the name. No material "misspelt" is defined, so looking it up
    // would have thrown.
    EXPECT_EQ(centred->material_uid, 7u);
    EXPECT_TRUE(centred->material.isNull());
    EXPECT_EQ(centred->radius, 0.5);
    // The centre becomes a single key frame at time 0 with the default rotation, axis 0 0 1 and
    // angle 0. The three "keyframe" elements leave no trace, neither in the count nor in the
    // position.
    ASSERT_EQ(centred->keyframes.size(), 1u);
    expectFrame(centred->keyframes[0], 0, Vec3d(1, 2, 3), Vec3d(0, 0, 1), 0);

    // Key frames in document order, unsorted; "S" is never read and gives no warning.
    const Reference<SceneNodeMaterial> red = addMaterial("red", 21);
    const Reference<SceneNodeSphere> moving = parser.parseSphere(
        element("<sphere><name>Ball</name><uid>12</uid><material_name>red</material_name>"
                "<keyframe><time>2</time><pos>1 0 0</pos><S>2 0 0 0 2 0 0 0 2</S>"
                "<rotation_quaternion><axis>0 1 0</axis><angle>1.5</angle>"
                "</rotation_quaternion></keyframe>"
                "<keyframe><time>1</time><pos>0 0 -1</pos><S>not numbers</S></keyframe>"
                "<radius>3</radius></sphere>"));
    EXPECT_EQ(moving->getName().toStdString(), "Ball");
    EXPECT_EQ(moving->getUID(), 12u);
    // A material given by name is bound as a reference to the node in the map. Its UID 21 is not
    // copied into material_uid, which stays unset.
    EXPECT_EQ(moving->material.getPointer(), red.getPointer());
    EXPECT_EQ(moving->material_uid, NONE);
    ASSERT_EQ(moving->keyframes.size(), 2u);
    // The frame with time 2 stays ahead of the one with time 1, as written. Its rotation comes
    // from "rotation_quaternion", while the scaling by 2 in "S" has no effect, as the identity
    // check inside expectFrame() confirms.
    expectFrame(moving->keyframes[0], 2, Vec3d(1, 0, 0), Vec3d(0, 1, 0), 1.5);
    // A frame without "rotation_quaternion" gets axis 0 0 1 and angle 0. The text "not numbers" in
    // its "S" would have failed if anything had read it.
    expectFrame(moving->keyframes[1], 1, Vec3d(0, 0, -1), Vec3d(0, 0, 1), 0);

    // Neither a centre nor a key frame is required. Such a sphere parses without error and simply
    // has no frames.
    const Reference<SceneNodeSphere> still = parser.parseSphere(
        element("<sphere><material_uid>1</material_uid><radius>1</radius></sphere>"));
    EXPECT_TRUE(still->keyframes.empty());
    EXPECT_TRUE(parser.getWarnings().empty());
}

TEST_F(SceneParserShapesTest, SphereFailures)
{
    // The alias makes "crimson" a defined name as far as the parser's own query is concerned. The
    // first table row then shows that the sphere's lookup goes by the material's own name and does
    // not follow aliases.
    addMaterial("red", 21);
    parser.addMaterialAlias(String("red"), String("crimson"));
    ASSERT_TRUE(parser.isMaterialNameDefined(String("crimson")));

    // The expected message is the prefix followed by the context of one element. The path names
    // that element relative to the sphere, which is how the rows tell apart a child missing from
    // the sphere and one missing further down.
    struct Case
    {
        const char* xml;
        const char* prefix;
        const char* context_of; // child path whose context ends the message; "" for the sphere
    };
    // With neither "material_uid" nor "material_name" present, the message asks for the name. A
    // gap inside a key frame is reported with the frame's context, and one inside the rotation
    // with the context of "rotation_quaternion".
    const Case cases[] = {
        // An alias is no material name for a sphere.
        {"<sphere><material_name>crimson</material_name><radius>1</radius></sphere>",
         "Material 'crimson' is not defined. ", ""},
        // Names must come earlier in the file.
        {"<sphere><material_name>later</material_name><radius>1</radius></sphere>",
         "Material 'later' is not defined. ", ""},
        {"<sphere><radius>1</radius></sphere>", "could not find element 'material_name'.", ""},
        {"<sphere><material_uid>1</material_uid></sphere>", "could not find element 'radius'.", ""},
        {"<sphere><material_uid>1</material_uid><keyframe><pos>0 0 0</pos></keyframe>"
         "<radius>1</radius></sphere>",
         "could not find element 'time'.", "keyframe"},
        {"<sphere><material_uid>1</material_uid><keyframe><time>0</time></keyframe>"
         "<radius>1</radius></sphere>",
         "could not find element 'pos'.", "keyframe"},
        {"<sphere><material_uid>1</material_uid><keyframe><time>0</time><pos>0 0 0</pos>"
         "<rotation_quaternion><angle>1</angle></rotation_quaternion></keyframe>"
         "<radius>1</radius></sphere>",
         "could not find element 'axis'.", "keyframe/rotation_quaternion"},
        {"<sphere><material_uid>1</material_uid><keyframe><time>0</time><pos>0 0 0</pos>"
         "<rotation_quaternion><axis>0 0 1</axis></rotation_quaternion></keyframe>"
         "<radius>1</radius></sphere>",
         "could not find element 'angle'.", "keyframe/rotation_quaternion"},
    };
    for (const Case& c : cases)
    {
        pugi::xml_node e = element(c.xml);
        // An empty path stands for the sphere itself; otherwise the slash-separated path is
        // followed down from it to the element that lacks the child.
        pugi::xml_node where = *c.context_of ? e.first_element_by_path(c.context_of) : e;
        EXPECT_EQ(messageOf([&] { parser.parseSphere(e); }), c.prefix + ctx(where)) << c.xml;
    }

    // Values that do not read fail with the readers' own messages.
    pugi::xml_node bad_centre =
        element("<sphere><material_uid>1</material_uid><center>1 2</center><radius>1</radius>"
                "</sphere>");
    // The expected text is taken from the vector reader itself, called on the same node. The test
    // thus fixes which reader is used and on which element, while the wording can change in one
    // place without breaking it.
    EXPECT_EQ(messageOf([&] { parser.parseSphere(bad_centre); }),
              messageOf([&] { Vestra::SceneParser::readVec3(bad_centre, "center"); }));
    pugi::xml_node bad_uid =
        element("<sphere><uid>-3</uid><material_uid>1</material_uid><radius>1</radius></sphere>");
    EXPECT_EQ(messageOf([&] { parser.parseSphere(bad_uid); }),
              messageOf([&] { Vestra::SceneParser::parseUInt(bad_uid.child("uid")); }));
    pugi::xml_node bad_material_uid =
        element("<sphere><material_uid>x</material_uid><radius>1</radius></sphere>");
    // The UID has to go through getChildUInt(), whose messages carry a context of the parent
    // besides that of the child. Calling parseUInt() on the child directly would give a different
    // text.
    EXPECT_EQ(
        messageOf([&] { parser.parseSphere(bad_material_uid); }),
        messageOf([&] { Vestra::SceneParser::getChildUInt(bad_material_uid, "material_uid"); }));
    // The comparison before would also hold if both calls succeeded, as both would then yield "no
    // exception". This line rules that out.
    EXPECT_NE(messageOf([&] { parser.parseSphere(bad_material_uid); }), "no exception");
}

// The first child outside each element's list gives one warning; the children of nested
// elements are not examined.
TEST_F(SceneParserShapesTest, UnexpectedChildrenWarnOnce)
{
    const std::string shader = "<shader><shader>s</shader></shader>";
    // In each document "colour" comes before "extra", so the single warning has to name "colour".
    // The sphere and the section plane also hold an "odd" inside a nested element, which must go
    // unmentioned.
    const std::vector<std::string> docs = {
        "<sphere><material_uid>1</material_uid><radius>1</radius><colour>1</colour>"
        "<extra/><keyframe><time>0</time><pos>0 0 0</pos><odd/></keyframe></sphere>",
        "<parametric_surface><name>p</name>" + shader +
            "<num_u>1</num_u><num_v>1</num_v><colour>1</colour><extra/></parametric_surface>",
        "<displaced_quad><name>q</name>" + shader +
            "<x_span>1</x_span><y_span>1</y_span><colour>1</colour><extra/></displaced_quad>",
        "<section_plane><point>0 0 0</point><normal>0 0 1</normal><colour>1</colour><extra/>"
        "<object_list><odd/></object_list></section_plane>",
        "<metadata><colour>1</colour><extra/></metadata>",
    };
    for (const std::string& doc : docs)
    {
        // A new parser for each document, so that its warning list holds the warnings of this
        // element alone.
        Vestra::SceneParser p;
        pugi::xml_node e = element(doc);
        const std::string name = e.name();
        if (name == "sphere")
            p.parseSphere(e);
        else if (name == "parametric_surface")
            p.parseParametricSurface(e);
        else if (name == "displaced_quad")
            p.parseDisplacedQuad(e, String());
        else if (name == "section_plane")
            p.parseSectionPlane(e);
        else
            p.parseMetaData(e);
        // Comparing with a list of one entry checks both that "colour" was reported and that
        // nothing else was.
        EXPECT_EQ(warningsOf(p),
                  std::vector<std::string>{"Found unexpected element 'colour'." + ctx(e)})
            << doc;
    }
}

TEST_F(SceneParserShapesTest, ParametricSurface)
{
    // The source contains a "<", which XML does not allow in plain text, hence the CDATA section.
    // The value 2147483647 is the largest a 32-bit signed integer holds, and -5 shows that a
    // negative count is not refused.
    const Reference<SceneNodeParametricSurface> s = parser.parseParametricSurface(
        element("<parametric_surface><name>Wave</name><uid>4</uid>"
                "<shader><shader><![CDATA[def f(real u) real : u < 1.0]]></shader></shader>"
                "<num_u>2147483647</num_u><num_v>-5</num_v></parametric_surface>"));
    EXPECT_EQ(s->getName().toStdString(), "Wave");
    EXPECT_EQ(s->getUID(), 4u);
    EXPECT_EQ(s->shader.toStdString(), "def f(real u) real : u < 1.0");
    // The counts are stored as given; nothing is sized from them.
    EXPECT_EQ(s->num_u, 2147483647);
    EXPECT_EQ(s->num_v, -5);
    // An absent "num_surfaces" reads as 1. The parse that follows gives 9, to show that a written
    // value replaces this default.
    EXPECT_EQ(s->num_surfaces, 1);
    EXPECT_EQ(parser
                  .parseParametricSurface(element(
                      "<parametric_surface><name>n</name><shader><shader>x</shader></shader>"
                      "<num_u>1</num_u><num_v>1</num_v><num_surfaces>9</num_surfaces>"
                      "</parametric_surface>"))
                  ->num_surfaces,
              9);

    struct Case
    {
        const char* xml;
        const char* prefix;
        const char* context_of;
    };
    // The two levels of "shader" fail differently. A missing outer element is reported against the
    // surface, while an outer one that holds text directly is reported as lacking its inner
    // "shader", with the outer element's context.
    const Case cases[] = {
        {"<parametric_surface><shader><shader>x</shader></shader><num_u>1</num_u>"
         "<num_v>1</num_v></parametric_surface>",
         "could not find element 'name'.", ""},
        {"<parametric_surface><name>n</name><num_u>1</num_u><num_v>1</num_v>"
         "</parametric_surface>",
         "Failed to find expected element 'shader'.", ""},
        // The text must sit in an inner "shader", as the writer puts it.
        {"<parametric_surface><name>n</name><shader>def f() real : 1.0</shader><num_u>1</num_u>"
         "<num_v>1</num_v></parametric_surface>",
         "could not find element 'shader'.", "shader"},
        {"<parametric_surface><name>n</name><shader><shader>x</shader></shader>"
         "<num_v>1</num_v></parametric_surface>",
         "could not find element 'num_u'.", ""},
        {"<parametric_surface><name>n</name><shader><shader>x</shader></shader>"
         "<num_u>1</num_u></parametric_surface>",
         "could not find element 'num_v'.", ""},
    };
    for (const Case& c : cases)
    {
        pugi::xml_node e = element(c.xml);
        // For the row with the path "shader" this selects the outer shader element, the one that
        // lacks the inner child.
        pugi::xml_node where = *c.context_of ? e.first_element_by_path(c.context_of) : e;
        EXPECT_EQ(messageOf([&] { parser.parseParametricSurface(e); }), c.prefix + ctx(where))
            << c.xml;
    }
    // The value 2147483648 is 2^31, one past the largest 32-bit signed integer. It must be refused
    // and not wrap round to a negative count.
    pugi::xml_node too_big =
        element("<parametric_surface><name>n</name><shader><shader>x</shader></shader>"
                "<num_u>2147483648</num_u><num_v>1</num_v></parametric_surface>");
    EXPECT_EQ(messageOf([&] { parser.parseParametricSurface(too_big); }),
              messageOf([&] { Vestra::SceneParser::getChildInt(too_big, "num_u"); }));
    // Makes sure that an exception was thrown at all, since two successful calls would also
    // compare equal above.
    EXPECT_NE(messageOf([&] { parser.parseParametricSurface(too_big); }), "no exception");
}

TEST_F(SceneParserShapesTest, DisplacedQuad)
{
    // The outer "shader" gathers the parameter, the include file and the source text in its inner
    // "shader". The second argument is the directory against which the relative include name is
    // resolved.
    const Reference<SceneNodeDisplacedQuad> q = parser.parseDisplacedQuad(
        element("<displaced_quad><name>Sea</name><uid>8</uid><shader>"
                "<param><real><name>h</name><description>height</description><min>0</min>"
                "<max>2</max><value>0.5</value></real></param>"
                "<include>lib/waves.txt</include><shader>def disp() real : 0.0</shader>"
                "</shader><x_span>0.1</x_span><y_span>1e39</y_span></displaced_quad>"),
        String("/scenes/sea"));
    EXPECT_EQ(q->getName().toStdString(), "Sea");
    EXPECT_EQ(q->getUID(), 8u);
    ASSERT_TRUE(q->shader.nonNull());
    EXPECT_EQ(q->shader->shader.toStdString(), "def disp() real : 0.0");
    ASSERT_EQ(q->shader->params.size(), 1u);
    ASSERT_EQ(q->shader->includes.size(), 1u);
    // The relative name "lib/waves.txt" is appended to the given directory "/scenes/sea", with a
    // slash between them.
    EXPECT_EQ(q->shader->includes[0].toStdString(), "/scenes/sea/lib/waves.txt");
    // Narrowed to single precision: the float nearest 0.1, and a value past float's range
    // becomes infinity.
    EXPECT_EQ(q->x_span, 0.1f);
    // The float nearest 0.1, widened back to double, is not the double 0.1. This check would fail
    // if x_span were kept in double precision.
    EXPECT_NE(static_cast<double>(q->x_span), 0.1);
    // The largest float is about 3.4e38, so 1e39 lies beyond it although a double holds it easily.
    // No exception is thrown for such a value.
    EXPECT_EQ(q->y_span, std::numeric_limits<float>::infinity());

    const std::string shader = "<shader><shader>s</shader></shader>";
    // The rows are put together with operator+ at run time, so the struct must own its text. A
    // const char* into such a temporary string would dangle once the table had been built.
    struct Case
    {
        std::string xml;
        std::string prefix;
        const char* context_of;
    };
    // The last row goes two levels down: a "param" whose only child is "bool" is not usable as a
    // parameter, and the message carries the context of that "param", reached by the path
    // "shader/param".
    const std::vector<Case> cases = {
        {"<displaced_quad>" + shader + "<x_span>1</x_span><y_span>1</y_span></displaced_quad>",
         "could not find element 'name'.", ""},
        {"<displaced_quad><name>q</name><x_span>1</x_span><y_span>1</y_span></displaced_quad>",
         "Failed to find expected element 'shader'.", ""},
        {"<displaced_quad><name>q</name><shader>text</shader><x_span>1</x_span>"
         "<y_span>1</y_span></displaced_quad>",
         "could not find element 'shader'.", "shader"},
        {"<displaced_quad><name>q</name>" + shader + "<y_span>1</y_span></displaced_quad>",
         "could not find element 'x_span'.", ""},
        {"<displaced_quad><name>q</name>" + shader + "<x_span>1</x_span></displaced_quad>",
         "could not find element 'y_span'.", ""},
        {"<displaced_quad><name>q</name><shader><param><bool/></param><shader>s</shader>"
         "</shader><x_span>1</x_span><y_span>1</y_span></displaced_quad>",
         "No suitable child element found for param element.", "shader/param"},
    };
    for (const Case& c : cases)
    {
        pugi::xml_node e = element(c.xml);
        pugi::xml_node where = *c.context_of ? e.first_element_by_path(c.context_of) : e;
        EXPECT_EQ(messageOf([&] { parser.parseDisplacedQuad(e, String()); }), c.prefix + ctx(where))
            << c.xml;
    }
}

TEST_F(SceneParserShapesTest, SectionPlane)
{
    // The normal stands before the point here, which shows that the children are found by name and
    // may come in either order.
    const Reference<SceneNodeSectionPlane> d = parser.parseSectionPlane(
        element("<section_plane><normal>0 0 -1</normal><point>1 2 3</point></section_plane>"));
    EXPECT_EQ(d->getName().toStdString(), "Section Plane");
    EXPECT_EQ(d->getUID(), NONE);
    EXPECT_EQ(d->point.x, 1.0);
    EXPECT_EQ(d->point.y, 2.0);
    EXPECT_EQ(d->point.z, 3.0);
    EXPECT_EQ(d->normal.z, -1.0);
    // Absent switches read as true, and an absent list gives type Exclude with no entries. The
    // next document sets all of these to the opposite, so a reader that ignored them would be
    // caught.
    EXPECT_TRUE(d->enabled);
    EXPECT_TRUE(d->cull_geometry);
    EXPECT_EQ(d->object_list_type, SceneNodeSectionPlane::Exclude);
    EXPECT_TRUE(d->object_list.empty());

    // The object list mixes UIDs with an "other" element and a comment, and it names 3, which is
    // the plane's own UID.
    const Reference<SceneNodeSectionPlane> p = parser.parseSectionPlane(
        element("<section_plane><name>Cut</name><uid>3</uid><point>0 0 0</point>"
                "<normal>1 0 0</normal><enabled>false</enabled><cull_geometry>false"
                "</cull_geometry><object_list_type>include</object_list_type>"
                "<object_list><uid>5</uid><other>9</other><uid>3</uid><!-- c --><uid>5</uid>"
                "</object_list></section_plane>"));
    EXPECT_EQ(p->getName().toStdString(), "Cut");
    EXPECT_EQ(p->getUID(), 3u);
    EXPECT_FALSE(p->enabled);
    EXPECT_FALSE(p->cull_geometry);
    EXPECT_EQ(p->object_list_type, SceneNodeSectionPlane::Include);
    // The list is kept as written: the order stays, the repeated 5 is not merged and the plane's
    // own UID 3 is not filtered out. The "other" element with 9 contributes nothing.
    EXPECT_EQ(std::vector<uint32_t>(p->object_list.begin(), p->object_list.end()),
              (std::vector<uint32_t>{5, 3, 5}));

    // Only the exact word selects an include list.
    const std::pair<const char*, uint32_t> types[] = {
        {"<object_list_type>include</object_list_type>", SceneNodeSectionPlane::Include},
        {"<object_list_type>Include</object_list_type>", SceneNodeSectionPlane::Exclude},
        {"<object_list_type>include </object_list_type>", SceneNodeSectionPlane::Exclude},
        {"<object_list_type> include</object_list_type>", SceneNodeSectionPlane::Exclude},
        {"<object_list_type>includes</object_list_type>", SceneNodeSectionPlane::Exclude},
        {"<object_list_type>exclude</object_list_type>", SceneNodeSectionPlane::Exclude},
        {"<object_list_type/>", SceneNodeSectionPlane::Exclude},
        {"", SceneNodeSectionPlane::Exclude},
    };
    // Each row's text is placed after a valid point and normal, so only the list type varies. The
    // text is compared without trimming or changing case, and an unknown word such as "includes"
    // is not an error: it falls back to Exclude.
    for (const auto& t : types)
        EXPECT_EQ(parser
                      .parseSectionPlane(element(std::string("<section_plane><point>0 0 0</point>"
                                                             "<normal>0 0 1</normal>") +
                                                 t.first + "</section_plane>"))
                      ->object_list_type,
                  t.second)
            << t.first;
    // Covers all the parses so far, so neither the unknown words for the list type nor the "other"
    // inside the object list gave a warning.
    EXPECT_TRUE(parser.getWarnings().empty());

    struct Case
    {
        const char* xml;
        const char* prefix;
    };
    // The point and the normal are the only required children, since a plane with just these two
    // was read successfully above. Both failures are reported with the plane's own context.
    const Case missing[] = {
        {"<section_plane><normal>0 0 1</normal></section_plane>",
         "could not find element 'point'."},
        {"<section_plane><point>0 0 1</point></section_plane>", "could not find element 'normal'."},
    };
    for (const Case& c : missing)
    {
        pugi::xml_node e = element(c.xml);
        EXPECT_EQ(messageOf([&] { parser.parseSectionPlane(e); }), c.prefix + ctx(e)) << c.xml;
    }
    pugi::xml_node bad_normal =
        element("<section_plane><point>0 0 0</point><normal>0 0</normal></section_plane>");
    // Two numbers do not make a vector. The expected text comes from getChildVec3(), the reader
    // the plane must use for its normal.
    EXPECT_EQ(messageOf([&] { parser.parseSectionPlane(bad_normal); }),
              messageOf([&] { Vestra::SceneParser::getChildVec3(bad_normal, "normal"); }));
    pugi::xml_node bad_listed =
        element("<section_plane><point>0 0 0</point><normal>0 0 1</normal><object_list>"
                "<uid>1</uid><uid>two</uid></object_list></section_plane>");
    // The first entry, 1, reads well, so the failure must carry the context of the second "uid".
    // The lambda fetches that element by going one sibling on from the first and reads it
    // directly.
    EXPECT_EQ(messageOf([&] { parser.parseSectionPlane(bad_listed); }),
              messageOf(
                  [&]
                  {
                      Vestra::SceneParser::parseUInt(
                          bad_listed.child("object_list").child("uid").next_sibling("uid"));
                  }));
    // Shows that the bad entry ends the parse with an exception; the equality above would hold as
    // well if neither call threw.
    EXPECT_NE(messageOf([&] { parser.parseSectionPlane(bad_listed); }), "no exception");
}

TEST_F(SceneParserShapesTest, MetadataBecomesTheScenesMetadata)
{
    // A parser starts without metadata. Parsing a metadata element both returns the node and
    // records it in metadata_node, and the checks below follow that second effect.
    EXPECT_TRUE(parser.metadata_node.isNull());
    const Reference<SceneNodeMetaData> empty = parser.parseMetaData(element("<metadata/>"));
    EXPECT_EQ(empty->getName().toStdString(), "Metadata");
    EXPECT_EQ(empty->getUID(), NONE);
    // Looping over pointers checks the eight text fields with one line. Absent children leave them
    // empty and are not an error.
    for (const String* s :
         {&empty->exporter, &empty->author, &empty->description, &empty->created_date,
          &empty->platform, &empty->exporter_specific, &empty->scene_name, &empty->note})
        EXPECT_TRUE(s->empty());
    // The parser holds the returned node itself, so the pointers are compared and not the
    // contents.
    EXPECT_EQ(parser.metadata_node.getPointer(), empty.getPointer());

    // Each text lands in its own field.
    const Reference<SceneNodeMetaData> full = parser.parseMetaData(
        element("<metadata><note>8</note><scene_name>7</scene_name><exporter_specific>6"
                "</exporter_specific><platform>5</platform><created_date>4</created_date>"
                "<description>3</description><author>2</author><exporter>1</exporter>"
                "<name>Info</name><uid>77</uid></metadata>"));
    EXPECT_EQ(full->getName().toStdString(), "Info");
    EXPECT_EQ(full->getUID(), 77u);
    // The document gives the texts from 8 down to 1, and this list collects the fields in the
    // order 1 to 8. The two agree only when each text is found by its element name and not by its
    // position.
    const std::vector<std::string> got = {
        full->exporter.toStdString(),    full->author.toStdString(),
        full->description.toStdString(), full->created_date.toStdString(),
        full->platform.toStdString(),    full->exporter_specific.toStdString(),
        full->scene_name.toStdString(),  full->note.toStdString()};
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    // A later element replaces the earlier one in the parse state.
    EXPECT_EQ(parser.metadata_node.getPointer(), full.getPointer());

    // A metadata element that fails leaves the recorded one in place.
    pugi::xml_node bad = element("<metadata><uid>x</uid><exporter>E</exporter></metadata>");
    // The "uid" cannot be read, so the parse throws even though the element also has a readable
    // "exporter".
    EXPECT_EQ(messageOf([&] { parser.parseMetaData(bad); }),
              messageOf([&] { Vestra::SceneParser::parseUInt(bad.child("uid")); }));
    // The node must be recorded only once its element has been read. Otherwise later error
    // messages would show metadata from an element that was itself refused.
    EXPECT_EQ(parser.metadata_node.getPointer(), full.getPointer());
}

// What each node's writer puts out reads back as the same node, and writing that again gives
// the same text.
TEST_F(SceneParserShapesTest, WrittenNodesReadBack)
{
    {
        // The name contains "&" and "<", which have to be escaped on writing and turned back on
        // reading.
        Reference<SceneNodeSphere> s(new SceneNodeSphere());
        s->setName(String("Ball & <co>"));
        s->setUID(31);
        s->radius = 0.1;
        s->setMaterialUID(12);
        KeyFrame a;
        a.time = 0.25;
        // One third has no finite decimal form and 1e-300 is tiny, so the writer must put out
        // enough digits for the very same double to be read back.
        a.pos = Vec3d(1.0 / 3, -2, 1e-300);
        a.axis = Vec3d(0, 1, 0);
        a.angle = -0.7;
        // This frame leaves axis and angle at the constructor's values, and its time of -1 comes
        // after the 0.25 of the first frame. Sorting the frames on the way would show up in the
        // comparisons below.
        KeyFrame b;
        b.time = -1;
        b.pos = Vec3d(4, 5, 6);
        s->keyframes.push_back(a);
        s->keyframes.push_back(b);
        const std::string text = s->writeXMLString().toStdString();
        const Reference<SceneNodeSphere> r = parser.parseSphere(element(text));
        EXPECT_EQ(r->getName().toStdString(), "Ball & <co>");
        EXPECT_EQ(r->getUID(), 31u);
        EXPECT_EQ(r->radius, 0.1);
        EXPECT_EQ(r->material_uid, 12u);
        ASSERT_EQ(r->keyframes.size(), 2u);
        EXPECT_TRUE(Vestra::keyFramesEqual(r->keyframes[0], a));
        EXPECT_TRUE(Vestra::keyFramesEqual(r->keyframes[1], b));
        // Writing the node that was read and comparing texts also covers what is written but not
        // checked field by field above.
        EXPECT_EQ(r->writeXMLString().toStdString(), text);

        // A sphere bound to a material node writes that node's UID.
        Reference<SceneNodeSphere> bound(new SceneNodeSphere());
        Reference<SceneNodeMaterial> m(new SceneNodeMaterial());
        m->setUID(44);
        bound->setMaterial(Vestra::SceneNodeRef(m));
        EXPECT_EQ(parser.parseSphere(element(bound->writeXMLString().toStdString()))->material_uid,
                  44u);
    }
    {
        Reference<SceneNodeParametricSurface> s(new SceneNodeParametricSurface());
        s->setName(String("Surf"));
        s->setUID(32);
        // The source contains "<" and ends in "]]>", the sequence that closes a CDATA section.
        // Wrapping it in a single section without further care would cut the text short or spoil
        // the document.
        s->shader = String("def f(real u) real : if u < 0.5 then 1.0 else 0.0 ]]>");
        s->num_u = 16;
        s->num_v = 2147483647;
        // The value 1 is what the reader assumes when the element is absent and 3 is not. Both
        // must come back, whether or not the writer leaves the default out.
        for (int32_t surfaces : {1, 3})
        {
            s->num_surfaces = surfaces;
            const std::string text = s->writeXMLString().toStdString();
            const Reference<SceneNodeParametricSurface> r =
                parser.parseParametricSurface(element(text));
            EXPECT_EQ(r->getName().toStdString(), "Surf");
            EXPECT_EQ(r->getUID(), 32u);
            EXPECT_EQ(r->shader.toStdString(), s->shader.toStdString());
            EXPECT_EQ(r->num_u, 16);
            EXPECT_EQ(r->num_v, 2147483647);
            EXPECT_EQ(r->num_surfaces, surfaces);
            EXPECT_EQ(r->writeXMLString().toStdString(), text);
        }
    }
    {
        Vestra::Vector<Reference<Vestra::ShaderParam>> params;
        params.push_back(Reference<Vestra::ShaderParam>(
            new Vestra::RealShaderParam(String("h"), String("height"), 0, 2, 0.3)));
        Vestra::Vector<String> includes;
        // The path is absolute, and the quad is read back below with the unrelated base directory
        // "/elsewhere". It must return unchanged and not with that directory put in front.
        includes.push_back(String("/lib/waves.txt"));
        Reference<SceneNodeDisplacedQuad> q(new SceneNodeDisplacedQuad());
        q->setName(String("Quad"));
        q->setUID(33);
        q->shader = Reference<Vestra::ShaderInfo>(new Vestra::ShaderInfo(
            params, includes, Vestra::Vector<Vestra::Texture>(), String("def disp() real : 0.0")));
        q->x_span = 0.1f;
        // A value just below the largest float. It must not turn into infinity through rounding
        // when it is written as decimal text and narrowed again.
        q->y_span = 3.4e38f;
        const std::string text = q->writeXMLString().toStdString();
        const Reference<SceneNodeDisplacedQuad> r =
            parser.parseDisplacedQuad(element(text), String("/elsewhere"));
        EXPECT_EQ(r->getName().toStdString(), "Quad");
        EXPECT_EQ(r->getUID(), 33u);
        EXPECT_EQ(r->x_span, 0.1f);
        EXPECT_EQ(r->y_span, 3.4e38f);
        ASSERT_TRUE(r->shader.nonNull());
        EXPECT_EQ(r->shader->shader.toStdString(), "def disp() real : 0.0");
        ASSERT_EQ(r->shader->includes.size(), 1u);
        EXPECT_EQ(r->shader->includes[0].toStdString(), "/lib/waves.txt");
        // The parameter "h" is not compared by field above; this text comparison is what covers it
        // in this block.
        EXPECT_EQ(r->writeXMLString().toStdString(), text);
    }
    {
        Reference<SceneNodeSectionPlane> p(new SceneNodeSectionPlane());
        p->setName(String("Cut"));
        p->setUID(34);
        p->point = Vec3d(0.1, -0.2, 1e10);
        p->normal = Vec3d(0, 0.6, 0.8);
        p->enabled = false;
        p->cull_geometry = false;
        p->object_list_type = SceneNodeSectionPlane::Include;
        // The repeated 5 and the order 5, 3, 5 must survive the round trip, because the object
        // list is treated as a sequence and not as a set.
        p->object_list.push_back(5);
        p->object_list.push_back(3);
        p->object_list.push_back(5);
        const std::string text = p->writeXMLString().toStdString();
        const Reference<SceneNodeSectionPlane> r = parser.parseSectionPlane(element(text));
        // One call to equals() compares the two planes, and the written text is printed on failure
        // to show which side went wrong.
        EXPECT_TRUE(r->equals(p.getPointer())) << text;
        EXPECT_EQ(r->writeXMLString().toStdString(), text);
        // The default list type and an empty list are left out of the file and read back.
        Reference<SceneNodeSectionPlane> plain(new SceneNodeSectionPlane());
        const std::string plain_text = plain->writeXMLString().toStdString();
        EXPECT_TRUE(parser.parseSectionPlane(element(plain_text))->equals(plain.getPointer()))
            << plain_text;
    }
    {
        // The texts are chosen to be awkward in XML: angle brackets, an ampersand, a line break,
        // double quotes and an apostrophe. A writer that escapes too little or a reader that
        // normalises the text would change at least one of them.
        Reference<SceneNodeMetaData> m(new SceneNodeMetaData());
        m->setUID(35);
        m->exporter = String("Exp <1>");
        m->author = String("A & B");
        m->description = String("line one\nline two");
        m->created_date = String("2026-12-16");
        m->platform = String("Linux");
        // Here the CDATA markers are part of the data. They must come back as these same
        // characters and not be taken for a section around "x".
        m->exporter_specific = String("<![CDATA[x]]>");
        m->scene_name = String("scene \"one\"");
        // The blanks at both ends must remain, so neither side may trim the text.
        m->note = String("  it's  ");
        const std::string text = m->writeXMLString().toStdString();
        const Reference<SceneNodeMetaData> r = parser.parseMetaData(element(text));
        EXPECT_TRUE(r->equals(m.getPointer())) << text;
        EXPECT_EQ(r->writeXMLString().toStdString(), text);
    }
    // No writer above puts out a child its own reader does not know. If a writer gains a new
    // child, the accepted list of the matching parse method has to gain it too.
    EXPECT_TRUE(parser.getWarnings().empty());
}

// Through a whole scene file: the nodes land in the root, and a failure names the metadata
// of the last "metadata" element read before it.
class SceneParserShapesFileTest : public ::testing::Test
{
protected:
    // The scene and settings directories are the same scratch directory. It receives a minimal
    // "inifile.xml" with empty renderer settings before a test parses a scene.
    void SetUp() override
    {
        dir.write("inifile.xml", "<config><renderer_settings/></config>");
        dirs.scene_directory = String(dir.path());
        dirs.settings_directory = String(dir.path());
    }

    // Writes the scene to a file, parses it and returns the error text. The parser is local, so
    // metadata or material names from one scene cannot leak into the next. An exception of another
    // type is not caught and makes the test fail.
    std::string failureOf(const std::string& text)
    {
        const std::string path = dir.write("s.vrs", text);
        Vestra::SceneParser parser;
        try
        {
            parser.parseSceneFile(String(path), dirs, String());
        }
        catch (const SceneParserExcep& e)
        {
            return e.what();
        }
        return "no exception";
    }

    // The context the parser reports for the element at `path` of the document `text`.
    static std::string contextIn(const std::string& text, const char* path)
    {
        // Loads the text a second time, apart from the parser, to work out the context expected
        // for an element of it. The path starts at the document, so it includes "scene".
        pugi::xml_document doc;
        // ASSERT_TRUE cannot be used here: on failure it returns without a value, which does not
        // compile in a function returning a string.
        EXPECT_TRUE(doc.load_string(text.c_str()));
        return SceneParseUtils::getElementContext(doc.first_element_by_path(path)).toStdString();
    }

    ExternalTool::ScratchDir dir;
    Vestra::SceneDirectories dirs;
};

TEST_F(SceneParserShapesFileTest, ElementsOfAScene)
{
    // The material comes first because a sphere's material name must already be defined when the
    // sphere is read. The first sphere refers to it by name, the second by UID. The UIDs 1 to 8
    // are all different, so each node can be looked up by its own.
    const std::string path = dir.write(
        "s.vrs", "<scene><material><name>red</name><uid>1</uid><diffuse/></material>"
                 "<sphere><name>A</name><uid>2</uid><material_name>red</material_name><center>0 0 0"
                 "</center><radius>1</radius></sphere>"
                 "<sphere><uid>3</uid><material_uid>1</material_uid><radius>2</radius></sphere>"
                 "<parametric_surface><name>P</name><uid>4</uid><shader><shader>s</shader></shader>"
                 "<num_u>1</num_u><num_v>1</num_v></parametric_surface>"
                 "<displaced_quad><name>Q</name><uid>5</uid><shader><shader>s</shader></shader>"
                 "<x_span>1</x_span><y_span>2</y_span></displaced_quad>"
                 "<section_plane><uid>6</uid><point>0 0 0</point><normal>0 0 1</normal>"
                 "<object_list><uid>2</uid></object_list></section_plane>"
                 "<metadata><uid>7</uid><exporter>E</exporter></metadata>"
                 "<metadata><uid>8</uid><exporter>F</exporter></metadata></scene>");
    Vestra::SceneParser parser;
    const Vestra::SceneNodeRootRef root = parser.parseSceneFile(String(path), dirs, String());
    EXPECT_TRUE(parser.getWarnings().empty());
    const std::pair<uint32_t, Vestra::SceneNodeType> expected[] = {
        {2, Vestra::SceneNodeType::Sphere},
        {3, Vestra::SceneNodeType::Sphere},
        {4, Vestra::SceneNodeType::ParametricSurface},
        {5, Vestra::SceneNodeType::DisplacedQuad},
        {6, Vestra::SceneNodeType::SectionPlane},
        {7, Vestra::SceneNodeType::MetaData},
        {8, Vestra::SceneNodeType::MetaData},
    };
    for (const auto& e : expected)
    {
        const Vestra::SceneNode* n = root->findNode(e.first);
        // Stops the test for a missing node, since the next line dereferences the pointer.
        ASSERT_NE(n, nullptr) << e.first;
        EXPECT_EQ(n->getType(), e.second) << e.first;
    }
    const SceneNodeSphere* a = static_cast<const SceneNodeSphere*>(root->findNode(2));
    // The name "red" resolved to the same node the root holds under UID 1, not to a copy.
    EXPECT_EQ(a->material.getPointer(), root->findNode(1));
    // Both metadata nodes stay in the scene; the later one names it.
    EXPECT_EQ(parser.metadata_node.getPointer(), root->findNode(8));
}

TEST_F(SceneParserShapesFileTest, FailuresCarryTheLastMetadataReadBeforeThem)
{
    // This sphere also lacks a "radius", yet the message speaks of the material: the material is
    // resolved before the radius is read.
    const std::string failing = "<sphere><material_name>none</material_name></sphere>";
    const std::string first = "<metadata><exporter>One</exporter><platform>P1</platform>"
                              "<author>Au1</author><description>D1</description>"
                              "<created_date>C1</created_date></metadata>";
    // Gives an exporter and a note but no platform, author, description or date, so values left
    // over from the first element would be noticed.
    const std::string second = "<metadata><exporter>Two</exporter><note>n</note></metadata>";
    // The labels stay even where their values are empty, and the note is not shown. Nothing is
    // carried over from the first element: after "Platform:" there is no "P1".
    const std::string line_two = "Scene metadata: \t\t\tExporter: Two | Platform:  | Author:  | "
                                 "Description:  | Date created: ";
    struct Case
    {
        std::string scene;
        std::string metadata_line;
    };
    // Only metadata read before the failing sphere counts. In the first row it comes too late, so
    // nothing is appended; in the second the later element is never reached; in the third it has
    // replaced the first; in the fourth the trailing element does not count.
    const std::vector<Case> cases = {
        {"<scene>" + failing + first + "</scene>", ""},
        {"<scene>" + first + failing + second + "</scene>",
         "Scene metadata: \t\t\tExporter: One | Platform: P1 | Author: Au1 | Description: D1 | "
         "Date created: C1"},
        {"<scene>" + first + second + failing + "</scene>", line_two},
        {"<scene>" + second + failing + first + "</scene>", line_two},
    };
    // The metadata line is joined by a newline only when there is one. Without metadata the
    // message ends right after the sphere's context.
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(c.scene), "Material 'none' is not defined. " +
                                          contextIn(c.scene, "scene/sphere") +
                                          (c.metadata_line.empty() ? "" : "\n") + c.metadata_line)
            << c.scene;

    // A failing metadata element is itself reported with the metadata read before it.
    const std::string bad_metadata =
        "<scene>" + first + "<metadata><uid>q</uid></metadata></scene>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(bad_metadata.c_str()));
    std::string uid_message;
    try
    {
        // Reads the "uid" of the second metadata element directly, to learn the first part of the
        // expected message. Its text "q" is no number, so the call throws and the catch stores
        // what it says.
        Vestra::SceneParser::parseUInt(
            doc.first_element_by_path("scene/metadata").next_sibling().child("uid"));
    }
    catch (const SceneParserExcep& e)
    {
        uid_message = e.what();
    }
    // An empty string would mean that the call did not throw, and the comparison below would then
    // rest on nothing.
    ASSERT_FALSE(uid_message.empty());
    // The second element failed before it could be recorded, so the appended line still describes
    // the first one, with exporter "One" and platform "P1".
    EXPECT_EQ(failureOf(bad_metadata),
              uid_message + "\nScene metadata: \t\t\tExporter: One | Platform: P1 | Author: Au1 | "
                            "Description: D1 | Date created: C1");
}

} // namespace
