/*
 * Checks how a scatter node is written as XML, how its stored UIDs become links to other nodes,
 * and how those UIDs are collected and shifted. The node holds both forms: UIDs in its fields and
 * groups, and references that are filled in when the root loads dependencies. Once linked, the
 * references decide which UIDs are written. Tests of linking therefore add nodes to a root and
 * call loadDependencies first, while those of text and offsets use a node on its own.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "tests/api/materials/MaterialFixtures.h"
#include "tests/api/materials/ParamFixtures.h"
#include "tests/api/scene/TestNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Vestra;
using ApiTest::errorOf;
using ApiTest::makeNode;
using ApiTest::xmlOf;

// The elements from density to z_offset as an untouched node writes them at depth 0. The target
// element is left out because it depends on the test.
const char* const DEFAULT_TAIL = "\t<density>1</density>\n\t<seed>1</seed>\n"
                                 "\t<view_culling>false</view_culling>\n"
                                 "\t<orient_normal>false</orient_normal>\n"
                                 "\t<scale_std_dev>0</scale_std_dev>\n"
                                 "\t<height_std_dev>0</height_std_dev>\n"
                                 "\t<evenness>0.5</evenness>\n\t<z_offset>0</z_offset>\n";

// The UID is set before the node is added, so the root files it under that number instead of the
// next free one. The returned reference lets a test compare links with the node later.
SceneNodeRef addTestNode(SceneNodeRoot& root, SceneNodeType type, SceneNodeUID uid)
{
    SceneNodeRef n(makeNode(type));
    n->setUID(uid);
    root.addNode(n);
    return n;
}

TEST(SceneNodeScatterTest, NewNodeText)
{
    SceneNodeScatter s;
    s.setUID(3);
    EXPECT_EQ(s.getName(), String("Scatter"));
    // An empty group list still writes its pair of tags, and an unset target appears as
    // 4294967295, the value of NO_UID. The first literal is wrapped in std::string because it
    // cannot be added to the plain pointer DEFAULT_TAIL.
    EXPECT_EQ(xmlOf(s, 0), std::string("<scatter>\n\t<uid>3</uid>\n\t<name>Scatter</name>\n"
                                       "\t<proto_object_groups>\n\t</proto_object_groups>\n") +
                               DEFAULT_TAIL +
                               "\t<target_object_uid>4294967295</target_object_uid>\n"
                               "</scatter>\n");
}

TEST(SceneNodeScatterTest, GroupsText)
{
    SceneNodeScatter s;
    s.setUID(3);
    ProtoObjectGroup model;
    // A set prototype UID makes this a model group. Its material 13 is then left out of the text
    // just like the geometry.
    model.prototype_object_uid = 7;
    model.geometry_uid = 12; // not written for a model group
    model.material_uids.push_back(13);
    model.weight = 0.5;
    model.transform = Reference<Rotation>(new AxisRotation(0, 0, 1, 0.5));
    s.proto_object_groups.push_back(model);

    ProtoObjectGroup geometry;
    geometry.geometry_uid = 3;
    geometry.material_uids.push_back(4);
    geometry.material_uids.push_back(5);
    geometry.weight = 2;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A rotation that changes nothing is not written, so the second group has no transform
    // element.
    geometry.transform = Reference<Rotation>(new MatrixRotation(identity));
    s.proto_object_groups.push_back(geometry);
    s.seed = -4;
    s.target_object_uid = 8;

    BufferOStream rotation;
    // The rotation supplies its own text at depth 4. The test thereby pins only where it is
    // placed, one level inside the transform tags at three tabs, and not how a rotation looks.
    model.transform->writeXML(rotation, 4);
    const std::string text = xmlOf(s, 0);
    EXPECT_EQ(text, "<scatter>\n\t<uid>3</uid>\n\t<name>Scatter</name>\n"
                    "\t<proto_object_groups>\n"
                    "\t\t<proto_object_group>\n"
                    "\t\t\t<prototype_object_uid>7</prototype_object_uid>\n"
                    "\t\t\t<weight>0.5</weight>\n"
                    "\t\t\t<transform>\n" +
                        rotation.getStdString() +
                        "\t\t\t</transform>\n"
                        "\t\t</proto_object_group>\n"
                        "\t\t<proto_object_group>\n"
                        "\t\t\t<geometry_uid>3</geometry_uid>\n"
                        "\t\t\t<materials>\n"
                        "\t\t\t\t<material_uid>4</material_uid>\n"
                        "\t\t\t\t<material_uid>5</material_uid>\n"
                        "\t\t\t</materials>\n"
                        "\t\t\t<weight>2</weight>\n"
                        "\t\t</proto_object_group>\n"
                        "\t</proto_object_groups>\n"
                        "\t<density>1</density>\n\t<seed>-4</seed>\n"
                        "\t<view_culling>false</view_culling>\n"
                        "\t<orient_normal>false</orient_normal>\n"
                        "\t<scale_std_dev>0</scale_std_dev>\n"
                        "\t<height_std_dev>0</height_std_dev>\n"
                        "\t<evenness>0.5</evenness>\n\t<z_offset>0</z_offset>\n"
                        "\t<target_object_uid>8</target_object_uid>\n</scatter>\n");
}

TEST(SceneNodeScatterTest, LinkingAndTheLinkedUIDsWritten)
{
    SceneNodeRoot root;
    SceneNodeRef model = addTestNode(root, SceneNodeType::Model, 2);
    SceneNodeRef mesh = addTestNode(root, SceneNodeType::Mesh, 3);
    SceneNodeRef surface = addTestNode(root, SceneNodeType::ParametricSurface, 4);
    Reference<SceneNodeMaterial> m1(new SceneNodeMaterial()), m2(new SceneNodeMaterial());
    m1->setUID(5);
    m2->setUID(6);
    // Makes a second reference from the raw pointer. This works because the count is kept in the
    // node itself, so both references share it.
    root.addNode(SceneNodeRef(m1.getPointer()));
    root.addNode(SceneNodeRef(m2.getPointer()));
    auto* s = new SceneNodeScatter();
    Reference<SceneNodeScatter> keep(s);
    s->target_object_uid = 2;
    ProtoObjectGroup g1, g2, prototype;
    g1.geometry_uid = 3;
    // Listed as 6 and then 5, to show that linked materials follow the order of the list and not
    // that of the UIDs.
    g1.material_uids.push_back(6);
    g1.material_uids.push_back(5);
    g2.geometry_uid = 4;
    // No node has UID 999, so loading would throw if this were looked up.
    prototype.prototype_object_uid = 999; // prototype models are not linked here
    s->proto_object_groups.push_back(g1);
    s->proto_object_groups.push_back(g2);
    s->proto_object_groups.push_back(prototype);
    root.addNode(SceneNodeRef(s));
    // Comes after all nodes are added, because links are found by looking up UIDs in the root.
    root.loadDependencies(String(""));

    EXPECT_EQ(s->target_object, model);
    EXPECT_EQ(s->proto_object_groups[0].geometry, mesh);
    ASSERT_EQ(s->proto_object_groups[0].materials.size(), 2u);
    EXPECT_EQ(s->proto_object_groups[0].materials[0].getPointer(), m2.getPointer());
    EXPECT_EQ(s->proto_object_groups[0].materials[1].getPointer(), m1.getPointer());
    EXPECT_EQ(s->proto_object_groups[1].geometry, surface);
    EXPECT_EQ(s->proto_object_groups[1].materials.size(), 0u);
    EXPECT_TRUE(s->proto_object_groups[2].geometry.isNull());

    // Written from the links: the linked nodes' UIDs, not the stored ones.
    s->target_object_uid = 77;
    m2->setUID(60);
    const std::string text = xmlOf(*s, 0);
    EXPECT_NE(text.find("<material_uid>60</material_uid>\n\t\t\t\t<material_uid>5<"),
              std::string::npos);
    EXPECT_NE(text.find("<target_object_uid>2</target_object_uid>"), std::string::npos);

    // Replaced nodes are re-pointed.
    SceneNodeRef new_model(makeNode(SceneNodeType::Model));
    new_model->setUID(2);
    SceneNodeRef new_mesh(makeNode(SceneNodeType::Mesh));
    new_mesh->setUID(3);
    Reference<SceneNodeMaterial> new_m1(new SceneNodeMaterial());
    new_m1->setUID(5);
    // The replacements carry UIDs 2, 3 and 5, by which the root matches them to the old nodes.
    Vector<SceneNodeRef> updates;
    updates.push_back(new_model);
    updates.push_back(new_mesh);
    updates.push_back(SceneNodeRef(new_m1.getPointer()));
    root.updateNodes(updates);
    EXPECT_EQ(s->target_object, new_model);
    EXPECT_EQ(s->proto_object_groups[0].geometry, new_mesh);
    EXPECT_EQ(s->proto_object_groups[0].materials[1].getPointer(), new_m1.getPointer());
    // Only the test's own reference is left, so both the root and the scatter node have let go of
    // the replaced nodes.
    EXPECT_EQ(model->getRefCount(), 1);
    EXPECT_EQ(mesh->getRefCount(), 1);
}

TEST(SceneNodeScatterTest, LinkErrors)
{
    // One row per broken lookup. The scene holds a model with UID 2, a mesh 3, a material 5 and
    // the scatter node 9, so 50 to 52 do not exist, and a UID of the wrong kind tests the type
    // check. The label only tells which row failed.
    struct Case
    {
        const char* label;
        SceneNodeUID target, geometry, material;
        const char* message;
    };
    // The last row leaves the target at NO_UID, which is skipped without an error, so the material
    // lookup is still reached.
    const Case cases[] = {
        {"missing target", 50, 3, 5,
         "While processing Scatter node 'Scatter', UID 9:  Failed to find model for UID 50"},
        {"target is a mesh", 3, 3, 5, "Referenced target object did not have type SceneNodeModel"},
        {"missing geometry", 2, 51, 5,
         "While processing node 'Scatter', UID 9:  Failed to find geometry for UID 51"},
        {"geometry is a model", 2, 2, 5,
         "Referenced node did not have type SceneNodeMesh or SceneNodeParametricSurface"},
        {"material is a mesh", 2, 3, 3, "Node with UID 3 was not a material node."},
        {"material missing", NO_UID, 3, 52, "Failed to find node with UID 52"},
    };
    for (const Case& c : cases)
    {
        SceneNodeRoot root;
        addTestNode(root, SceneNodeType::Model, 2);
        addTestNode(root, SceneNodeType::Mesh, 3);
        SceneNodeRef m(new SceneNodeMaterial());
        m->setUID(5);
        root.addNode(m);
        auto* s = new SceneNodeScatter();
        s->setUID(9);
        s->target_object_uid = c.target;
        ProtoObjectGroup g;
        g.geometry_uid = c.geometry;
        g.material_uids.push_back(c.material);
        s->proto_object_groups.push_back(g);
        root.addNode(SceneNodeRef(s));
        EXPECT_EQ(errorOf([&] { root.loadDependencies(String("")); }), c.message) << c.label;
        // A failed material lookup leaves the list empty, so it is tried again.
        EXPECT_EQ(s->proto_object_groups[0].materials.size(), 0u) << c.label;
    }

    // Outside a graph only a node with something to look up fails.
    SceneNodeScatter alone;
    SceneNodeOperation link(SceneNodeOperation::LinkReferences);
    // Without a target or groups there is nothing to look up, so the absence of a root does not
    // matter.
    EXPECT_EQ(errorOf([&] { alone.process(link); }), "no exception");
    alone.target_object_uid = 4;
    // The UID in this text is the node's own, which was never set, and not the target 4 it was
    // looking for.
    EXPECT_EQ(errorOf([&] { alone.process(link); }),
              "While processing Scatter node 'Scatter', UID 4294967295:  root node was NULL");
}

TEST(SceneNodeScatterTest, ReferencedUIDsAndOffsets)
{
    SceneNodeScatter s;
    s.setUID(1);
    ProtoObjectGroup prototype, geometry;
    prototype.prototype_object_uid = 7;
    geometry.geometry_uid = 3;
    geometry.material_uids.push_back(4);
    geometry.material_uids.push_back(5);
    s.proto_object_groups.push_back(prototype);
    s.proto_object_groups.push_back(geometry);
    s.target_object_uid = 2;
    const Vector<SceneNodeUID> uids = s.getReferencedUIDs();
    // Each group gives its prototype, its geometry and then its materials, with unset entries kept
    // as NO_UID. The first group yields 7 and NO_UID, the second NO_UID, 3, 4 and 5. The target 2
    // is not part of the list.
    EXPECT_EQ(std::vector<SceneNodeUID>(uids.begin(), uids.end()),
              (std::vector<SceneNodeUID>{7, NO_UID, NO_UID, 3, 4, 5}));

    SceneNodeOperation offset(SceneNodeOperation::OffsetUIDs);
    // Set UIDs grow by 100, the node's own included. Unset ones must stay NO_UID; plain addition
    // would wrap them round to 99, which looks like a real node.
    offset.uidOffset = 100;
    s.process(offset);
    EXPECT_EQ(s.getUID(), 101u);
    EXPECT_EQ(s.target_object_uid, 102u);
    EXPECT_EQ(s.target_material_uid, NO_UID);
    EXPECT_EQ(s.proto_object_groups[0].prototype_object_uid, 107u);
    EXPECT_EQ(s.proto_object_groups[0].geometry_uid, NO_UID);
    EXPECT_EQ(s.proto_object_groups[1].prototype_object_uid, NO_UID);
    EXPECT_EQ(s.proto_object_groups[1].geometry_uid, 103u);
    EXPECT_EQ(s.proto_object_groups[1].material_uids[1], 105u);

    EXPECT_TRUE(s.clone().isNull());
    EXPECT_EQ(s.getMaxLayerIndex(), 0u);
    SceneNodeScatter other;
    // The other node shares UID 101 but has no groups and no target, so equality does not take
    // those into account.
    other.setUID(101);
    EXPECT_TRUE(s.equals(&other));
}

TEST(SceneNodeScatterTest, ShaderIsWrittenTwoLevelsBelowItsElement)
{
    SceneNodeScatter s;
    s.setUID(1);
    s.shader = ApiTest::makeShaderInfo({}, {}, {}, "return 1;");
    BufferOStream inner;
    // The shader is written on its own at depth 2 and then searched for inside the node's text.
    // This pins its indentation and its place between the name and the groups without repeating
    // the shader's format here.
    s.shader->writeXML(inner, 2, XMLWriteOptions());
    const std::string text = xmlOf(s, 0);
    EXPECT_NE(text.find("\t<name>Scatter</name>\n\t<shader>\n" + inner.getStdString() +
                        "\t</shader>\n\t<proto_object_groups>\n"),
              std::string::npos)
        << text;
}

} // namespace
