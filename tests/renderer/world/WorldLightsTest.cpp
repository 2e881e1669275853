#include "renderer/world/World.h"

#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/SampleSource.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/world/SampleWavelengths.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"
#include "foundation/MersenneTwister.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace worldtest;
using namespace stats;

namespace
{
const double kPi = 3.14159265358979323846;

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

    SampleSource randomSource(MersenneTwister& rng)
    {
        SampleSource source;
        source.rng = &rng;
        return source;
    }
};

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
    world.buildEnvIlluminanceTables(context, log, tasks);

    // The environment's luminance, averaged over the wavelength draw.
    double L = 0.0;
    const int n = 1 << 14;
    for (int i = 0; i < n; ++i)
    {
        SpectralVector wl;
        sampleWavelengths(wl, (i + 0.5f) / n);
        L += spectrumLuminanceVector(wl, SpectralVector(2.f));
    }
    L /= n;
    EXPECT_NEAR(world.env_scale * L, v, v * 1e-3);

    // Scaled to luminance v: pi v on one side, 2 pi v on both.
    for (int i = 0; i < 384; ++i)
    {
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
    EXPECT_EQ(world.emitter_selection_list[0], nullptr);
    EXPECT_EQ(world.env_selection_probability, 1.f);
    MersenneTwister rng(3);
    SampleSource source = randomSource(rng);
    float prob = 0.f;
    EXPECT_EQ(world.sampleEmitter(source, prob), nullptr);
    EXPECT_EQ(prob, 1.f);
    RefPtr<Object> outsider = sphereObject(v4(0, 0, 0, 1), 1.0, objtest::plainMaterial());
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
    EXPECT_EQ(world.emitter_distribution.cdf[1], 0.5f);
    EXPECT_FLOAT_EQ(world.env_selection_probability, 0.5f);
    EXPECT_FLOAT_EQ(world.objects[0]->getEmitterInfo()->selection_probability, 0.5f);
}

TEST_F(WorldLights, ExitPortalsKeepTheEnvironmentOutOfDirectSampling)
{
    world.setEnvEmitter(uniformEnv(1.f));
    world.addObject(sphereObject(v4(0, 0, 3, 1), 0.5, objtest::emitter(4.f)));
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
        if (world.sampleLightForPoint(v4(0, 0, 0, 1), v4(0, 0, 1), false, source, chosen, prob))
        {
            EXPECT_NE(chosen, nullptr);
        }
    }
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
    world.setEnvEmitter(uniformEnv(0.05f));
    world.addObject(sphereObject(v4(0, 0, 3, 1), 0.5, objtest::emitter(4.f)));
    world.addObject(sphereObject(v4(2, 1, 0, 1), 0.3, objtest::emitter(9.f)));
    world.addObject(sphereObject(v4(-3, -1, 1, 1), 1.0, objtest::emitter(1.f)));
    world.addObject(sphereObject(v4(0, 0, 0, 1), 0.2, objtest::plainMaterial()));
    buildWorld();
    ASSERT_EQ(world.emitting_objects.size(), 3u);

    MersenneTwister rng(11);
    SampleSource source = randomSource(rng);
    const int points = 20;
    const int draws = 10000;
    for (int k = 0; k < points; ++k)
    {
        const Vec4f p = v4(4 * MersenneTwister::unitFloat(rng.genrandInt32()) - 2, 4 * MersenneTwister::unitFloat(rng.genrandInt32()) - 2,
                           4 * MersenneTwister::unitFloat(rng.genrandInt32()) - 2, 1);
        const float z = 2 * MersenneTwister::unitFloat(rng.genrandInt32()) - 1, phi = 6.2831853f * MersenneTwister::unitFloat(rng.genrandInt32());
        const Vec4f n = v4(std::sqrt(1 - z * z) * std::cos(phi),
                           std::sqrt(1 - z * z) * std::sin(phi), z);
        const bool two_sided = (k % 2) == 1;

        std::vector<double> expected(4, 0.0), observed(4, 0.0);
        double total = 0.0;
        for (size_t e = 0; e < 3; ++e)
        {
            expected[e] = world.lightPdfForHit(p, n, two_sided, world.emitting_objects[e]);
            total += expected[e];
        }
        expected[3] = world.envLightPdf(p, n, two_sided);
        total += expected[3];
        ASSERT_NEAR(total, 1.0, 1e-4) << k;

        for (int d = 0; d < draws; ++d)
        {
            const Object* chosen = nullptr;
            float prob = 0.f;
            ASSERT_TRUE(world.sampleLightForPoint(p, n, two_sided, source, chosen, prob));
            size_t bin = 3;
            for (size_t e = 0; e < 3; ++e)
                if (chosen == world.emitting_objects[e])
                    bin = e;
            ASSERT_NEAR(prob, expected[bin], 1e-5 + 1e-4 * expected[bin]);
            observed[bin] += 1;
        }
        for (double& e : expected)
            e *= draws;
        const ChiSquareResult r = chiSquareTest(observed, expected);
        EXPECT_EQ(r.impossible_observations, 0.0);
        EXPECT_GT(r.p_value, bonferroniLevel(points)) << k;
    }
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
        EXPECT_NEAR(area, kPi * R * R, 1e-3 * area);
        EXPECT_NEAR(start.area_pdf, 1.0 / (kPi * R * R), 1e-6);
        const Vec4f omega = v4(-start.dir[0], -start.dir[1], -start.dir[2]);
        const Vec4f off = v4(pos[0] - R * omega[0], pos[1] - R * omega[1], pos[2] - R * omega[2]);
        EXPECT_NEAR(objtest::dot(off, omega), 0.f, 1e-3f * R);
        EXPECT_LE(objtest::length(off), R * (1 + 1e-5f));
        EXPECT_EQ(pos[3], 1.f);
    }
}
} // namespace
