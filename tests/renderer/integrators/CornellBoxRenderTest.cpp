// The Cornell box rendered by render threads with the unidirectional tracer: the film's mean
// does not depend on the thread count or on restarts during the render.
#include "renderer/integrators/RenderThread.h"

#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include "foundation/ErrorMessage.h"
#include "foundation/ThreadManager.h"
#include "renderer/film/Splatters.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/integrators/RenderThreadMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using pathtest::RecordingTracer;

class CornellBoxRender : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SobolTestSupport::ensureLoaded();
        scene = new pathtest::TestWorld();
        cornell::addToWorld(cornell::makeScene(scene->tasks), scene->world);
        RendererSettings& s = scene->settings;
        cornell::applyRenderSettings(s);
        // Whole splats in their nearest pixel, so that the film's sum is the splats' sum.
        s.splatter = new NaiveSplatter();
        scene->build();
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    struct Result
    {
        double total = 0.0;
        double film_y = 0.0;
        // The mean Y per sample and its standard error, from each thread's batch means.
        double mean = 0.0;
        double se = 0.0;
    };

    // Renders with num_threads threads until the film holds at least samples samples, posting
    // the restart codes when the total passes each of restart_at.
    Result render(int num_threads, double samples, const std::vector<double>& restart_at = {})
    {
        const uint32_t W = 32, H = 32;
        std::unique_ptr<MasterBuffer> film(new MasterBuffer(W, H, 1, W - 8, H - 8, 4, 1, {"main"},
                                                            false, {}, false, false, 0, false));
        SamplePool pool(9);
        rendertest::RecordingSink sink;
        rendertest::LockedPrintOutput log;
        BlockingQueue<RefPtr<ThreadMessage>> return_queue;
        std::vector<RefPtr<RecordingTracer>> tracers;
        Mutex tracers_mutex;
        Result result;
        {
            ThreadManager manager;
            for (int i = 0; i < num_threads; ++i)
            {
                RefPtr<RenderThread> t(new RenderThread(i, 100 + i, OpenCLDeviceEntry(),
                                                        &scene->world, &scene->settings, film.get(),
                                                        &log, &pool, &return_queue, &sink, "", ""));
                t->setPathBuilderFactory(
                    [&](ThreadContext& c, const World& w, MersenneTwister& r,
                        const RendererSettings& s)
                    {
                        RefPtr<RecordingTracer> b(new RecordingTracer(c, w, r, s));
                        Lock lock(tracers_mutex);
                        tracers.push_back(b);
                        return RefPtr<PathBuilder>(b.getPointer());
                    });
                manager.addThread(t);
            }
            size_t next_restart = 0;
            while (rendertest::fullTotal(*film) < samples || next_restart < restart_at.size())
            {
                if (next_restart < restart_at.size() &&
                    rendertest::fullTotal(*film) >= restart_at[next_restart])
                {
                    manager.enqueueMessage(RefPtr<ThreadMessage>(new RenderControlMessage(
                        next_restart % 2 ? RenderControlMessage::kRestart
                                         : RenderControlMessage::kRestartAndResume)));
                    ++next_restart;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            manager.killThreadsBlocking();
            EXPECT_EQ(next_restart, restart_at.size());
        }
        EXPECT_TRUE(sink.ofType<ErrorMessage>().empty());
        EXPECT_EQ(sink.ofType<PassDoneMessage>().size(), 1u);
        result.total = rendertest::fullTotal(*film);
        const Image& layer = film->getLayerBuffers().layers[0].image;
        for (size_t i = 0; i < layer.numPixels(); ++i)
            result.film_y += layer.getPixel(i).g;
        double recorded = 0.0;
        size_t paths = 0;
        for (const RefPtr<RecordingTracer>& t : tracers)
        {
            recorded += t->y.mean() * (double)t->y.count();
            paths += t->y.count();
        }
        // Every path rendered was counted and reached the film whole.
        EXPECT_EQ((double)paths, result.total);
        EXPECT_NEAR(result.film_y, recorded, 1e-4 * recorded);
        result.mean = result.film_y / result.total;
        double variance = 0.0;
        for (const RefPtr<RecordingTracer>& t : tracers)
        {
            const double share = (double)t->y.count() / (double)paths;
            variance += share * share * t->y.standardError() * t->y.standardError();
        }
        result.se = std::sqrt(variance);
        return result;
    }

    static pathtest::TestWorld* scene;
};

pathtest::TestWorld* CornellBoxRender::scene = nullptr;

} // namespace

TEST_F(CornellBoxRender, OneAndEightThreadsAndRestartsAgree)
{
    // Enough paths that the one-thread error stays well inside its bound whatever number of paths
    // past the target the threads have rendered when the polling loop stops them.
    const double samples = 32 * 1024;
    const Result one = render(1, samples);
    const Result eight = render(8, samples);
    const Result restarted = render(8, samples, {6500, 13000, 19500, 26000});
    ASSERT_GT(one.mean, 0.0);
    ASSERT_GT(one.se, 0.0);
    EXPECT_LT(one.se, 0.05 * one.mean);
    for (const Result* r : {&eight, &restarted})
    {
        EXPECT_NEAR(r->mean, one.mean, 4.0 * std::sqrt(one.se * one.se + r->se * r->se))
            << (r == &eight ? "eight threads" : "restarted");
    }
}
