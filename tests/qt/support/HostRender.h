#pragma once

// Renders of a scene graph through the host interface, as a front end runs them: a Renderer
// builds the graph, the render starts once the build reports it is done, and the film is read
// once the halt event has come.

#include "api/host/Reference.h"
#include "host/RenderBuffer.h"

#include <QTemporaryDir>

#include <string>

namespace Vestra
{
class SceneNodeRoot;
class VestraContext;
} // namespace Vestra

namespace guitest
{

struct TinyScene;

struct HostRender
{
    // The film, once the render has halted; null otherwise.
    Vestra::Reference<Vestra::RenderBuffer> film;
    // The build's last error or the engine's first error message; empty when there was none.
    std::string error;
    bool halted = false;
};

// Builds the graph with the scene path and "-seed" as the arguments, renders it to its halt
// (at most timeout_ms) and stops the renderer. A build that fails or an engine error ends the
// render at once, with the message in error.
HostRender renderThroughHost(const Vestra::Reference<Vestra::VestraContext>& context,
                             const Vestra::Reference<Vestra::SceneNodeRoot>& root,
                             const std::string& scene_path, int seed, int timeout_ms = 60000);

// The mean of r + g + b over the pixels x0 <= x < x1, y0 <= y < y1 of the film's first layer,
// in image pixels (inside the film's margin). Every pixel of the image when x1 or y1 is negative.
double filmMean(const Vestra::RenderBuffer& film, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1);

// The tiny scene written into a new folder of the program's and parsed with its dependencies as
// the window parses a file, and the host library started for it. The library is shut down when
// the value goes (a failure to is recorded).
class HostScene
{
public:
    explicit HostScene(const TinyScene& tiny);
    ~HostScene();
    HostScene(const HostScene&) = delete;
    HostScene& operator=(const HostScene&) = delete;

    HostRender render(int seed) const
    {
        return renderThroughHost(context, root, scene_path, seed);
    }

    // Empty once the library has started; else why it did not.
    std::string error;
    std::string scene_path;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::Reference<Vestra::VestraContext> context;

private:
    QTemporaryDir dir;
    bool started = false;
};

} // namespace guitest
