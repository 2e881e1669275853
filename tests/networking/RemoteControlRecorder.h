#pragma once

#include "api/scene/Mesh.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeMesh.h"
#include "foundation/Clock.h"
#include "foundation/Condition.h"
#include "foundation/Lock.h"
#include "foundation/LogMessage.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/RemoteNodeUpdatedMessage.h"
#include "networking/RemoteResourceInvalidatedMessage.h"

#include <algorithm>
#include <string>
#include <vector>

// One line per message: "log: " + text without its line end (a log text without one reads
// "log without line end: "), "nodes:" + one " <type> '<name>' <dirty flags>" per node (a mesh
// adds its vertex count), "resource: " + text.
inline std::string describe(const RefPtr<ThreadMessage>& msg)
{
    if (auto* log = dynamic_cast<LogMessage*>(msg.getPointer()))
    {
        const std::string& text = log->getMessage();
        if (text.empty() || text.back() != '\n')
            return "log without line end: " + text;
        return "log: " + text.substr(0, text.size() - 1);
    }
    if (auto* update = dynamic_cast<RemoteNodeUpdatedMessage*>(msg.getPointer()))
    {
        std::string line = "nodes:";
        for (size_t i = 0; i < update->nodes.size(); ++i)
        {
            const Vestra::SceneNodeRef& node = update->nodes[i];
            line += " " + Vestra::SceneNode::typeName((int32_t)node->getType()).toStdString() +
                    " '" + node->getName().toStdString() + "' " +
                    std::to_string(node->getDirtyFlags());
            if (auto* mesh = dynamic_cast<Vestra::SceneNodeMesh*>(node.getPointer()))
                line += mesh->mesh.isNull()
                            ? " (no mesh)"
                            : " (" + std::to_string(mesh->mesh->verts.size()) + " vertices)";
        }
        return line;
    }
    if (auto* resource = dynamic_cast<RemoteResourceInvalidatedMessage*>(msg.getPointer()))
        return "resource: " + resource->resource;
    return "other: " + msg->className();
}

// A remote-control sink that keeps every message and its line, for the test to wait on.
class MessageRecorder : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        const std::string line = describe(msg);
        Lock lock(mutex);
        messages.push_back(msg);
        lines.push_back(line);
        arrived.notifyAll();
    }

    // Waits up to timeout_s until n lines have arrived in all; false if they did not.
    bool waitForCount(size_t n, double timeout_s = 20.0)
    {
        const double give_up = Clock::getMonotonicSeconds() + timeout_s;
        Lock lock(mutex);
        while (lines.size() < n)
        {
            const double left = give_up - Clock::getMonotonicSeconds();
            if (left <= 0)
                return false;
            arrived.wait(mutex, false, left);
        }
        return true;
    }

    // Waits for n more lines after the first `from`, and returns those.
    std::vector<std::string> next(size_t from, size_t n, double timeout_s = 20.0)
    {
        waitForCount(from + n, timeout_s);
        Lock lock(mutex);
        return std::vector<std::string>(lines.begin() + (long)std::min(from, lines.size()),
                                        lines.end());
    }

    size_t count()
    {
        Lock lock(mutex);
        return lines.size();
    }

    std::vector<std::string> getLines()
    {
        Lock lock(mutex);
        return lines;
    }

    std::vector<RefPtr<ThreadMessage>> getMessages()
    {
        Lock lock(mutex);
        return messages;
    }

private:
    Mutex mutex;
    Condition arrived;
    std::vector<RefPtr<ThreadMessage>> messages;
    std::vector<std::string> lines;
};
