#pragma once

#include "foundation/ArgumentParser.h"
#include "foundation/BlockingQueue.h"
#include "foundation/MessageableThread.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class MasterBuffer;
class PrintOutput;
class ThreadMessageSink;
class UpdateNodeXMLMsg;

// What a master's server is made with: the slave scene, the film its slaves' frames go into,
// and where it listens and whom it admits.
struct MasterListenerSettings
{
    int port = 7777;
    std::string scene_file_path;
    uint64_t scene_checksum = 0;   // XXH64 (seed 1) of the scene file
    uint64_t scene_sequence = 0;   // the film's scene sequence number when it was written
    MasterBuffer* film = nullptr;
    int32_t seed = 1;              // the master's render seed
    std::set<std::string> dependencies; // the files slaves may ask for
    bool wait_for_slave_frames_on_stop = true;
    bool renders_locally = true;
    std::string listen_address;             // empty: every address
    std::vector<std::string> allowed_hosts; // empty: any host
};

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
    // A master's server thread, not started; print_output and sink outlive it.
    RefPtr<MessageableThread> (*makeMasterListener)(const MasterListenerSettings& settings,
                                                   PrintOutput& print_output,
                                                   ThreadMessageSink& sink);
    // Hands a node update to a thread made by makeMasterListener (it keeps it for slaves that
    // connect later and passes it to those connected); false for any other thread.
    bool (*deliverUpdate)(MessageableThread& thread, const RefPtr<UpdateNodeXMLMsg>& update);
    // The thread that answers slaves' discovery requests with the master's port, not started.
    RefPtr<MessageableThread> (*makeDiscoveryListener)(int master_port, PrintOutput& print_output);
};

// Installs the entries (copied); null removes them.
void setNetworkRendering(const NetworkRendering* entries);
// The installed entries, or null.
const NetworkRendering* getNetworkRendering();
