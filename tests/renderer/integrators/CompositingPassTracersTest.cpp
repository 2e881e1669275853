#include "renderer/integrators/CompositingPassTracers.h"

#include "renderer/geometry/RectangleGeom.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/base/SampleSource.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// The passes follow the Cornell box camera, at (0, 1, 6.8) looking down -z: the film centre's
// ray meets the plane z = 6.8 - d at distance d.

using objtest::v4;

namespace
{
// A square facing the camera (normal +z), of the given side centred on the view axis, at
// distance d. The camera sees +-0.17 d around the axis.
RefPtr<Object> wallAt(float d, const RefPtr<Material>& material, float side = 4.f)
{
    return objtest::makeObject(new RectangleGeom(side, side), {material}, Matrix3f::identity(),
                               objtest::staticFrame(v4(-0.5f * side, 1.f - 0.5f * side,
                                                       cornell::kCameraPosition.x[2] - d)));
}

// The vertical film position of a point offset dy above the view axis at distance d.
float filmY(float dy, float d)
{
    return 0.5f - dy / (d * std::tan(0.5f * 19.5f * 3.14159265f / 180.f)) * (128.f / 264.f);
}

RefPtr<Material> diffuse(float albedo, bool shadow_catcher = false, float emission = 0.f)
{
    return pathtest::diffuse(albedo, emission,
                             MaterialCommonSettings(shadow_catcher, false, false, 1.f));
}

class CompositingPasses : public ::testing::Test, public pathtest::AimedPaths
{
protected:
    void SetUp() override
    {
        SobolTestSupport::ensureLoaded();
        scene.world.setCamera(cornell::makeCamera(scene.tasks));
        scene.settings.merging = false;
        scene.settings.vignetting = false;
    }

    pathtest::TestWorld scene;
    MersenneTwister rng{9u};
};
} // namespace

TEST_F(CompositingPasses, DepthPassWritesOneOverDistancePlusOne)
{
    scene.world.addObject(wallAt(1.f, diffuse(0.5f), 0.2f));
    scene.build();
    DepthTracer tracer(scene.context, scene.world, rng, scene.settings);
    const SplatList& hit = pathAt(tracer, 0.5f, 0.5f);
    ASSERT_EQ(hit.count, 1u);
    EXPECT_EQ(hit.splats[0].target, 0u);
    EXPECT_NEAR(hit.splats[0].c0, 0.5f, 1e-5f);
    EXPECT_EQ(hit.splats[0].c0, hit.splats[0].c1);
    EXPECT_EQ(hit.splats[0].c0, hit.splats[0].c2);
    EXPECT_EQ(hit.splats[0].x, 0.5f);
    EXPECT_EQ(hit.splats[0].y, 0.5f);
    // The film corner's ray passes the wall's edge: nothing.
    EXPECT_EQ(pathAt(tracer, 0.001f, 0.001f).count, 0u);
    EXPECT_EQ(tracer.pathsTraced(), 2u);
}

// Pass-through weights multiply along the ray; the ray goes on while the product stays above
// 1/2, and the surface where it drops to 1/2 or below is the one evaluated.
TEST_F(CompositingPasses, PassThroughSurfacesStopTheRayWhenTheirProductFallsToOneHalf)
{
    struct Case
    {
        std::vector<float> weights; // surfaces at distances 1, 2, ...
        float expected;             // 0 for no splat
    };
    const Case cases[] = {
        {{0.6f}, 0.f},              // passed, then nothing
        {{0.6f, 0.6f}, 1.f / 3.f},  // 0.36 stops at the second
        {{0.4f, 0.6f}, 0.5f},       // stops at once
        {{0.9f, 0.9f, 0.f}, 0.25f}, // 0.81 passes, the opaque third stops it
    };
    for (const Case& c : cases)
    {
        pathtest::TestWorld local;
        local.world.setCamera(cornell::makeCamera(local.tasks));
        local.settings.merging = false;
        for (size_t i = 0; i < c.weights.size(); ++i)
            local.world.addObject(wallAt(1.f + static_cast<float>(i),
                                         worldtest::passSurface(c.weights[i], nullptr)));
        local.build();
        DepthTracer tracer(local.context, local.world, rng, local.settings);
        const SplatList& list = pathAt(tracer, 0.5f, 0.5f);
        SCOPED_TRACE(testing::Message() << "surfaces " << c.weights.size() << ", first "
                                        << c.weights[0]);
        if (c.expected == 0.f)
        {
            EXPECT_EQ(list.count, 0u);
            continue;
        }
        ASSERT_EQ(list.count, 1u);
        EXPECT_NEAR(list.splats[0].c0, c.expected, 1e-5f);
    }
}

TEST_F(CompositingPasses, MaterialIdPassWritesTheColourOfTheMaterialsUid)
{
    RefPtr<Material> m = diffuse(0.5f);
    m->materialUID = 7;
    scene.world.addObject(wallAt(1.f, m));
    scene.build();
    MaterialIDTracer tracer(scene.context, scene.world, rng, scene.settings);
    const SplatList& list = pathAt(tracer, 0.5f, 0.5f);
    const Colour3f expected = Material::materialIDColour(7u);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.splats[0].c0, expected.r);
    EXPECT_EQ(list.splats[0].c1, expected.g);
    EXPECT_EQ(list.splats[0].c2, expected.b);
}

// A shadow catcher lit by a small sphere: with an opaque ball between them the first channel
// is 0 and the second the unshadowed light; in the open both are the same positive value. Any
// other surface writes (1, 1, 1).
TEST_F(CompositingPasses, ShadowPassSeparatesShadowedFromUnshadowedLight)
{
    for (const bool occluded : {true, false})
    {
        pathtest::TestWorld local;
        local.world.setCamera(cornell::makeCamera(local.tasks));
        local.settings.merging = false;
        // The wall's centre point is (0, 1, 3.8); the light lies above the view axis in front of
        // it, the occluder half way between them.
        local.world.addObject(wallAt(3.f, diffuse(0.5f, true)));
        local.world.addObject(worldtest::sphereObject(v4(0, 1.3f, 4.3f, 1), 0.05, diffuse(0.f, false, 5.f)));
        if (occluded)
            local.world.addObject(worldtest::sphereObject(v4(0, 1.15f, 4.05f, 1), 0.08, diffuse(0.5f)));
        local.build();
        ShadowPassTracer tracer(local.context, local.world, rng, local.settings);
        // A point sampled on the light's far side lights nothing: such paths write no splat.
        int lit = 0;
        for (uint32_t seed = 1; seed <= 32; ++seed)
        {
            const SplatList& list = pathAt(tracer, 0.5f, 0.5f, seed);
            ASSERT_LE(list.count, 1u);
            if (list.count == 0)
                continue;
            ++lit;
            const Splat& s = list.splats[0];
            EXPECT_GT(s.c1, 0.f) << occluded;
            if (occluded)
                EXPECT_EQ(s.c0, 0.f);
            else
                EXPECT_EQ(s.c0, s.c1);
            EXPECT_EQ(s.c2, 0.f);
        }
        EXPECT_GE(lit, 8) << occluded;
        // The light is no shadow catcher.
        const SplatList& other = pathAt(tracer, 0.5f, filmY(0.3f, 2.5f));
        ASSERT_EQ(other.count, 1u);
        EXPECT_EQ(other.splats[0].c0, 1.f);
        EXPECT_EQ(other.splats[0].c1, 1.f);
        EXPECT_EQ(other.splats[0].c2, 1.f);
    }
}

// With render regions the pass values are scaled by the regions' area, which the region
// sampling's density divides out again.
TEST_F(CompositingPasses, RegionValuesAreScaledByTheRegionsArea)
{
    scene.world.addObject(wallAt(1.f, diffuse(0.5f)));
    scene.settings.width = 100;
    scene.settings.height = 100;
    scene.settings.render_regions = {PixelRegion{0, 0, 54, 108}};
    scene.build();
    DepthTracer tracer(scene.context, scene.world, rng, scene.settings);
    // The region in the splat frame: x in [4, 58) / 108, y in [4, 104) / 108.
    const float area = (54.f / 108.f) * (100.f / 108.f);
    EXPECT_NEAR(tracer.regionsArea(), area, 1e-6f);
    const SplatList& list = pathAt(tracer, 0.999f, 0.5f);
    ASSERT_EQ(list.count, 1u);
    EXPECT_LT(list.splats[0].x, (54.f + 4.f) / 108.f);
    EXPECT_GT(list.splats[0].c0, 0.f);
    // 1 / (d + 1) with d a little above 1, times the area.
    EXPECT_NEAR(list.splats[0].c0 / area, 0.5f, 0.05f);
}
