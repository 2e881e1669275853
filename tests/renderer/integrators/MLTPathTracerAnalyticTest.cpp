#include "renderer/integrators/MLTPathTracer.h"

#include "renderer/base/Ray.h"
#include "renderer/geometry/RectangleGeom.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/base/SampleSource.h"
#include "renderer/materials/Specular.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// Scenes whose radiance is known in closed form, each estimated along one ray by
// MLTPathTracer::computeRadiance with all three strategy settings.

using objtest::v4;

namespace
{
RefPtr<Material> diffuse(float albedo, float emission = 0.f, bool backface_emit = false)
{
    return pathtest::diffuse(albedo, emission,
                             MaterialCommonSettings(false, backface_emit, false, 1.f));
}

RefPtr<Material> glass(const RefPtr<Medium>& medium)
{
    return new Specular(true, medium, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, MaterialCommonSettings());
}

// A medium that neither absorbs nor scatters, of index ior; cauchy_b > 0 makes it dispersive.
// Media rank above the world's void medium (precedence 1), as the scene loader's do.
RefPtr<Medium> clearMedium(float ior, float cauchy_b = 0.f)
{
    return new BasicMedium("glass", 2,
                           new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))),
                           new UniformPhaseFunction(),
                           new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))),
                           ior, cauchy_b, 0.f, false);
}

using Strategy = MLTPathTracer::LightStrategy;
const Strategy kStrategies[] = {Strategy::MIS, Strategy::LightSamplingOnly,
                                Strategy::BSDFSamplingOnly};

const char* name(Strategy s)
{
    return s == Strategy::MIS ? "MIS" : s == Strategy::LightSamplingOnly ? "light only" : "BSDF only";
}

class MLTPathTracerAnalytic : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    void setUniformEnvironment(float radiance)
    {
        scene.world.setEnvEmitter(new IsotropicEnvEmitter(
            RefPtr<Spectrum>(new UniformSpectrum(radiance)), 0));
    }

    pathtest::BatchMeans radiance(MLTPathTracer& tracer, const Vec4f& origin, const Vec4f& dir,
                                  int n, uint32_t seed = 5489u)
    {
        return pathtest::rayRadiance(tracer, origin, dir, n, seed);
    }

    pathtest::TestWorld scene;
    MersenneTwister rng{7u};
};

void expectNear(const pathtest::BatchMeans& est, double expected, const char* what)
{
    // 4 standard errors, plus a small absolute margin for estimators that are exact.
    EXPECT_NEAR(est.mean(), expected, 4.0 * est.standardError() + 1e-4 * expected)
        << what << ": standard error " << est.standardError();
}
} // namespace

TEST_F(MLTPathTracerAnalytic, DiffuseSphereInUniformEnvironmentReflectsAlbedoTimesRadiance)
{
    const float rho = 0.6f, L = 2.f;
    setUniformEnvironment(L);
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, diffuse(rho)));
    scene.settings.merging = false;
    scene.build();
    for (Strategy s : kStrategies)
    {
        MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
        tracer.setLightStrategy(s);
        expectNear(radiance(tracer, v4(0, -5, 0.3f, 1), objtest::unit(0, 1, -0.06f), 20000),
                   rho * L, name(s));
        // A ray that misses the sphere sees the environment itself, exactly.
        const pathtest::BatchMeans miss = radiance(tracer, v4(0, -5, 2, 1), objtest::unit(0, 1, 0), 64);
        EXPECT_NEAR(miss.mean(), L, 1e-5) << name(s);
        EXPECT_NEAR(miss.standardError(), 0.0, 1e-6) << name(s);
    }
}

// Inside a closed sphere whose wall emits Le toward the inside and reflects rho, a path of
// depth limit D collects Le (1 + rho + ... + rho^(D + 1)): the camera-side hit, and one more
// term per allowed scatter, the last vertex's light sample included.
TEST_F(MLTPathTracerAnalytic, ClosedEmittingBoxGivesTheGeometricSumTruncatedAtTheDepthLimit)
{
    const float rho = 0.5f, Le = 1.f;
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, diffuse(rho, Le, true)));
    scene.settings.merging = false;
    scene.build();
    for (const int depth : {0, 1, 4})
        for (Strategy s : kStrategies)
        {
            RendererSettings settings = scene.settings;
            settings.max_depth = depth;
            MLTPathTracer tracer(scene.context, scene.world, rng, settings);
            tracer.setLightStrategy(s);
            double expected = 0.0;
            for (int k = 0; k <= depth + 1; ++k)
                expected += Le * std::pow(rho, k);
            const pathtest::BatchMeans est =
                radiance(tracer, v4(0.1f, 0.2f, 0, 1), objtest::unit(1, 0.3f, 0.2f), 12000);
            SCOPED_TRACE(testing::Message() << "depth " << depth);
            expectNear(est, expected, name(s));
        }
}

// A diffuse plane lit only by a black sphere of radius R emitting Le, whose centre is at
// height h above the point: radiance rho Le R^2 / h^2 there (the sphere's irradiance
// pi Le R^2 / h^2 times rho / pi).
TEST_F(MLTPathTracerAnalytic, PlaneUnderEmittingSphereReflectsTheSpheresIrradiance)
{
    const float rho = 0.5f, Le = 4.f, R = 0.5f, h = 2.f;
    RefPtr<Object> plane = objtest::makeObject(new RectangleGeom(200.f, 200.f), {diffuse(rho)},
                                               Matrix3f::identity(),
                                               objtest::staticFrame(v4(-100, -100, 0)));
    scene.world.addObject(plane);
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, h, 1), R, diffuse(0.f, Le)));
    scene.settings.merging = false;
    scene.build();
    const Vec4f origin = v4(3, 0, 1, 1);
    const Vec4f toward_foot = objtest::unit(-3, 0, -1);
    for (Strategy s : kStrategies)
    {
        MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
        tracer.setLightStrategy(s);
        expectNear(radiance(tracer, origin, toward_foot, s == Strategy::BSDFSamplingOnly ? 60000 : 8000),
                   rho * Le * R * R / (h * h), name(s));
    }
}

// The same plane under a small emitting sphere that sits in a dense absorbing ball: light
// reaches the point through the ball's medium up to the sphere's surface, so the point's
// radiance is (rho / pi) Le 2 pi times the integral over the sphere's directions of
// e^(-sigma l) cos a sin a da, l the way from the ball's boundary to the sphere. Light samples
// whose shadow rays stop just short of the emitter still take the medium's last stretch
// (about 2e-4 of the way, here 4% of the light), and the shadow rays, which enter the ball next
// to its lowest point, go on from there along their own line (a millimetre off, they hit the
// small sphere's side before the point they aim at).
TEST_F(MLTPathTracerAnalytic, ALightInAnAbsorbingMediumIsSeenThroughAllOfItsWay)
{
    const double rho = 0.5, Le = 2e16, R = 0.01, h = 2.0, sigma = 200.0;
    const double ball_bottom = h - R - 0.3, ball_radius = 3.0;
    const double ball_centre = ball_bottom + ball_radius;
    RefPtr<Object> plane = objtest::makeObject(new RectangleGeom(200.f, 200.f), {diffuse((float)rho)},
                                               Matrix3f::identity(),
                                               objtest::staticFrame(v4(-100, -100, 0)));
    scene.world.addObject(plane);
    scene.world.addObject(worldtest::sphereObject(
        v4(0, 0, (float)ball_centre, 1), ball_radius,
        glass(worldtest::absorbingMedium(2, (float)sigma, 1.f))));
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, (float)h, 1), R, diffuse(0.f, (float)Le)));
    scene.settings.merging = false;
    scene.build();

    // Along a direction at angle a from the vertical, the nearer root of |t w - c| = r for a
    // centre c straight above at height z.
    const auto nearRoot = [](double a, double z, double r) {
        return z * std::cos(a) - std::sqrt(r * r - z * z * std::sin(a) * std::sin(a));
    };
    const double a_max = std::asin(R / h);
    const int steps = 20000; // Simpson's rule, an even count
    double integral = 0.0;
    for (int i = 0; i <= steps; ++i)
    {
        const double a = a_max * i / steps;
        const double l = (i == steps ? h * std::cos(a) : nearRoot(a, h, R)) -
                         nearRoot(a, ball_centre, ball_radius);
        const double f = std::exp(-sigma * l) * std::cos(a) * std::sin(a);
        integral += f * (i == 0 || i == steps ? 1.0 : (i % 2 ? 4.0 : 2.0));
    }
    integral *= a_max / steps / 3.0;
    const double expected = 2.0 * rho * Le * integral; // (rho / pi) Le 2 pi integral

    const Vec4f origin = v4(3, 0, 1, 1);
    const Vec4f toward_foot = objtest::unit(-3, 0, -1);
    // The plane's own light sample alone: no scatter beyond it.
    RendererSettings settings = scene.settings;
    settings.max_depth = 0;
    for (Strategy s : {Strategy::MIS, Strategy::LightSamplingOnly})
    {
        MLTPathTracer tracer(scene.context, scene.world, rng, settings);
        tracer.setLightStrategy(s);
        expectNear(radiance(tracer, origin, toward_foot, 80000), expected, name(s));
    }
}

// Lossless glass, with or without dispersion, neither adds nor removes light from a uniform
// surrounding: every ray sees L.
TEST_F(MLTPathTracerAnalytic, ClearGlassSphereInUniformEnvironmentLooksLikeTheEnvironment)
{
    const float L = 1.5f;
    for (const float cauchy_b : {0.f, 0.02f})
    {
        pathtest::TestWorld glass_scene;
        glass_scene.world.setEnvEmitter(
            new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(L)), 0));
        glass_scene.world.addObject(
            worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, glass(clearMedium(1.5f, cauchy_b))));
        glass_scene.settings.merging = false;
        glass_scene.build();
        MLTPathTracer tracer(glass_scene.context, glass_scene.world, rng, glass_scene.settings);
        SCOPED_TRACE(testing::Message() << "Cauchy B " << cauchy_b);
        for (const float offset : {0.f, 0.5f, 0.95f})
            expectNear(radiance(tracer, v4(0, -5, offset, 1), objtest::unit(0, 1, 0), 4000), L,
                       "glass");
    }
}

// A sphere of radius R whose medium matches the outside index and absorbs sigma: the ray
// through its centre keeps L exp(-2 sigma R).
TEST_F(MLTPathTracerAnalytic, IndexMatchedAbsorbingSphereAttenuatesByBeersLaw)
{
    const float L = 1.f, sigma = 0.5f, R = 1.f;
    setUniformEnvironment(L);
    scene.world.addObject(
        worldtest::sphereObject(v4(0, 0, 0, 1), R, glass(worldtest::absorbingMedium(2, sigma, 1.f))));
    scene.settings.merging = false;
    scene.build();
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    expectNear(radiance(tracer, v4(0, -5, 0, 1), objtest::unit(0, 1, 0), 4000),
               L * std::exp(-2.f * sigma * R), "absorbing sphere");
}

// Camera rays pass objects marked invisible to the camera: along such a ray only the
// environment is seen, whatever the object's surface.
TEST_F(MLTPathTracerAnalytic, ObjectsInvisibleToTheCameraAreSeenThrough)
{
    const float L = 0.75f;
    setUniformEnvironment(L);
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, diffuse(0.9f), true));
    scene.settings.merging = false;
    scene.build();
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    const pathtest::BatchMeans est = radiance(tracer, v4(0, -5, 0, 1), objtest::unit(0, 1, 0), 64);
    EXPECT_NEAR(est.mean(), L, 1e-5);
    EXPECT_NEAR(est.standardError(), 0.0, 1e-6);
}

// A lossless double-faced pane (a closed sphere of thin glass) in a uniform surrounding keeps
// every ray at L, the light that crosses the sheet included.
TEST_F(MLTPathTracerAnalytic, LosslessThinGlassLooksLikeTheEnvironment)
{
    const float L = 1.25f;
    setUniformEnvironment(L);
    RefPtr<Material> pane(new ArchGlass(clearMedium(1.5f), nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, 0, false, MaterialCommonSettings()));
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, pane));
    scene.settings.merging = false;
    scene.build();
    MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
    for (const float offset : {0.f, 0.7f})
        expectNear(radiance(tracer, v4(0, -5, offset, 1), objtest::unit(0, 1, 0), 4000), L,
                   "thin glass");
}

namespace
{
// A diffuse surface at which the path tracer takes no light sample: everything but that
// answer is the wrapped Diffuse's.
class UnsampledDiffuse final : public Material
{
public:
    explicit UnsampledDiffuse(const RefPtr<Material>& inner_)
        : Material(MaterialCommonSettings(), DiffuseType, nullptr, false, false, false, false,
                   false, false, false, false, false, true),
          inner(inner_)
    {
    }
    void evaluateBSDF(ThreadContext& c, const EvaluateBSDFArgs& args, const FullHitInfo& hit,
                      const Vec4f& a, const Vec4f& b, const SpectralVector& w, bool reverse,
                      EvalBSDFResults& out) const override
    {
        inner->evaluateBSDF(c, args, hit, a, b, w, reverse, out);
    }
    bool scatter(ThreadContext& c, const ScatterArgs& args, SampleSource& s, const FullHitInfo& hit,
                 const SpectralVector& w, const Vec4f& d, bool adjoint, bool reverse,
                 ScatterResults& out) const override
    {
        return inner->scatter(c, args, s, hit, w, d, adjoint, reverse, out);
    }
    std::string getName() const override { return "UnsampledDiffuse"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return false; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }
    void getBumpDerivatives(const DisplaceEvalContext&, float& da, float& db) const override
    {
        da = db = 0.f;
    }
    float evalDisplacement(const DisplaceEvalContext&) const override { return 0.f; }
    bool displacementUsesTexture(const DUErrorQuery&) const override { return false; }
    void evalEmission(ThreadContext&, const FullHitInfo&, const Vec4f&, const SpectralVector&,
                      SpectralVector& radiance_out, int32_t& layer_out) const override
    {
        radiance_out = SpectralVector(0.f);
        layer_out = 0;
    }
    bool getConstantEmittedPower(float& power_out) const override
    {
        power_out = 0.f;
        return true;
    }
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override
    {
        return inner->getAlbedoParameter();
    }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override { return nullptr; }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override { return nullptr; }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext&) const override
    {
        return Vec4f(0.f, 0.f, 1.f, 0.f);
    }
    std::string getUniqueGPUName() const override { return "unsampled_diffuse"; }

private:
    RefPtr<Material> inner;
};
} // namespace

// Where no light is sampled, the light a scattered ray finds has no other strategy to share
// with: the plane under the emitting sphere keeps its radiance in every mode.
TEST_F(MLTPathTracerAnalytic, SurfacesWithoutLightSamplingKeepTheLightTheyFind)
{
    const float rho = 0.5f, Le = 4.f, R = 0.5f, h = 2.f;
    scene.world.addObject(objtest::makeObject(
        new RectangleGeom(200.f, 200.f), {RefPtr<Material>(new UnsampledDiffuse(diffuse(rho)))},
        Matrix3f::identity(), objtest::staticFrame(v4(-100, -100, 0))));
    scene.world.addObject(worldtest::sphereObject(v4(0, 0, h, 1), R, diffuse(0.f, Le)));
    scene.settings.merging = false;
    scene.build();
    for (Strategy s : kStrategies)
    {
        MLTPathTracer tracer(scene.context, scene.world, rng, scene.settings);
        tracer.setLightStrategy(s);
        expectNear(radiance(tracer, v4(3, 0, 1, 1), objtest::unit(-3, 0, -1), 30000),
                   rho * Le * R * R / (h * h), name(s));
    }
}
