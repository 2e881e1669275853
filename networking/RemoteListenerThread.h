#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/MessageableThread.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadManager.h"
#include "networking/MySocket.h"

#include <atomic>
#include <string>
#include <vector>

class ThreadMessageSink;

// The server of remote control: another application on this machine connects to the port and
// feeds node updates and resource notices into the running render (see RemoteWorkerThread for
// the commands). Each connection is served by its own RemoteWorkerThread, at most
// max_connections at once.
//
// The listener binds the loopback addresses 127.0.0.1 and ::1 only, never every address: a peer
// can replace scene nodes, point meshes at any local file and have shader code compiled, so no
// other machine may reach it. (Other users of this machine can; remote control from another
// machine goes through an SSH tunnel.)
//
// While an earlier listener still holds the port, binding is tried again every bind_retry_s
// until bind_give_up_s have passed.
class RemoteListenerThread : public MessageableThread
{
public:
    static constexpr int default_port = 7800;
    static constexpr int max_connections = 16;
    static constexpr double bind_retry_s = 0.5;
    static constexpr double bind_give_up_s = 60.0;

    // Seconds on the clock that times the bind retries.
    typedef double (*ClockFunction)();

    // The sink is not owned and must outlive the thread and its workers. Port 0 takes a free
    // port, the same on both addresses (getBoundPort tells which).
    RemoteListenerThread(const std::string& installation_dir, const std::string& app_data_dir,
                         const std::string& scene_path, int port,
                         const Vestra::Reference<Vestra::SceneNodeRoot>& scene_root,
                         ThreadMessageSink* sink);
    // Stops and joins the workers still running.
    ~RemoteListenerThread() override;

    void doRun() override;

    // Sets the die flag and closes the listening sockets, which makes a waiting accept fail.
    void kill() override;

    // Replaces the monotonic clock that decides when binding is given up (null restores it).
    // Call before the launch.
    void setClock(ClockFunction clock);

    // The port listened on once both addresses are bound; 0 before.
    int getBoundPort() const { return bound_port.load(); }

private:
    // Tries until the loopback addresses are bound; false when killed or given up.
    bool bindWithRetries();
    // One attempt on fresh sockets; throws MySocketExcep when an address cannot be bound.
    void bindLoopback();
    void acceptConnections();
    void postLog(const std::string& text);

    int port;
    ThreadMessageSink* sink; // not owned
    ThreadManager workers;
    std::atomic<bool> die;
    std::string installation_dir;
    std::string app_data_dir;
    std::string scene_path;
    Vestra::Reference<Vestra::SceneNodeRoot> scene_root;
    ClockFunction clock;
    std::atomic<int> bound_port;

    // Guards the socket list against kill; set only while binding, then only read by doRun.
    Mutex sockets_mutex;
    std::vector<RefPtr<MySocket>> listen_sockets;
};
