/*
 * Checks how a built world chooses lights and whether the chances it reports agree with the
 * choices it makes. Two ways of choosing are covered: sampleEmitter, which goes by power alone,
 * and sampleLightForPoint, which depends on a point and its normal and has lightPdfForHit and
 * envLightPdf as its densities. In both, a null object stands for the environment. The tables of
 * the environment's illuminance and the start points of its rays are tested as well. Worlds are
 * built without merging, so objects keep the order in which they were added.
 */
#include "renderer/world/World.h"

#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"
#include "foundation/MersenneTwister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

using namespace worldtest;
using namespace stats;

namespace
{
const double kPi = 3.14159265358979323846;

// The same value at each wavelength and in each direction, so expected illuminances can be written
// down in closed form.
RefPtr<EnvEmitter> uniformEnv(float value)
{
    return RefPtr<EnvEmitter>(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(value)), 0));
}

class WorldLights : public WorldFixture, public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    void buildWorld()
    {
        RendererSettings s;
        s.merging = false;
        EXPECT_EQ(world.build(context, "", "", "", 450.0, s, &log, tasks, nullptr), "");
    }

    // The source keeps a pointer to the caller's generator. The generator must outlive it, and
    // each draw also advances the generator for its other users.
    SampleSource randomSource(MersenneTwister& rng)
    {
        SampleSource source;
        source.rng = &rng;
        return source;
    }
};

// The index is face * 64 + a * 8 + b, with the face given by the largest component and its sign.
// The other two components, divided by the size of the largest, are mapped from [-1, 1] to cells 0
// to 7. For (0.6, 0.6, 0.2) the face is 3; y gives 1, which would be cell 8 and is clamped to 7; z
// gives 1/3 and (1/3 + 1) * 4 = 5.33, so 5. The index is 253.
TEST(WorldEnvTable, CellOfANormal)
{
    struct Case
    {
        Vec4f n;
        int index;
    };
    const Case cases[] = {
        {v4(0, 0, 1), 5 * 64 + 4 * 8 + 4},
        {v4(-1, 0, 0), 0 * 64 + 4 * 8 + 4},
        {v4(0, -1, 0), 1 * 64 + 4 * 8 + 4},
        {v4(0.6f, 0.6f, 0.2f), 3 * 64 + 7 * 8 + 5}, // |x| = |y| > |z|: the x face
        {v4(0.1f, 0.6f, 0.6f), 4 * 64 + 4 * 8 + 7}, // |y| = |z| > |x|: the y face
        {v4(0.6f, -0.1f, -0.6f), 3 * 64 + 3 * 8 + 0}, // |x| = |z| > |y|: the x face
        {v4(0.3f, -0.9f, 0.1f), 1 * 64 + 5 * 8 + 4},
        {v4(-0.5f, 0.5f, -0.5f), 0 * 64 + 7 * 8 + 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(World::envTableIndex(c.n), c.index);
}

TEST_F(WorldLights, UniformEnvironmentTablesAndLuminanceScale)
{
    const double v = 1000.0;
    world.setEnvEmitter(uniformEnv(2.f));
    world.background_emission_scales.push_back(MaterialEmissionScale(3, v));
    // Called without a full build; it sets env_scale as well as the two tables.
    world.buildEnvIlluminanceTables(context, log, tasks);

    // The environment's luminance, averaged over the wavelength draw.
    double L = 0.0;
    const int n = 1 << 14;
    for (int i = 0; i < n; ++i)
    {
        SpectralVector wl;
        // Takes the midpoints of n equal steps of the unit interval, so the average is repeatable
        // and needs no random numbers.
        sampleWavelengths(wl, (i + 0.5f) / n);
        L += spectrumLuminanceVector(wl, SpectralVector(2.f));
    }
    L /= n;
    EXPECT_NEAR(world.env_scale * L, v, v * 1e-3);

    // Scaled to luminance v: pi v on one side, 2 pi v on both.
    for (int i = 0; i < 384; ++i)
    {
        // Constant luminance v over a hemisphere, weighted by the cosine, integrates to pi v, here
        // about 3141.6. A two-sided surface gathers from both hemispheres, about 6283.2. The 384
        // cells are 6 faces of 64.
        ASSERT_NEAR(world.env_illuminance_one_sided[i], kPi * v, kPi * v * 0.01) << i;
        ASSERT_NEAR(world.env_illuminance_two_sided[i], 2 * kPi * v, 2 * kPi * v * 0.01) << i;
    }
}

TEST_F(WorldLights, EnvironmentOnly)
{
    world.setEnvEmitter(uniformEnv(1.f));
    buildWorld();
    EXPECT_TRUE(world.env_sampled_directly);
    EXPECT_EQ(world.env_scale, 1.f);
    ASSERT_EQ(world.emitter_selection_list.size(), 1u);
    // The null entry is the environment. Code that walks this list has to test for it before using
    // the pointer.
    EXPECT_EQ(world.emitter_selection_list[0], nullptr);
    EXPECT_EQ(world.env_selection_probability, 1.f);
    MersenneTwister rng(3);
    SampleSource source = randomSource(rng);
    float prob = 0.f;
    EXPECT_EQ(world.sampleEmitter(source, prob), nullptr);
    EXPECT_EQ(prob, 1.f);
    RefPtr<Object> outsider = sphereObject(v4(0, 0, 0, 1), 1.0, objtest::plainMaterial());
    // Starts out pointing at an object that is not in the world, so the null found afterwards must
    // have been written by the call. The returned bool is needed because a null choice is a valid
    // result and not the same as choosing nothing.
    const Object* chosen = outsider.getPointer();
    ASSERT_TRUE(world.sampleLightForPoint(v4(0, 0, 0, 1), v4(0, 0, 1), false, source, chosen, prob));
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(prob, 1.f);
    EXPECT_EQ(world.envLightPdf(v4(0, 0, 0, 1), v4(0, 0, 1), false), 1.f);
}

TEST_F(WorldLights, OneEmitterAndTheEnvironmentShareEvenly)
{
    world.setEnvEmitter(uniformEnv(1.f));
    world.addObject(sphereObject(v4(0, 0, 3, 1), 0.5, objtest::emitter(4.f)));
    buildWorld();
    ASSERT_EQ(world.emitter_selection_list.size(), 2u);
    const float P = world.objects[0]->getEmittedPower();
    ASSERT_GT(P, 0.f);
    // The environment is weighted with the summed power of the emitters. With one emitter of power
    // P the weights are P and P, so the distribution reaches P / 2P = 1/2 after the first entry,
    // whatever P is.
    EXPECT_EQ(world.emitter_distribution.cdf[1], 0.5f);
    EXPECT_FLOAT_EQ(world.env_selection_probability, 0.5f);
    EXPECT_FLOAT_EQ(world.objects[0]->getEmitterInfo()->selection_probability, 0.5f);
}

TEST_F(WorldLights, ExitPortalsKeepTheEnvironmentOutOfDirectSampling)
{
    world.setEnvEmitter(uniformEnv(1.f));
    world.addObject(sphereObject(v4(0, 0, 3, 1), 0.5, objtest::emitter(4.f)));
    // A portal in the scene is enough to take the environment out of direct sampling, although the
    // environment itself is set and the world builds normally.
    world.addObject(objtest::makeObject(objtest::flatTriangles({2.f}),
                                        {RefPtr<Material>(new ExitPortalMaterial(&world))}));
    buildWorld();
    EXPECT_FALSE(world.env_sampled_directly);
    for (const Object* o : world.emitter_selection_list)
        EXPECT_NE(o, nullptr);
    MersenneTwister rng(5);
    SampleSource source = randomSource(rng);
    for (int i = 0; i < 200; ++i)
    {
        const Object* chosen = nullptr;
        float prob = 0.f;
        // A draw may choose nothing, which is allowed here. When it does choose, the choice has to
        // be a real object.
        if (world.sampleLightForPoint(v4(0, 0, 0, 1), v4(0, 0, 1), false, source, chosen, prob))
        {
            EXPECT_NE(chosen, nullptr);
        }
    }
    // The density has to be zero too. If it were positive for a light that sampling can't return,
    // the two would disagree.
    EXPECT_EQ(world.envLightPdf(v4(0, 0, 0, 1), v4(0, 0, 1), false), 0.f);
}

TEST_F(WorldLights, ExitPortalWithoutEnvironmentFailsTheBuild)
{
    world.addObject(objtest::makeObject(objtest::flatTriangles({2.f}),
                                        {RefPtr<Material>(new ExitPortalMaterial(&world))}));
    RendererSettings s;
    try
    {
        world.build(context, "", "", "", 450.0, s, &log, tasks, nullptr);
        FAIL() << "no exception";
    }
    catch (const WorldExcep& e)
    {
        EXPECT_EQ(e.what(), "Can not use exit portals without defining a background material. "
                            "(constant, sun/sky, environment map)");
    }
}

TEST_F(WorldLights, PointSamplingMatchesItsProbabilities)
{
    // Enough emitters for a tree of two levels: spheres and one-sided flat quads of random
    // placement and power, and a dim environment.
    MersenneTwister rng(11);
    // Uses the same generator that later drives the sampling, so the scene, the points and the
    // draws all follow from the one seed.
    auto uniform = [&rng](float lo, float hi) {
        return lo + (hi - lo) * MersenneTwister::unitFloat(rng.genrandInt32());
    };
    world.setEnvEmitter(uniformEnv(0.05f));
    const size_t num_emitters = 48;
    for (size_t i = 0; i < num_emitters; ++i)
    {
        // Each coordinate is drawn in its own statement because C++ leaves the order in which
        // function arguments are evaluated open. Drawn inside the call, the scene could differ
        // between compilers.
        const float x = uniform(-6, 6);
        const float y = uniform(-6, 6);
        const float z = uniform(-6, 6);
        const float radiance = uniform(0.5f, 10.f);
        if (i % 3 == 2)
            world.addObject(objtest::makeObject(objtest::flatTriangles({uniform(0.2f, 1.f)}),
                                                {objtest::emitter(radiance)},
                                                Matrix3f::identity(),
                                                objtest::staticFrame(v4(x, y, z))));
        else
            world.addObject(sphereObject(v4(x, y, z, 1), uniform(0.1f, 0.8f),
                                         objtest::emitter(radiance)));
    }
    // A sphere that emits nothing. It must not appear in emitting_objects, as the count below
    // checks.
    world.addObject(sphereObject(v4(0, 0, 0, 1), 0.2, objtest::plainMaterial()));
    buildWorld();
    ASSERT_EQ(world.emitting_objects.size(), num_emitters);

    std::unordered_map<const Object*, size_t> bin_of;
    for (size_t e = 0; e < num_emitters; ++e)
        bin_of[world.emitting_objects[e]] = e;

    SampleSource source = randomSource(rng);
    // 10^6 draws in all, one- and two-sided points alternating. Where every child of a cluster
    // that the point can see faces away from it, the tree chooses nothing; the densities then
    // sum to the chance of choosing something, and the last bin counts the draws that chose
    // nothing.
    const int points = 100;
    const int draws = 10000;
    // Bins 0 to 47 are the emitters in the order of emitting_objects, 48 is the environment and 49
    // a draw that chose nothing.
    const size_t env_bin = num_emitters, none_bin = num_emitters + 1;
    const size_t bins = num_emitters + 2;
    for (int k = 0; k < points; ++k)
    {
        const float px = uniform(-4, 4);
        const float py = uniform(-4, 4);
        const float pz = uniform(-4, 4);
        const Vec4f p = v4(px, py, pz, 1);
        const float z = uniform(-1, 1);
        const float phi = uniform(0, 6.2831853f);
        // Uniform z and a uniform angle around the axis give directions spread evenly over the
        // sphere, so normals of all orientations are tried.
        const Vec4f n = v4(std::sqrt(1 - z * z) * std::cos(phi),
                           std::sqrt(1 - z * z) * std::sin(phi), z);
        const bool two_sided = (k % 2) == 1;

        std::vector<double> expected(bins, 0.0), observed(bins, 0.0);
        double total = 0.0;
        for (size_t e = 0; e < num_emitters; ++e)
        {
            expected[e] = world.lightPdfForHit(p, n, two_sided, world.emitting_objects[e]);
            total += expected[e];
        }
        expected[env_bin] = world.envLightPdf(p, n, two_sided);
        total += expected[env_bin];
        ASSERT_LE(total, 1.0 + 1e-4) << k;
        // The environment, dim as it is, lights every point.
        ASSERT_GT(expected[env_bin], 0.0) << k;
        // Rounding can take the total slightly above 1, which the check above allows; the clamp
        // keeps the expected count from going negative.
        expected[none_bin] = std::max(0.0, 1.0 - total);

        for (int d = 0; d < draws; ++d)
        {
            const Object* chosen = nullptr;
            float prob = 0.f;
            if (!world.sampleLightForPoint(p, n, two_sided, source, chosen, prob))
            {
                observed[none_bin] += 1;
                continue;
            }
            size_t bin = env_bin;
            if (chosen != nullptr)
            {
                const auto it = bin_of.find(chosen);
                ASSERT_NE(it, bin_of.end());
                bin = it->second;
            }
            // The probability returned with a choice must match the density asked for separately.
            // The absolute part of the tolerance covers very small densities, the relative part
            // the larger ones.
            ASSERT_NEAR(prob, expected[bin], 1e-5 + 1e-4 * expected[bin]);
            observed[bin] += 1;
        }
        for (double& e : expected)
            e *= draws;
        const ChiSquareResult r = chiSquareTest(observed, expected);
        // Counts draws that landed in bins whose expected count is zero: an emitter with density 0
        // must never be chosen.
        EXPECT_EQ(r.impossible_observations, 0.0) << k;
        // With 100 separate tests, a plain level would reject a correct sampler by chance now and
        // then. The level is therefore divided among the points.
        EXPECT_GT(r.p_value, bonferroniLevel(points)) << k;
    }
}

TEST_F(WorldLights, ALoneEmitterIsChosenEverywhereWithTheProbabilityItsDensityGives)
{
    // One one-sided flat emitter facing up, no environment: in front of it and behind it, the
    // choice is certain, its density says so, and it takes one number as a walk would.
    world.addObject(objtest::makeObject(objtest::flatTriangles({0.5f}), {objtest::emitter(2.f)},
                                        Matrix3f::identity(), objtest::staticFrame(v4(0, 0, -3))));
    buildWorld();
    ASSERT_EQ(world.emitting_objects.size(), 1u);
    const Object* emitter = world.emitting_objects[0];
    struct Case
    {
        Vec4f p, n;
        bool two_sided;
    };
    const Case cases[] = {
        {v4(0, 0, 0, 1), v4(0, 0, -1), false},  // above it, facing it
        {v4(0, 0, 0, 1), v4(0, 0, 1), false},   // above it, facing away
        {v4(0, 0, -6, 1), v4(0, 0, 1), false},  // behind it, facing it
        {v4(0, 0, -6, 1), v4(0, 0, 1), true},   // behind it, two-sided
        {v4(5, 0, -3, 1), v4(-1, 0, 0), false}, // in its plane
    };
    for (const Case& c : cases)
    {
        // Two generators with the same seed give the same sequence. After the sampling call, one
        // number is thrown away from the twin; the next numbers agree if the call took exactly
        // one.
        MersenneTwister rng(5), twin(5);
        SampleSource source = randomSource(rng), twin_source = randomSource(twin);
        const Object* chosen = nullptr;
        float prob = 0.f;
        ASSERT_TRUE(world.sampleLightForPoint(c.p, c.n, c.two_sided, source, chosen, prob));
        EXPECT_EQ(chosen, emitter);
        // Exactly 1 even behind the emitter or in its plane, where it sends no light to the point.
        // With one light there is nothing to choose between, so its importance plays no part.
        EXPECT_EQ(prob, 1.f);
        EXPECT_EQ(world.lightPdfForHit(c.p, c.n, c.two_sided, emitter), prob);
        twin_source.next1D();
        EXPECT_EQ(source.next1D(), twin_source.next1D());
    }
}

TEST_F(WorldLights, NoEstimateOfEitherSideSplitsEvenly)
{
    // A black environment (E = 0) and one-sided flat emitters facing up, all below the point's
    // horizon (I = 0): the environment keeps the share 1/2 in sampling and in the densities.
    world.setEnvEmitter(uniformEnv(0.f));
    for (float x : {-2.f, 1.f, 3.f})
        world.addObject(objtest::makeObject(objtest::flatTriangles({0.5f}),
                                            {objtest::emitter(2.f)}, Matrix3f::identity(),
                                            objtest::staticFrame(v4(x, 0, -3))));
    buildWorld();
    ASSERT_EQ(world.emitting_objects.size(), 3u);
    const Vec4f p = v4(0, 0, 0, 1);
    const Vec4f up = v4(0, 0, 1);
    // Makes sure that the scene really produces the case under test, with both estimates exactly
    // zero. Otherwise the even split below would prove nothing.
    ASSERT_EQ(world.env_illuminance_one_sided[World::envTableIndex(up)], 0.f);
    ASSERT_EQ(world.light_tree.evalNodeImportances(p, up, false), 0.f);

    EXPECT_EQ(world.envLightPdf(p, up, false), 0.5f);
    // The emitters' half is not handed to the environment. Their densities are 0, so in that half
    // of the draws nothing is chosen.
    for (const Object* o : world.emitting_objects)
        EXPECT_EQ(world.lightPdfForHit(p, up, false, o), 0.f);

    MersenneTwister rng(21);
    SampleSource source = randomSource(rng);
    const int draws = 20000;
    int environment = 0;
    for (int d = 0; d < draws; ++d)
    {
        // Both outputs start with wrong values, an emitter and -1, so a successful call that
        // failed to write them would be caught.
        const Object* chosen = world.emitting_objects[0];
        float prob = -1.f;
        if (world.sampleLightForPoint(p, up, false, source, chosen, prob))
        {
            ASSERT_EQ(chosen, nullptr);
            ASSERT_EQ(prob, 0.5f);
            ++environment;
        }
    }
    // Binomial(20000, 1/2): five standard deviations are 354.
    EXPECT_NEAR(environment, draws / 2, 354);

    // Facing the emitters, their importance counts again and the shares follow it.
    const Vec4f down = v4(0, 0, -1);
    EXPECT_GT(world.light_tree.evalNodeImportances(p, down, false), 0.f);
    // The environment's estimate is still 0 while that of the emitters is now positive, so its
    // share drops from 1/2 to 0.
    EXPECT_EQ(world.envLightPdf(p, down, false), 0.f);
}

TEST_F(WorldLights, EmitterChoiceFollowsPower)
{
    world.setEnvEmitter(uniformEnv(1.f));
    world.addObject(sphereObject(v4(0, 0, 3, 1), 0.5, objtest::emitter(4.f)));
    world.addObject(sphereObject(v4(2, 1, 0, 1), 0.3, objtest::emitter(9.f)));
    buildWorld();
    ASSERT_EQ(world.emitter_selection_list.size(), 3u);
    std::vector<double> weights;
    double total = 0.0;
    for (const Object* o : world.emitter_selection_list)
        weights.push_back(o != nullptr ? o->getEmittedPower() : 0.0);
    // The environment is the last entry and weighs as much as all emitters together. With powers a
    // and b the total is 2(a + b), so the environment is chosen half the time.
    weights[2] = weights[0] + weights[1];
    for (double w : weights)
        total += w;

    MersenneTwister rng(2);
    SampleSource source = randomSource(rng);
    const int draws = 100000;
    std::vector<double> observed(3, 0.0), expected(3, 0.0);
    for (int d = 0; d < draws; ++d)
    {
        float prob = 0.f;
        const Object* o = world.sampleEmitter(source, prob);
        size_t bin = 0;
        // The loop needs no bound as long as sampleEmitter returns an entry of this list; null
        // matches the environment's entry.
        while (world.emitter_selection_list[bin] != o)
            ++bin;
        ASSERT_NEAR(prob, weights[bin] / total, 1e-5);
        observed[bin] += 1;
    }
    for (size_t i = 0; i < 3; ++i)
        expected[i] = draws * weights[i] / total;
    EXPECT_GT(chiSquareTest(observed, expected).p_value, 1e-4);
}

TEST_F(WorldLights, EnvironmentStartsLieOnTheDiscFacingTheScene)
{
    world.setEnvEmitter(uniformEnv(1.f));
    world.addObject(sphereObject(v4(1, 2, 2, 1), 1.0, objtest::plainMaterial()));
    buildWorld();
    const float R = world.world_radius;
    // The radius is measured from the origin to the far corner of the sphere's bounding box, (2,
    // 3, 3), which gives the square root of 22, about 4.69.
    EXPECT_NEAR(R, std::sqrt(4.f + 9.f + 9.f), 1e-4f);
    MersenneTwister rng(9);
    SampleSource source = randomSource(rng);
    SpectralVector wl;
    sampleWavelengths(wl, 0.3f);
    for (int i = 0; i < 500; ++i)
    {
        EnvEmissionStart start;
        Vec4f pos;
        const float area = world.sampleEnvEmission(context, source, wl, start, pos);
        // The start points are spread evenly over a disc of radius R. Its area is 22 pi, about
        // 69.1, and the density per area is the inverse of that, about 0.0145.
        EXPECT_NEAR(area, kPi * R * R, 1e-3 * area);
        EXPECT_NEAR(start.area_pdf, 1.0 / (kPi * R * R), 1e-6);
        // Points against the direction of travel, from the scene toward the environment. The disc
        // is centred at R * omega, so off is the position within the disc: it must be
        // perpendicular to omega and no longer than R.
        const Vec4f omega = v4(-start.dir[0], -start.dir[1], -start.dir[2]);
        const Vec4f off = v4(pos[0] - R * omega[0], pos[1] - R * omega[1], pos[2] - R * omega[2]);
        EXPECT_NEAR(objtest::dot(off, omega), 0.f, 1e-3f * R);
        EXPECT_LE(objtest::length(off), R * (1 + 1e-5f));
        EXPECT_EQ(pos[3], 1.f);
    }
}
} // namespace
