/*
 * Builds sphere, section plane, parametric surface and displaced quad nodes in memory and checks
 * their XML, cloning, equality, material linking, bounds and UID shifting. Expected XML is
 * compared character for character, tabs and line ends included, and some of it is also handed to
 * outside parsers, so xmllint and a Python with lxml must be installed. Refusals are checked
 * through the text of the exception. Several tests change one node step by step, so a check there
 * depends on the state left by the steps before it.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/materials/ShaderInfo.h"
#include "api/host/VestraException.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Vestra;

namespace
{

std::string xmlOf(const SceneNode& node)
{
    return node.writeXMLString().toStdString();
}

// Returns the message of the VestraException that f throws, or a fixed marker when f returns
// normally. One string comparison thus checks both that the call failed and why. Other exception
// types pass through to the test framework.
std::string expectThrows(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const VestraException& e)
    {
        return e.what();
    }
    return "(no exception)";
}

// Writes the text to a scratch file and lets xmllint parse it. The 2>&1 brings the parser's
// complaints into r.output, so a failure shows them next to the XML itself. The path is wrapped in
// single quotes for the shell and so must contain none.
void expectWellFormed(const std::string& xml)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("n.xml", xml);
    const auto r = ExternalTool::run("xmllint --noout '" + path + "' 2>&1");
    EXPECT_EQ(r.exit_status, 0) << r.output << xml;
}

// Gives a ShaderInfo with empty parameter, string and texture lists, so that its text is the one
// thing the node has to write.
Reference<ShaderInfo> shaderInfo(const char* text)
{
    return Reference<ShaderInfo>(new ShaderInfo(Vector<Reference<ShaderParam>>(), Vector<String>(),
                                                Vector<Texture>(), text));
}

// Each node sets little beyond its UID, so the expected text also pins the defaults: names, radius
// 1, normal 1 0 0, and 4294967295 as the material UID of a sphere that has none.
TEST(SceneNodeShapesTest, NewNodesWriteTheirElements)
{
    SceneNodeSphere sphere;
    sphere.setUID(2);
    SceneNodeSectionPlane plane;
    plane.setUID(3);
    SceneNodeParametricSurface surface;
    surface.setUID(4);
    surface.shader = "a<b";
    surface.num_u = 8;
    surface.num_v = 16;
    SceneNodeDisplacedQuad quad;
    quad.setUID(5);
    quad.shader = shaderInfo("d");
    quad.x_span = 2.5f;
    // 0.1f has no exact binary form. Widened to double it is written as 0.10000000149011612, while
    // 2.5f is exact and stays 2.5.
    quad.y_span = 0.1f;

    struct Case
    {
        // Points at the nodes above without owning them; they outlive the list because they are
        // declared before it.
        const SceneNode* node;
        std::string xml;
    };
    const std::vector<Case> cases = {
        {&sphere, "<sphere>\n"
                  "\t<uid>2</uid>\n"
                  "\t<name>Sphere</name>\n"
                  "\t<radius>1</radius>\n"
                  "\t<material_uid>4294967295</material_uid>\n"
                  "</sphere>\n"},
        {&plane, "<section_plane>\n"
                 "\t<uid>3</uid>\n"
                 "\t<name></name>\n"
                 "\t<point>0 0 0</point>\n"
                 "\t<normal>1 0 0</normal>\n"
                 "\t<enabled>true</enabled>\n"
                 "\t<cull_geometry>true</cull_geometry>\n"
                 "</section_plane>\n"},
        {&surface, "<parametric_surface>\n"
                   "\t<uid>4</uid>\n"
                   "\t<name>ParametricSurface</name>\n"
                   "\t<shader>\n"
                   "\t\t<shader>a&lt;b</shader>\n"
                   "\t</shader>\n"
                   "\t<num_u>8</num_u>\n"
                   "\t<num_v>16</num_v>\n"
                   "</parametric_surface>\n"},
        {&quad, "<displaced_quad>\n"
                "\t<uid>5</uid>\n"
                "\t<name>DisplacedQuad</name>\n"
                "\t<shader>\n"
                "\t\t<shader><![CDATA[d]]></shader>\n"
                "\t</shader>\n"
                "\t<x_span>2.5</x_span>\n"
                "\t<y_span>0.10000000149011612</y_span>\n"
                "</displaced_quad>\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(xmlOf(*c.node), c.xml);
        expectWellFormed(xmlOf(*c.node));
    }
}

TEST(SceneNodeShapesTest, SphereWritesKeyFramesAndTheLinkedMaterialsUID)
{
    SceneNodeRef root_ref(new SceneNodeRoot());
    SceneNodeRoot& root = static_cast<SceneNodeRoot&>(*root_ref);
    SceneNodeRef material(new SceneNodeMaterial());
    material->setUID(7);
    root.addNode(material);
    // The raw pointer gives access to the sphere's own fields, while sphere_ref holds the
    // reference that keeps the node alive.
    SceneNodeSphere* sphere = new SceneNodeSphere();
    SceneNodeRef sphere_ref(sphere);
    sphere->setUID(8);
    sphere->radius = 0.25;
    KeyFrame k;
    k.pos = Vec3d(1, 2, 3);
    sphere->keyframes.push_back(k);
    root.addNode(sphere_ref);

    // Unlinked, with no UID: the root's lookup refuses it.
    SceneNodeOperation link(SceneNodeOperation::LinkReferences);
    EXPECT_EQ(expectThrows([&] { sphere->process(link); }),
              "Failed to find node with UID 4294967295");
    // 8 is the sphere's own UID. The lookup finds a node under the root, but of the wrong type,
    // which gives a different message from a UID that is not found.
    sphere->setMaterialUID(8);
    EXPECT_EQ(expectThrows([&] { sphere->process(link); }),
              "Node with UID 8 was not a material node.");
    sphere->setMaterialUID(7);
    sphere->process(link);
    EXPECT_EQ(sphere->material.getPointer(), material.getPointer());
    EXPECT_TRUE(sphere->references(material.getPointer()));

    sphere->setMaterialUID(99); // the link wins
    // 99 is now stored in the node, yet the text must show 7, the UID read from the linked
    // material. getReferencedUIDs must agree with the text.
    const std::string xml = xmlOf(*sphere);
    EXPECT_NE(xml.find("\t<keyframe>\n\t\t<time>0</time>\n\t\t<pos>1 2 3</pos>\n\t</keyframe>\n"
                       "\t<radius>0.25</radius>\n\t<material_uid>7</material_uid>\n"),
              std::string::npos)
        << xml;
    ASSERT_EQ(sphere->getReferencedUIDs().size(), 1u);
    EXPECT_EQ(sphere->getReferencedUIDs()[0], 7u);

    // The clone shares the link, so it still names the material.
    SceneNodeRef copy = sphere->clone();
    EXPECT_EQ(xmlOf(*copy), xml);
    EXPECT_TRUE(copy->equals(sphere));
    EXPECT_TRUE(copy->references(material.getPointer()));

    // updateReferences re-points only to a material node of that UID.
    SceneNodeRef newer(new SceneNodeMaterial());
    newer->setUID(7);
    NodeRefMap map;
    map.insert(7, newer);
    // The map's one key is 7, the UID of the linked material, not the 99 stored last. A match
    // therefore shows that the lookup goes through the link.
    sphere->updateReferences(map);
    EXPECT_EQ(sphere->material.getPointer(), newer.getPointer());
    // Here UID 7 maps to a sphere. The link must stay on the newer material, since a node of
    // another type cannot take its place.
    NodeRefMap wrong;
    wrong.insert(7, SceneNodeRef(new SceneNodeSphere()));
    sphere->updateReferences(wrong);
    EXPECT_EQ(sphere->material.getPointer(), newer.getPointer());
}

TEST(SceneNodeShapesTest, SphereBoundsAndOffsets)
{
    SceneNodeSphere sphere;
    sphere.radius = 2;
    SceneNodeOperation op(SceneNodeOperation::ComputeBounds);
    // Bounds need at least one key frame. The refusal must leave the operation's box in its empty
    // state, where min is +infinity.
    EXPECT_EQ(expectThrows([&] { sphere.process(op); }), "Must be at least one frame.");
    EXPECT_EQ(op.bounds.min[0], std::numeric_limits<float>::infinity());

    KeyFrame a;
    a.pos = Vec3d(10, 0, 0);
    sphere.keyframes.push_back(a);
    sphere.process(op);
    // Centre 10 and radius 2 give x from 8 to 12; the centre's z is 0, so z starts at -2.
    EXPECT_EQ(op.bounds.min[0], 8);
    EXPECT_EQ(op.bounds.max[0], 12);
    EXPECT_EQ(op.bounds.min[2], -2);

    KeyFrame b = a;
    b.pos = Vec3d(0, 5, 0);
    b.time = 1;
    sphere.keyframes.push_back(b); // moving from x = 10 to y = 5
    // A new operation starts with an empty box, so the result of the single-frame case cannot
    // affect this one. The centre runs over x 10 to 0 and y 0 to 5; widened by the radius 2 that
    // is x -2 to 12 and y -2 to 7.
    SceneNodeOperation moving(SceneNodeOperation::ComputeBounds);
    sphere.process(moving);
    EXPECT_NEAR(moving.bounds.min[0], -2, 1e-5);
    EXPECT_NEAR(moving.bounds.max[0], 12, 1e-5);
    EXPECT_NEAR(moving.bounds.min[1], -2, 1e-5);
    EXPECT_NEAR(moving.bounds.max[1], 7, 1e-5);

    sphere.keyframes[1].time = 0.5; // not reaching 1
    SceneNodeOperation refused(SceneNodeOperation::ComputeBounds);
    EXPECT_EQ(expectThrows([&] { sphere.process(refused); }), "Last frame must have time >= 1.0");

    // The last frame's time is still 0.5, yet the axis message is expected: the rotation axis is
    // checked before the times are.
    sphere.keyframes[1].axis = Vec3d(0, 0, 0);
    sphere.keyframes[1].angle = 1;
    EXPECT_EQ(expectThrows([&] { sphere.process(refused); }),
              "Key frame rotation axis must have a finite, non-zero length.");

    sphere.setUID(1);
    sphere.setMaterialUID(3);
    // The shift covers the sphere's own UID (1 + 10 = 11) and the stored material UID (3 + 10 =
    // 13). It passes although the key frames are still the ones ComputeBounds refused.
    SceneNodeOperation offset(SceneNodeOperation::OffsetUIDs);
    offset.uidOffset = 10;
    sphere.process(offset);
    EXPECT_EQ(sphere.getUID(), 11u);
    EXPECT_EQ(sphere.material_uid, 13u);
}

TEST(SceneNodeShapesTest, SectionPlaneListsCloneCompareAndShift)
{
    SceneNodeSectionPlane plane;
    plane.setUID(4);
    plane.name = "Cut";
    plane.object_list_type = SceneNodeSectionPlane::Include;
    plane.object_list.push_back(5);
    plane.object_list.push_back(9);
    plane.cull_geometry = false;
    EXPECT_EQ(xmlOf(plane), "<section_plane>\n"
                            "\t<uid>4</uid>\n"
                            "\t<name>Cut</name>\n"
                            "\t<point>0 0 0</point>\n"
                            "\t<normal>1 0 0</normal>\n"
                            "\t<enabled>true</enabled>\n"
                            "\t<cull_geometry>false</cull_geometry>\n"
                            "\t<object_list_type>include</object_list_type>\n"
                            "\t<object_list>\n"
                            "\t\t<uid>5</uid>\n"
                            "\t\t<uid>9</uid>\n"
                            "\t</object_list>\n"
                            "</section_plane>\n");

    // From here one field of the clone is changed at a time and put back before the next, so each
    // failed comparison has a single cause.
    SceneNodeRef copy = plane.clone();
    ASSERT_TRUE(copy.nonNull());
    EXPECT_TRUE(plane.equals(copy.getPointer()));
    SceneNodeSectionPlane& c = static_cast<SceneNodeSectionPlane&>(*copy);
    c.object_list[1] = 10;
    EXPECT_FALSE(plane.equals(copy.getPointer()));
    c.object_list[1] = 9;
    // NaN compares unequal to everything, so a NaN in the normal must make the nodes differ.
    c.normal.y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(plane.equals(copy.getPointer()));
    c.normal.y = 0;
    c.object_list_type = SceneNodeSectionPlane::Exclude;
    EXPECT_FALSE(plane.equals(copy.getPointer()));
    c.object_list_type = SceneNodeSectionPlane::Include;
    // The first two entries still match; the extra third one alone must make the lists unequal.
    c.object_list.push_back(1);
    EXPECT_FALSE(plane.equals(copy.getPointer()));

    // The listed objects move with the merge that shifts their UIDs.
    plane.object_list.push_back(NO_UID);
    SceneNodeOperation op(SceneNodeOperation::OffsetUIDs);
    op.uidOffset = 10;
    plane.process(op);
    EXPECT_EQ(plane.getUID(), 14u);
    EXPECT_EQ(plane.object_list[0], 15u);
    EXPECT_EQ(plane.object_list[1], 19u);
    // NO_UID means no node, so it must not be shifted into something that looks like a real UID.
    EXPECT_EQ(plane.object_list[2], NO_UID);

    // A refused shift leaves every UID as it was.
    plane.object_list[1] = 0xFFFFFFF0u;
    SceneNodeOperation big(SceneNodeOperation::OffsetUIDs);
    big.uidOffset = 100;
    EXPECT_NE(expectThrows([&] { plane.process(big); }), "(no exception)");
    EXPECT_EQ(plane.getUID(), 14u);
    EXPECT_EQ(plane.object_list[0], 15u);
}

// A count of 1 is left out of the XML, while 3 is written as the last element, after num_v. A
// shader text with leading blanks goes into a CDATA section, where the earlier a<b was escaped
// instead.
TEST(SceneNodeShapesTest, ParametricSurfaceKeepsItsSurfaceCount)
{
    SceneNodeParametricSurface surface;
    surface.shader = "  two leading blanks";
    surface.num_u = 3;
    surface.num_v = 4;
    surface.num_surfaces = 1;
    EXPECT_EQ(xmlOf(surface).find("num_surfaces"), std::string::npos);
    surface.num_surfaces = 3;
    const std::string xml = xmlOf(surface);
    EXPECT_NE(xml.find("\t<num_v>4</num_v>\n\t<num_surfaces>3</num_surfaces>\n"
                       "</parametric_surface>\n"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<![CDATA[  two leading blanks]]>"), std::string::npos);
    expectWellFormed(xml);

    // Read back by an outside parser, the count is there.
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("s.xml", xml);
    // The script is in double quotes for the shell and so uses single quotes itself. repr prints
    // the quotes around the shader text, which makes the two leading blanks visible in the output.
    const auto r = ExternalTool::run("/usr/bin/python3 -c \"from lxml import etree\n"
                                     "e = etree.parse('" +
                                     path +
                                     "').getroot()\n"
                                     "print(e.findtext('num_surfaces'), "
                                     "repr(e.find('shader').findtext('shader')))\"");
    EXPECT_EQ(r.output, "3 '  two leading blanks'\n");
}

TEST(SceneNodeShapesTest, ShapesWithoutCopiesAndTheirOperations)
{
    SceneNodeParametricSurface surface;
    SceneNodeDisplacedQuad quad;
    // clone returns a null reference for these two types, so a caller must test the result before
    // using it.
    EXPECT_TRUE(surface.clone().isNull());
    EXPECT_TRUE(quad.clone().isNull());

    quad.name = "Ground";
    // The quad has no shader yet. Writing it must throw, and the message carries the node's name
    // so that a user can find it.
    EXPECT_EQ(expectThrows([&] { xmlOf(quad); }), "Displaced quad 'Ground' has no shader.");

    // Only OffsetUIDs does anything.
    for (int32_t code : {0, 1, 2, 3, 4})
    {
        SceneNodeOperation op(code);
        surface.process(op);
        quad.process(op);
        EXPECT_EQ(op.dependencies.size(), 0u);
        EXPECT_EQ(op.bounds.min[0], std::numeric_limits<float>::infinity());
    }
    surface.setUID(1);
    quad.setUID(2);
    SceneNodeOperation op(SceneNodeOperation::OffsetUIDs);
    op.uidOffset = 5;
    surface.process(op);
    quad.process(op);
    EXPECT_EQ(surface.getUID(), 6u);
    EXPECT_EQ(quad.getUID(), 7u);
}

} // namespace
