#include "renderer/integrators/MLTPathTracer.h"

#include "renderer/camera/Camera.h"
#include "renderer/film/Splatters.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/base/Ray.h"
#include "renderer/geometry/RectangleGeom.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/base/SampleSource.h"
#include "renderer/materials/Specular.h"
#include "renderer/integrators/PathTracerMaths.h"
#include "renderer/integrators/RegionSampler.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using objtest::v4;

namespace
{
using pathtest::diffuse;

// The horizontal film position (y = 0.5) of the point at x on the plane z = 0, seen by the
// Cornell box camera.
float filmX(float x)
{
    const float half_width = 6.8f * std::tan(0.5f * 19.5f * 3.14159265f / 180.f);
    return 0.5f + x / half_width * (128.f / 264.f);
}

class MLTPathTracerTest : public ::testing::Test, public pathtest::AimedPaths
{
protected:
    void SetUp() override
    {
        SobolTestSupport::ensureLoaded();
        scene.world.setCamera(cornell::makeCamera(scene.tasks));
        scene.settings.merging = false;
        scene.settings.vignetting = false;
        scene.settings.width = 256;
        scene.settings.height = 256;
    }

    pathtest::TestWorld scene;
    MersenneTwister rng{9u};
};
} // namespace

// With foreground alpha a path that reaches the background without a diffuse bounce adds
// nothing at all, also through a surface it crosses unchanged; after a diffuse bounce it adds
// its colour and an alpha splat.
TEST_F(MLTPathTracerTest, ForegroundAlphaKeepsOnlyPathsThatScatteredDiffusely)
{
    scene.world.setEnvEmitter(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0));
    scene.world.addObject(worldtest::sphereObject(v4(-0.5f, 1, 0, 1), 0.4, diffuse(0.6f)));
    scene.world.addObject(worldtest::sphereObject(
        v4(0.5f, 1, 0, 1), 0.4,
        new Specular(true, worldtest::absorbingMedium(2, 0.2f, 1.f), nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                     MaterialCommonSettings())));
    scene.settings.render_foreground_alpha = true;
    scene.build();
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    for (uint32_t seed = 1; seed <= 8; ++seed)
    {
        EXPECT_EQ(pathAt(tracer, 0.5f, 0.5f, seed).count, 0u) << "background";
        EXPECT_EQ(pathAt(tracer, filmX(0.5f), 0.5f, seed).count, 0u) << "clear sphere";
        const SplatList& lit = pathAt(tracer, filmX(-0.5f), 0.5f, seed);
        ASSERT_EQ(lit.count, 2u) << "diffuse sphere";
        EXPECT_EQ(lit.splats[0].target, 0u);
        EXPECT_GT(lit.splats[0].c1, 0.f);
        EXPECT_EQ(lit.splats[1].target, static_cast<uint32_t>(Splat::kAlphaTarget));
        EXPECT_GT(lit.splats[1].c0, 0.f);
    }
    // Without foreground alpha the background is colour like anything else.
    scene.settings.render_foreground_alpha = false;
    MLTPathTracer plain(scene.context, scene.world, rng, scene.settings);
    const SplatList& background = pathAt(plain, 0.5f, 0.5f);
    ASSERT_EQ(background.count, 1u);
    EXPECT_EQ(background.splats[0].target, 0u);
}

TEST_F(MLTPathTracerTest, RealtimeCapsTheDepthAtSixAndRestoresTheSettings)
{
    scene.build();
    for (const int32_t depth : {0, 3, 6, 64, 10000})
    {
        RendererSettings s = scene.settings;
        s.max_depth = depth;
        MLTPathTracer tracer(scene.context, scene.world, rng, s);
        EXPECT_EQ(tracer.maxDepth(), depth);
        tracer.setRealtime(true);
        EXPECT_EQ(tracer.maxDepth(), 6);
        tracer.setRealtime(false);
        EXPECT_EQ(tracer.maxDepth(), depth);
    }
}

// A tone mapper with a fixed white gives the clamp limit 2 x half white x "max_contribution";
// one that looks at the image gives none, so clamping never applies.
TEST_F(MLTPathTracerTest, MaxContributionFollowsTheToneMapper)
{
    scene.build();
    RendererSettings s = scene.settings;
    s.max_contribution = 10.f;
    s.tone_mapper = new LinearToneMapper(4.f);
    EXPECT_FLOAT_EQ(MLTPathTracer(scene.context, scene.world, rng, s).maxContribution(),
                    2.f * (0.5f / 4.f) * 10.f);
    s.tone_mapper = new ReinhardToneMapper(1.f, 1.f, 1.f);
    EXPECT_EQ(MLTPathTracer(scene.context, scene.world, rng, s).maxContribution(),
              std::numeric_limits<float>::infinity());
    MLTPathTracer tracer(scene.context, scene.world, rng, s);
    tracer.setMaxContribution(3.f);
    EXPECT_EQ(tracer.maxContribution(), 3.f);
}

// Clamped paths are scaled so that their largest colour value is the limit.
TEST_F(MLTPathTracerTest, ClampedContributionsStopAtTheLimit)
{
    scene.world.setEnvEmitter(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1e24f)), 0));
    scene.build();
    scene.settings.clamp_contributions = true;
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    tracer.setMaxContribution(2.f);
    const SplatList& list = pathAt(tracer, 0.5f, 0.5f);
    ASSERT_EQ(list.count, 1u);
    const Splat& s = list.splats[0];
    EXPECT_FLOAT_EQ(std::max(s.c0, std::max(s.c1, s.c2)), 2.f);
}

// Overlapping regions: positions are spread with one density over the union, and a position
// drawn from a region that a region of lower index also covers is refused.
TEST(RegionSamplerTest, OverlappingRegionsAreSampledOnceWithOneDensity)
{
    RendererSettings s;
    s.width = 100;
    s.height = 100;
    // In the splat frame (margin 4 of 108): x in [4, 54) and [29, 79), y in [4, 104) / 108.
    s.render_regions = {PixelRegion{0, 0, 50, 100}, PixelRegion{25, 0, 75, 100}};
    RegionSampler sampler;
    sampler.prepare(s);
    ASSERT_EQ(sampler.rects.size(), 2u);
    EXPECT_NEAR(sampler.regions_area, 2.f * (50.f / 108.f) * (100.f / 108.f), 1e-6f);
    EXPECT_NEAR(sampler.inverse_regions_area * sampler.regions_area, 1.f, 1e-6f);

    const int n = 100000;
    const int bins = 15; // over x in [4, 79) / 108, 5 pixels each
    std::vector<int> counts(bins, 0);
    int refused = 0;
    for (int i = 0; i < n; ++i)
    {
        float x, y;
        if (!sampler.sampleFilmPosition((i + 0.5f) / n, 0.5f, x, y))
        {
            ++refused;
            continue;
        }
        const float px = x * 108.f;
        ASSERT_GE(px, 4.f - 1e-3f);
        ASSERT_LT(px, 79.f + 1e-3f);
        EXPECT_FLOAT_EQ(y, (4.f + 0.5f * 100.f) / 108.f);
        counts[std::min(bins - 1, static_cast<int>((px - 4.f) / 5.f))] += 1;
        // Positions from the second region inside the first would have been refused.
        if (i >= n / 2)
        {
            EXPECT_GE(px, 54.f - 1e-3f);
        }
    }
    // The second region's overlapping half is refused: a quarter of all draws.
    EXPECT_NEAR(refused, n / 4, n / 1000);
    for (int b = 0; b < bins; ++b)
        EXPECT_NEAR(counts[b], n / 20, n / 1000) << "bin " << b;

    // Without regions the samples are the position.
    RegionSampler whole;
    whole.prepare(RendererSettings());
    float x, y;
    ASSERT_TRUE(whole.sampleFilmPosition(0.25f, 0.75f, x, y));
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(y, 0.75f);
    EXPECT_EQ(whole.regions_area, 1.f);
}

TEST_F(MLTPathTracerTest, RegionOverlapRefusalProducesNoSplats)
{
    scene.world.setEnvEmitter(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0));
    scene.settings.render_regions = {PixelRegion{0, 0, 128, 256}, PixelRegion{64, 0, 192, 256}};
    scene.build();
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    // u_x = 0.6 lies in the second region's first half, inside the first region.
    EXPECT_EQ(pathAt(tracer, 0.6f, 0.5f).count, 0u);
    EXPECT_EQ(pathAt(tracer, 0.9f, 0.5f).count, 1u);
    EXPECT_EQ(pathAt(tracer, 0.2f, 0.5f).count, 1u);
}

TEST(PathTracerMathsTest, KeepingTheHeroLaneMovesAllEnergyToLaneSeven)
{
    struct Case
    {
        float lanes[8];
    };
    const Case cases[] = {{{1, 1, 1, 1, 1, 1, 1, 1}},
                          {{0.5f, 2, 3, 0, 0, 0, 0, 0.25f}},
                          {{0, 0, 0, 0, 0, 0, 0, 0}}};
    for (const Case& c : cases)
    {
        SpectralVector t;
        for (int i = 0; i < 8; ++i)
            t[i] = c.lanes[i];
        pathmaths::keepHeroLane(t);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(t[i], 0.f);
        EXPECT_EQ(t[7], 8.f * c.lanes[7]);
    }
}

// The cosine-distributed receiver directions: a chi-square test of the density z / pi.
TEST(PathTracerMathsTest, ConcentricDirectionsAreCosineDistributed)
{
    MersenneTwister mt(4u);
    const stats::ChiSquareResult r = stats::directionChiSquareTest(
        [&](stats::Direction& d) {
            const Vec4f w = pathmaths::concentricCosineDirection(SampleSource::toUnit(mt.genrandInt32()),
                                                                 SampleSource::toUnit(mt.genrandInt32()));
            d.x = w.x[0];
            d.y = w.x[1];
            d.z = w.x[2];
            return true;
        },
        [](const stats::Direction& d) { return d.z > 0.0 ? d.z / 3.14159265358979 : 0.0; }, 200000,
        stats::SphereGrid());
    EXPECT_GT(r.p_value, 1e-4) << r.statistic;
    EXPECT_EQ(r.impossible_observations, 0.0);
}

// A path reading past the end of a short primary sample vector extends it with uniform
// values, keeping the given ones, and records the highest index read.
TEST_F(MLTPathTracerTest, PrimarySampleVectorIsExtendedAsThePathReadsIt)
{
    scene.world.addObject(worldtest::sphereObject(v4(0, 1, 0, 1), 0.8, diffuse(0.8f)));
    scene.world.setEnvEmitter(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0));
    scene.build();
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    PrimarySampleVector v;
    for (float x : {0.25f, 0.5f, 0.5f, 0.5f})
    {
        v.grow();
        v.values[v.count++] = x;
    }
    tracer.buildPath(nullptr, 0, &v, splats);
    ASSERT_GE(v.count, 6u);
    EXPECT_EQ(v.highest_used_index, static_cast<int32_t>(v.count) - 1);
    // The path hit the sphere and read on past the first six dimensions.
    EXPECT_GT(v.highest_used_index, 6);
    EXPECT_EQ(v.values[0], 0.25f);
    EXPECT_EQ(v.values[2], 0.5f);
    for (uint64_t i = 0; i < v.count; ++i)
    {
        EXPECT_GE(v.values[i], 0.f);
        EXPECT_LT(v.values[i], 1.f);
    }
    EXPECT_EQ(tracer.pathsTraced(), 1u);
}

// A uniform black-body environment seen directly: the film's XYZ, per unit of the camera's
// importance, is the band average of the black body against the colour-matching functions
// (black_body_band_average.py, from the published 5 nm table).
TEST_F(MLTPathTracerTest, BlackBodyEnvironmentGivesTheBandAverage)
{
    scene.world.setEnvEmitter(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new BlackBodySpectrum(5000.f, 1e-13f)), 0));
    scene.build();
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    const float importance =
        scene.world.camera_ptr->sampleCameraRay(Vec2f(0.5f, 0.5f), Vec2f(0.5f, 0.5f), false,
                                                false, 0.0, 1.f)
            .importance;
    pathtest::PathDriver driver(tracer, 3);
    pathtest::BatchMeans xyz[3];
    driver.run(4096, [&](const SplatList& list) {
        for (int c = 0; c < 3; ++c)
            xyz[c].add(pathtest::layerSum(list, c) / importance);
    });
    const double expected[3] = {4.3928092e-01, 4.4832970e-01, 3.8544039e-01};
    for (int c = 0; c < 3; ++c)
        // The path side looks up the nearest row of the renderer's table: within 0.5 %.
        EXPECT_NEAR(xyz[c].mean(), expected[c], 4.0 * xyz[c].standardError() + 5e-3 * expected[c])
            << "channel " << c;
}

// The error of the mean falls like 1 / sqrt(n) (or faster, with quasi-random points): the
// log-log slope of the RMSE against the exact value over three decades of path counts.
TEST_F(MLTPathTracerTest, ErrorFallsWithTheSquareRootOfThePathCount)
{
    const float rho = 0.5f, Le = 4.f, R = 0.5f, h = 2.f;
    scene.world.addObject(objtest::makeObject(new RectangleGeom(200.f, 200.f), {diffuse(rho)},
                                              Matrix3f::identity(),
                                              objtest::staticFrame(v4(-100, -100, 0))));
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, h, 1), R, diffuse(0.f, Le)));
    scene.build();
    const double exact = rho * Le * R * R / (h * h);
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    const Ray ray(v4(3, 0, 1, 1), objtest::unit(-3, 0, -1), 0.f);
    const int repeats = 16;
    std::vector<double> log_n, log_rmse;
    for (const int n : {4, 40, 400, 4000})
    {
        double sq = 0.0;
        for (int r = 0; r < repeats; ++r)
        {
            MersenneTwister mt(1000u + static_cast<uint32_t>(r) + 97u * static_cast<uint32_t>(n));
            SampleSource source;
            source.rng = &mt;
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
            {
                SpectralVector wavelengths;
                sampleWavelengths(wavelengths, source.freshValue());
                SpectralVector out;
                tracer.computeRadiance({}, wavelengths, ray, source, out, 0.0);
                sum += out.sum();
            }
            const double e = sum / n - exact;
            sq += e * e;
        }
        log_n.push_back(std::log(static_cast<double>(n)));
        log_rmse.push_back(0.5 * std::log(sq / repeats));
    }
    // Least-squares slope.
    double mx = 0, my = 0;
    for (size_t i = 0; i < log_n.size(); ++i)
    {
        mx += log_n[i];
        my += log_rmse[i];
    }
    mx /= log_n.size();
    my /= log_n.size();
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < log_n.size(); ++i)
    {
        sxy += (log_n[i] - mx) * (log_rmse[i] - my);
        sxx += (log_n[i] - mx) * (log_n[i] - mx);
    }
    EXPECT_LE(sxy / sxx, -0.45);
}

// The same environment through a splat batch and the default splatter into a small film: the
// pixels away from the film's last row and column (where tent neighbours fall off) hold the
// band average times the camera's importance times the paths per pixel.
TEST_F(MLTPathTracerTest, PathsReachTheFilmThroughTheSplatBatch)
{
    scene.world.setEnvEmitter(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new BlackBodySpectrum(5000.f, 1e-13f)), 0));
    const uint32_t w = 8, h = 8, m = 4, W = w + 2 * m, H = h + 2 * m;
    scene.settings.width = w;
    scene.settings.height = h;
    scene.build();
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    MasterBuffer film(W, H, 1, w, h, m, 1, {"main"}, false, {}, false, false, 0, false);
    FastSubpixelSplatter splatter;
    pathtest::PathDriver driver(tracer, 5);
    const uint64_t n = 8192;
    EXPECT_EQ(driver.renderToFilm(n, film, splatter, 100), n);
    const float importance =
        scene.world.camera_ptr->sampleCameraRay(Vec2f(0.5f, 0.5f), Vec2f(0.5f, 0.5f), false,
                                                false, 0.0, 1.f)
            .importance;
    const double per_pixel = 4.4832970e-01 * importance * static_cast<double>(n) / (W * H);
    const Image& y_image = film.getLayerBuffers().layers[0].image;
    double sum = 0.0;
    for (uint32_t y = 1; y + 1 < H; ++y)
        for (uint32_t x = 1; x + 1 < W; ++x)
            sum += y_image.getPixel(x, y).g;
    EXPECT_NEAR(sum / ((W - 2) * (H - 2)), per_pixel, 0.01 * per_pixel);
}

// Light reaches the layer of the emitter it came from: a white sphere under a layer-2 emitter
// and a layer-0 environment gets a splat for each of the two layers, and none for layer 1.
TEST_F(MLTPathTracerTest, LightIsSplatIntoItsEmittersLayer)
{
    scene.world.setEnvEmitter(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0));
    scene.world.addObject(worldtest::sphereObject(v4(0, 1, 0, 1), 0.5, diffuse(0.8f)));
    scene.world.addObject(worldtest::sphereObject(
        v4(0, 3, 0, 1), 0.5,
        diffuse(0.f, 5.f, MaterialCommonSettings(), 2)));
    scene.build();
    ASSERT_EQ(scene.world.getNumLayers(), 3);
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    ASSERT_EQ(tracer.numLayers(), 3u);
    int with_light[3] = {0, 0, 0};
    // Aimed at the white sphere's upper front (about (0, 1.4, 0.3)), which sees the emitter.
    for (uint32_t seed = 1; seed <= 64; ++seed)
    {
        const SplatList& list = pathAt(tracer, 0.5f, 0.33f, seed);
        for (uint64_t k = 0; k < list.count; ++k)
        {
            ASSERT_LT(list.splats[k].target, 3u);
            with_light[list.splats[k].target] += 1;
            EXPECT_GT(list.splats[k].c1, 0.f);
        }
    }
    EXPECT_GT(with_light[0], 32);
    EXPECT_EQ(with_light[1], 0);
    EXPECT_GT(with_light[2], 8);
}

// A receiver quad from the scene settings whose edges span no area receives nothing (rather
// than tracing from a normal that is not a number).
TEST_F(MLTPathTracerTest, ReceiverQuadWithoutAreaReceivesNothing)
{
    scene.world.setEnvEmitter(new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0));
    scene.build();
    struct Case
    {
        Vec3d i, j;
        uint64_t splats;
    };
    const Case cases[] = {{Vec3d(1, 0, 0), Vec3d(0, 1, 0), 8u},
                          {Vec3d(1, 0, 0), Vec3d(2, 0, 0), 0u},
                          {Vec3d(0, 0, 0), Vec3d(0, 1, 0), 0u}};
    for (const Case& c : cases)
    {
        RendererSettings s = scene.settings;
        s.receiver_quad = true;
        s.receiver_quad_i = c.i;
        s.receiver_quad_j = c.j;
        s.receiver_num_wavelength_buckets = 4;
        MLTPathTracer tracer(scene.context, scene.world, rng, s);
        const SplatList& list = pathAt(tracer, 0.5f, 0.5f);
        ASSERT_EQ(list.count, c.splats);
        for (uint64_t k = 0; k < list.count; ++k)
            EXPECT_TRUE(std::isfinite(list.splats[k].c0));
    }
}
