/*
 * Passes a front end's render calls on to one engine interface, which is created in the
 * constructor and may be null. Each forwarding method tests for that: commands then do nothing,
 * counters read zero, and buildScene and getLastError report the missing interface. buildScene
 * also stores references to the scene, film, data manager and tone mapper, which stay held until
 * the next buildScene or the destructor.
 */
#include "host/Renderer.h"

#include "api/scene/SceneNodeRoot.h"
#include "host/DataManager.h"
#include "host/RenderBuffer.h"
#include "host/ToneMapper.h"
#include "host/VestraContext.h"
#include "host/VestraInterface.h"

namespace Vestra
{

namespace
{

const int NOT_INITIALISED = 12;

} // namespace

RendererImpl::RendererImpl(const Reference<VestraContext>& context_)
    : context(context_), interface(createVestraInterface(context_))
{
}

RendererImpl::~RendererImpl()
{
    // The engine threads use the objects below; the interface joins them as it goes.
    interface.setNull();
    // These may go only after the interface, since its threads can still be reading them until it
    // has joined them. Moving any of these lines above interface.setNull() would free objects in
    // use.
    toneMapper.setNull();
    rootNode.setNull();
    dataManager.setNull();
    renderBuffer.setNull();
    context.setNull();
}

int RendererImpl::buildScene(const Reference<SceneNodeRoot>& root,
                             const Reference<RenderBuffer>& render_buffer,
                             const Vector<String>& arguments,
                             const Reference<DataManager>& data_manager,
                             const Reference<ToneMapper>& tone_mapper)
{
    // Stored before the interface test, so the references are replaced even when the call answers
    // 12.
    rootNode = root;
    renderBuffer = render_buffer;
    dataManager = data_manager;
    toneMapper = tone_mapper;
    if (interface.isNull())
        return NOT_INITIALISED;
    // The film is passed as a plain pointer, which holds no count of its own; the renderBuffer
    // member is this object's part in keeping it alive.
    return interface->buildScene(rootNode, renderBuffer.getPointer(), arguments, dataManager,
                                 toneMapper);
}

void RendererImpl::shutdown()
{
    // The interface reference is kept, so later calls are still forwarded to it; only the
    // destructor drops it.
    if (interface)
        interface->shutdown();
}

void RendererImpl::cancelSceneBuild()
{
    if (interface)
        interface->cancelSceneBuild();
}

void RendererImpl::startRendering()
{
    if (interface)
        interface->startRendering();
}

void RendererImpl::pauseRendering()
{
    if (interface)
        interface->pauseRendering();
}

void RendererImpl::resumeRendering()
{
    if (interface)
        interface->resumeRendering();
}

void RendererImpl::stopRendering()
{
    if (interface)
        interface->stopRendering();
}

double RendererImpl::getSamplesPerPixel()
{
    // Zero stands both for a missing interface and for a count of zero, so a caller must use
    // buildScene's result or getLastError to tell them apart.
    return interface ? interface->getSamplesPerPixel() : 0.0;
}

double RendererImpl::getRenderTimeElapsed()
{
    return interface ? interface->getRenderTimeElapsed() : 0.0;
}

double RendererImpl::getSamplesPerSecond()
{
    return interface ? interface->getSamplesPerSecond() : 0.0;
}

uint64_t RendererImpl::getTotalSamples()
{
    return interface ? interface->getTotalSamples() : 0;
}

void RendererImpl::getMessages(Vector<Reference<MessageInterface>>& messages_out)
{
    // Cleared first, so a caller reusing its list never sees the previous batch again, even
    // without an interface.
    messages_out.resize(0);
    if (interface)
        drainHostMessages(*interface, messages_out);
}

void RendererImpl::settingsFileChanged()
{
    if (interface)
        interface->settingsFileChanged();
}

void RendererImpl::enableNetworkRendering()
{
    if (interface)
        interface->enableNetworkRendering();
}

void RendererImpl::disableNetworkRendering()
{
    if (interface)
        interface->disableNetworkRendering();
}

void RendererImpl::setRealtime(bool realtime)
{
    // Nothing is remembered here: without an interface the flag is lost rather than applied later.
    if (interface)
        interface->setRealtime(realtime);
}

void RendererImpl::traceRayThroughPixel(float x, float y)
{
    if (interface)
        interface->traceRayThroughPixel(x, y);
}

void RendererImpl::traceRay(double ox, double oy, double oz, double dx, double dy, double dz)
{
    if (interface)
        interface->traceRay(ox, oy, oz, dx, dy, dz);
}

String RendererImpl::getLastError()
{
    return interface ? interface->getLastError() : String("Vestra not initialised.");
}

void RendererImpl::updateNodes()
{
    if (interface)
        interface->updateNodes();
}

void RendererImpl::invalidateResource(const String& path)
{
    if (interface)
        interface->invalidateResource(path);
}

Renderer::Renderer(const Reference<VestraContext>& context) : impl(new RendererImpl(context)) {}

Renderer::~Renderer()
{
    // Runs the ordered release in ~RendererImpl, so it returns only after the interface has been
    // let go.
    delete impl;
}

} // namespace Vestra
