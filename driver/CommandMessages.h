#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/ThreadMessage.h"
#include "renderer/integrators/RenderThreadMessages.h"

#include <string>

// The commands the host interface posts to the engine's command thread. The render driver tells
// them apart by type and reads the payloads below; those that answer the base class's name do
// not override it. Pause, stop and resume travel as RenderControlMessage, real-time mode as
// SetRealtimeMessage and priority as SetPriorityMessage (the render threads' own messages).

// Load and build this scene graph.
class BuildSceneMessage : public ThreadMessage
{
public:
    explicit BuildSceneMessage(const Vestra::Reference<Vestra::SceneNodeRoot>& root_) : root(root_)
    {
    }
    virtual ~BuildSceneMessage() {}

    virtual std::string className() const override { return "BuildSceneMessage"; }

    const Vestra::Reference<Vestra::SceneNodeRoot> root;
};

class CancelBuildSceneMessage : public ThreadMessage
{
public:
    CancelBuildSceneMessage() {}
    virtual ~CancelBuildSceneMessage() {}

    virtual std::string className() const override { return "CancelBuildSceneMessage"; }
};

class StartRenderingMessage : public ThreadMessage
{
public:
    StartRenderingMessage() {}
    virtual ~StartRenderingMessage() {}

    virtual std::string className() const override { return "StartRenderingMessage"; }
};

// The driver reads the changed nodes from the root, under its mutex.
class UpdateNodeMessage : public ThreadMessage
{
public:
    UpdateNodeMessage() {}
    virtual ~UpdateNodeMessage() {}

    virtual std::string className() const override { return "UpdateNodeMessage"; }
};

// x and y are fractions of the image width and height.
class TraceRayThroughPixelMessage : public ThreadMessage
{
public:
    TraceRayThroughPixelMessage(double x_, double y_) : x(x_), y(y_) {}
    virtual ~TraceRayThroughPixelMessage() {}

    virtual std::string className() const override { return "TraceRayThroughPixelMessage"; }

    const double x;
    const double y;
};

class TraceRayMessage : public ThreadMessage
{
public:
    TraceRayMessage(const double origin_[3], const double direction_[3])
        : origin{origin_[0], origin_[1], origin_[2]}, direction{direction_[0], direction_[1],
                                                                direction_[2]}
    {
    }
    virtual ~TraceRayMessage() {}

    virtual std::string className() const override { return "TraceRayMessage"; }

    const double origin[3];
    const double direction[3];
};

class EnableNetworkRenderingMessage : public ThreadMessage
{
public:
    EnableNetworkRenderingMessage() {}
    virtual ~EnableNetworkRenderingMessage() {}
};

class DisableNetworkRenderingMessage : public ThreadMessage
{
public:
    DisableNetworkRenderingMessage() {}
    virtual ~DisableNetworkRenderingMessage() {}
};

// The application settings file was edited.
class SettingsFileChanged : public ThreadMessage
{
public:
    SettingsFileChanged() {}
    virtual ~SettingsFileChanged() {}
};

// A file the scene uses changed on disk; cached copies of it are stale.
class InvalidateResourceMessage : public ThreadMessage
{
public:
    explicit InvalidateResourceMessage(const std::string& path_) : path(path_) {}
    virtual ~InvalidateResourceMessage() {}

    const std::string path;
};
