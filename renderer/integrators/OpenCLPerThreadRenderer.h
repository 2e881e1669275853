#pragma once

#include "renderer/gpu/OpenCLTracer.h"
#include "renderer/integrators/PerThreadRenderer.h"
#include "renderer/integrators/RenderThread.h"

#include "foundation/RefPtr.h"

#include <cstdint>
#include <functional>
#include <string>

class MasterBuffer;
class PrintOutput;
class RendererSettings;
class ThreadMessageSink;
class World;

// What a GPU tracer is made from: the device, the world, the render thread's seed, the settings,
// the engine's two directories (resources, application data) and the sink of the tracer's pass
// and error messages.
struct OpenCLTracerArgs
{
    OpenCLDeviceEntry device;
    const World* world = nullptr;
    uint64_t seed = 0;
    const RendererSettings* settings = nullptr;
    std::string path_a;
    std::string path_b;
    ThreadMessageSink* sink = nullptr;
};

// The engine's tracer: OpenCLMicroKernelPathTracer. Throws Vestra::Exception without a device.
RefPtr<OpenCLTracer> makeOpenCLMicroKernelPathTracer(const OpenCLTracerArgs& args);

// The per-thread renderer of a GPU render thread: it makes its device's tracer, has it upload
// the scene, and forwards the render thread's operations to it. The tracer renders whole tiles
// into the film itself and reports its own passes, so the sample counts this renderer returns
// are for the render thread's loop only: the film's total is the tracer's (or its pass owner's)
// to keep.
class OpenCLPerThreadRenderer : public PerThreadRenderer
{
public:
    // Makes the tracer with the factory and initialises it with the world's objects, the log and
    // the film. Whatever the factory or the initialisation throws leaves the constructor.
    OpenCLPerThreadRenderer(const OpenCLTracerArgs& args, MasterBuffer& film, PrintOutput& log,
                            const OpenCLTracerFactory& factory = makeOpenCLMicroKernelPathTracer);
    ~OpenCLPerThreadRenderer() override;

    // One pass of the tracer; the splatter, the sample count and the flush flag have no meaning
    // for it. At most UINT32_MAX samples are reported.
    uint32_t renderPass(Splatter& splatter, uint32_t sample_count, bool flush_at_end,
                        PrintOutput& log) override;
    // The tracer's initialiseOrUpdate: a full initialise after fullReset, else an update.
    void restart() override;
    std::string getStatsString(double elapsed_time, double total_samples) override;
    void resetStats() override;
    void setMaxContribution(float max_contribution) override;
    // The tracer has no realtime mode; passed on all the same.
    void setRealtime(bool realtime) override;
    // The next restart initialises the tracer anew.
    void fullReset() override;

private:
    PrintOutput& log;
    RefPtr<OpenCLTracer> tracer;
};
