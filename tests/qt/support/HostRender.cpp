// Before any Qt header, whose "slots" keyword would swallow a member of that name.
#include "api/parser/SceneParser.h"

#include "tests/qt/support/HostRender.h"

#include "api/scene/SceneNodeRoot.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/Lock.h"
#include "host/DataManager.h"
#include "host/HostMessages.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/VestraContext.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/TinyScene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using Vestra::Reference;

namespace guitest
{

// Drives the renderer by polling its messages: status 2 starts the render, event 1 marks the halt,
// and the first error ends the loop. A timeout leaves halted false and error empty, which tells it
// from a failure that came with a message.
HostRender renderThroughHost(const Reference<Vestra::VestraContext>& context,
                             const Reference<Vestra::SceneNodeRoot>& root,
                             const std::string& scene_path, int seed, int timeout_ms)
{
    HostRender out;
    Reference<Vestra::RenderBuffer> buffer(new Vestra::RenderBuffer(root));
    Reference<Vestra::DataManager> data(new Vestra::DataManager(context));
    Reference<Vestra::Renderer> renderer(new Vestra::Renderer(context));
    Vestra::Vector<Vestra::String> arguments;
    // For seed 7 the arguments are the scene path, "-seed" and "7".
    for (const std::string& a : {scene_path, std::string("-seed"), std::to_string(seed)})
        arguments.push_back(Vestra::String(a));
    // Nothing has been started yet, so a failed build returns without stopping the renderer.
    if (renderer->buildScene(root, buffer, arguments, data, Reference<Vestra::ToneMapper>()) != 0)
    {
        out.error = renderer->getLastError().toStdString();
        return out;
    }
    // Keeps a repeated status 2 from starting the render twice.
    bool started = false;
    Vestra::Vector<Reference<Vestra::MessageInterface>> messages;
    // The steady clock keeps changes of the system time out of the limit. The deadline is looked
    // at only between polls, so the call can last somewhat longer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!out.halted && out.error.empty() && std::chrono::steady_clock::now() < end)
    {
        renderer->getMessages(messages);
        for (const Reference<Vestra::MessageInterface>& m : messages)
        {
            // The type must be checked before each of these casts, which check nothing themselves.
            // Later errors do not replace the first, usually the most telling one.
            if (m->getType() == Vestra::MessageInterface::ERROR && out.error.empty())
                out.error =
                    static_cast<Vestra::ErrorMessageInterface&>(*m).getMessage().toStdString();
            if (m->getType() == Vestra::MessageInterface::STATUS && !started &&
                static_cast<Vestra::StatusMessageInterface&>(*m).getStatus() == 2)
            {
                renderer->startRendering();
                started = true;
            }
            if (m->getType() == Vestra::MessageInterface::EVENT &&
                static_cast<Vestra::EventMessageInterface&>(*m).getEvent() == 1)
                out.halted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    renderer->stopRendering();
    // One batch can hold both an error and the halt, as the loop above reads it to the end. The
    // error then wins: halted is reset and the film stays null.
    if (out.halted && out.error.empty())
        out.film = buffer;
    else
        out.halted = false;
    return out;
}

double filmMean(const Vestra::RenderBuffer& render_buffer, int x0, int y0, int x1, int y1)
{
    MasterBuffer& film = *render_buffer.getFilm();
    ::Lock image_lock(film.imageMutex);
    // The lock above is held until the function returns, so the pixels cannot change under the sum
    // by way of code that takes the same mutex.
    const Image& image = film.getLayerBuffers().layers[0].image;
    const int margin = int(film.getMargin());
    // The image includes the margin on both sides: with a width of 104 and a margin of 2, x1
    // becomes 100, and x = 0 reads column 2. Each axis is handled alone, and x0 and y0 still
    // apply.
    if (x1 < 0)
        x1 = int(image.width()) - 2 * margin;
    if (y1 < 0)
        y1 = int(image.height()) - 2 * margin;
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            const Colour3f& c = image.getPixel(size_t(x + margin), size_t(y + margin));
            // The channels are added, not averaged, so a film of pixels (1, 1, 1) has a mean of 3.
            sum += double(c.r) + c.g + c.b;
            ++n;
        }
    // An empty rectangle gives 0 instead of a division by zero.
    return n > 0 ? sum / n : 0.0;
}

HostScene::HostScene(const TinyScene& tiny) : dir(programFolder() + "/host_render_XXXXXX")
{
    const std::string folder = dir.path().toStdString();
    const std::string resources = resourcesDir().toStdString();
    scene_path = tiny.write(folder);
    Vestra::SceneParser parser;
    // The scene's own folder comes before the resources in the list of search paths.
    root = parser.parseSceneFile(Vestra::String(scene_path),
                                 {Vestra::String(folder), Vestra::String(resources)},
                                 Vestra::String());
    root->loadDependencies(Vestra::String(scene_path));

    registerVestraLibrary();
    context = Reference<Vestra::VestraContext>(new Vestra::VestraContext());
    Vestra::String message;
    // The library is initialised only if the context was; message then comes from whichever step
    // failed.
    if (context->initialise(Vestra::String(resources), Vestra::String(folder), message) != 0 ||
        context->initialiseLibrary(message) != 0)
        error = message.toStdString();
    started = error.empty();
}

HostScene::~HostScene()
{
    // Only a library that started is shut down. The context is still alive here, since members are
    // destroyed after this body.
    if (started)
    {
        EXPECT_EQ(context->shutdownLibrary(), 0);
    }
}

} // namespace guitest
