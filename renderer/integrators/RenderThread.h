#pragma once

#include "foundation/BlockingQueue.h"
#include "foundation/MessageableThread.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"
#include "renderer/integrators/PathTraceRenderer.h"

#include <cstdint>
#include <string>

class MasterBuffer;
class PerThreadRenderer;
class PrintOutput;
class RadialSplatter;
class RendererSettings;
class SamplePool;
class ThreadContext;
class ThreadMessageSink;
class World;

// The OpenCL device a GPU render thread drives: two counted references that identify it, both
// null on the CPU path. Their types are the OpenCL renderer's.
struct OpenCLDeviceEntry
{
    RefPtr<ThreadSafeRefCounted> platform;
    RefPtr<ThreadSafeRefCounted> device;
};

// One worker of a render. It owns one per-thread renderer and renders passes of PASS_SAMPLES
// samples with it until it is killed; after every pass it counts the pass's samples in the shared
// film, reports pass-done messages to the sink and handles the messages the render driver posted
// to it (pause, resume, restart, stop, priority, real-time mode, maximum contribution, full reset).
//
// Paused, it only waits for and handles messages. A kill (KillThreadMessage or control code 1)
// takes effect after the current pass, whose samples are still counted.
//
// Failures: an exception that escapes the renderer's construction or one of its passes is printed
// to the log output and posted to the sink as an ErrorMessage, and the thread ends; it never
// leaves the thread.
class RenderThread : public MessageableThread
{
public:
    static constexpr uint32_t PASS_SAMPLES = 1024;

    // seed seeds the renderer's random generator. world, settings, film, log, pool, return queue
    // and sink are shared with the other threads of the render and must outlive the thread.
    RenderThread(int32_t thread_index, int32_t seed, const OpenCLDeviceEntry& device,
                 const World* world, const RendererSettings* settings, MasterBuffer* film,
                 PrintOutput* log, SamplePool* pool,
                 BlockingQueue<RefPtr<ThreadMessage>>* return_queue, ThreadMessageSink* sink,
                 const std::string& path_a, const std::string& path_b);
    ~RenderThread() override;

    void doRun() override;
    // The renderer's restart.
    virtual void restartRenderer();

    // Handles every message already in the thread's own queue, oldest first.
    void processMessages();
    // Acts on one message by its type; null and unknown messages are ignored. Before the launch
    // it sets the mode the thread starts in (a SetRealtimeMessage).
    void handleMessage(const RefPtr<ThreadMessage>& message);

    // Replaces the settings' choice of path builder for the path-trace or Metropolis renderer (to
    // be called before the thread is launched).
    void setPathBuilderFactory(const PathBuilderFactory& factory)
    {
        path_builder_factory = factory;
    }

    // The thread's own state: read it only on the thread itself or while it does not run.
    bool isPaused() const { return paused; }
    bool isRealtime() const { return realtime; }
    bool isKilled() const { return killed; }

private:
    // Creates the renderer the settings ask for; throws Vestra::Exception when this build has none.
    void createRenderer(ThreadContext& thread_context);
    // Adds the pass's n samples to the film and sends the pass-done message it calls for, all
    // under one hold of the film's sample-count mutex.
    void countPass(uint32_t n);

    int32_t thread_index;
    int32_t seed;
    OpenCLDeviceEntry device;
    RefPtr<PerThreadRenderer> renderer;
    const World* world;
    const RendererSettings* settings;
    MasterBuffer* film;
    bool paused;
    bool realtime;
    PrintOutput* log;
    SamplePool* pool;
    BlockingQueue<RefPtr<ThreadMessage>>* return_queue;
    ThreadMessageSink* sink;
    RefPtr<RadialSplatter> realtime_splatter;
    std::string path_a;
    std::string path_b;
    bool killed;
    PathBuilderFactory path_builder_factory;
};
