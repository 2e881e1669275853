// The render thread's GPU branch over recording tracers: one tracer per thread made from the
// thread's own device and seed, passes counted by their owner alone, set-up failures that end
// only their thread, and a world that outlives every tracer of its render.
#include "renderer/integrators/RenderThread.h"

#include "tests/renderer/integrators/RecordingTracer.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/ThreadManager.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Splatters.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/world/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using rendertest::RecordingSink;
using rendertest::RecordingTracer;

namespace
{

using Queue = BlockingQueue<RefPtr<ThreadMessage>>;

// Polls the condition until it holds or a generous limit has passed: how soon it holds is the
// machine's load, not the code's.
bool waitUntil(const std::function<bool()>& condition, int limit_s = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One GPU render: the world, a film, the sink and log, threads made with the test's tracer
// factory.
class GPURender
{
public:
    explicit GPURender(OpenCLTracerFactory factory_)
        : world(new World()), film(rendertest::makeFilm(8, 8)), pool(new SamplePool(3)),
          sink(film.get()), factory(std::move(factory_))
    {
        settings.gpu = true;
        settings.splatter = new NaiveSplatter();
    }

    RefPtr<RenderThread> start(int index)
    {
        RefPtr<RenderThread> t(new RenderThread(index, 40 + index, OpenCLDeviceEntry(),
                                                world.get(), &settings, film.get(), &log,
                                                pool.get(), &return_queue, &sink, "res", "app"));
        t->setOpenCLTracerFactory(factory);
        threads.push_back(t);
        manager.addThread(t);
        return t;
    }

    size_t countLines(const std::string& line)
    {
        const std::vector<std::string> lines = log.snapshot();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    std::unique_ptr<World> world;
    RendererSettings settings;
    std::unique_ptr<MasterBuffer> film;
    std::unique_ptr<SamplePool> pool;
    Queue return_queue;
    RecordingSink sink;
    rendertest::LockedPrintOutput log;
    OpenCLTracerFactory factory;
    std::vector<RefPtr<RenderThread>> threads;
    ThreadManager manager;
};

// The tracers a factory made, for the test to read. Kept alive after their threads unless the
// test must see them go with their threads.
class TracerRecord
{
public:
    explicit TracerRecord(bool keep_ = true) : keep(keep_) {}

    OpenCLTracerFactory factory(RecordingTracer::PassFunction pass,
                                std::function<void()> on_destroy = nullptr)
    {
        return [this, pass, on_destroy](const OpenCLTracerArgs& args)
        {
            RefPtr<RecordingTracer> t(new RecordingTracer(args, pass, on_destroy));
            Lock lock(mutex);
            tracers.push_back(t.getPointer());
            if (keep)
                kept.push_back(t);
            return RefPtr<OpenCLTracer>(t.getPointer());
        };
    }

    std::vector<RecordingTracer*> all()
    {
        Lock lock(mutex);
        return tracers;
    }

    const bool keep;
    Mutex mutex;
    std::vector<RecordingTracer*> tracers;
    std::vector<RefPtr<RecordingTracer>> kept;
};

} // namespace

TEST(GPURenderThreadTest, EachThreadDrivesItsOwnTracerAndLeavesTheCountToThePassOwner)
{
    // The pass owner (the tracer and the driver's pass fold) adds each pass's samples to the
    // film; the thread must not add them again. Each pass adds a different count, so that a
    // second count of any pass shows.
    Mutex owner_mutex;
    double owner_sum = 0.0;
    TracerRecord record;
    GPURender render(record.factory(
        [&](RecordingTracer& tracer) -> uint64_t
        {
            const uint64_t n = 64 * (tracer.passes.load() % 7 + 1);
            {
                Lock lock(tracer.film->sampleCountMutex);
                tracer.film->addSamples(static_cast<double>(n));
            }
            Lock lock(owner_mutex);
            owner_sum += static_cast<double>(n);
            return n;
        }));
    render.start(0);
    render.start(1);
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const std::vector<RecordingTracer*> t = record.all();
            return t.size() == 2 && t[0]->passes.load() >= 10 && t[1]->passes.load() >= 10;
        }));
    render.manager.killThreadsBlocking();

    EXPECT_EQ(rendertest::fullTotal(*render.film), owner_sum);
    // The thread reports no passes of its own, also not the first full one.
    EXPECT_TRUE(render.sink.ofType<PassDoneMessage>().empty());
    EXPECT_TRUE(render.sink.ofType<ErrorMessage>().empty());

    // Each tracer was made with its thread's seed, unchanged, and the thread's world, settings
    // and paths, and initialised with the world's objects and the film.
    std::vector<uint64_t> seeds;
    for (RecordingTracer* t : record.all())
    {
        seeds.push_back(t->args.seed);
        EXPECT_EQ(t->args.world, render.world.get());
        EXPECT_EQ(t->args.settings, &render.settings);
        EXPECT_EQ(t->args.sink, &render.sink);
        EXPECT_EQ(t->args.path_a, "res");
        EXPECT_EQ(t->args.path_b, "app");
        EXPECT_EQ(t->objects, &render.world->objects);
        EXPECT_EQ(t->film, render.film.get());
    }
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(seeds, (std::vector<uint64_t>{40, 41}));
    EXPECT_EQ(render.countLines("Render thread terminating."), 2u);
}

TEST(GPURenderThreadTest, MessagesReachTheTracerAndRealtimeChangesNothing)
{
    TracerRecord record;
    GPURender render(record.factory([](RecordingTracer&) -> uint64_t { return 1024; }));
    RefPtr<RenderThread> t = render.start(0);
    ASSERT_TRUE(waitUntil([&] { return !record.all().empty(); }));
    RecordingTracer* tracer = record.all()[0];
    render.manager.enqueueMessage(new SetRealtimeMessage(true, 3));
    render.manager.enqueueMessage(new SetMaxContributionMessage(4.0f));
    render.manager.enqueueMessage(new FullResetNeeded());
    render.manager.enqueueMessage(new RenderControlMessage(RenderControlMessage::kRestart));
    render.manager.enqueueMessage(new RenderControlMessage(RenderControlMessage::kRestart));
    const uint64_t passes_before = tracer->passes.load();
    ASSERT_TRUE(waitUntil([&] { return tracer->passes.load() >= passes_before + 10; }));
    render.manager.killThreadsBlocking();

    EXPECT_EQ(tracer->calls(),
              (std::vector<std::string>{"initialise", "realtime on", "max contribution 4.000000",
                                        "mark", "initialise", "update"}));
    // Realtime passes are the tracer's too: the thread neither counts nor reports them.
    EXPECT_EQ(rendertest::fullTotal(*render.film), 0.0);
    EXPECT_TRUE(render.sink.ofType<PassDoneMessage>().empty());
}

TEST(GPURenderThreadTest, ASetUpFailureEndsOnlyItsThreadWithTheReason)
{
    struct FailingTracer : RecordingTracer
    {
        using RecordingTracer::RecordingTracer;
        void initialise(const std::vector<RefPtr<Object>>&, PrintOutput&, MasterBuffer&) override
        {
            throw Vestra::Exception("the device is out of memory");
        }
    };
    struct Row
    {
        const char* name;
        bool fail_in_factory;
        std::string reason;
    };
    const Row rows[] = {{"factory", true, "no such device"},
                        {"initialise", false, "the device is out of memory"}};
    for (const Row& row : rows)
    {
        TracerRecord record;
        const OpenCLTracerFactory working =
            record.factory([](RecordingTracer&) -> uint64_t { return 64; });
        const bool fail_in_factory = row.fail_in_factory;
        GPURender render(
            [&, fail_in_factory](const OpenCLTracerArgs& args) -> RefPtr<OpenCLTracer>
            {
                if (args.seed != 40)
                    return working(args);
                if (fail_in_factory)
                    throw Vestra::Exception("no such device");
                return RefPtr<OpenCLTracer>(new FailingTracer(args));
            });
        RefPtr<RenderThread> failing = render.start(0);
        render.start(1);
        failing->join();
        const std::string error = "GPU path tracing initialisation failed: " + row.reason;
        ASSERT_TRUE(render.sink.waitFor<ErrorMessage>(1, 60.0)) << row.name;
        const std::vector<RefPtr<ThreadMessage>> errors = render.sink.ofType<ErrorMessage>();
        ASSERT_EQ(errors.size(), 1u) << row.name;
        EXPECT_EQ(dynamic_cast<ErrorMessage*>(errors[0].getPointer())->getMessage(), error);
        EXPECT_EQ(render.countLines(error), 1u) << row.name;

        // The other thread goes on rendering after the failed one has ended.
        ASSERT_TRUE(waitUntil([&] { return !record.all().empty(); })) << row.name;
        RecordingTracer* other = record.all()[0];
        const uint64_t passes = other->passes.load();
        ASSERT_TRUE(waitUntil([&] { return other->passes.load() >= passes + 5; })) << row.name;
        EXPECT_EQ(render.manager.getNumThreads(), 1) << row.name;
        render.manager.killThreadsBlocking();
        // Only the thread that rendered prints its terminating line.
        EXPECT_EQ(render.countLines("Render thread terminating."), 1u) << row.name;
        EXPECT_EQ(render.sink.ofType<ErrorMessage>().size(), 1u) << row.name;
    }
}

TEST(GPURenderThreadTest, TheWorldsProgramTableOutlivesEveryTracerOfARenderStoppedMidPass)
{
    // The tracers read the world's program table in their passes and when they go, as the
    // engine's tracer releases its programs. The render is stopped while both threads are in a
    // pass; the world goes once the thread group is joined, while the test still holds the
    // threads: a tracer released later than its thread's end would read a deleted table.
    std::atomic<int> in_pass{0};
    std::atomic<bool> release{false};
    World* world_seen = nullptr;
    TracerRecord record(false);
    GPURender render(record.factory(
        [&](RecordingTracer& tracer) -> uint64_t
        {
            OpenCLProgramTable& table = tracer.args.world->getOpenCLProgramTable();
            if (table.getNumMaterials() != 0)
                ADD_FAILURE() << "the table has entries";
            ++in_pass;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 64;
        },
        [&] { (void)world_seen->getOpenCLProgramTable().getMainProgram(nullptr); }));
    world_seen = render.world.get();
    render.start(0);
    render.start(1);
    ASSERT_TRUE(waitUntil([&] { return in_pass.load() >= 2; }));
    render.manager.enqueueMessage(new KillThreadMessage());
    release = true;
    render.manager.killThreadsBlocking();
    EXPECT_EQ(render.manager.getNumThreads(), 0);
    render.world.reset();
    EXPECT_EQ(render.countLines("Render thread terminating."), 2u);
    // The threads are still held here, and released after the world.
    EXPECT_EQ(render.threads.size(), 2u);
}
