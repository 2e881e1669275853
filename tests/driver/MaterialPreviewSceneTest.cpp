// The material preview scene: the installed scene with the previewed material in its placeholder
// slot, the UIDs of the nodes it brings along, the subdivision limit for displaced materials, and
// what is refused.

#include "driver/MaterialPreviewScene.h"

#include "api/materials/CompoundMaterials.h"
#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "renderer/camera/Camera.h"
#include "renderer/base/Ray.h"
#include "renderer/materials/Material.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/World.h"
#include "foundation/SobolDirectionNumbers.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/geometry/EmbreeDeviceScope.h"
#include "tests/renderer/loader/SceneFileSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

namespace
{

using Vestra::Reference;
using Vestra::SceneNode;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeRoot;
using Vestra::String;
using Vestra::Vector;

// UIDs of the installed scene.
const uint32_t kPlaceholderUID = 101;
const uint32_t kSphereMeshUID = 110;
// The ground carries its own material, which makes it the control for changes that should reach
// the sphere alone.
const uint32_t kGroundMeshUID = 111;
const uint32_t kSphereModelUID = 120;
// Tests expect nodes brought in from a material document to have UIDs above this one, so it has to
// follow the installed scene if that gains nodes with higher UIDs.
const uint32_t kLastSceneUID = 122;

std::string resources() { return PlatformUtils::getResourceDirectoryPath(); }

const char* const kDiffuse =
    "<material><uid>5</uid><name>inner</name><diffuse><albedo><constant><rgb><rgb>0.2 0.3 0.4"
    "</rgb><gamma>1</gamma></rgb></constant></albedo></diffuse></material>";
// Shares UID 5 with kDiffuse, so that kBlendOfFive can refer to either one; the two can't go into
// the same document.
const char* const kDisplaced =
    "<material><uid>5</uid><name>bumpy</name><diffuse><albedo><constant><rgb><rgb>0.2 0.3 0.4"
    "</rgb><gamma>1</gamma></rgb></constant></albedo><displacement><constant>0.01</constant>"
    "</displacement></diffuse></material>";
// Both slots name UID 5, so the document must also hold a material with that UID. The blend has no
// displacement of its own.
const char* const kBlendOfFive =
    "<material><uid>7</uid><name>outer</name><blend><a_mat_uid>5</a_mat_uid><b_mat_uid>5"
    "</b_mat_uid><blend><constant>0.5</constant></blend></blend></material>";

// Parses the elements from a real file, m.vrm in the scratch folder. Tests index the result in
// document order: for kDiffuse followed by kBlendOfFive, nodes[0] is "inner" and nodes[1] is
// "outer".
Vector<SceneNodeRef> materials(const ExternalTool::ScratchDir& dir, const std::string& elements)
{
    const std::string path = dir.write("m.vrm", "<?xml version=\"1.0\"?>\n<scenedata>" +
                                                    elements + "</scenedata>\n");
    Vector<SceneNodeRef> nodes;
    Vestra::SceneParser parser;
    parser.parseSceneData(String(path), nodes,
                          {String(dir.path()), String(resources())});
    return nodes;
}

// A missing node becomes "(none)", so a failed lookup shows up as a name mismatch instead of a
// null dereference.
std::string nameOf(const SceneNode* node) { return node ? node->getName().toStdString() : "(none)"; }

// The preview graph, or a failure naming what was thrown.
Reference<SceneNodeRoot> load(const std::string& res, const String& settings,
                              const Vector<SceneNodeRef>& nodes, uint32_t& uid)
{
    try
    {
        return loadMaterialPreviewScene(res, settings, nodes, uid);
    }
    catch (const Vestra::Exception& e)
    {
        ADD_FAILURE() << "Vestra::Exception: " << e.what();
    }
    // The failure is already recorded, and an empty graph lets the caller go on using root->
    // without a null check. Node lookups in it find nothing, which is why tests check a node
    // before reading it.
    return Reference<SceneNodeRoot>(new SceneNodeRoot());
}

// Gives -1 when the mesh is missing, which matches no expected limit. EXPECT is used because
// ASSERT can't return from a function that yields a value. The cast relies on the node with this
// UID being a mesh.
int32_t sphereSubdivisions(SceneNodeRoot& root)
{
    SceneNode* mesh = root.findNode(kSphereMeshUID);
    EXPECT_NE(mesh, nullptr);
    return mesh ? static_cast<Vestra::SceneNodeMesh*>(mesh)->max_num_subdivisions : -1;
}

TEST(MaterialPreviewSceneTest, ThePlaceholderIsReplacedAndKeepsItsUID)
{
    ExternalTool::ScratchDir dir;
    const Vector<SceneNodeRef> nodes = materials(dir, kDiffuse);
    ASSERT_EQ(nodes.size(), 1u);
    // Starts at 0, so the placeholder's UID below can only have been written by the load.
    uint32_t uid = 0;
    Reference<SceneNodeRoot> root =
        load(resources(), String("<width>64</width>"), nodes, uid);
    ASSERT_TRUE(root.nonNull());
    EXPECT_EQ(uid, kPlaceholderUID);
    // Pointer equality shows that the node from the list is itself placed in the graph, not a
    // copy. Its UID changes from 5 to 101 on the way, so callers find their own nodes renumbered
    // afterwards.
    EXPECT_EQ(root->findNode(uid), nodes[0].getPointer());
    EXPECT_EQ(nameOf(root->findNode(uid)), "inner");
    EXPECT_TRUE(root->areDependenciesLoaded());

    // The sphere's model now shows the given material, linked by node.
    const auto* model = static_cast<const Vestra::SceneNodeModel*>(root->findNode(kSphereModelUID));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->materials.size(), 1u);
    EXPECT_EQ(model->materials[0].getPointer(), nodes[0].getPointer());
    // No node of the graph is still called "previewmaterial".
    Vector<SceneNode*> found;
    Vector<int32_t> types;
    types.push_back(3);
    root->findNodesByName(String("previewmaterial"), found, types);
    EXPECT_TRUE(found.empty());
    // The settings text is merged into the scene's render settings.
    const auto* settings =
        static_cast<const Vestra::SceneNodeRenderSettings*>(root->findRenderSettings());
    // The settings argument was a bare fragment, <width>64</width>, with no enclosing element.
    EXPECT_EQ(settings->width.value, 64);
    // Without displacement the mesh keeps its own limit.
    EXPECT_EQ(sphereSubdivisions(*root), 3);
}

TEST(MaterialPreviewSceneTest, AReferringMaterialIsPreviewedAndTheOtherJoinsShifted)
{
    ExternalTool::ScratchDir dir;
    const Vector<SceneNodeRef> nodes = materials(dir, std::string(kDiffuse) + kBlendOfFive);
    // Both materials were parsed, so the choice between them is left to the loader: the blend that
    // refers to the other takes the placeholder's slot, although it comes second.
    ASSERT_EQ(nodes.size(), 2u);
    uint32_t uid = 0;
    Reference<SceneNodeRoot> root = load(resources(), String(), nodes, uid);
    EXPECT_EQ(uid, kPlaceholderUID);
    EXPECT_EQ(nameOf(root->findNode(uid)), "outer");

    // "inner" came from another document: its UID moved past the scene's own.
    const uint32_t inner_uid = nodes[0]->getUID();
    // It was 5 in the document. The exact new value is left open; only that it clears the scene's
    // highest UID matters, since a clash would make lookups by UID ambiguous.
    EXPECT_GT(inner_uid, kLastSceneUID);
    EXPECT_EQ(root->findNode(inner_uid), nodes[0].getPointer());
    // The blend's references moved with it and are linked.
    const auto& outer = static_cast<const Vestra::SceneNodeMaterial&>(*nodes[1]);
    // dynamic_cast gives null for any other kind of material, so the check that follows covers the
    // type as well as the presence.
    const auto* blend = dynamic_cast<const Vestra::BlendMaterial*>(outer.material.getPointer());
    ASSERT_NE(blend, nullptr);
    // The number and the node pointers are checked apart: renumbering could update one and leave
    // the other pointing at nothing or at the wrong node.
    EXPECT_EQ(blend->a_mat_uid, inner_uid);
    EXPECT_EQ(blend->a_node.getPointer(), nodes[0].getPointer());
    EXPECT_EQ(blend->b_node.getPointer(), nodes[0].getPointer());
}

TEST(MaterialPreviewSceneTest, ThePreviewBuildsAndTheCameraSeesThePreviewedMaterial)
{
    // The table is shared by the whole process, so it is freed at the end only if this test loaded
    // it.
    const bool sobol_loaded_here = getSobolDirectionNumbers() == nullptr;
    if (sobol_loaded_here)
        SobolTestSupport::ensureLoaded();
    {
        // The build makes the Embree device: it goes when the scene has gone.
        const EmbreeDeviceScope embree_device;
        ExternalTool::ScratchDir dir;
        uint32_t uid = 0;
        scenefile::LoadedScene scene;
        scene.root = load(resources(), String(), materials(dir, kDiffuse), uid);
        ASSERT_EQ(scenefile::attempt([&] { scenefile::load(scene); }), "");
        ASSERT_EQ(scenefile::attempt([&] { scenefile::build(scene); }), "");
        EXPECT_TRUE(scene.world->hasLights());

        Vec4f origin, dir_out;
        // (0.5, 0.5) is the middle of the image, where the preview sphere is expected to be.
        scene.camera->getRayForImagePos(Vec2f(0.5f, 0.5f), origin, dir_out, 0.0);
        FullHitInfo hit;
        const double d = scene.world->traceRay(Ray(origin, dir_out, 0.00001f), scene.context,
                                               hit, std::numeric_limits<float>::max(), 0.0);
        // A ray that misses gives no positive distance, so this stops the test before the hit
        // record is read.
        ASSERT_GT(d, 0.0);
        ASSERT_NE(hit.material, nullptr);
        // The world stores the UID as a signed number and the loader returns it unsigned, hence
        // the cast. A match proves that the renumbered material reached the built scene, not only
        // the node graph.
        EXPECT_EQ(hit.material->materialUID, int32_t(uid));
    }
    // The inner block has closed by now, so the scene and the Embree device are gone before the
    // table is freed.
    if (sobol_loaded_here)
        freeSobolDirectionNumbers();
}

// what names the case in failure messages, elements is the body of the material document, and
// expected is the sphere mesh's subdivision limit after loading.
struct SubdivisionCase
{
    const char* what;
    std::string elements;
    int32_t expected;
};

// Adds nothing of its own; it exists to give the test GetParam().
class PreviewSubdivisionTest : public ::testing::TestWithParam<SubdivisionCase>
{
};

TEST_P(PreviewSubdivisionTest, ADisplacedMaterialLimitsTheMeshToTwoLevels)
{
    const SubdivisionCase& c = GetParam();
    ExternalTool::ScratchDir dir;
    uint32_t uid = 0;
    Reference<SceneNodeRoot> root = load(resources(), String(), materials(dir, c.elements), uid);
    // The installed sphere allows 3 levels, so 3 means untouched and 2 means lowered.
    EXPECT_EQ(sphereSubdivisions(*root), c.expected) << c.what;
    // The ground is shown with its own material: never touched.
    EXPECT_EQ(static_cast<Vestra::SceneNodeMesh*>(root->findNode(kGroundMeshUID))->max_num_subdivisions, 0)
        << c.what;
}

// The third case shows that displacement is found through references: the blend has none itself,
// but both its slots lead to the displaced material with UID 5, so the limit still drops from 3 to
// 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewSubdivisionTest,
    ::testing::Values(SubdivisionCase{"plain", kDiffuse, 3},
                      SubdivisionCase{"displaced", kDisplaced, 2},
                      SubdivisionCase{"blend of a displaced material",
                                      std::string(kDisplaced) + kBlendOfFive, 2}));

// A copy of the installed preview scene folder, with the scene text changed.
std::string resourcesWithScene(const ExternalTool::ScratchDir& dir, const std::string& from,
                               const std::string& to)
{
    // The result is used in place of the resource directory, so the copy keeps the same relative
    // layout beneath it.
    const std::string res = dir.file("res");
    const std::string sub = "data/preview_scenes/mat_db";
    std::filesystem::create_directories(res + "/" + sub);
    // The target folder already exists, so the contents are copied into it. Existing files are not
    // overwritten and make the copy throw, so call this once for each scratch folder.
    std::filesystem::copy(resources() + "/" + sub, res + "/" + sub,
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(resources() + "/inifile.xml", res + "/inifile.xml");
    const std::string scene = res + "/" + sub + "/matpreviewscene_vrmesh.vrs";
    std::string text;
    FileUtils::readEntireFile(scene, text);
    // Only the first occurrence is replaced. If the text is not found, the test is marked as
    // failed and the scene is written back unchanged.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    FileUtils::writeEntireFile(scene, text);
    return res;
}

TEST(MaterialPreviewSceneTest, WithoutAPlaceholderNothingFailsAndTheShiftedUIDIsReturned)
{
    ExternalTool::ScratchDir dir;
    const std::string res =
        resourcesWithScene(dir, "<name>previewmaterial</name>", "<name>sphere_material</name>");
    const Vector<SceneNodeRef> nodes = materials(dir, kDiffuse);
    uint32_t uid = 0;
    Reference<SceneNodeRoot> root = load(res, String(), nodes, uid);
    // The material is renumbered from 5 to a value past 122 even though no slot takes it, and the
    // caller gets that UID back with no error.
    EXPECT_GT(uid, kLastSceneUID);
    EXPECT_EQ(uid, nodes[0]->getUID());
    EXPECT_EQ(root->findNode(uid), nullptr); // not put into the graph
    // With its name changed, the former placeholder is an ordinary material and stays in the graph
    // under UID 101.
    EXPECT_EQ(nameOf(root->findNode(kPlaceholderUID)), "sphere_material");
}

TEST(MaterialPreviewSceneTest, APlaceholderNameIsFoundInsideALongerNameInAnyCase)
{
    ExternalTool::ScratchDir dir;
    // "The_PreviewMaterial_1" differs from the plain name in case and has text on both sides, so
    // an exact or case-sensitive comparison would leave it in place.
    const std::string res =
        resourcesWithScene(dir, "<name>previewmaterial</name>", "<name>The_PreviewMaterial_1</name>");
    uint32_t uid = 0;
    Reference<SceneNodeRoot> root = load(res, String(), materials(dir, kDiffuse), uid);
    EXPECT_EQ(uid, kPlaceholderUID);
    EXPECT_EQ(nameOf(root->findNode(uid)), "inner");
}

// Turns the outcome into text: the exception's message, or "(no error)" when the load succeeds.
// Exceptions of other types are not caught and fail the test.
std::string errorOf(const std::string& res, const Vector<SceneNodeRef>& nodes)
{
    uint32_t uid = 0;
    try
    {
        loadMaterialPreviewScene(res, String(), nodes, uid);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

TEST(MaterialPreviewSceneTest, AMissingOrBrokenSceneIsAParsingError)
{
    ExternalTool::ScratchDir dir;
    const Vector<SceneNodeRef> nodes = materials(dir, kDiffuse);
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with the prefix. The folder was never created, so there is no scene to read.
    EXPECT_EQ(errorOf(dir.file("nothing_here"), nodes).rfind("Scene parsing error: ", 0), 0u);
    // Putting an opening tag where the closing one stood leaves both elements unclosed, which is
    // malformed XML.
    const std::string res = resourcesWithScene(dir, "</scene>", "<camera>");
    // The materials are parsed afresh, because a load can renumber the nodes it is given.
    EXPECT_EQ(errorOf(res, materials(dir, kDiffuse)).rfind("Scene parsing error: ", 0), 0u);
}

TEST(MaterialPreviewSceneTest, AMissingMeshFileIsTheLoadersError)
{
    ExternalTool::ScratchDir dir;
    // Only the path in the scene text changes; the mesh stays in the copied folder under its old
    // name. The scene therefore parses, and the failure comes later, when the mesh is read.
    const std::string res = resourcesWithScene(dir, "matpreviewscene_meshes/sphere.vrmesh",
                                               "matpreviewscene_meshes/gone.vrmesh");
    const std::string error = errorOf(res, materials(dir, kDiffuse));
    EXPECT_NE(error, "(no error)");
    // The message has to name the missing file; its other wording is left open.
    EXPECT_NE(error.find("gone.vrmesh"), std::string::npos) << error;
}

TEST(MaterialPreviewSceneTest, AListWithoutAMaterialIsRefused)
{
    ExternalTool::ScratchDir dir;
    EXPECT_EQ(errorOf(resources(), Vector<SceneNodeRef>()), "No material node to preview was given.");
    const Vector<SceneNodeRef> tone =
        materials(dir, "<tonemapping><linear><scale>1</scale></linear></tonemapping>");
    // Confirms that the list holds a parsed node, so the refusal below is due to the node not
    // being a material and not to an empty list.
    ASSERT_EQ(tone.size(), 1u);
    EXPECT_EQ(errorOf(resources(), tone), "No material node to preview was given.");
}

} // namespace
