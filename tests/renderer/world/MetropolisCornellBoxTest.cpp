// The Cornell box through the Metropolis renderer and the path-trace renderer, with each of the
// two path builders: the films' means per sample agree.
#include "renderer/world/MetropolisRenderer.h"

#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/world/PathBuilderTestSupport.h"

#include "renderer/camera/Splatters.h"
#include "renderer/world/PathTraceRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// The world is built once and shared by every render through the static pointer. Each call of
// render makes its own film, sample pool and renderer, so renders differ by their arguments and
// not by what ran before.
class MetropolisCornellBox : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SobolTestSupport::ensureLoaded();
        scene = new pathtest::TestWorld();
        cornell::addToWorld(cornell::makeScene(scene->tasks), scene->world);
        // The settings are filled in before build() and later serve as the base that render
        // copies.
        cornell::applyRenderSettings(scene->settings);
        scene->settings.splatter = new NaiveSplatter();
        scene->build();
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    // The film's Y per sample after samples samples of one renderer.
    static double render(bool metropolis, bool bidirectional, double large_step_probability,
                         uint32_t samples, int32_t seed)
    {
        // A copy, so the switches set below don't carry over into the next render of the shared
        // scene.
        RendererSettings settings = scene->settings;
        settings.bidirectional = bidirectional;
        settings.metropolis = metropolis;
        settings.large_mutation_prob = large_step_probability;
        const uint32_t W = 32, H = 32;
        std::unique_ptr<MasterBuffer> film(new MasterBuffer(W, H, 1, W - 8, H - 8, 4, 1, {"main"},
                                                            false, {}, false, false, 0, false));
        SamplePool pool(seed);
        ThreadContext context;
        BufferedPrintOutput log;
        NaiveSplatter splatter;
        // Declared after the film, pool and context, so it is released before they are destroyed.
        RefPtr<PerThreadRenderer> renderer;
        if (metropolis)
        {
            MetropolisRenderer* m =
                new MetropolisRenderer(context, scene->world, seed, settings, *film, pool);
            // Set before the first pass and through the derived pointer, ahead of the handover to
            // renderer. A run of 2048 samples gets a count of 512.
            m->setBootstrapCount(static_cast<int32_t>(samples / 4));
            renderer = m;
        }
        else
            renderer = new PathTraceRenderer(context, scene->world, seed, settings, *film, pool);
        // samples must be a non-zero multiple of this. The loop rounds a partial pass up while the
        // divisor at the end rounds down, and below 1024 the divisor would be zero.
        const uint32_t kPass = 1024;
        for (uint32_t done = 0; done < samples; done += kPass)
            EXPECT_EQ(renderer->renderPass(splatter, kPass, true, log), kPass);
        const Image& layer = film->getLayerBuffers().layers[0].image;
        double y = 0.0;
        // Sums the green channel over the whole layer as Y. The result is a total per sample, not
        // an average per pixel, which is enough for comparing films of equal size.
        for (size_t i = 0; i < layer.numPixels(); ++i)
            y += layer.getPixel(i).g;
        return y / (samples / kPass * kPass);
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
    // Takes the sample variance with n - 1 and divides by n for the variance of the mean. Values
    // 1, 2, 3, 4 give sqrt(5 / 3 / 4), about 0.65. At least two values are needed, as one gives 0
    // / 0.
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
        double large_step_probability;
        uint32_t samples;
    };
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
            // The path tracer gets 0.4 in every row; the row's own probability goes to the
            // Metropolis render alone.
            traced.add(render(false, row.bidirectional, 0.4, row.samples, seed));
            chained.add(
                render(true, row.bidirectional, row.large_step_probability, row.samples, seed));
        }
        // Errors of independent means add in squares: 0.03 and 0.04 give 0.05. The tolerance is
        // then four times that, or one percent of the traced mean if larger.
        const double se = std::sqrt(traced.standardError() * traced.standardError() +
                                    chained.standardError() * chained.standardError());
        // Two black films would agree perfectly, so the reference must first be shown to hold some
        // light.
        EXPECT_GT(traced.mean(), 0.0);
        EXPECT_NEAR(chained.mean(), traced.mean(), std::max(0.01 * traced.mean(), 4.0 * se))
            << row.bidirectional << " " << row.large_step_probability << " se " << se;
    }
}
