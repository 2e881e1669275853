#pragma once

#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "renderer/integrators/PathTraceRenderer.h"
#include "renderer/integrators/RenderThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MasterBuffer;
class PrintOutput;
class RendererSettings;
class SamplePool;
class ThreadMessageSink;
class World;

// The render threads of one render. Its owner (the local render driver, or a network slave's
// render thread) starts them over a built world and the film, then controls them together and
// stops them when the render ends. Thread i renders with renderThreadSeed(base seed, i), on the
// CPU path and on the GPU path alike.
//
// With a sample budget the threads render exactly that many samples (PassSchedule) and stop;
// merged in a fixed order, their passes then give the same film on every run with the same seed,
// whatever the thread count (with the same thread count for Metropolis renders, whose threads
// keep lanes of passes). Every message posted to the threads except a priority change releases that
// order first, since the threads may stop on it with passes that others wait to follow.
//
// The group is driven by its owner's thread alone; the render threads reach it only through
// the return queue and the sink. The sink, the world, the settings, the film and the print
// output handed to start must outlive the threads (stop, or the destructor, joins them).
// The seed of render thread thread_index of a render with base_seed: a bijective 64-bit mix of
// the two, so that no two (base seed, thread index) pairs share a seed, and the renders of two
// seeds meant to be merged share no stream.
uint64_t renderThreadSeed(int32_t base_seed, uint32_t thread_index);

class RenderThreadGroup
{
public:
    // Asked now and then while pauseAll waits: true gives up the wait.
    typedef std::function<bool()> AbortTest;

    RenderThreadGroup();
    // Stops the threads; lets no exception out.
    ~RenderThreadGroup();
    RenderThreadGroup(const RenderThreadGroup&) = delete;
    RenderThreadGroup& operator=(const RenderThreadGroup&) = delete;

    // The two directories every thread gets, and where the threads post their messages.
    void setOutputs(const std::string& install_path, const std::string& app_data_path,
                    ThreadMessageSink* sink);

    // Does nothing when started. Else makes the sample pool and launches the threads, then
    // counts as started. A thread count of 0 (or, on the GPU path, no device) launches none, and
    // a sample pool that cannot be made leaves the group not started; each of these is printed
    // and posted to the sink as an ErrorMessage, since a render without threads never ends on
    // its own. A thread that cannot be launched throws MyThreadExcep with the threads launched
    // so far running and the group not started.
    void start(const World& world, uint32_t num_threads,
               const std::vector<OpenCLDeviceEntry>& devices, int32_t base_seed,
               const RendererSettings& settings, MasterBuffer& film, PrintOutput& print_output);

    // The samples the next start renders before its threads stop: none (the threads render
    // until they are stopped) or a count, 0 included.
    void setSampleBudget(const std::optional<uint64_t>& samples) { sample_budget = samples; }
    // While started with a budget and every thread is paused or idle: the threads render
    // samples from the first pass again (after the film was cleared).
    void restartSampleBudget(uint64_t samples);
    PassSchedule* getPassSchedule() { return schedule.get(); }

    // Asks every thread to pause and returns once each one still running has answered: true.
    // The wait reads the number of running threads again every 50 ms, so a thread that has
    // ended cannot hold it, and gives up (false) when should_abort answers true. Other messages
    // on the return queue meanwhile are dropped.
    bool pauseAll(const AbortTest& should_abort = AbortTest());

    // The same message object on every thread's queue. The group keeps the real-time mode a
    // SetRealtimeMessage sets: threads it starts later begin in that mode (with the splat radius
    // of their settings' super-sample factor), so a render rebuilt from the graph stays
    // interactive without the host asking again.
    void postToAll(const RefPtr<ThreadMessage>& message);
    // Restart (code 2), or restart and resume (code 3), one control message shared by all.
    void restartAll();
    void restartAndResumeAll();

    // When started: kills and joins every thread, drops the sample pool, counts as not started.
    void stop();

    bool isStarted() const { return started; }
    // The threads still running.
    int getNumThreads() { return thread_manager.getNumThreads(); }

    // Where the threads post their answers to the owner (a network slave's render thread waits
    // on it as pauseAll does).
    BlockingQueue<RefPtr<ThreadMessage>>& getReturnQueue() { return return_queue; }

    // The path builder the threads' renderers use instead of the settings' choice; for tests.
    void setPathBuilderFactory(const PathBuilderFactory& factory)
    {
        path_builder_factory = factory;
    }

private:
    void postError(const std::string& text, PrintOutput& print_output);

    std::string install_path;
    std::string app_data_path;
    ThreadManager thread_manager;
    std::unique_ptr<SamplePool> sample_pool;
    std::optional<uint64_t> sample_budget;
    std::unique_ptr<PassSchedule> schedule;
    BlockingQueue<RefPtr<ThreadMessage>> return_queue;
    ThreadMessageSink* sink;
    bool started;
    bool realtime;
    PathBuilderFactory path_builder_factory;
};
