#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "host/HostMessages.h"
#include "host/InterfaceBase.h"

#include <cstdint>

namespace Vestra
{

class DataManager;
class RenderBuffer;
class SceneNodeRoot;
class ToneMapper;
class VestraContext;

// The operations the host calls on the library object behind a render (created by the name
// "VestraInterface"). Commands are posted to the engine's command thread and return at once;
// what the engine does with them comes back as host messages in the interface's queue.
//
// Result codes: 0 success; 1 the argument list does not parse ("ArgumentParserExcep: ..." in
// getLastError); 12 initialise before setPaths; 13 setPaths a second time; 19 an unknown
// priority; 21 buildScene a second time; 23 a scene graph that is not finalised.
class VestraInterface : public InterfaceBase
{
public:
    explicit VestraInterface(DestroyFunction destroy_function) : InterfaceBase(destroy_function) {}

    virtual int setPaths(const String& resources_dir, const String& app_data_dir) = 0;
    // Stops and joins every command thread.
    virtual void shutdown() = 0;
    virtual int isAvailable() = 0;
    // A command thread without a scene.
    virtual int initialise(const Vector<String>& arguments) = 0;
    virtual double getSamplesPerPixel() = 0;
    virtual double getRenderTimeElapsed() = 0;
    virtual uint64_t getTotalSamples() = 0;
    virtual double getSamplesPerSecond() = 0;
    // render_buffer is not counted: the caller keeps it alive until this object is gone.
    virtual int buildScene(const Reference<SceneNodeRoot>& root, RenderBuffer* render_buffer,
                           const Vector<String>& arguments,
                           const Reference<DataManager>& data_manager,
                           const Reference<ToneMapper>& tone_mapper) = 0;
    virtual void cancelSceneBuild() = 0;
    virtual void startRendering() = 0;
    virtual void pauseRendering() = 0;
    virtual void resumeRendering() = 0;
    virtual void stopRendering() = 0;
    virtual void updateNodes() = 0;
    virtual void setRealtime(bool realtime) = 0;
    // x and y are fractions of the image width and height.
    virtual void traceRayThroughPixel(float x, float y) = 0;
    virtual void traceRay(double ox, double oy, double oz, double dx, double dy, double dz) = 0;
    virtual void enableNetworkRendering() = 0;
    virtual void disableNetworkRendering() = 0;
    virtual void settingsFileChanged() = 0;

    // The queue protocol, always in this order: lockMessageQueue; while isMessageQueueEmpty
    // answers false, dequeueMessage (the message becomes the caller's, count 0);
    // unlockMessageQueue.
    virtual void lockMessageQueue() = 0;
    virtual bool isMessageQueueEmpty() = 0;
    virtual MessageInterface* dequeueMessage() = 0;
    virtual void unlockMessageQueue() = 0;

    virtual const String& getLastError() = 0;
    virtual const String& getVersionString() = 0;
    // -1 below normal, 0 normal; anything else 19.
    virtual int setPriority(int priority) = 0;
    virtual void invalidateResource(const String& path) = 0;
};

// What every host object over an interface does first: creates "VestraInterface" through the
// context and gives it the context's two directories. A failure is printed on the console
// ("Failed to create Instance of 'VestraInterface'", and "Failed to initialise 'VestraInterface'"
// when the paths are refused); null when the object could not be made.
Reference<VestraInterface> createVestraInterface(const Reference<VestraContext>& context);

// Replaces the list's contents with the interface's queued messages, in the order the engine
// made them, through the queue protocol above. The list's storage is reused.
void drainHostMessages(VestraInterface& interface,
                       Vector<Reference<MessageInterface>>& messages_out);

} // namespace Vestra
