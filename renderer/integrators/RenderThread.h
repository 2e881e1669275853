#pragma once

#include "foundation/BlockingQueue.h"
#include "foundation/MessageableThread.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"
#include "renderer/film/SplatBuffer.h"
#include "renderer/integrators/PathTraceRenderer.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MasterBuffer;
class PerThreadRenderer;
class PrintOutput;
class RadialSplatter;
class RendererSettings;
class SamplePool;
class ThreadContext;
class ThreadMessageSink;
class World;

struct OpenCLTracerArgs;
class OpenCLTracer;
// Makes the tracer of one device of a GPU render thread; throws Vestra::Exception when it cannot.
using OpenCLTracerFactory = std::function<RefPtr<OpenCLTracer>(const OpenCLTracerArgs&)>;

// The OpenCL device a GPU render thread drives, with the context of its platform; both null on
// the CPU path.
struct OpenCLDeviceEntry
{
    RefPtr<OpenCLContext> context;
    RefPtr<OpenCLDevice> device;
};

// A 64-bit seed for the pair (a, b): the pair packed into 64 bits, after a constant offset
// (so that the pair 0, 0 is not 0), through the finaliser of SplitMix64, a bijection. Two
// different pairs never give one seed.
uint64_t seedOfPair(uint32_t a, uint32_t b, uint64_t offset = 0x9E3779B97F4A7C15ull);

// The passes of a render with a sample budget, numbered by tickets from 0; each has the render
// thread's PASS_SAMPLES samples but the last, which has what is left, so that the passes sum to
// the budget exactly whatever the speeds of the threads. The passes reach the film in ticket
// order (the schedule's PassMergeOrder), and a render with the same seed gives the same film on
// every run, unless something stops its threads on the way (a pause, a restart, a thread that
// fails), which releases the order. Two ways to share the tickets out:
// - shared tickets: each thread takes the next ticket not yet taken when it is ready for a pass,
//   so that no thread idles while others still have passes; the pass of a ticket is the same
//   whoever renders it (PerThreadRenderer::setPassOrigin, with passSeed), so the film does not
//   depend on the number of threads either;
// - lanes, for renderers whose passes carry state from one to the next (Metropolis chains):
//   with n threads thread i renders the tickets i, n + i, 2n + i, ..., its quasi-random points
//   from its own lane of the sample pool; the film is the same for the same thread count.
//
// A thread's pass counter is read and written by that thread alone, or while no thread renders.
class PassSchedule
{
public:
    PassSchedule(uint32_t num_threads, uint64_t budget_samples, uint32_t pass_samples,
                 bool shared_tickets = false, int32_t seed = 0);

    uint32_t getNumThreads() const { return num_threads; }
    uint32_t getPassSamples() const { return pass_samples; }
    uint64_t getBudgetSamples() const { return budget_samples; }
    bool hasSharedTickets() const { return shared_tickets; }

    // The ticket and sample count of the thread's next pass; false once its passes are used up.
    bool nextPass(uint32_t thread, uint64_t& ticket, uint32_t& samples);
    // The seed of the random numbers of ticket's pass under shared tickets: a function of the
    // render's seed and the ticket, never the same for two different pairs below 2^32.
    uint64_t passSeed(uint64_t ticket) const;
    // Notes that the thread's passes are used up: true for the one call, per budget, that finds
    // the passes of every thread used up.
    bool noteThreadDone(uint32_t thread);
    // A new budget, counted from the first pass again, with the merge order starting at ticket
    // 0. Only while no thread renders (all paused or idle).
    void restart(uint64_t budget_samples);

    PassMergeOrder& getMergeOrder() { return merge_order; }

private:
    void setBudget(uint64_t budget_samples);

    const uint32_t num_threads;
    const uint32_t pass_samples;
    const bool shared_tickets;
    const int32_t seed;
    uint64_t budget_samples;
    uint64_t num_passes;
    uint32_t last_pass_samples;
    std::vector<uint64_t> next_pass;      // per thread, with lanes
    std::atomic<uint64_t> next_shared{0}; // the next ticket not taken, with shared tickets
    Mutex done_mutex;                     // guards done and num_done
    std::vector<bool> done;
    uint32_t num_done;
    PassMergeOrder merge_order;
};

// One worker of a render. It owns one per-thread renderer and renders passes of PASS_SAMPLES
// samples with it until it is killed; after every pass it counts the pass's samples in the shared
// film (not in a "gpu" render, whose tracer counts and reports its own passes: one thread per
// device), reports pass-done messages to the sink and handles the messages the render driver posted
// to it (pause, resume, restart, stop, priority, real-time mode, maximum contribution, full reset).
//
// Paused, it only waits for and handles messages. A kill (KillThreadMessage or control code 1)
// takes effect after the current pass, whose samples are still counted.
//
// Failures: an exception that escapes the renderer's construction or one of its passes is printed
// to the log output and posted to the sink as an ErrorMessage, and the thread ends; it never
// leaves the thread. A GPU renderer that cannot be set up gives "GPU path tracing initialisation
// failed: " + the reason, and the thread ends without its terminating line.
class RenderThread : public MessageableThread
{
public:
    static constexpr uint32_t PASS_SAMPLES = 1024;

    // seed seeds the renderer's random generator. world, settings, film, log, pool, return queue
    // and sink are shared with the other threads of the render and must outlive the thread.
    RenderThread(int32_t thread_index, uint64_t seed, const OpenCLDeviceEntry& device,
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

    // Replaces the engine's GPU path tracer of a "gpu" render (to be called before the thread is
    // launched).
    void setOpenCLTracerFactory(const OpenCLTracerFactory& factory) { tracer_factory = factory; }

    // Renders the thread's passes of the schedule instead of passes without end (to be called
    // before the thread is launched; the schedule is shared by the render's threads and must
    // outlive them). Once its passes are used up the thread waits for messages; the thread that
    // finds every thread's passes used up posts a SampleBudgetUsedMessage to the sink.
    void setPassSchedule(PassSchedule* schedule_) { schedule = schedule_; }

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

    // The next pass's sample count under the schedule, and its merge turn; false when the
    // thread's passes are used up.
    bool takeScheduledPass(uint32_t& samples);
    void releaseMergeOrder();

    int32_t thread_index;
    uint64_t seed;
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
    OpenCLTracerFactory tracer_factory;
    PassSchedule* schedule;
};
