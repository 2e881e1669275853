/*
 * Exercises the scene loader on small hand-made scene nodes: meshes, models, spheres, emission
 * scales, IES profiles and scatters. The fixture's helpers build the nodes and put matching engine
 * materials into the loader's cache, and the tests then call one of the loader's functions and
 * look at its result, at `world`, at the loader's caches and at the messages in `print.msgs`.
 * World contents and messages pile up during a test, so a count near the end depends on the calls
 * before it, and loops that compare the whole message list clear it for each case. The second
 * fixture adds a root node, under which scatters and the nodes they name by UID are placed.
 */
#include "api/materials/MaterialClasses.h"
#include "api/materials/ShaderInfo.h"
#include "foundation/PlatformUtils.h"
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/scene/SceneNodeSphere.h"
#include "foundation/FileUtils.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/world/Scatter.h"
#include "renderer/lights/IESData.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "tests/renderer/loader/SceneLoaderTestSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

using Vestra::Reference;
using Vestra::SceneNodeRef;

// A unit square per material slot, in the z = 0 plane, slot k shifted by k along x.
Reference<Vestra::Mesh> slottedMesh(uint32_t num_slots)
{
    // Each slot adds three vertices of its own and one triangle that carries the slot number as
    // its material index. slottedMesh(2) therefore has 6 vertices and 2 triangles, and a geometry
    // that asks for 2 materials. With num_slots 0 the mesh would stay without elements.
    Reference<Vestra::Mesh> mesh(new Vestra::Mesh());
    mesh->setMaxNumTexcoordSets(1);
    // One texture coordinate is enough, since each triangle corner refers to index 0.
    const Vec2f uv(0.f, 0.f);
    mesh->addUVs(&uv, 1);
    for (uint32_t k = 0; k < num_slots; ++k)
    {
        const float x = static_cast<float>(k);
        // The base index has to be read before the three vertices are appended. For k = 2 there
        // are already 6 vertices, so b is 6 and the triangle uses 6, 7 and 8.
        const uint32_t b = static_cast<uint32_t>(mesh->verts.size());
        mesh->addVertex(Vec3f(x, 0.f, 0.f));
        mesh->addVertex(Vec3f(x + 1.f, 0.f, 0.f));
        mesh->addVertex(Vec3f(x + 1.f, 1.f, 0.f));
        const uint32_t v[3] = {b, b + 1, b + 2};
        const uint32_t t[3] = {0, 0, 0};
        mesh->addTriangle(v, t, k);
    }
    mesh->endOfModel();
    return mesh;
}

// Shared state and node builders for the geometry tests. `world` receives what the loader builds,
// and `next_uid` hands out UIDs that do not meet the small ones the tests choose by hand.
class SceneLoaderGeometryTest : public SceneLoaderFixture
{
protected:
    // The context only points at the member `world`, so both live as long as the fixture object.
    // GoogleTest makes a new fixture for each test, which is why the tests can count objects from
    // zero.
    SceneLoaderGeometryTest() { context.world = &world; }

    // A material node whose engine material is already in the loader's cache.
    SceneNodeRef materialNode(Vestra::SceneNodeUID uid, float albedo = 0.5f, float emission = 0.f)
    {
        Vestra::SceneNodeMaterial* node = new Vestra::SceneNodeMaterial();
        node->setUID(uid);
        node->material = new Vestra::DiffuseMaterial();
        RefPtr<Material> engine = pathtest::diffuse(albedo, emission);
        // The cache key and the engine material's own UID must agree, so that a lookup by either
        // one ends at the same material. Calling this twice with one uid replaces the cached
        // engine material, and pointers compared afterwards refer to the new one.
        engine->materialUID = static_cast<int32_t>(uid);
        loader->materials[uid] = engine;
        return SceneNodeRef(node);
    }

    // Builds a mesh node around `data`, which may be a null reference. The name is derived from
    // the UID, so UID 20 gives 'mesh20', and the tests for skipped meshes expect exactly that name
    // in the warnings.
    Reference<Vestra::SceneNodeMesh> meshNode(Vestra::SceneNodeUID uid,
                                              const Reference<Vestra::Mesh>& data)
    {
        Reference<Vestra::SceneNodeMesh> node(new Vestra::SceneNodeMesh());
        node->setUID(uid);
        node->setName(Vestra::String("mesh" + std::to_string(uid)));
        node->mesh = data;
        return node;
    }

    // Makes a key frame from a position, a time and a rotation angle. The rotation axis keeps the
    // KeyFrame default, so callers can only choose how far the frame turns.
    static Vestra::KeyFrame frameAt(double x, double y, double z, double time = 0.0,
                                    double angle = 0.0)
    {
        Vestra::KeyFrame f;
        f.pos = Vec3d(x, y, z);
        f.time = time;
        f.angle = angle;
        return f;
    }

    // Builds a model that is ready to load: a default matrix rotation, the given materials in slot
    // order and a single key frame at the origin. Tests that want a refusal take one of these
    // parts away again. The UID comes from `next_uid`, and a test that must refer to the model by
    // number overrides it with setUID.
    Reference<Vestra::SceneNodeModel> model(const std::string& name, const SceneNodeRef& geometry,
                                            const std::vector<SceneNodeRef>& materials)
    {
        Reference<Vestra::SceneNodeModel> node(new Vestra::SceneNodeModel());
        node->setName(Vestra::String(name));
        node->setUID(next_uid++);
        node->geometry = geometry;
        node->rotation = new Vestra::MatrixRotation();
        for (const SceneNodeRef& m : materials)
            node->materials.push_back(m);
        node->keyframes.push_back(frameAt(0, 0, 0));
        return node;
    }

    // Counts messages that equal `text` as a whole; a message that merely contains it does not
    // count. This lets a test tell a warning given once from one that is repeated, whatever else
    // was printed.
    size_t countLines(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& m : print.msgs)
            n += m == text ? 1 : 0;
        return n;
    }

    World world;
    // Starts above the UIDs the tests pick themselves, such as 1 to 115. A generated UID that met
    // one of those could make the loader answer with the record of another node.
    Vestra::SceneNodeUID next_uid = 1000;
};

// Checks how a model's material list is fitted to the slots of its geometry. In the first case 4
// slots with materials {1, 2} give 1, 2, 2, 2 and a warning, while in the second the surplus
// materials 2 and 3 are dropped without one.
TEST_F(SceneLoaderGeometryTest, ShortMaterialListsRepeatTheLastMaterialAndLongOnesAreCut)
{
    const SceneNodeRef a = materialNode(1), b = materialNode(2), c = materialNode(3);
    struct Case
    {
        uint32_t slots;
        std::vector<SceneNodeRef> refs;
        // UID 0 is a marker used by this table: it means that the slot must hold the loader's
        // default material and not one from the cache.
        std::vector<Vestra::SceneNodeUID> expected;
        std::string warning; // empty: none
    } cases[] = {
        {4,
         {a, b},
         {1, 2, 2, 2},
         "WARNING: Model 'm' references fewer materials (2) than the geometry (4)."},
        {1, {a, b, c}, {1}, ""},
        {2,
         {b},
         {2, 2},
         "WARNING: Model 'm' references fewer materials (1) than the geometry (2)."},
        {3,
         {},
         {0, 0, 0},
         "WARNING: Model 'm' doesn't reference any materials. Using default material."},
    };
    for (const Case& c_ : cases)
    {
        SCOPED_TRACE(c_.slots);
        print.msgs.clear();
        // Each case takes a new UID because the loader records built meshes by node UID. With a
        // repeated UID it could return the mesh of an earlier case, which has another number of
        // slots.
        const Reference<Vestra::SceneNodeMesh> mesh = meshNode(next_uid++, slottedMesh(c_.slots));
        const RefPtr<Object> object = loader->buildModel(
            model("m", SceneNodeRef(mesh.getPointer()), c_.refs).getPointer(), context);
        ASSERT_TRUE(object.nonNull());
        // This has to be an assertion that ends the test, since the loop below indexes the
        // object's materials by the expected count.
        ASSERT_EQ(c_.expected.size(), object->getNumMaterials());
        for (size_t i = 0; i < c_.expected.size(); ++i)
        {
            if (c_.expected[i] == 0)
                EXPECT_EQ(loader->defaultMaterial.getPointer(),
                          object->getMaterials()[i].getPointer());
            else
                EXPECT_EQ(loader->materials[c_.expected[i]].getPointer(),
                          object->getMaterials()[i].getPointer());
        }
        if (c_.warning.empty())
            EXPECT_TRUE(print.msgs.empty());
        else
            EXPECT_EQ(std::vector<std::string>{c_.warning}, print.msgs);
    }
    EXPECT_EQ(cases[0].slots, 4u);
    // buildModel also adds the object to the world itself: four cases, four objects.
    EXPECT_EQ(4u, world.objects.size());
}

// Each of the 103 models has one material for two slots and so deserves a warning. Models m0 to
// m99 get theirs, one line then announces the suppression, and m100 to m102 add nothing, which
// leaves 100 + 1 = 101 messages.
TEST_F(SceneLoaderGeometryTest, FewerMaterialsWarningsStopAfterOneHundredWithOneSuppressionLine)
{
    const SceneNodeRef a = materialNode(1);
    const Reference<Vestra::SceneNodeMesh> mesh = meshNode(5, slottedMesh(2));
    for (int i = 0; i < 103; ++i)
        ASSERT_TRUE(
            loader
                ->buildModel(model("m" + std::to_string(i), SceneNodeRef(mesh.getPointer()), {a})
                                 .getPointer(),
                             context)
                .nonNull());
    ASSERT_EQ(101u, print.msgs.size());
    EXPECT_EQ("WARNING: Model 'm99' references fewer materials (1) than the geometry (2).",
              print.msgs[99]);
    EXPECT_EQ("Suppressing further warnings about material references.", print.msgs[100]);
    // Models with enough materials neither warn nor count.
    const Reference<Vestra::SceneNodeMesh> one_slot = meshNode(6, slottedMesh(1));
    loader->buildModel(model("full", SceneNodeRef(one_slot.getPointer()), {a}).getPointer(),
                       context);
    EXPECT_EQ(101u, print.msgs.size());
}

// Separates two outcomes of buildModel. A missing geometry reference is tolerated with a warning
// and a null result, while missing key frames, a wrong node type or a geometry that cannot be
// built raise an exception.
TEST_F(SceneLoaderGeometryTest, SkippedAndRefusedModels)
{
    const SceneNodeRef a = materialNode(1);
    // No geometry: warned and skipped.
    Reference<Vestra::SceneNodeModel> no_geometry = model("lost", SceneNodeRef(), {a});
    EXPECT_TRUE(loader->buildModel(no_geometry.getPointer(), context).isNull());
    EXPECT_EQ(1u, countLines("WARNING: Model 'lost' doesn't reference a mesh, ignoring."));

    // No key frames: refused.
    const Reference<Vestra::SceneNodeMesh> mesh = meshNode(7, slottedMesh(1));
    Reference<Vestra::SceneNodeModel> still = model("still", SceneNodeRef(mesh.getPointer()), {a});
    // Replaces the list that model() filled with one key frame, so that missing key frames are the
    // only thing wrong with this model.
    still->keyframes = Vestra::Vector<Vestra::KeyFrame>();
    try
    {
        loader->buildModel(still.getPointer(), context);
        // FAIL returns from the test function at once, so a missing exception cannot go unnoticed.
        // The catch block below runs only when the loader really threw.
        FAIL() << "no exception";
    }
    catch (Vestra::SceneLoaderExcep& e)
    {
        EXPECT_EQ("Model 'still' does not have any keyframes. At least one keyframe is required.",
                  e.what());
    }

    // A geometry reference to a node that is not geometry.
    Reference<Vestra::SceneNodeModel> odd = model("odd", a, {a});
    EXPECT_THROW(loader->buildModel(odd.getPointer(), context), Vestra::SceneLoaderExcep);

    // A parametric surface or displaced quad that cannot be built fails the model with its
    // builder's message.
    Reference<Vestra::SceneNodeParametricSurface> surface(new Vestra::SceneNodeParametricSurface());
    surface->setName(Vestra::String("surf"));
    Reference<Vestra::SceneNodeDisplacedQuad> quad(new Vestra::SceneNodeDisplacedQuad());
    quad->setName(Vestra::String("terrain"));
    const std::pair<SceneNodeRef, std::string> shaded[] = {
        {SceneNodeRef(surface.getPointer()), "Error while loading parametric surface: "},
        {SceneNodeRef(quad.getPointer()), "Displaced quad 'terrain' has no shader."}};
    for (const auto& s : shaded)
    {
        Reference<Vestra::SceneNodeModel> on_shape = model("s", s.first, {});
        try
        {
            loader->buildModel(on_shape.getPointer(), context);
            FAIL() << "no exception for " << s.second;
        }
        catch (Vestra::SceneLoaderExcep& e)
        {
            // rfind with start position 0 can match only at the very beginning, so this is a
            // prefix test. The parametric surface's message goes on after the expected part, and
            // that remainder is left unchecked.
            EXPECT_EQ(0u, e.what().rfind(s.second, 0)) << e.what();
        }
    }
    EXPECT_THROW(loader->buildModel(nullptr, context), Vestra::SceneLoaderExcep);
    // Neither the skipped model nor the refused ones may leave an object behind, so the object has
    // to enter the world only after the steps that can fail.
    EXPECT_TRUE(world.objects.empty());
}

// The cache key is made of the mesh data's identity and the conversion settings. Nodes 10 and 11
// agree in both and share one RayMesh, node 12 differs in a setting, and node 13 has equal content
// in another Mesh object. Four requests therefore leave three entries.
TEST_F(SceneLoaderGeometryTest, MeshNodesShareOneRayMeshPerDataAndSettings)
{
    const Reference<Vestra::Mesh> data = slottedMesh(1);
    const Reference<Vestra::SceneNodeMesh> first = meshNode(10, data), second = meshNode(11, data),
                                           smoother = meshNode(12, data),
                                           other_data = meshNode(13, slottedMesh(1));
    smoother->num_smoothings = first->num_smoothings + 1;

    const RefPtr<RayMesh> m1 = loader->getMesh(context, first.getPointer());
    const RefPtr<RayMesh> m2 = loader->getMesh(context, second.getPointer());
    const RefPtr<RayMesh> m3 = loader->getMesh(context, smoother.getPointer());
    const RefPtr<RayMesh> m4 = loader->getMesh(context, other_data.getPointer());
    ASSERT_TRUE(m1.nonNull() && m3.nonNull() && m4.nonNull());
    EXPECT_EQ(m1.getPointer(), m2.getPointer());
    EXPECT_NE(m1.getPointer(), m3.getPointer());
    // Both meshes come from slottedMesh(1) and hold the same values, yet they are not merged:
    // identity counts here, not content.
    EXPECT_NE(m1.getPointer(), m4.getPointer());
    EXPECT_EQ(static_cast<uint32_t>(smoother->num_smoothings), m3->num_smoothings);
    EXPECT_EQ(3u, loader->meshCache.size());
    // getGeometry answers from the per-node record afterwards.
    EXPECT_EQ(static_cast<Geometry*>(m1.getPointer()),
              loader->getGeometry(context, second.getPointer()).getPointer());
}

// Guards against two nodes sharing a RayMesh although they ask for different conversions. A
// setting missing from the hash would let the second node silently receive the first node's mesh.
TEST_F(SceneLoaderGeometryTest, SettingsHashCoversEverySetting)
{
    // The nodes here carry no mesh data, because the hash is taken from the node's settings alone
    // and must work without any.
    const Reference<Vestra::SceneNodeMesh> base = meshNode(1, Reference<Vestra::Mesh>());
    const uint64_t h0 = Vestra::SceneLoader::meshSettingsHash(*base);
    // Each entry alters exactly one setting, and its index is printed on failure. A setting newly
    // added to the hash needs its own entry here, as nothing else in this test would notice it.
    void (*const changes[])(Vestra::SceneNodeMesh&) = {
        [](Vestra::SceneNodeMesh& m) { m.normal_smoothing = !m.normal_smoothing; },
        [](Vestra::SceneNodeMesh& m) { m.max_num_subdivisions += 1; },
        [](Vestra::SceneNodeMesh& m) { m.subdivide_pixel_threshold += 0.5; },
        [](Vestra::SceneNodeMesh& m) { m.subdivision_smoothing = !m.subdivision_smoothing; },
        [](Vestra::SceneNodeMesh& m) { m.subdivide_curvature_threshold += 0.5; },
        [](Vestra::SceneNodeMesh& m)
        { m.view_dependent_subdivision = !m.view_dependent_subdivision; },
        [](Vestra::SceneNodeMesh& m) { m.displacement_error_threshold += 0.5; },
        [](Vestra::SceneNodeMesh& m) { m.num_smoothings += 1; },
    };
    for (size_t i = 0; i < sizeof(changes) / sizeof(changes[0]); ++i)
    {
        // A new node for each entry keeps the changes from adding up, so a difference can be put
        // down to the one setting just altered.
        const Reference<Vestra::SceneNodeMesh> changed = meshNode(2, Reference<Vestra::Mesh>());
        changes[i](*changed);
        EXPECT_NE(h0, Vestra::SceneLoader::meshSettingsHash(*changed)) << "setting " << i;
    }
    // The scale and the path are not settings of the conversion.
    base->scale = 7.0;
    base->path = Vestra::String("elsewhere.vrm");
    EXPECT_EQ(h0, Vestra::SceneLoader::meshSettingsHash(*base));
}

// Pins down when the cache grows. With 15 keys it still has 32 buckets, and the 16th key, which
// would make it half full, takes it to 64.
TEST_F(SceneLoaderGeometryTest, TheSixteenthKeyDoublesTheCache)
{
    std::vector<Reference<Vestra::SceneNodeMesh>> nodes;
    for (int i = 0; i < 16; ++i)
    {
        // Each node needs mesh data of its own. With shared data the equal settings would give one
        // key, and the cache would never reach 16 entries.
        nodes.push_back(meshNode(100 + i, slottedMesh(1)));
        ASSERT_TRUE(loader->getMesh(context, nodes.back().getPointer()).nonNull());
        EXPECT_EQ(i < 15 ? 32u : 64u, loader->meshCache.bucketCount()) << "after key " << i + 1;
    }
    EXPECT_EQ(16u, loader->meshCache.size());
}

// Two kinds of unusable mesh are treated differently. Data without elements is reported once and
// its UID remembered in `ignoredMeshUIDs`, while a node with no data at all is reported on each
// request and not remembered.
TEST_F(SceneLoaderGeometryTest, MeshesWithoutElementsOrDataAreWarnedAboutAndSkipped)
{
    Reference<Vestra::Mesh> empty(new Vestra::Mesh());
    empty->endOfModel();
    const Reference<Vestra::SceneNodeMesh> hollow = meshNode(20, empty);
    const Reference<Vestra::SceneNodeMesh> bare = meshNode(21, Reference<Vestra::Mesh>());
    const SceneNodeRef a = materialNode(1);
    // Three rounds are needed to tell the two apart: the expected counts are 1 for 'mesh20' and 3
    // for 'mesh21'.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(loader->getGeometry(context, hollow.getPointer()).isNull());
        EXPECT_TRUE(
            loader
                ->buildModel(model("on_bare", SceneNodeRef(bare.getPointer()), {a}).getPointer(),
                             context)
                .isNull());
    }
    EXPECT_EQ(1u, countLines("WARNING: Mesh 'mesh20' had zero triangles/quads, ignoring it."));
    EXPECT_EQ(3u,
              countLines("WARNING: Mesh node 'mesh21' does not contain mesh data, ignoring it."));
    EXPECT_EQ(1u, loader->ignoredMeshUIDs.count(20));
    EXPECT_EQ(0u, loader->ignoredMeshUIDs.count(21));
    EXPECT_TRUE(world.objects.empty());
}

// Covers two rules of the mesh cache: a conversion that throws must leave no trace, and a finished
// entry must own a reference to the data whose identity is its key.
TEST_F(SceneLoaderGeometryTest, AFailedFillLeavesNoCacheEntryAndEntriesHoldTheirData)
{
    Reference<Vestra::Mesh> broken = slottedMesh(1);
    Vestra::Triangle bad = broken->triangles[0];
    bad.vertex_indices[2] = 999; // past the vertices
    broken->triangles.push_back(bad);
    const Reference<Vestra::SceneNodeMesh> node = meshNode(30, broken);
    // The second attempt must fail like the first. If the failed conversion had left an entry
    // behind, the repeated call could return a half-filled mesh instead of throwing.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(loader->getMesh(context, node.getPointer()), Vestra::SceneLoaderExcep);
    EXPECT_EQ(0u, loader->meshCache.size());
    EXPECT_EQ(0u, loader->meshes.count(30));

    // The cache keeps the data it converted alive, so its address cannot be handed to new data.
    Reference<Vestra::Mesh> data = slottedMesh(1);
    // The plain pointer is kept for the comparison only and holds no reference. Once `data` and
    // `holder` are reset below, the test itself no longer keeps the mesh alive.
    Vestra::Mesh* const raw = data.getPointer();
    Reference<Vestra::SceneNodeMesh> holder = meshNode(31, data);
    ASSERT_TRUE(loader->getMesh(context, holder.getPointer()).nonNull());
    data = Reference<Vestra::Mesh>();
    holder = Reference<Vestra::SceneNodeMesh>();
    // The size is asserted before the loop, because the loop alone would also pass on an empty
    // cache.
    ASSERT_EQ(1u, loader->meshCache.size());
    for (const auto& entry : loader->meshCache)
        if (entry.key.meshIdentity != 0)
        {
            EXPECT_EQ(raw, entry.value.meshData.getPointer());
            // Reading the vertices through the entry shows that the data can still be used, which
            // an equal address alone would not. The count is 3 because slottedMesh(1) makes one
            // triangle.
            EXPECT_EQ(3u, entry.value.meshData->verts.size());
        }
}

// A sphere with one unrotated key frame gets its position stored as the centre and keeps an
// identity transform. As soon as there is a rotation or a second key frame, the centre stays at
// the origin and the transform path does the moving, even if both frames name the same place.
TEST_F(SceneLoaderGeometryTest, SpheresArePlacedByTheirCentreOrByTheirKeyFrames)
{
    const SceneNodeRef a = materialNode(1);
    struct Case
    {
        std::vector<Vestra::KeyFrame> frames;
        bool centred; // the key frame's position became the sphere's centre
    } cases[] = {
        {{frameAt(1, 2, 3)}, true},
        {{frameAt(1, 2, 3, 0.0, 0.5)}, false},
        {{frameAt(1, 2, 3, 0.0), frameAt(1, 2, 3, 1.0)}, false},
    };
    for (const Case& c : cases)
    {
        Reference<Vestra::SceneNodeSphere> node(new Vestra::SceneNodeSphere());
        node->setUID(next_uid++);
        node->radius = 0.25;
        node->material = a;
        for (const Vestra::KeyFrame& f : c.frames)
            node->keyframes.push_back(f);
        loader->buildSphere(node.getPointer(), context);
        // buildSphere adds its object at the end of the world's list, so the last element belongs
        // to the current case.
        const Object& object = *world.objects.back();
        // The cast is not checked at run time and relies on the object having just been built from
        // a sphere node.
        const RaySphere& sphere = static_cast<const RaySphere&>(object.getGeometry());
        const Vec4f expected_centre = c.centred ? Vec4f(1, 2, 3, 1) : Vec4f(0, 0, 0, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(expected_centre.x[k], sphere.getCentre().x[k]);
        EXPECT_FLOAT_EQ(0.25f, sphere.getRadius());
        EXPECT_EQ(c.centred, object.isIdentityTransform());
        EXPECT_EQ(static_cast<int32_t>(node->getUID()), object.source_node_uid);
        // Either way the world centre lies at the key frame's position.
        const Vec4f world_centre = object.getTransformPath().vecToWorld(sphere.getCentre(), 0.0);
        EXPECT_NEAR(1.f, world_centre.x[0], 1e-6f);
        EXPECT_NEAR(2.f, world_centre.x[1], 1e-6f);
        EXPECT_NEAR(3.f, world_centre.x[2], 1e-6f);
    }
}

// In the first case both the material and the key frames are missing, so the message shows which
// check runs first. The second case supplies the material on the same node, and the key frame
// error then comes to light.
TEST_F(SceneLoaderGeometryTest, SphereErrorsComeInOrder)
{
    Reference<Vestra::SceneNodeSphere> node(new Vestra::SceneNodeSphere());
    node->radius = 1.0;
    struct Case
    {
        bool material;
        std::string message;
    } cases[] = {
        // The material is looked at first, even without key frames.
        {false, "Sphere node has no material applied to it."},
        {true, "Sphere has no keyframes"},
    };
    for (const Case& c : cases)
    {
        node->material = c.material ? materialNode(1) : SceneNodeRef();
        try
        {
            loader->buildSphere(node.getPointer(), context);
            FAIL() << "no exception";
        }
        catch (Vestra::SceneLoaderExcep& e)
        {
            EXPECT_EQ(c.message, e.what());
        }
    }
    EXPECT_THROW(loader->buildSphere(nullptr, context), Vestra::SceneLoaderExcep);
    EXPECT_TRUE(world.objects.empty());
}

// Covers the conversion of a single scale and then the distribution of a model's scales over its
// material slots.
TEST_F(SceneLoaderGeometryTest, EmissionScalesMapMeasuresAndMatchSlotsByMaterial)
{
    struct Case
    {
        int32_t api_measure;
        int32_t measure;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {-1, 0}, {9, 0}};
    for (const Case& c : cases)
    {
        Vestra::EmissionScale scale;
        scale.measure = c.api_measure;
        scale.value = 12.5;
        const MaterialEmissionScale s = Vestra::toEmissionScaleSetting(scale);
        EXPECT_EQ(c.measure, s.measure) << c.api_measure;
        EXPECT_EQ(12.5, s.value);
    }

    // Called for the side effect of filling the loader's cache; the returned nodes are not needed.
    materialNode(1);
    materialNode(2);
    // Material 1 sits in slots 0 and 2, so a single scale bound to UID 1 has to reach both. Slot 1
    // has no scale of its own and must come out with the default.
    const std::vector<RefPtr<Material>> slots = {loader->materials[1], loader->materials[2],
                                                 loader->materials[1]};
    Vestra::Vector<Reference<Vestra::EmissionScale>> scales;
    Reference<Vestra::EmissionScale> on_one(new Vestra::EmissionScale());
    on_one->measure = Vestra::EmissionScale::Luminance;
    on_one->value = 40.0;
    on_one->setMaterialUID(1);
    scales.push_back(on_one);
    std::vector<MaterialEmissionScale> out;
    loader->getModelEmissionScales(scales, slots, out);
    ASSERT_EQ(3u, out.size());
    // The measure is 3 because Luminance goes through the same mapping as the table above, where
    // API measure 2 gives 3.
    EXPECT_EQ(MaterialEmissionScale(3, 40.0), out[0]);
    EXPECT_EQ(MaterialEmissionScale(), out[1]);
    EXPECT_EQ(MaterialEmissionScale(3, 40.0), out[2]);

    Reference<Vestra::EmissionScale> stray(new Vestra::EmissionScale());
    stray->setMaterialUID(77);
    // The valid scale for UID 1 stays in the list. One scale that matches no slot is enough to
    // make the whole call throw.
    scales.push_back(stray);
    try
    {
        loader->getModelEmissionScales(scales, slots, out);
        FAIL() << "no exception";
    }
    catch (Vestra::SceneLoaderExcep& e)
    {
        EXPECT_EQ("No material with UID 77 assigned to model.", e.what());
    }

    // Without scales the array is left as it was.
    std::vector<MaterialEmissionScale> untouched(1, MaterialEmissionScale(2, 5.0));
    loader->getModelEmissionScales(Vestra::Vector<Reference<Vestra::EmissionScale>>(), slots,
                                   untouched);
    EXPECT_EQ(std::vector<MaterialEmissionScale>(1, MaterialEmissionScale(2, 5.0)), untouched);
}

// An IES profile is matched to slots by material. The matching slot receives the profile's data
// and an emission scale made from its luminous flux, and the other slots get a null pointer and a
// default scale.
TEST_F(SceneLoaderGeometryTest, IESProfilesSetTheirSlotsToTheirFlux)
{
    const std::string path = dir.file("lamp.ies");
    {
        // The inner scope closes the stream, so the text is on disk before the loader opens the
        // file. Binary mode keeps the line ends as written, and the text deliberately mixes \r\n
        // with \n.
        std::ofstream f(path, std::ios::binary);
        // The count line announces 3 vertical angles and 1 horizontal one, which must agree with
        // the angle lists 0 45 90 and 0 and with the three intensities 100, 80 and 0.
        f << "IESNA:LM-63-2002\r\nTILT=NONE\n1 1000 1 3 1 1 2 0.5 0.6 0.1\n1.0 1.0 60\n"
             "0 45 90\n0\n100 80 0\n";
    }
    // The wall is placed in slot 0 and the lamp in slot 1, so a profile applied by its position in
    // the list would land on the wrong slot.
    const SceneNodeRef lamp = materialNode(1, 0.5f, 1.f), wall = materialNode(2);
    const Reference<Vestra::SceneNodeMesh> mesh = meshNode(40, slottedMesh(2));

    Reference<Vestra::SceneNodeModel> node =
        model("lit", SceneNodeRef(mesh.getPointer()), {wall, lamp});
    Reference<Vestra::IESProfile> profile(new Vestra::IESProfile());
    profile->path = Vestra::String(path);
    profile->setMaterial(lamp);
    node->ies_profiles.push_back(profile);

    // Must follow the order of the model's materials, {wall, lamp}, because the two output arrays
    // are indexed by slot.
    const std::vector<RefPtr<Material>> slots = {loader->materials[2], loader->materials[1]};
    std::vector<const IESData*> ies;
    std::vector<MaterialEmissionScale> scales;
    loader->loadModelIESProfiles(node->ies_profiles, slots, ies, scales);
    ASSERT_EQ(2u, ies.size());
    ASSERT_EQ(2u, scales.size());
    EXPECT_EQ(nullptr, ies[0]);
    ASSERT_NE(nullptr, ies[1]);
    EXPECT_GT(ies[1]->getLuminousFlux(), 0.f);
    EXPECT_EQ(MaterialEmissionScale(), scales[0]);
    // Measure 1 is what toEmissionScaleSetting yields for API measure 0, here paired with the flux
    // read from the profile.
    EXPECT_EQ(MaterialEmissionScale(1, ies[1]->getLuminousFlux()), scales[1]);
    EXPECT_TRUE(loader->buildModel(node.getPointer(), context).nonNull());

    // A profile bound to a material the model does not use.
    Reference<Vestra::IESProfile> stray(new Vestra::IESProfile());
    stray->path = Vestra::String(path);
    stray->setMaterialUID(9);
    // The lamp's profile remains in the list, so the failure shows that one unmatched profile
    // refuses the whole model. buildModel puts its own prefix before the inner message and appends
    // the model's UID.
    node->ies_profiles.push_back(stray);
    try
    {
        loader->buildModel(node.getPointer(), context);
        FAIL() << "no exception";
    }
    catch (Vestra::SceneLoaderExcep& e)
    {
        EXPECT_EQ("Error while loading IES profiles: No material with UID 9 assigned to model. "
                  "(model UID: " +
                      std::to_string(node->getUID()) + ")",
                  e.what());
    }

    // A missing file is the cache's error, wrapped.
    Reference<Vestra::IESProfile> missing(new Vestra::IESProfile());
    missing->path = Vestra::String(dir.file("absent.ies"));
    missing->setMaterial(lamp);
    Vestra::Vector<Reference<Vestra::IESProfile>> only_missing;
    only_missing.push_back(missing);
    try
    {
        // This calls the profile loader directly and not through buildModel, so the message starts
        // with the wrapped exception's name and carries no model UID.
        loader->loadModelIESProfiles(only_missing, slots, ies, scales);
        FAIL() << "no exception";
    }
    catch (Vestra::SceneLoaderExcep& e)
    {
        EXPECT_EQ(0u, e.what().find("IESDataExcep: "));
    }
}

} // namespace

namespace
{

// Adds what scatters need to the helpers inherited from the geometry fixture. Deriving from it
// does not run its tests again, since TEST_F ties each test to its own class.
class SceneLoaderScatterTest : public SceneLoaderGeometryTest
{
protected:
    SceneLoaderScatterTest() : root(new Vestra::SceneNodeRoot()) {}

    // Creates a named scatter node with a new UID and hangs it under `root`. Prototype objects are
    // named only by UID, and buildScatter is handed nothing but the scatter node and the context,
    // so the tests put both under the same root.
    Reference<Vestra::SceneNodeScatter> scatterNode()
    {
        Reference<Vestra::SceneNodeScatter> node(new Vestra::SceneNodeScatter());
        node->setName(Vestra::String("strewn"));
        node->setUID(next_uid++);
        root->addNode(SceneNodeRef(node.getPointer()));
        return node;
    }

    // Describes the group directly by geometry and materials and leaves `prototype_object_uid` at
    // its default. The `prototype` lambda further down does the reverse.
    static Vestra::ProtoObjectGroup geometryGroup(const SceneNodeRef& geometry,
                                                  const std::vector<SceneNodeRef>& materials)
    {
        Vestra::ProtoObjectGroup g;
        g.geometry = geometry;
        for (const SceneNodeRef& m : materials)
            g.materials.push_back(m);
        return g;
    }

    // Returns the exception's text, or an empty string when nothing was thrown. Comparing the
    // result with an expected message therefore also fails if the scatter was built after all.
    std::string error(Vestra::SceneNodeScatter* node)
    {
        try
        {
            loader->buildScatter(node, context);
        }
        catch (Vestra::SceneLoaderExcep& e)
        {
            return e.what();
        }
        return "";
    }

    Reference<Vestra::SceneNodeRoot> root;
};

// A negative density becomes 0 and evenness is limited to the range 0 to 1: -5 and 1.7 are stored
// as 0 and 1, while 2.5 and 0.4 pass unchanged. The one material is repeated for the mesh's second
// slot.
TEST_F(SceneLoaderScatterTest, FieldsAreClampedAndGroupsPadded)
{
    const SceneNodeRef a = materialNode(1);
    const Reference<Vestra::SceneNodeMesh> two_slots = meshNode(50, slottedMesh(2));
    struct Case
    {
        double density, evenness;
        double stored_density, stored_evenness;
    } cases[] = {{-5, 1.7, 0, 1}, {2.5, -0.2, 2.5, 0}, {0, 0.4, 0, 0.4}};
    for (const Case& c : cases)
    {
        Reference<Vestra::SceneNodeScatter> node = scatterNode();
        node->density = c.density;
        node->evenness = c.evenness;
        node->seed = 17;
        node->z_offset = 0.25;
        node->target_material_uid = 1;
        Vestra::ProtoObjectGroup g = geometryGroup(SceneNodeRef(two_slots.getPointer()), {a});
        // Nine different values make a swapped or transposed element visible: element i must come
        // out as i + 1.
        g.transform = new Vestra::MatrixRotation(1, 2, 3, 4, 5, 6, 7, 8, 9);
        g.weight = 0.75;
        node->proto_object_groups.push_back(g);
        loader->buildScatter(node.getPointer(), context);

        ASSERT_FALSE(world.scatters.empty());
        const Scatter& s = *world.scatters.back();
        EXPECT_EQ("strewn", s.name);
        EXPECT_EQ(c.stored_density, s.density);
        EXPECT_EQ(c.stored_evenness, s.evenness);
        EXPECT_EQ(17, s.seed);
        EXPECT_EQ(0.25, s.z_offset);
        EXPECT_EQ(std::vector<int32_t>{1}, s.target_materials);
        ASSERT_EQ(1u, s.proto_object_groups.size());
        const ProtoObjectGroup& group = s.proto_object_groups[0];
        ASSERT_EQ(2u, group.materials.size());
        EXPECT_EQ(loader->materials[1].getPointer(), group.materials[0].getPointer());
        EXPECT_EQ(loader->materials[1].getPointer(), group.materials[1].getPointer());
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(static_cast<float>(i + 1), group.transform.e[i]);
        EXPECT_EQ(0.75, group.weight);
    }
    EXPECT_EQ(3u, world.scatters.size());
    // Filling up the materials of a scatter group happens silently, whereas buildModel warns about
    // the same shortage.
    EXPECT_TRUE(print.msgs.empty());
}

// One unusable group stops the whole scatter. References that lead to no model or no usable mesh
// give warnings, while a wrong transform type, a shader that does not compile or an empty material
// list raise an exception.
TEST_F(SceneLoaderScatterTest, BadGroupsSkipOrFailTheWholeScatter)
{
    const SceneNodeRef a = materialNode(1);
    const Reference<Vestra::SceneNodeMesh> mesh = meshNode(60, slottedMesh(1));
    const SceneNodeRef good_geometry(mesh.getPointer());

    Reference<Vestra::SceneNodeSphere> sphere(new Vestra::SceneNodeSphere());
    sphere->setUID(61);
    root->addNode(SceneNodeRef(sphere.getPointer()));
    Reference<Vestra::SceneNodeModel> empty_model = model("hollow", SceneNodeRef(), {a});
    empty_model->setUID(62);
    root->addNode(SceneNodeRef(empty_model.getPointer()));
    Reference<Vestra::Mesh> no_elements(new Vestra::Mesh());
    no_elements->endOfModel();
    const Reference<Vestra::SceneNodeMesh> empty_mesh = meshNode(63, no_elements);

    // Makes a group that names its source by UID only, without geometry or materials of its own.
    auto prototype = [](Vestra::SceneNodeUID uid)
    {
        Vestra::ProtoObjectGroup g;
        g.prototype_object_uid = uid;
        return g;
    };
    const std::string not_model =
        "WARNING: Scatter object 'strewn' doesn't reference a model, ignoring.";
    const std::string no_mesh =
        "WARNING: Scatter object 'strewn' doesn't reference a mesh, ignoring.";
    struct Case
    {
        Vestra::ProtoObjectGroup bad;
        std::vector<std::string> warnings;
    } cases[] = {
        {prototype(61), {not_model}},   // a sphere is not a model
        {prototype(4242), {not_model}}, // nothing has that UID
        {prototype(62), {no_mesh}},     // a model without geometry
        {geometryGroup(SceneNodeRef(), {a}), {no_mesh}},
        {geometryGroup(SceneNodeRef(empty_mesh.getPointer()), {a}),
         {"WARNING: Mesh 'mesh63' had zero triangles/quads, ignoring it.",
          "WARNING: Scatter object 'strewn' referred to a mesh with zero triangles or quads."}},
    };
    for (const Case& c : cases)
    {
        print.msgs.clear();
        Reference<Vestra::SceneNodeScatter> node = scatterNode();
        // The first group is valid on purpose. An empty `world.scatters` afterwards shows that the
        // good group was not kept on its own.
        node->proto_object_groups.push_back(geometryGroup(good_geometry, {a}));
        node->proto_object_groups.push_back(c.bad);
        loader->buildScatter(node.getPointer(), context);
        EXPECT_TRUE(world.scatters.empty());
        EXPECT_EQ(c.warnings, print.msgs);
    }

    Reference<Vestra::SceneNodeScatter> rotated = scatterNode();
    Vestra::ProtoObjectGroup turned = geometryGroup(good_geometry, {a});
    // The rotation is given by axis and angle, and groups accept only the matrix form; it is
    // refused and not converted.
    turned.transform = new Vestra::AxisRotation(0, 0, 1, 0.5);
    rotated->proto_object_groups.push_back(turned);
    EXPECT_EQ("scatter object group transform must be of matrix type", error(rotated.getPointer()));

    // A scatter shader that does not compile fails the scatter with the compiler's message and
    // the node's identifier.
    Reference<Vestra::SceneNodeScatter> shaded = scatterNode();
    shaded->proto_object_groups.push_back(geometryGroup(good_geometry, {a}));
    shaded->shader = new Vestra::ShaderInfo(Vestra::Vector<Reference<Vestra::ShaderParam>>(),
                                            Vestra::Vector<Vestra::String>(),
                                            Vestra::Vector<Vestra::Texture>(), Vestra::String(""));
    // Set for the shader case alone and cleared right after it, so that the cases below run
    // without a resource path again.
    context.resourcesPath = PlatformUtils::getResourceDirectoryPath();
    EXPECT_EQ("Failed to find function 'evalScale(int)' (model UID: " +
                  std::to_string(shaded->getUID()) + ")",
              error(shaded.getPointer()));
    context.resourcesPath.clear();

    Reference<Vestra::SceneNodeScatter> bare = scatterNode();
    // Unlike a model, which falls back to the default material, a scatter group without materials
    // is an error.
    bare->proto_object_groups.push_back(geometryGroup(good_geometry, {}));
    EXPECT_EQ("prototype_materials was empty", error(bare.getPointer()));
    // Nothing up to this point may have added a scatter, which also lets the final case expect
    // exactly one.
    EXPECT_TRUE(world.scatters.empty());

    // A prototype model lends its geometry and materials.
    Reference<Vestra::SceneNodeModel> proto = model("proto", good_geometry, {a});
    proto->setUID(64);
    root->addNode(SceneNodeRef(proto.getPointer()));
    Reference<Vestra::SceneNodeScatter> from_model = scatterNode();
    // The group itself has no materials, and the case above shows that this would throw. That the
    // scatter is built means they were taken from the prototype model.
    from_model->proto_object_groups.push_back(prototype(64));
    loader->buildScatter(from_model.getPointer(), context);
    ASSERT_EQ(1u, world.scatters.size());
    // The prototype's geometry is mesh node 60, so the group must point at the RayMesh already
    // recorded for that UID and not at a second conversion.
    EXPECT_EQ(static_cast<Geometry*>(loader->meshes[60].getPointer()),
              world.scatters[0]->proto_object_groups[0].geometry.getPointer());
}

} // namespace
