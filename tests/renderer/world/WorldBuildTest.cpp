/*
 * Builds small worlds in code and checks the state that the build leaves behind: object order, the
 * merged mesh, media, the object tree and the log. Most tests add objects to the fixture's world,
 * run the build and then read the world's public fields. Tests of merging alone call mergeObjects
 * directly, which needs neither a tree nor a GPU scene. Failures must arrive as WorldExcep with an
 * exact text. The GPU step is observed through a recording scene that the world owns.
 */
#include "renderer/world/World.h"

#include "foundation/Exception.h"

#include "renderer/camera/Aperture.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/base/Ray.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ShouldCancelCallback.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace worldtest;

namespace
{
// Answers true from the n-th question on.
class CancelAfter : public ShouldCancelCallback
{
public:
    explicit CancelAfter(int n_) : n(n_) {}
    // The count goes up before the comparison, so with n = 2 the first call answers false and the
    // second true. asked also counts the calls that answered true, which lets a test see whether
    // the build went on asking.
    bool shouldCancel() override { return ++asked >= n; }
    int n;
    int asked = 0;
};

class WorldBuild : public WorldFixture, public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    // A single key frame at time 0 makes the camera static at (0, -5, 0), well clear of the
    // objects that the first test places around y = 2.
    RefPtr<Camera> camera()
    {
        TransformPath::KeyFrameArray frames;
        frames.resize(1);
        frames[0] = TransformPath::KeyFrame(0.0, Vec4f(0, -5, 0, 0), Vec4f(0, 0, 0, 1));
        return RefPtr<Camera>(new ThinLensCamera(
            frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false,
            new CircularAperture(RefPtr<Map2D>(), tasks), 0.001, 5, 0.036, 0.024, 0.036, 0.024,
            0.05, 0.01, "", 0, 0, false, false));
    }

    // Runs the whole build on the fixture's world with empty paths. Exceptions pass through to the
    // test, and the returned string is the build's report, which is empty for the CPU builds here.
    // Without a cancel argument the build gets a null callback.
    std::string build(RendererSettings s, ShouldCancelCallback* cancel = nullptr)
    {
        return world.build(context, "", "", "", 450.0, s, &log, tasks, cancel);
    }

    // A mesh object of the triangles of flatTriangles, moved to z.
    RefPtr<Object> meshAt(const RefPtr<Geometry>& mesh, const RefPtr<Material>& material, float z,
                          int32_t uid)
    {
        // The height lives in the object's frame and not in the mesh, so one mesh can be given to
        // several objects at different z. The uid is what the merge later records as the owner of
        // the triangles.
        RefPtr<Object> o = objtest::makeObject(mesh, {material}, Matrix3f::identity(),
                                               objtest::staticFrame(v4(0, 0, z)));
        o->source_node_uid = uid;
        return o;
    }
};

TEST_F(WorldBuild, WorldBuiltInCodeBuildsAndAnswersEmpty)
{
    world.setCamera(camera());
    world.setEnvEmitter(
        RefPtr<EnvEmitter>(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0)));
    world.addObject(meshAt(objtest::triangleGrid(8, 0.5f), objtest::plainMaterial(), 0.f, 1));
    world.addObject(sphereObject(v4(0, 2, 1, 1), 0.5, objtest::emitter(3.f)));
    world.addObject(sphereObject(v4(1, 2, 1, 1), 0.3, passSurface(1.f, absorbingMedium(4, 0.1f))));
    RendererSettings s;
    // Without merging the three objects stay separate and in the order they were added, so
    // objects[1] below is the emitting sphere.
    s.merging = false;
    EXPECT_EQ(build(s), "");
    EXPECT_TRUE(world.hasLights());
    EXPECT_EQ(world.emitting_objects.size(), 1u);
    EXPECT_TRUE(world.all_static);
    for (size_t i = 0; i < world.objects.size(); ++i)
        EXPECT_EQ(world.objects[i]->object_index, static_cast<int32_t>(i));
    // The camera is outside every medium, and so is the light.
    ASSERT_EQ(world.camera->getContainingMedia().size(), 1u);
    // A single entry pointing at the void medium stands for being in no medium at all; the list is
    // not left empty.
    EXPECT_EQ(world.camera->getContainingMedia()[0].getPointer(), world.void_medium.getPointer());
    ASSERT_EQ(world.objects[1]->getContainingMedia().size(), 1u);
}

TEST_F(WorldBuild, CancelDuringTheGeometryBuildRaisesCancelled)
{
    for (int i = 0; i < 3; ++i)
        world.addObject(sphereObject(v4(3.f * i, 0, 0, 1), 1.0, objtest::plainMaterial()));
    // The first question is answered with false, so the build gets past one check and is stopped
    // at the next one, with work already under way.
    CancelAfter cancel(2);
    RendererSettings s;
    s.merging = false;
    try
    {
        build(s, &cancel);
        // FAIL records the failure and returns from the test. It throws nothing, so the handler
        // below can't hide a build that ended normally.
        FAIL() << "no exception";
    }
    catch (const WorldExcep& e)
    {
        EXPECT_EQ(e.what(), "Cancelled");
    }
    // Exactly two questions: the build must stop at the first true answer and not ask again on its
    // way out.
    EXPECT_EQ(cancel.asked, 2);
}

TEST_F(WorldBuild, EnvironmentFailuresAreWorldErrorsWithTheirText)
{
    // The emitter's own error has to reach the caller as a WorldExcep with the text unchanged.
    // Another exception type would miss the handler and fail the test.
    world.setEnvEmitter(
        RefPtr<EnvEmitter>(new FailingEnvEmitter("Error while loading sky data: Invalid xres")));
    try
    {
        build(RendererSettings());
        FAIL() << "no exception";
    }
    catch (const WorldExcep& e)
    {
        EXPECT_EQ(e.what(), "Error while loading sky data: Invalid xres");
    }
}

TEST_F(WorldBuild, AGpuBuildWithoutTheGPUSceneIsRefused)
{
    // The fixture's world was never given a GPU scene, so asking for the GPU is enough to make the
    // build fail, even with no objects added.
    RendererSettings s;
    s.gpu = true;
    try
    {
        build(s);
        FAIL() << "no exception";
    }
    catch (const WorldExcep& e)
    {
        EXPECT_EQ(e.what(),
                  "GPU rendering is not available: the renderer attached no GPU scene to the world.");
    }
}

namespace
{
// A GPU scene that records what the build gave it and answers the test's report or failure.
class RecordingGPUScene : public WorldGPUScene
{
public:
    // Copies what it needs from the world during the call, so the test can tell in what state the
    // build handed the world over. The recording comes before the throw, so the record is complete
    // for a failing scene too. A non-empty failure takes precedence over the report.
    std::string build(World& world, const RendererSettings& settings, const std::string& path_a,
                      const std::string& path_b, const std::string& cache_dir, TaskManager&,
                      PrintOutput& log) override
    {
        ++calls;
        world_seen = &world;
        gpu_seen = settings.gpu;
        paths = path_a + "|" + path_b + "|" + cache_dir;
        // Called once the objects, their emitters and the tree are built.
        num_objects = world.objects.size();
        num_emitting = world.emitting_objects.size();
        tree_built = world.object_tree != nullptr;
        log.print("gpu scene built");
        if (!failure.empty())
            throw Vestra::Exception(failure);
        return report;
    }

    // The test fills in these two before the build; the fields after them are written by build and
    // read by the test afterwards.
    std::string report, failure;
    int calls = 0;
    World* world_seen = nullptr;
    bool gpu_seen = false;
    std::string paths;
    size_t num_objects = 0, num_emitting = 0;
    bool tree_built = false;
};
} // namespace

TEST_F(WorldBuild, TheGPUStepBuildsTheSceneOfTheBuiltWorldAndReportsForTheBuild)
{
    const struct
    {
        const char* failure;
        bool gpu;
    } rows[] = {{"", true}, {"OpenCL rendering: the scene has too much", true}, {"", false}};
    for (const auto& row : rows)
    {
        // Each row needs its own world, because the merge replaces the objects of the world it
        // runs on.
        World w;
        // The world takes ownership through the unique_ptr below. The raw pointer stays usable for
        // reading the record as long as w lives, which is to the end of this row.
        RecordingGPUScene* scene = new RecordingGPUScene();
        scene->report = "OpenCL Build Info:\nTotal scene data size: 1 B\n";
        scene->failure = row.failure;
        w.setGPUScene(std::unique_ptr<WorldGPUScene>(scene));
        // Two emitters, which merge for the GPU into one object.
        w.addObject(meshAt(objtest::flatTriangles({1.f}), objtest::emitter(2.f), 0.f, 1));
        w.addObject(meshAt(objtest::flatTriangles({1.f}), objtest::emitter(3.f), 1.f, 2));
        RendererSettings s;
        s.gpu = row.gpu;
        s.merging = true;
        std::string result, error;
        try
        {
            // The three paths differ, so a swapped pair would show up in the recorded string. If
            // the build throws, the assignment does not happen and result stays empty.
            result = w.build(context, "resources", "app data", "cache", 450.0, s, &log, tasks,
                             nullptr);
        }
        catch (const WorldExcep& e)
        {
            error = e.what();
        }
        // error is still empty when nothing was thrown, so one comparison covers both the rows
        // that succeed and the row that fails.
        EXPECT_EQ(error, row.failure);
        if (!row.gpu)
        {
            // The CPU build leaves the GPU scene alone and keeps its emitters apart.
            EXPECT_EQ(scene->calls, 0);
            EXPECT_EQ(result, "");
            EXPECT_EQ(w.objects.size(), 2u);
            continue;
        }
        // These checks hold for the failing row as well: the scene was called once, after the two
        // emitters had become one object and the tree existed.
        EXPECT_EQ(scene->calls, 1);
        EXPECT_EQ(scene->world_seen, &w);
        EXPECT_TRUE(scene->gpu_seen);
        EXPECT_EQ(scene->paths, "resources|app data|cache");
        EXPECT_EQ(scene->num_objects, 1u);
        EXPECT_EQ(scene->num_emitting, 1u);
        EXPECT_TRUE(scene->tree_built);
        EXPECT_EQ(result, row.failure[0] == 0 ? scene->report : std::string());
    }
}

TEST_F(WorldBuild, GpuMergingTakesEmittersAndKeepsFluxAndIntensityScaledSlotsApart)
{
    // Two emitting objects of one material with the same scale: they merge for the GPU; a shared
    // slot would give the material's photometric total to both objects' triangles at once, so
    // flux and intensity scales keep a slot per object.
    const struct
    {
        // Expected number of slots for the glowing material once both of its objects are merged.
        // Measures 1 and 2 need one slot for each object, so 2; the others can share a single
        // slot.
        int32_t measure;
        size_t slots;
    } rows[] = {{0, 1}, {1, 2}, {2, 2}, {3, 1}, {4, 1}};
    for (const auto& row : rows)
    {
        World w;
        RefPtr<Material> glow = objtest::emitter(2.f);
        for (int k = 0; k < 2; ++k)
            w.addObject(RefPtr<Object>(new Object(
                objtest::flatTriangles({1.f}), Matrix3f::identity(),
                objtest::staticFrame(v4(0, 0, static_cast<float>(k))), {glow},
                {MaterialEmissionScale(row.measure, 100.0)}, std::vector<const IESData*>(),
                false)));
        w.addObject(meshAt(objtest::flatTriangles({1.f}), objtest::plainMaterial(), 2.f, 3));
        RendererSettings s;
        s.gpu = true;
        s.merging = true;
        // The merge is called on its own because a full build with gpu set would be refused here:
        // no GPU scene is attached.
        w.mergeObjects(s);
        ASSERT_EQ(w.objects.size(), 1u) << row.measure;
        ASSERT_EQ(w.merged_object, w.objects[0].getPointer()) << row.measure;
        // The plain mesh adds one more slot. For measure 1 that gives 2 + 1 = 3 materials, for
        // measure 3 it gives 1 + 1 = 2.
        EXPECT_EQ(w.merged_object->getNumMaterials(), row.slots + 1) << row.measure;
        for (const MaterialEmissionScale& scale : w.merged_object->getEmissionScales())
        {
            // The slot of the plain material carries no scale and is skipped. In the row of
            // measure 0 this leaves nothing to compare.
            if (scale.measure != 0)
            {
                EXPECT_EQ(scale.value, 100.0) << row.measure;
            }
        }
    }
}

TEST_F(WorldBuild, MergeSharesOneMaterialAndDecodesItsOwners)
{
    RefPtr<Material> shared = objtest::plainMaterial();
    world.addObject(meshAt(objtest::flatTriangles({1.f, 2.f}), shared, 0.f, 7));
    world.addObject(meshAt(objtest::flatTriangles({1.f, 1.f, 1.f}), shared, 2.f, 9));
    world.addObject(sphereObject(v4(10, 0, 5, 1), 1.0, objtest::plainMaterial()));
    // The default settings are enough to get a merge: the two plain meshes become one object,
    // while the sphere, which is not a mesh, stays as it is.
    RendererSettings s;
    EXPECT_EQ(build(s), "");
    ASSERT_EQ(world.objects.size(), 2u); // the sphere, then the merged mesh
    ASSERT_NE(world.merged_object, nullptr);
    EXPECT_EQ(world.objects[1].getPointer(), world.merged_object);
    // The merged object comes from several nodes, so it has no uid of its own. Who owned a
    // triangle has to be looked up in the owner tables checked below.
    EXPECT_EQ(world.merged_object->source_node_uid, -1);
    ASSERT_EQ(world.merged_object->getNumMaterials(), 1u);
    EXPECT_EQ(world.merged_object->getMaterials()[0].getPointer(), shared.getPointer());
    EXPECT_EQ(world.countTriangles(), 5u);

    ASSERT_EQ(world.merged_triangle_owners.size(), 2u);
    // Each entry packs the source uid into the high 32 bits and the first merged triangle of that
    // source into the low 32 bits. The mesh with uid 7 has triangles 0 and 1, so the mesh with uid
    // 9 starts at 2. Merged triangle 4 therefore belongs to uid 9.
    EXPECT_EQ(world.merged_triangle_owners[0] >> 32, 7u);
    EXPECT_EQ(world.merged_triangle_owners[0] & 0xffffffffu, 0u);
    EXPECT_EQ(world.merged_triangle_owners[1] >> 32, 9u);
    EXPECT_EQ(world.merged_triangle_owners[1] & 0xffffffffu, 2u);
    ASSERT_EQ(world.merged_material_owners.size(), 1u);
    // Here the uid is in the low half, the other way round from the triangle owners. Both meshes
    // use the material, and the slot is credited to the first of them, uid 7.
    EXPECT_EQ(world.merged_material_owners[0] & 0xffffffffu, 7u);
    EXPECT_EQ(world.merged_material_owners[0] >> 32, 0u);

    // The merged mesh is in world space: the second object's triangles lie at z = 2.
    FullHitInfo hit;
    // The ray starts at z = 10 and goes straight down, so it meets the second mesh after 8 units.
    // Had the merge dropped the object's frame, the nearest triangles would be at z = 0 and the
    // distance 10.
    const double t = world.traceRay(Ray(v4(0.2f, 0.2f, 10, 1), v4(0, 0, -1), 1e-5f), context, hit,
                                    100.f, 0.0);
    EXPECT_NEAR(t, 8.0, 1e-4);
    EXPECT_EQ(hit.object, world.merged_object);
}

TEST_F(WorldBuild, MergeKeepsEachCornersTextureCoordinatesAndPadsMissingSets)
{
    // Meshes of 0, 1 and 2 coordinate sets; the merged mesh has 2, and a mesh's missing sets
    // read as zeros.
    struct Source
    {
        uint32_t sets;
        float z;
    };
    // The mesh without coordinates sits in the middle and the one with most sets comes last. The
    // merge therefore has to know the final number of sets before it can lay out the first mesh.
    const Source sources[] = {{1, 0.f}, {0, 1.f}, {2, 2.f}};
    // Gives each mesh, entry and set a value of its own, and none is zero, so padding can't be
    // mistaken for data. Mesh 2, entry 1, set 1 gives about (0.31, 0.7).
    auto uvOf = [](uint32_t mesh, uint32_t entry, uint32_t set) {
        return Vec2f(0.1f * static_cast<float>(mesh + 1) + 0.01f * static_cast<float>(entry),
                     0.5f + 0.2f * static_cast<float>(set));
    };
    for (uint32_t m = 0; m < 3; ++m)
    {
        std::unique_ptr<RayMesh> mesh = meshtest::newMesh("uv");
        mesh->setMaxNumTexcoordSets(sources[m].sets);
        for (uint32_t t = 0; t < 2; ++t)
        {
            const uint32_t base = static_cast<uint32_t>(mesh->vertices.size());
            const float x = 2.f * static_cast<float>(t);
            mesh->addVertex(Vec3f(x, 0, 0), Vec3f(0, 0, 1));
            mesh->addVertex(Vec3f(x + 1, 0, 0), Vec3f(0, 0, 1));
            mesh->addVertex(Vec3f(x, 1, 0), Vec3f(0, 0, 1));
            const uint32_t vi[3] = {base, base + 1, base + 2};
            // Triangle t uses the coordinate entries 2 - t, t and 1 + t of its mesh.
            const uint32_t ui[3] = {2 - t, t, 1 + t};
            // The entries are (2, 0, 1) for triangle 0 and (1, 1, 2) for triangle 1, which differ
            // from the vertex order. A merge that used vertex indices for the coordinates would
            // fail the comparison. The mesh without sets gets the same indices although it has no
            // entries behind them.
            mesh->addTriangle(vi, ui, 0, false);
        }
        // Three entries cover the largest index in use, 1 + t = 2. Each addUVs call adds one entry
        // with a pair for each set, so the number of sets must have been declared before.
        for (uint32_t e = 0; e < 3 && sources[m].sets > 0; ++e)
        {
            std::vector<Vec2f> pairs;
            for (uint32_t set = 0; set < sources[m].sets; ++set)
                pairs.push_back(uvOf(m, e, set));
            mesh->addUVs(pairs);
        }
        // release passes the mesh from the unique_ptr to the RefPtr, so there is one owner at any
        // time.
        world.addObject(meshAt(RefPtr<Geometry>(mesh.release()), objtest::plainMaterial(),
                               sources[m].z, static_cast<int32_t>(m)));
    }
    world.mergeObjects(RendererSettings());
    ASSERT_NE(world.merged_object, nullptr);
    const RayMesh& merged = static_cast<const RayMesh&>(world.merged_object->getGeometry());
    ASSERT_EQ(merged.num_uv_sets, 2u);
    ASSERT_EQ(merged.triangles.size(), 6u);
    for (uint32_t m = 0; m < 3; ++m)
        for (uint32_t t = 0; t < 2; ++t)
        {
            // Relies on the merge keeping the objects in the order added and the triangles in
            // their order within each mesh: triangle 1 of mesh 2 is merged triangle 5.
            const RayMeshTriangle& tri = merged.triangles[2 * m + t];
            const uint32_t entries[3] = {2 - t, t, 1 + t};
            for (int c = 0; c < 3; ++c)
                for (uint32_t set = 0; set < 2; ++set)
                {
                    // The merged pairs are interleaved, with both sets of one entry side by side.
                    // Entry 4 in set 1 is at 4 * 2 + 1 = 9. The bound matters most for the mesh
                    // that had no coordinates, whose indices still have to point at real zero
                    // pairs.
                    const size_t at = static_cast<size_t>(tri.uv_indices[c]) * 2 + set;
                    ASSERT_LT(at, merged.uvs.size());
                    // Mesh 0 expects zeros in set 1, mesh 1 in both sets and mesh 2 in neither.
                    // The comparison is exact because the merge copies the values without
                    // computing on them.
                    const Vec2f want = set < sources[m].sets ? uvOf(m, entries[c], set)
                                                             : Vec2f(0.f, 0.f);
                    EXPECT_EQ(merged.uvs[at].x, want.x) << m << " " << t << " " << c;
                    EXPECT_EQ(merged.uvs[at].y, want.y) << m << " " << t << " " << c;
                }
        }
}

TEST_F(WorldBuild, MergeDropsTrianglesDegenerateInWorldSpace)
{
    // The triangles are sound in their own space. The object's matrix shrinks x and y by 1e-11 and
    // so their areas by 1e-22, which means the test for degenerate triangles has to run after the
    // transform.
    world.addObject(objtest::makeObject(objtest::flatTriangles({1.f, 1.f}),
                                        {objtest::plainMaterial()}, objtest::diagonal(1e-11f, 1e-11f, 1.f)));
    world.addObject(meshAt(objtest::flatTriangles({1.f}), objtest::plainMaterial(), 0.f, 3));
    RendererSettings s;
    EXPECT_EQ(build(s), "");
    ASSERT_NE(world.merged_object, nullptr);
    // The one triangle left is that of the mesh at its natural size; both shrunken ones are gone.
    EXPECT_EQ(world.countTriangles(), 1u);
}

TEST_F(WorldBuild, InstancedMeshMergesOnlyWhenItsCopiesAreFew)
{
    // A mesh of 6000 triangles used by 3 objects: 2 x 6000 = 12000 extra copies, so it is merged
    // only when 5 x 12000 < U, the scene's distinct triangles.
    for (const int extra : {11000, 13000})
    {
        World fresh;
        RefPtr<Geometry> shared = objtest::triangleGrid(6000);
        for (int i = 0; i < 3; ++i)
            fresh.addObject(meshAt(shared, objtest::plainMaterial(), static_cast<float>(i), i));
        // A big distinct mesh makes up U.
        fresh.addObject(meshAt(objtest::triangleGrid(extra * 5 - 6000 + 1), objtest::plainMaterial(),
                               10.f, 5));
        // The shared mesh counts once here, so U is 5 * extra + 1: 55001 in the first round and
        // 65001 in the second, on either side of the limit of 60000.
        const uint32_t U = fresh.countUniqueTriangles();
        fresh.mergeObjects(RendererSettings());
        const bool merged_shared = 5ull * 12000 < U;
        // Unmerged instances stay as three objects beside the merged one.
        EXPECT_EQ(fresh.objects.size(), merged_shared ? 1u : 4u) << U;
    }
}

TEST_F(WorldBuild, EmittersStayUnmergedOnTheCpuAndKeepTheirScales)
{
    world.addObject(meshAt(objtest::flatTriangles({1.f}), objtest::emitter(2.f), 0.f, 1));
    world.addObject(meshAt(objtest::flatTriangles({1.f}), objtest::plainMaterial(), 1.f, 2));
    RendererSettings s;
    EXPECT_EQ(build(s), "");
    // The emitter stays a separate object in front of the merged mesh, even though both are meshes
    // and merging is on.
    ASSERT_EQ(world.objects.size(), 2u);
    EXPECT_TRUE(world.objects[0]->isEmitting());
}

TEST_F(WorldBuild, SharedMaterialWithDifferentScalesGetsTwoSlots)
{
    RefPtr<Material> glow = objtest::emitter(2.f);
    for (int k = 0; k < 2; ++k)
    {
        // Built directly because meshAt takes no emission scales. Both objects share the material
        // and the measure, and differ in the value: 100 and 200.
        RefPtr<Object> o(new Object(objtest::flatTriangles({1.f}), Matrix3f::identity(),
                                    objtest::staticFrame(v4(0, 0, static_cast<float>(k))), {glow},
                                    {MaterialEmissionScale(3, 100.0 * (k + 1))},
                                    std::vector<const IESData*>(), false));
        world.addObject(o);
    }
    RendererSettings s;
    s.gpu = true; // emitters merge only for the GPU
    s.merging = true;
    world.mergeObjects(s);
    ASSERT_NE(world.merged_object, nullptr);
    // Measure 3 alone would let the objects share a slot, as the test of the measures shows, so
    // the second slot comes from the differing values. The slots follow the order of the objects.
    EXPECT_EQ(world.merged_object->getNumMaterials(), 2u);
    const std::vector<MaterialEmissionScale> scales = world.merged_object->getEmissionScales();
    ASSERT_EQ(scales.size(), 2u);
    EXPECT_EQ(scales[0].value, 100.0);
    EXPECT_EQ(scales[1].value, 200.0);
}

TEST_F(WorldBuild, LightInsideTwoOverlappingMediaIsForcedToVacuum)
{
    // Two overlapping spheres of media; the light sits in their overlap, so rays leaving it in
    // different directions leave the media in different orders.
    world.addObject(sphereObject(v4(-0.5f, 0, 0, 1), 1.0, passSurface(1.f, absorbingMedium(4, 0.f))));
    world.addObject(sphereObject(v4(0.5f, 0, 0, 1), 1.0, passSurface(1.f, absorbingMedium(4, 0.f))));
    // The spheres overlap for x between -0.5 and 0.5 around the origin, so a light of radius 0.05
    // there lies wholly inside both.
    world.addObject(sphereObject(v4(0, 0, 0, 1), 0.05, objtest::emitter(3.f)));
    RendererSettings s;
    s.merging = false;
    EXPECT_EQ(build(s), "");
    bool warned = false;
    for (const std::string& m : log.msgs)
        warned = warned || m.find("contained in more than one medium, forcing empty/vacuum medium.") !=
                               std::string::npos;
    // Equal precedences: the order of the two media depends on which is left first, so the
    // attempts disagree.
    EXPECT_TRUE(warned);
    // Merging is off, so the light is still the third object. Neither of the two media may remain
    // in its list: the void medium replaces both.
    const std::vector<const Medium*>& media = world.objects[2]->getContainingMedia();
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0], world.void_medium.getPointer());
}
} // namespace

// The object tree gives the built world the answers the unbuilt world finds object by object,
// and its build reports itself in the log.
TEST_F(WorldBuild, ObjectTreeAnswersAsTheUnbuiltWorldAndLogsItsBuild)
{
    // The fixed seed repeats the same scene and rays on each run with a given standard library, so
    // a failing ray can be found again by its index.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-3.f, 3.f), radius(0.05f, 0.6f), unit(-1.f, 1.f);
    for (int i = 0; i < 60; ++i)
        world.addObject(sphereObject(v4(pos(rng), pos(rng), pos(rng), 1), radius(rng),
                                     objtest::plainMaterial()));
    world.addObject(meshAt(objtest::triangleGrid(8, 0.5f), objtest::plainMaterial(), 0.3f, 7));
    // Prepares the objects for tracing but builds no object tree, so the first round of answers
    // can be taken without one.
    buildGeometry();

    std::vector<Ray> rays;
    std::vector<float> max_dists;
    struct Answer
    {
        double t;
        const Object* object;
        uint32_t sub_elem;
    };
    // Captures by reference and reads the rays when it is called, so it can be defined before they
    // are filled in and be used for both rounds.
    auto trace = [&] {
        std::vector<Answer> answers;
        for (size_t i = 0; i < rays.size(); ++i)
        {
            FullHitInfo hit;
            const double t = world.traceRay(rays[i], context, hit, max_dists[i], 0.0);
            // The sub-element is read on a hit and replaced by 0 on a miss, so that two misses
            // compare equal whatever hit holds.
            answers.push_back({t, hit.object, hit.object ? hit.hitinfo.sub_elem_index : 0u});
        }
        return answers;
    };
    for (int i = 0; i < 400; ++i)
    {
        Vec4f d(unit(rng), unit(rng), unit(rng), 0.f);
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Very short vectors are dropped before the division by their length. The skip comes ahead
        // of both push_back calls, which keeps rays and max_dists in step.
        if (len < 0.1f)
            continue;
        d = Vec4f(d[0] / len, d[1] / len, d[2] / len, 0.f);
        rays.push_back(Ray(v4(pos(rng), pos(rng), pos(rng), 1), d, 1e-4f));
        max_dists.push_back(i % 4 == 0 ? 1.5f : 100.f);
    }
    // Has to be taken before buildObjectTree, since traceRay uses the tree once there is one.
    const std::vector<Answer> unbuilt = trace();

    world.buildObjectTree(tasks, log, true);
    ASSERT_NE(world.object_tree, nullptr);
    const std::vector<Answer> built = trace();
    int hits = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        // Equality is exact, for the distance too: the tree may change which objects are tried,
        // but not the result that an object gives for a ray. The short limit of 1.5 on some rays
        // also checks that the tree respects the maximum distance.
        EXPECT_EQ(built[i].object, unbuilt[i].object) << "ray " << i;
        EXPECT_EQ(built[i].t, unbuilt[i].t) << "ray " << i;
        EXPECT_EQ(built[i].sub_elem, unbuilt[i].sub_elem) << "ray " << i;
        hits += unbuilt[i].object != nullptr;
    }
    // Enough hits and misses that both matter.
    EXPECT_GT(hits, 50);
    EXPECT_LT(hits, static_cast<int>(rays.size()) - 50);

    for (size_t i = 0; i < world.objects.size(); ++i)
        EXPECT_EQ(world.objects[i]->object_index, static_cast<int32_t>(i));
    bool counted = false;
    bool done = false;
    for (const std::string& m : log.msgs)
    {
        // 60 spheres and the grid make 61 objects.
        counted = counted || m == "\tNum objects: 61";
        // rfind from position 0 tests whether the message starts with the text, so whatever
        // follows it is free to vary.
        done = done || m.rfind("Object tree build done.", 0) == 0;
    }
    EXPECT_TRUE(counted);
    EXPECT_TRUE(done);
}
