// The local render driver's command loop, run on a std::thread of its own with real render
// threads over small scenes: build, start, halt, pause, resume, stop, cancel and failures.

#include "tests/driver/LocalDriverRig.h"

#include "driver/RefCountedLock.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using localdriver::LocalDriverRig;
using localdriver::messagesOf;
using localdriver::smallBox;

namespace
{

// Compares first occurrences only, with order.size() standing for "not found". If a is missing, ia
// is the largest index and the result is false; if b is missing, the second test fails. In {"x",
// "a", "b"}, a gives 1 and b gives 2, so the answer is true. A true result therefore also proves
// that both entries are present.
bool isBefore(const std::vector<std::string>& order, const std::string& a, const std::string& b)
{
    size_t ia = order.size(), ib = order.size();
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (order[i] == a && ia == order.size())
            ia = i;
        if (order[i] == b && ib == order.size())
            ib = i;
    }
    return ia < ib && ib < order.size();
}

// The sink's messages as short names: "status N", "progress <text> <p>", "update <ok> <n>",
// "halt", "pass", "error <text>"; log lines are left out.
std::vector<std::string> trace(rendertest::RecordingSink& sink)
{
    std::vector<std::string> out;
    // Asking for the base type gets the messages in one list whatever their kind, so their
    // relative order is kept. A kind with no branch below adds no entry.
    for (const RefPtr<ThreadMessage>& m : sink.ofType<ThreadMessage>())
    {
        ThreadMessage* p = m.getPointer();
        if (auto* s = dynamic_cast<StatusMessage*>(p))
            out.push_back("status " + std::to_string(s->status));
        else if (auto* b = dynamic_cast<BuildProgressMessage*>(p))
            out.push_back("progress " + b->text + " " + std::to_string(b->progress));
        else if (auto* u = dynamic_cast<UpdateDoneMessage*>(p))
            out.push_back("update " + std::to_string(u->ok) + " " +
                          std::to_string(u->scene_sequence_num));
        else if (dynamic_cast<HaltRequested*>(p))
            out.push_back("halt");
        else if (dynamic_cast<PassDoneMessage*>(p))
            out.push_back("pass");
        else if (auto* e = dynamic_cast<ErrorMessage*>(p))
            out.push_back("error " + e->msg);
    }
    return out;
}

} // namespace

TEST(NonNetworkDriverTest, BuildStartAndKillReportInOrderAndJoinEveryThread)
{
    LocalDriverRig rig(smallBox(), {"-t", "3"});
    // Read before the driver thread starts, because the build's update message is later expected
    // to carry this number.
    const uint64_t change_count = rig.root->changeCount;
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    ASSERT_TRUE(rig.waitForStatus(2));
    rig.post(new StartRenderingMessage());
    ASSERT_TRUE(rig.sink.waitFor<PassDoneMessage>(1, 60));
    ASSERT_TRUE(rig.waitForStatus(3));
    // Read while the render is still running, before stop() ends the driver.
    EXPECT_EQ(rig.driver->getThreadGroup().getNumThreads(), 3);
    EXPECT_EQ(rig.stop(), 0);

    const std::vector<std::string> t = trace(rig.sink);
    const std::vector<std::string> expected_start = {
        "status 0",
        "progress Loading scene. 0.000000",
        "progress Building Camera. 0.200000",
        "update 1 " + std::to_string(change_count),
        "progress Building world. 0.400000",
        "progress Allocating master buffer. 0.600000",
        "progress Allocating auxiliary buffers. 0.800000",
        "status 2",
        "progress Scene built. 1.000000",
    };
    // This must be an ASSERT: the range below takes the first nine entries of t and would run past
    // the end of a shorter trace. The extra two are "status 3" and "pass".
    ASSERT_GE(t.size(), expected_start.size() + 2);
    // Only the build's nine messages are compared as an exact sequence. What follows depends on
    // how the render threads are timed, so isBefore checks just the order of the milestones there.
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + expected_start.size()),
              expected_start);
    EXPECT_TRUE(isBefore(t, "status 2", "status 3"));
    EXPECT_TRUE(isBefore(t, "status 3", "pass"));
    EXPECT_EQ(rig.count("Starting threads... (num threads: 3)"), 1u);
    EXPECT_TRUE(rig.errors().empty());
}

// The threads render the halt's samples exactly (8.3 x 256 rounded up, in passes of 1024 and a
// last one of what is left), halt at once and render no more; the driver goes on until killed.
TEST(NonNetworkDriverTest, TheRenderHaltsOnItsSamplesPerPixelAndGoesOnUntilKilled)
{
    // 16 x 16 gives 256 pixels, and 8.3 x 256 = 2124.8 rounds up to 2125 samples, which is two
    // passes of 1024 and a last one of 77.
    LocalDriverRig rig(smallBox(16), {"-t", "2", "-haltspp", "8.3"});
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    rig.post(new StartRenderingMessage());
    ASSERT_TRUE(rig.sink.waitFor<HaltRequested>(1, 120));
    MasterBuffer& film = *rig.render_buffer->getFilm();
    // Render threads may still be adding samples while the test reads, so the total is taken under
    // the film's own mutex. The lock lasts for one read only; holding it longer could hold up the
    // threads being watched.
    const auto total = [&film]()
    {
        ::Lock lock(film.sampleCountMutex);
        return film.getFullSampleTotal();
    };
    EXPECT_EQ(total(), std::ceil(8.3 * 16 * 16));
    // The pause gives a thread that had not halted time to add samples. An unchanged total
    // afterwards shows that rendering stopped at the limit and did not merely pass through it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(total(), std::ceil(8.3 * 16 * 16));
    EXPECT_EQ(rig.count("Halt samples per pixel reached, quitting..."), 1u);
    EXPECT_EQ(rig.stop(), 0);
    // Counted after the stop, so a second request sent while the driver went on running would show
    // up here.
    EXPECT_EQ(messagesOf<HaltRequested>(rig.sink).size(), 1u);
}

TEST(NonNetworkDriverTest, CancelsStopOnlyTheBuildTheyAreQueuedBehind)
{
    struct Row
    {
        const char* name;
        std::vector<int> queue; // 0 build, 1 cancel
        std::vector<int32_t> statuses;
    };
    // Status 0 opens a build, 2 ends a finished one and 1 a cancelled one. In the second row the
    // cancel sits behind the newer build, so the first build runs through (0, 2) and the second is
    // cut short (0, 1). In the third row the cancel is taken while there is no build to stop, and
    // the later build finishes.
    const std::vector<Row> rows = {
        {"a cancel behind the build", {0, 1}, {0, 1}},
        {"a cancel behind a newer build cancels that one only", {0, 0, 1}, {0, 2, 0, 1}},
        {"a cancel before the build is spent", {1, 0}, {0, 2}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LocalDriverRig rig(smallBox(), {"-t", "1"});
        // The whole queue is filled before the driver thread starts. Posting to a running driver
        // would make the result depend on whether a build had already ended when the cancel
        // arrived.
        for (int kind : row.queue)
        {
            if (kind == 0)
                rig.post(new BuildSceneMessage(rig.root));
            else
                rig.post(new CancelBuildSceneMessage());
        }
        rig.start();
        // One more plain message follows the row's own, so the loop has something to take after
        // the last build or cancel.
        rig.post(new ThreadMessage());
        EXPECT_EQ(rig.stop(), 0) << "a cancel is not a failure";
        EXPECT_EQ(rig.statuses(), row.statuses);
        EXPECT_TRUE(rig.errors().empty());
    }
}

TEST(NonNetworkDriverTest, StartBeforeABuildDoesNothingAndAMasterStartsNoThreads)
{
    {
        LocalDriverRig rig(smallBox(), {"-t", "2"});
        rig.start();
        rig.post(new StartRenderingMessage());
        rig.post(new RenderControlMessage(RenderControlMessage::kResume));
        EXPECT_EQ(rig.stop(), 0);
        EXPECT_TRUE(rig.statuses().empty());
        EXPECT_EQ(rig.count("Starting threads... (num threads: 2)"), 0u);
        // The run state is kRendering even though no build was made and no thread was started, so
        // this state alone does not mean that render threads exist.
        EXPECT_EQ(rig.driver->getRunState(), NonNetworkDriver::kRendering);
    }
    {
        LocalDriverRig rig(smallBox(), {"-t", "2", "-n", "m"}, true, true, false);
        EXPECT_FALSE(rig.driver->rendersLocally());
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        rig.post(new StartRenderingMessage());
        rig.post(new EnableNetworkRenderingMessage());
        // The wait covers the build only. The start and the network message were posted before the
        // stop, and the checks below show that both were handled before the driver ended.
        ASSERT_TRUE(rig.waitForStatus(2));
        EXPECT_EQ(rig.stop(), 0);
        // Rendering, through its slaves: no threads here.
        EXPECT_EQ(rig.statuses(), (std::vector<int32_t>{0, 2, 3}));
        EXPECT_EQ(rig.driver->getThreadGroup().getNumThreads(), 0);
        EXPECT_EQ(rig.driver->getRunState(), NonNetworkDriver::kRendering);
        EXPECT_EQ(rig.count("Network rendering is not supported yet."), 1u);
    }
    {
        LocalDriverRig rig(smallBox(), {"-t", "2", "-n", "wm"}, true, true, true);
        EXPECT_TRUE(rig.driver->rendersLocally());
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        rig.post(new StartRenderingMessage());
        ASSERT_TRUE(rig.waitForStatus(3));
        EXPECT_EQ(rig.stop(), 0);
        // No EnableNetworkRenderingMessage is posted in this block, yet the line is still logged
        // once.
        EXPECT_EQ(rig.count("Network rendering is not supported yet."), 1u);
    }
}

TEST(NonNetworkDriverTest, BadScenesEndTheDriverWithTheirErrorNotACrash)
{
    struct Row
    {
        const char* name;
        std::string scene;
        std::vector<std::string> options;
        std::string error;
    };
    const std::string box = smallBox();
    // Taking the emission out of the box's only text leaves the same geometry with nothing that
    // gives light.
    const std::string dark = driverrig::replaced(
        box,
        "<base_emission><constant><rgb><rgb>17 12 4</rgb><gamma>1</gamma></rgb></constant>"
        "</base_emission>",
        "");
    // Guards the "no light" row: if the emission text did not match the scene exactly, the row
    // would run on a box that is still lit.
    ASSERT_NE(dark, box);
    const std::vector<Row> rows = {
        {"no light", dark, {}, "Scene must contain at least one light source."},
        {"zero threads", box, {"-t", "0"}, "Need to have at least one thread."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LocalDriverRig rig(row.scene, row.options);
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        // join() is used in place of stop() because the driver has to end by itself on the error.
        // Its result is 1 here, against 0 for a requested stop.
        EXPECT_EQ(rig.join(), 1);
        // An ASSERT, since back() on an empty vector is undefined. Only the last error is
        // compared, which leaves room for others before it.
        ASSERT_FALSE(rig.errors().empty());
        EXPECT_EQ(rig.errors().back(), row.error);
        for (int32_t s : rig.statuses())
            EXPECT_NE(s, 2);
    }
}

TEST(NonNetworkDriverTest, ARenderThreadsErrorReachesTheHostTwiceAndEndsTheDriver)
{
    LocalDriverRig rig(smallBox(), {"-t", "2"});
    // Both threads reach their failing path before either fails: the first error ends the
    // driver, which would stop a thread still on its way there.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    // Set before start(), so the render threads made later get the stub. The counter is held by a
    // shared_ptr copied into both lambdas, so it lives as long as any path builder that uses it.
    rig.driver->getThreadGroup().setPathBuilderFactory(
        [arrived](ThreadContext&, const World&, MersenneTwister&, const RendererSettings&)
        {
            return RefPtr<PathBuilder>(new rendertest::StubPathBuilder(
                [arrived](const float*, uint64_t index, SplatList&)
                {
                    // Samples before index 10 return without a splat, so the failure comes from a
                    // render already under way and not from its first sample.
                    if (index != 10)
                        return;
                    arrived->fetch_add(1);
                    const auto give_up =
                        std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    // A thread that arrives blocks here, so a count of 2 means two different
                    // threads. The 60-second limit keeps the test from hanging if the second one
                    // does not come; it then fails on the number of errors.
                    while (arrived->load() < 2 && std::chrono::steady_clock::now() < give_up)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    throw Vestra::Exception("path broke");
                }));
        });
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    rig.post(new StartRenderingMessage());
    EXPECT_EQ(rig.join(), 1);
    // Each failing thread's message reaches the host itself, and the driver, which ends on the
    // first, passes that one on as its own. A thread's message goes to the driver's queue
    // before the host, so the driver may end before the host has both.
    ASSERT_TRUE(rig.sink.waitFor<ErrorMessage>(3, 60));
    const std::vector<std::string> errors = rig.errors();
    // The wait above is satisfied by three or more messages, so the exact count is checked
    // separately to rule out a fourth.
    EXPECT_EQ(errors.size(), 3u);
    for (const std::string& e : errors)
        EXPECT_EQ(e, "Render thread failed: path broke");
}

TEST(NonNetworkDriverTest, PauseResumeAndStopThenResumeRebuilds)
{
    LocalDriverRig rig(smallBox(), {"-t", "2"});
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    rig.post(new StartRenderingMessage());
    // Waiting for a finished pass makes sure the pause below meets a render that is really
    // running.
    ASSERT_TRUE(rig.sink.waitFor<PassDoneMessage>(1, 60));

    rig.post(new RenderControlMessage(RenderControlMessage::kPause));
    rig.post(new RenderControlMessage(RenderControlMessage::kResume));
    rig.post(new RenderControlMessage(RenderControlMessage::kStop));
    rig.post(new RenderControlMessage(RenderControlMessage::kResume));
    // The resume of the stopped render builds again and starts the threads again.
    ASSERT_TRUE(rig.waitForStatus(3, 2));
    ASSERT_TRUE(rig.sink.waitFor<PassDoneMessage>(2, 60));
    EXPECT_EQ(rig.stop(), 0);
    // The pause and the resume after it add no status. Only the resume after the stop repeats 0,
    // 2, 3, and the two update messages below match the two builds.
    EXPECT_EQ(rig.statuses(), (std::vector<int32_t>{0, 2, 3, 0, 2, 3}));
    EXPECT_EQ(messagesOf<UpdateDoneMessage>(rig.sink).size(), 2u);
    EXPECT_TRUE(rig.errors().empty());
}

TEST(NonNetworkDriverTest, WithoutAFilmABuildIsRefusedAndTheLoopGoesOn)
{
    // The third argument leaves the rig without a render buffer. The refused build is reported as
    // an error but is not fatal: the start and the plain message behind it are still taken, and
    // the driver ends with 0.
    LocalDriverRig rig(smallBox(), {}, false);
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    rig.post(new StartRenderingMessage());
    rig.post(new ThreadMessage());
    EXPECT_EQ(rig.stop(), 0);
    EXPECT_EQ(rig.errors(), (std::vector<std::string>{
                                "This engine thread has no render buffer to build a scene into."}));
    EXPECT_TRUE(rig.statuses().empty());
}

namespace
{

// Atomic because the test thread moves the time while the driver thread reads it through
// testClock.
std::atomic<double> shared_now{5000.0};
double testClock()
{
    return shared_now.load();
}

} // namespace

TEST(NonNetworkDriverTest, AnIdleQueueStillPollsTheHaltTest)
{
    LocalDriverRig rig(smallBox(), {"-t", "1", "-halt", "30"});
    // Installed before start(), so the driver thread does not read the real clock first and then a
    // test time unrelated to it.
    rig.driver->setClock(&testClock);
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    rig.post(new StartRenderingMessage());
    ASSERT_TRUE(rig.waitForStatus(3));
    // The test clock has stood still so far, so none of the 30 seconds has passed, however long
    // the build took in real time.
    EXPECT_TRUE(messagesOf<HaltRequested>(rig.sink).empty());
    // Nothing more is posted: only the loop's own poll can notice the time has passed.
    shared_now.store(shared_now.load() + 31);
    EXPECT_TRUE(rig.sink.waitFor<HaltRequested>(1, 30));
    EXPECT_EQ(rig.stop(), 0);
}

TEST(NonNetworkDriverTest, TheRefCountedLockHoldsTheRootUntilTheLastReferenceGoes)
{
    LocalDriverRig rig(smallBox());
    std::atomic<bool> taken{false};
    RefPtr<RefCountedLock> first(new RefCountedLock(rig.root->getMutex()));
    // Copies the reference, not the lock: both pointers share one RefCountedLock, which took the
    // root's mutex when it was built.
    RefPtr<RefCountedLock> second = first;
    std::thread other(
        [&]
        {
            Vestra::Lock lock(rig.root->getMutex());
            taken = true;
        });
    first = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An EXPECT and not an ASSERT: returning from the test here would destroy a std::thread that
    // is still joinable, which terminates the program.
    EXPECT_FALSE(taken.load());
    // The last reference releases the mutex. This has to come before the join, or the join would
    // wait forever for a thread blocked on that mutex.
    second = nullptr;
    other.join();
    EXPECT_TRUE(taken.load());
}

// The owner's thread may hand the driver its messages itself: a real-time switch reaches the
// render threads with the scene's supersample factor as its splat radius, and the settings and
// resource messages are taken without a render.
TEST(NonNetworkDriverTest, RealtimeMessagesCarryTheScenesSupersampleFactor)
{
    LocalDriverRig rig(driverrig::replaced(smallBox(),
                                           "<super_sample_factor>1</super_sample_factor>",
                                           "<super_sample_factor>3</super_sample_factor>"),
                       {"-t", "1"});
    rig.driver->processMessages(RefPtr<ThreadMessage>(new SettingsFileChanged()));
    rig.driver->processMessages(RefPtr<ThreadMessage>(new InvalidateResourceMessage("x.png")));
    // The driver's thread is not started in this test. processMessages handles the message on the
    // calling thread, so the build is over when it returns and the statuses can be read without
    // waiting.
    rig.driver->processMessages(RefPtr<ThreadMessage>(new BuildSceneMessage(rig.root)));
    ASSERT_EQ(rig.statuses(), (std::vector<int32_t>{0, 2}));
    // The test keeps its own reference so that it can read the radius the driver writes into this
    // same object. The second RefPtr below is made from the raw pointer, which works because the
    // count lives in the message itself.
    RefPtr<SetRealtimeMessage> realtime(new SetRealtimeMessage(true, 1));
    rig.driver->processMessages(RefPtr<ThreadMessage>(realtime.getPointer()));
    EXPECT_EQ(realtime->splat_radius, 3);
    EXPECT_TRUE(rig.errors().empty());
}
