#pragma once

#include "foundation/ArgumentParser.h"
#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"

#include <string>

class ThreadMessageSink;

// How the command level reaches network rendering, which lives in a library above it. The
// networking library installs its entries (registerNetworkRendering) before the process's first
// initialiseGlobals; a program that installs none renders without the network.
struct NetworkRendering
{
    // The process's network services: started by the first initialiseGlobals, stopped by the
    // shutdownGlobals that balances it.
    void (*startServices)();
    void (*stopServices)();
    // Slave mode ("-n s") until a KillThreadMessage arrives on the command queue; answers the
    // command's status.
    int (*runSlave)(const ArgumentParser& args, const std::string& resources_dir,
                    const std::string& app_data_dir,
                    BlockingQueue<RefPtr<ThreadMessage>>& command_queue, ThreadMessageSink& sink);
};

// Installs the entries (copied); null removes them.
void setNetworkRendering(const NetworkRendering* entries);
// The installed entries, or null.
const NetworkRendering* getNetworkRendering();
