#pragma once

#include "foundation/MessageableThread.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadManager.h"
#include "networking/ClientProxy.h"
#include "networking/IPAddress.h"
#include "networking/MySocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

class MasterBuffer;
class NetworkClock;
class PrintOutput;
class ThreadMessageSink;
class UpdateNodeXMLMsg;

// The settings of a master server beyond its scene: where it listens, whom it admits, and the
// limits and clock of its connections.
struct ListenerOptions
{
    // The local address (or a host name, whose first address is taken) to listen on; empty:
    // every address. An IPv4 address is listened on in its IPv4-mapped form, so that its peers
    // are named as those of the listener on every address are.
    std::string listen_address;
    // The hosts (addresses or names) a slave may connect from; empty: any. A peer not on
    // the list is closed before the hello, with a log line naming it.
    std::vector<std::string> allowed_hosts;
    // False for a master without render threads of its own: a server that cannot bind then
    // posts its failure as an ErrorMessage, since such a render makes no image at all.
    bool renders_locally = true;
    double frame_read_timeout_s = 30.0;
    double kill_grace_s = 10.0;
    // Connections served at once; a further one is closed at once.
    size_t max_connections = 64;
    // The clock of the bind retries and of the connections' schedules; null: real time.
    NetworkClock* clock = nullptr;
};

// The render master's server: listens on the master port, accepts slave connections and runs
// one ClientProxy thread per connection, all merging their frames into the master's film. It
// keeps every live update made since it started, so that a slave joining late receives them in
// order after the scene.
//
// Stopped through its kill hook (it never reads its own queue): the hook closes the listening
// socket, the accept loop ends, and every connection is asked to close and joined.
class ListenerThread : public MessageableThread
{
public:
    // film, print_output and sink must outlive the thread; print_output and sink are called from
    // every connection's thread. seed is the master's own render seed: the k-th slave to connect
    // renders with seed + 1000 k. port 0 takes any free port (getBoundPort tells which).
    ListenerThread(int port, const std::string& scene_file_path, uint64_t scene_hash,
                   uint64_t scene_sequence_number, MasterBuffer& film, int32_t seed,
                   const std::set<std::string>& allowed_files, bool wait_for_slave_frames_on_stop,
                   PrintOutput& print_output, ThreadMessageSink& sink,
                   const ListenerOptions& options = ListenerOptions());
    // Kills and joins the connections still running.
    ~ListenerThread() override;

    // Binds (retrying every 0.5 s for up to 60 s while the port is taken), then accepts until
    // the kill hook closes the socket.
    void doRun() override;

    // Sets the stop flag and closes the listening socket.
    void kill() override;

    // Keeps the update for slaves that connect later and queues it on every connection now.
    // Both happen under the history mutex, which the accept loop also holds while it adds a
    // connection and replays the history to it: every slave gets every update exactly once, in
    // order.
    void addUpdateMessage(const RefPtr<UpdateNodeXMLMsg>& message);

    // The port being listened on once bound, else -1.
    int getBoundPort() const { return bound_port.load(); }
    // The connections running now.
    int getNumConnections() { return proxy_manager.getNumThreads(); }

    static constexpr double bind_retry_period_s = 0.5;
    static constexpr double bind_give_up_s = 60.0;
    static constexpr double accept_retry_period_s = 0.1;
    static constexpr int32_t seed_step = 1000;

private:
    // Binds and listens, retrying; false when it gave up or was stopped.
    bool bind();
    // One attempt: the socket bound to the listen address (every address when it is empty).
    void bindListenAddress();
    // The allowed-host list resolved to addresses; logs entries that do not resolve.
    void resolveAllowedHosts();
    bool isAllowedPeer(const IPAddress& peer) const;
    void acceptLoop();
    void print(const std::string& text);

    int port;
    RefPtr<MySocket> socket;
    std::atomic<int> bound_port;
    int32_t seed;
    std::set<std::string> allowed_files;
    ListenerOptions options;
    std::vector<IPAddress> allowed_addresses;
    std::atomic<bool> stop;

    Mutex history_mutex;
    std::deque<RefPtr<UpdateNodeXMLMsg>> history; // under history_mutex

    MasterServerShared shared;
    // Last, so that it is destroyed first: its destructor joins the connections, which use the
    // shared record above.
    ThreadManager proxy_manager;
};
