/*
 * Checks a World's queries on small scenes whose answers can be worked out by hand: bounds and
 * counts, nearest hits, shadow-ray visibility, and the media around a point. A test adds objects
 * to the fixture's world, calls buildGeometry() before tracing rays or asking for media, then
 * queries with the fixture's thread context. Shadow tests go through shadow(), which starts a
 * medium stack with the void medium and hands it to shadowWith(), where testVisibility() fills in
 * a transmittance and two factors. throughFaces() also rebuilds the scene first, so table-driven
 * tests can call it in a loop.
 */
#include "renderer/world/World.h"

#include "renderer/base/Ray.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/base/SampleSource.h"
#include "foundation/MersenneTwister.h"
#include "renderer/base/FullHitInfo.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace worldtest;

namespace
{
// A medium absorbing `peak` per unit length on [500, 600] nm and `base` elsewhere: with the
// fixture's wavelengths, lanes 3 to 5 see the peak.
RefPtr<Medium> peakMedium(float peak, float base, float ior)
{
    // Either value may be the larger, since the slab test also uses a peak of 1 against a base of
    // 4, so the largest absorption is taken with max instead of assuming it is the peak.
    return RefPtr<Medium>(new BasicMedium(
        "peak", 5,
        new ConstantVolumeParameter(RefPtr<Spectrum>(new PeakSpectrum(500.f, 600.f, peak, base))),
        new UniformPhaseFunction(),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))), ior, 0.f,
        std::max(peak, base), false));
}

// GoogleTest constructs a new fixture object for each test, so every test starts with an empty
// world and a context that has counted no queries.
class WorldQueries : public WorldFixture, public ::testing::Test
{
protected:
    // f and r have no initial value and are filled in by testVisibility(), so a test checks
    // visible before it reads the other fields.
    struct Visibility
    {
        bool visible;
        SpectralVector T;
        float f, r;
    };

    // A shadow ray from `from` along dir (+x unless given) over max_dist, starting in the void
    // medium.
    Visibility shadow(const Vec4f& from, float max_dist, bool camera_ray = false,
                      const Object* target = nullptr, int32_t target_elem = -1,
                      const Vec4f& dir = v4(1, 0, 0))
    {
        MediumStack stack;
        // The stack is passed on by reference, so a new one is made per call and one shadow ray's
        // media cannot carry over into the next.
        stack.insert(world.void_medium.getPointer());
        return shadowWith(stack, from, max_dist, camera_ray, target, target_elem, dir);
    }

    // Replaces the world by faces of the material in the plane z = 0 and, with second_face, in
    // z = h, both covering (10, 10); then a shadow ray at theta_deg from their normal through
    // (10, 10, 0), from 2 before the first face to 3 beyond it.
    Visibility throughFaces(const RefPtr<Material>& material, bool second_face, float h,
                            float theta_deg)
    {
        // Without this, a loop over cases would stack up the faces of earlier cases and attenuate
        // the ray more than once.
        world.objects.clear();
        world.addObject(objtest::makeObject(objtest::flatTriangles({40.f}), {material}));
        if (second_face)
            world.addObject(objtest::makeObject(objtest::flatTriangles({40.f}), {material},
                                                Matrix3f::identity(),
                                                objtest::staticFrame(v4(0, 0, h))));
        // Must follow the last addObject(), because only objects already in the world get their
        // geometry built.
        buildGeometry();
        const float theta = theta_deg * 3.14159265f / 180.f;
        const Vec4f dir = v4(std::sin(theta), 0, std::cos(theta));
        // The origin lies 2 back along the ray from (10, 10, 0), so the ray ends at z = 3
        // cos(theta). The second face is crossed only if h is below that: at 75 degrees the limit
        // is about 0.78, and at 80 degrees about 0.52, well above the 0.1 used with each.
        return shadow(v4(10 - 2 * dir[0], 10, -2 * dir[2], 1), 5.f, false, nullptr, -1, dir);
    }

    // Takes the caller's stack, which must already hold the media around `from`. Each call seeds
    // its own generator with the same number, so a result does not depend on which shadow rays
    // were traced before it.
    Visibility shadowWith(MediumStack& stack, const Vec4f& from, float max_dist,
                          bool camera_ray = false, const Object* target = nullptr,
                          int32_t target_elem = -1, const Vec4f& dir = v4(1, 0, 0))
    {
        MersenneTwister rng(1);
        SampleSource source;
        source.precomputed = nullptr;
        source.numPrecomputed = 0;
        source.rng = &rng;
        SpectralVector wavelengths;
        // Gives 400, 437.5, 475, 512.5, 550, 587.5, 625 and 662.5 nm. Only lanes 3 to 5 fall
        // within [500, 600], which the peak tests rely on; changing the start or the step would
        // shift those lanes.
        for (int i = 0; i < 8; ++i)
            wavelengths[i] = 400.f + 37.5f * static_cast<float>(i);
        Visibility v;
        FullHitInfo hit;
        // The hit starts out naming a real object, so the check after the call shows that
        // testVisibility() cleared it. In an empty world it is null from the start and the check
        // proves nothing.
        hit.object = world.objects.empty() ? nullptr : world.objects[0].getPointer();
        hit.surface = hit.object;
        v.visible = world.testVisibility(Ray(from, dir, 1e-5f), context, target,
                                         target_elem, wavelengths, max_dist, 0.0, false, stack,
                                         false, false, source, camera_ray, v.T, v.f, v.r, hit);
        // This has to be an EXPECT: the ASSERT macros return without a value and so cannot be used
        // in a function that returns one.
        EXPECT_EQ(hit.object, nullptr);
        return v;
    }
};

TEST_F(WorldQueries, NewWorldHasOneLayerNoLightsAndDegenerateBounds)
{
    EXPECT_EQ(world.getNumLayers(), 1);
    EXPECT_FALSE(world.hasLights());
    // The default sun direction is +z with w = 0, as for a direction, while the corners of the
    // bounds below have w = 1, as for points.
    EXPECT_EQ(world.sun_dir[2], 1.f);
    EXPECT_EQ(world.sun_dir[3], 0.f);
    const AABBox b = world.getBounds();
    for (unsigned i = 0; i < 3; ++i)
    {
        EXPECT_EQ(b.min[i], 0.f);
        EXPECT_EQ(b.max[i], 0.f);
    }
    EXPECT_EQ(b.min[3], 1.f);
    EXPECT_EQ(b.max[3], 1.f);
    EXPECT_TRUE(world.getCameraClipPlanes().empty());
}

TEST_F(WorldQueries, EnvironmentGivesLightsAndItsLayerAndNullResetsTheSun)
{
    RefPtr<EnvEmitter> env(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 4));
    world.setEnvEmitter(env);
    EXPECT_TRUE(world.hasLights());
    // Layers count from 0, so an emitter on layer 4 makes five of them.
    EXPECT_EQ(world.getNumLayers(), 5);
    world.setEnvEmitter(RefPtr<EnvEmitter>());
    EXPECT_FALSE(world.hasLights());
    EXPECT_EQ(world.sun_dir[2], 1.f);
    // Only the local pointer still holds the emitter, so the world has dropped its reference.
    EXPECT_EQ(env->getRefCount(), 1);
}

TEST_F(WorldQueries, ReplacingAnAbsentCameraObjectChangesNothing)
{
    RefPtr<Object> a = sphereObject(v4(0, 0, 0, 1), 1.0, objtest::plainMaterial());
    RefPtr<Object> b = sphereObject(v4(3, 0, 0, 1), 1.0, objtest::plainMaterial());
    RefPtr<Object> stranger = sphereObject(v4(6, 0, 0, 1), 1.0, objtest::plainMaterial());
    world.addObject(a);
    world.setCameraObject(b);
    // The object to be replaced was never added, so the call must neither put `a` in the camera
    // slot nor change the list, which holds one entry from addObject() and one from
    // setCameraObject().
    world.replaceCameraObject(stranger.getPointer(), a);
    ASSERT_EQ(world.objects.size(), 2u);
    EXPECT_EQ(world.objects[1].getPointer(), b.getPointer());
    EXPECT_EQ(world.getCameraObject().getPointer(), b.getPointer());

    RefPtr<Object> c = sphereObject(v4(9, 0, 0, 1), 1.0, objtest::plainMaterial());
    // With the real camera object the replacement takes over the same index, and getCameraObject()
    // follows it.
    world.replaceCameraObject(b.getPointer(), c);
    EXPECT_EQ(world.objects[1].getPointer(), c.getPointer());
    EXPECT_EQ(world.getCameraObject().getPointer(), c.getPointer());
}

TEST_F(WorldQueries, TraceRayReportsTheNearestHitAndAMissAsMinusOne)
{
    // The farther sphere is added first, so returning the first object in the list would fail. The
    // near one has index 1 and is hit at 3 - 0.5 = 2.5, the far one only at 4.
    world.addObject(sphereObject(v4(5, 0, 0, 1), 1.0, objtest::plainMaterial()));
    world.addObject(sphereObject(v4(3, 0, 0, 1), 0.5, objtest::plainMaterial()));
    buildGeometry();
    FullHitInfo hit;
    EXPECT_NEAR(world.traceRay(Ray(v4(0, 0, 0, 1), v4(1, 0, 0), 1e-5f), context, hit, 100.f, 0.0),
                2.5, 1e-5);
    EXPECT_EQ(hit.object, world.objects[1].getPointer());
    // The same hit record is reused, still naming the sphere from the query before, so the null
    // check below shows that a miss resets it.
    EXPECT_EQ(world.traceRay(Ray(v4(0, 0, 0, 1), v4(0, 1, 0), 1e-5f), context, hit, 100.f, 0.0),
              -1.0);
    EXPECT_EQ(hit.object, nullptr);
    // A hit beyond the maximum distance is a miss.
    EXPECT_EQ(world.traceRay(Ray(v4(0, 0, 0, 1), v4(1, 0, 0), 1e-5f), context, hit, 2.f, 0.0),
              -1.0);
}

TEST_F(WorldQueries, EveryTreeQueryIsCountedInItsContext)
{
    // Two pass-through spheres on the x axis: a shadow ray along it asks the tree once per
    // segment, from the origin to each of the four surfaces and on from the last to its end.
    world.addObject(sphereObject(v4(3, 0, 0, 1), 1.0, passSurface(0.5f, RefPtr<Medium>())));
    world.addObject(sphereObject(v4(8, 0, 0, 1), 1.0, passSurface(0.5f, RefPtr<Medium>())));
    buildGeometry();
    ThreadContext other;
    FullHitInfo hit;
    EXPECT_EQ(context.num_tree_queries, 0u);
    world.traceRay(Ray(v4(0, 0, 0, 1), v4(1, 0, 0), 1e-5f), context, hit, 100.f, 0.0);
    world.traceRay(Ray(v4(0, 0, 0, 1), v4(0, 1, 0), 1e-5f), context, hit, 100.f, 0.0);
    EXPECT_EQ(context.num_tree_queries, 2u);
    ASSERT_TRUE(shadow(v4(0, 0, 0, 1), 20.f).visible);
    // The spheres span x = 2 to 4 and 7 to 9, so the five segments are 0 to 2, 2 to 4, 4 to 7, 7
    // to 9 and 9 to 20.
    EXPECT_EQ(context.num_tree_queries, 2u + 5u);
    // The same ray with another context raises only that context's counter; the first one stays at
    // 7.
    world.traceRay(Ray(v4(0, 0, 0, 1), v4(1, 0, 0), 1e-5f), other, hit, 100.f, 0.0);
    EXPECT_EQ(other.num_tree_queries, 1u);
    EXPECT_EQ(context.num_tree_queries, 7u);
}

TEST_F(WorldQueries, CountsTakeAnInstancedMeshOncePerObjectAndOnceUniquely)
{
    RefPtr<Geometry> mesh = objtest::triangleGrid(10);
    RefPtr<Material> shared = objtest::plainMaterial();
    world.addObject(objtest::makeObject(mesh, {shared}));
    world.addObject(objtest::makeObject(mesh, {shared},
                                        Matrix3f::identity(), objtest::staticFrame(v4(0, 0, 5))));
    world.addObject(objtest::makeObject(objtest::triangleGrid(3), {objtest::plainMaterial()}));
    world.addObject(sphereObject(v4(0, 0, 0, 1), 1.0, shared));
    // The mesh of 10 counts for both of its objects: 10 + 10 + 3 = 23, against 10 + 3 = 13 unique.
    // The sphere adds no triangles, and its material is the shared one, which leaves two distinct
    // materials.
    EXPECT_EQ(world.countTriangles(), 23u);
    EXPECT_EQ(world.countUniqueTriangles(), 13u);
    EXPECT_EQ(world.countUniqueMaterials(), 2);
    EXPECT_EQ(world.countEmittingObjects(), 0u);
    EXPECT_EQ(world.countAnimatedObjects(), 0);
    // The bounds are read after the build. The lowest x comes from the unit sphere at the origin
    // and the highest z from the instance moved up by 5.
    buildGeometry();
    const AABBox b = world.getBounds();
    EXPECT_NEAR(b.min[0], -1.f, 1e-4f);
    EXPECT_NEAR(b.max[2], 5.f, 1e-4f);
}

TEST_F(WorldQueries, NullSurfaceLeavesTheShadowRayUnchanged)
{
    world.addObject(sphereObject(
        v4(3, 0, 0, 1), 1.0,
        RefPtr<Material>(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()))));
    buildGeometry();
    const Visibility v = shadow(v4(0, 0, 0, 1), 10.f);
    ASSERT_TRUE(v.visible);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(v.T[i], 1.f);
    // Exact comparison is intended here and for T: a null surface must not scale the values at
    // all, not even by a factor that rounds close to 1.
    EXPECT_EQ(v.f, 1.f);
    EXPECT_EQ(v.r, 1.f);
}

TEST_F(WorldQueries, AbsorbingMediumAttenuatesByBeerLambert)
{
    const float sigma = 0.7f;
    world.addObject(sphereObject(v4(3, 0, 0, 1), 1.0, passSurface(1.f, absorbingMedium(5, sigma),
                                                                  /*specular_only=*/false)));
    buildGeometry();
    // The ray is inside the sphere from x = 2 to x = 4, a chord of 2, so T = exp(-1.4), about
    // 0.247. The surfaces have weight 1 and contribute nothing.
    const Visibility v = shadow(v4(0, 0, 0, 1), 10.f);
    ASSERT_TRUE(v.visible);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(v.T[i], std::exp(-sigma * 2.f), 1e-4f);
    // Stopping inside the sphere: half the chord.
    const Visibility half = shadow(v4(0, 0, 0, 1), 3.f);
    ASSERT_TRUE(half.visible);
    // A ray of length 3 ends at the centre, still inside the medium. The last stretch must be
    // attenuated although no surface closes it: exp(-0.7), about 0.497.
    EXPECT_NEAR(half.T[3], std::exp(-sigma * 1.f), 1e-4f);
}

TEST_F(WorldQueries, AbsorbingSlabAttenuatesEachLaneAlongTheSlantedPath)
{
    // Faces at z = 0 and z = h bound the medium; the shadow ray crosses them straight, over
    // h / cos(theta) inside.
    struct Case
    {
        float theta_deg, h, peak, base;
    };
    // The middle case has its peak below its base and the last has no absorption outside the peak,
    // so lanes that were mixed up or averaged would show.
    const Case cases[] = {{0.f, 0.5f, 3.f, 0.2f}, {40.f, 0.25f, 1.f, 4.f}, {75.f, 0.1f, 6.f, 0.f}};
    for (const Case& c : cases)
    {
        const Visibility v = throughFaces(
            passSurface(1.f, peakMedium(c.peak, c.base, 1.33f)), true, c.h, c.theta_deg);
        ASSERT_TRUE(v.visible) << c.theta_deg;
        // For 40 degrees and h = 0.25 this is about 0.326, giving about 0.72 in the peak lanes and
        // 0.27 in the others.
        const float d = c.h / std::cos(c.theta_deg * 3.14159265f / 180.f);
        for (int i = 0; i < 8; ++i)
        {
            const float sigma = i >= 3 && i <= 5 ? c.peak : c.base;
            // The tolerance has an absolute part for lanes that are almost dark and a relative
            // part for the bright ones.
            EXPECT_NEAR(v.T[i], std::exp(-sigma * d), 1e-5f + 1e-4f * std::exp(-sigma * d))
                << c.theta_deg << " lane " << i;
        }
    }
}

TEST_F(WorldQueries, PassThroughWeightScalesTransmittanceAndBothFactorsAlike)
{
    // Without a medium and with one whose index differs from the void's: one rule.
    world.addObject(sphereObject(v4(3, 0, 0, 1), 1.0, passSurface(0.5f, RefPtr<Medium>())));
    world.addObject(sphereObject(v4(8, 0, 0, 1), 1.0,
                                 passSurface(0.5f, absorbingMedium(5, 0.f, 1.5f))));
    buildGeometry();
    const Visibility v = shadow(v4(0, 0, 0, 1), 20.f);
    ASSERT_TRUE(v.visible);
    // Four surfaces are crossed, each with weight 0.5, which gives 0.0625. The second sphere's
    // medium has zero absorption, so only the surface weights count.
    EXPECT_NEAR(v.T[0], 0.5f * 0.5f * 0.5f * 0.5f, 1e-5f);
    EXPECT_NEAR(v.f, 0.5f * 0.5f * 0.5f * 0.5f, 1e-5f);
    EXPECT_NEAR(v.r, v.f, 1e-7f);
}

TEST_F(WorldQueries, ZeroPassThroughBlocks)
{
    world.addObject(sphereObject(v4(3, 0, 0, 1), 1.0, passSurface(0.f, RefPtr<Medium>())));
    buildGeometry();
    EXPECT_FALSE(shadow(v4(0, 0, 0, 1), 10.f).visible);
    // The ray stops at x = 1.5, before the surface at x = 2, so the blocking material is never
    // reached.
    EXPECT_TRUE(shadow(v4(0, 0, 0, 1), 1.5f).visible);
}

TEST_F(WorldQueries, SpecularOnlyInterfaceBetweenEqualIndicesDoesNotAttenuate)
{
    // The void medium has index 1.
    world.addObject(sphereObject(v4(3, 0, 0, 1), 1.0,
                                 passSurface(0.25f, absorbingMedium(5, 0.f, 1.f), true)));
    buildGeometry();
    const Visibility v = shadow(v4(0, 0, 0, 1), 10.f);
    ASSERT_TRUE(v.visible);
    // If the weight of 0.25 were applied at both surfaces, T would be 0.0625. Equal indices on a
    // specular-only surface must leave it at exactly 1.
    EXPECT_EQ(v.T[0], 1.f);
    EXPECT_EQ(v.f, 1.f);
}

TEST_F(WorldQueries, OpaqueObjectInvisibleToTheCameraBlocksOnlyNonCameraRays)
{
    // The last argument makes the sphere invisible to the camera; the material itself is opaque,
    // so only the camera_ray flag separates the two results below.
    world.addObject(sphereObject(v4(3, 0, 0, 1), 1.0, objtest::plainMaterial(), true));
    buildGeometry();
    EXPECT_FALSE(shadow(v4(0, 0, 0, 1), 10.f, false).visible);
    const Visibility v = shadow(v4(0, 0, 0, 1), 10.f, true);
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.T[0], 1.f);
}

TEST_F(WorldQueries, TheTargetEndsTheRay)
{
    world.addObject(sphereObject(v4(3, 0, 0, 1), 1.0, objtest::plainMaterial()));
    buildGeometry();
    // The sphere is opaque, so the ray counts as visible only because it ends on its target. A hit
    // on the sphere has element 0; asking for element 1 of the same object makes it an ordinary
    // blocker.
    EXPECT_TRUE(shadow(v4(0, 0, 0, 1), 10.f, false, world.objects[0].getPointer(), 0).visible);
    EXPECT_FALSE(shadow(v4(0, 0, 0, 1), 10.f, false, world.objects[0].getPointer(), 1).visible);
}

TEST_F(WorldQueries, SingleFacedArchGlassGivesTheSheetTransmittance)
{
    const float n = 1.5f, sigma = 20.f;
    world.addObject(sphereObject(
        v4(3, 0, 0, 1), 1.0,
        RefPtr<Material>(new ArchGlass(absorbingMedium(5, sigma, n), nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0, true,
                                       MaterialCommonSettings()))));
    buildGeometry();
    const Visibility v = shadow(v4(0, 0, 0, 1), 10.f);
    ASSERT_TRUE(v.visible);
    // Normal incidence on both faces of the sphere: per pane (1 - R)^2 t / (1 - R^2 t^2).
    const float R = (n - 1) * (n - 1) / ((n + 1) * (n + 1));
    const float t = std::exp(-sigma * ArchGlass::kThickness);
    // With n = 1.5, R = 0.25 / 6.25 = 0.04. The denominator sums the reflections back and forth
    // inside the sheet. The ray enters and leaves the sphere, crossing two such sheets, hence the
    // square in the comparison.
    const float pane = (1 - R) * (1 - R) * t / (1 - R * R * t * t);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(v.T[i], pane * pane, 2e-4f);
}

TEST_F(WorldQueries, GlassPanesAtAnAngleMatchTheReference)
{
    // Golden values from world_glass_visibility_reference.py: the glass absorbs `peak` on
    // [500, 600] nm (lanes 3 to 5) and `base` elsewhere.
    struct Case
    {
        bool single_face;
        float theta_deg, n, face_distance, peak, base;
        float T[8];
        // The factor leaves out absorption: in the rows with base 0 it equals T in the lanes
        // outside the peak, such as 0.2706511 at 85 degrees.
        float f;
    };
    // The rows at 0 degrees can be checked by hand with R = 0.04. A single face gives f = 0.96^2 /
    // (1 - 0.04^2) = 0.9230769, including the reflections inside the sheet. Two faces give just
    // 0.96^2 = 0.9216, and a base of 1 over 0.05 makes T = 0.9216 exp(-0.05) = 0.876653.
    const Case cases[] = {
        {true, 0.0f, 1.50f, 0.000f, 60.0f, 5.0f, {0.8957123f, 0.8957123f, 0.8957123f, 0.6434796f, 0.6434796f, 0.6434796f, 0.8957123f, 0.8957123f}, 0.9230769f},
        {true, 35.0f, 1.50f, 0.000f, 60.0f, 5.0f, {0.8880268f, 0.8880268f, 0.8880268f, 0.6207773f, 0.6207773f, 0.6207773f, 0.8880268f, 0.8880268f}, 0.917439f},
        {true, 70.0f, 1.90f, 0.000f, 60.0f, 5.0f, {0.6075335f, 0.6075335f, 0.6075335f, 0.4048036f, 0.4048036f, 0.4048036f, 0.6075335f, 0.6075335f}, 0.6311308f},
        {true, 85.0f, 1.30f, 0.000f, 150.0f, 0.0f, {0.2706511f, 0.2706511f, 0.2706511f, 0.045628f, 0.045628f, 0.045628f, 0.2706511f, 0.2706511f}, 0.2706511f},
        {false, 0.0f, 1.50f, 0.050f, 8.0f, 1.0f, {0.876653f, 0.876653f, 0.876653f, 0.617767f, 0.617767f, 0.617767f, 0.876653f, 0.876653f}, 0.9216f},
        {false, 20.0f, 1.50f, 0.050f, 8.0f, 1.0f, {0.8749825f, 0.8749825f, 0.8749825f, 0.6107787f, 0.6107787f, 0.6107787f, 0.8749825f, 0.8749825f}, 0.9210889f},
        {false, 60.0f, 1.70f, 0.200f, 3.0f, 0.5f, {0.6889146f, 0.6889146f, 0.6889146f, 0.3853181f, 0.3853181f, 0.3853181f, 0.6889146f, 0.6889146f}, 0.7738104f},
        {false, 80.0f, 1.50f, 0.100f, 2.0f, 0.0f, {0.374906f, 0.374906f, 0.374906f, 0.2875872f, 0.2875872f, 0.2875872f, 0.374906f, 0.374906f}, 0.374906f},
    };
    for (const Case& c : cases)
    {
        RefPtr<Material> pane(new ArchGlass(peakMedium(c.peak, c.base, c.n), nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, 0, c.single_face,
                                            MaterialCommonSettings()));
        // A single-faced pane is one sheet, so no second face is added and its face_distance of 0
        // goes unused.
        const Visibility v = throughFaces(pane, !c.single_face, c.face_distance, c.theta_deg);
        ASSERT_TRUE(v.visible) << c.theta_deg;
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(v.T[i], c.T[i], 2e-5f + 2e-4f * c.T[i]) << c.theta_deg << " lane " << i;
        EXPECT_NEAR(v.f, c.f, 2e-5f + 2e-4f * c.f) << c.theta_deg;
        EXPECT_EQ(v.r, v.f) << c.theta_deg;
    }
}

TEST_F(WorldQueries, ContainmentOfClosedGlassSphere)
{
    RefPtr<Medium> glass = absorbingMedium(5, 0.f);
    world.addObject(sphereObject(v4(0, 0, 0, 1), 2.0, passSurface(1.f, glass)));
    buildGeometry();
    const std::vector<const Medium*> inside =
        world.getMediaContainingPoint(v4(0.3f, 0.1f, 0, 1), v4(0, 0, 1), context, 0.0);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0], world.void_medium.getPointer());
    EXPECT_EQ(inside[1], glass.getPointer());
    // From outside, the ray points at the sphere and passes right through it, so entering and
    // leaving the glass must cancel out.
    const std::vector<const Medium*> outside =
        world.getMediaContainingPoint(v4(5, 0, 0, 1), v4(-1, 0, 0), context, 0.0);
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0], world.void_medium.getPointer());
}

TEST_F(WorldQueries, NestedMediaComeInPrecedenceOrder)
{
    RefPtr<Medium> outer = absorbingMedium(2, 0.f);
    RefPtr<Medium> inner = absorbingMedium(3, 0.f);
    // The inner sphere is added first and is also the first one left by a ray from the centre, so
    // the expected order can come only from the precedences, 2 before 3, with the void medium in
    // front.
    world.addObject(sphereObject(v4(0, 0, 0, 1), 1.0, passSurface(1.f, inner)));
    world.addObject(sphereObject(v4(0, 0, 0, 1), 3.0, passSurface(1.f, outer)));
    buildGeometry();
    const std::vector<const Medium*> media =
        world.getMediaContainingPoint(v4(0, 0, 0, 1), v4(0.6f, 0.8f, 0), context, 0.0);
    ASSERT_EQ(media.size(), 3u);
    EXPECT_EQ(media[0], world.void_medium.getPointer());
    EXPECT_EQ(media[1], outer.getPointer());
    EXPECT_EQ(media[2], inner.getPointer());
}

TEST_F(WorldQueries, CheckMediumStackCasesAndTheCallersStackIsKept)
{
    RefPtr<Medium> glass = absorbingMedium(5, 0.f);
    RefPtr<Medium> stray = absorbingMedium(7, 0.f);
    world.addObject(sphereObject(v4(0, 0, 0, 1), 1.0, passSurface(1.f, glass)));
    buildGeometry();
    const Vec4f outside = v4(5, 0, 0, 1);
    const Vec4f inside = v4(0, 0, 0, 1);
    struct Case
    {
        std::vector<const Medium*> stack;
        Vec4f point;
        bool expected;
    };
    // The stray medium belongs to no object in the world, so a stack that holds it is wrong at any
    // point.
    const Case cases[] = {
        {{world.void_medium.getPointer()}, outside, true},
        {{world.void_medium.getPointer(), stray.getPointer()}, outside, false},
        {{world.void_medium.getPointer(), glass.getPointer()}, inside, true},
        {{world.void_medium.getPointer()}, inside, false}, // leaves a medium it is not in
    };
    for (const Case& c : cases)
    {
        MediumStack stack;
        for (const Medium* m : c.stack)
            stack.insert(m);
        // The verdict must be the same for different sample numbers, so each case is repeated with
        // three values of the first one.
        for (float u : {0.1f, 0.5f, 0.9f})
            EXPECT_EQ(world.checkMediumStack(context, c.point, u, 0.3f, stack, 0.0), c.expected);
        // checkMediumStack() is handed the test's own stack, so its size is compared after the
        // three calls to see that no media were added or removed on balance.
        EXPECT_EQ(stack.size(), c.stack.size());
    }
}
} // namespace
