#pragma once

#include "api/host/Vector.h"
#include "api/scene/SceneNode.h"
#include "foundation/ThreadMessage.h"

#include <string>
#include <utility>

// The scene nodes of one remote node-update command, in the order they were read. They belong
// to no graph: the receiver applies them to the scene it renders. After posting, the worker that
// made them keeps no reference, so the receiver's thread may change them freely.
class RemoteNodeUpdatedMessage : public ThreadMessage
{
public:
    explicit RemoteNodeUpdatedMessage(Vestra::Vector<Vestra::SceneNodeRef> nodes_)
        : nodes(std::move(nodes_))
    {
    }

    std::string className() const override { return "RemoteNodeUpdatedMessage"; }

    const Vestra::Vector<Vestra::SceneNodeRef> nodes;
};
