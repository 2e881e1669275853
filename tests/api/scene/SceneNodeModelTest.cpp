/*
 * Exercises a model node through its XML output and through the operations it handles: linking
 * references, shifting UIDs, collecting and replacing paths, and computing bounds. Most tests
 * start from the Scene fixture, whose nodes refer to each other by UID until link() turns the
 * model's UIDs and material names into node references; bounds of the fixture's mesh can be
 * computed only after that. Expected errors go through failure(), which turns an exception into
 * text, so a refused call and a successful one are checked by the same string comparison. Cloning,
 * equality and re-pointing of materials come last.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParserExcep.h"
#include "api/host/VestraException.h"
#include "tests/api/scene/TestNode.h"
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

const double PI = 3.14159265358979323846;
const float INF = std::numeric_limits<float>::infinity();

std::string xmlOf(const SceneNode& node)
{
    return node.writeXMLString().toStdString();
}

// The message of whichever of the two exception kinds f throws, with the kind in front.
std::string failure(const std::function<void()>& f)
{
    // An exception of a third kind is not caught here and leaves the helper, so it cannot pass for
    // one of the expected messages.
    try
    {
        f();
    }
    catch (const VestraException& e)
    {
        return "VestraException: " + e.what();
    }
    catch (const SceneParserExcep& e)
    {
        return "SceneParserExcep: " + e.what();
    }
    // Success has its own text, which lets a table row or an ASSERT_EQ expect it just like an
    // error message.
    return "(no exception)";
}

// Names are registered in the order given, and that order matters: a material name is later
// matched to a model's material slot by its position here. With geometry, the single triangle
// spans x -1..2, y 0..3 and z 0..0.5, the figures the bounds test relies on. Without it, the mesh
// has names but no vertices.
Reference<Mesh> meshWith(std::initializer_list<const char*> material_names, bool with_geometry)
{
    Reference<Mesh> mesh(new Mesh());
    for (const char* n : material_names)
        mesh->addMaterialUsed(n);
    if (with_geometry)
    {
        mesh->addVertex(Vec3f(-1, 0, 0));
        mesh->addVertex(Vec3f(2, 0, 0));
        mesh->addVertex(Vec3f(0, 3, 0.5f));
        const uint32_t v[3] = {0, 1, 2};
        const uint32_t uv[3] = {0, 0, 0};
        mesh->addTriangle(v, uv, 0);
    }
    // This comes after the last vertex and triangle, since it closes the building of the mesh.
    mesh->endOfModel();
    return mesh;
}

// A graph of a mesh (UID 1, "Box", materials "red" and "blue"), two materials (UIDs 3, 4),
// a camera (UID 2) and the model under test (UID 10, "M").
struct Scene
{
    // The nodes are created as raw pointers and pass into reference-counted ownership in the loop,
    // where each is wrapped in a SceneNodeRef and added to the root. The pointers kept in the
    // fixture are for convenient access and do not own anything.
    Scene()
        : root_ref(new SceneNodeRoot()), root(static_cast<SceneNodeRoot&>(*root_ref)),
          mesh_node(new SceneNodeMesh()), red(new SceneNodeMaterial()),
          blue(new SceneNodeMaterial()), camera(new SceneNodeCamera()), model(new SceneNodeModel())
    {
        mesh_node->setUID(1);
        mesh_node->name = "Box";
        mesh_node->mesh = meshWith({"red", "blue"}, true);
        camera->setUID(2);
        red->setUID(3);
        blue->setUID(4);
        model->setUID(10);
        model->name = "M";
        // Writing and bounds both refuse a model that has no rotation, so the fixture supplies
        // one. With an angle of 0 it turns nothing, and it produces no rotation element in the
        // first expected XML.
        model->rotation = new AxisRotation(0, 0, 1, 0);
        // This stores a UID and nothing more; the geometry reference stays unbound until link()
        // runs.
        model->setGeometryUID(1);
        for (SceneNode* n : std::vector<SceneNode*>{mesh_node, camera, red, blue, model})
            root.addNode(SceneNodeRef(n));
    }

    // Sends the linking operation to the model alone, not through the root, and returns the
    // outcome as text. Call it after the test has finished changing UIDs, names and nodes, because
    // it resolves them as they stand at that moment.
    std::string link()
    {
        return failure(
            [&]
            {
                SceneNodeOperation op(SceneNodeOperation::LinkReferences);
                model->process(op);
            });
    }

    // Must stay declared before root: members are initialised in declaration order, and root is
    // bound to the node that root_ref holds.
    SceneNodeRef root_ref;
    SceneNodeRoot& root;
    SceneNodeMesh* mesh_node;
    SceneNodeMaterial* red;
    SceneNodeMaterial* blue;
    SceneNodeCamera* camera;
    SceneNodeModel* model;
};

// The first half compares whole documents, bare and with the optional parts set. The tables after
// it vary one property at a time and look for single lines, working on the same model, so later
// checks build on the earlier settings.
TEST(SceneNodeModelTest, WritesItsElementWithTheOptionalParts)
{
    Scene s;
    SceneNodeModel& m = *s.model;
    m.material_uids.push_back(3);
    EXPECT_EQ(xmlOf(m), "<model2>\n"
                        "\t<uid>10</uid>\n"
                        "\t<name>M</name>\n"
                        "\t<geometry_uid>1</geometry_uid>\n"
                        "\t<materials>\n"
                        "\t</materials>\n" // the unbound UID list is not written
                        "</model2>\n");

    KeyFrame k;
    k.pos = Vec3d(1, 2, 3);
    k.axis = Vec3d(0, 0, 0); // not looked at for the short form
    m.keyframes.push_back(k);
    m.scale = 2;
    m.invisible_to_camera = true;
    m.rotation = new AxisRotation(1, 0, 0, 0.5);
    // The material list is still empty, so setting slot 1 fills slot 0 with the same node. That is
    // why UID 4 appears twice below, while the 3 in material_uids does not appear.
    m.setMaterial(1, SceneNodeRef(s.blue));
    Reference<IESProfile> ies(new IESProfile());
    ies->path = "lights/a&b.ies";
    // This profile carries just a UID and the second emission scale below just a node reference;
    // either is enough to get a material_uid element written.
    ies->setMaterialUID(4);
    m.ies_profiles.push_back(ies);
    Reference<EmissionScale> off(new EmissionScale());
    // A scale with this measure is skipped on output, so two scales in the list give one
    // emission_scale element.
    off->measure = EmissionScale::None;
    Reference<EmissionScale> nits(new EmissionScale());
    nits->measure = EmissionScale::Luminance;
    nits->value = 250;
    nits->setMaterial(SceneNodeRef(s.red));
    m.emission_scales.push_back(off);
    m.emission_scales.push_back(nits);
    EXPECT_EQ(xmlOf(m), "<model2>\n"
                        "\t<uid>10</uid>\n"
                        "\t<name>M</name>\n"
                        "\t<geometry_uid>1</geometry_uid>\n"
                        "\t<scale>2</scale>\n"
                        "\t<invisible_to_camera>true</invisible_to_camera>\n"
                        "\t<rotation>\n"
                        "\t\t<axis_rotation>\n"
                        "\t\t\t<axis>1 0 0</axis>\n"
                        "\t\t\t<angle>0.5</angle>\n"
                        "\t\t</axis_rotation>\n"
                        "\t</rotation>\n"
                        "\t<pos>1 2 3</pos>\n"
                        "\t<materials>\n"
                        "\t\t<uid>4</uid>\n"
                        "\t\t<uid>4</uid>\n"
                        "\t</materials>\n"
                        "\t<ies_profile>\n"
                        "\t\t<material_uid>4</material_uid>\n"
                        "\t\t<path>lights/a&amp;b.ies</path>\n"
                        "\t</ies_profile>\n"
                        "\t<emission_scale>\n"
                        "\t\t<measure>luminance</measure>\n"
                        "\t\t<value>250</value>\n"
                        "\t\t<material_uid>3</material_uid>\n"
                        "\t</emission_scale>\n"
                        "</model2>\n");
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("m.xml", xmlOf(m));
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);

    // One row per reason for leaving the short form. A lone keyframe is written as a plain pos
    // only when its time, its angle and this entry of S are all zero; a single non-zero value,
    // such as a time of 0.5, brings the full keyframe element.
    struct KeyCase
    {
        double time, angle, s01;
        bool short_form;
    };
    for (const KeyCase& c : {KeyCase{0, 0, 0, true}, KeyCase{0.5, 0, 0, false},
                             KeyCase{0, 0.1, 0, false}, KeyCase{0, 0, 0.2, false}})
    {
        // All three fields are assigned on each round, so a value from the previous row cannot
        // linger and decide the result.
        m.keyframes[0].time = c.time;
        m.keyframes[0].angle = c.angle;
        m.keyframes[0].S.e[1] = c.s01;
        const std::string xml = xmlOf(m);
        EXPECT_EQ(xml.find("\n\t<pos>1 2 3</pos>\n") != std::string::npos, c.short_form);
        EXPECT_EQ(xml.find("\t<keyframe>\n") != std::string::npos, !c.short_form);
    }

    // A scale of 1 is the default and is left out. NaN compares unequal to 1, so it is written out
    // instead of being dropped silently.
    struct ScaleCase
    {
        double scale;
        const char* line; // null: not written
    };
    for (const ScaleCase& c : {ScaleCase{1.0, nullptr}, ScaleCase{0.5, "\t<scale>0.5</scale>\n"},
                               ScaleCase{std::nan(""), "\t<scale>NaN</scale>\n"}})
    {
        m.scale = c.scale;
        const std::string xml = xmlOf(m);
        if (c.line)
            EXPECT_NE(xml.find(c.line), std::string::npos) << xml;
        else
            EXPECT_EQ(xml.find("<scale>"), std::string::npos);
    }

    // Each active measure has its text.
    const char* texts[4] = {"luminous_flux", "luminous_intensity", "luminance",
                            "luminous_emittance"};
    // Uses the raw numbers 0 to 3 in place of the enumerators, which ties the order of the
    // constants to the texts: 2 has to give "luminance". The model shares the nits object, so
    // changing it here changes the model's output.
    for (int32_t measure = 0; measure < 4; ++measure)
    {
        nits->measure = measure;
        EXPECT_NE(xmlOf(m).find(std::string("<measure>") + texts[measure] + "</measure>"),
                  std::string::npos);
    }
}

// The rotation check has to come before the first write, or a refused model would leave half an
// element in the caller's stream. The name in the message is the one a new model starts with.
TEST(SceneNodeModelTest, ANodeWithoutRotationIsRefusedBeforeAnythingIsWritten)
{
    SceneNodeModel m;
    BufferOStream stream;
    XMLWriteOptions options;
    EXPECT_EQ(failure([&] { m.writeXML(stream, 0, options); }),
              "VestraException: Model 'Model' has no rotation.");
    EXPECT_EQ(stream.getStdString(), "");
    // A copy of it is equally without rotation rather than broken.
    EXPECT_TRUE(static_cast<SceneNodeModel&>(*m.clone()).rotation.isNull());
}

// Each row damages a working scene in one respect and gives the exact text that linking must then
// produce. Errors about missing or mistyped nodes carry the node's name and UID in front, whereas
// the SceneParserExcep ones name the model or the mesh in their own wording.
TEST(SceneNodeModelTest, LinkReferencesErrorTable)
{
    // The label is printed only when a row fails, to tell which one it was; setup receives the
    // fresh scene before it is linked.
    struct Case
    {
        const char* label;
        std::function<void(Scene&)> setup;
        std::string message;
    };
    const std::string ctx = "While processing node 'M', UID 10:  ";
    // NO_UID goes through the ordinary lookup and shows up in its message as 4294967295, the
    // largest 32-bit unsigned value.
    const std::vector<Case> cases = {
        {"geometry missing", [](Scene& s) { s.model->setGeometryUID(77); },
         "VestraException: " + ctx + "Failed to find geometry for UID 77"},
        {"geometry without UID", [](Scene& s) { s.model->setGeometryUID(NO_UID); },
         "VestraException: " + ctx + "Failed to find geometry for UID 4294967295"},
        {"geometry is a camera", [](Scene& s) { s.model->setGeometryUID(2); },
         "VestraException: " + ctx +
             "Referenced node (UID=2) did not have type SceneNodeMesh or "
             "SceneNodeParametricSurface or SceneNodeDisplacedQuad, but instead had type "
             "Camera."},
        {"emission scale without material on a quad",
         [](Scene& s)
         {
             // The quad is added to the root so that UID 20 resolves and linking gets past the
             // geometry. The new scale has neither a material name nor a UID, which leaves nothing
             // to bind it by.
             SceneNodeRef quad(new SceneNodeDisplacedQuad());
             quad->setUID(20);
             s.root.addNode(quad);
             s.model->setGeometryUID(20);
             s.model->emission_scales.push_back(new EmissionScale());
         },
         "SceneParserExcep: Failed binding material to Emission scale in model M: Invalid UID."},
        {"IES profile without material on a quad",
         [](Scene& s)
         {
             // Same arrangement as the row before, but with a profile, which has its own wording
             // in the message.
             SceneNodeRef quad(new SceneNodeDisplacedQuad());
             quad->setUID(20);
             s.root.addNode(quad);
             s.model->setGeometryUID(20);
             s.model->ies_profiles.push_back(new IESProfile());
         },
         "SceneParserExcep: Failed binding material to IES profile in model M: Invalid UID."},
        {"material name not on the mesh",
         [](Scene& s)
         {
             // The model does have a material here, so the failure is about the name: the mesh
             // lists "red" and "blue" but no "green".
             s.model->material_uids.push_back(3);
             Reference<IESProfile> p(new IESProfile());
             p->material_name = "green";
             s.model->ies_profiles.push_back(p);
         },
         "SceneParserExcep: Material 'green' is not defined on mesh Box."},
        {"no materials at all",
         [](Scene& s)
         {
             // The name exists on the mesh, but the model's material list is empty, which is
             // reported differently from an unknown name.
             Reference<EmissionScale> e(new EmissionScale());
             e->material_name = "blue";
             s.model->emission_scales.push_back(e);
         },
         "SceneParserExcep: No materials assigned to model M."},
        {"slot past the model's materials",
         [](Scene& s)
         {
             // "blue" is the mesh's second name and so means slot 1, while one UID gives the model
             // slot 0 alone.
             s.model->material_uids.push_back(3);
             Reference<EmissionScale> e(new EmissionScale());
             e->material_name = "blue";
             s.model->emission_scales.push_back(e);
         },
         "SceneParserExcep: Material 'blue' has no material assigned in model M."},
        {"mesh not loaded",
         [](Scene& s)
         {
             // A name can be resolved only against the mesh's own list, so a mesh node without a
             // mesh stops the lookup.
             s.mesh_node->mesh = Reference<Mesh>();
             Reference<EmissionScale> e(new EmissionScale());
             e->material_name = "blue";
             s.model->emission_scales.push_back(e);
         },
         "VestraException: " + ctx + "Mesh node 'Box' has no mesh loaded."},
        {"material UID missing", [](Scene& s) { s.model->material_uids.push_back(55); },
         "VestraException: " + ctx + "Failed to find material for UID 55"},
        {"material UID names a camera", [](Scene& s) { s.model->material_uids.push_back(2); },
         "VestraException: " + ctx +
             "Referenced node (UID 2) did not have type SceneNodeMaterial, but instead had type "
             "Camera."},
        {"IES UID names the mesh",
         [](Scene& s)
         {
             // UID 1 does exist in the graph, so it is the type of the node found that is refused,
             // not the lookup.
             Reference<IESProfile> p(new IESProfile());
             p->setMaterialUID(1);
             s.model->ies_profiles.push_back(p);
         },
         "VestraException: " + ctx +
             "Referenced node (UID 1) did not have type SceneNodeMaterial, but instead had type "
             "Mesh."},
        {"all bound", [](Scene& s) { s.model->material_uids.push_back(4); }, "(no exception)"},
    };
    for (const Case& c : cases)
    {
        // A new scene for each row keeps one row's damage out of the next.
        Scene s;
        c.setup(s);
        EXPECT_EQ(s.link(), c.message) << c.label;
    }

    // This model was never added to a root, so there is no graph to search for its UIDs, and
    // linking fails at the geometry.
    SceneNodeModel orphan;
    SceneNodeOperation op(SceneNodeOperation::LinkReferences);
    EXPECT_EQ(failure([&] { orphan.process(op); }),
              "VestraException: While binding geometry: root node was NULL");
}

// The first scene binds a profile by name and a scale by UID; the second fills the material list
// from UIDs.
TEST(SceneNodeModelTest, LinkReferencesBindsByUIDAndByMeshMaterialName)
{
    Scene s;
    s.model->setMaterials(Vector<SceneNodeRef>());
    // The slots follow the mesh's name order, red then blue. The name "blue" has index 1 on the
    // mesh, so it leads to slot 1, the blue node, and the profile takes over that node's UID, 4.
    s.model->setMaterial(0, SceneNodeRef(s.red));
    s.model->setMaterial(1, SceneNodeRef(s.blue));
    Reference<IESProfile> ies(new IESProfile());
    ies->material_name = "blue"; // the mesh's second used material
    ies->path = "p.ies";
    Reference<EmissionScale> bound(new EmissionScale());
    bound->setMaterialUID(3);
    s.model->ies_profiles.push_back(ies);
    s.model->emission_scales.push_back(bound);
    ASSERT_EQ(s.link(), "(no exception)");
    EXPECT_EQ(s.model->geometry.getPointer(), s.mesh_node);
    EXPECT_EQ(ies->material.getPointer(), s.blue);
    EXPECT_EQ(ies->material_uid, 4u);
    EXPECT_EQ(bound->material.getPointer(), s.red);

    // An empty reference list is filled from the UID list, slot by slot.
    Scene t;
    // The UIDs are given in the reverse of the order in which the nodes were added, so the check
    // shows that slots follow this list and not the graph.
    t.model->material_uids.push_back(4);
    t.model->material_uids.push_back(3);
    ASSERT_EQ(t.link(), "(no exception)");
    ASSERT_EQ(t.model->materials.size(), 2u);
    EXPECT_EQ(t.model->materials[0].getPointer(), t.blue);
    EXPECT_EQ(t.model->materials[1].getPointer(), t.red);
    // The geometry's UID comes first, followed by the materials in slot order: 1, 4, 3.
    const Vector<SceneNodeUID> uids = t.model->getReferencedUIDs();
    ASSERT_EQ(uids.size(), 3u);
    EXPECT_EQ(uids[0], 1u);
    EXPECT_EQ(uids[1], 4u);
    EXPECT_EQ(uids[2], 3u);
    // Once bound, the links are what is written.
    t.model->material_uids[0] = 99;
    EXPECT_NE(xmlOf(*t.model).find("\t\t<uid>4</uid>\n\t\t<uid>3</uid>\n"), std::string::npos);
}

// Setting a slot past the end leaves no empty slots behind: the gap takes the same node as the
// slot being set.
TEST(SceneNodeModelTest, SetMaterialFillsUpToTheIndex)
{
    SceneNodeModel m;
    SceneNodeRef a(new SceneNodeMaterial()), b(new SceneNodeMaterial());
    m.setMaterial(3, a);
    ASSERT_EQ(m.materials.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(m.materials[i].getPointer(), a.getPointer());
    // Two slots holding a remain, so setting slot 4 adds slots 2, 3 and 4 with b and leaves 0 and
    // 1 alone.
    m.materials.resize(2);
    m.setMaterial(4, b);
    ASSERT_EQ(m.materials.size(), 5u);
    EXPECT_EQ(m.materials[1].getPointer(), a.getPointer());
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(m.materials[i].getPointer(), b.getPointer());
    // The argument is the member itself, so the setter must not clear its list before it has read
    // the new one.
    m.setMaterials(m.materials); // itself: unchanged
    EXPECT_EQ(m.materials.size(), 5u);
    EXPECT_EQ(failure([&] { m.setGeometry(SceneNodeRef()); }),
              "VestraException: Model 'Model' was given no geometry node.");
}

// Covers the node's own UID, the geometry, the material list and the UIDs inside profiles and
// scales. NO_UID marks an absent reference and must stay as it is; adding 1000 would turn it into
// a number that looks valid.
TEST(SceneNodeModelTest, OffsetUIDsShiftsEveryStoredUID)
{
    SceneNodeModel m;
    m.setUID(5);
    m.setGeometryUID(7);
    m.material_uids.push_back(3);
    m.material_uids.push_back(NO_UID);
    Reference<IESProfile> ies(new IESProfile());
    ies->setMaterialUID(8);
    Reference<EmissionScale> e(new EmissionScale());
    m.ies_profiles.push_back(ies);
    m.emission_scales.push_back(e);
    SceneNodeOperation op(SceneNodeOperation::OffsetUIDs);
    op.uidOffset = 1000;
    m.process(op);
    EXPECT_EQ(m.getUID(), 1005u);
    EXPECT_EQ(m.geometry_uid, 1007u);
    EXPECT_EQ(m.material_uids[0], 1003u);
    EXPECT_EQ(m.material_uids[1], NO_UID);
    EXPECT_EQ(ies->material_uid, 1008u);
    EXPECT_EQ(e->material_uid, NO_UID);

    // A shift that would run out of UIDs changes none of them.
    m.material_uids[1] = 0xFFFFFF00u;
    // 0xFFFFFF00 + 0x1000 is 0x100000F00, which does not fit in 32 bits. One such entry refuses
    // the whole shift, so the range has to be checked before the first UID is changed; otherwise
    // the model would be left half shifted.
    SceneNodeOperation big(SceneNodeOperation::OffsetUIDs);
    big.uidOffset = 0x1000;
    EXPECT_NE(failure([&] { m.process(big); }), "(no exception)");
    EXPECT_EQ(m.getUID(), 1005u);
    EXPECT_EQ(m.material_uids[0], 1003u);
}

// The test nodes record the operations that reach them, which makes the number of visits
// countable.
TEST(SceneNodeModelTest, CollectDependenciesVisitsASharedMeshOnceAndMaterialsAtEveryUse)
{
    SceneNodeRef mesh(ApiTest::makeNode(SceneNodeType::Mesh, "shared"));
    mesh->setUID(1);
    SceneNodeRef mat(ApiTest::makeNode(SceneNodeType::Material, "mat"));
    mat->setUID(2);
    SceneNodeModel a, b;
    for (SceneNodeModel* m : {&a, &b})
    {
        m->setGeometry(mesh);
        m->setMaterial(0, mat);
        Reference<IESProfile> p(new IESProfile());
        // Different paths let the result show both that each model contributed and in which order.
        p->path = m == &a ? "a.ies" : "b.ies";
        m->ies_profiles.push_back(p);
    }
    // One operation object goes through both models, because it gathers the results: the paths
    // from a are still in it when b adds its own. The shared mesh is reached once in total, the
    // shared material once per model.
    SceneNodeOperation op(SceneNodeOperation::CollectDependencies);
    a.process(op);
    b.process(op);
    EXPECT_EQ(static_cast<ApiTest::TestNode&>(*mesh).visited_ops.size(), 1u);
    EXPECT_EQ(static_cast<ApiTest::TestNode&>(*mat).visited_ops.size(), 2u);
    ASSERT_EQ(op.dependencies.size(), 2u);
    EXPECT_EQ(op.dependencies[0].toStdString(), "a.ies");
    EXPECT_EQ(op.dependencies[1].toStdString(), "b.ies");

    SceneNodeOperation replace(SceneNodeOperation::ReplacePaths);
    // Only a's path has a mapping. A path without one is an error, not left as it was, so the same
    // operation succeeds on a and throws on b.
    replace.pathMap.insert("a.ies", "/d/a.ies");
    a.process(replace);
    EXPECT_EQ(a.ies_profiles[0]->path.toStdString(), "/d/a.ies");
    EXPECT_EQ(failure([&] { b.process(replace); }),
              "VestraException: While updating dependencies: Missing mapping for old path "
              "'b.ies'.");
}

// Uses a new operation for each call, so a result never includes boxes from an earlier one.
SceneNodeOperation::Bounds boundsOf(SceneNodeModel& m)
{
    SceneNodeOperation op(SceneNodeOperation::ComputeBounds);
    m.process(op);
    return op.bounds;
}

// One model goes through a series of changes, and each step keeps what the previous ones set
// unless it is replaced, so the order of the steps matters.
TEST(SceneNodeModelTest, BoundsOfStaticAndMovingModels)
{
    Scene s;
    SceneNodeModel& m = *s.model;
    ASSERT_EQ(s.link(), "(no exception)");
    // The mesh spans x -1..2, y 0..3, z 0..0.5. Turned a quarter about z and doubled,
    // at (10, 0, 0): x = 10 - 2y, y = 2x.
    m.rotation = new AxisRotation(0, 0, 1, PI / 2);
    m.scale = 2;
    KeyFrame k;
    k.pos = Vec3d(10, 0, 0);
    m.keyframes.push_back(k);
    SceneNodeOperation::Bounds b = boundsOf(m);
    // By the formula above, y 0..3 gives x from 10 - 6 = 4 to 10, x -1..2 gives y -2..4, and z
    // 0..0.5 doubles to 0..1. The tolerance allows for rounding in the quarter turn.
    EXPECT_NEAR(b.min[0], 4, 1e-5);
    EXPECT_NEAR(b.max[0], 10, 1e-5);
    EXPECT_NEAR(b.min[1], -2, 1e-5);
    EXPECT_NEAR(b.max[1], 4, 1e-5);
    EXPECT_NEAR(b.min[2], 0, 1e-5);
    EXPECT_NEAR(b.max[2], 1, 1e-5);

    // Moving up by 5 over the frame: the box covers both ends.
    KeyFrame later = k;
    // At the start z covers 0..1 and at the end 5..6, so the joint range is 0..6, while x keeps
    // its 4..10.
    later.pos = Vec3d(10, 0, 5);
    later.time = 1;
    m.keyframes.push_back(later);
    b = boundsOf(m);
    EXPECT_NEAR(b.min[2], 0, 1e-5);
    EXPECT_NEAR(b.max[2], 6, 1e-5);
    EXPECT_NEAR(b.min[0], 4, 1e-5);

    // Frames the path refuses count as the origin.
    m.keyframes[1].time = 0.5;
    // Frames at 0 and 1 were accepted above; with the second moved to 0.5 the pair is refused, and
    // the result is a box of zero size instead of an exception.
    b = boundsOf(m);
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_EQ(b.min[a], 0);
        EXPECT_EQ(b.max[a], 0);
    }

    // An empty mesh box adds the origin, whatever the transform.
    s.mesh_node->mesh = meshWith({"red"}, false);
    // Dropping the second frame makes the path acceptable again, so the origin found next comes
    // from the empty mesh. The position at x = 10 does not move it.
    m.keyframes.resize(1);
    b = boundsOf(m);
    EXPECT_EQ(b.min[0], 0);
    EXPECT_EQ(b.max[1], 0);

    // The other geometry kinds.
    SceneNodeDisplacedQuad* quad = new SceneNodeDisplacedQuad();
    // The box is taken from the spans as they are: x 0..3, y 0..4 and flat in z. The turn, the
    // doubling and the position still set on the model do not enter into it.
    quad->x_span = 3;
    quad->y_span = 4;
    // From here the model's reference owns the quad, so the raw pointer must not be used once
    // geometry is assigned again below.
    m.geometry = SceneNodeRef(quad);
    b = boundsOf(m);
    EXPECT_EQ(b.min[0], 0);
    EXPECT_EQ(b.max[0], 3);
    EXPECT_EQ(b.max[1], 4);
    EXPECT_EQ(b.max[2], 0);
    m.geometry = SceneNodeRef(new SceneNodeParametricSurface());
    b = boundsOf(m);
    EXPECT_EQ(b.min[1], 0);
    EXPECT_EQ(b.max[1], 0);
    m.geometry = SceneNodeRef(new SceneNodeCamera()); // not geometry: nothing added
    b = boundsOf(m);
    // Infinity is where the minimum starts in an untouched box, so finding it shows that nothing
    // was added, unlike the surface above, which added the origin.
    EXPECT_EQ(b.min[0], INF);
}

// Each step repairs the previous failure or adds a further one. The first arises because the scene
// has not been linked yet.
TEST(SceneNodeModelTest, BoundsNeedGeometryMeshAndRotation)
{
    Scene s;
    EXPECT_EQ(failure([&] { boundsOf(*s.model); }),
              "VestraException: While processing node 'M', UID 10:  No geometry bound for "
              "computing bounds.");
    ASSERT_EQ(s.link(), "(no exception)");
    s.model->rotation = Reference<Rotation>();
    EXPECT_EQ(failure([&] { boundsOf(*s.model); }), "VestraException: Model 'M' has no rotation.");
    // An axis of length zero gives no direction to turn about, so a rotation that is present can
    // still be refused.
    s.model->rotation = new AxisRotation(0, 0, 0, 1);
    EXPECT_EQ(failure([&] { boundsOf(*s.model); }),
              "VestraException: Rotation axis must have a finite, non-zero length.");
    // The unusable axis is still in place, yet the message is about the mesh: the loaded mesh is
    // checked before the axis is used.
    s.mesh_node->mesh = Reference<Mesh>();
    EXPECT_EQ(failure([&] { boundsOf(*s.model); }),
              "VestraException: While processing node 'M', UID 10:  Mesh node 'Box' has no mesh "
              "loaded.");
}

// A clone refers to the same geometry and material nodes as the original but gets its own
// rotation, profiles and scales, so editing those on one side cannot reach the other.
TEST(SceneNodeModelTest, CloneSharesNodesAndCopiesTheRest)
{
    Scene s;
    s.model->material_uids.push_back(3);
    ASSERT_EQ(s.link(), "(no exception)");
    // These profiles are added after linking, so their state is exactly what is set by hand: one
    // has a node, a name and a UID, the other has a UID alone.
    Reference<IESProfile> bound(new IESProfile());
    bound->path = "x.ies";
    bound->material_name = "red";
    bound->setMaterial(SceneNodeRef(s.red));
    bound->setMaterialUID(3);
    Reference<IESProfile> unbound(new IESProfile());
    unbound->setMaterialUID(4);
    s.model->ies_profiles.push_back(bound);
    s.model->ies_profiles.push_back(unbound);
    Reference<EmissionScale> e(new EmissionScale());
    e->measure = EmissionScale::LuminousIntensity;
    e->value = 3;
    e->setMaterialUID(3);
    s.model->emission_scales.push_back(e);

    SceneNodeRef copy_ref = s.model->clone();
    const SceneNodeModel& c = static_cast<const SceneNodeModel&>(*copy_ref);
    EXPECT_EQ(c.geometry.getPointer(), s.mesh_node);
    EXPECT_EQ(c.materials[0].getPointer(), s.red);
    EXPECT_NE(c.rotation.getPointer(), s.model->rotation.getPointer());
    ASSERT_EQ(c.ies_profiles.size(), 2u);
    EXPECT_NE(c.ies_profiles[0].getPointer(), bound.getPointer());
    EXPECT_EQ(c.ies_profiles[0]->material.getPointer(), s.red);
    // Once a profile has its node, the copy keeps that and resets the UID and the name. The
    // unbound profile has nothing else to go by, so its UID 4 is kept.
    EXPECT_EQ(c.ies_profiles[0]->material_uid, NO_UID);
    EXPECT_EQ(c.ies_profiles[0]->material_name.toStdString(), "");
    EXPECT_EQ(c.ies_profiles[1]->material_uid, 4u);
    EXPECT_EQ(c.emission_scales[0]->value, 3);
    // The text still matches, because a bound profile is written with its node's UID, 3, and not
    // the stored one that the copy lost.
    EXPECT_EQ(xmlOf(c), xmlOf(*s.model));
    EXPECT_TRUE(s.model->equals(copy_ref.getPointer()));

    SceneNodeModel& m = static_cast<SceneNodeModel&>(*copy_ref);
    m.invisible_to_camera = true; // takes no part
    m.rotation = new AxisRotation(1, 0, 0, 1);
    EXPECT_TRUE(s.model->equals(copy_ref.getPointer()));
    // Each difference from here on is undone before the next, so each inequality has one cause.
    // Scale values, the model's scale, the number of keyframes and the materials all count towards
    // equality.
    m.emission_scales[0]->value = 4;
    EXPECT_FALSE(s.model->equals(copy_ref.getPointer()));
    m.emission_scales[0]->value = 3;
    m.scale = 3;
    EXPECT_FALSE(s.model->equals(copy_ref.getPointer()));
    m.scale = 1;
    m.keyframes.push_back(KeyFrame());
    EXPECT_FALSE(s.model->equals(copy_ref.getPointer()));
    m.keyframes.resize(0);
    // Replaces the node in the copy's own list; the original still refers to red, which is what
    // makes the two differ.
    m.setMaterial(0, SceneNodeRef(s.blue));
    EXPECT_FALSE(s.model->equals(copy_ref.getPointer()));

    // updateReferences re-points materials only, and only to material nodes.
    SceneNodeRef newer_red(new SceneNodeMaterial());
    newer_red->setUID(3);
    NodeRefMap map;
    map.insert(3, newer_red);
    // UID 1 is that of the bound geometry, so this entry would replace the mesh node if geometry
    // were re-pointed too.
    map.insert(1, SceneNodeRef(new SceneNodeMesh()));
    s.model->updateReferences(map);
    EXPECT_EQ(s.model->materials[0].getPointer(), newer_red.getPointer());
    EXPECT_EQ(s.model->geometry.getPointer(), s.mesh_node);
}

} // namespace
