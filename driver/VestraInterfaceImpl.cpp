/*
 * Lets a host application run the renderer by turning its calls into messages for a command
 * thread, and answers questions about progress. setPaths has to come before initialise; initialise
 * or buildScene then starts the thread, and later commands go out through post without waiting for
 * the work to finish. Elapsed time is kept here in timerStart, accumulatedTime and paused, which
 * the render controls and node updates change. Sample figures are read straight from the film
 * behind renderBuffer, which buildScene supplies.
 */
#include "driver/VestraInterfaceImpl.h"

#include "api/host/Lock.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/CommandMessages.h"
#include "driver/CommandThread.h"
#include "driver/DriverMessageConverter.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/ProductIdentity.h"
#include "driver/ProgramArguments.h"
#include "foundation/ArgumentParser.h"
#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "host/DataManager.h"
#include "host/RenderBuffer.h"
#include "host/ToneMapper.h"
#include "renderer/film/MasterBuffer.h"

namespace Vestra
{

namespace
{

// Results given to the host, where 0 means success. PATHS_ALREADY_SET and UNKNOWN_PRIORITY come
// back without a text in lastError; the other four set one.
const int ARGUMENT_ERROR = 1;
const int NOT_INITIALISED = 12;
const int PATHS_ALREADY_SET = 13;
const int UNKNOWN_PRIORITY = 19;
const int SCENE_ALREADY_BUILT = 21;
const int SCENE_NOT_FINALISED = 23;

// Dirty flags of a render-settings node that a running render takes without restarting.
const uint32_t LIVE_RENDER_SETTINGS_FLAGS = 0x201;

} // namespace

// timerStart is read from clock while the members are being initialised, so clock has to be
// declared before it in the class.
VestraInterfaceImpl::VestraInterfaceImpl()
    : VestraInterface(&destroyLibraryObject), sceneInitialised(false),
      versionString(getVersionDescription()), converter(new DriverMessageConverter(&queue)),
      renderBuffer(nullptr), clock(&Clock::getSecondsSinceEpoch), timerStart(clock()),
      accumulatedTime(0), paused(false)
{
}

VestraInterfaceImpl::~VestraInterfaceImpl()
{
    // The order matters: the command thread was given the converter as a plain pointer, so threads
    // must end before the converter goes, and the converter points at the queue that is emptied
    // after it.
    threads.killThreadsBlocking();
    converter.reset();
    // Each message taken from the queue is handed to a Reference, which releases it at the end of
    // the iteration.
    while (MessageInterface* message = queue.dequeue())
        Reference<MessageInterface> last(message);
    rootNode.setNull();
    toneMapper.setNull();
}

// An empty function selects the system clock. The timer restarts because a start time read from
// one clock cannot be subtracted from a reading of another.
void VestraInterfaceImpl::setClock(ClockFunction clock_)
{
    clock = clock_ ? clock_ : &Clock::getSecondsSinceEpoch;
    restartTimer();
}

int VestraInterfaceImpl::setPaths(const String& resources_dir, const String& app_data_dir)
{
    // The first non-empty directory stays for the life of the object, since running threads have
    // received copies of it.
    if (!installDir.empty())
        return PATHS_ALREADY_SET;
    installDir = resources_dir;
    appDataDir = app_data_dir;
    return 0;
}

void VestraInterfaceImpl::shutdown()
{
    threads.killThreadsBlocking();
}

int VestraInterfaceImpl::launchCommandThread(const Vector<String>& arguments,
                                             RenderBuffer* render_buffer, DataManager* data_manager)
{
    try
    {
        std::vector<std::string> list;
        // Takes the place of the program name, as in argv, ahead of the host's own arguments.
        list.push_back("vestra");
        for (const String& a : arguments)
            list.push_back(a.toStdString());
        // The arguments are parsed while the setup is being made, so bad ones end in the handler
        // before a thread exists. Exceptions of other types pass to the caller.
        CommandThreadSetup setup{installDir.toStdString(),
                                 appDataDir.toStdString(),
                                 parseProgramArguments(list),
                                 render_buffer,
                                 data_manager,
                                 converter.get(),
                                 toneMapper.nonNull() ? toneMapper->getLibraryObject() : nullptr};
        threads.addThread(makeCommandThread(setup));
    }
    catch (const ArgumentParserExcep& e)
    {
        lastError = "ArgumentParserExcep: " + e.what();
        return ARGUMENT_ERROR;
    }
    return 0;
}

int VestraInterfaceImpl::initialise(const Vector<String>& arguments)
{
    if (installDir.empty())
    {
        lastError = "Vestra not initialised.";
        return NOT_INITIALISED;
    }
    // Starts the thread without a render buffer, so the statistics stay at 0 until buildScene
    // supplies one.
    return launchCommandThread(arguments, nullptr, nullptr);
}

int VestraInterfaceImpl::buildScene(const Reference<SceneNodeRoot>& root,
                                    RenderBuffer* render_buffer, const Vector<String>& arguments,
                                    const Reference<DataManager>& data_manager,
                                    const Reference<ToneMapper>& tone_mapper)
{
    // Has to be stored before launchCommandThread, which reads the tone mapper from this member.
    toneMapper = tone_mapper;
    rootNode = root;
    if (sceneInitialised)
    {
        lastError = "initialise with scene already called.";
        return SCENE_ALREADY_BUILT;
    }
    if (root.isNull() || !root->areDependenciesLoaded())
    {
        lastError = "Scene graph not finalised.";
        return SCENE_NOT_FINALISED;
    }
    renderBuffer = render_buffer;
    // The thread is started before the build message is posted, so there is one to receive it.
    const int result = launchCommandThread(arguments, render_buffer, data_manager.getPointer());
    if (result != 0)
        return result;
    post(new BuildSceneMessage(rootNode));
    // Set only on success: after a failure, such as bad arguments, the host may call again.
    sceneInitialised = true;
    return 0;
}

// Takes over a message made with new; the RefPtr releases it, so callers must not delete it or
// post it twice.
void VestraInterfaceImpl::post(ThreadMessage* message)
{
    threads.enqueueMessage(RefPtr<ThreadMessage>(message));
}

void VestraInterfaceImpl::restartTimer()
{
    timerStart = clock();
    accumulatedTime = 0;
}

void VestraInterfaceImpl::bankRunningInterval()
{
    // Started at 100 and paused at 130, this banks 30. After resuming at 200, a reading at 210
    // gives 30 + 10 = 40, because resumeRendering moves timerStart and the pause does not count.
    accumulatedTime += clock() - timerStart;
}

void VestraInterfaceImpl::cancelSceneBuild()
{
    restartTimer();
    post(new CancelBuildSceneMessage());
}

void VestraInterfaceImpl::startRendering()
{
    restartTimer();
    post(new StartRenderingMessage());
}

void VestraInterfaceImpl::pauseRendering()
{
    paused = true;
    bankRunningInterval();
    post(new RenderControlMessage(RenderControlMessage::kPause));
}

void VestraInterfaceImpl::resumeRendering()
{
    paused = false;
    timerStart = clock();
    post(new RenderControlMessage(RenderControlMessage::kResume));
}

void VestraInterfaceImpl::stopRendering()
{
    paused = true;
    bankRunningInterval();
    // Whether a build or a render is running is not known here, so both are told to end, the build
    // first.
    post(new CancelBuildSceneMessage());
    post(new RenderControlMessage(RenderControlMessage::kStop));
}

void VestraInterfaceImpl::updateNodes()
{
    if (rootNode.nonNull())
    {
        bool restart = false;
        // Covers just the walk. It is released before the message is posted, since applying the
        // nodes takes the same mutex.
        Lock lock(rootNode->getMutex());
        rootNode->changedNodes.forEach(
            [&](const SceneNode*, const SceneNodeRef& node)
            {
                if (node.isNull())
                    return;
                const SceneNodeType type = node->getType();
                // The flags must match exactly: 0x201 alone leaves the timer running, while 0x200
                // or 0x203 restarts it. One node that is not live is enough for a restart, and an
                // empty set gives none.
                const bool live = type == SceneNodeType::Tonemapping ||
                                  (type == SceneNodeType::RenderSettings &&
                                   node->getDirtyFlags() == LIVE_RENDER_SETTINGS_FLAGS);
                if (!live)
                    restart = true;
            });
        if (restart)
            restartTimer();
    }
    post(new UpdateNodeMessage());
}

void VestraInterfaceImpl::setRealtime(bool realtime)
{
    post(new SetRealtimeMessage(realtime, 1));
}

void VestraInterfaceImpl::traceRayThroughPixel(float x, float y)
{
    post(new TraceRayThroughPixelMessage(double(x), double(y)));
}

void VestraInterfaceImpl::traceRay(double ox, double oy, double oz, double dx, double dy, double dz)
{
    const double origin[3] = {ox, oy, oz};
    const double direction[3] = {dx, dy, dz};
    post(new TraceRayMessage(origin, direction));
}

void VestraInterfaceImpl::enableNetworkRendering()
{
    post(new EnableNetworkRenderingMessage());
}

void VestraInterfaceImpl::disableNetworkRendering()
{
    post(new DisableNetworkRenderingMessage());
}

void VestraInterfaceImpl::settingsFileChanged()
{
    post(new SettingsFileChanged());
}

int VestraInterfaceImpl::setPriority(int priority)
{
    // The host's -1 is sent as 1 and 0 as 0. Other values post nothing.
    if (priority == -1)
        post(new SetPriorityMessage(1));
    else if (priority == 0)
        post(new SetPriorityMessage(0));
    else
        return UNKNOWN_PRIORITY;
    return 0;
}

void VestraInterfaceImpl::invalidateResource(const String& path)
{
    post(new InvalidateResourceMessage(path.toStdString()));
}

// The statistics read the film's totals under its sample-count mutex, the lock the render
// threads add samples under, so a reading is never torn. Before buildScene has supplied a render
// buffer there is no film: every figure is 0 then.

double VestraInterfaceImpl::getSamplesPerPixel()
{
    if (renderBuffer == nullptr)
        return 0.0;
    // Inside this namespace a plain Lock is the host API's class, used for the scene root; the
    // film's mutexes need the global one, hence the leading colons in these methods.
    MasterBuffer& film = *renderBuffer->getFilm();
    // At 1920 by 1080 this is 2073600, so a total of 4147200 samples gives 2 per pixel. An empty
    // film is caught below, before the division.
    const uint32_t n = film.getFinalWidth() * film.getFinalHeight();
    if (n == 0)
        return 0.0;
    ::Lock lock(film.sampleCountMutex);
    return film.fullSampleTotal / n;
}

double VestraInterfaceImpl::getRenderTimeElapsed()
{
    double offset = 0.0;
    if (renderBuffer != nullptr)
    {
        MasterBuffer& film = *renderBuffer->getFilm();
        ::Lock lock(film.sampleCountMutex);
        offset = film.resume_value;
    }
    // While paused, the last interval is already in accumulatedTime. An offset of 50, 30 banked
    // and 10 running give 90, or 80 when paused.
    if (paused)
        return offset + accumulatedTime;
    return offset + accumulatedTime + (clock() - timerStart);
}

uint64_t VestraInterfaceImpl::getTotalSamples()
{
    if (renderBuffer == nullptr)
        return 0;
    MasterBuffer& film = *renderBuffer->getFilm();
    ::Lock lock(film.sampleCountMutex);
    // The cast drops any fraction of the total.
    return static_cast<uint64_t>(film.fullSampleTotal);
}

double VestraInterfaceImpl::getSamplesPerSecond()
{
    if (renderBuffer == nullptr)
        return 0.0;
    MasterBuffer& film = *renderBuffer->getFilm();
    // Filled inside the block so that both locks are gone before getRenderTimeElapsed takes
    // sampleCountMutex again. Code that needs both mutexes should keep this order, imageMutex
    // first.
    double samples;
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        const LayerBuffers& layers = film.getLayerBuffers();
        // With region layers, the film's own rate is returned and the elapsed time plays no part.
        if (!layers.region_layers.empty())
            return film.last_pass_rate;
        samples = layers.regionsActive ? film.regionSampleTotal : film.fullSampleTotal;
    }
    const double elapsed = getRenderTimeElapsed();
    // Just after a restart the elapsed time can be 0, which gives 0 and not a division by zero.
    // 5000000 samples in 20 seconds give 250000.
    return elapsed > 0.0 ? samples / elapsed : 0.0;
}

} // namespace Vestra
