// The render thread group over a built Cornell box: seeds, start and stop, pausing, and the
// shared control messages. Its threads are real RenderThreads (MessageableThread).

#include "tests/driver/DriverRig.h"

#include "driver/RenderThreadGroup.h"
#include "foundation/ErrorMessage.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct GroupRig
{
    GroupRig()
        : rig(driverrig::replaced(driverrig::replaced(driverrig::cornellBoxText(),
                                                      "<width>256</width>", "<width>24</width>"),
                                  "<height>256</height>", "<height>24</height>"),
              dir.path())
    {
        error = rig.run();
        group.setOutputs("install", "appdata", &sink);
    }

    void start(uint32_t threads, int32_t seed)
    {
        group.start(*rig.driver->getWorld(), threads, {}, seed, rig.driver->getSettings(),
                    rig.driver->getFilm(), log);
    }

    double samples()
    {
        MasterBuffer& film = rig.driver->getFilm();
        ::Lock lock(film.sampleCountMutex);
        return film.getFullSampleTotal();
    }

    // The seeds the threads started with, from their first log lines.
    std::multiset<uint64_t> seeds()
    {
        std::multiset<uint64_t> out;
        const std::string prefix = "Starting render thread. (RNG seed=";
        for (const std::string& line : log.snapshot())
            if (line.rfind(prefix, 0) == 0)
                out.insert(std::stoull(line.substr(prefix.size())));
        return out;
    }

    // Waits until the film has more samples than it has now.
    bool rendersOn()
    {
        const double before = samples();
        for (int i = 0; i < 2000; ++i)
        {
            if (samples() > before)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    ExternalTool::ScratchDir dir;
    driverrig::Rig rig;
    std::string error;
    rendertest::RecordingSink sink;
    rendertest::LockedPrintOutput log;
    RenderThreadGroup group;
};

} // namespace

// The thread seeds: the SplitMix64 finaliser of (base seed, thread index) packed into 64 bits
// after the golden-ratio offset, as an independent Python implementation computes them.
TEST(RenderThreadGroupTest, ThreadSeedsAreTheMixOfTheBaseSeedAndTheIndex)
{
    EXPECT_EQ(renderThreadSeed(7, 0), 13608266740756273489ull);
    EXPECT_EQ(renderThreadSeed(7, 3), 18244702527029869672ull);
    EXPECT_EQ(renderThreadSeed(-3, 0), 16993220735466447420ull);
    EXPECT_EQ(renderThreadSeed(2147483646, 2), 11316651430994053250ull);
}

// Two renders meant to be merged must share no stream: no seed of any thread of one base seed
// equals a seed of any thread of another, for every thread count up to 256 (the mix is a
// bijection of the pair; this checks the seeds around 0 and the extremes of the range).
TEST(RenderThreadGroupTest, NoTwoBaseSeedsShareAThreadSeed)
{
    std::vector<int32_t> bases;
    for (int32_t s = -600; s <= 600; ++s)
        bases.push_back(s);
    for (int32_t s : {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX, 1 << 16, 1 << 24})
        bases.push_back(s);
    std::vector<uint64_t> all;
    for (int32_t base : bases)
        for (uint32_t i = 0; i < 256; ++i)
            all.push_back(renderThreadSeed(base, i));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(RenderThreadGroupTest, ThreadsGetMixedSeedsAndASecondStartStartsNone)
{
    struct Row
    {
        uint32_t threads;
        int32_t seed;
    };
    const Row rows[] = {{4, 7}, {1, -3}, {3, 2147483646}};
    for (const Row& row : rows)
    {
        GroupRig g;
        ASSERT_EQ(g.error, "");
        g.start(row.threads, row.seed);
        g.start(row.threads, row.seed ^ 0x100);
        EXPECT_TRUE(g.group.isStarted());
        EXPECT_EQ(g.group.getNumThreads(), static_cast<int>(row.threads));
        ASSERT_TRUE(g.rendersOn());
        g.group.stop();
        EXPECT_FALSE(g.group.isStarted());
        EXPECT_EQ(g.group.getNumThreads(), 0);
        std::multiset<uint64_t> expected;
        for (uint32_t i = 0; i < row.threads; ++i)
            expected.insert(renderThreadSeed(row.seed, i));
        EXPECT_EQ(g.seeds(), expected);
        EXPECT_TRUE(g.sink.ofType<ErrorMessage>().empty());
    }
}

TEST(RenderThreadGroupTest, StopThenStartRendersAgainAndStopWithoutStartDoesNothing)
{
    GroupRig g;
    ASSERT_EQ(g.error, "");
    g.group.stop();
    EXPECT_FALSE(g.group.isStarted());
    g.start(2, 1);
    ASSERT_TRUE(g.rendersOn());
    g.group.stop();
    const double stopped = g.samples();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g.samples(), stopped) << "stop joins every thread";
    g.start(3, 20);
    EXPECT_EQ(g.group.getNumThreads(), 3);
    EXPECT_TRUE(g.rendersOn());
    g.group.stop();
    EXPECT_EQ(g.seeds(), (std::multiset<uint64_t>{renderThreadSeed(1, 0), renderThreadSeed(1, 1),
                                                  renderThreadSeed(20, 0), renderThreadSeed(20, 1),
                                                  renderThreadSeed(20, 2)}));
}

TEST(RenderThreadGroupTest, PauseAllReturnsWithEveryThreadPausedAndDropsOtherAnswers)
{
    GroupRig g;
    ASSERT_EQ(g.error, "");
    g.start(4, 1);
    ASSERT_TRUE(g.rendersOn());
    for (int i = 0; i < 3; ++i)
        g.group.getReturnQueue().enqueue(RefPtr<ThreadMessage>(new ThreadMessage()));
    EXPECT_TRUE(g.group.pauseAll());
    EXPECT_TRUE(g.group.getReturnQueue().empty());
    const double paused = g.samples();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g.samples(), paused) << "no thread renders after pauseAll";

    // Restart and resume reaches every thread: they all render again.
    g.group.restartAndResumeAll();
    EXPECT_TRUE(g.rendersOn());
    EXPECT_TRUE(g.group.pauseAll());
    g.group.postToAll(
        RefPtr<ThreadMessage>(new RenderControlMessage(RenderControlMessage::kResume)));
    EXPECT_TRUE(g.rendersOn());
    g.group.stop();
}

TEST(RenderThreadGroupTest, PauseAllIsNotHeldByEndedThreadsAndGivesUpWhenAsked)
{
    GroupRig g;
    ASSERT_EQ(g.error, "");
    // A group started without threads answers at once.
    g.start(0, 1);
    EXPECT_TRUE(g.group.isStarted());
    EXPECT_TRUE(g.group.pauseAll());
    ASSERT_EQ(g.sink.ofType<ErrorMessage>().size(), 1u);
    EXPECT_EQ(static_cast<ErrorMessage*>(g.sink.ofType<ErrorMessage>()[0].getPointer())->msg,
              "Need to have at least one thread.");
    g.group.stop();

    // Threads stopped by control code 1 end without answering a later pause.
    g.start(3, 1);
    ASSERT_TRUE(g.rendersOn());
    g.group.postToAll(RefPtr<ThreadMessage>(new RenderControlMessage(RenderControlMessage::kStop)));
    for (int i = 0; i < 2000 && g.group.getNumThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(g.group.pauseAll());
    g.group.stop();

    // A thread stuck in its pass cannot answer: the abort test ends the wait.
    std::atomic<bool> release{false};
    g.group.setPathBuilderFactory(
        [&release](ThreadContext&, const World&, MersenneTwister&, const RendererSettings&)
        {
            return RefPtr<PathBuilder>(new rendertest::StubPathBuilder(
                [&release](const float*, uint64_t, SplatList&)
                {
                    while (!release.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }));
        });
    g.start(1, 1);
    int asked = 0;
    EXPECT_FALSE(g.group.pauseAll([&asked] { return ++asked >= 3; }));
    EXPECT_EQ(asked, 3);
    release = true;
    EXPECT_TRUE(g.group.pauseAll());
    g.group.stop();
}

// On the GPU path the group starts one thread per device entry, whatever the thread count, and
// device i gets the seed of thread i: two devices never render the same samples. (The entries
// here hold no device, so each thread ends at its set-up, after it has logged its seed.)
TEST(RenderThreadGroupTest, EveryDeviceGetsAThreadWithASeedOfItsOwn)
{
    GroupRig g;
    ASSERT_EQ(g.error, "");
    RendererSettings gpu_settings = g.rig.driver->getSettings();
    gpu_settings.gpu = true;
    const int32_t base = 41;
    const std::vector<OpenCLDeviceEntry> devices(3);
    // Each thread leaves the group's manager as soon as its set-up fails: the seeds it logged
    // tell how many were started.
    g.group.start(*g.rig.driver->getWorld(), 8, devices, base, gpu_settings,
                  g.rig.driver->getFilm(), g.log);
    std::multiset<uint64_t> expected;
    for (uint32_t i = 0; i < devices.size(); ++i)
        expected.insert(renderThreadSeed(base, i));
    EXPECT_EQ(std::set<uint64_t>(expected.begin(), expected.end()).size(), devices.size());
    for (int i = 0; i < 3000 && g.seeds().size() < devices.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g.group.stop();
    EXPECT_EQ(g.seeds(), expected);
}
