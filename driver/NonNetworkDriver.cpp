/*
 * Drives a local render from a single command queue. The constructor loads the settings and makes
 * the render driver; run() then takes messages one at a time and, between them, polls the halt
 * conditions, clamps contributions and applies waiting scene edits. A build message loads the
 * scene graph and builds the world, a start message launches the render threads, and these report
 * back through a sink that feeds the same queue. Both rebuild paths stop the threads before they
 * touch the world. A VestraDriverExcep that leaves a handler ends the loop with status 1, a kill
 * message with 0.
 */
#include "driver/NonNetworkDriver.h"

#include "api/host/Lock.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/host/VestraException.h"
#include "driver/CommandMessages.h"
#include "driver/DriverMessages.h"
#include "driver/DriverThreadMessages.h"
#include "driver/GPUPassAccounting.h"
#include "driver/NetworkRendering.h"
#include "driver/RefCountedLock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/Lock.h"
#include "foundation/LogMessage.h"
#include "foundation/MyThread.h"
#include "host/LibraryObjects.h"
#include "host/RenderBuffer.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/world/World.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>

namespace
{

const char* const kNetworkUnsupported = "Network rendering is not supported yet.";

// The text of the exception being handled, for the families the loader and the world build
// throw; anything else passes on.
std::string loadFailureText()
{
    // May be called only while a catch block is active. An exception of a type not listed here
    // leaves this function again, and with it the handler that asked for the text.
    try
    {
        throw;
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        return e.what();
    }
    catch (const Vestra::VestraException& e)
    {
        return e.what();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    catch (const WorldExcep& e)
    {
        return e.what();
    }
}

} // namespace

// ---- NonNetworkDriverMessageSink ----

void NonNetworkDriverMessageSink::handleMessage(const RefPtr<ThreadMessage>& message)
{
    // Each message goes two ways: a render thread's PassDoneMessage, for example, is handled by
    // run() and also reaches the host's sink.
    command_queue->enqueue(message);
    outer_sink->handleMessage(message);
}

// ---- NonNetworkDriverShouldCancelBuildCallback ----

bool NonNetworkDriverShouldCancelBuildCallback::shouldCancel()
{
    return driver->buildCancelRequested();
}

bool NonNetworkDriver::buildCancelRequested() const
{
    // The loop is busy inside the build and cannot dequeue, so the queue is only looked through.
    // The first build or cancel message decides: a cancel followed by a build gives true, a build
    // followed by a cancel gives false. The cancel stays queued and is dropped later by
    // processMessages, which has no branch for it.
    bool cancel = false;
    command_queue->findIf(
        [&cancel](const RefPtr<ThreadMessage>& m)
        {
            // A newer build replaces this one; a cancel before it is meant for this one.
            if (dynamic_cast<const BuildSceneMessage*>(m.getPointer()) != nullptr)
                return true;
            if (dynamic_cast<const CancelBuildSceneMessage*>(m.getPointer()) != nullptr)
            {
                cancel = true;
                return true;
            }
            return false;
        });
    return cancel;
}

bool NonNetworkDriver::killQueued() const
{
    // Looks without removing, so that run() still dequeues the kill itself and ends its loop.
    return command_queue->findIf(
        [](const RefPtr<ThreadMessage>& m)
        { return dynamic_cast<const KillThreadMessage*>(m.getPointer()) != nullptr; });
}

// ---- Construction ----

NonNetworkDriver::NonNetworkDriver(const std::string& resources_dir_,
                                   const std::string& app_data_dir_, const ArgumentParser& args_,
                                   BlockingQueue<RefPtr<ThreadMessage>>* command_queue_,
                                   ThreadMessageSink* sink_, bool master_, bool working_master_,
                                   Vestra::RenderBuffer* render_buffer_,
                                   DataManagers* data_managers_,
                                   Vestra::ToneMapperDLLAPIInterface* tone_mapper_)
    : resources_dir(resources_dir_), app_data_dir(app_data_dir_), args(args_),
      gpu_programs_built(true), command_queue(command_queue_), sink(sink_),
      discovery_running(false), written_scene_sequence(0), scene_written(false),
      scene_file_checksum(0), master(master_), working_master(working_master_),
      render_buffer(render_buffer_), data_managers(data_managers_), network_rendering_on(false),
      listen_port(7777), seed_option(1), seed_option_present(false), render_seed(1),
      render_locally(true), run_state(kStopped), previous_spp(0), tone_mapper(tone_mapper_),
      updates_pending(false), last_update_time(0), specialisation_pending(false),
      samples_at_update(0), pass_done_since_update(false), network_note_printed(false),
      clock(nullptr), own_sink(new NonNetworkDriverMessageSink(command_queue_, sink_))
{
    // The program's entry records the process start time once; setting it again here, with
    // another driver's threads running, would race them.
    thread_group.setOutputs(resources_dir, app_data_dir, own_sink.get());

    // A master that does not work itself only serves slaves and starts no render threads; a driver
    // that is no master renders locally whatever working_master says.
    render_locally = master ? working_master : true;
    if (args.isArgPresent("-p"))
        listen_port = args.getArgIntValue("-p", 0);

    // The settings come first because the cache directory and the broadcast choice below are read
    // from them. The render driver is made last, since it is given cache_dir and data_managers.
    loadSettings();
    cache_dir = settings.getCacheDirectory(app_data_dir);

    if (master)
    {
        if (getNetworkRendering() == nullptr)
            noteNetworkUnsupported();
        else if (settings.do_master_search_broadcast)
            startDiscoveryListener();
    }

    if (args.isArgPresent("-seed"))
    {
        seed_option = args.getArgIntValue("-seed", 0);
        seed_option_present = true;
    }

    // A host without data caches of its own gets private ones: the loader needs them.
    if (data_managers.isNull())
        data_managers = new DataManagers(resources_dir);

    // A value here is a finished command's status, which run() returns without entering its loop.
    // Empty means either a driver ready for messages or, with render_driver null, a failure that
    // was already posted.
    one_shot_status = makeRenderDriver();
}

NonNetworkDriver::~NonNetworkDriver()
{
    // The threads render the render driver's world into the host's film and post through the
    // own sink: they go first.
    thread_group.stop();
    // The program builds read the render driver's world.
    gpu_task_manager.reset();
    stopNetworkThreads();
    render_driver = nullptr;
}

void NonNetworkDriver::loadSettings()
{
    try
    {
        // When load throws, the assignment does not happen: settings keeps its defaults during
        // construction, and its previous values on a later reload.
        settings = AppSettings::load(resources_dir, app_data_dir);
    }
    catch (const Vestra::Exception& e)
    {
        post(new LogMessage("Error parsing settings: " + e.what() + "\n"));
    }
}

std::optional<int> NonNetworkDriver::makeRenderDriver()
{
    render_driver = nullptr;
    try
    {
        RefPtr<VestraDriver> driver(new VestraDriver(resources_dir, app_data_dir, args.free_arg,
                                                     cache_dir, render_buffer, data_managers,
                                                     *sink));
        // The clock is remembered by this object, so that a render driver made again for a rebuild
        // runs on it as well.
        if (clock != nullptr)
            driver->setClock(clock);
        // The hook captures this, so it may be called only during this object's lifetime; the
        // destructor lets go of the render driver for the same reason.
        driver->setBeforeHaltHook([this] { stopSlavesForHalt(); });
        render_driver = driver;
        return render_driver->initialise(args);
    }
    catch (const VestraDriverExcep& e)
    {
        // The member was already assigned when initialise threw. Dropping it makes the null test
        // in run() work; otherwise the loop would go on with a half-initialised driver.
        render_driver = nullptr;
        post(new ErrorMessage(e.what()));
    }
    return std::nullopt;
}

void NonNetworkDriver::setClock(VestraDriver::ClockFunction clock_)
{
    clock = clock_;
    if (render_driver.nonNull())
        render_driver->setClock(clock);
}

void NonNetworkDriver::noteNetworkUnsupported()
{
    // The constructor, a scene build and an enable message can all lead here; the flag keeps the
    // note to one line per driver.
    if (network_note_printed)
        return;
    network_note_printed = true;
    print(kNetworkUnsupported);
}

// ---- Output ----

void NonNetworkDriver::print(const std::string& text)
{
    post(new LogMessage(text + "\n"));
}

void NonNetworkDriver::printStr(const std::string& text)
{
    post(new LogMessage(text));
}

// Takes over a freshly allocated message, which the reference count then owns. It goes straight to
// the host's sink and not through own_sink: an ErrorMessage sent that way would land in the
// command queue and end the loop through handleError.
void NonNetworkDriver::post(ThreadMessage* message)
{
    sink->handleMessage(RefPtr<ThreadMessage>(message));
}

// ---- The loop ----

int NonNetworkDriver::run()
{
    if (one_shot_status)
    {
        // The constructor may already have started the discovery listener, so the early returns
        // take the network threads down too.
        stopNetworkThreads();
        return *one_shot_status;
    }
    if (render_driver.isNull())
    {
        stopNetworkThreads();
        return 1;
    }

    render_seed = 1;
    previous_spp = 0;
    try
    {
        bool done = false;
        while (!done)
        {
            if (render_driver.nonNull())
            {
                // Only the change from running to halted pauses the render. If the host resumes it
                // while the halt request still stands, halted_before is true and the next poll
                // leaves it running.
                const bool halted_before = render_driver->isHaltRequested();
                render_driver->checkHaltConditions();
                if (!halted_before && render_driver->isHaltRequested())
                    pauseOnHalt();
            }

            // At most a second between polls, and no later than the halt time, so that a
            // render halts on time within the wait's own latency.
            double wait = 1.0;
            // With 0.3 s left the wait is 0.301 s, with 10 s left it is 1 s. The added millisecond
            // puts the wake-up just past the limit, so that the next check finds it reached
            // instead of polling again right before it.
            if (render_driver.nonNull())
                wait = std::min(wait, render_driver->secondsUntilHaltTime() + 0.001);
            RefPtr<ThreadMessage> message;
            // After a timeout no message is handled, but the three steps below still run, so they
            // do not depend on messages arriving.
            if (command_queue->dequeueWithTimeout(message, wait))
            {
                // The kill is not passed on to the render threads, which the destructor stops. The
                // steps below run once more before the loop condition is tested.
                if (dynamic_cast<KillThreadMessage*>(message.getPointer()) != nullptr)
                    done = true;
                else
                    processMessages(message);
            }

            clampContributions();
            runDeferredSpecialisation();
            applyUpdatesAfterCountedPasses();
        }
    }
    catch (const VestraDriverExcep& e)
    {
        // Handlers report a fatal failure by throwing this type. Exceptions of other types are not
        // caught here and reach the caller of run().
        post(new ErrorMessage(e.what()));
        stopNetworkThreads();
        return 1;
    }
    stopNetworkThreads();
    return 0;
}

void NonNetworkDriver::processMessages(const RefPtr<ThreadMessage>& message)
{
    // Dispatches on the dynamic type, and the first match wins, so a class derived from another
    // one in the chain has to be tested before its base. A message that matches no branch is
    // dropped without a report.
    ThreadMessage* m = message.getPointer();
    if (m == nullptr)
        return;
    if (auto* pass = dynamic_cast<PassDoneMessage*>(m))
        handlePassDone(*pass);
    else if (dynamic_cast<SampleBudgetUsedMessage*>(m) != nullptr)
    {
        // Halted by the next poll, at the top of the loop.
        if (render_driver.nonNull())
            render_driver->noteSampleBudgetUsed();
    }
    else if (auto* control = dynamic_cast<RenderControlMessage*>(m))
        handleRenderControl(message, *control);
    else if (auto* update = dynamic_cast<UpdateNodeMessage*>(m))
        handleUpdateNode(*update);
    else if (auto* error = dynamic_cast<ErrorMessage*>(m))
        handleError(*error);
    else if (auto* build = dynamic_cast<BuildSceneMessage*>(m))
        handleBuildScene(*build);
    else if (auto* start = dynamic_cast<StartRenderingMessage*>(m))
        handleStartRendering(*start);
    else if (auto* priority = dynamic_cast<SetPriorityMessage*>(m))
        handleSetPriority(message, *priority);
    else if (auto* realtime = dynamic_cast<SetRealtimeMessage*>(m))
        handleSetRealtime(message, *realtime);
    else if (auto* pixel = dynamic_cast<TraceRayThroughPixelMessage*>(m))
        handleTraceRayThroughPixel(*pixel);
    else if (auto* ray = dynamic_cast<TraceRayMessage*>(m))
        handleTraceRay(*ray);
    else if (auto* enable = dynamic_cast<EnableNetworkRenderingMessage*>(m))
        handleEnableNetworkRendering(*enable);
    else if (auto* disable = dynamic_cast<DisableNetworkRenderingMessage*>(m))
        handleDisableNetworkRendering(*disable);
    else if (auto* changed = dynamic_cast<SettingsFileChanged*>(m))
        handleSettingsFileChanged(*changed);
    else if (auto* invalidate = dynamic_cast<InvalidateResourceMessage*>(m))
        handleInvalidateResource(*invalidate);
}

// ---- Handlers ----

void NonNetworkDriver::handlePassDone(const PassDoneMessage&)
{
    // A GPU pass has to be accounted by the driver and followed by its next preview step. Without
    // a film or a world to account it in, the message takes the plain path below.
    if (render_driver.nonNull() && render_driver->getSettings().gpu && render_buffer != nullptr &&
        render_driver->getWorld() != nullptr)
    {
        handleGPUPassDone();
        return;
    }
    if (tone_mapper != nullptr)
        tone_mapper->startToneMapping();
    pass_done_since_update = true;
    // Updates that arrived since the last one wait for a finished pass, so that quick edits
    // never starve the render of passes.
    if (updates_pending)
        runSceneUpdates();
}

void NonNetworkDriver::handleGPUPassDone()
{
    pass_done_since_update = true;
    MasterBuffer& film = *render_buffer->getFilm();
    // A negative layer count would become a huge number in the cast to unsigned, so it is raised
    // to 0 first.
    const uint32_t num_layers =
        static_cast<uint32_t>(std::max(0, render_driver->getWorld()->getNumLayers()));
    double pass_seconds, adaptation_seconds;
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        // Both timers are read under the film's two locks, the image mutex taken before the sample
        // count mutex as in the other blocks that need both. The locks are released again before
        // accountGPUPass is given the film.
        pass_seconds = film.pass_timer.elapsed();
        adaptation_seconds = film.adaptation_timer.elapsed();
    }
    try
    {
        accountGPUPass(film, num_layers, pass_seconds, adaptation_seconds);
    }
    catch (const Vestra::Exception& e)
    {
        // run() catches only VestraDriverExcep, so the failure is converted to be reported there
        // and end the loop with status 1.
        throw VestraDriverExcep("Merging the GPU pass failed: " + e.what());
    }
    if (tone_mapper != nullptr)
        tone_mapper->startToneMapping();

    if (updates_pending)
    {
        // Updates are applied only after the finished pass has been accounted, so that its samples
        // are not counted towards the edited scene.
        const bool restarted = applySceneUpdates();
        updates_pending = false;
        pass_done_since_update = false;
        samples_at_update = filmSamples();
        // The update restarted the passes at the coarse block size: their tiles, not the
        // next block size of this pass.
        if (restarted)
        {
            film.buildTileQueue();
            return;
        }
    }
    advanceGPUPreview(film);
}

void NonNetworkDriver::pauseOnHalt()
{
    // A halted render stops adding samples now rather than when its host answers the halt:
    // the threads end their current pass and wait, the render time stands still, and the
    // images the host saves show the film of the halt. The host may still resume it.
    if (run_state != kRendering)
        return;
    // This pause does not come from the queue, so the steps handleRenderControl takes for a host's
    // pause (state, render time, threads) are done here directly.
    const RefPtr<ThreadMessage> pause(new RenderControlMessage(RenderControlMessage::kPause));
    run_state = kPaused;
    render_driver->updateRenderTime(static_cast<const RenderControlMessage&>(*pause));
    thread_group.postToAll(pause);
}

void NonNetworkDriver::rescheduleSampleBudget(bool resume)
{
    if (render_driver.isNull() || thread_group.getPassSchedule() == nullptr)
        return;
    // An unset budget becomes half the uint64_t range, about 9.2e18, which leaves the same
    // distance again before an addition to it would wrap around.
    const std::optional<uint64_t> budget = render_driver->getSampleBudget();
    // Without a limit now, the threads render until they are stopped: a budget they cannot
    // use up in the life of the render.
    thread_group.restartSampleBudget(budget ? *budget : std::numeric_limits<uint64_t>::max() / 2);
    // The resume follows the new budget; in the other order a woken thread could still find the
    // old one used up and stop again.
    if (resume)
        thread_group.postToAll(
            RefPtr<ThreadMessage>(new RenderControlMessage(RenderControlMessage::kResume)));
}

void NonNetworkDriver::handleError(const ErrorMessage& message)
{
    // Thrown rather than posted, so that an error a render thread put into the queue makes run()
    // take the network threads down and return 1.
    throw VestraDriverExcep(message.msg);
}

void NonNetworkDriver::handleRenderControl(const RefPtr<ThreadMessage>& message,
                                           const RenderControlMessage& control)
{
    if (control.code == RenderControlMessage::kPause)
        run_state = kPaused;
    else if (control.code == RenderControlMessage::kResume)
    {
        // After a stop the threads have been joined and there is nothing to wake, so a resume
        // rebuilds the world from the graph that was kept. After a pause the threads still exist,
        // and the message posted below is enough.
        if (run_state == kStopped && scene_root.nonNull())
            restartFromSceneGraph();
        // A render resumed after its halt serves its slaves again.
        else if ((master || network_rendering_on) && master_listener.isNull() &&
                 render_driver.nonNull() && render_driver->isSceneBuilt())
            startMasterThreads();
        run_state = kRendering;
    }

    if (render_driver.nonNull())
        render_driver->updateRenderTime(control);
    thread_group.postToAll(message);

    if (control.code == RenderControlMessage::kStop)
    {
        // The threads end after their pass; joining them here lets a later resume rebuild
        // the world they read.
        thread_group.stop();
        run_state = kStopped;
        // Clearing the flag means that a driver that is no master serves slaves again only after
        // another enable message. A master needs none, because buildScene tests master as well.
        if (network_rendering_on)
        {
            stopNetworkThreads();
            network_rendering_on = false;
        }
    }
}

void NonNetworkDriver::restartFromSceneGraph()
{
    // A failed rebuild is posted to the host and the loop goes on, whereas a failed
    // BuildSceneMessage, unless it was cancelled, ends run().
    try
    {
        rebuildFromSceneGraph();
    }
    catch (const VestraDriverExcep& e)
    {
        post(new ErrorMessage(e.what()));
    }
    catch (...)
    {
        post(new ErrorMessage(loadFailureText()));
    }
}

void NonNetworkDriver::rebuildFromSceneGraph()
{
    // The order matters down to makeRenderDriver: the threads stop, the film is emptied,
    // background tasks and GPU program builds finish, and only then is the old render driver,
    // whose world they use, replaced.
    thread_group.stop();
    try
    {
        if (render_buffer == nullptr)
            throw VestraDriverExcep("No render buffer to build the scene into.");
        MasterBuffer& film = *render_buffer->getFilm();
        {
            ::Lock image_lock(film.imageMutex);
            ::Lock count_lock(film.sampleCountMutex);
            // Pixels and totals are reset under both locks at once, so that a reader holding them
            // sees either the old film or an empty one, never cleared pixels with old sample
            // counts.
            film.clearAll();
            film.setSampleTotals(0.0, 0.0);
            film.regionSampleTotal = 0;
        }
        // Lets clampContributions see the new render cross one sample per pixel again.
        previous_spp = 0;
        // The graph is taken in again: the slaves get it written anew.
        scene_written = false;
        if (render_driver.nonNull())
            render_driver->getTaskManager().waitForTasksToComplete();
        waitForGPUBuilds();
        // The optional is tested for holding a value, not for the value itself: even a status of 0
        // means that the command has finished and left no driver to build with.
        if (makeRenderDriver() || render_driver.isNull())
            throw VestraDriverExcep("The render driver could not be made again.");
        {
            RefPtr<RefCountedLock> lock(new RefCountedLock(scene_root->getMutex()));
            loadSceneGraphLocked(lock->getLock());
        }
        // The build can also give up by returning, when the OpenCL check or the GPU programs fail.
        // startRenderThreads does its own tests for that and then starts nothing.
        buildScene();
        startRenderThreads();
    }
    catch (const VestraDriverExcep&)
    {
        // Passed on unchanged, because loadFailureText has no clause for this type.
        throw;
    }
    catch (...)
    {
        throw VestraDriverExcep(loadFailureText());
    }
}

void NonNetworkDriver::handleBuildScene(const BuildSceneMessage& message)
{
    if (render_buffer == nullptr)
    {
        // Posted instead of thrown, so the loop stays alive for other commands. A missing root or
        // render driver is passed over without a message.
        post(new ErrorMessage("This engine thread has no render buffer to build a scene into."));
        return;
    }
    if (render_driver.isNull() || message.root.isNull())
        return;
    // A second build must not change the world under running threads, nor leave slaves with
    // the scene of the first.
    thread_group.stop();
    waitForGPUBuilds();
    if (scene_written)
    {
        stopNetworkThreads();
        scene_written = false;
    }
    scene_root = message.root;
    try
    {
        try
        {
            {
                // The graph's mutex is held only while the graph is loaded and is released before
                // buildScene, so the world build does not keep others from the graph.
                Vestra::Lock lock(scene_root->getMutex());
                loadSceneGraphLocked(lock);
            }
            buildScene();
        }
        catch (const VestraDriverExcep&)
        {
            throw;
        }
        catch (...)
        {
            throw VestraDriverExcep(loadFailureText());
        }
    }
    catch (const VestraDriverExcep& e)
    {
        // A cancel is told apart by its text alone, whichever exception type carried it, so this
        // string must stay equal to the one thrown by the load or build. It leaves the loop
        // running; other failures are rethrown and end run().
        if (e.what() == "Cancelled")
        {
            post(new StatusMessage(1));
            return;
        }
        throw;
    }
}

void NonNetworkDriver::handleStartRendering(const StartRenderingMessage&)
{
    startRenderThreads();
}

void NonNetworkDriver::handleSetPriority(const RefPtr<ThreadMessage>& message,
                                         const SetPriorityMessage& priority)
{
    if (render_driver.nonNull())
        render_driver->handleSetPriority(priority);
    thread_group.postToAll(message);
}

void NonNetworkDriver::handleSetRealtime(const RefPtr<ThreadMessage>& message,
                                         SetRealtimeMessage& realtime)
{
    // realtime and message are the same object, so the threads receive the value set here. It has
    // to be written before the message is posted, since they may read it from then on.
    if (render_driver.nonNull())
        realtime.splat_radius = render_driver->getSettings().super_sample_factor;
    thread_group.postToAll(message);
}

void NonNetworkDriver::handleTraceRayThroughPixel(const TraceRayThroughPixelMessage& message)
{
    if (render_driver.nonNull())
        render_driver->traceRayThroughPixel(message);
}

void NonNetworkDriver::handleTraceRay(const TraceRayMessage& message)
{
    if (render_driver.nonNull())
        render_driver->traceRay(message);
}

void NonNetworkDriver::handleEnableNetworkRendering(const EnableNetworkRenderingMessage&)
{
    if (network_rendering_on)
        return;
    if (getNetworkRendering() == nullptr)
    {
        noteNetworkUnsupported();
        return;
    }
    // On a master the discovery listener may have been running since construction; taking
    // everything down first avoids starting a second one.
    stopNetworkThreads();
    // Without a scene graph there is nothing to serve yet. The flag set at the end makes
    // buildScene start the master threads once a scene has been built.
    if (scene_root.nonNull())
        startMasterThreads();
    if (settings.do_master_search_broadcast)
        startDiscoveryListener();
    network_rendering_on = true;
}

void NonNetworkDriver::handleDisableNetworkRendering(const DisableNetworkRenderingMessage&)
{
    if (network_rendering_on)
    {
        stopNetworkThreads();
        network_rendering_on = false;
    }
}

void NonNetworkDriver::handleSettingsFileChanged(const SettingsFileChanged&)
{
    // Only settings is refreshed here. cache_dir stays as the constructor derived it, and a
    // changed broadcast choice is looked at when network rendering is next enabled.
    loadSettings();
}

void NonNetworkDriver::handleInvalidateResource(const InvalidateResourceMessage& message)
{
    if (render_driver.nonNull())
        render_driver->removeTexture(message.path);
}

// ---- Build and start ----

void NonNetworkDriver::loadSceneGraphLocked(const Vestra::Lock& lock)
{
    // The caller must already hold the graph's mutex, and the lock is passed in to show that it
    // does. A lock on another mutex only prints a warning; loading goes on.
    if (&lock.getMutex() != &scene_root->getMutex())
        consolePrint("WARNING: NonNetworkDriver::writeSceneToDisk(): Lock is holding wrong mutex.");
    NonNetworkDriverShouldCancelBuildCallback cancel(this);
    uint64_t change_count = 0;
    render_driver->loadSceneGraph(*scene_root, change_count, &cancel);
    // Sent while the graph is still locked, so an edit made under that mutex cannot slip in
    // between the load and the report. A load that throws sends nothing.
    post(new UpdateDoneMessage(true, change_count));
}

void NonNetworkDriver::buildScene()
{
    gpu_devices.clear();
    // Reset before the first early return: whichever step gives up, the flag stays false and
    // startRenderThreads refuses to start a GPU render.
    gpu_programs_built = false;
    if (!checkOpenCLForBuild())
        return;
    NonNetworkDriverShouldCancelBuildCallback cancel(this);
    // A null pointer says that no -seed was given. seed_option alone could not tell, as its
    // default of 1 is also a seed one may ask for.
    render_driver->buildScene(seed_option_present ? &seed_option : nullptr, render_seed, &cancel);

    if (render_driver->getSettings().gpu && !buildGPUPrograms())
        return;
    // Reached by CPU scenes too, for which the flag becomes true without any program having been
    // built.
    gpu_programs_built = true;

    post(new StatusMessage(2));
    post(new BuildProgressMessage(1.0, "Scene built."));

    if (network_rendering_on || master)
    {
        if (getNetworkRendering() == nullptr)
            noteNetworkUnsupported();
        else
        {
            startMasterThreads();
            // Set for a master as well, so that a later stop or disable message takes its network
            // threads down.
            network_rendering_on = true;
        }
    }
}

// The render's time, and the halt on time, count from here, just before its threads start (a
// master's render is its slaves': from now): the host's clock starts again on the status
// (DriverMessageConverter), a few microseconds after this one, as its halt stops it after this
// one's test of the limit. The status goes out before the threads start, so that no pass of
// theirs reaches the host ahead of it.
void NonNetworkDriver::announceRendering()
{
    render_driver->restartRenderTimer();
    post(new StatusMessage(3));
}

void NonNetworkDriver::startRenderThreads()
{
    // After a cancelled or failed build there may be no scene; the request is then ignored and
    // run_state is left alone.
    if (render_driver.isNull() || !render_driver->isSceneBuilt())
        return;
    // The failed program build was reported; threads without programs would only fail again.
    if (render_driver->getSettings().gpu && !gpu_programs_built)
        return;
    if (render_locally)
    {
        RendererSettings& render_settings = render_driver->getSettings();
        const int32_t num_threads = render_settings.num_threads;
        print("Starting threads... (num threads: " + std::to_string(num_threads) + ")");
        announceRendering();
        try
        {
            // Set before the start, so that no thread begins its passes without knowing the
            // budget.
            thread_group.setSampleBudget(render_driver->getSampleBudget());
            // A setting of 0 or below is passed as 0; casting -1 directly would ask for 4294967295
            // threads.
            thread_group.start(*render_driver->getWorld(),
                               num_threads > 0 ? static_cast<uint32_t>(num_threads) : 0u,
                               gpu_devices, render_seed, render_settings, render_driver->getFilm(),
                               *render_driver);
        }
        catch (const MyThreadExcep& e)
        {
            throw VestraDriverExcep(e.what());
        }
        catch (const Vestra::Exception& e)
        {
            throw VestraDriverExcep(e.what());
        }
        {
            MasterBuffer& film = render_driver->getFilm();
            ::Lock image_lock(film.imageMutex);
            ::Lock count_lock(film.sampleCountMutex);
            // Read back from the group, because the setting may have been 0 or negative and then
            // says nothing about the number that was started.
            film.render_threads = static_cast<uint32_t>(thread_group.getNumThreads());
        }
        // Failures here leave the threads rendering with the generic programs.
        if (render_settings.gpu)
            specialiseGPUProgramsReporting();
    }
    else
        announceRendering();
    run_state = kRendering;
    updates_pending = false;
    pass_done_since_update = false;
}

// ---- Contribution clamping ----

void NonNetworkDriver::clampContributions()
{
    // Called on every turn of the loop, but acts only on the turn in which the render reaches one
    // sample per pixel. The guards return before previous_spp is updated, so if clamping is turned
    // on in the middle of a render, the next call still sees a crossing.
    if (render_driver.isNull() || !render_driver->isSceneBuilt() || render_buffer == nullptr)
        return;
    const RendererSettings& render_settings = render_driver->getSettings();
    if (!render_settings.clamp_contributions || render_settings.tone_mapper.isNull() ||
        !render_settings.tone_mapper->usesImageStatistics())
        return;

    MasterBuffer& film = *render_buffer->getFilm();
    const double pixels =
        static_cast<double>(film.getFinalWidth()) * static_cast<double>(film.getFinalHeight());
    double total;
    {
        ::Lock count_lock(film.sampleCountMutex);
        total = film.getFullSampleTotal();
    }
    // An 800 by 600 film has 480000 pixels: a total of 470000 samples gives about 0.98, and 500000
    // on the next turn about 1.04, which is the crossing. A film without pixels counts as 0 and
    // never crosses.
    const double spp = pixels > 0.0 ? total / pixels : 0.0;
    const bool crossed = previous_spp < 1.0 && spp >= 1.0;
    // Stored before the returns below, so that a pause given up because of a kill is not tried
    // again on the next turn.
    previous_spp = spp;
    if (!crossed)
        return;

    // A kill waiting in the queue is served first rather than waiting on the threads.
    if (!thread_group.pauseAll([this]() { return killQueued(); }))
        return;
    float average = 0, maximum = 0;
    float limit;
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        // The threads are paused and the locks held from the measurement to the clamp, so the
        // limit fits exactly the pixels it is applied to.
        film.getLuminanceStats(average, maximum);
        const float v = render_settings.tone_mapper->getHalfWhiteLevel(average, maximum);
        // With a half-white level of 0.5 and a max_contribution of 10, the limit is 2 * 0.5 * 10 =
        // 10.
        limit = 2.f * v * render_settings.max_contribution;
        film.clampPixelValues(limit);
    }
    // Posted while the threads still wait, so that the limit is in their queues before they go on;
    // otherwise new passes could bring back values above it.
    thread_group.postToAll(RefPtr<ThreadMessage>(new SetMaxContributionMessage(limit)));
    // pauseAll held the threads whatever the state was. A render that the host had paused is
    // released from that hold but not resumed, so clamping does not set it running again.
    if (run_state == kRendering)
        thread_group.restartAndResumeAll();
    else if (run_state == kPaused)
        thread_group.restartAll();
}
