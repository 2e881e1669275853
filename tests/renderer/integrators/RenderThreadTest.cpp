#include "renderer/integrators/RenderThread.h"

#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/ThreadManager.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Splatters.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/integrators/MetropolisRenderer.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/world/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using rendertest::RecordingSink;
using rendertest::StubPathBuilder;

namespace
{

using Queue = BlockingQueue<RefPtr<ThreadMessage>>;

// Every builder the factory made, kept alive for the test to read.
class BuilderRecord
{
public:
    explicit BuilderRecord(StubPathBuilder::PathFunction path_) : path(std::move(path_)) {}

    PathBuilderFactory factory()
    {
        return [this](ThreadContext&, const World&, MersenneTwister&, const RendererSettings&)
        {
            RefPtr<StubPathBuilder> b(new StubPathBuilder(path));
            Lock lock(mutex);
            builders.push_back(b);
            return RefPtr<PathBuilder>(b.getPointer());
        };
    }

    std::vector<RefPtr<StubPathBuilder>> all()
    {
        Lock lock(mutex);
        return builders;
    }

    uint64_t totalPaths()
    {
        uint64_t n = 0;
        for (const RefPtr<StubPathBuilder>& b : all())
            n += b->paths.load();
        return n;
    }

    StubPathBuilder::PathFunction path;
    Mutex mutex;
    std::vector<RefPtr<StubPathBuilder>> builders;
};

// One render: a film, its pool, the return queue and sink, and the threads under a manager.
class Render
{
public:
    Render(uint32_t w, uint32_t h,
           StubPathBuilder::PathFunction path = rendertest::unitSplatAtSample)
        : film(rendertest::makeFilm(w, h)), pool(new SamplePool(3)), sink(film.get()),
          builders(std::move(path))
    {
        settings.metropolis = false;
        settings.bidirectional = false;
        settings.splatter = new NaiveSplatter();
    }

    RefPtr<RenderThread> makeThread(int index, bool with_stub = true)
    {
        RefPtr<RenderThread> t(new RenderThread(index, 40 + index, OpenCLDeviceEntry(), &world,
                                                &settings, film.get(), &log, pool.get(),
                                                &return_queue, &sink, "", ""));
        if (with_stub)
            t->setPathBuilderFactory(builders.factory());
        return t;
    }

    void start(int num_threads)
    {
        for (int i = 0; i < num_threads; ++i)
        {
            threads.push_back(makeThread(i));
            manager.addThread(threads.back());
        }
    }

    // Posts the message to every thread and waits for each one's pause answer: every message
    // posted before has then been handled.
    void pauseAndWait()
    {
        manager.enqueueMessage(RefPtr<ThreadMessage>(new PauseThreadMessage()));
        for (size_t i = 0; i < threads.size(); ++i)
        {
            RefPtr<ThreadMessage> m;
            return_queue.dequeue(m);
            ASSERT_NE(dynamic_cast<RenderThreadHasPausedMsg*>(m.getPointer()), nullptr);
        }
    }

    void post(ThreadMessage* m) { manager.enqueueMessage(RefPtr<ThreadMessage>(m)); }

    // Waits up to about 20 s for the film's total to reach n samples.
    bool waitForTotal(double n)
    {
        for (int i = 0; i < 20000; ++i)
        {
            if (rendertest::fullTotal(*film) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    World world;
    RendererSettings settings;
    std::unique_ptr<MasterBuffer> film;
    std::unique_ptr<SamplePool> pool;
    Queue return_queue;
    RecordingSink sink;
    rendertest::LockedPrintOutput log;
    BuilderRecord builders;
    std::vector<RefPtr<RenderThread>> threads;
    // Last, so that it stops the threads before anything they use goes.
    ThreadManager manager;
};

// Thread start-up is slow under the sanitizers (their per-thread shadow stacks), where CI runs
// these tests: there fewer renders, each of which still makes all eight threads race.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESTRA_SLOW_THREADS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESTRA_SLOW_THREADS 1
#endif
#endif
#if defined(VESTRA_SLOW_THREADS)
const int kRenders = 10;
#else
const int kRenders = 1000;
#endif

class RenderThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }
};

} // namespace

TEST_F(RenderThreadTest, EightThreadsSendExactlyOneFirstPassMessagePerRender)
{
    // 16 x 16 pixels: the first pass of any thread completes the first sample per pixel. The last
    // path of every thread's first pass waits until all eight threads are there, so the eight
    // passes end together and race to count themselves: a decision taken apart from the count
    // lets several threads see the crossing (or none). The slow sink widens the gap that a
    // message sent between the decision and the count would leave.
    for (int render = 0; render < kRenders; ++render)
    {
        std::atomic<int> arrived{0};
        Render r(16, 16,
                 [&arrived](const float* samples, uint64_t index, SplatList& out)
                 {
                     if (index == RenderThread::PASS_SAMPLES - 1)
                     {
                         arrived++;
                         while (arrived.load() < 8)
                             std::this_thread::yield();
                     }
                     rendertest::unitSplatAtSample(samples, index, out);
                 });
        r.sink.delay_ms = 2;
        r.start(8);
        ASSERT_TRUE(r.sink.waitFor<PassDoneMessage>(1, 20.0)) << render;
        r.manager.killThreadsBlocking();
        ASSERT_EQ(r.sink.ofType<PassDoneMessage>().size(), 1u) << render;
        ASSERT_EQ(r.sink.ofType<ErrorMessage>().size(), 0u) << render;
        // The samples the threads rendered, the film's count and the splats it holds agree.
        const double total = rendertest::fullTotal(*r.film);
        ASSERT_EQ((double)r.builders.totalPaths(), total) << render;
        ASSERT_EQ(rendertest::layerSum(*r.film), total) << render;
    }
}

TEST_F(RenderThreadTest, PassDoneMessagesFollowTheFirstPassOrTheRealtimeIntervals)
{
    // 64 x 64 pixels: each pass of 1024 samples adds 1/4 sample per pixel. Real time reports
    // when more than 0.2 spp were added since the last report while at most 1 spp was there,
    // 1 spp below 10 spp, then 4 spp. The switch posted before the start is handled after the
    // first pass, which is counted outside real time.
    struct Row
    {
        uint32_t w, h;
        bool realtime;
        double until_spp;
        std::vector<double> expected_spp;
    };
    const Row rows[] = {
        {64,
         64,
         true,
         22.0,
         {0.5, 0.75, 1.0, 1.25, 2.5, 3.75, 5.0, 6.25, 7.5, 8.75, 10.0, 14.25, 18.5}},
        // 100 x 100: the first message comes in the pass that reaches 10000 samples, none later.
        {100, 100, false, 4.0, {10240.0 / 10000.0}},
    };
    for (const Row& row : rows)
    {
        Render r(row.w, row.h);
        RefPtr<RenderThread> t = r.makeThread(0);
        if (row.realtime)
            t->getMessageQueue().enqueue(RefPtr<ThreadMessage>(new SetRealtimeMessage(true, 1)));
        r.threads.push_back(t);
        r.manager.addThread(t);
        const double P = (double)row.w * row.h;
        ASSERT_TRUE(r.waitForTotal(row.until_spp * P));
        r.manager.killThreadsBlocking();
        std::vector<double> spp = r.sink.totalsOfType<PassDoneMessage>();
        for (double& s : spp)
            s /= P;
        std::vector<double> head(spp.begin(),
                                 spp.begin() + std::min(spp.size(), row.expected_spp.size()));
        EXPECT_EQ(head, row.expected_spp) << row.realtime;
        if (!row.realtime)
        {
            EXPECT_EQ(spp.size(), 1u);
        }
        for (const RefPtr<ThreadMessage>& m : r.sink.ofType<PassDoneMessage>())
        {
            const PassDoneMessage* p = dynamic_cast<PassDoneMessage*>(m.getPointer());
            EXPECT_EQ(p->getPass(), 0);
            EXPECT_EQ(p->getChangeCount(), 0u);
        }
    }
}

TEST_F(RenderThreadTest, TheRealtimeSplatterTakesTheMessagesRadius)
{
    // Every splat at the centre of pixel (8, 8): the settings' nearest-pixel splatter keeps it
    // there, the real-time cone of radius 2 also reaches its neighbours.
    Render r(17, 17,
             [](const float*, uint64_t, SplatList& out)
             { out.push(rendertest::makeSplat(8.5f / 17, 8.5f / 17, 1.f, 1.f, 1.f)); });
    r.start(1);
    ASSERT_TRUE(r.waitForTotal(1024));
    r.pauseAndWait();
    const Image& image = r.film->getLayerBuffers().layers[0].image;
    EXPECT_EQ(image.getPixel(9, 8).r, 0.f);
    const float centre_before = image.getPixel(8, 8).r;
    r.post(new SetRealtimeMessage(true, 2));
    r.post(new RenderControlMessage(RenderControlMessage::kResume));
    ASSERT_TRUE(r.waitForTotal(rendertest::fullTotal(*r.film) + 2048));
    r.pauseAndWait();
    EXPECT_GT(image.getPixel(9, 8).r, 0.f);
    EXPECT_GT(image.getPixel(8, 8).r, centre_before);
    EXPECT_EQ(r.builders.all()[0]->realtime_calls.load(), 1);

    // Radii below one pixel count as one, so the passes still reach the film (a cone without
    // footprint would drop every splat of counted samples).
    for (int32_t radius : {0, -3})
    {
        const float centre = image.getPixel(8, 8).r;
        const float right = image.getPixel(9, 8).r;
        r.post(new SetRealtimeMessage(true, radius));
        r.post(new RenderControlMessage(RenderControlMessage::kResume));
        ASSERT_TRUE(r.waitForTotal(rendertest::fullTotal(*r.film) + 2048));
        r.pauseAndWait();
        EXPECT_GT(image.getPixel(8, 8).r, centre) << radius;
        EXPECT_GT(image.getPixel(9, 8).r, right) << radius;
        EXPECT_TRUE(std::isfinite(rendertest::layerSum(*r.film))) << radius;
    }
}

TEST_F(RenderThreadTest, ControlCodesPauseStopRestartAndResume)
{
    // On a thread that is not running: the flags each code leaves, from running and from paused.
    struct Row
    {
        int32_t code;
        bool paused_before;
        bool paused_after, killed_after;
    };
    const Row rows[] = {
        {0, false, true, false},  {0, true, true, false},   {1, false, false, true},
        {1, true, true, true},    {2, false, false, false}, {2, true, true, false},
        {3, false, false, false}, {3, true, false, false},  {4, true, false, false},
        {4, false, false, false}, {5, true, true, false},   {-1, false, false, false},
    };
    for (const Row& row : rows)
    {
        Render r(4, 4);
        RefPtr<RenderThread> t = r.makeThread(0);
        if (row.paused_before)
            t->handleMessage(RefPtr<ThreadMessage>(new RenderControlMessage(0)));
        t->handleMessage(RefPtr<ThreadMessage>(new RenderControlMessage(row.code)));
        EXPECT_EQ(t->isPaused(), row.paused_after) << row.code << row.paused_before;
        EXPECT_EQ(t->isKilled(), row.killed_after) << row.code << row.paused_before;
    }

    // On a running thread: pausing stops the film, code 2 restarts the renderer without resuming,
    // code 3 restarts and resumes, code 4 resumes, code 1 ends the thread.
    Render r(16, 16);
    r.start(1);
    ASSERT_TRUE(r.waitForTotal(1024));
    r.post(new RenderControlMessage(RenderControlMessage::kPause));
    r.pauseAndWait();
    StubPathBuilder& builder = *r.builders.all()[0];
    const double paused_total = rendertest::fullTotal(*r.film);
    // The last pass was counted before the pause was answered.
    EXPECT_EQ(paused_total, (double)builder.paths.load());
    r.post(new RenderControlMessage(RenderControlMessage::kRestart));
    r.pauseAndWait();
    EXPECT_EQ(builder.prepares.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rendertest::fullTotal(*r.film), paused_total);

    r.post(new RenderControlMessage(RenderControlMessage::kRestartAndResume));
    ASSERT_TRUE(r.waitForTotal(paused_total + 1024));
    EXPECT_EQ(builder.prepares.load(), 2);
    r.post(new RenderControlMessage(RenderControlMessage::kPause));
    r.pauseAndWait();
    const double second_total = rendertest::fullTotal(*r.film);
    r.post(new RenderControlMessage(RenderControlMessage::kResume));
    ASSERT_TRUE(r.waitForTotal(second_total + 1024));
    EXPECT_EQ(builder.prepares.load(), 2);

    r.post(new RenderControlMessage(RenderControlMessage::kStop));
    r.threads[0]->join();
    EXPECT_EQ(r.manager.getNumThreads(), 0);
    EXPECT_EQ(rendertest::layerSum(*r.film), rendertest::fullTotal(*r.film));
    const std::vector<std::string> lines = r.log.snapshot();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Starting render thread. (RNG seed=40)");
    EXPECT_EQ(lines.back(), "Render thread terminating.");
}

TEST_F(RenderThreadTest, AKillDuringAPassTakesEffectAfterItAndItsSamplesCount)
{
    // The first pass waits in its 500th path until the kill has been posted.
    std::atomic<bool> kill_posted{false};
    std::atomic<bool> in_pass{false};
    Render r(16, 16,
             [&](const float* samples, uint64_t index, SplatList& out)
             {
                 if (index == 500)
                 {
                     in_pass = true;
                     while (!kill_posted)
                         std::this_thread::yield();
                 }
                 rendertest::unitSplatAtSample(samples, index, out);
             });
    r.start(1);
    while (!in_pass)
        std::this_thread::yield();
    r.post(new KillThreadMessage());
    kill_posted = true;
    r.threads[0]->join();
    EXPECT_EQ(rendertest::fullTotal(*r.film), 1024.0);
    EXPECT_EQ(rendertest::layerSum(*r.film), 1024.0);
    EXPECT_EQ(r.builders.totalPaths(), 1024u);
    EXPECT_EQ(r.sink.ofType<PassDoneMessage>().size(), 1u);
}

TEST_F(RenderThreadTest, FailuresBecomeErrorMessagesAndEndOnlyTheThread)
{
    struct Row
    {
        const char* name;
        bool gpu, metropolis, bidirectional, stub;
        bool throw_in_factory;
        bool throw_in_pass;
        std::string error;
        bool terminating_line;
        double total;
    };
    const Row rows[] = {
        // The engine's GPU tracer needs the thread's device (the CPU path gives none).
        {"gpu", true, true, true, true, false, false,
         "GPU path tracing initialisation failed: The render thread was given no OpenCL device.",
         false, 0},
        {"metropolis builder construction", false, true, false, true, true, false,
         "no builder today", false, 0},
        {"builder construction", false, false, false, true, true, false, "no builder today", false,
         0},
        {"no splatter", false, false, false, true, false, false,
         "The render settings have no splatter.", false, 0},
        // The second pass fails: its samples are not counted and none of its splats remain.
        {"pass", false, false, false, true, false, true,
         "Render thread failed: broken path at 1500", true, 1024},
    };
    for (const Row& row : rows)
    {
        Render r(8, 8,
                 [](const float* samples, uint64_t index, SplatList& out)
                 {
                     if (index == 1500)
                         throw Vestra::Exception("broken path at 1500");
                     rendertest::unitSplatAtSample(samples, index, out);
                 });
        r.settings.gpu = row.gpu;
        r.settings.metropolis = row.metropolis;
        r.settings.bidirectional = row.bidirectional;
        if (std::string(row.name) == "no splatter")
        {
            r.settings.splatter = nullptr;
        }
        RefPtr<RenderThread> t = r.makeThread(0, row.stub);
        if (row.throw_in_factory)
            t->setPathBuilderFactory([](ThreadContext&, const World&, MersenneTwister&,
                                        const RendererSettings&) -> RefPtr<PathBuilder>
                                     { throw Vestra::Exception("no builder today"); });
        r.threads.push_back(t);
        r.manager.addThread(t);
        t->join();
        EXPECT_EQ(r.manager.getNumThreads(), 0) << row.name;
        const std::vector<RefPtr<ThreadMessage>> errors = r.sink.ofType<ErrorMessage>();
        ASSERT_EQ(errors.size(), 1u) << row.name;
        EXPECT_EQ(dynamic_cast<ErrorMessage*>(errors[0].getPointer())->getMessage(), row.error);
        const std::vector<std::string> lines = r.log.snapshot();
        EXPECT_EQ(lines.front(), "Starting render thread. (RNG seed=40)") << row.name;
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.error), lines.end()) << row.name;
        EXPECT_EQ(lines.back() == "Render thread terminating.", row.terminating_line) << row.name;
        EXPECT_EQ(rendertest::fullTotal(*r.film), row.total) << row.name;
        EXPECT_EQ(rendertest::layerSum(*r.film), row.total) << row.name;
    }
}

TEST_F(RenderThreadTest, PriorityRealtimeAndContributionMessages)
{
    // Not running: priority changes always fail on this platform and are only logged.
    for (int32_t priority : {0, 3})
    {
        Render r(4, 4);
        RefPtr<RenderThread> t = r.makeThread(0);
        t->handleMessage(RefPtr<ThreadMessage>(new SetPriorityMessage(priority)));
        const std::vector<std::string> lines = r.log.snapshot();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("Setting render thread priority to ") +
                                (priority == 0 ? "normal" : "below normal"));
        EXPECT_EQ(lines[1].rfind("Warning: Setting thread priority failed: ", 0), 0u) << lines[1];
        t->handleMessage(RefPtr<ThreadMessage>());
        t->handleMessage(RefPtr<ThreadMessage>(new ThreadMessage()));
        EXPECT_FALSE(t->isPaused());
        EXPECT_FALSE(t->isKilled());
    }

    // Running: the renderer's builder receives the contribution level and the real-time switch.
    Render r(16, 16);
    r.start(1);
    r.post(new SetMaxContributionMessage(3.5f));
    r.post(new SetRealtimeMessage(true, 1));
    r.post(new SetRealtimeMessage(false, 1));
    r.post(new FullResetNeeded());
    r.pauseAndWait();
    StubPathBuilder& builder = *r.builders.all()[0];
    EXPECT_EQ(builder.max_contribution.load(), 3.5f);
    EXPECT_EQ(builder.realtime_calls.load(), 1001);
    EXPECT_EQ(r.sink.ofType<ErrorMessage>().size(), 0u);
}

TEST_F(RenderThreadTest, RestartsAndThreadCountsLeaveTheFilmMeanUnchanged)
{
    // Each path splats its sample's dimension 6 times 2, whose mean is 1. Restarts and pauses in
    // the middle of the render must lose no splat of a counted sample, so the film's sum over its
    // count stays an estimate of 1 whatever the thread count.
    auto path = [](const float* samples, uint64_t, SplatList& out)
    { out.push(rendertest::makeSplat(samples[2], samples[3], 2.f * samples[6], 0.f, 0.f)); };
    double means[2];
    const int thread_counts[2] = {1, 8};
    for (int k = 0; k < 2; ++k)
    {
        Render r(32, 32, path);
        r.start(thread_counts[k]);
        for (int restart = 0; restart < 5; ++restart)
        {
            ASSERT_TRUE(r.waitForTotal((restart + 1) * 16 * 1024.0));
            r.post(new RenderControlMessage(restart % 2 ? RenderControlMessage::kRestart
                                                        : RenderControlMessage::kRestartAndResume));
        }
        ASSERT_TRUE(r.waitForTotal(100 * 1024.0));
        r.manager.killThreadsBlocking();
        const double total = rendertest::fullTotal(*r.film);
        EXPECT_EQ((double)r.builders.totalPaths(), total);
        means[k] = rendertest::layerSum(*r.film) / total;
        // A uniform value times 2 has standard deviation 2/sqrt(12) per sample; quasi-random
        // points do better, so 4 sigma of independent sampling bounds the error.
        EXPECT_NEAR(means[k], 1.0, 4.0 * (2.0 / std::sqrt(12.0)) / std::sqrt(total))
            << thread_counts[k];
    }
    EXPECT_NEAR(means[0], means[1], 4.0 * (2.0 / std::sqrt(12.0)) / std::sqrt(100 * 1024.0));
}

TEST_F(RenderThreadTest, MetropolisThreadsEndTheirPassesInBlackAndLitScenesAndAnswerKill)
{
    // Black: after the bootstrap the search for a path of positive importance gives up and the
    // thread goes on with plain counted samples. Lit by a constant: the chain runs, and each of
    // its iterations puts a weight of 1 on the film on average.
    struct Row
    {
        const char* name;
        bool lit;
        uint64_t paths;
        // Paths of the search for the chain's first path, which are not samples.
        uint64_t uncounted;
    };
    const uint64_t bootstrap = MetropolisRenderer::BOOTSTRAP_COUNT;
    const Row rows[] = {
        {"black", false, bootstrap + MetropolisRenderer::MAX_SEARCH_STEPS + 4096,
         MetropolisRenderer::MAX_SEARCH_STEPS},
        {"lit", true, bootstrap + 20000, 1},
    };
    for (const Row& row : rows)
    {
        const bool lit = row.lit;
        Render r(4, 4,
                 [lit](const float*, uint64_t, SplatList& out)
                 {
                     if (lit)
                         out.push(rendertest::makeSplat(0.5f, 0.5f, 1.f, 1.f, 1.f));
                 });
        r.settings.metropolis = true;
        r.start(1);
        while (r.builders.totalPaths() < row.paths)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r.post(new KillThreadMessage());
        r.threads[0]->join();
        EXPECT_TRUE(r.sink.ofType<ErrorMessage>().empty()) << row.name;
        const double total = rendertest::fullTotal(*r.film);
        EXPECT_GE(total, static_cast<double>(row.paths - row.uncounted))
            << row.name;
        EXPECT_EQ(std::fmod(total, 1024.0), 0.0) << row.name;
        if (lit)
            EXPECT_NEAR(rendertest::layerSum(*r.film) / total, 1.0, 0.02) << row.name;
        else
            EXPECT_EQ(rendertest::layerSum(*r.film), 0.0) << row.name;
    }
}
