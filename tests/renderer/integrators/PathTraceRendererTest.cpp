/*
 * Runs PathTraceRenderer passes over a small film with a stub path builder, so that each test
 * decides which splats a path yields. The fixture hands the stub to the renderer through a builder
 * factory; a pass calls it with sample values and a running path index, gathers its splats in a
 * batch and gives the batch to the test's splatter, which writes the film. The tests then read the
 * film, the sizes of the splatter's calls and the stub's counters. Two tests leave the stub out
 * and check which builder the settings select.
 */
#include "renderer/integrators/PathTraceRenderer.h"

#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include "foundation/Exception.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Splatters.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/integrators/CompositingPassTracers.h"
#include "renderer/world/CurrentWorld.h"
#include "renderer/integrators/BidirPathTracer.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using rendertest::makeSplat;
using rendertest::StubPathBuilder;

namespace
{

// Counts the splats of every call, so that the batches show.
class CountingSplatter : public Splatter
{
public:
    // The count is recorded before the splats go on to the inner splatter, so one object shows
    // both how the batches were cut and what they add to the film.
    void splat(const Splat* splats, uint32_t count, LayerBuffers& buffers) override
    {
        calls.push_back(count);
        inner.splat(splats, count, buffers);
    }
    std::string name() const override { return "counting"; }

    NaiveSplatter inner;
    std::vector<uint32_t> calls;
};

// Each test starts with a new film and a new pool, so film sums start at zero and the first sample
// block starts at index 0.
class PathTraceRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SobolTestSupport::ensureLoaded();
        film = rendertest::makeFilm(8, 8);
        pool.reset(new SamplePool(5));
    }

    // A renderer over the stub builder that path makes.
    std::unique_ptr<PathTraceRenderer> makeRenderer(StubPathBuilder::PathFunction path)
    {
        // The fixture keeps its own reference to the stub, so a test can read the counters after a
        // pass. A further call replaces it, so the counters belong to the renderer made last. The
        // factory holds a counted reference too and returns that one builder, ignoring its
        // arguments.
        stub = new StubPathBuilder(std::move(path));
        RefPtr<PathBuilder> builder(stub.getPointer());
        return std::unique_ptr<PathTraceRenderer>(new PathTraceRenderer(
            context, world, 11, settings, *film, *pool,
            [builder](ThreadContext&, const World&, MersenneTwister&, const RendererSettings&)
            { return builder; }));
    }

    ThreadContext context;
    World world;
    RendererSettings settings;
    std::unique_ptr<MasterBuffer> film;
    std::unique_ptr<SamplePool> pool;
    RefPtr<StubPathBuilder> stub;
    BufferedPrintOutput log;
};

} // namespace

TEST(PathBuilderChoice, SwitchesTakePrecedenceInOrder)
{
    using K = PathBuilderKind;
    struct Row
    {
        bool material_id, shadow, depth, bidirectional;
        K expected;
    };
    // The first five rows start with all switches on and turn them off from the left, so the
    // leftmost switch still on decides. The other rows set a switch alone or leave a gap before
    // the next one: {true, false, true, false} gives MaterialID although depth is on as well.
    const Row rows[] = {
        {true, true, true, true, K::MaterialID},
        {false, true, true, true, K::ShadowPass},
        {false, false, true, true, K::Depth},
        {false, false, false, true, K::Bidirectional},
        {false, false, false, false, K::Unidirectional},
        {true, false, false, false, K::MaterialID},
        {false, true, false, false, K::ShadowPass},
        {false, false, true, false, K::Depth},
        {true, false, true, false, K::MaterialID},
        {false, true, false, true, K::ShadowPass},
    };
    for (const Row& r : rows)
    {
        RendererSettings s;
        s.material_id_tracer = r.material_id;
        s.shadow_pass = r.shadow;
        s.depth_pass = r.depth;
        s.bidirectional = r.bidirectional;
        EXPECT_EQ(choosePathBuilderKind(s), r.expected)
            << r.material_id << r.shadow << r.depth << r.bidirectional;
    }
}

// Without a factory argument the renderer makes its builder from the settings, so these are set
// before each renderer is constructed. With all four switches off the result is an MLTPathTracer,
// the counterpart of the Unidirectional kind above.
TEST_F(PathTraceRendererTest, TheSettingsChooseTheBuilder)
{
    struct Row
    {
        bool material_id, shadow, depth, bidirectional;
        const char* expected;
    };
    const Row rows[] = {
        {true, true, true, true, "MaterialIDTracer"},
        {false, true, true, true, "ShadowPassTracer"},
        {false, false, true, true, "DepthTracer"},
        {false, false, false, true, "BidirPathTracer"},
        {false, false, false, false, "MLTPathTracer"},
    };
    for (const Row& r : rows)
    {
        settings.material_id_tracer = r.material_id;
        settings.shadow_pass = r.shadow;
        settings.depth_pass = r.depth;
        settings.bidirectional = r.bidirectional;
        PathTraceRenderer renderer(context, world, 1, settings, *film, *pool);
        PathBuilder* b = &renderer.getPathBuilder();
        // The first cast that succeeds names the builder, so a type derived from one earlier in
        // the chain would be reported under the earlier name.
        const std::string got = dynamic_cast<MaterialIDTracer*>(b)   ? "MaterialIDTracer"
                                : dynamic_cast<ShadowPassTracer*>(b) ? "ShadowPassTracer"
                                : dynamic_cast<DepthTracer*>(b)      ? "DepthTracer"
                                : dynamic_cast<BidirPathTracer*>(b)  ? "BidirPathTracer"
                                : dynamic_cast<MLTPathTracer*>(b)    ? "MLTPathTracer"
                                                                     : "other";
        EXPECT_EQ(got, r.expected);
    }
}

TEST_F(PathTraceRendererTest, EveryPassReachesTheFilmInBatchesOf2048)
{
    // Three splats per path: 1000 paths give 3000 splats, one full batch during the pass and the
    // rest at its end, also when the caller does not ask for the flush.
    std::unique_ptr<PathTraceRenderer> renderer = makeRenderer(
        [](const float* samples, uint64_t index, SplatList& out)
        {
            // The position comes from the path's own samples, and the value is 1 in a single
            // channel, so the layer sum counts splats.
            for (int k = 0; k < 3; ++k)
                out.push(makeSplat(samples[2], samples[3], 1.f, 0.f, 0.f));
            (void)index;
        });
    CountingSplatter splatter;
    EXPECT_EQ(renderer->getSplatBatch().getCapacity(), 2048u);
    for (bool flush_at_end : {false, true})
    {
        splatter.calls.clear();
        EXPECT_EQ(renderer->renderPass(splatter, 1000, flush_at_end, log), 1000u);
        EXPECT_EQ(splatter.calls, (std::vector<uint32_t>{2048, 952})) << flush_at_end;
        EXPECT_EQ(renderer->getSplatBatch().getCount(), 0u);
    }
    // Two passes of 1000 paths with three splats of value 1 each make 6000: no splat is lost or
    // written twice where a batch ends.
    EXPECT_EQ(rendertest::layerSum(*film), 6000.0);
    EXPECT_EQ(stub->paths.load(), 2000u);
    EXPECT_EQ(stub->bad_calls.load(), 0);

    // A pass of no samples builds nothing.
    EXPECT_EQ(renderer->renderPass(splatter, 0, false, log), 0u);
    EXPECT_EQ(stub->paths.load(), 2000u);
}

TEST_F(PathTraceRendererTest, PathsGetConsecutivePointsOfTheThreadsSampleBlock)
{
    std::vector<std::vector<float>> seen;
    std::unique_ptr<PathTraceRenderer> renderer =
        makeRenderer([&seen](const float* samples, uint64_t, SplatList&)
                     { seen.emplace_back(samples, samples + 32); });
    NaiveSplatter splatter;
    renderer->renderPass(splatter, 40, false, log);

    // An independent generator on a pool of the same seed hands out the same points.
    SamplePool same_pool(5);
    // The reference needs a pool of its own. The fixture's pool has already handed out its first
    // block, so a generator on it would start at index 65536.
    PerThreadSampleGenerator reference;
    reference.setPool(&same_pool);
    alignas(16) float expected[32];
    ASSERT_EQ(seen.size(), 40u);
    for (size_t i = 0; i < seen.size(); ++i)
    {
        // One draw per path in path order: path i must have received point i of the block. Both
        // sides do the same arithmetic, so the values are compared exactly.
        reference.getSamples(expected);
        for (int d = 0; d < 32; ++d)
        {
            ASSERT_EQ(seen[i][d], expected[d]) << i << " " << d;
        }
    }
}

TEST_F(PathTraceRendererTest, NonFiniteSplatsAreDroppedAndTheirPathsOtherSplatsKept)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max();
    struct Row
    {
        float c[3];
        bool kept;
    };
    // An infinity or NaN of either sign in one channel is enough to drop a splat. The largest
    // finite values, a denormal (1e-45f rounds to the smallest one) and negative zero are ordinary
    // values and stay.
    const Row rows[] = {
        {{inf, 0.f, 0.f}, false},  {{0.f, -inf, 0.f}, false}, {{0.f, 0.f, nan}, false},
        {{-nan, 1.f, 1.f}, false}, {{big, -big, 0.f}, true},  {{1e-45f, 0.f, -0.f}, true},
    };
    for (const Row& r : rows)
    {
        // The film is replaced before the renderer is made, because the renderer is constructed on
        // *film, and each row needs a sum that starts at zero.
        film = rendertest::makeFilm(8, 8);
        std::unique_ptr<PathTraceRenderer> renderer = makeRenderer(
            [&r](const float*, uint64_t, SplatList& out)
            {
                out.push(makeSplat(0.3f, 0.3f, r.c[0], r.c[1], r.c[2]));
                out.push(makeSplat(0.7f, 0.7f, 2.f, 0.f, 0.f));
            });
        CountingSplatter splatter;
        renderer->renderPass(splatter, 10, false, log);
        const LayerBuffers& b = film->getLayerBuffers();
        // On 8 pixels, 0.7 falls into pixel 5 (5.6) and 0.3 into pixel 2 (2.4). Ten paths add 2
        // each to pixel (5, 5), whatever became of their first splat.
        EXPECT_EQ(b.layers[0].image.getPixel(5, 5).r, 20.f);
        const Colour3f first = b.layers[0].image.getPixel(2, 2);
        // The pixel is compared for dropped rows alone: ten splats of the largest float overflow
        // the sum, so a kept row is recognised by the splat count below.
        if (!r.kept)
        {
            EXPECT_EQ(first.r, 0.f) << r.c[0] << " " << r.c[1] << " " << r.c[2];
        }
        // Bad splats are removed before the splatter is called, so it sees 10 of the 20 splats in
        // a dropped row.
        EXPECT_EQ(splatter.calls, (std::vector<uint32_t>{r.kept ? 20u : 10u}));
    }
}

TEST_F(PathTraceRendererTest, AFailingPassLeavesNothingOfItselfInTheBatch)
{
    std::unique_ptr<PathTraceRenderer> renderer = makeRenderer(
        [](const float* samples, uint64_t index, SplatList& out)
        {
            // The path index runs on from pass to pass. The second pass starts at 1024 and fails
            // at 1500, after 476 splats, too few to fill a batch of 2048 and be flushed early.
            if (index == 1500)
                throw Vestra::Exception("broken path");
            out.push(makeSplat(samples[2], samples[3], 1.f, 0.f, 0.f));
        });
    NaiveSplatter splatter;
    EXPECT_EQ(renderer->renderPass(splatter, 1024, false, log), 1024u);
    EXPECT_THROW(renderer->renderPass(splatter, 1024, false, log), Vestra::Exception);
    // Splats left in the batch would reach the film with the next pass, although the pass that
    // made them failed.
    EXPECT_EQ(renderer->getSplatBatch().getCount(), 0u);
    // The 476 splats of the failed pass never reached the film.
    EXPECT_EQ(rendertest::layerSum(*film), 1024.0);
}

TEST_F(PathTraceRendererTest, RestartAndTheSettingsReachTheBuilder)
{
    std::unique_ptr<PathTraceRenderer> renderer = makeRenderer(rendertest::unitSplatAtSample);
    renderer->restart();
    renderer->restart();
    // Exactly two for two restarts: constructing the renderer does not count as one.
    EXPECT_EQ(stub->prepares.load(), 2);
    renderer->setMaxContribution(7.5f);
    EXPECT_EQ(stub->max_contribution.load(), 7.5f);
    renderer->setRealtime(true);
    renderer->setRealtime(false);
    EXPECT_EQ(stub->realtime_calls.load(), 1001);
    renderer->resetStats();
    EXPECT_EQ(stub->stats_resets.load(), 1);
    // No pass has run and the counters were just reset, so all three times are 0. The builder's
    // own text follows the renderer's lines.
    EXPECT_EQ(renderer->getStatsString(1.0, 4.0), "   QMC sample_init:       0\n"
                                                  "   splatting_time:        0\n"
                                                  "   path_building:         0\n"
                                                  "   stub builder\n");
}

TEST_F(PathTraceRendererTest, APassMakesTheWorldItsThreadsCurrentWorldUntilItReturns)
{
    // Every path of a pass sees the world; after the pass, also one ended by an exception, the
    // thread has no current world left that a later rebuild could destroy.
    const World* seen = nullptr;
    // The stub reads this flag through a reference, so one renderer can run a good pass and then a
    // failing one. Both captured variables are declared before the renderer and outlive it.
    bool throw_now = false;
    std::unique_ptr<PathTraceRenderer> renderer =
        makeRenderer([&](const float* samples, uint64_t index, SplatList& out)
                     {
                         // Recorded before the throw, so the failing pass also shows which world
                         // its path saw.
                         seen = getCurrentWorld();
                         if (throw_now)
                             throw Vestra::Exception("path failed");
                         rendertest::unitSplatAtSample(samples, index, out);
                     });
    // Clears what earlier code on this thread may have set, so that the null checked after the
    // pass has a known starting point.
    setCurrentWorld(nullptr);
    NaiveSplatter splatter;
    renderer->renderPass(splatter, 1, false, log);
    EXPECT_EQ(seen, &world);
    EXPECT_EQ(getCurrentWorld(), nullptr);

    // Reset so that the next check can be met by the second pass only, not by the value left from
    // the first.
    seen = nullptr;
    throw_now = true;
    EXPECT_THROW(renderer->renderPass(splatter, 1, false, log), Vestra::Exception);
    EXPECT_EQ(seen, &world);
    EXPECT_EQ(getCurrentWorld(), nullptr);
}
