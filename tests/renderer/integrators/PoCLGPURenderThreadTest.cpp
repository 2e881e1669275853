// GPU render threads on PoCL's CPU devices with the engine's tracer, which each thread makes for
// its device over the world's scene record and program table: without the record every thread
// ends with the reason.
#include "renderer/integrators/RenderThread.h"

#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/RenderTestSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include "foundation/ErrorMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/ThreadManager.h"
#include "renderer/film/Splatters.h"
#include "renderer/gpu/OpenCLWorldScene.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/world/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Sets an environment variable for the test's lifetime.
class ScopedEnv
{
public:
    ScopedEnv(const char* name_, const std::string& value) : name(name_)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST(PoCLGPURenderThreadTest, TheEnginesTracerNeedsTheWorldsSceneRecordOnEveryDevice)
{
    // Two CPU devices of PoCL's. PoCL reads the list when the program first calls OpenCL: CTest
    // runs each test in a process of its own.
    ScopedEnv pocl_devices("POCL_DEVICES", "pthread pthread");
    destroyGlobalOpenCL();
    RefPtr<OpenCL> cl = getGlobalOpenCL();
    ASSERT_TRUE(cl.nonNull()) << getGlobalOpenCLFailure();
    std::vector<RefPtr<OpenCLDevice>> devices;
    for (const RefPtr<OpenCLDevice>& d : cl->getDevices())
        if (isCPUDeviceType(d->type))
            devices.push_back(d);
    if (devices.size() < 2)
        GTEST_SKIP() << "OpenCL was loaded earlier in this process";
    RefPtr<OpenCLContext> context(new OpenCLContext(cl, devices[0]->platform_id));

    SobolTestSupport::ensureLoaded();
    worldtest::WorldFixture w;
    cornell::addToWorld(cornell::makeScene(w.tasks), w.world);
    RendererSettings settings;
    cornell::applyRenderSettings(settings);
    settings.gpu = true;
    settings.merging = true;
    settings.splatter = new NaiveSplatter();
    std::unique_ptr<MasterBuffer> film = rendertest::makeFilm(64, 64);
    SamplePool pool(3);
    BlockingQueue<RefPtr<ThreadMessage>> return_queue;
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    ExternalTool::ScratchDir logs;

    const struct
    {
        const char* name;
        bool built_for_gpu;
        std::string reason;
    } rows[] = {
        {"built on the CPU", false, "The world was not built for GPU rendering."},
    };
    for (const auto& row : rows)
    {
        if (row.built_for_gpu)
        {
            attachOpenCLScene(w.world);
            try
            {
                w.world.build(w.context, resources, logs.path(), "", 64.0, settings, &w.log,
                              w.tasks, nullptr);
            }
            catch (const WorldExcep& e)
            {
                FAIL() << e.what();
            }
        }
        rendertest::RecordingSink sink(film.get());
        rendertest::LockedPrintOutput log;
        ThreadManager manager;
        std::vector<RefPtr<RenderThread>> threads;
        for (int i = 0; i < 2; ++i)
        {
            const OpenCLDeviceEntry entry{context, devices[static_cast<size_t>(i)]};
            threads.push_back(new RenderThread(i, 40 + i, entry, &w.world, &settings, film.get(),
                                               &log, &pool, &return_queue, &sink, resources,
                                               logs.path()));
            manager.addThread(threads.back());
        }
        for (const RefPtr<RenderThread>& t : threads)
            t->join();

        const std::vector<RefPtr<ThreadMessage>> errors = sink.ofType<ErrorMessage>();
        ASSERT_EQ(errors.size(), 2u) << row.name;
        const std::string prefix = "GPU path tracing initialisation failed: " + row.reason;
        for (const RefPtr<ThreadMessage>& e : errors)
            EXPECT_EQ(dynamic_cast<ErrorMessage*>(e.getPointer())->getMessage().rfind(prefix, 0),
                      0u)
                << dynamic_cast<ErrorMessage*>(e.getPointer())->getMessage();
        const std::vector<std::string> lines = log.snapshot();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Render thread terminating."), 0)
            << row.name;
        EXPECT_EQ(rendertest::fullTotal(*film), 0.0) << row.name;
    }
    destroyGlobalOpenCL();
}
