#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/Vector.h"
#include "host/HostMessages.h"

#include <cstdint>

namespace Vestra
{

class DataManager;
class RenderBuffer;
class SceneNodeRoot;
class ToneMapper;
class VestraContext;
class VestraInterface;

// The host side of one render: creates the library's interface object, keeps alive every host
// object the engine threads use while they run, and forwards each call to the interface.
class RendererImpl
{
public:
    // Creates "VestraInterface" through the context and gives it the context's directories.
    // Failures are printed on the console ("Failed to create Instance of 'VestraInterface'",
    // "Failed to initialise 'VestraInterface'"); a renderer without an interface answers
    // buildScene with 12 and ignores every other call.
    explicit RendererImpl(const Reference<VestraContext>& context);
    // Releases the interface first (which stops and joins every engine thread), then the tone
    // mapper, root, data manager and render buffer, then the context.
    virtual ~RendererImpl();
    RendererImpl(const RendererImpl&) = delete;
    RendererImpl& operator=(const RendererImpl&) = delete;

    // Keeps the four objects (replacing earlier ones) before forwarding, so they outlive the
    // engine even when the build fails.
    virtual int buildScene(const Reference<SceneNodeRoot>& root,
                           const Reference<RenderBuffer>& render_buffer,
                           const Vector<String>& arguments,
                           const Reference<DataManager>& data_manager,
                           const Reference<ToneMapper>& tone_mapper);
    virtual void shutdown();
    virtual void cancelSceneBuild();
    virtual void startRendering();
    virtual void pauseRendering();
    virtual void resumeRendering();
    virtual void stopRendering();
    virtual double getSamplesPerPixel();
    virtual double getRenderTimeElapsed();
    virtual double getSamplesPerSecond();

    uint64_t getTotalSamples();
    // Replaces the list's contents with the queued messages in the order the engine made them.
    void getMessages(Vector<Reference<MessageInterface>>& messages_out);
    void settingsFileChanged();
    void enableNetworkRendering();
    void disableNetworkRendering();
    void setRealtime(bool realtime);
    void traceRayThroughPixel(float x, float y);
    void traceRay(double ox, double oy, double oz, double dx, double dy, double dz);
    String getLastError();
    void updateNodes();
    void invalidateResource(const String& path);

private:
    Reference<VestraContext> context;
    Reference<VestraInterface> interface;
    Reference<RenderBuffer> renderBuffer;
    Reference<DataManager> dataManager;
    Reference<SceneNodeRoot> rootNode;
    Reference<ToneMapper> toneMapper;
};

// What a front end holds to run one render; every operation forwards to its RendererImpl.
class Renderer : public ThreadSafeRefCounted
{
public:
    explicit Renderer(const Reference<VestraContext>& context);
    ~Renderer() override;

    int buildScene(const Reference<SceneNodeRoot>& root,
                   const Reference<RenderBuffer>& render_buffer, const Vector<String>& arguments,
                   const Reference<DataManager>& data_manager,
                   const Reference<ToneMapper>& tone_mapper)
    {
        return impl->buildScene(root, render_buffer, arguments, data_manager, tone_mapper);
    }
    void shutdown() { impl->shutdown(); }
    void cancelSceneBuild() { impl->cancelSceneBuild(); }
    void startRendering() { impl->startRendering(); }
    void pauseRendering() { impl->pauseRendering(); }
    void resumeRendering() { impl->resumeRendering(); }
    void stopRendering() { impl->stopRendering(); }
    double getSamplesPerPixel() { return impl->getSamplesPerPixel(); }
    double getRenderTimeElapsed() { return impl->getRenderTimeElapsed(); }
    double getSamplesPerSecond() { return impl->getSamplesPerSecond(); }
    uint64_t getTotalSamples() { return impl->getTotalSamples(); }
    void getMessages(Vector<Reference<MessageInterface>>& messages_out)
    {
        impl->getMessages(messages_out);
    }
    void settingsFileChanged() { impl->settingsFileChanged(); }
    void enableNetworkRendering() { impl->enableNetworkRendering(); }
    void disableNetworkRendering() { impl->disableNetworkRendering(); }
    void setRealtime(bool realtime) { impl->setRealtime(realtime); }
    // x, y: fractions of the image width and height; 0.5, 0.5 is the centre.
    void traceRayThroughPixel(float x, float y) { impl->traceRayThroughPixel(x, y); }
    void traceRay(double ox, double oy, double oz, double dx, double dy, double dz)
    {
        impl->traceRay(ox, oy, oz, dx, dy, dz);
    }
    String getLastError() { return impl->getLastError(); }
    void updateNodes() { impl->updateNodes(); }
    void invalidateResource(const String& path) { impl->invalidateResource(path); }

private:
    RendererImpl* impl;
};

} // namespace Vestra
