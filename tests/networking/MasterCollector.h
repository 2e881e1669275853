#pragma once

#include "foundation/KillThreadMessage.h"
#include "foundation/MessageableThread.h"
#include "networking/MasterDiscoveredMessage.h"

#include <functional>
#include <string>

// Stands for the slave's render thread in discovery tests: hands every master that discovery
// reports (a MasterDiscoveredMessage on its queue) to found, until it is killed.
class MasterCollector : public MessageableThread
{
public:
    explicit MasterCollector(std::function<void(const std::string& address, int port)> found_)
        : found(std::move(found_))
    {
    }

    void doRun() override
    {
        while (true)
        {
            RefPtr<ThreadMessage> m;
            getMessageQueue().dequeue(m);
            if (dynamic_cast<KillThreadMessage*>(m.getPointer()))
                return;
            if (auto* master = dynamic_cast<MasterDiscoveredMessage*>(m.getPointer()))
                found(master->getAddress(), master->getPort());
        }
    }

private:
    const std::function<void(const std::string&, int)> found;
};
