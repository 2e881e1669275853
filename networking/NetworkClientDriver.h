#pragma once

#include "foundation/ArgumentParser.h"
#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/ThreadMessageSink.h"

#include <cstdint>
#include <string>

// The driver of network-slave mode, run on the engine's main thread in place of a render
// driver: it starts the slave's render thread (and, without "-h" and with the setting
// "do_master_search_broadcast" on, the master search), passes render controls on to them, and
// forwards everything they report to the host's sink.
class NetworkClientDriver : public ThreadMessageSink
{
public:
    // The queue and the sink must outlive the driver. back_off_s is the render thread's wait
    // after a failed connection.
    NetworkClientDriver(const std::string& install_dir, const std::string& app_data_dir,
                        const ArgumentParser& args,
                        BlockingQueue<RefPtr<ThreadMessage>>& command_queue,
                        ThreadMessageSink& host_sink, double back_off_s = 5.0);
    ~NetworkClientDriver() override;

    // Until a KillThreadMessage arrives on the command queue; 0, or 1 when the application
    // settings cannot be read ("Error parsing settings: " + message is logged).
    int32_t run();

    // Called on the slave's threads: passes the message to the host's sink unchanged.
    void handleMessage(const RefPtr<ThreadMessage>& message) override;

private:
    std::string install_dir;
    std::string app_data_dir;
    ArgumentParser args;
    double back_off_s;
    ThreadManager slave_threads;
    BlockingQueue<RefPtr<ThreadMessage>>* command_queue;
    ThreadMessageSink* host_sink;
};

// Installs networking's entries into the command level (setNetworkRendering): the process's
// Networking instance with the process globals, slave mode through NetworkClientDriver, and the
// master's server (ListenerThread) and discovery listener (DiscoveryPacketListener).
void registerNetworkRendering();
