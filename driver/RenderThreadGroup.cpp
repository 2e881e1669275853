/*
 * Launches a render's threads, passes messages to all of them and joins them at the end. The
 * threads hold raw pointers to the group's sample pool, pass schedule and return queue, so these
 * are made before the first launch and released after the last join. A sample budget set before
 * start creates the schedule, whose merge order can make one thread wait for another; that wait is
 * lifted before messages that may halt threads, and before a kill. The budget and the real-time
 * mode outlast a stop and apply to the next start.
 */
#include "driver/RenderThreadGroup.h"

#include "foundation/ConsolePrint.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/MyThread.h"
#include "foundation/PrintOutput.h"
#include "foundation/ThreadMessageSink.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/integrators/RenderThreadMessages.h"

#include <exception>
#include <new>

// The cast lets negative seeds through by wrapping: a base seed of -1 enters the mix as
// 4294967295.
uint64_t renderThreadSeed(int32_t base_seed, uint32_t thread_index)
{
    return seedOfPair(uint32_t(base_seed), thread_index);
}

RenderThreadGroup::RenderThreadGroup() : sink(nullptr), started(false), realtime(false) {}

RenderThreadGroup::~RenderThreadGroup()
{
    try
    {
        stop();
    }
    catch (...)
    {
        // Nothing may leave a destructor; the thread manager joins what is left as it goes.
    }
}

void RenderThreadGroup::setOutputs(const std::string& install_path_,
                                   const std::string& app_data_path_, ThreadMessageSink* sink_)
{
    install_path = install_path_;
    app_data_path = app_data_path_;
    sink = sink_;
}

// The sink is optional; without one the text still reaches the console and the print output.
void RenderThreadGroup::postError(const std::string& text, PrintOutput& print_output)
{
    consolePrint(text);
    print_output.print(text);
    if (sink != nullptr)
        sink->handleMessage(RefPtr<ThreadMessage>(new ErrorMessage(text)));
}

void RenderThreadGroup::start(const World& world, uint32_t num_threads,
                              const std::vector<OpenCLDeviceEntry>& devices, int32_t base_seed,
                              const RendererSettings& settings, MasterBuffer& film,
                              PrintOutput& print_output)
{
    if (started)
        return;

    try
    {
        sample_pool.reset(new SamplePool(base_seed));
    }
    catch (const Vestra::Exception& e)
    {
        postError("ERROR initialising: " + e.what(), print_output);
        // The group stays not started, so a later start can try again.
        return;
    }
    catch (const std::bad_alloc&)
    {
        postError("ERROR initialising: Memory allocation failure.", print_output);
        return;
    }

    uint32_t count = num_threads;
    if (settings.gpu)
    {
        if (devices.empty())
        {
            postError("OpenCL rendering enabled, but no devices selected.", print_output);
            // Counts as started although no thread runs: isStarted is true and getNumThreads is 0
            // until stop is called.
            started = true;
            return;
        }
        // The GPU path takes one thread per device and ignores num_threads: 8 threads asked for
        // with 2 devices gives 2.
        count = static_cast<uint32_t>(devices.size());
    }
    else if (count == 0)
        postError("Need to have at least one thread.", print_output);

    schedule.reset();
    if (sample_budget && count > 0)
        // Metropolis chains carry state from pass to pass: their threads keep lanes.
        schedule.reset(new PassSchedule(count, *sample_budget, RenderThread::PASS_SAMPLES,
                                        !settings.metropolis, base_seed));

    for (uint32_t i = 0; i < count; ++i)
    {
        const OpenCLDeviceEntry device = settings.gpu ? devices[i] : OpenCLDeviceEntry();
        RefPtr<RenderThread> thread(
            new RenderThread(static_cast<int32_t>(i), renderThreadSeed(base_seed, i), device,
                             &world, &settings, &film, &print_output, sample_pool.get(),
                             &return_queue, sink, install_path, app_data_path));
        // The factory, schedule and real-time message are handed over before addThread launches
        // the thread, so it has them from its first pass.
        if (path_builder_factory)
            thread->setPathBuilderFactory(path_builder_factory);
        thread->setPassSchedule(schedule.get());
        if (realtime)
            thread->handleMessage(RefPtr<ThreadMessage>(
                new SetRealtimeMessage(true, static_cast<int32_t>(settings.super_sample_factor))));
        thread_manager.addThread(RefPtr<MessageableThread>(thread.getPointer()));
    }
    started = true;
}

// Returns true at once when no thread runs. The abort test is asked just when the queue has stayed
// empty for 50 ms, not after each message.
bool RenderThreadGroup::pauseAll(const AbortTest& should_abort)
{
    postToAll(RefPtr<ThreadMessage>(new PauseThreadMessage()));
    int answered = 0;
    // The target is read anew on each round: if one of four threads ends without answering, three
    // answers are enough.
    while (answered < thread_manager.getNumThreads())
    {
        RefPtr<ThreadMessage> message;
        if (return_queue.dequeueWithTimeout(message, 0.05))
        {
            if (dynamic_cast<RenderThreadHasPausedMsg*>(message.getPointer()) != nullptr)
                ++answered;
        }
        else if (should_abort && should_abort())
            return false;
    }
    return true;
}

void RenderThreadGroup::postToAll(const RefPtr<ThreadMessage>& message)
{
    // Remembered even when no thread is running, so that start can pass the mode on.
    if (const auto* mode = dynamic_cast<const SetRealtimeMessage*>(message.getPointer()))
        realtime = mode->enable;
    // Comes before the message is queued, since a thread waiting for its merge turn would not get
    // to read it. A priority change halts no thread, so the fixed order is kept.
    if (schedule && dynamic_cast<SetPriorityMessage*>(message.getPointer()) == nullptr)
        schedule->getMergeOrder().release();
    thread_manager.enqueueMessage(message);
}

// The count is stored in any case, so without a schedule it takes effect at the next start.
void RenderThreadGroup::restartSampleBudget(uint64_t samples)
{
    sample_budget = samples;
    if (schedule)
        schedule->restart(samples);
}

void RenderThreadGroup::restartAll()
{
    postToAll(RefPtr<ThreadMessage>(new RenderControlMessage(RenderControlMessage::kRestart)));
}

void RenderThreadGroup::restartAndResumeAll()
{
    postToAll(
        RefPtr<ThreadMessage>(new RenderControlMessage(RenderControlMessage::kRestartAndResume)));
}

void RenderThreadGroup::stop()
{
    if (!started)
        return;
    // A thread that waits for the turn of a pass that will not come must see its kill.
    if (schedule)
        schedule->getMergeOrder().release();
    // Blocks until the threads have ended; the schedule and the sample pool are freed after it
    // because running threads still use them.
    thread_manager.killThreadsBlocking();
    schedule.reset();
    sample_pool.reset();
    // Answers of the stopped threads must not count for the next start's pause.
    RefPtr<ThreadMessage> stale;
    // A timeout of 0 takes what is already queued and ends the loop at the first empty answer.
    while (return_queue.dequeueWithTimeout(stale, 0.0))
    {
    }
    started = false;
}
