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
    std::multiset<int32_t> seeds()
    {
        std::multiset<int32_t> out;
        const std::string prefix = "Starting render thread. (RNG seed=";
        for (const std::string& line : log.snapshot())
            if (line.rfind(prefix, 0) == 0)
                out.insert(std::stoi(line.substr(prefix.size())));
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

TEST(RenderThreadGroupTest, ThreadsGetConsecutiveSeedsAndASecondStartStartsNone)
{
    struct Row
    {
        uint32_t threads;
        int32_t seed;
        std::multiset<int32_t> seeds;
    };
    const Row rows[] = {
        {4, 7, {7, 8, 9, 10}},
        {1, -3, {-3}},
        {3, 2147483646, {2147483646, 2147483647, -2147483647 - 1}},
    };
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
        EXPECT_EQ(g.seeds(), row.seeds);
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
    EXPECT_EQ(g.seeds(), (std::multiset<int32_t>{1, 2, 20, 21, 22}));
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
