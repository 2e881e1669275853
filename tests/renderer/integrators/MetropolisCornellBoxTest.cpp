// The Cornell box and three scenes of known radiance through the Metropolis renderer and the
// path-trace renderer, with each of the two path builders: the films' means per sample agree.
#include "renderer/integrators/MetropolisRenderer.h"

#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"

#include "renderer/camera/Aperture.h"
#include "renderer/film/Splatters.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/integrators/PathTraceRenderer.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// The film's Y per sample after samples samples of one renderer over a built world.
double renderFilm(const pathtest::TestWorld& scene, bool metropolis, bool bidirectional,
                  double large_step_probability, uint32_t samples, int32_t seed)
{
    // Works on a copy, so one built scene can serve many renders with different builders and step
    // probabilities without one render's choices leaking into the next.
    RendererSettings settings = scene.settings;
    settings.bidirectional = bidirectional;
    settings.metropolis = metropolis;
    settings.large_mutation_prob = large_step_probability;
    // The film is 24 x 24 pixels of image (32 - 8) plus a margin of 4 on each side.
    const uint32_t W = 32, H = 32;
    std::unique_ptr<MasterBuffer> film(new MasterBuffer(W, H, 1, W - 8, H - 8, 4, 1, {"main"},
                                                        false, {}, false, false, 0, false));
    SamplePool pool(seed);
    ThreadContext context;
    BufferedPrintOutput log;
    NaiveSplatter splatter;
    // Declared after the film, pool, context and splatter, so it is destroyed before them and
    // never outlives what it was given.
    RefPtr<PerThreadRenderer> renderer;
    if (metropolis)
    {
        MetropolisRenderer* m =
            new MetropolisRenderer(context, scene.world, seed, settings, *film, pool);
        // A quarter of the samples: 2048 gives 512 and 4096 gives 1024. It is set through the
        // derived pointer before the first pass runs.
        m->setBootstrapCount(static_cast<int32_t>(samples / 4));
        renderer = m;
    }
    else
        renderer = new PathTraceRenderer(context, scene.world, seed, settings, *film, pool);
    // Samples are taken in whole passes: 4096 means four passes, and the divisor at the end is 4 *
    // 1024 = 4096. Callers pass multiples of 1024.
    const uint32_t kPass = 1024;
    for (uint32_t done = 0; done < samples; done += kPass)
        EXPECT_EQ(renderer->renderPass(splatter, kPass, true, log), kPass);
    const Image& layer = film->getLayerBuffers().layers[0].image;
    double y = 0.0;
    // Sums the whole buffer, margin included, so energy splatted just outside the image still
    // counts. The sum is not divided by the pixel count: the result is the film's total per
    // sample, comparable only between films of the same size.
    for (size_t i = 0; i < layer.numPixels(); ++i)
        y += layer.getPixel(i).g;
    return y / (samples / kPass * kPass);
}

// Builds the Cornell box once and shares it between the renders of the suite. That works because
// renderFilm takes the scene by const reference and changes only its own copy of the settings.
class MetropolisCornellBox : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SobolTestSupport::ensureLoaded();
        scene = new pathtest::TestWorld();
        cornell::addToWorld(cornell::makeScene(scene->tasks), scene->world);
        cornell::applyRenderSettings(scene->settings);
        // Set after applyRenderSettings so that this choice is the one that stays; renderFilm
        // passes the same kind of splatter to each pass.
        scene->settings.splatter = new NaiveSplatter();
        // Comes last, once objects and settings are in place, and before any renderer is created
        // over the world.
        scene->build();
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    static double render(bool metropolis, bool bidirectional, double large_step_probability,
                         uint32_t samples, int32_t seed)
    {
        return renderFilm(*scene, metropolis, bidirectional, large_step_probability, samples,
                          seed);
    }

    static pathtest::TestWorld* scene;
};

pathtest::TestWorld* MetropolisCornellBox::scene = nullptr;

// The mean and standard error of the means of a few independent renders.
struct SeedMeans
{
    void add(double x) { values.push_back(x); }
    double mean() const
    {
        double s = 0.0;
        for (double v : values)
            s += v;
        return s / values.size();
    }
    // Uses the sample variance (n - 1) divided by n. For 1, 2, 3, 4 the mean is 2.5 and the
    // squares sum to 5, giving sqrt(5 / 3 / 4), about 0.65. It needs at least two values: a single
    // one gives 0 / 0, which is not a number.
    double standardError() const
    {
        const double m = mean();
        double var = 0.0;
        for (double v : values)
            var += (v - m) * (v - m);
        return std::sqrt(var / (values.size() - 1) / values.size());
    }
    std::vector<double> values;
};

} // namespace

TEST_F(MetropolisCornellBox, MeanAgreesWithThePathTracerForBothBuilders)
{
    struct Row
    {
        bool bidirectional;
        // Applies to the chained renders only; the traced ones get a fixed 0.4.
        double large_step_probability;
        uint32_t samples;
    };
    // A probability of 1.0 leaves no room for small mutations, so the first row checks the chain
    // without them.
    const Row rows[] = {
        {false, 1.0, 2048},
        {false, 0.4, 4096},
        {true, 0.4, 2048},
    };
    for (const Row& row : rows)
    {
        SeedMeans traced, chained;
        for (int32_t seed = 1; seed <= 4; ++seed)
        {
            traced.add(render(false, row.bidirectional, 0.4, row.samples, seed));
            chained.add(
                render(true, row.bidirectional, row.large_step_probability, row.samples, seed));
        }
        const double se = std::sqrt(traced.standardError() * traced.standardError() +
                                    chained.standardError() * chained.standardError());
        // Two black films would agree perfectly, so the reference has to be shown to hold light.
        EXPECT_GT(traced.mean(), 0.0);
        // The 1 % floor matters when four seeds happen to land close together: with a mean of 2
        // and se 0.001 the tolerance is 0.02 rather than 0.004.
        EXPECT_NEAR(chained.mean(), traced.mean(), std::max(0.01 * traced.mean(), 4.0 * se))
            << row.bidirectional << " " << row.large_step_probability << " se " << se;
    }
}

namespace
{

// A pinhole-like thin-lens camera at pos looking along +y (up +z), 53 degrees across.
RefPtr<Camera> pinholeCamera(TaskManager& tasks, const Vec4f& pos)
{
    TransformPath::KeyFrameArray frames;
    frames.resize(1);
    frames[0] = TransformPath::KeyFrame(0.0, pos, Vec4f(0, 0, 0, 1));
    return RefPtr<Camera>(new ThinLensCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false,
                                             new CircularAperture(RefPtr<Map2D>(), tasks), 1e-4,
                                             5.0, 0.03, 0.03, 0.03, 0.03, 0.03, 1.0, "", 0, 0,
                                             false, false));
}

// With inside_emission the surface emits from its back face too (the inside of a sphere).
RefPtr<Material> diffuseSurface(float albedo, float emission = 0.f, bool inside_emission = false)
{
    return pathtest::diffuse(albedo, emission,
                             MaterialCommonSettings(false, inside_emission, false, 1.f));
}

enum class AnalyticScene
{
    DiffuseSphereInEnvironment,
    EmittingClosedBox,
    ClosedBoxAroundASmallLight
};

const char* sceneName(AnalyticScene s)
{
    return s == AnalyticScene::DiffuseSphereInEnvironment ? "diffuse sphere in an environment"
           : s == AnalyticScene::EmittingClosedBox       ? "emitting closed box"
                                                         : "closed box around a small light";
}

// Expects a fresh scene, since objects are added to whatever the world already holds, and leaves
// it built and ready for renderFilm.
void buildAnalyticScene(AnalyticScene which, pathtest::TestWorld& scene)
{
    using objtest::v4;
    switch (which)
    {
    case AnalyticScene::DiffuseSphereInEnvironment:
        // Half the view on the sphere (0.6 L there), the rest on the environment (L).
        scene.world.setEnvEmitter(
            new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(2.f)), 0));
        // The sphere is convex, so light leaving it after one diffuse bounce goes straight to the
        // environment: 0.6 * 2 = 1.2 on the sphere against 2 beside it.
        scene.world.addObject(worldtest::sphereObject(v4(0.6f, 3, 0, 1), 1.0, diffuseSurface(0.6f)));
        scene.world.setCamera(pinholeCamera(scene.tasks, v4(0, 0, 0, 1)));
        break;
    case AnalyticScene::EmittingClosedBox:
        // Le (1 + rho + ... + rho^(D + 1)) everywhere.
        scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 2.0, diffuseSurface(0.5f, 1.f, true)));
        // Off centre but inside the sphere of radius 2, so the camera sees only back faces;
        // without inside_emission they would be dark.
        scene.world.setCamera(pinholeCamera(scene.tasks, v4(0.2f, -0.5f, 0.1f, 1)));
        break;
    case AnalyticScene::ClosedBoxAroundASmallLight:
        // Nearly all of the light arrives after several bounces, from every direction.
        scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, diffuseSurface(0.7f)));
        scene.world.addObject(worldtest::sphereObject(v4(0.3f, 0, 0, 1), 0.1, diffuseSurface(0.f, 10.f)));
        // The light lies at least 52 degrees off the view axis, outside the half angle of about
        // 26.5, so the camera sees it only by way of the walls.
        scene.world.setCamera(pinholeCamera(scene.tasks, v4(-0.5f, -0.5f, 0, 1)));
        break;
    }
    scene.settings.merging = false;
    // This is the D of the closed box's series: with rho = 0.5 and Le = 1 the sum up to 0.5^7 is
    // 1.9921875, not the unlimited 2. Both renderers copy this value, so they cut off at the same
    // depth.
    scene.settings.max_depth = 6;
    scene.settings.splatter = new NaiveSplatter();
    scene.build();
}

} // namespace

// The scenes of the path tracer's closed forms, rendered by the chain and by plain sampling with
// each builder over four seeds: the film means agree within four standard errors of the seed
// means (whose spread includes the chain's correlation).
TEST(MetropolisAnalyticScenes, MeansAgreeWithThePathTracerForBothBuilders)
{
    SobolTestSupport::ensureLoaded();
    const AnalyticScene scenes[] = {AnalyticScene::DiffuseSphereInEnvironment,
                                    AnalyticScene::EmittingClosedBox,
                                    AnalyticScene::ClosedBoxAroundASmallLight};
    for (AnalyticScene which : scenes)
    {
        pathtest::TestWorld scene;
        buildAnalyticScene(which, scene);
        for (const bool bidirectional : {false, true})
        {
            SeedMeans traced, chained;
            for (int32_t seed = 1; seed <= 4; ++seed)
            {
                traced.add(renderFilm(scene, false, bidirectional, 0.4, 4096, seed));
                // Seeds 11 to 14 differ from the plain renders' 1 to 4, so the two sets of means
                // do not share a seed.
                chained.add(renderFilm(scene, true, bidirectional, 0.4, 4096, seed + 10));
            }
            const double se = std::hypot(traced.standardError(), chained.standardError());
            EXPECT_GT(traced.mean(), 0.0) << sceneName(which);
            // There is no relative floor here: the tolerance comes from the spread of the seed
            // means alone.
            EXPECT_NEAR(chained.mean(), traced.mean(), 4.0 * se)
                << sceneName(which) << (bidirectional ? ", bidirectional" : ", unidirectional")
                << ": standard error " << se;
        }
    }
}
