#include "renderer/integrators/BidirPathTracer.h"

#include "renderer/film/Splatter.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/camera/OrthographicCamera.h"
#include "renderer/camera/SphericalCamera.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/Specular.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/base/PrimarySampleVector.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/world/SectionPlane.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/world/WorldTestSupport.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

const double kPi = 3.14159265358979323846;

float dot3(const Vec4f& a, const Vec4f& b)
{
    return a.x[0] * b.x[0] + a.x[1] * b.x[1] + a.x[2] * b.x[2];
}

RefPtr<SpectrumMatParameter> uniform(float v)
{
    return RefPtr<SpectrumMatParameter>(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(v))));
}

RefPtr<Material> diffuse(float albedo, float emission, bool backface_emit)
{
    return RefPtr<Material>(new Diffuse(uniform(albedo), nullptr, nullptr,
                                        emission > 0.f ? uniform(emission) : nullptr, nullptr,
                                        nullptr, 0, false,
                                        MaterialCommonSettings(false, backface_emit, false, 1.f)));
}

RefPtr<Material> specular(bool transparent)
{
    return RefPtr<Material>(new Specular(transparent, worldtest::absorbingMedium(5, 0.f, 1.5f),
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                         nullptr, nullptr, nullptr, MaterialCommonSettings()));
}

RefPtr<Material> mirror() { return specular(false); }

// A pinhole-like thin-lens camera at pos looking along +y (up +z) with a square sensor.
RefPtr<Camera> squareCamera(TaskManager& tasks, const Vec4f& pos)
{
    TransformPath::KeyFrameArray frames;
    frames.resize(1);
    frames[0] = TransformPath::KeyFrame(0.0, pos, Vec4f(0, 0, 0, 1));
    return RefPtr<Camera>(new ThinLensCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false,
                                             new CircularAperture(RefPtr<Map2D>(), tasks), 1e-4,
                                             5.0, 0.03, 0.03, 0.03, 0.03, 0.03, 1.0, "", 0, 0,
                                             false, false));
}

// The other camera models at pos looking along +y (up +z): a 1 x 1 orthographic window, or the
// spherical view of a W x H image with a margin of M pixels.
RefPtr<Camera> orthographicCamera(const Vec4f& pos)
{
    TransformPath::KeyFrameArray frames;
    frames.resize(1);
    frames[0] = TransformPath::KeyFrame(0.0, pos, Vec4f(0, 0, 0, 1));
    return RefPtr<Camera>(
        new OrthographicCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), 1.f, 1.f, 1.f, 1.f, 1.f));
}

RefPtr<Camera> sphericalCamera(const Vec4f& pos, double W, double H, double M)
{
    TransformPath::KeyFrameArray frames;
    frames.resize(1);
    frames[0] = TransformPath::KeyFrame(0.0, pos, Vec4f(0, 0, 0, 1));
    return RefPtr<Camera>(new SphericalCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), 1.0, W, H, M));
}

// A sphere that moves by a millimetre along +x over the exposure.
RefPtr<Object> movingSphere(double radius, const RefPtr<Material>& material)
{
    const std::vector<TransformPath::KeyFrame> frames = {
        TransformPath::KeyFrame(Vec4f(0.f, 0.f, 0.f, 0.f), Vec4f(0.f, 0.f, 0.f, 1.f), 0.0),
        TransformPath::KeyFrame(Vec4f(1e-3f, 0.f, 0.f, 0.f), Vec4f(0.f, 0.f, 0.f, 1.f), 1.0)};
    return RefPtr<Object>(new Object(RefPtr<Geometry>(new RaySphere(Vec4f(0, 0, 0, 1), radius)),
                                     Matrix3f::identity(), frames, {material},
                                     std::vector<MaterialEmissionScale>(),
                                     std::vector<const IESData*>(), false));
}

// A built world with one tracer over it.
struct Scene
{
    Scene() : tasks(1), rng(7) { SobolTestSupport::ensureLoaded(); }

    void build(int32_t max_depth, bool vignetting)
    {
        settings.merging = false;
        settings.max_depth = max_depth;
        settings.vignetting = vignetting;
        settings.width = 256;
        settings.height = 256;
        settings.super_sample_factor = 1;
        world.settings = settings;
        world.build(context, "", "", "", 256.0, settings, &log, tasks, nullptr);
        tracer.reset(new BidirPathTracer(context, world, rng, settings));
    }

    TaskManager tasks;
    World world;
    ThreadContext context;
    BufferedPrintOutput log;
    RendererSettings settings;
    MersenneTwister rng;
    std::unique_ptr<BidirPathTracer> tracer;
};

void addCornell(Scene& scene)
{
    cornell::Scene cb = cornell::makeScene(scene.tasks, true);
    for (const RefPtr<Object>& o : cb.objects)
        scene.world.addObject(o);
    scene.world.setCamera(RefPtr<Camera>(cb.camera.getPointer()));
}

// One path from six fresh primary samples (the tracer draws the rest from its own generator).
void buildRandomPath(PathBuilder& tracer, MersenneTwister& mt, SplatList& splats)
{
    float u[6];
    for (float& v : u)
        v = SampleSource::toUnit(mt.genrandInt32());
    tracer.buildPath(u, 6, nullptr, splats);
}

// The Y of every splat, summed per cell of a bins x bins grid over the film and per batch.
struct FilmEstimate
{
    int bins = 0;
    std::vector<double> mean, error; // per cell, per path
    double total = 0.0, total_error = 0.0;
};

// With a clip rectangle the cells cover it alone and splats outside it are counted apart. With
// keep_path, only the paths it keeps (asked after each is built) count.
FilmEstimate render(PathBuilder& tracer, int paths, uint32_t seed, int bins,
                    const NormalisedRegion* clip = nullptr, int* outside_out = nullptr,
                    const std::function<bool()>& keep_path = nullptr)
{
    const NormalisedRegion whole{0.f, 0.f, 1.f, 1.f};
    const NormalisedRegion& r = clip ? *clip : whole;
    int outside = 0;
    const int batches = 16;
    const int cells = bins * bins;
    std::vector<std::vector<double>> sums(batches, std::vector<double>((size_t)cells + 1, 0.0));
    MersenneTwister mt(seed);
    SplatList splats;
    for (int i = 0; i < paths; ++i)
    {
        buildRandomPath(tracer, mt, splats);
        if (keep_path && !keep_path())
            continue;
        std::vector<double>& b = sums[(size_t)i * batches / paths];
        for (uint64_t k = 0; k < splats.count; ++k)
        {
            const Splat& s = splats.splats[k];
            EXPECT_TRUE(s.x >= 0.f && s.x < 1.f && s.y >= 0.f && s.y < 1.f) << s.x << ", " << s.y;
            EXPECT_TRUE(std::isfinite(s.c0) && std::isfinite(s.c1) && std::isfinite(s.c2));
            if (s.target >= Splat::kAlphaTarget)
                continue;
            if (!(s.x >= r.x0 && s.x < r.x1 && s.y >= r.y0 && s.y < r.y1))
            {
                ++outside;
                continue;
            }
            const int x = std::min(bins - 1, (int)((s.x - r.x0) / (r.x1 - r.x0) * bins));
            const int y = std::min(bins - 1, (int)((s.y - r.y0) / (r.y1 - r.y0) * bins));
            b[(size_t)(y * bins + x)] += s.c1;
            b[(size_t)cells] += s.c1;
        }
    }
    if (outside_out)
        *outside_out = outside;
    FilmEstimate image;
    image.bins = bins;
    image.mean.assign((size_t)cells, 0.0);
    image.error.assign((size_t)cells, 0.0);
    const double per_batch = (double)paths / batches;
    for (int c = 0; c <= cells; ++c)
    {
        double m = 0.0, m2 = 0.0;
        for (int b = 0; b < batches; ++b)
        {
            const double v = sums[(size_t)b][(size_t)c] / per_batch;
            m += v;
            m2 += v * v;
        }
        m /= batches;
        const double var = std::max(0.0, (m2 / batches - m * m) * batches / (batches - 1.0));
        const double err = std::sqrt(var / batches);
        if (c < cells)
        {
            image.mean[(size_t)c] = m;
            image.error[(size_t)c] = err;
        }
        else
        {
            image.total = m;
            image.total_error = err;
        }
    }
    return image;
}

FilmEstimate sum(const FilmEstimate& a, const FilmEstimate& b)
{
    FilmEstimate r = a;
    for (size_t c = 0; c < a.mean.size(); ++c)
    {
        r.mean[c] += b.mean[c];
        r.error[c] = std::hypot(a.error[c], b.error[c]);
    }
    r.total += b.total;
    r.total_error = std::hypot(a.total_error, b.total_error);
    return r;
}

// Two independent estimates of one image agree: their totals within 4 sigma, and the cells by
// a chi-square over the cells' z-scores.
void expectSameImage(const FilmEstimate& a, const FilmEstimate& b, double p_level, const char* what)
{
    const double z_total = (a.total - b.total) / std::hypot(a.total_error, b.total_error);
    EXPECT_LT(std::fabs(z_total), 4.0) << what << ": totals " << a.total << " and " << b.total;
    double chi2 = 0.0;
    int dof = 0;
    for (size_t c = 0; c < a.mean.size(); ++c)
    {
        const double e = std::hypot(a.error[c], b.error[c]);
        if (!(e > 0.0))
        {
            EXPECT_EQ(a.mean[c], b.mean[c]) << what << ": cell " << c;
            continue;
        }
        const double z = (a.mean[c] - b.mean[c]) / e;
        chi2 += z * z;
        ++dof;
    }
    const double p = stats::upperIncompleteGammaQ(0.5 * dof, 0.5 * chi2);
    EXPECT_GT(p, p_level) << what << ": chi-square " << chi2 << " over " << dof << " cells";
}

// The expected per-path film total of a scene that shows the constant radiance L everywhere:
// L times the band-averaged luminance weight times the camera's mean importance.
// With along, the radiance of each camera ray is L times along(ray origin, ray direction).
double uniformRadianceTotal(const Camera& camera, double L, bool vignetting,
                            const std::function<double(const Vec4f&, const Vec4f&)>& along = nullptr)
{
    MersenneTwister mt(99);
    double importance = 0.0, weight = 0.0;
    const int n = 1 << 14;
    for (int i = 0; i < n; ++i)
    {
        const float u[5] = {SampleSource::toUnit(mt.genrandInt32()), SampleSource::toUnit(mt.genrandInt32()),
                            SampleSource::toUnit(mt.genrandInt32()), SampleSource::toUnit(mt.genrandInt32()),
                            SampleSource::toUnit(mt.genrandInt32())};
        const CameraSample ray = camera.sampleCameraRay(Vec2f(u[0], u[1]), Vec2f(u[2], u[3]),
                                                        vignetting, false, 0.0, 1.f);
        importance += ray.importance * (along ? along(ray.lensPos, ray.dir) : 1.0);
        SpectralVector wl;
        sampleWavelengths(wl, u[4]);
        for (int lane = 0; lane < 8; ++lane)
            weight += 0.125 * cieXYZForWavelength(wl[lane]).g;
    }
    return L * (importance / n) * (weight / n);
}

} // namespace

// White furnaces: a closed sphere that emits Le and reflects with albedo rho from inside shows
// Le (1 + rho + ... + rho^(D+1)) everywhere for max depth D, and so does a lossless glass ball
// placed inside it; a white sphere under a uniform environment shows the environment's
// radiance everywhere. Every strategy takes part, light tracing included, so the camera's
// importance, the light starts, the specular vertices and the weights must all be right for the
// film total to match, for every camera model (a wide film margin makes the spherical camera's
// repeat of the opposite edge a large share of its film).
TEST(BidirPathTracer, FurnacesShowTheirClosedFormRadiance)
{
    enum Kind
    {
        kEmittingSphere,
        kMovingEmittingSphere,
        kGlassInEmittingSphere,
        kSheetInEmittingSphere,
        kDispersiveGlassInEmittingSphere,
        kEnvironment,
        // An absorbing ball of index 1 in the environment: each ray sees L e^(-sigma chord).
        kAbsorbingBallInEnvironment
    };
    enum CameraKind
    {
        kThinLens,
        kOrthographic,
        kSpherical,
        kSphericalWithMargin
    };
    struct Case
    {
        Kind kind;
        int32_t max_depth;
        bool vignetting;
        CameraKind camera;
    };
    const Case cases[] = {{kEmittingSphere, 0, false, kThinLens},
                          {kEmittingSphere, 2, true, kThinLens},
                          {kEmittingSphere, 64, false, kThinLens},
                          {kEmittingSphere, 2, false, kOrthographic},
                          {kEmittingSphere, 2, false, kSpherical},
                          {kEmittingSphere, 2, false, kSphericalWithMargin},
                          {kMovingEmittingSphere, 2, false, kThinLens},
                          {kGlassInEmittingSphere, 64, false, kThinLens},
                          {kSheetInEmittingSphere, 64, false, kThinLens},
                          {kDispersiveGlassInEmittingSphere, 64, false, kThinLens},
                          {kEnvironment, 64, true, kThinLens},
                          {kAbsorbingBallInEnvironment, 8, false, kThinLens}};
    for (const Case& c : cases)
    {
        Scene scene;
        const float Le = 2.f, rho = 0.5f;
        double L;
        const float sigma = 0.7f;
        std::function<double(const Vec4f&, const Vec4f&)> along;
        if (c.kind == kAbsorbingBallInEnvironment)
        {
            scene.world.setEnvEmitter(RefPtr<EnvEmitter>(
                new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(Le)), 0)));
            scene.world.addObject(worldtest::sphereObject(
                Vec4f(0, 0, 0, 1), 1.0,
                RefPtr<Material>(new Specular(true, worldtest::absorbingMedium(5, sigma, 1.f),
                                              nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, 0, nullptr, nullptr, nullptr,
                                              MaterialCommonSettings()))));
            scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, -3, 0, 0)));
            L = Le;
            along = [sigma](const Vec4f& o, const Vec4f& d) {
                const double b = dot3(o, d), disc = b * b - (dot3(o, o) - 1.0);
                return disc > 0.0 ? std::exp(-sigma * 2.0 * std::sqrt(disc)) : 1.0;
            };
        }
        else if (c.kind == kEnvironment)
        {
            scene.world.setEnvEmitter(RefPtr<EnvEmitter>(
                new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(Le)), 0)));
            scene.world.addObject(worldtest::sphereObject(Vec4f(0, 0, 0, 1), 1.0, diffuse(1.f, 0.f, false)));
            scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, -3, 0, 0)));
            L = Le;
        }
        else
        {
            const bool glass = c.kind == kGlassInEmittingSphere || c.kind == kSheetInEmittingSphere ||
                               c.kind == kDispersiveGlassInEmittingSphere;
            const RefPtr<Material> walls = diffuse(rho, Le, true);
            scene.world.addObject(c.kind == kMovingEmittingSphere
                                      ? movingSphere(1.0, walls)
                                      : worldtest::sphereObject(Vec4f(0, 0, 0, 1), glass ? 6.0 : 1.0, walls));
            if (c.kind == kGlassInEmittingSphere)
                scene.world.addObject(worldtest::sphereObject(Vec4f(0, 0, 0, 1), 1.0, specular(true)));
            if (c.kind == kDispersiveGlassInEmittingSphere)
            {
                // Lossless glass whose index falls from about 1.59 at 400 nm to 1.54 at 700 nm.
                const RefPtr<Medium> flint(new BasicMedium(
                    "flint", 5, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))),
                    new UniformPhaseFunction(),
                    new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))), 1.5f,
                    0.015f, 0.f, false));
                ASSERT_TRUE(flint->dispersive);
                scene.world.addObject(worldtest::sphereObject(
                    Vec4f(0, 0, 0, 1), 1.0,
                    RefPtr<Material>(new Specular(true, flint, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                                  MaterialCommonSettings()))));
            }
            if (c.kind == kSheetInEmittingSphere)
            {
                // Half passed, half reflected white: it shows the radiance around it.
                RefPtr<RayMesh> sheet = cornell::detail::newMesh("sheet");
                cornell::detail::addQuad(*sheet, Vec3f(-1.f, 0.f, -1.f), Vec3f(1.f, 0.f, -1.f),
                                         Vec3f(1.f, 0.f, 1.f), Vec3f(-1.f, 0.f, 1.f),
                                         Vec3f(0, -1, 0), 0);
                const RefPtr<Material> nothing(
                    new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
                const RefPtr<Material> half(new BlendMaterial(
                    nothing, diffuse(1.f, 0.f, false), nullptr, nullptr, nullptr, nullptr, nullptr,
                    RefPtr<DisplaceMatParameter>(new ConstantDisplaceMatParameter(0.5)), false, 0,
                    MaterialCommonSettings()));
                scene.world.addObject(cornell::detail::object(sheet, {half}));
            }
            const Vec4f at(0, glass ? -3.f : 0.f, 0, 0);
            scene.world.setCamera(c.camera == kOrthographic ? orthographicCamera(at)
                                  : c.camera == kSpherical  ? sphericalCamera(at, 64, 32, 0)
                                  : c.camera == kSphericalWithMargin ? sphericalCamera(at, 16, 32, 8)
                                                                     : squareCamera(scene.tasks, at));
            const int bounces = std::min(c.max_depth, 200) + 1;
            L = Le * (1.0 - std::pow(rho, bounces + 1)) / (1.0 - rho);
        }
        scene.build(c.max_depth, c.vignetting);
        if (c.kind == kEnvironment || c.kind == kAbsorbingBallInEnvironment)
            L *= scene.world.env_scale;
        const double expected = uniformRadianceTotal(*scene.world.camera, L, c.vignetting, along);
        const FilmEstimate image = render(*scene.tracer, 4000, 11, 1);
        EXPECT_LT(std::fabs(image.total - expected), 4.0 * image.total_error + 1e-3 * expected)
            << "scene " << c.kind << ", camera " << c.camera << ", depth " << c.max_depth << ": "
            << image.total << " +- "
            << image.total_error << ", expected " << expected;
    }
}

// On the Cornell box every family of strategies estimates the whole image on its own: eye
// subpaths hitting the light, light samples at eye vertices, light subpaths seen by the camera
// (each with the directly seen light added from the eye), and the unidirectional path tracer.
// The weighted sum of all of them must agree with each, cell by cell.
TEST(BidirPathTracer, StrategyFamiliesAgreeWithTheWeightedImageOnTheCornellBox)
{
    Scene scene;
    addCornell(scene);
    scene.build(2, false);
    BidirPathTracer& tracer = *scene.tracer;
    const int n = 5000;
    struct Family
    {
        int32_t s, t;
        bool add_direct;
        int bins; // the eye subpaths rarely find the small light: coarser cells for them
        const char* name;
    };
    const Family families[] = {{0, -1, false, 2, "eye subpaths hitting the light"},
                               {1, -1, true, 6, "light samples"},
                               {-1, 1, true, 6, "light tracing"}};
    const double level = stats::bonferroniLevel(4);
    {
        MersenneTwister rng(21);
        MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);
        expectSameImage(render(tracer, n, 1, 6), render(path_tracer, n, 9, 6), level,
                        "the path tracer");
    }
    for (const Family& f : families)
    {
        tracer.setDebugStrategy(-1, -1);
        const FilmEstimate full = render(tracer, n, 1, f.bins);
        tracer.setDebugStrategy(0, 2);
        const FilmEstimate direct = render(tracer, n, 2, f.bins);
        tracer.setDebugStrategy(f.s, f.t);
        FilmEstimate image = render(tracer, n, 3 + (uint32_t)f.s + 7u * (uint32_t)(f.t + 2), f.bins);
        if (f.add_direct)
            image = sum(image, direct);
        expectSameImage(full, image, level, f.name);
    }
}

// A half-transparent sheet (a blend of nothing and a grey diffuse surface) across the lower
// half of the Cornell box in front of the blocks: the subpaths pass it or scatter there at the
// material's own odds, and the shadow connections see through it, so the weighted image must
// still be the path tracer's.
TEST(BidirPathTracer, AHalfTransparentSheetRendersAsWithThePathTracer)
{
    Scene scene;
    addCornell(scene);
    RefPtr<RayMesh> sheet = cornell::detail::newMesh("sheet");
    cornell::detail::addQuad(*sheet, Vec3f(-1.f, 0.f, 0.5f), Vec3f(1.f, 0.f, 0.5f),
                             Vec3f(1.f, 1.f, 0.5f), Vec3f(-1.f, 1.f, 0.5f), Vec3f(0, 0, 1), 0);
    const RefPtr<Material> nothing(new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
    const RefPtr<Material> half(new BlendMaterial(
        nothing, diffuse(0.5f, 0.f, false), nullptr, nullptr, nullptr, nullptr, nullptr,
        RefPtr<DisplaceMatParameter>(new ConstantDisplaceMatParameter(0.5)), false, 0,
        MaterialCommonSettings()));
    scene.world.addObject(cornell::detail::object(sheet, {half}));
    scene.build(2, false);
    MersenneTwister rng(23);
    MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);
    const int n = 8000;
    // The lower two rows of cells lie behind the sheet.
    const NormalisedRegion lower{0.f, 0.5f, 1.f, 1.f};
    const FilmEstimate bidir = render(*scene.tracer, n, 31, 4, &lower);
    const FilmEstimate unidir = render(path_tracer, n, 32, 4, &lower);
    EXPECT_GT(bidir.total, 0.0);
    expectSameImage(bidir, unidir, 1e-4, "behind the half-transparent sheet");
}

// Paths of one length made by each strategy alone, unweighted, give the same image: each
// strategy's estimator is right by itself. The light samples at the last eye vertex are the
// reference for their length; eye subpaths that must hit the small light are compared by their
// total only.
TEST(BidirPathTracer, EachStrategyOfOneLengthGivesTheSameImage)
{
    Scene scene;
    addCornell(scene);
    scene.build(2, false);
    BidirPathTracer& tracer = *scene.tracer;
    const int n = 6000;
    struct Strategy
    {
        int32_t s, t;
        int bins;
    };
    // s + t = 3: one interior vertex; s + t = 4: two.
    const Strategy strategies[] = {{0, 3, 1}, {2, 1, 4}, {2, 2, 4}, {3, 1, 4}};
    const double level = stats::bonferroniLevel(4);
    for (const Strategy& st : strategies)
    {
        const int32_t length = st.s + st.t;
        tracer.setDebugStrategy(1, length - 1);
        const FilmEstimate reference = render(tracer, n, 40u + (uint32_t)length, st.bins);
        tracer.setDebugStrategy(st.s, st.t);
        const FilmEstimate image = render(tracer, n, 50u + (uint32_t)st.s, st.bins);
        EXPECT_GT(image.total, 0.0) << st.s << ", " << st.t;
        expectSameImage(reference, image, level, "strategy against light samples");
    }
}

namespace
{

// Recomputes the power-heuristic weight of each recorded contribution from the full path's
// vertices, with every strategy's density built from scratch, for a scene of flat Lambertian
// surfaces and one emitter.
class WeightChecker : public BidirPathTracer::ContributionObserver
{
public:
    struct Record
    {
        int32_t s, t;
        float weight;
        bool has_point;
        Vec4f point;
    };

    void onContribution(int32_t s, int32_t t, float weight, float, const Vec4f* light_point) override
    {
        records.push_back(Record{s, t, weight, light_point != nullptr,
                                 light_point ? *light_point : Vec4f(0, 0, 0, 1)});
    }

    std::vector<Record> records;
};

struct PathPoint
{
    Vec4f pos, normal;
    bool medium;
    bool specular; // takes part in no connection
};

// The first count vertices of a subpath that scattered: the start, then every vertex but those
// of surfaces the subpath passed straight through (which share their depth with the vertex
// after them).
std::vector<BidirVertex> scatteringVertices(const std::vector<BidirVertex>& v, size_t size,
                                            size_t count)
{
    std::vector<BidirVertex> out;
    for (size_t i = 0; i < size && out.size() < count; ++i)
        if (i == 0 || !(v[i].specular_only && i + 1 < size && v[i + 1].depth == v[i].depth))
            out.push_back(v[i]);
    return out;
}

// The full path of a recorded contribution, from the camera to the emitter: the scattering
// vertices of the two subpaths, and for a light sample the point it chose on the emitter (with
// the emitter's normal). False if the subpaths do not hold as many as the strategy takes.
bool fullPath(const BidirPathTracer& tracer, const WeightChecker::Record& r,
              const Vec4f& light_normal, std::vector<PathPoint>& x)
{
    x.clear();
    for (const BidirVertex& v :
         scatteringVertices(tracer.getEyeVertices(), tracer.numEyeVertices(), (size_t)r.t))
        x.push_back({v.hit.hitpos, v.hit.geometric_normal, v.medium != nullptr, v.specular_only});
    if (x.size() != (size_t)r.t)
        return false;
    if (r.s == 1)
    {
        if (!r.has_point)
            return false;
        x.push_back({r.point, light_normal, false, false});
        return true;
    }
    const std::vector<BidirVertex> y =
        scatteringVertices(tracer.getLightVertices(), tracer.numLightVertices(), (size_t)r.s);
    if (y.size() != (size_t)r.s)
        return false;
    for (int32_t j = r.s - 1; j >= 0; --j)
        x.push_back({y[(size_t)j].hit.hitpos, y[(size_t)j].hit.geometric_normal,
                     y[(size_t)j].medium != nullptr, y[(size_t)j].specular_only});
    return true;
}

// The image of the tracer's one debug strategy over the paths whose every segment is at least
// min_segment long. Any strategy estimates the same integral over that part of path space (a
// condition on the path, not on how it was made), but without the paths with two vertices close
// together: unweighted, a connection between two points of a medium, or between one and the
// camera or an emitter, weighs 1 / d^2 with a density of d^2 dd near d = 0, whose variance is
// infinite, so that its mean is mostly low and its error estimate worthless.
FilmEstimate renderStrategyWithoutShortSegments(BidirPathTracer& tracer, int paths, uint32_t seed,
                                                int bins, double min_segment)
{
    WeightChecker records;
    tracer.setContributionObserver(&records);
    std::vector<PathPoint> x;
    const std::function<bool()> keep = [&]() {
        bool keep_it = true;
        for (const WeightChecker::Record& r : records.records)
        {
            keep_it = keep_it && fullPath(tracer, r, Vec4f(0, -1, 0, 0), x);
            for (size_t a = 0; keep_it && a + 1 < x.size(); ++a)
            {
                double d2 = 0.0;
                for (int k = 0; k < 3; ++k)
                {
                    const double d = (double)x[a + 1].pos.x[k] - x[a].pos.x[k];
                    d2 += d * d;
                }
                keep_it = d2 >= min_segment * min_segment;
            }
        }
        records.records.clear();
        return keep_it;
    };
    const FilmEstimate image = render(tracer, paths, seed, bins, nullptr, nullptr, keep);
    tracer.setContributionObserver(nullptr);
    return image;
}

// The tracer's image of strategy (s, t) against that of the reference strategy (ref_s, ref_t)
// of the same length, both over the paths without segments shorter than min_segment.
void expectStrategyMatchesReference(BidirPathTracer& tracer, int32_t ref_s, int32_t ref_t,
                                    uint32_t ref_seed, int32_t s, int32_t t, uint32_t seed,
                                    int paths, double min_segment, double level, const char* what)
{
    tracer.setDebugStrategy(ref_s, ref_t);
    const FilmEstimate reference =
        renderStrategyWithoutShortSegments(tracer, paths, ref_seed, 4, min_segment);
    tracer.setDebugStrategy(s, t);
    const FilmEstimate image =
        renderStrategyWithoutShortSegments(tracer, paths, seed, 4, min_segment);
    EXPECT_GT(image.total, 0.0) << s << ", " << t;
    expectSameImage(reference, image, level, what);
}

// A face of thin glass the checker knows: an axis-aligned rectangle that paths cross with the
// chance the glass lets them through at their angle.
struct GlassFace
{
    int axis;           // of the face's normal
    float at;           // the face's coordinate along it
    float lo[3], hi[3]; // its extent along the other two axes
    const ArchGlass* glass;
};

// What the checker knows of the scene beyond the Cornell box: a ball of homogeneous medium
// and faces of thin glass.
struct CheckedScene
{
    const Medium* medium = nullptr;
    Vec4f medium_centre = Vec4f(0, 0, 0, 1);
    float medium_radius = 0.f;
    float medium_extinction = 0.f; // per metre
    std::vector<GlassFace> faces;
};

// What the checker knows of a ball of homogeneous medium (extinction per metre).
CheckedScene mediumBall(const RefPtr<Medium>& medium, const Vec4f& centre, float radius,
                        float extinction)
{
    CheckedScene known;
    known.medium = medium.getPointer();
    known.medium_centre = centre;
    known.medium_radius = radius;
    known.medium_extinction = extinction;
    return known;
}

// The faces of a pane of thin glass: the box [lo, hi] (double-faced), or its lower face alone
// (single-faced).
std::vector<GlassFace> paneFaces(const Vec3f& lo, const Vec3f& hi, const ArchGlass* glass)
{
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    std::vector<GlassFace> faces;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
        {
            if (glass->single_face && !(axis == 1 && side == 0))
                continue;
            GlassFace f{
                axis, side ? h[axis] : l[axis], {l[0], l[1], l[2]}, {h[0], h[1], h[2]}, glass};
            faces.push_back(f);
        }
    return faces;
}

// Recomputes, for the contributions of random paths in the Cornell box (with, optionally, a
// ball of homogeneous medium and panes of thin glass), the weight of each from the densities
// of all strategies that make the same path, built from scratch: the camera's, Lambertian
// scatters, specular reflections, the phase function, the distance sampling through the medium,
// the chance of passing the glass and the light choice.
void expectRecordedWeightsMatch(Scene& scene, const CheckedScene& known, int paths, int min_checked,
                                double tolerance)
{
    const Medium* medium = known.medium;
    const Vec4f& medium_centre = known.medium_centre;
    const float medium_radius = known.medium_radius;
    SpectralVector wavelengths;
    sampleWavelengths(wavelengths, 0.5f);
    MersenneTwister source_rng(17);
    SampleSource source;
    source.rng = &source_rng;
    BidirPathTracer& tracer = *scene.tracer;
    WeightChecker checker;
    tracer.setContributionObserver(&checker);

    const Object* light = scene.world.emitting_objects.at(0);
    const float light_area = (cornell::kLightMaxX - cornell::kLightMinX) *
                             (cornell::kLightMaxZ - cornell::kLightMinZ);
    const float sigma = light->getEmitterInfo()->selection_probability;
    const double d_s = cornell::lensSensorDistance();
    const double margin_w = (double)(cornell::kImageWidth + 2 * cornell::kMargin) / cornell::kImageWidth;
    const double sensor_area = cornell::kSensorWidth * margin_w * cornell::kSensorWidth * margin_w;
    const Vec4f light_normal(0, -1, 0, 0);

    MersenneTwister mt(5);
    SplatList splats;
    int checked = 0, imprecise = 0, worst_index = -1, through_glass = 0;
    double worst = 0.0, worst_err = 0.0, worst_bound = 0.0; // worst: the largest error / bound
    for (int path = 0; path < paths; ++path)
    {
        checker.records.clear();
        buildRandomPath(tracer, mt, splats);
        for (const WeightChecker::Record& r : checker.records)
        {
            std::vector<PathPoint> x;
            ASSERT_TRUE(fullPath(tracer, r, light_normal, x)) << r.s << ", " << r.t;
            const int n = (int)x.size() - 1;
            ASSERT_GE(n, 1);
            // The camera and the emitter's point are connected whatever their flags say.
            x[0].specular = false;
            x[(size_t)n].specular = false;
            // The part [t0, t1] of the way from x[a] to x[b] (unit direction w, length len)
            // inside the medium ball, whose chord has half-length half; B is the distance along
            // the way to the foot point of the ball's centre. In double along the exact unit
            // direction, and the centre's distance from the line from its foot point: a grazing
            // chord seen from afar is a small difference of large squares.
            struct Chord
            {
                bool valid;
                double w[3], len, t0, t1, half, B;
            };
            auto chordThrough = [&](int a, int b) {
                Chord c{};
                if (!medium)
                    return c;
                double len2 = 0.0;
                for (int k = 0; k < 3; ++k)
                {
                    c.w[k] = (double)x[b].pos.x[k] - x[a].pos.x[k];
                    len2 += c.w[k] * c.w[k];
                }
                c.len = std::sqrt(len2);
                double v[3];
                for (int k = 0; k < 3; ++k)
                {
                    c.w[k] /= c.len;
                    v[k] = (double)medium_centre.x[k] - x[a].pos.x[k];
                    c.B += v[k] * c.w[k];
                }
                double foot2 = 0.0;
                for (int k = 0; k < 3; ++k)
                {
                    const double f = c.B * c.w[k] - v[k];
                    foot2 += f * f;
                }
                const double disc = (double)medium_radius * medium_radius - foot2;
                if (!(disc > 0.0))
                    return c;
                c.half = std::sqrt(disc);
                c.t0 = x[a].medium ? 0.0 : std::max(0.0, c.B - c.half);
                c.t1 = x[b].medium ? c.len : std::min(c.len, c.B + c.half);
                c.valid = c.t1 > c.t0;
                return c;
            };
            // Vertex positions are floats: a segment of length L between points of size X
            // carries a relative error of about X eps / L into every density through it, and
            // X eps / (L cos) into the cosine it meets a surface with; the normals and sampled
            // directions the tracer takes its cosines from add a few eps / cos. Where the way
            // crosses the medium ball's boundary, the crossing's distance along it is the root
            // of a quadratic, off by about eps R S / h for a chord of half-length h of a ball
            // of radius R seen from a distance S, which moves the distance sampling's density
            // by the extinction times that. Each path is held to the tolerance plus what that
            // rounding can do to its weight; paths where it is many times the tolerance (two
            // medium vertices a few micrometres apart; a point a hair from a wall, joined to a
            // point on the wall at a grazing angle; a chord that grazes the ball) are counted
            // apart. So are two kinds of path that the tracer's ray offsets make differently
            // from the exact geometry: a medium vertex within a hair of the ball's boundary,
            // from where the rays that leave the ball find the boundary at their own origin
            // and no crossing; a segment that crosses a glass face within a hair of its border,
            // where a ray that crosses one face goes on a few micrometres before it looks for
            // the next, and may miss a neighbouring face.
            double rounding = 0.0;
            {
                const double eps = 1.1920929e-7;
                bool at_border = false;
                for (int a = 0; a < n; ++a)
                {
                    double d[3], d2 = 0.0, size = 0.0;
                    for (int k = 0; k < 3; ++k)
                    {
                        d[k] = (double)x[(size_t)a + 1].pos.x[k] - x[(size_t)a].pos.x[k];
                        d2 += d[k] * d[k];
                        size = std::max(size, std::max(std::fabs((double)x[(size_t)a].pos.x[k]),
                                                       std::fabs((double)x[(size_t)a + 1].pos.x[k])));
                    }
                    const double per_length = 4.0 * eps * size / std::sqrt(d2);
                    rounding += per_length;
                    for (const int end : {a, a + 1})
                    {
                        const PathPoint& e = x[(size_t)end];
                        if (end == 0 || e.medium)
                            continue;
                        const double c = std::fabs(d[0] * e.normal.x[0] + d[1] * e.normal.x[1] +
                                                   d[2] * e.normal.x[2]) /
                                         std::sqrt(d2);
                        rounding += (0.25 * per_length + 4.0 * eps) / std::max(c, 1e-30);
                    }
                    if (medium && x[(size_t)a + 1].medium)
                    {
                        double r2 = 0.0;
                        for (int k = 0; k < 3; ++k)
                        {
                            const double q = (double)x[(size_t)a + 1].pos.x[k] - medium_centre.x[k];
                            r2 += q * q;
                        }
                        at_border = at_border || std::fabs(std::sqrt(r2) - medium_radius) < 1e-5;
                    }
                    const Chord chord = chordThrough(a, a + 1);
                    if (chord.valid)
                    {
                        const double far = std::max((double)medium_radius, std::fabs(chord.B));
                        const int ends = (chord.t0 > 0.0) + (chord.t1 < chord.len);
                        rounding += known.medium_extinction * ends * 2.0 * eps *
                                    (double)medium_radius * far / std::max(chord.half, 1e-30);
                    }
                    for (const GlassFace& face : known.faces)
                    {
                        if (d[face.axis] == 0.0)
                            continue;
                        const double t = (face.at - x[(size_t)a].pos.x[face.axis]) / d[face.axis];
                        if (!(t > 0.0 && t < 1.0))
                            continue;
                        double border = 1e30;
                        for (int k = 0; k < 3; ++k)
                            if (k != face.axis)
                            {
                                const double q = x[(size_t)a].pos.x[k] + t * d[k];
                                border = std::min(border, std::fabs(q - face.lo[k]));
                                border = std::min(border, std::fabs(q - face.hi[k]));
                            }
                        at_border = at_border || border < 1e-4;
                    }
                }
                if (rounding > 5.0 * tolerance || at_border)
                {
                    ++imprecise;
                    continue;
                }
            }
            auto geometry = [&](int a, int b, double& cos_b, double& d2) {
                const double dx = x[b].pos.x[0] - x[a].pos.x[0], dy = x[b].pos.x[1] - x[a].pos.x[1],
                             dz = x[b].pos.x[2] - x[a].pos.x[2];
                d2 = dx * dx + dy * dy + dz * dz;
                const double d = std::sqrt(d2);
                cos_b = x[b].medium ? 1.0
                                    : std::fabs(dx * x[b].normal.x[0] + dy * x[b].normal.x[1] +
                                                dz * x[b].normal.x[2]) / d;
                return Vec4f((float)(dx / d), (float)(dy / d), (float)(dz / d), 0.f);
            };
            // The density with which a subpath's distance sampling walks from x[a] to x[b]
            // through the medium ball (1 without one).
            auto mediumFactor = [&](int a, int b) {
                const Chord c = chordThrough(a, b);
                if (!c.valid)
                    return 1.0;
                const Vec4f dir((float)c.w[0], (float)c.w[1], (float)c.w[2], 0.f);
                const Vec4f origin((float)(x[a].pos.x[0] + c.t0 * c.w[0]),
                                   (float)(x[a].pos.x[1] + c.t0 * c.w[1]),
                                   (float)(x[a].pos.x[2] + c.t0 * c.w[2]), 1.f);
                SpectralVector T;
                float fwd = 0.f, rev = 0.f;
                medium->evaluateTransmittance(scene.context, origin, dir, wavelengths, false,
                                              (float)(c.t1 - c.t0), source, T, x[a].medium,
                                              x[b].medium, fwd, rev);
                return (double)fwd;
            };
            // The chance of passing the glass faces between x[a] and x[b] (the same both
            // ways): what the glass lets through at the angle of the way, per face crossed.
            bool crossed_glass = false;
            auto passFactor = [&](int a, int b)
            {
                double f = 1.0;
                for (const GlassFace& face : known.faces)
                {
                    const double pa = x[a].pos.x[face.axis], pb = x[b].pos.x[face.axis];
                    if (pa == pb)
                        continue;
                    const double t = (face.at - pa) / (pb - pa);
                    if (!(t > 1e-6 && t < 1.0 - 1e-6))
                        continue;
                    bool inside = true;
                    double dir[3], len2 = 0.0;
                    for (int k = 0; k < 3; ++k)
                    {
                        dir[k] = (double)x[b].pos.x[k] - x[a].pos.x[k];
                        len2 += dir[k] * dir[k];
                        const double p = x[a].pos.x[k] + t * dir[k];
                        if (k != face.axis && !(p >= face.lo[k] && p <= face.hi[k]))
                            inside = false;
                    }
                    if (!inside)
                        continue;
                    crossed_glass = true;
                    const double c = std::fabs(dir[face.axis]) / std::sqrt(len2);
                    if (face.glass->single_face)
                    {
                        const double len = std::sqrt(len2);
                        Vec4f normal(0, 0, 0, 0);
                        normal.x[face.axis] = 1.f;
                        const Vec4f d((float)(dir[0] / len), (float)(dir[1] / len),
                                      (float)(dir[2] / len), 0.f);
                        SpectralVector sheet;
                        float prob = 0.f;
                        face.glass->singleFaceTransmittance(scene.context, x[a].pos, normal, d,
                                                            wavelengths, source, sheet, prob);
                        f *= prob;
                    }
                    else
                        f *= 1.0 -
                             ArchGlass::boundaryReflectance((float)c, 1.f, face.glass->medium->ior);
                }
                return f;
            };
            // Density of x[b] sampled from x[a] (reached from x[prev]) by a Lambertian scatter
            // at a surface (cosine about a's normal), the phase function in the medium or a
            // specular reflection (whose discrete chance every strategy through it shares: 1
            // per unit solid angle), per unit area at b, times the densities of the distance
            // sampling and of passing the glass along the way.
            auto lambert = [&](int a, int b, int prev) {
                double cos_b, d2;
                const Vec4f w = geometry(a, b, cos_b, d2);
                double pdf = x[a].specular ? 1.0 : std::fabs(dot3(w, x[a].normal)) / kPi;
                if (x[a].medium)
                {
                    double unused_c, unused_d2;
                    const Vec4f in = geometry(prev, a, unused_c, unused_d2);
                    SpectralVector f;
                    float phase_pdf = 0.f;
                    medium->phase_function->evaluateVector(scene.context, x[a].pos, in, w, wavelengths,
                                                           false, f, phase_pdf);
                    pdf = phase_pdf;
                }
                return pdf * cos_b / d2 * mediumFactor(a, b) * passFactor(a, b);
            };
            std::vector<double> p((size_t)n + 1, 1.0); // p[s] for s light vertices
            for (int s = 0; s <= n; ++s)
            {
                const int t = n + 1 - s;
                if ((t == 1 && s == 1) ||
                    (s >= 1 && (x[(size_t)t - 1].specular || x[(size_t)t].specular)))
                {
                    // The emitter itself is never connected to the camera, and no connection
                    // ends at a specular vertex.
                    p[(size_t)s] = 0.0;
                    continue;
                }
                double q = 1.0;
                for (int i = 1; i < t; ++i)
                {
                    if (i == 1)
                    {
                        double cos_b, d2;
                        const Vec4f w = geometry(0, 1, cos_b, d2);
                        const double c = dot3(w, x[0].normal);
                        q *= d_s * d_s / (sensor_area * c * c * c) * cos_b / d2 *
                             mediumFactor(0, 1) * passFactor(0, 1);
                    }
                    else
                        q *= lambert(i - 1, i, i - 2);
                }
                for (int i = n; i > n - s; --i)
                {
                    if (i == n)
                        q *= (s == 1 ? scene.world.lightPdfForHit(x[n - 1].pos, x[n - 1].normal, true, light)
                                     : sigma) / light_area;
                    else
                        q *= lambert(i + 1, i, i + 2);
                }
                p[(size_t)s] = q;
            }
            double total = 0.0;
            for (double v : p)
                total += v * v;
            const double expected = p[(size_t)r.s] * p[(size_t)r.s] / total;
            const double err = std::fabs(r.weight - expected) / expected;
            // A weight squares its strategy's density over the sum of all squared: a relative
            // error e in the densities moves it by up to 2e.
            const double bound = tolerance + 2.0 * rounding;
            if (err / bound > worst)
            {
                worst = err / bound;
                worst_err = err;
                worst_bound = bound;
                worst_index = r.s * 100 + r.t;
            }
            ++checked;
            through_glass += crossed_glass;
        }
    }
    EXPECT_GT(checked, min_checked);
    if (!known.faces.empty())
    {
        EXPECT_GT(through_glass, checked / 4);
    }
    EXPECT_LT(imprecise, checked / 20);
    EXPECT_LT(worst, 1.0) << "worst relative error " << worst_err << " against its bound "
                          << worst_bound << ", at strategy s * 100 + t = " << worst_index;
    scene.tracer->setContributionObserver(nullptr);
}

} // namespace

TEST(BidirPathTracer, WeightsOfRecordedPathsMatchTheirRecomputedStrategyDensities)
{
    Scene scene;
    addCornell(scene);
    scene.build(3, false);
    expectRecordedWeightsMatch(scene, CheckedScene(), 10000, 10000, 1e-4);
}

// Rules of single strategies: a static emitter seen directly counts in full, as does an emitter
// seen in a mirror; a mirror vertex takes part in no connection. The scene: a mirror sphere in
// front of the camera, both inside a large emitting sphere.
TEST(BidirPathTracer, DirectAndMirroredEmittersCountInFullAndMirrorsAreNeverConnected)
{
    Scene scene;
    const RefPtr<Object> ball = worldtest::sphereObject(Vec4f(0, 0, 0, 1), 1.0, mirror());
    scene.world.addObject(ball);
    scene.world.addObject(worldtest::sphereObject(Vec4f(0, 0, 0, 1), 6.0, diffuse(0.5f, 1.f, true)));
    scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, -3, 0, 0)));
    scene.build(4, false);
    const Object* block = ball.getPointer();
    BidirPathTracer& tracer = *scene.tracer;
    WeightChecker checker;
    tracer.setContributionObserver(&checker);

    MersenneTwister mt(8);
    SplatList splats;
    int direct = 0, mirrored = 0, light_connections = 0;
    for (int path = 0; path < 2000; ++path)
    {
        checker.records.clear();
        buildRandomPath(tracer, mt, splats);
        const std::vector<BidirVertex>& eye = tracer.getEyeVertices();
        const std::vector<BidirVertex>& lv = tracer.getLightVertices();
        for (const WeightChecker::Record& r : checker.records)
        {
            if (r.t >= 2 && r.s >= 1)
            {
                EXPECT_NE(eye[(size_t)r.t - 1].hit.object, block) << "eye vertex on the mirror";
            }
            if (r.s >= 2)
            {
                EXPECT_NE(lv[(size_t)r.s - 1].hit.object, block) << "light vertex on the mirror";
                ++light_connections;
            }
            if (r.s == 0 && r.t == 2)
            {
                EXPECT_EQ(r.weight, 1.f);
                ++direct;
            }
            if (r.s == 0 && r.t == 3 && eye[1].hit.object == block)
            {
                EXPECT_EQ(r.weight, 1.f);
                ++mirrored;
            }
        }
    }
    EXPECT_GT(direct, 100);
    EXPECT_GT(mirrored, 100);
    EXPECT_GT(light_connections, 100);
}

// A moving emitter's start points are connected to the camera, and what the eye sees of it
// directly shares its weight with them; a static emitter's are not.
TEST(BidirPathTracer, OnlyMovingEmittersShareTheirDirectlySeenEmission)
{
    for (const bool moving : {false, true})
    {
        Scene scene;
        const RefPtr<Material> walls = diffuse(0.5f, 2.f, true);
        scene.world.addObject(moving ? movingSphere(1.0, walls)
                                     : worldtest::sphereObject(Vec4f(0, 0, 0, 1), 1.0, walls));
        scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, 0, 0, 0)));
        scene.build(0, false);
        WeightChecker checker;
        scene.tracer->setContributionObserver(&checker);
        render(*scene.tracer, 1000, 3, 1);
        int starts_seen = 0, direct = 0;
        for (const WeightChecker::Record& r : checker.records)
        {
            if (r.s == 1 && r.t == 1)
            {
                ++starts_seen;
                EXPECT_GT(r.weight, 0.f);
                EXPECT_LT(r.weight, 1.f);
            }
            if (r.s == 0 && r.t == 2)
            {
                ++direct;
                if (moving)
                {
                    EXPECT_LT(r.weight, 1.f);
                }
                else
                {
                    EXPECT_EQ(r.weight, 1.f);
                }
            }
        }
        EXPECT_GT(direct, 800) << moving;
        if (moving)
        {
            EXPECT_GT(starts_seen, 20); // the lens sees a fifteenth of the sphere's inside
        }
        else
        {
            EXPECT_EQ(starts_seen, 0);
        }
    }
}

// The same through an absorbing medium around the camera: every camera ray and every
// connection of an emitter point to the lens crosses 0.9 of it, so each shows
// Le e^(-sigma 0.9). The camera connection of a moving emitter's start point, alone, shows all
// of it, as the eye's direct view alone does; the weighted image shares it between the two
// (half and half for a spherical camera at the centre, whose density per unit area of the
// sphere equals the start's); a static emitter's start is never connected.
TEST(BidirPathTracer, EmittersSeenThroughAMediumAroundTheCameraCountOnce)
{
    const float Le = 2.f, sigma = 0.8f, radius = 0.9f;
    for (const bool moving : {false, true})
    {
        Scene scene;
        const RefPtr<Material> walls = diffuse(0.f, Le, true);
        scene.world.addObject(moving ? movingSphere(1.0, walls)
                                     : worldtest::sphereObject(Vec4f(0, 0, 0, 1), 1.0, walls));
        scene.world.addObject(worldtest::sphereObject(
            Vec4f(0, 0, 0, 1), radius,
            RefPtr<Material>(new Specular(true, worldtest::absorbingMedium(5, sigma, 1.f), nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                          nullptr, nullptr, MaterialCommonSettings()))));
        scene.world.setCamera(sphericalCamera(Vec4f(0, 0, 0, 0), 64, 32, 0));
        scene.build(0, false);
        const double expected =
            uniformRadianceTotal(*scene.world.camera, Le * std::exp(-sigma * radius), false);
        struct Strategy
        {
            int32_t s, t;
        };
        for (const Strategy st : {Strategy{-1, -1}, Strategy{0, 2}, Strategy{1, 1}})
        {
            scene.tracer->setDebugStrategy(st.s, st.t);
            const FilmEstimate image = render(*scene.tracer, 4000, 13, 1);
            const double want = !moving && st.s == 1 ? 0.0 : expected;
            EXPECT_LT(std::fabs(image.total - want), 4.0 * image.total_error + 1e-3 * expected)
                << (moving ? "moving" : "static") << " emitter, strategy " << st.s << ", " << st.t
                << ": " << image.total << " +- " << image.total_error << ", expected " << want;
        }
    }
}

// With a render region, paths start inside it only and light subpaths splat inside it only,
// and what lands there is what the whole film gets there.
TEST(BidirPathTracer, ARenderRegionGetsWhatTheWholeFilmGetsThere)
{
    Scene whole, part;
    addCornell(whole);
    addCornell(part);
    part.settings.render_regions.push_back(PixelRegion{64, 32, 160, 224});
    whole.build(2, false);
    part.build(2, false);
    const float m = (float)cornell::kMargin, w = (float)(cornell::kImageWidth + 2 * cornell::kMargin);
    const NormalisedRegion region{(64 + m) / w, (32 + m) / w, (160 + m) / w, (224 + m) / w};
    int outside = -1;
    const FilmEstimate in_part = render(*part.tracer, 5000, 61, 3, &region, &outside);
    EXPECT_EQ(outside, 0);
    const FilmEstimate in_whole = render(*whole.tracer, 5000, 62, 3, &region, &outside);
    EXPECT_GT(outside, 0);
    expectSameImage(in_part, in_whole, 1e-4, "the region");
}

// Far field of a one-sided unit square of radiance 1 facing +z: the intensity is cos θ, so
// each band of colatitude of the directions' image holds N times the integral of cos(π y) over
// it (none below the horizon), and the splats, turned back into throughput, add up to the
// emitted power π. Channels are 2000000 + bucket.
TEST(BidirPathTracer, FarFieldOfASquareEmitterFollowsTheCosineAndHoldsItsPower)
{
    Scene scene;
    RefPtr<RayMesh> quad = cornell::detail::newMesh("square");
    cornell::detail::addQuad(*quad, Vec3f(-0.5f, -0.5f, 0.f), Vec3f(0.5f, -0.5f, 0.f),
                             Vec3f(0.5f, 0.5f, 0.f), Vec3f(-0.5f, 0.5f, 0.f), Vec3f(0, 0, 1), 0);
    scene.world.addObject(cornell::detail::object(quad, {diffuse(0.f, 1.f, false)}));
    scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, -5, 0, 0)));
    scene.settings.far_field_receiver = true;
    scene.settings.receiver_num_wavelength_buckets = 10;
    scene.build(4, false);

    const int paths = 20000, bands = 8, batches = 10;
    const double N = 10.0, two_pi_sq = 2.0 * kPi * kPi;
    std::vector<std::vector<double>> band(batches, std::vector<double>(bands, 0.0));
    std::vector<double> power(batches, 0.0);
    MersenneTwister mt(77);
    SplatList splats;
    for (int i = 0; i < paths; ++i)
    {
        buildRandomPath(*scene.tracer, mt, splats);
        const int b = i * batches / paths;
        for (uint64_t k = 0; k < splats.count; ++k)
        {
            const Splat& s = splats.splats[k];
            ASSERT_GE(s.target, 2000000u);
            ASSERT_LT(s.target, 2000010u);
            EXPECT_EQ(s.c0, s.c1);
            band[(size_t)b][(size_t)std::min(bands - 1, (int)(s.y * bands))] += s.c1;
            power[(size_t)b] += s.c1 * std::sin(kPi * s.y) * two_pi_sq / N;
        }
    }
    auto meanAndError = [&](const std::function<double(int)>& of) {
        double m = 0.0, m2 = 0.0;
        for (int b = 0; b < batches; ++b)
        {
            const double v = of(b) / ((double)paths / batches);
            m += v;
            m2 += v * v;
        }
        m /= batches;
        return std::make_pair(m, std::sqrt(std::max(0.0, m2 / batches - m * m) / (batches - 1)));
    };
    for (int k = 0; k < bands; ++k)
    {
        const double y0 = (double)k / bands, y1 = (double)(k + 1) / bands;
        const double expected = y0 >= 0.5 ? 0.0 : N * (std::sin(kPi * y1) - std::sin(kPi * y0)) / kPi;
        const auto got = meanAndError([&](int b) { return band[(size_t)b][(size_t)k]; });
        EXPECT_LT(std::fabs(got.first - expected), 4.0 * got.second + 1e-9) << "band " << k;
    }
    const auto total = meanAndError([&](int b) { return power[(size_t)b]; });
    EXPECT_LT(std::fabs(total.first - kPi), 4.0 * total.second) << total.first;
}

// A small receiver quad facing up under an emitting sphere of radius R at height h records the
// irradiance pi Le R^2 / h^2 in every wavelength bucket (channels 2000000 + bucket), at surface
// coordinates inside the quad.
TEST(BidirPathTracer, AReceiverQuadRecordsTheIrradianceOfASphereAbove)
{
    Scene scene;
    const double R = 0.5, h = 3.0, Le = 1.0;
    scene.world.addObject(worldtest::sphereObject(Vec4f(0, 0, (float)h, 1), R, diffuse(0.f, (float)Le, false)));
    scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, -5, 0, 0)));
    scene.settings.receiver_quad = true;
    scene.settings.receiver_quad_pos = Vec3d(-0.05, -0.05, 0.0);
    scene.settings.receiver_quad_i = Vec3d(0.1, 0.0, 0.0);
    scene.settings.receiver_quad_j = Vec3d(0.0, 0.1, 0.0);
    scene.settings.receiver_num_wavelength_buckets = 4;
    scene.build(4, false);

    const int paths = 40000, batches = 10, buckets = 4;
    std::vector<std::vector<double>> sums(batches, std::vector<double>(buckets, 0.0));
    MersenneTwister mt(91);
    SplatList splats;
    for (int i = 0; i < paths; ++i)
    {
        buildRandomPath(*scene.tracer, mt, splats);
        for (uint64_t k = 0; k < splats.count; ++k)
        {
            const Splat& s = splats.splats[k];
            ASSERT_GE(s.target, 2000000u);
            ASSERT_LT(s.target, 2000004u);
            EXPECT_TRUE(s.x >= 0.f && s.x < 1.f && s.y >= 0.f && s.y < 1.f);
            sums[(size_t)(i * batches / paths)][s.target - 2000000u] += s.c0;
        }
    }
    const double E = kPi * Le * R * R / (h * h);
    for (int b = 0; b < buckets; ++b)
    {
        double m = 0.0, m2 = 0.0;
        for (int k = 0; k < batches; ++k)
        {
            const double v = sums[(size_t)k][(size_t)b] / ((double)paths / batches);
            m += v;
            m2 += v * v;
        }
        m /= batches;
        const double err = std::sqrt(std::max(0.0, m2 / batches - m * m) / (batches - 1));
        EXPECT_LT(std::fabs(m - E), 4.0 * err + 2e-3 * E) << "bucket " << b << ": " << m << " +- " << err;
    }
}

// A path builder that reads past a short primary-sample vector extends it and records the
// highest dimension it read; paths allocate nothing new once warm.
TEST(BidirPathTracer, PrimarySampleVectorsGrowAndRecordTheirUse)
{
    Scene scene;
    addCornell(scene);
    scene.build(8, false);
    PrimarySampleVector v;
    SplatList splats;
    scene.tracer->buildPath(nullptr, 0, &v, splats);
    EXPECT_GE(v.highest_used_index, 5);
    EXPECT_EQ((int64_t)v.count, (int64_t)v.highest_used_index + 1);
    for (uint64_t i = 0; i < v.count; ++i)
    {
        EXPECT_GE(v.values[i], 0.f);
        EXPECT_LT(v.values[i], 1.f);
    }
}

namespace
{

// A ball of scattering, slightly absorbing fog in the Cornell box's upper half, behind a
// boundary of index 1 that rays cross unchanged.
const Vec4f kFogCentre(0.f, 1.5f, 0.1f, 1.f);
const float kFogRadius = 0.3f;

const float kFogAbsorption = 0.5f, kFogScattering = 3.f;

RefPtr<Medium> fog()
{
    const float sigma_a = kFogAbsorption, sigma_s = kFogScattering;
    return new BasicMedium(
        "fog", 2, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new HenyeyGreensteinPhaseFunction(new UniformSpectrum(0.3f)),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_s))), 1.f, 0.f,
        sigma_a + sigma_s, false);
}

void addFoggyCornell(Scene& scene, const RefPtr<Medium>& medium)
{
    addCornell(scene);
    scene.world.addObject(worldtest::sphereObject(
        kFogCentre, kFogRadius,
        RefPtr<Material>(new Specular(true, medium, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr, nullptr, nullptr,
                                      MaterialCommonSettings()))));
}

size_t countMediumVertices(const std::vector<BidirVertex>& v, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
        count += v[i].medium != nullptr;
    return count;
}

} // namespace

// The fog scatters both subpaths: the weighted image, and each strategy of one length alone,
// equal the path tracer's image of the same scene.
TEST(BidirPathTracer, AScatteringMediumRendersAsWithThePathTracer)
{
    Scene scene;
    addFoggyCornell(scene, fog());
    scene.build(3, false);
    MersenneTwister rng(29);
    MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);

    // The subpaths do scatter in the fog, on both sides.
    {
        MersenneTwister mt(3);
        SplatList splats;
        size_t eye_media = 0, light_media = 0;
        for (int i = 0; i < 2000; ++i)
        {
            buildRandomPath(*scene.tracer, mt, splats);
            eye_media += countMediumVertices(scene.tracer->getEyeVertices(), scene.tracer->numEyeVertices());
            light_media += countMediumVertices(scene.tracer->getLightVertices(), scene.tracer->numLightVertices());
        }
        EXPECT_GT(eye_media, 100u);
        EXPECT_GT(light_media, 100u);
    }

    const int n = 8000;
    const FilmEstimate bidir = render(*scene.tracer, n, 61, 4);
    const FilmEstimate unidir = render(path_tracer, n, 62, 4);
    EXPECT_GT(bidir.total, 0.0);
    expectSameImage(bidir, unidir, 1e-3, "foggy Cornell box");
}

// Each strategy alone, unweighted, on paths of one length through the fog: vertex connections
// and camera connections of medium vertices evaluate the phase function with cosine 1.
TEST(BidirPathTracer, EachStrategyOfOneLengthIsRightInAScatteringMedium)
{
    Scene scene;
    addFoggyCornell(scene, fog());
    scene.build(2, false);
    BidirPathTracer& tracer = *scene.tracer;
    const int n = 24000;
    const double min_segment = 0.1;
    struct Strategy
    {
        int32_t s, t;
    };
    const Strategy strategies[] = {{2, 1}, {2, 2}, {3, 1}, {1, 3}};
    const double level = stats::bonferroniLevel(4);
    for (const Strategy& st : strategies)
    {
        const int32_t length = st.s + st.t;
        // Light samples at the last eye vertex are the reference of their length, unless the
        // strategy is one of them; then the camera connections are.
        const bool light_sample = st.s == 1;
        expectStrategyMatchesReference(tracer, light_sample ? length - 1 : 1,
                                       light_sample ? 1 : length - 1, 70u + (uint32_t)length,
                                       st.s, st.t, 80u + (uint32_t)st.s, n, min_segment, level,
                                       "strategy in the fog against its reference");
    }
}

// Paths through the fog: medium vertices on both subpaths, their connections and camera
// connections, and surfaces seen through the medium, all weighted from densities that include
// the phase function and the distance sampling.
TEST(BidirPathTracer, WeightsOfPathsThroughAScatteringMediumMatchTheirRecomputedDensities)
{
    Scene scene;
    const RefPtr<Medium> medium = fog();
    addFoggyCornell(scene, medium);
    scene.build(3, false);
    // A segment's own start found again on a grazing entry (which skipped the ball, about 2%)
    // or a missing distance-sampling factor (tens of per cent) is far above the bound. The
    // recomputed chords must be exact for it to hold: seen from the camera, a grazing chord is
    // a small difference of large squares, which a float direction a few 1e-8 off unit length
    // moves by parts in 1e3.
    expectRecordedWeightsMatch(scene, mediumBall(medium, kFogCentre, kFogRadius, kFogAbsorption + kFogScattering), 10000,
                               20000, 1e-4);
}

namespace
{

// Thin fog filling a ball around the whole Cornell box and the camera: the camera, the light
// and every surface lie in it.
const Vec4f kHazeCentre(0.f, 1.f, 3.f, 1.f);
const float kHazeRadius = 4.5f;

const float kHazeAbsorption = 0.03f, kHazeScattering = 0.12f;

RefPtr<Medium> haze()
{
    const float sigma_a = kHazeAbsorption, sigma_s = kHazeScattering;
    return new BasicMedium(
        "haze", 2, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new HenyeyGreensteinPhaseFunction(new UniformSpectrum(-0.2f)),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_s))), 1.f, 0.f,
        sigma_a + sigma_s, false);
}

void addHazyCornell(Scene& scene, const RefPtr<Medium>& medium)
{
    addCornell(scene);
    scene.world.addObject(worldtest::sphereObject(
        kHazeCentre, kHazeRadius,
        RefPtr<Material>(new Specular(true, medium, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr, nullptr, nullptr,
                                      MaterialCommonSettings()))));
}

// A ball of milky water (index 1.33, scattering) in the haze, between the light and the blocks.
RefPtr<Medium> addMilkBall(Scene& scene)
{
    const float sigma_a = 0.1f, sigma_s = 8.f;
    const RefPtr<Medium> milk(new BasicMedium(
        "milk", 3, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new HenyeyGreensteinPhaseFunction(new UniformSpectrum(0.3f)),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_s))), 1.33f, 0.f,
        sigma_a + sigma_s, false));
    scene.world.addObject(worldtest::sphereObject(
        Vec4f(0.f, 1.45f, 0.3f, 1.f), 0.2,
        RefPtr<Material>(new Specular(true, milk, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr, nullptr, nullptr,
                                      MaterialCommonSettings()))));
    return milk;
}

} // namespace

// The camera in the haze: eye subpaths start in it, every camera connection (of surface and
// of medium vertices) crosses it, and light subpaths scatter near the lens. Medium vertices
// in the milky ball, behind its refracting surface, connect neither to the camera nor to
// other vertices outside (their shadow rays stop at the surface), while those in the haze
// do. The weighted image equals the path tracer's.
TEST(BidirPathTracer, AMediumAroundTheCameraRendersAsWithThePathTracer)
{
    Scene scene;
    const RefPtr<Medium> medium = haze();
    addHazyCornell(scene, medium);
    const RefPtr<Medium> milk = addMilkBall(scene);
    scene.build(3, false);
    {
        MersenneTwister mt(5);
        SplatList splats;
        size_t in_milk = 0;
        for (int i = 0; i < 2000; ++i)
        {
            buildRandomPath(*scene.tracer, mt, splats);
            for (size_t k = 0; k < scene.tracer->numLightVertices(); ++k)
                in_milk += scene.tracer->getLightVertices()[k].medium == milk.getPointer();
        }
        EXPECT_GT(in_milk, 100u);
    }
    bool camera_in_haze = false;
    for (const RefPtr<Medium>& m : scene.world.camera->getContainingMedia())
        camera_in_haze = camera_in_haze || m.getPointer() == medium.getPointer();
    EXPECT_TRUE(camera_in_haze);
    MersenneTwister rng(41);
    MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);
    const int n = 20000;
    const FilmEstimate bidir = render(*scene.tracer, n, 141, 4);
    const FilmEstimate unidir = render(path_tracer, n, 142, 4);
    EXPECT_GT(bidir.total, 0.0);
    expectSameImage(bidir, unidir, 1e-3, "hazy Cornell box");
}

// Each camera connection alone, unweighted, from a light vertex on a surface or in the haze
// at depth 1 and 2, gives its length's image as the light samples of the last eye vertex do.
TEST(BidirPathTracer, EachCameraConnectionIsRightInAMediumAroundTheCamera)
{
    Scene scene;
    addHazyCornell(scene, haze());
    scene.build(2, false);
    BidirPathTracer& tracer = *scene.tracer;
    const int n = 8000;
    const double min_segment = 0.3;
    const double level = stats::bonferroniLevel(2);
    for (const int32_t s : {2, 3})
    {
        expectStrategyMatchesReference(tracer, 1, s, 150u + (uint32_t)s, s, 1, 160u + (uint32_t)s,
                                       n, min_segment, level, "camera connection in the haze");
    }
}

// Paths in the haze around the camera: the camera's first segment and every connection
// carry the distance sampling through the haze, also the last stretch of a shadow ray that
// stops just short of the surface it ends on (left out, it put light samples' weights up to
// 2e-3 off on the longest ways).
TEST(BidirPathTracer, WeightsOfPathsInAMediumAroundTheCameraMatchTheirRecomputedDensities)
{
    Scene scene;
    const RefPtr<Medium> medium = haze();
    addHazyCornell(scene, medium);
    scene.build(3, false);
    expectRecordedWeightsMatch(scene, mediumBall(medium, kHazeCentre, kHazeRadius, kHazeAbsorption + kHazeScattering), 10000,
                               20000, 1e-4);
}

// A section plane cuts the front of the Cornell box away from the camera's view (the blocks'
// front faces included): the camera rays start behind it, light vertices are never connected to
// the camera, and the image is still the path tracer's.
TEST(BidirPathTracer, ASectionPlaneCutsTheViewAsForThePathTracer)
{
    Scene scene;
    addCornell(scene);
    SectionPlane plane;
    plane.plane = Vec4f(0.f, 0.f, -1.f, -0.2f); // clipped: z >= 0.2, where the camera is
    scene.world.addSectionPlane(plane);
    scene.build(2, false);
    MersenneTwister rng(37);
    MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);
    const int n = 8000;
    const FilmEstimate bidir = render(*scene.tracer, n, 91, 4);
    const FilmEstimate unidir = render(path_tracer, n, 92, 4);
    EXPECT_GT(bidir.total, 0.0);
    expectSameImage(bidir, unidir, 1e-3, "behind a section plane");

    scene.tracer->setDebugStrategy(-1, 1);
    const FilmEstimate light_tracing = render(*scene.tracer, 500, 93, 1);
    EXPECT_EQ(light_tracing.total, 0.0);
}

// An exit portal the camera sees directly leaves the pixel transparent with foreground alpha
// (no colour at all: the rest of the view is background) and shows the environment without.
// The portal moves, so that its own points are connected to the camera too: those splats must
// keep the rule as well.
TEST(BidirPathTracer, ADirectlySeenExitPortalIsTransparentWithForegroundAlpha)
{
    for (const bool alpha : {true, false})
    {
        Scene scene;
        const RefPtr<EnvEmitter> env(
            new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.5f)), 0));
        scene.world.setEnvEmitter(env);
        RefPtr<ExitPortalMaterial> portal(new ExitPortalMaterial(nullptr));
        portal->setEnvEmitter(env);
        scene.world.addObject(movingSphere(1.0, RefPtr<Material>(portal)));
        scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, -3, 0, 0)));
        scene.settings.render_foreground_alpha = alpha;
        scene.build(4, false);
        MersenneTwister mt(41);
        SplatList splats;
        double colour = 0.0;
        for (int i = 0; i < 2000; ++i)
        {
            buildRandomPath(*scene.tracer, mt, splats);
            for (uint64_t k = 0; k < splats.count; ++k)
                if (splats.splats[k].target < Splat::kAlphaTarget)
                    colour += splats.splats[k].c1;
        }
        if (alpha)
            EXPECT_EQ(colour, 0.0);
        else
            EXPECT_GT(colour, 0.0);
    }
}

namespace
{

// A caustic: a small spherical light above and beside a clear glass ball focuses through it
// onto a diffuse wall the camera looks at; the light itself is outside the view. The caustic
// falls into the two middle cells of the lowest row of a 4 x 4 grid over the film.
void addCaustic(Scene& scene)
{
    RefPtr<RayMesh> wall = cornell::detail::newMesh("wall");
    cornell::detail::addQuad(*wall, Vec3f(-2.f, 3.f, -2.f), Vec3f(2.f, 3.f, -2.f),
                             Vec3f(2.f, 3.f, 2.f), Vec3f(-2.f, 3.f, 2.f), Vec3f(0, -1, 0), 0);
    scene.world.addObject(cornell::detail::object(wall, {diffuse(0.8f, 0.f, false)}));
    scene.world.addObject(worldtest::sphereObject(Vec4f(0, 2.2f, 0, 1), 0.5, specular(true)));
    scene.world.addObject(
        worldtest::sphereObject(Vec4f(0, 1.2f, 1.5f, 1), 0.15, diffuse(0.f, 20.f, false)));
    scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, 0, 0, 1)));
}

} // namespace

// The caustic converges to the path tracer's image (cells and total); and at equal cost,
// counted in ray queries of the scene's tree, BDPT's error in the caustic's cells is well
// below the path tracer's, which finds the light through the ball only by chance.
TEST(BidirPathTracer, ACausticThroughAGlassBallRendersAsWithThePathTracerAndConvergesFaster)
{
    Scene scene;
    addCaustic(scene);
    scene.build(8, false);
    MersenneTwister rng(29);
    MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);
    const int n = 100000;
    uint64_t queries = scene.context.num_tree_queries;
    const FilmEstimate bidir = render(*scene.tracer, n, 61, 4);
    const double bidir_cost = (double)(scene.context.num_tree_queries - queries);
    queries = scene.context.num_tree_queries;
    const FilmEstimate unidir = render(path_tracer, n, 62, 4);
    const double unidir_cost = (double)(scene.context.num_tree_queries - queries);
    expectSameImage(bidir, unidir, 1e-4, "the caustic");
    ASSERT_GT(bidir_cost, 0.0);
    ASSERT_GT(unidir_cost, 0.0);
    for (const size_t c : {13u, 14u})
    {
        // The caustic is bright there: well above the wall's directly lit cells beside it.
        EXPECT_GT(bidir.mean[c], 2.5 * bidir.mean[12]) << c;
        // Variance times cost: the squared error each would reach at equal cost.
        const double b = bidir.error[c] * bidir.error[c] * bidir_cost;
        const double u = unidir.error[c] * unidir.error[c] * unidir_cost;
        EXPECT_LT(b, 0.25 * u) << "cell " << c << ": squared error x cost " << b << " against " << u;
    }
}

namespace
{

// Thin glass just below the Cornell box's light, through which all of the light reaches the
// room: a pane of absorbing glass (a closed box, double-faced) or, single-faced, the pane's
// lower face alone as a sheet.
const Vec3f kPaneLow(-0.5f, 1.8f, -0.5f), kPaneHigh(0.5f, 1.85f, 0.5f);

const ArchGlass* addPane(Scene& scene, bool single_face)
{
    const RefPtr<ArchGlass> glass(new ArchGlass(worldtest::absorbingMedium(7, 4.f, 1.5f), nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                single_face, MaterialCommonSettings()));
    scene.world.addObject(cornell::detail::object(
        cornell::detail::box("pane", kPaneLow, kPaneHigh, single_face ? 1 : -1),
        {RefPtr<Material>(glass.getPointer())}));
    return glass.getPointer();
}

} // namespace

// Subpaths pass the glass straight on at its own odds, tinted as a sheet tints (by the pane's
// absorption between its faces, with nothing scattered there), and that pass is no vertex,
// even after the last vertex; connections see through the glass with the same tint and odds.
// Both subpaths cross it on most paths, so the weighted image must be the path tracer's, also
// at max depth 1, where light crosses the glass after the subpaths' last vertices or on a
// connection. The lower half of the image is compared: the ceiling above the glass sees the
// light mirrored in it, which the path tracer finds only by chance.
TEST(BidirPathTracer, ThinGlassRendersAsWithThePathTracer)
{
    const NormalisedRegion lower{0.f, 0.5f, 1.f, 1.f};
    for (const int depth : {1, 3})
        for (const bool single : {true, false})
        {
            Scene scene;
            addCornell(scene);
            addPane(scene, single);
            scene.build(depth, false);
            MersenneTwister rng(23);
            MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);
            const int n = 20000;
            const FilmEstimate bidir = render(*scene.tracer, n, 91, 4, &lower);
            const FilmEstimate unidir = render(path_tracer, n, 92, 4, &lower);
            EXPECT_GT(bidir.total, 0.0);
            expectSameImage(bidir, unidir, 1e-4,
                            single ? "under a glass sheet" : "under a glass pane");
        }
}

// Paths through the glass: its faces are no vertices of the paths that pass them, and every
// strategy's density has the chance of passing each face the path crosses; strategies whose
// connection would end on a face make no such path.
TEST(BidirPathTracer, WeightsOfPathsThroughThinGlassMatchTheirRecomputedDensities)
{
    for (const bool single : {true, false})
    {
        Scene scene;
        addCornell(scene);
        const ArchGlass* glass = addPane(scene, single);
        scene.build(3, false);
        CheckedScene known;
        known.faces = paneFaces(kPaneLow, kPaneHigh, glass);
        expectRecordedWeightsMatch(scene, known, 10000, 1000, 1e-4);
    }
}

// Each strategy alone, unweighted, on paths of one length through the glass: light subpaths
// pass it by scattering, light samples see through it, and both are tinted and thinned alike.
TEST(BidirPathTracer, EachStrategyOfOneLengthIsRightThroughThinGlass)
{
    const NormalisedRegion lower{0.f, 0.5f, 1.f, 1.f};
    for (const bool single : {true, false})
    {
        Scene scene;
        addCornell(scene);
        addPane(scene, single);
        scene.build(2, false);
        BidirPathTracer& tracer = *scene.tracer;
        const int n = 30000;
        struct Strategy
        {
            int32_t s, t;
        };
        const Strategy strategies[] = {{2, 1}, {3, 1}};
        const double level = stats::bonferroniLevel(4);
        for (const Strategy& st : strategies)
        {
            const int32_t length = st.s + st.t;
            tracer.setDebugStrategy(1, length - 1);
            const FilmEstimate reference = render(tracer, n, 100u + (uint32_t)length, 4, &lower);
            tracer.setDebugStrategy(st.s, st.t);
            const FilmEstimate image = render(tracer, n, 110u + (uint32_t)st.s, 4, &lower);
            EXPECT_GT(image.total, 0.0) << st.s << ", " << st.t;
            expectSameImage(reference, image, level,
                            single ? "strategy under a glass sheet"
                                   : "strategy under a glass pane");
        }
    }
}

// A glass sheet met at a grazing angle (cosine 0.001) reflects nearly everything: the eye
// subpath goes on from it as a new vertex in the mirrored direction at the sheet's own odds,
// and passes straight on only at the rest, though the mirrored direction is within 2e-6 of the
// incoming one.
TEST(BidirPathTracer, AGrazingReflectionOnGlassIsAVertexAndNoPass)
{
    Scene scene;
    // The plane z + k y = 50 k, seen from below by an orthographic camera at the origin looking
    // along +y: every ray that meets it meets it with cosine k / sqrt(1 + k^2).
    const float k = 1e-3f;
    const RefPtr<ArchGlass> glass(new ArchGlass(worldtest::absorbingMedium(7, 0.f, 1.5f), nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                /*single_face=*/true, MaterialCommonSettings()));
    RefPtr<RayMesh> sheet = cornell::detail::newMesh("sheet");
    cornell::detail::addQuad(*sheet, Vec3f(-1.f, 0.f, 50.f * k), Vec3f(1.f, 0.f, 50.f * k),
                             Vec3f(1.f, 100.f, -50.f * k), Vec3f(-1.f, 100.f, -50.f * k),
                             Vec3f(0.f, -k, -1.f), 0);
    scene.world.addObject(cornell::detail::object(sheet, {RefPtr<Material>(glass.getPointer())}));
    // An emitting wall far behind that both the passing and the mirrored rays reach.
    RefPtr<RayMesh> wall = cornell::detail::newMesh("wall");
    cornell::detail::addQuad(*wall, Vec3f(-20.f, 200.f, -20.f), Vec3f(20.f, 200.f, -20.f),
                             Vec3f(20.f, 200.f, 20.f), Vec3f(-20.f, 200.f, 20.f),
                             Vec3f(0.f, -1.f, 0.f), 0);
    scene.world.addObject(cornell::detail::object(wall, {diffuse(0.5f, 1.f, false)}));
    scene.world.setCamera(orthographicCamera(Vec4f(0, 0, 0, 1)));
    scene.build(3, false);

    SpectralVector wavelengths;
    sampleWavelengths(wavelengths, 0.5f);
    MersenneTwister source_rng(3);
    SampleSource source;
    source.rng = &source_rng;
    SpectralVector sheet_tint;
    float pass_chance = 0.f;
    const float len = std::sqrt(1.f + k * k);
    const Vec4f normal(0.f, -k / len, -1.f / len, 0.f);
    glass->singleFaceTransmittance(scene.context, Vec4f(0, 50, 0, 1), normal, Vec4f(0, 1, 0, 0),
                                   wavelengths, source, sheet_tint, pass_chance);
    ASSERT_GT(pass_chance, 0.f);
    ASSERT_LT(pass_chance, 0.01f);

    MersenneTwister mt(41);
    SplatList splats;
    int hits = 0, passes = 0, mirrored = 0;
    for (int i = 0; i < 20000; ++i)
    {
        buildRandomPath(*scene.tracer, mt, splats);
        const std::vector<BidirVertex>& eye = scene.tracer->getEyeVertices();
        if (scene.tracer->numEyeVertices() < 3 || eye[1].hit.object == nullptr ||
            eye[1].hit.hitpos.x[1] > 150.f)
            continue; // missed the sheet
        ++hits;
        ASSERT_TRUE(eye[1].specular_only);
        if (eye[2].depth == eye[1].depth)
            ++passes;
        else
        {
            // The mirrored ray stays below the sheet: it meets the wall lower than the sheet's
            // plane does there, and lower than the ray would have gone on.
            const float z_wall = eye[2].hit.hitpos.x[2];
            const float z_straight = eye[1].hit.hitpos.x[2];
            EXPECT_LT(z_wall, z_straight - 0.1f);
            ++mirrored;
        }
    }
    ASSERT_GT(hits, 1000);
    EXPECT_EQ(passes + mirrored, hits);
    // Passes are binomial with the sheet's chance of letting the ray through.
    const double mean = hits * (double)pass_chance;
    EXPECT_LT(std::fabs(passes - mean), 5.0 * std::sqrt(mean) + 1.0)
        << passes << " of " << hits << " passed, expected " << mean;
}

namespace
{

// A ball of dense, nearly white fast-SSS medium over a diffuse floor, under a large square
// light, seen by a camera in front of it at the given height; its boundary has the given
// index of refraction.
void addFastSSSBall(Scene& scene, float ior, float sigma_a, float sigma_s, float camera_z)
{
    RefPtr<RayMesh> floor = cornell::detail::newMesh("floor");
    cornell::detail::addQuad(*floor, Vec3f(-3, -3, 0), Vec3f(3, -3, 0), Vec3f(3, 3, 0),
                             Vec3f(-3, 3, 0), Vec3f(0, 0, 1), 0);
    scene.world.addObject(cornell::detail::object(floor, {diffuse(0.7f, 0.f, false)}));
    RefPtr<RayMesh> light = cornell::detail::newMesh("light");
    cornell::detail::addQuad(*light, Vec3f(-1, -1, 1.5f), Vec3f(1, -1, 1.5f), Vec3f(1, 1, 1.5f),
                             Vec3f(-1, 1, 1.5f), Vec3f(0, 0, -1), 0);
    scene.world.addObject(cornell::detail::object(light, {diffuse(0.f, 2.f, false)}));
    const RefPtr<Medium> medium(new BasicMedium(
        "skin", 3, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new HenyeyGreensteinPhaseFunction(new UniformSpectrum(0.f)),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_s))), ior, 0.f,
        sigma_a + sigma_s, true));
    scene.world.addObject(worldtest::sphereObject(
        Vec4f(0.f, 0.f, 0.8f, 1.f), 0.3,
        RefPtr<Material>(new Specular(true, medium, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr, nullptr, nullptr,
                                      MaterialCommonSettings()))));
    scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, -1.5f, camera_z, 1)));
}

} // namespace

// In a fast-SSS medium a subpath leaves each scattering event straight to the medium's
// surface, attenuated as the approximation has it, as the path tracer's paths do. The ball's
// boundary refracts, so no connection reaches into it and the path tracer's light samples
// see no part of the approximation; the middle of the image shows the ball, which a full
// random walk inside would make about half as bright.
TEST(BidirPathTracer, AFastSSSMediumRendersAsWithThePathTracer)
{
    Scene scene;
    addFastSSSBall(scene, 1.3f, 0.2f, 20.f, 0.6f);
    scene.build(3, false);
    MersenneTwister rng(37);
    MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);
    const NormalisedRegion middle{0.25f, 0.25f, 0.75f, 0.75f};
    const int n = 40000;
    const FilmEstimate bidir = render(*scene.tracer, n, 121, 4, &middle);
    const FilmEstimate unidir = render(path_tracer, n, 122, 4, &middle);
    EXPECT_GT(bidir.total, 0.0);
    expectSameImage(bidir, unidir, 1e-4, "fast-SSS ball");
}

// Light tracing and eye paths that hit the light, alone, on paths of length 4 through a
// fast-SSS ball of index 1 to the floor in front of it: a light subpath goes into the ball to
// a scattering event with the approximation's attenuation, which an eye subpath has on its
// way out of the event, so that both make the same paths with the same weights.
TEST(BidirPathTracer, LightAndEyeSubpathsAgreeThroughAFastSSSMedium)
{
    Scene scene;
    addFastSSSBall(scene, 1.f, 0.1f, 5.f, 0.25f);
    scene.build(2, false);
    BidirPathTracer& tracer = *scene.tracer;
    // The floor in front of the ball.
    const NormalisedRegion lower{0.f, 0.5f, 1.f, 1.f};
    const int n = 80000;
    tracer.setDebugStrategy(0, 4);
    const FilmEstimate eye = render(tracer, n, 131, 2, &lower);
    tracer.setDebugStrategy(3, 1);
    const FilmEstimate light = render(tracer, n, 132, 2, &lower);
    EXPECT_GT(light.total, 0.0);
    expectSameImage(eye, light, 1e-3, "through the fast-SSS ball");
}

namespace
{

// Every cell's means agree within 5 sigma of their difference and 0.2% of the larger.
void expectSameRegionMeans(const FilmEstimate& a, const FilmEstimate& b, const char* what)
{
    for (size_t c = 0; c < a.mean.size(); ++c)
    {
        const double allowed = 5.0 * std::hypot(a.error[c], b.error[c]) +
                               2e-3 * std::max(std::fabs(a.mean[c]), std::fabs(b.mean[c]));
        EXPECT_LE(std::fabs(a.mean[c] - b.mean[c]), allowed)
            << what << ": cell " << c << ", " << a.mean[c] << " and " << b.mean[c] << " (errors "
            << a.error[c] << ", " << b.error[c] << ")";
    }
}

} // namespace

// A slab of a fast-SSS medium of index 1 on a floor under a small light: the boundary lets
// rays through unbent, so the path tracer's light samples at scattering events inside reach
// the light, and with the approximation's attenuation on their way out, as the paths leaving
// those events have it, its image is the bidirectional tracer's, whose events connect to
// nothing.
TEST(BidirPathTracer, AFastSSSSlabOfIndexOneRendersAsWithThePathTracer)
{
    Scene scene;
    RefPtr<RayMesh> floor = cornell::detail::newMesh("floor");
    cornell::detail::addQuad(*floor, Vec3f(-3, -3, 0), Vec3f(3, -3, 0), Vec3f(3, 3, 0),
                             Vec3f(-3, 3, 0), Vec3f(0, 0, 1), 0);
    scene.world.addObject(cornell::detail::object(floor, {diffuse(0.7f, 0.f, false)}));
    RefPtr<RayMesh> light = cornell::detail::newMesh("light");
    cornell::detail::addQuad(*light, Vec3f(-0.25f, -0.25f, 1.2f), Vec3f(0.25f, -0.25f, 1.2f),
                             Vec3f(0.25f, 0.25f, 1.2f), Vec3f(-0.25f, 0.25f, 1.2f),
                             Vec3f(0, 0, -1), 0);
    scene.world.addObject(cornell::detail::object(light, {diffuse(0.f, 8.f, false)}));
    const float sigma_a = 0.1f, sigma_s = 5.f;
    const RefPtr<Medium> medium(new BasicMedium(
        "slab", 3, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new HenyeyGreensteinPhaseFunction(new UniformSpectrum(0.f)),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_s))), 1.f, 0.f,
        sigma_a + sigma_s, true));
    scene.world.addObject(cornell::detail::object(
        cornell::detail::box("slab", Vec3f(-0.7f, -0.7f, 0.2f), Vec3f(0.7f, 0.7f, 0.5f)),
        {RefPtr<Material>(new Specular(true, medium, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, 0, nullptr, nullptr, nullptr,
                                       MaterialCommonSettings()))}));
    scene.world.setCamera(squareCamera(scene.tasks, Vec4f(0, -1.6f, 0.9f, 1)));
    scene.build(3, false);
    MersenneTwister rng(41);
    MLTPathTracer path_tracer(scene.context, scene.world, rng, scene.settings);
    const int n = 600000;
    const FilmEstimate bidir = render(*scene.tracer, n, 141, 4);
    const FilmEstimate unidir = render(path_tracer, n, 142, 4);
    EXPECT_GT(bidir.total, 0.0);
    expectSameRegionMeans(bidir, unidir, "fast-SSS slab");
}
