/*
 * Small worlds are built, converted to the GPU scene record and checked for how that record picks
 * emitting triangles. A draw takes two steps: `light_cdf` yields a light ref, whose mesh object
 * names a range of `emitter_triangle_cdf` that yields a slot, and the mesh build results map the
 * slot back to a mesh triangle. The expected shares come from the engine's own emitted power and
 * sampling table. The fixture must therefore be converted before any table is read.
 */
#include "renderer/gpu/OpenCLSceneMeshData.h"

#include "renderer/geometry/RayMesh.h"
#include "renderer/world/EmitterInfo.h"
#include "foundation/Exception.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/geometry/MeshTestSupport.h"
#include "tests/renderer/gpu/GPUGeometryFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace worldtest;
using gpugeometry::meshObject;

namespace
{
// The GPU world is a base class, so its `world` and `convert()` can be used in the test bodies as
// if they were their own.
class GPULightTables : public gpugeometry::GPUWorld, public ::testing::Test
{
};

// The GPU's draw from a quantised table [first, end): the first entry at or above u, u uniform
// over the 32-bit integers; entry k then has probability (entry k - entry k-1) / 2^32.
uint32_t draw(const AlignedArray<uint32_t>& table, uint32_t first, uint32_t end, uint32_t u)
{
    // An entry equal to the one before it cannot be returned, since any u at or below it already
    // stopped at its predecessor. With the table {9, 9, 2^32 - 1}, u = 9 gives 0 and u = 10 gives
    // 2. This is how a slot gets no draws while keeping its place.
    for (uint32_t k = first; k < end; ++k)
        if (u <= table[k])
            return k - first;
    return end - first; // never: the last entry is 2^32 - 1
}

// The cast is to a reference, so an object that is not a mesh throws `std::bad_cast` instead of
// giving null.
const RayMesh& meshOf(const Object& object)
{
    return dynamic_cast<const RayMesh&>(object.getGeometry());
}

// Three emitting meshes of unequal powers and triangle areas (the spatial splits duplicate
// triangles of the slivers), a plain mesh and an emitting sphere, which the GPU leaves out.
TEST_F(GPULightTables, TriangleDrawsFollowTheEmittersDistributionsAndNeverADuplicateSlot)
{
    world.addObject(objtest::makeObject(RefPtr<Geometry>(meshtest::slivers(150, 3).release()),
                                        {objtest::emitter(2.f)}));
    world.addObject(objtest::makeObject(objtest::flatTriangles({0.2f, 0.5f, 1.f, 0.3f, 0.7f}),
                                        {objtest::plainMaterial()}, Matrix3f::identity(),
                                        objtest::staticFrame(v4(0, 0, 4))));
    world.addObject(objtest::makeObject(objtest::flatTriangles({0.4f, 1.f, 0.1f, 0.6f, 0.8f, 0.3f}),
                                        {objtest::emitter(1.f)}, Matrix3f::identity(),
                                        objtest::staticFrame(v4(0, 0, -4))));
    world.addObject(objtest::makeObject(RefPtr<Geometry>(meshtest::soup(60, 9).release()),
                                        {objtest::emitter(5.f)}, Matrix3f::identity(),
                                        objtest::staticFrame(v4(5, 0, 0))));
    world.addObject(sphereObject(v4(0, 3, 0, 1), 0.5, objtest::emitter(3.f)));
    std::unique_ptr<OpenCLSceneData> scene = convert(true);

    ASSERT_EQ(scene->light_refs.size(), 3u);
    // Bins: per light ref, per mesh triangle; expected from the engine's power and tables.
    double total_power = 0.0;
    // A light ref indexes the mesh objects, not the world; `object_index` leads back to the
    // world's object.
    for (size_t l = 0; l < 3; ++l)
        total_power +=
            world.objects[meshObject(*scene, scene->light_refs[l]).object_index]->getEmittedPower();
    // All lights share one flat list of bins; light l's triangle t is at `bin_start[l] + t`.
    std::vector<size_t> bin_start;
    std::vector<double> expected;
    bool duplicates = false;
    for (size_t l = 0; l < 3; ++l)
    {
        const OpenCLMeshObjectLayout m = meshObject(*scene, scene->light_refs[l]);
        const Object& object = *world.objects[m.object_index];
        EXPECT_NE(object.getEmittedPower(), 0.f);
        EXPECT_FLOAT_EQ(m.light_probability, object.getEmittedPower() / total_power);
        EXPECT_EQ(scene->emitter_triangle_cdf[m.emitter_cdf_end - 1], 0xffffffffu);
        const std::vector<float>& cdf = object.getEmitterInfo()->sampling_table->cdf;
        bin_start.push_back(expected.size());
        // The engine's table has one more entry than there are triangles, so neighbouring
        // differences give each triangle's share of its emitter.
        for (size_t t = 0; t + 1 < cdf.size(); ++t)
            expected.push_back(object.getEmittedPower() / total_power * (cdf[t + 1] - cdf[t]));
        const OpenCLSceneData::MeshBuildResults& r = scene->mesh_build_results.at(&meshOf(object));
        duplicates = duplicates || r.tri_indices.size() > meshOf(object).triangles.size();
    }
    // Without a duplicated slot, the later count of zero duplicate draws would prove nothing.
    ASSERT_TRUE(duplicates) << "the fixture must have duplicated slots";
    EXPECT_EQ(scene->light_cdf[2], 0xffffffffu);

    const int num_draws = 1000000;
    // The fixed seed makes the draws, and so the p-value, the same on each run.
    std::mt19937 rng(1);
    std::vector<double> observed(expected.size(), 0.0);
    long duplicate_draws = 0;
    for (int i = 0; i < num_draws; ++i)
    {
        const uint32_t l = draw(scene->light_cdf, 0, 3, static_cast<uint32_t>(rng()));
        ASSERT_LT(l, 3u);
        const OpenCLMeshObjectLayout m = meshObject(*scene, scene->light_refs[l]);
        // The slot counts from `emitter_cdf_start`, which is why it can index the mesh's own build
        // results directly.
        const uint32_t slot = draw(scene->emitter_triangle_cdf, m.emitter_cdf_start,
                                   m.emitter_cdf_end, static_cast<uint32_t>(rng()));
        ASSERT_LT(slot, m.emitter_cdf_end - m.emitter_cdf_start);
        const OpenCLSceneData::MeshBuildResults& r =
            scene->mesh_build_results.at(&meshOf(*world.objects[m.object_index]));
        if (!r.first_occurrence[slot])
            ++duplicate_draws;
        // Binning is by mesh triangle, because the expected shares are per triangle and a triangle
        // may own several slots.
        observed[bin_start[l] + r.tri_indices[slot]] += 1.0;
    }
    EXPECT_EQ(duplicate_draws, 0);
    for (double& e : expected)
        e *= num_draws;
    const stats::ChiSquareResult chi = stats::chiSquareTest(observed, expected);
    EXPECT_EQ(chi.impossible_observations, 0.0);
    EXPECT_GT(chi.p_value, 1e-3) << "chi2 " << chi.statistic << " dof " << chi.degrees_of_freedom;
}

// The sphere is added first, so the mesh is object 1 of the world but mesh object 0 of the record.
// Its probability is 1 although the sphere emits too: only the lights in the table count towards
// the total.
TEST_F(GPULightTables, OneLightTakesTheWholeTableAndTheSphereHasNoPart)
{
    world.addObject(sphereObject(v4(0, 3, 0, 1), 0.5, objtest::emitter(3.f)));
    world.addObject(objtest::makeObject(objtest::flatTriangles({0.4f, 1.f, 0.2f}),
                                        {objtest::emitter(1.f)}));
    std::unique_ptr<OpenCLSceneData> scene = convert();
    ASSERT_EQ(scene->mesh_objects.size(), 1u);
    ASSERT_EQ(scene->light_refs.size(), 1u);
    EXPECT_EQ(scene->light_refs[0], 0u);
    ASSERT_EQ(scene->light_cdf.size(), 1u);
    EXPECT_EQ(scene->light_cdf[0], 0xffffffffu);
    const OpenCLMeshObjectLayout m = meshObject(*scene, 0);
    EXPECT_EQ(m.light_probability, 1.0f);
    EXPECT_EQ(m.emitter_cdf_start, 0u);
    EXPECT_EQ(m.emitter_cdf_end, 3u);
    ASSERT_EQ(scene->emitter_triangle_cdf.size(), 3u);
    EXPECT_EQ(scene->emitter_triangle_cdf[2], 0xffffffffu);
    EXPECT_LT(scene->emitter_triangle_cdf[0], scene->emitter_triangle_cdf[1]);
    EXPECT_NE(text.find("num light refs:        1\n"), std::string::npos);
}

TEST_F(GPULightTables, AnEmitterPowerThatIsNotFiniteRefusesTheSceneNamingTheObject)
{
    // Infinity and NaN are both tried because they behave differently in comparisons: infinity is
    // greater than zero, while NaN fails every ordered test.
    for (float power : {std::numeric_limits<float>::infinity(), std::nanf("")})
    {
        gpugeometry::GPUWorld w;
        w.world.addObject(objtest::makeObject(objtest::flatTriangles({1.f}), {objtest::emitter(1.f)}));
        // This conversion runs with the power still finite. The power is overwritten afterwards,
        // and a second record is then built directly from the same objects.
        w.convert();
        // A damaged power, as an overflowing emission or scale would leave it.
        const_cast<EmitterInfo*>(w.world.objects[0]->getEmitterInfo())->total_power = power;
        OpenCLSceneData scene(&w.world, &w.settings, "", "", "");
        std::string text;
        try
        {
            buildOpenCLSceneMeshData(scene, w.tasks, w.world.objects, w.log, text);
            // Without this line, a build that accepts the power would let the test pass.
            ADD_FAILURE() << "no exception for " << power;
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), "OpenCL rendering: the emitted power of object 'flat' is not finite.");
        }
    }
}
} // namespace
