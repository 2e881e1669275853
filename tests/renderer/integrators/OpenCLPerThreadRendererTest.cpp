// The GPU per-thread renderer over a recording tracer: what it asks of the tracer at
// construction and for each of the render thread's operations.
#include "renderer/integrators/OpenCLPerThreadRenderer.h"

#include "tests/renderer/integrators/RecordingTracer.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Splatters.h"
#include "renderer/world/World.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using rendertest::RecordingTracer;

namespace
{

// Holds what a render thread would pass to its renderer. Each make() builds a renderer whose
// factory leaves its new tracer in the fixture, so a test acts on the renderer and then reads the
// calls the tracer recorded.
class OpenCLPerThreadRendererTest : public ::testing::Test
{
protected:
    OpenCLPerThreadRendererTest() : film(rendertest::makeFilm(4, 4))
    {
        args.world = &world;
        // Wider than 32 bits, so a seed narrowed on its way to the tracer would not compare equal.
        args.seed = 1234567890123ull;
        args.settings = &settings;
        args.path_a = "resources";
        args.path_b = "app data";
    }

    // A renderer over a new recording tracer whose passes render pass_samples.
    RefPtr<OpenCLPerThreadRenderer> make(uint64_t pass_samples = 0)
    {
        return new OpenCLPerThreadRenderer(args, *film, log,
                                           [this, pass_samples](const OpenCLTracerArgs& a)
                                           {
                                               // Runs while the renderer is being constructed, and
                                               // keeps the typed pointer in the fixture while the
                                               // renderer receives the same object as an
                                               // OpenCLTracer. A second make() replaces the
                                               // pointer, so it refers to the latest tracer.
                                               tracer = new RecordingTracer(
                                                   a, [pass_samples](RecordingTracer&)
                                                   { return pass_samples; });
                                               return RefPtr<OpenCLTracer>(tracer.getPointer());
                                           });
    }

    World world;
    RendererSettings settings;
    std::unique_ptr<MasterBuffer> film;
    BufferedPrintOutput log;
    OpenCLTracerArgs args;
    RefPtr<RecordingTracer> tracer;
};

} // namespace

TEST_F(OpenCLPerThreadRendererTest, ConstructionMakesTheTracerFromTheThreadsArgumentsAndInitialisesIt)
{
    RefPtr<OpenCLPerThreadRenderer> r = make();
    // An assertion, because the checks below dereference the tracer, which stays null if the
    // constructor never called the factory.
    ASSERT_TRUE(tracer.nonNull());
    EXPECT_EQ(tracer->args.world, &world);
    EXPECT_EQ(tracer->args.seed, 1234567890123ull);
    EXPECT_EQ(tracer->args.settings, &settings);
    EXPECT_EQ(tracer->args.path_a, "resources");
    EXPECT_EQ(tracer->args.path_b, "app data");
    EXPECT_EQ(tracer->calls(), std::vector<std::string>{"initialise"});
    // Addresses are compared here and below: the tracer must be given the world's own object list,
    // the caller's log and the caller's film, not copies.
    EXPECT_EQ(tracer->objects, &world.objects);
    EXPECT_EQ(tracer->log, &log);
    EXPECT_EQ(tracer->film, film.get());
}

TEST_F(OpenCLPerThreadRendererTest, OperationsReachTheTracerAsItsOwn)
{
    struct Row
    {
        const char* name;
        std::function<void(PerThreadRenderer&)> operations;
        std::vector<std::string> calls; // after the construction's initialise
    };
    // A full reset only marks the tracer; the next restart uses up the mark and initialises, and
    // without a mark a restart just updates. The rows try each order, including a second restart
    // after the mark is gone.
    const Row rows[] = {
        {"restart alone updates", [](PerThreadRenderer& r) { r.restart(); }, {"update"}},
        {"a full reset, then a restart, initialises",
         [](PerThreadRenderer& r)
         {
             r.fullReset();
             r.restart();
         },
         {"mark", "initialise"}},
        {"only the first restart after a full reset initialises",
         [](PerThreadRenderer& r)
         {
             r.fullReset();
             r.restart();
             r.restart();
         },
         {"mark", "initialise", "update"}},
        {"a full reset alone waits for the restart", [](PerThreadRenderer& r) { r.fullReset(); },
         {"mark"}},
        // The realtime flag is the tracer's to ignore: nothing else follows from it.
        {"realtime",
         [](PerThreadRenderer& r)
         {
             r.setRealtime(true);
             r.restart();
             r.setRealtime(false);
         },
         {"realtime on", "update", "realtime off"}},
        {"maximum contribution", [](PerThreadRenderer& r) { r.setMaxContribution(2.5f); },
         {"max contribution 2.500000"}},
        {"statistics are empty",
         [](PerThreadRenderer& r)
         {
             EXPECT_EQ(r.getStatsString(10.0, 1e6), "");
             r.resetStats();
         },
         {}},
    };
    for (const Row& row : rows)
    {
        // A new renderer for every row, so a full reset left pending by one row cannot turn the
        // next row's restart into an initialise.
        RefPtr<OpenCLPerThreadRenderer> r = make();
        row.operations(*r);
        // Construction already recorded one initialise, so each row lists only what its operations
        // add.
        std::vector<std::string> expected = {"initialise"};
        expected.insert(expected.end(), row.calls.begin(), row.calls.end());
        EXPECT_EQ(tracer->calls(), expected) << row.name;
        // None of these operations may render: passes come from renderPass alone.
        EXPECT_EQ(tracer->passes.load(), 0u) << row.name;
    }
}

TEST_F(OpenCLPerThreadRendererTest, APassIsOneTracerPassAndAnswersItsSamples)
{
    NaiveSplatter splatter;
    // The tracer counts in 64 bits but a pass answers 32, so larger counts stop at the maximum.
    // 2^40 is a multiple of 2^32, so a plain cast would answer 0 instead of 4294967295.
    const struct
    {
        uint64_t rendered;
        uint32_t answered;
    } rows[] = {{0, 0}, {4096, 4096}, {uint64_t(1) << 40, std::numeric_limits<uint32_t>::max()}};
    for (const auto& row : rows)
    {
        RefPtr<OpenCLPerThreadRenderer> r = make(row.rendered);
        // The sample count, the splatter and the flush flag mean nothing to the tracer.
        EXPECT_EQ(r->renderPass(splatter, 1024, true, log), row.answered);
        // Another sample count and flush flag, yet the same answer: the request neither scales the
        // result nor makes the renderer loop until the count is reached, hence two passes in
        // total.
        EXPECT_EQ(r->renderPass(splatter, 7, false, log), row.answered);
        EXPECT_EQ(tracer->passes.load(), 2u);
    }
}

TEST_F(OpenCLPerThreadRendererTest, FailuresOfTheFactoryAndTheInitialiseLeaveTheConstructor)
{
    struct Row
    {
        const char* name;
        OpenCLTracerFactory factory;
        std::string message;
    };
    // Takes over the base's constructors and replaces only the initialise, so the factory succeeds
    // and the failure comes from the later step of the construction.
    struct FailingTracer : RecordingTracer
    {
        using RecordingTracer::RecordingTracer;
        void initialise(const std::vector<RefPtr<Object>>&, PrintOutput&, MasterBuffer&) override
        {
            throw Vestra::Exception("the device is out of memory");
        }
    };
    // The failures in the order construction can meet them: the factory throws, the tracer's
    // initialise throws, or the factory returns an empty pointer, which must be noticed before it
    // is used. The last row passes the real factory the fixture's arguments, in which no device
    // was set.
    const Row rows[] = {
        {"factory", [](const OpenCLTracerArgs&) -> RefPtr<OpenCLTracer>
         { throw Vestra::Exception("no such device"); },
         "no such device"},
        {"initialise",
         [](const OpenCLTracerArgs& a) { return RefPtr<OpenCLTracer>(new FailingTracer(a)); },
         "the device is out of memory"},
        {"no tracer", [](const OpenCLTracerArgs&) { return RefPtr<OpenCLTracer>(); },
         "No GPU path tracer was made for the device."},
        // The engine's tracer needs a device.
        {"engine's tracer without a device", makeOpenCLMicroKernelPathTracer,
         "The render thread was given no OpenCL device."},
    };
    for (const Row& row : rows)
    {
        // Caught by hand because the message matters as well as the type: the text has to arrive
        // unchanged from the place that threw it.
        try
        {
            RefPtr<OpenCLPerThreadRenderer> r(
                new OpenCLPerThreadRenderer(args, *film, log, row.factory));
            // Reached only when the constructor returned normally; without it a row that failed to
            // throw would pass unnoticed.
            ADD_FAILURE() << "no exception: " << row.name;
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), row.message) << row.name;
        }
    }
}
