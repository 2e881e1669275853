#include "renderer/integrators/MLTPathTracer.h"

#include "renderer/base/Ray.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/base/SampleSource.h"
#include "renderer/materials/Specular.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Light sampling alone, direction sampling alone and their combination estimate the same
// integral: if the weights of either strategy were wrong (a light chosen with one probability
// and weighted with another, a missing strategy at some vertex kind), the three would part.

using objtest::v4;
using Strategy = MLTPathTracer::LightStrategy;

namespace
{
const Strategy kStrategies[] = {Strategy::MIS, Strategy::LightSamplingOnly,
                                Strategy::BSDFSamplingOnly};

const char* name(Strategy s)
{
    return s == Strategy::MIS ? "MIS" : s == Strategy::LightSamplingOnly ? "light only" : "BSDF only";
}

using pathtest::diffuse;

// A surface of index 1 that bounds a medium: rays cross it unchanged.
RefPtr<Material> mediumBoundary(const RefPtr<Medium>& medium)
{
    return new Specular(true, medium, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, MaterialCommonSettings());
}

RefPtr<Medium> scatteringMedium(float sigma_a, float sigma_s)
{
    return new BasicMedium(
        "fog", 2, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new HenyeyGreensteinPhaseFunction(new UniformSpectrum(0.3f)),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_s))), 1.f, 0.f,
        sigma_a + sigma_s, false);
}

// Per-strategy estimates of a few quantities of one scene.
struct Estimates
{
    std::vector<pathtest::BatchMeans> values;
};

void expectAgreement(const std::vector<Estimates>& by_strategy, const char* what)
{
    for (size_t q = 0; q < by_strategy[0].values.size(); ++q)
    {
        const pathtest::BatchMeans& mis = by_strategy[0].values[q];
        EXPECT_GT(mis.mean(), 0.0) << what << " quantity " << q;
        for (size_t s = 1; s < by_strategy.size(); ++s)
        {
            const pathtest::BatchMeans& other = by_strategy[s].values[q];
            EXPECT_TRUE(pathtest::agree(mis, other))
                << what << " quantity " << q << ": MIS " << mis.mean() << " +- "
                << mis.standardError() << ", " << name(kStrategies[s]) << " " << other.mean()
                << " +- " << other.standardError();
        }
    }
}

class MLTPathTracerStrategies : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    // Per-strategy estimates from the paths of buildPath over n quasi-random sample points
    // (n_bsdf for direction sampling alone); per_path(splats, estimates) adds a path's values.
    template <class PerPath>
    std::vector<Estimates> fromSamplePoints(pathtest::TestWorld& scene, int32_t seed, uint64_t n,
                                            uint64_t n_bsdf, size_t quantities,
                                            PerPath&& per_path)
    {
        std::vector<Estimates> result;
        for (Strategy s : kStrategies)
        {
            MersenneTwister rng(3u);
            MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
            tracer.setLightStrategy(s);
            pathtest::PathDriver driver(tracer, seed);
            Estimates e;
            e.values.resize(quantities);
            driver.run(s == Strategy::BSDFSamplingOnly ? n_bsdf : n,
                       [&](const SplatList& splats) { per_path(splats, e); });
            result.push_back(e);
        }
        return result;
    }

    // Radiance along each ray, by computeRadiance from fresh pseudo-random numbers.
    std::vector<Estimates> alongRays(pathtest::TestWorld& scene, const std::vector<Ray>& rays,
                                     int n)
    {
        std::vector<Estimates> result;
        for (Strategy s : kStrategies)
        {
            MersenneTwister rng(11u);
            MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
            tracer.setLightStrategy(s);
            Estimates e;
            for (const Ray& ray : rays)
            {
                MersenneTwister mt(5489u);
                SampleSource source;
                source.rng = &mt;
                pathtest::BatchMeans est;
                for (int i = 0; i < n; ++i)
                {
                    SpectralVector wavelengths;
                    sampleWavelengths(wavelengths, source.freshValue());
                    SpectralVector out;
                    tracer.computeRadiance({}, wavelengths, ray, source, out, 0.0);
                    est.add(out.sum());
                }
                e.values.push_back(est);
            }
            result.push_back(e);
        }
        return result;
    }
};
} // namespace

// The Cornell box film, summed over the four quadrants of the image, from the camera paths of
// buildPath.
TEST_F(MLTPathTracerStrategies, CornellBoxFilmAgrees)
{
    pathtest::TestWorld scene;
    cornell::Scene box = cornell::makeScene(scene.tasks);
    for (const RefPtr<Object>& o : box.objects)
        scene.world.addObject(o);
    scene.world.setCamera(box.camera);
    scene.settings.merging = false;
    scene.settings.width = static_cast<int32_t>(cornell::kImageWidth);
    scene.settings.height = static_cast<int32_t>(cornell::kImageHeight);
    scene.settings.max_depth = cornell::kMaxDepth;
    scene.settings.vignetting = cornell::kVignetting;
    scene.build();

    const std::vector<Estimates> by_strategy = fromSamplePoints(
        scene, 17, 8000, 24000, 4, [](const SplatList& splats, Estimates& e) {
            for (int q = 0; q < 4; ++q)
            {
                const float x0 = 0.5f * (q % 2), y0 = 0.5f * (q / 2);
                e.values[q].add(pathtest::layerSum(splats, 1, x0, y0, x0 + 0.5f, y0 + 0.5f));
            }
        });
    expectAgreement(by_strategy, "Cornell box");
}

// A closed diffuse sphere around a small emitting sphere: nearly all light arrives after
// several bounces.
TEST_F(MLTPathTracerStrategies, ClosedDiffuseBoxAroundASmallLightAgrees)
{
    pathtest::TestWorld scene;
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, diffuse(0.7f)));
    scene.world.addObject(worldtest::sphereObject(v4(0.3f, 0, 0, 1), 0.1, diffuse(0.f, 10.f)));
    scene.settings.merging = false;
    scene.build();
    const std::vector<Ray> rays = {Ray(v4(-0.5f, 0, 0, 1), objtest::unit(-1, 0.2f, 0.1f), 0.f),
                                   Ray(v4(0, 0.5f, 0, 1), objtest::unit(0.2f, 1, -0.3f), 0.f)};
    expectAgreement(alongRays(scene, rays, 12000), "closed box");
}

// A ball of scattering medium behind an index-1 boundary, lit by an emitting sphere and the
// environment: medium vertices choose lights, and escaping paths and hit lights weight them,
// with the same probabilities.
TEST_F(MLTPathTracerStrategies, ScatteringMediumAgrees)
{
    pathtest::TestWorld scene;
    scene.world.setEnvEmitter(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(0.5f)), 0));
    scene.world.addObject(worldtest::sphereObject(
        v4(0, 0, 0, 1), 1.0, mediumBoundary(scatteringMedium(0.2f, 1.5f))));
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, 2.f, 1), 0.4, diffuse(0.f, 8.f)));
    scene.settings.merging = false;
    scene.build();
    const std::vector<Ray> rays = {Ray(v4(0, -4, 0, 1), objtest::unit(0, 1, 0), 0.f),
                                   Ray(v4(-4, 0, 0.5f, 1), objtest::unit(1, 0, 0), 0.f)};
    expectAgreement(alongRays(scene, rays, 9000), "scattering medium");
}

// The same ball with a fast-SSS medium: a path leaves its first scattering event inside
// straight for the boundary, attenuated as the approximation has it, and the light sample taken
// at the event sees the same attenuation on its way out.
TEST_F(MLTPathTracerStrategies, FastSSSMediumAgrees)
{
    pathtest::TestWorld scene;
    const float sigma_a = 0.2f, sigma_s = 5.f;
    const RefPtr<Medium> medium(new BasicMedium(
        "skin", 2, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new HenyeyGreensteinPhaseFunction(new UniformSpectrum(0.f)),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_s))), 1.f, 0.f,
        sigma_a + sigma_s, true));
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, mediumBoundary(medium)));
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, 2.f, 1), 0.4, diffuse(0.f, 8.f)));
    scene.settings.merging = false;
    scene.build();
    const std::vector<Ray> rays = {Ray(v4(0, -4, 0, 1), objtest::unit(0, 1, 0), 0.f),
                                   Ray(v4(-4, 0, 0.5f, 1), objtest::unit(1, 0, 0), 0.f)};
    expectAgreement(alongRays(scene, rays, 9000), "fast-SSS medium");
}

// Paths leaving the receiver quad: its own light sample and the first hit weight the lights
// with one choice, made at the start point.
TEST_F(MLTPathTracerStrategies, ReceiverModeAgrees)
{
    pathtest::TestWorld scene;
    scene.world.setEnvEmitter(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(0.25f)), 0));
    scene.world.addObject(worldtest::sphereObject(v4(0.5f, 0.5f, 1.5f, 1), 0.3, diffuse(0.f, 6.f)));
    scene.world.addObject(worldtest::sphereObject(v4(-0.5f, 0.5f, 0.8f, 1), 0.3, diffuse(0.8f)));
    scene.settings.merging = false;
    scene.settings.receiver_quad = true;
    scene.settings.receiver_quad_pos = Vec3d(0, 0, 0);
    scene.settings.receiver_quad_i = Vec3d(1, 0, 0);
    scene.settings.receiver_quad_j = Vec3d(0, 1, 0);
    scene.settings.receiver_num_wavelength_buckets = 8;
    scene.build();

    const std::vector<Estimates> by_strategy = fromSamplePoints(
        scene, 23, 12000, 12000, 1, [](const SplatList& splats, Estimates& e) {
            ASSERT_EQ(splats.count, 8u);
            double sum = 0.0;
            for (uint64_t k = 0; k < splats.count; ++k)
            {
                const Splat& sp = splats.splats[k];
                EXPECT_GE(sp.target, static_cast<uint32_t>(Splat::kSpectralTargetBase));
                EXPECT_LT(sp.target, Splat::kSpectralTargetBase + 8u);
                EXPECT_EQ(sp.c0, sp.c1);
                EXPECT_EQ(sp.c0, sp.c2);
                sum += sp.c0;
            }
            e.values[0].add(sum);
        });
    expectAgreement(by_strategy, "receiver");
}

// Thin glass between a light and a diffuse floor: a single-faced sheet, and a closed
// double-faced pane of dense absorbing glass (whose medium has a phase function that never
// scatters). Paths pass the glass straight on at its own odds, and shadow rays see through it
// with the same transmittance and chance of passing; with max depth 1 the glass lies after
// the last vertex of most paths that reach the light, and passing it makes no vertex.
TEST_F(MLTPathTracerStrategies, ThinGlassAgrees)
{
    for (const bool single : {true, false})
    {
        pathtest::TestWorld scene;
        scene.world.addObject(worldtest::sphereObject(v4(0, 0, 1.7f, 1), 0.5, diffuse(0.f, 4.f)));
        RefPtr<RayMesh> floor = cornell::detail::newMesh("floor");
        cornell::detail::addQuad(*floor, Vec3f(-5, -5, 0), Vec3f(5, -5, 0), Vec3f(5, 5, 0),
                                 Vec3f(-5, 5, 0), Vec3f(0, 0, 1), 0);
        scene.world.addObject(cornell::detail::object(floor, {diffuse(0.8f)}));
        RefPtr<Material> glass(new ArchGlass(worldtest::absorbingMedium(7, 4.f, 2.f), nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, 0, single,
                                             MaterialCommonSettings()));
        const Vec3f lo(-2.f, -2.f, 1.f), hi(2.f, 2.f, 1.1f);
        scene.world.addObject(cornell::detail::object(
            cornell::detail::box("glass", lo, hi, single ? 2 : -1), {glass}));
        scene.settings.merging = false;
        scene.settings.max_depth = 1;
        scene.build();
        const std::vector<Ray> rays = {Ray(v4(0, -2, 0.5f, 1), objtest::unit(0, 1, -0.3f), 0.f),
                                       Ray(v4(0.3f, 0, 0.5f, 1), objtest::unit(0, 0, -1), 0.f)};
        expectAgreement(alongRays(scene, rays, 40000), single ? "single-faced glass" : "pane");
    }
}
