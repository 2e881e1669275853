/*
 * Checks MetropolisRenderer against answers that can be computed apart from it, using
 * one-dimensional importance functions instead of a scene. A Chain owns the film, sample pool,
 * settings and toy builder that its renderer works with; tests push iterations through it in
 * passes and then read the current path, the counters or the film. The first iterations are the
 * bootstrap, so the tests that study the chain shorten that phase before the first pass and run
 * through it. The remaining tests look at single steps, the importance function, restarts, black
 * scenes and the thread's current world.
 */
#include "renderer/integrators/MetropolisRenderer.h"

#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include "foundation/Exception.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Splatters.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/CurrentWorld.h"
#include "renderer/world/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using Importance = std::function<float(float)>;

// A path builder whose path is one splat of colour (I(u0), I(u0), I(u0)) at (u0, 0.5), so that
// its importance is I(u0); it reads the first dims values of the vector. No splat where I is 0.
class ToyBuilder : public PathBuilder
{
public:
    ToyBuilder(Importance f_, int32_t dims_) : f(std::move(f_)), dims(dims_) {}

    void buildPath(const float* samples, int32_t, PrimarySampleVector* v, SplatList& out) override
    {
        out.clear();
        ++paths;
        // The chain has to hand over its sample vector, not a flat array, and the vector must
        // already hold at least dims values, since only the builder's own reads follow.
        if (samples != nullptr || v == nullptr || v->count < static_cast<uint64_t>(dims))
        {
            // Counted instead of asserted, and the splat list stays empty, so a wrong call looks
            // like a black path until a test reads the counter.
            ++bad_calls;
            return;
        }
        // Raised, never lowered: this tells the renderer how far into the vector the path read.
        // With dims 4 the index is 3, and the small-step test then expects 4 used dimensions.
        v->highest_used_index = std::max(v->highest_used_index, dims - 1);
        const float u = v->values[0];
        const float value = f(u);
        if (value != 0.f)
            out.push(rendertest::makeSplat(u, 0.5f, value, value, value));
    }
    std::string getStatsString(double, double) override { return std::string(); }
    void resetStats() override {}
    void prepare() override { ++prepares; }
    void setMaxContribution(float v) override { max_contribution = v; }
    void setRealtime(bool r) override { realtime = r; }

    Importance f;
    int32_t dims;
    uint64_t paths = 0;
    int bad_calls = 0;
    int prepares = 0;
    float max_contribution = -1.f;
    bool realtime = false;
};

// The integral of f over [a, b) by the midpoint rule on a fine grid.
double integral(const Importance& f, double a, double b, int steps = 20000)
{
    // Midpoints keep jumps exact: over [0, 1) with 20000 steps the neighbours of 0.5 are 0.499975
    // and 0.500025, so a function that jumps at 0.5 is never sampled on the jump itself.
    double s = 0.0;
    for (int i = 0; i < steps; ++i)
        s += f(static_cast<float>(a + (b - a) * (i + 0.5) / steps));
    return s * (b - a) / steps;
}

// One chain over a toy builder, splatting into a film one pixel high.
class Chain
{
public:
    static constexpr uint32_t kFilmWidth = 20;

    Chain(Importance f, double large_step_probability, int32_t dims = 1,
          bool bidirectional = false, int32_t max_rejections = 1000, int32_t seed = 3)
        : film(rendertest::makeFilm(kFilmWidth, 1)), pool(seed)
    {
        settings.large_mutation_prob = large_step_probability;
        settings.bidirectional = bidirectional;
        settings.max_num_consec_rejections = max_rejections;
        // The typed pointer stays here so that tests can read the counters, while the factory
        // below hands the same object to the renderer as a plain PathBuilder.
        builder = new ToyBuilder(std::move(f), dims);
        RefPtr<PathBuilder> b(builder.getPointer());
        renderer.reset(new MetropolisRenderer(
            context, world, seed, settings, *film, pool,
            [b](ThreadContext&, const World&, MersenneTwister&, const RendererSettings&)
            { return b; }));
    }

    // Runs n iterations in one pass and counts them.
    void pass(uint32_t n)
    {
        // A pass has to answer exactly the iterations asked for, whether it bootstraps, searches
        // or runs the chain; extra search paths are not part of the number.
        EXPECT_EQ(renderer->renderPass(splatter, n, false, log), n);
        // Bootstrap iterations count too, because their splats are in the film that estimate()
        // divides by this sum. At least one pass must come before an estimate.
        samples += n;
    }
    // The film's mean per sample.
    double estimate() const { return rendertest::layerSum(*film) / samples; }

    ThreadContext context;
    World world;
    RendererSettings settings;
    std::unique_ptr<MasterBuffer> film;
    SamplePool pool;
    NaiveSplatter splatter;
    BufferedPrintOutput log;
    RefPtr<ToyBuilder> builder;
    // Declared after the context, world, settings, film and pool it was given, so it is destroyed
    // before them.
    std::unique_ptr<MetropolisRenderer> renderer;
    double samples = 0.0;
};

// SetUp runs ahead of each test body, so the Sobol support is loaded before a test creates its
// first Chain and sample pool.
class MetropolisRendererTest : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }
};

} // namespace

TEST_F(MetropolisRendererTest, ChainVisitsStatesInProportionToImportanceAndSplatsItsIntegral)
{
    struct Row
    {
        const char* name;
        Importance f;
        double large_step_probability;
    };
    // The first three rows mix small and large steps; the last has a large-step probability of 1,
    // which tests the acceptance of fresh proposals without any small steps.
    const Row rows[] = {
        {"ramp", [](float u) { return 1.f + 2.f * u; }, 0.4},
        {"step", [](float u) { return u < 0.5f ? 1.f : 3.f; }, 0.25},
        {"waves",
         [](float u)
         {
             // Three humps between 0.5 and 1.5, with peaks at 1/6, 1/2 and 5/6. The integral is
             // 0.5 + 0.5 = 1.
             const float s = std::sin(3.f * 3.14159265f * u);
             return 0.5f + s * s;
         },
         0.4},
        {"all large", [](float u) { return 0.25f + u * u; }, 1.0},
    };
    const int kBins = 20;
    const int kRecords = 3000;
    // The chi-square test presumes independent records, but neighbouring chain states are
    // correlated. At a large-step probability of 0.25, the chance that 48 iterations propose no
    // large step is 0.75^48, about one in a million.
    const uint32_t kThinning = 48;
    for (const Row& row : rows)
    {
        Chain chain(row.f, row.large_step_probability);
        // Must precede the first pass: the default bootstrap is far longer. The pass of the same
        // length then ends with the chain running, so every record below is a chain state.
        chain.renderer->setBootstrapCount(20000);
        chain.pass(20000);
        ASSERT_TRUE(chain.renderer->isChainRunning()) << row.name;
        std::vector<double> observed(kBins, 0.0), expected(kBins, 0.0);
        for (int r = 0; r < kRecords; ++r)
        {
            chain.pass(kThinning);
            const PrimarySampleVector& current = chain.renderer->getCurrent();
            ASSERT_GT(current.importance, 0.f);
            const float u = current.values[0];
            ASSERT_TRUE(u >= 0.f && u < 1.f) << u;
            // A state of u = 0.52 gives 10.4 and counts in bin 10; the minimum caps the index at
            // the last bin, 19.
            observed[std::min(kBins - 1, static_cast<int>(u * kBins))] += 1.0;
        }
        // The total turns each bin's integral into a share of the records. For the ramp it is 2,
        // so the first bin expects 3000 * 0.0525 / 2 = 78.75 records and the last 3000 * 0.1475 /
        // 2 = 221.25.
        const double total = integral(row.f, 0.0, 1.0);
        for (int b = 0; b < kBins; ++b)
            expected[b] = kRecords * integral(row.f, double(b) / kBins, double(b + 1) / kBins) /
                          total;
        const stats::ChiSquareResult chi = stats::chiSquareTest(observed, expected);
        // Four rows are tested, so the significance level is shared among them to keep the chance
        // of a false alarm for the whole test low.
        EXPECT_GT(chi.p_value, stats::bonferroniLevel(4)) << row.name << " chi2 " << chi.statistic;

        EXPECT_NEAR(chain.estimate(), total, 0.015 * total) << row.name;
        EXPECT_EQ(chain.builder->bad_calls, 0);
    }
}

TEST_F(MetropolisRendererTest, BootstrapSplatsItsCountOfUnweightedPathsBeforeTheChainStarts)
{
    for (const bool bidirectional : {false, true})
    {
        Chain chain([](float u) { return 0.5f + u; }, 0.4, 1, bidirectional);
        const int32_t count = chain.renderer->getBootstrapCount();
        EXPECT_EQ(count, bidirectional ? 128000 : 256000);
        // Stops one sample short of the bootstrap's end, so the film holds bootstrap splats alone
        // and the switch to the chain can be watched in a pass of one.
        chain.pass(static_cast<uint32_t>(count) - 1);
        EXPECT_FALSE(chain.renderer->isChainRunning());
        EXPECT_EQ(chain.renderer->getLargeSteps(), static_cast<uint64_t>(count) - 1);
        // Unweighted: the film holds the plain sum of the paths' values, which are near their
        // mean of 1 for these quasi-random points.
        const double sum = rendertest::layerSum(*chain.film);
        EXPECT_NEAR(sum / (count - 1), 1.0, 1e-3);
        // Each toy path has importance I(u) and one splat of that value, so the running importance
        // sum and the film's sum agree up to rounding.
        EXPECT_NEAR(chain.renderer->getTotalImportance(), sum, 1e-4 * sum);

        // The last bootstrap sample, and then one large step to find the current path.
        chain.pass(1);
        EXPECT_TRUE(chain.renderer->isChainRunning());
        // One counted iteration built two paths here: (count - 1) + 1 bootstrap sample + 1 search
        // step. The importance is positive everywhere, so the first search step already finds a
        // path.
        EXPECT_EQ(chain.renderer->getLargeSteps(), static_cast<uint64_t>(count) + 1);
        EXPECT_EQ(chain.builder->paths, static_cast<uint64_t>(count) + 1);
    }
}

TEST_F(MetropolisRendererTest, SmallStepsStayInTheUnitIntervalAndFollowTheirDensity)
{
    for (const double max_change : {0.01, 0.1})
    {
        Chain chain([](float) { return 1.f; }, 0.4, 4);
        // Changed after the renderer was constructed, so the restart has to come before any step
        // for the new size to be in force.
        chain.settings.max_change = max_change;
        chain.renderer->restart();
        PrimarySampleVector from, to;
        chain.renderer->largeStep(from);
        ASSERT_EQ(from.used_dimensions, 4);
        ASSERT_EQ(from.count, 64u);
        // Both ends of the interval, its middle, and a value closer to 0 than the largest step,
        // 0.0095 or 0.095, so that steps cross the wrap in both directions.
        const float starts[4] = {0.f, 0.99999994f, 0.5f, 0.003f};
        for (int i = 0; i < 4; ++i)
            from.values[i] = starts[i];

        // Step sizes run from 0 to s1 - s2 = 0.95 * max_change, with small ones favoured: for
        // max_change 0.01 the median is 0.01 / sqrt(20) - 0.0005, about 0.0017.
        const double s1 = max_change, s2 = 0.05 * max_change, k = -2.0 * std::log(20.0);
        std::vector<double> sizes;
        int positive = 0;
        const int kSteps = 20000;
        for (int n = 0; n < kSteps; ++n)
        {
            // Each step starts from the same vector, not from the previous result, so the 80000
            // sizes are independent draws as the test below requires.
            chain.renderer->smallStep(from, to);
            ASSERT_EQ(to.count, from.count);
            ASSERT_EQ(to.used_dimensions, 4);
            // Only the used dimensions may move; the rest of the vector has to be carried over
            // unchanged.
            for (uint64_t i = 4; i < from.count; ++i)
                ASSERT_EQ(to.values[i], from.values[i]);
            for (int i = 0; i < 4; ++i)
            {
                const float y = to.values[i];
                ASSERT_TRUE(y >= 0.f && y < 1.f) << y;
                // Near an end the plain difference is off by one turn: from 0.003 to 0.995 it is
                // 0.992, and subtracting floor(1.492) = 1 leaves the real step, -0.008.
                double d = double(y) - double(from.values[i]);
                d -= std::floor(d + 0.5); // the step across the wrap
                ASSERT_LE(std::fabs(d), 0.95 * max_change + 1e-6);
                sizes.push_back(std::fabs(d));
                positive += d > 0.0;
            }
        }
        // Kolmogorov-Smirnov against P(|d| <= x) = 1 - 2 ln((x + s2) / s1) / k.
        std::sort(sizes.begin(), sizes.end());
        const double n = static_cast<double>(sizes.size());
        double worst = 0.0;
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            const double cdf = 1.0 - 2.0 * std::log((sizes[i] + s2) / s1) / k;
            // The empirical distribution jumps from i / n to (i + 1) / n at each sorted size, so
            // the largest gap can lie on either side of the jump.
            worst = std::max({worst, std::fabs(cdf - i / n), std::fabs(cdf - (i + 1) / n)});
        }
        // With n = 80000 the limit is about 0.0069; the check of the sign below allows four
        // standard errors, about 0.0071.
        EXPECT_LT(worst, 1.95 / std::sqrt(n)) << max_change; // p = 0.001
        EXPECT_NEAR(positive / n, 0.5, 4.0 * 0.5 / std::sqrt(n));
    }
}

TEST_F(MetropolisRendererTest, ProposalsOfZeroImportanceAreAlwaysRejected)
{
    // Nothing is worth anything above 0.5: the chain must never stand there.
    const Importance f = [](float u) { return u < 0.5f ? 1.f + u : 0.f; };
    Chain chain(f, 0.4);
    chain.renderer->setBootstrapCount(5000);
    chain.pass(5000);
    for (int r = 0; r < 3000; ++r)
    {
        chain.pass(16);
        ASSERT_GT(chain.renderer->getCurrent().importance, 0.f);
        ASSERT_LT(chain.renderer->getCurrent().values[0], 0.5f);
    }
    // 0.5 + 0.125 = 0.625. Half of the domain is black, so the estimate also shows that rejected
    // proposals still give their weight to the current path.
    const double total = integral(f, 0.0, 1.0);
    EXPECT_NEAR(chain.estimate(), total, 0.015 * total);
}

TEST_F(MetropolisRendererTest, RestartsAfterRejectionRunsKeepTheEstimate)
{
    // Constant where it is not 0: every proposal above 0.5 is rejected, and a restart's fresh path
    // is distributed as the chain's own states are, so restarts leave the estimate unbiased as
    // long as the weight owed to the abandoned path reaches the film. A limit of 1 restarts at
    // every rejection; dropping that weight would lose about a third of the image.
    const Importance f = [](float u) { return u < 0.5f ? 1.f : 0.f; };
    for (const int32_t max_rejections : {1, 3, 1000})
    {
        Chain chain(f, 0.4, 1, false, max_rejections);
        chain.renderer->setBootstrapCount(10000);
        chain.pass(10000);
        // Many passes instead of one, so that weight still owed to the current path also has to
        // survive the pass boundaries.
        for (int r = 0; r < 50; ++r)
            chain.pass(2000);
        EXPECT_NEAR(chain.estimate(), 0.5, 0.01) << max_rejections;
    }
}

TEST_F(MetropolisRendererTest, ImportanceIsTheLargestWeightedSplatAndZeroWhenNotFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row
    {
        std::vector<Splat> splats;
        float expected;
    };
    // A first channel of 10 gives 1 and a third channel of 30 gives 3, a factor of 0.1 each, and
    // two splats give the larger value, not the sum. The non-finite splat comes last in one row
    // and first in the other, since a plain maximum could skip a NaN and return 1.
    const Row rows[] = {
        {{}, 0.f},
        {{rendertest::makeSplat(0.1f, 0.1f, 10.f, 0.f, 0.f)}, 1.f},
        {{rendertest::makeSplat(0.1f, 0.1f, 0.f, 1.f, 0.f),
          rendertest::makeSplat(0.1f, 0.1f, 0.f, 0.f, 30.f)},
         3.f},
        {{rendertest::makeSplat(0.1f, 0.1f, 1.f, 1.f, 1.f),
          rendertest::makeSplat(0.1f, 0.1f, nan, 0.f, 0.f)},
         0.f},
        {{rendertest::makeSplat(0.1f, 0.1f, 0.f, inf, 0.f),
          rendertest::makeSplat(0.1f, 0.1f, 1.f, 1.f, 1.f)},
         0.f},
    };
    for (const Row& row : rows)
    {
        SplatList list;
        for (const Splat& s : row.splats)
            list.push(s);
        EXPECT_FLOAT_EQ(MetropolisRenderer::importance(list), row.expected);
    }
}

TEST_F(MetropolisRendererTest, SceneWithoutLightEndsEveryPassAndStartsTheChainOnceLightAppears)
{
    // Black at first: the search after the bootstrap gives up, every later iteration is a plain
    // counted sample, and the first one that sees light becomes the current path.
    bool lit = false;
    // The flag is captured by reference, so setting it later lights the scene of a renderer that
    // is already past its bootstrap.
    Chain chain([&lit](float u) { return lit ? 1.f + u : 0.f; }, 0.4);
    chain.renderer->setBootstrapCount(100);
    chain.pass(100);
    EXPECT_FALSE(chain.renderer->isChainRunning());
    // The search must be bounded: with no light anywhere an unlimited one would never let the pass
    // return.
    EXPECT_EQ(chain.renderer->getLargeSteps(),
              100u + MetropolisRenderer::MAX_SEARCH_STEPS);
    chain.pass(1000);
    EXPECT_FALSE(chain.renderer->isChainRunning());
    EXPECT_EQ(rendertest::layerSum(*chain.film), 0.0);
    lit = true;
    chain.pass(1);
    EXPECT_TRUE(chain.renderer->isChainRunning());
    EXPECT_GT(chain.renderer->getCurrent().importance, 0.f);
    chain.pass(20000);
    // The bootstrap gathered no importance at all, so the weights of later splats must not come
    // from dividing by that zero.
    EXPECT_TRUE(std::isfinite(rendertest::layerSum(*chain.film)));
    EXPECT_GT(rendertest::layerSum(*chain.film), 0.0);
}

TEST_F(MetropolisRendererTest, RestartReturnsToBootstrapAndForwardsToTheBuilder)
{
    Chain chain([](float u) { return 0.5f + u; }, 0.4);
    EXPECT_EQ(chain.builder->prepares, 1);
    chain.renderer->setBootstrapCount(1000);
    // Twice the bootstrap, so the chain is well under way and the restart has counters and a
    // current path to clear.
    chain.pass(2000);
    EXPECT_TRUE(chain.renderer->isChainRunning());
    chain.renderer->restart();
    EXPECT_EQ(chain.builder->prepares, 2);
    EXPECT_FALSE(chain.renderer->isChainRunning());
    EXPECT_EQ(chain.renderer->getLargeSteps(), 0u);
    EXPECT_EQ(chain.renderer->getTotalImportance(), 0.0);
    chain.renderer->setMaxContribution(7.f);
    chain.renderer->setRealtime(true);
    EXPECT_EQ(chain.builder->max_contribution, 7.f);
    EXPECT_TRUE(chain.builder->realtime);
    EXPECT_EQ(chain.renderer->getStatsString(1.0, 1.0), "");
}

TEST_F(MetropolisRendererTest, APassMakesTheWorldItsThreadsCurrentWorldUntilItReturns)
{
    // The importance function runs inside the builder: it sees what the path's shaders would.
    const World* seen = nullptr;
    bool throw_now = false;
    Chain chain(
        [&](float u)
        {
            seen = getCurrentWorld();
            if (throw_now)
                throw Vestra::Exception("path failed");
            return 0.5f + u;
        },
        0.4);
    // Gives the thread a known state, so that finding null after the pass means the pass did not
    // leave its world behind.
    setCurrentWorld(nullptr);
    chain.pass(10);
    EXPECT_EQ(seen, &chain.world);
    EXPECT_EQ(getCurrentWorld(), nullptr);

    // Cleared so that the check after the throw proves that the failing pass set the world itself,
    // and not that the earlier pass did.
    seen = nullptr;
    throw_now = true;
    // The exception has to reach the caller, and the current world must be undone while it
    // unwinds, not only on the normal return path.
    EXPECT_THROW(chain.renderer->renderPass(chain.splatter, 10, false, chain.log),
                 Vestra::Exception);
    EXPECT_EQ(seen, &chain.world);
    EXPECT_EQ(getCurrentWorld(), nullptr);
}
