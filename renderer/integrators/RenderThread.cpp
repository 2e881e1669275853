#include "renderer/integrators/RenderThread.h"

#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/Lock.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/Splatters.h"
#include "renderer/materials/Material.h"
#include "renderer/integrators/MetropolisRenderer.h"
#include "renderer/integrators/OpenCLPerThreadRenderer.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <thread>

namespace
{

const char* const kGpuFailurePrefix = "GPU path tracing initialisation failed: ";

// The text of the exception being handled; engine exceptions share no base class.
std::string currentExceptionText()
{
    try
    {
        throw;
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    catch (const WorldExcep& e)
    {
        return e.what();
    }
    catch (const MaterialExcep& e)
    {
        return e.what();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown exception";
    }
}

} // namespace

// ---- PassSchedule ----

uint64_t seedOfPair(uint32_t a, uint32_t b, uint64_t offset)
{
    uint64_t z = ((uint64_t(a) << 32) | b) + offset;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

PassSchedule::PassSchedule(uint32_t num_threads_, uint64_t budget_samples_, uint32_t pass_samples_,
                           bool shared_tickets_, int32_t seed_)
    : num_threads(num_threads_ > 0 ? num_threads_ : 1),
      pass_samples(pass_samples_ > 0 ? pass_samples_ : 1), shared_tickets(shared_tickets_),
      seed(seed_), budget_samples(0), num_passes(0), last_pass_samples(0),
      next_pass(num_threads, 0), done(num_threads, false), num_done(0), merge_order(num_threads, 8)
{
    setBudget(budget_samples_);
}

void PassSchedule::setBudget(uint64_t budget_samples_)
{
    budget_samples = budget_samples_;
    num_passes = (budget_samples + pass_samples - 1) / pass_samples;
    last_pass_samples = static_cast<uint32_t>(
        budget_samples - (num_passes > 0 ? (num_passes - 1) * pass_samples : 0));
}

bool PassSchedule::nextPass(uint32_t thread, uint64_t& ticket, uint32_t& samples)
{
    uint64_t t;
    if (shared_tickets)
    {
        // A thread whose passes are used up asks no more (it waits for a restart), so the
        // counter passes the pass count by at most one per thread.
        t = next_shared.fetch_add(1, std::memory_order_relaxed);
        if (t >= num_passes)
            return false;
    }
    else
    {
        t = next_pass[thread] * num_threads + thread;
        if (t >= num_passes)
            return false;
        ++next_pass[thread];
    }
    ticket = t;
    samples = t + 1 == num_passes ? last_pass_samples : pass_samples;
    return true;
}

uint64_t PassSchedule::passSeed(uint64_t ticket) const
{
    // Another offset than the threads' seeds (driver's renderThreadSeed) take.
    return seedOfPair(uint32_t(seed), uint32_t(ticket), 0x6A09E667F3BCC909ull) ^ (ticket >> 32);
}

bool PassSchedule::noteThreadDone(uint32_t thread)
{
    Lock lock(done_mutex);
    if (done[thread])
        return false;
    done[thread] = true;
    return ++num_done == num_threads;
}

void PassSchedule::restart(uint64_t budget_samples_)
{
    Lock lock(done_mutex);
    setBudget(budget_samples_);
    std::fill(next_pass.begin(), next_pass.end(), 0);
    next_shared.store(0, std::memory_order_relaxed);
    std::fill(done.begin(), done.end(), false);
    num_done = 0;
    merge_order.restart();
}

// ---- RenderThread ----

RenderThread::RenderThread(int32_t thread_index_, uint64_t seed_, const OpenCLDeviceEntry& device_,
                           const World* world_, const RendererSettings* settings_,
                           MasterBuffer* film_, PrintOutput* log_, SamplePool* pool_,
                           BlockingQueue<RefPtr<ThreadMessage>>* return_queue_,
                           ThreadMessageSink* sink_, const std::string& path_a_,
                           const std::string& path_b_)
    : thread_index(thread_index_), seed(seed_), device(device_), world(world_), settings(settings_),
      film(film_), paused(false), realtime(false), log(log_), pool(pool_),
      return_queue(return_queue_), sink(sink_),
      realtime_splatter(new RadialSplatter(std::sqrt(2.0))), path_a(path_a_), path_b(path_b_),
      killed(false), schedule(nullptr)
{
}

RenderThread::~RenderThread() {}

void RenderThread::createRenderer(ThreadContext& thread_context)
{
    if (settings->gpu)
    {
        OpenCLTracerArgs args;
        args.device = device;
        args.world = world;
        args.seed = seed;
        args.settings = settings;
        args.path_a = path_a;
        args.path_b = path_b;
        args.sink = sink;
        renderer = new OpenCLPerThreadRenderer(
            args, *film, *log,
            tracer_factory ? tracer_factory : OpenCLTracerFactory(makeOpenCLMicroKernelPathTracer));
        return;
    }
    if (settings->splatter.isNull())
        throw Vestra::Exception("The render settings have no splatter.");
    if (settings->metropolis)
    {
        if (path_builder_factory)
            renderer = new MetropolisRenderer(thread_context, *world, seed, *settings, *film, *pool,
                                              path_builder_factory);
        else
            renderer = new MetropolisRenderer(thread_context, *world, seed, *settings, *film, *pool);
    }
    else if (path_builder_factory)
        renderer = new PathTraceRenderer(thread_context, *world, seed, *settings, *film, *pool,
                                         path_builder_factory);
    else
        renderer = new PathTraceRenderer(thread_context, *world, seed, *settings, *film, *pool);
}

void RenderThread::doRun()
{
    PlatformUtils::setCurrentThreadName("RenderThread " + StringUtils::toString(thread_index));
    try
    {
        setPriority(MyThread::Priority_BelowNormal);
    }
    catch (const MyThreadExcep&)
    {
    }

    log->print("Starting render thread. (RNG seed=" + StringUtils::toString(seed) + ")");

    ThreadContext thread_context;

    try
    {
        createRenderer(thread_context);
        // A mode set before the launch applies to the renderer from its first pass.
        if (realtime)
            renderer->setRealtime(true);
    }
    catch (...)
    {
        // Set-up failures end the thread at once, without the terminating line.
        const std::string text = (settings->gpu ? std::string(kGpuFailurePrefix) : std::string()) +
                                 currentExceptionText();
        log->print(text);
        if (sink)
            sink->handleMessage(RefPtr<ThreadMessage>(new ErrorMessage(text)));
        // The other threads must not wait for passes this one will never merge.
        releaseMergeOrder();
        return;
    }

    // Scheduled passes draw the same points and merge in the same order on every run; a
    // renderer that cannot do so renders the schedule's passes all the same, unordered.
    if (schedule != nullptr && !schedule->hasSharedTickets() &&
        !renderer->setSampleLane(static_cast<uint32_t>(thread_index), schedule->getNumThreads()))
        releaseMergeOrder();

    try
    {
        while (!killed)
        {
            if (paused)
            {
                RefPtr<ThreadMessage> message;
                getMessageQueue().dequeue(message);
                handleMessage(message);
                continue;
            }

            uint32_t samples = PASS_SAMPLES;
            if (schedule != nullptr && !takeScheduledPass(samples))
            {
                // This thread's share of the budget is rendered: it only answers messages, of
                // which a restart of the schedule gives it passes again.
                if (schedule->noteThreadDone(static_cast<uint32_t>(thread_index)) && sink)
                    sink->handleMessage(RefPtr<ThreadMessage>(new SampleBudgetUsedMessage()));
                RefPtr<ThreadMessage> message;
                getMessageQueue().dequeue(message);
                handleMessage(message);
                continue;
            }

            // The GPU tracer splats into the film itself and never reads the splatter.
            Splatter& splatter = realtime || settings->splatter.isNull()
                                     ? static_cast<Splatter&>(*realtime_splatter)
                                     : *settings->splatter;
            const uint32_t n = renderer->renderPass(splatter, samples, realtime, *log);

            // The samples are counted before any message is handled: a pause answered first
            // would let the driver clear the film before this pass's count reached it. A GPU
            // tracer's passes are counted, and reported, by their owner (the tracer and the
            // driver's pass fold): counted here too, they would count twice.
            if (n != 0 && !settings->gpu)
                countPass(n);
            // A GPU tracer with no tile left waits for the driver's next pass: the thread then
            // only polls its messages, and leaves the cores to the device's workers.
            else if (n == 0 && settings->gpu)
                std::this_thread::yield();

            processMessages();
        }
    }
    catch (...)
    {
        releaseMergeOrder();
        const std::string text = "Render thread failed: " + currentExceptionText();
        log->print(text);
        if (sink)
            sink->handleMessage(RefPtr<ThreadMessage>(new ErrorMessage(text)));
    }

    renderer = nullptr;
    log->print("Render thread terminating.");
}

bool RenderThread::takeScheduledPass(uint32_t& samples)
{
    uint64_t ticket = 0;
    if (!schedule->nextPass(static_cast<uint32_t>(thread_index), ticket, samples))
        return false;
    PassMergeOrder& order = schedule->getMergeOrder();
    const bool same_whoever_renders =
        !schedule->hasSharedTickets() ||
        renderer->setPassOrigin(ticket, schedule->getPassSamples(), schedule->passSeed(ticket));
    if (!same_whoever_renders || !renderer->setMergeTurn(order, ticket))
        order.release();
    return true;
}

void RenderThread::releaseMergeOrder()
{
    if (schedule != nullptr)
        schedule->getMergeOrder().release();
}

// CPU passes only: a GPU tracer counts and reports its own.
void RenderThread::countPass(uint32_t n)
{
    bool send = false;
    uint64_t change_count = 0;
    {
        Lock lock(film->sampleCountMutex);
        const bool region = film->getLayerBuffers().regionsActive;
        const double P = (double)film->getBufferWidth() * (double)film->getBufferHeight();
        const double T = region ? film->getRegionSampleTotal() : film->getFullSampleTotal();
        const double s_old = T / P;
        const double s_new = ((double)n + T) / P;
        if (realtime)
        {
            const double interval = s_old <= 1.0 ? 0.2 : (s_old < 10.0 ? 1.0 : 4.0);
            double& last = region ? film->last_reported_region_spp : film->last_reported_spp;
            if (s_new - last > interval)
            {
                send = true;
                last = s_new;
            }
        }
        else
            send = s_old < 1.0 && s_new >= 1.0;
        change_count = film->scene_sequence;
        // The mutex is recursive: this stays the one hold under which the decision and the
        // count are made, so no two threads see the same total.
        film->addSamples((double)n);
    }

    // Sent after the release: the sink may take locks of its own.
    if (send && sink)
        sink->handleMessage(RefPtr<ThreadMessage>(new PassDoneMessage(0, change_count)));
}

void RenderThread::processMessages()
{
    // Only this thread takes messages from its queue, so one that is seen is there to take.
    BlockingQueue<RefPtr<ThreadMessage>>& queue = getMessageQueue();
    while (!queue.empty())
    {
        RefPtr<ThreadMessage> message;
        queue.dequeue(message);
        handleMessage(message);
    }
}

void RenderThread::restartRenderer()
{
    if (renderer.nonNull())
        renderer->restart();
}

void RenderThread::handleMessage(const RefPtr<ThreadMessage>& message)
{
    ThreadMessage* m = message.getPointer();
    if (m == nullptr)
        return;

    if (dynamic_cast<KillThreadMessage*>(m))
        killed = true;
    else if (const RenderControlMessage* control = dynamic_cast<RenderControlMessage*>(m))
    {
        switch (control->code)
        {
        case RenderControlMessage::kPause:
            paused = true;
            break;
        case RenderControlMessage::kStop:
            killed = true;
            break;
        case RenderControlMessage::kRestart:
            restartRenderer();
            break;
        case RenderControlMessage::kRestartAndResume:
            restartRenderer();
            paused = false;
            break;
        case RenderControlMessage::kResume:
            paused = false;
            break;
        default:
            break;
        }
    }
    else if (const SetPriorityMessage* priority = dynamic_cast<SetPriorityMessage*>(m))
    {
        log->print(std::string("Setting render thread priority to ") +
                   (priority->priority == 0 ? "normal" : "below normal"));
        try
        {
            setPriority(priority->priority == 0 ? MyThread::Priority_Normal
                                                : MyThread::Priority_BelowNormal);
        }
        catch (const MyThreadExcep& e)
        {
            log->print("Warning: Setting thread priority failed: " + e.what());
        }
    }
    else if (dynamic_cast<PauseThreadMessage*>(m))
    {
        paused = true;
        if (return_queue)
            return_queue->enqueue(RefPtr<ThreadMessage>(new RenderThreadHasPausedMsg()));
    }
    else if (const SetRealtimeMessage* rt = dynamic_cast<SetRealtimeMessage*>(m))
    {
        realtime = rt->enable;
        // A radius below one pixel would make the cone's weights infinite.
        if (rt->enable)
            realtime_splatter->setRadius(rt->splat_radius >= 1 ? (double)rt->splat_radius : 1.0);
        if (renderer.nonNull())
            renderer->setRealtime(rt->enable);
    }
    else if (const SetMaxContributionMessage* mc = dynamic_cast<SetMaxContributionMessage*>(m))
    {
        if (renderer.nonNull())
            renderer->setMaxContribution(mc->max_contribution);
    }
    else if (dynamic_cast<FullResetNeeded*>(m))
    {
        if (renderer.nonNull())
            renderer->fullReset();
    }
}
