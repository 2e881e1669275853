#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "driver/HostMessageQueue.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "host/VestraInterface.h"

#include <memory>
#include <string>
#include <vector>

class DriverMessageConverter;
struct CommandThreadSetup;

namespace Vestra
{

// The library object behind a render (class name "VestraInterface"): owns the engine's command
// thread, turns each host call into a command posted to it, keeps the render timer the
// statistics are answered from, holds the host message queue its converter fills and the text
// of the last failed call. Host calls come from one host thread; the converter appends from
// engine threads under the queue's mutex.
class VestraInterfaceImpl : public VestraInterface
{
public:
    // Seconds on the clock the render timer reads.
    typedef double (*ClockFunction)();

    VestraInterfaceImpl();
    // Stops and joins every command thread, then deletes the converter and the messages still
    // queued, then releases the root and the tone mapper.
    ~VestraInterfaceImpl() override;

    int setPaths(const String& resources_dir, const String& app_data_dir) override;
    void shutdown() override;
    int isAvailable() override { return 1; }
    int initialise(const Vector<String>& arguments) override;
    double getSamplesPerPixel() override;
    double getRenderTimeElapsed() override;
    uint64_t getTotalSamples() override;
    double getSamplesPerSecond() override;
    int buildScene(const Reference<SceneNodeRoot>& root, RenderBuffer* render_buffer,
                   const Vector<String>& arguments, const Reference<DataManager>& data_manager,
                   const Reference<ToneMapper>& tone_mapper) override;
    void cancelSceneBuild() override;
    void startRendering() override;
    void pauseRendering() override;
    void resumeRendering() override;
    void stopRendering() override;
    void updateNodes() override;
    void setRealtime(bool realtime) override;
    void traceRayThroughPixel(float x, float y) override;
    void traceRay(double ox, double oy, double oz, double dx, double dy, double dz) override;
    void enableNetworkRendering() override;
    void disableNetworkRendering() override;
    void settingsFileChanged() override;
    void lockMessageQueue() override { queue.lock(); }
    bool isMessageQueueEmpty() override { return queue.isEmpty(); }
    MessageInterface* dequeueMessage() override { return queue.dequeue(); }
    void unlockMessageQueue() override { queue.unlock(); }
    const String& getLastError() override { return lastError; }
    const String& getVersionString() override { return versionString; }
    int setPriority(int priority) override;
    void invalidateResource(const String& path) override;

    // The sink the command thread posts host-bound messages to.
    DriverMessageConverter& getConverter() { return *converter; }
    HostMessageQueue& getMessageQueue() { return queue; }
    // Replaces the render timer's clock (the wall clock by default) and restarts the timer.
    void setClock(ClockFunction clock);

private:
    void post(ThreadMessage* message);
    // Parses "vestra" and the arguments and launches a command thread; 1 with lastError set
    // when the arguments do not parse.
    int launchCommandThread(const Vector<String>& arguments, RenderBuffer* render_buffer,
                            DataManager* data_manager);
    void restartTimer();
    // Banks the running interval and stops the timer; nothing when it stands already.
    void pauseTimer();
    void resumeTimer();

    bool sceneInitialised;
    String lastError;
    String installDir;
    String appDataDir;
    String versionString;
    HostMessageQueue queue;
    ThreadManager threads;
    std::unique_ptr<DriverMessageConverter> converter;
    RenderBuffer* renderBuffer; // not counted: the host's RendererImpl keeps it alive
    Reference<ToneMapper> toneMapper;
    Reference<SceneNodeRoot> rootNode;
    // The render timer: read and set by the host's calls, and stopped from an engine thread
    // when the engine halts the render (the converter's halt listener).
    ::Mutex timerMutex; // guards the four below
    ClockFunction clock;
    double timerStart;
    double accumulatedTime;
    bool paused;
};

} // namespace Vestra
