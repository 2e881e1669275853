#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "foundation/ArgumentParser.h"
#include "foundation/BlockingQueue.h"
#include "foundation/MessageableThread.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"
#include "networking/MySocket.h"
#include "networking/SocketBufferOutStream.h"
#include "renderer/base/ShouldCancelCallback.h"
#include "foundation/ThreadMessageSink.h"

#include <atomic>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DataManagers;
class MasterBuffer;
class RenderThreadGroup;
class SocketInterface;
class VestraDriver;

namespace Vestra
{
class PathMap;
class RenderBuffer;
class SceneNodeRoot;
} // namespace Vestra

// The master named by the first value of "-h" (a host, host:port or [IPv6]:port; port 7777 when
// it names none), or the empty host and port 7777 without "-h".
void getMasterHostAndPort(const ArgumentParser& args, std::string& host_out, int& port_out);

// Fails with VestraDriverExcep "Scene refers to a file outside the network cache: " + path for the
// first path that does not lie inside one of the folders once symbolic links and ".." are
// resolved (a path that does not exist yet is judged by its folder). Relative paths are taken
// against base_dir.
void checkPathsInsideFolders(const std::vector<std::string>& paths,
                             const std::vector<std::string>& folders, const std::string& base_dir);

// Whatever a slave's render threads report reaches both the render loop (through the return
// queue) and the driver's sink. Called on the render threads.
class ClientRenderThreadMessageSink : public ThreadMessageSink
{
public:
    ClientRenderThreadMessageSink(BlockingQueue<RefPtr<ThreadMessage>>& return_queue,
                                  ThreadMessageSink& driver_sink)
        : return_queue(&return_queue), driver_sink(&driver_sink)
    {
    }
    void handleMessage(const RefPtr<ThreadMessage>& message) override;

private:
    BlockingQueue<RefPtr<ThreadMessage>>* return_queue;
    ThreadMessageSink* driver_sink;
};

// A slave's scene build is never cancelled from outside: it stops only by failing.
class ClientRenderThreadShouldCancelBuildCallback : public ShouldCancelCallback
{
public:
    bool shouldCancel() override { return false; }
};

// Posted by a network slave to its driver's sink once it has applied a batch of node updates
// from its master. Answers the base class's name.
class NodesUpdatedMessage : public ThreadMessage
{
public:
    NodesUpdatedMessage() {}
    ~NodesUpdatedMessage() override {}
};

// What the master tells a slave about its scene in the opening.
struct SceneIdentity
{
    uint64_t hash;            // XXH64 (seed 1) of the scene file
    uint64_t sequence_number; // the film's scene sequence number when the file was written
    int32_t seed;             // the seed this slave renders with
};

// The parts of a slave's running render that the master's requests reach.
struct SlaveRender
{
    RenderThreadGroup* group;
    VestraDriver* driver; // its film is the one frames are taken from
    Vestra::SceneNodeRoot* root;
    std::string cached_scene_path;
};

// The worker of a network slave: connects to a master, takes its scene into the slave's cache,
// renders it and answers the master's requests. This class holds the slave's end of the
// conversation; the connection loop and the scene preparation build on these pieces.
//
// Everything it receives is checked before it is used: texts and counts against their limits,
// sizes against the cache folder's free space before a byte is read, the scene against its
// checksum, and every file it writes lies in the cache folder under a name of its own making.
class ClientRenderThread : public MessageableThread
{
public:
    // The cache directory and the allow-GPU flag come from the application settings (the
    // defaults, "cache" in the application-data directory and on, when they cannot be read).
    // driver_sink receives every line the thread logs; it must outlive the thread. back_off_s is
    // the wait after a failed connection; a scene refused again and again waits twice as long
    // each time, up to max_refusal_back_off_s (never less than back_off_s).
    ClientRenderThread(const std::string& install_dir, const std::string& app_data_dir,
                       const ArgumentParser& args, ThreadMessageSink& driver_sink,
                       double back_off_s = default_back_off_s,
                       double max_refusal_back_off_s = default_max_refusal_back_off_s);
    ~ClientRenderThread() override;

    // The connection loop: finds a master (the one of "-h", else the latest discovered), takes
    // its scene, renders it until the master disconnects, and after a failure logs it and waits
    // the back-off. Returns only at a KillThreadMessage.
    void doRun() override;
    // Moves the socket's read deadline to now and closes it, so that a connect, a read or a
    // write that waits fails at once; the back-off waits on the queue and sees the message.
    void kill() override;

    // ---- The opening ----

    // Connects to the master, with keep-alive on ("Connected to render master.").
    RefPtr<MySocket> connectToMaster(const std::string& host, int port);
    // Hello, protocol version and description; answers the scene identity. Failures are
    // MySocketExcep.
    SceneIdentity runOpening(SocketInterface& socket);
    // Answers the master's scene offer from the cache, or receives the scene into it; answers
    // the cached scene's path. The scene is written under a temporary name and kept only when
    // its checksum is the announced one.
    std::string receiveScene(SocketInterface& socket, uint64_t scene_hash);

    // ---- Files ----

    // One get-files exchange for the files the nodes refer to, then the nodes are pointed at
    // the downloaded copies beside the cached scene and their files loaded.
    void downloadAndRelinkDependencies(SocketInterface& socket,
                                       const std::vector<Vestra::SceneNodeRef>& nodes,
                                       const std::string& cached_scene_path);
    // Sends one get-files request for the paths (in the given order) and stores what the master
    // sends in cache_dir; path_map receives path -> local file for every path.
    void downloadDependencies(SocketInterface& socket, const std::vector<std::string>& paths,
                              Vestra::PathMap& path_map, const std::string& cache_dir);

    // ---- Requests of the master ----

    // The rest of a node-update message (its code read): the nodes are applied to the running
    // render, followed by one get-files exchange, and the film starts again at the new sequence
    // number.
    void readNodeUpdates(SocketInterface& socket, RenderThreadGroup& group,
                         const std::string& cached_scene_path, VestraDriver& driver,
                         Vestra::SceneNodeRoot& root);
    // Reads the sequence number and the documents of a node-update message and parses their
    // nodes (relative paths against scene_dir), each with its dirty flags.
    static void readNodeUpdateDocuments(SocketInterface& socket, const std::string& scene_dir,
                                        uint64_t& sequence_out,
                                        std::vector<Vestra::SceneNodeRef>& nodes_out);
    // Answers a frame request with what the film has accumulated since the previous frame.
    void uploadFrame(SocketInterface& socket, MasterBuffer& film);
    // Serves one message code of the master: node updates, a frame request, the disconnect
    // (false: the master has ended the render); any other code is ignored.
    bool serveMasterMessage(SocketInterface& socket, uint32_t code, SlaveRender& render);

    // ---- The render ----

    // Prepares the render of the cached scene and serves the master until it disconnects
    // (true) or a KillThreadMessage arrives (false). Failures leave as the connection loop's
    // kinds.
    bool renderScene(SocketInterface& socket, const std::string& cached_scene_path,
                     const SceneIdentity& identity);
    // After relinking: every file the scene's nodes name lies in the cache folder or in the
    // resources folder (checkPathsInsideFolders).
    void checkSceneFilePaths(const std::vector<Vestra::SceneNodeRef>& nodes,
                             const std::string& cached_scene_path) const;

    // ---- The thread ----

    // Takes every queued message without waiting; false at a KillThreadMessage (later messages
    // stay queued). A MasterDiscoveredMessage names the master to connect to next.
    bool checkMessages();
    // Posts text + "\n" as a LogMessage to the driver sink.
    void print(const std::string& text);

    const std::string& getCacheDirectory() const { return cache_dir; }
    // cache directory + "/client_network_cache/" + hash + ".vrs".
    std::string getCachedScenePath(uint64_t scene_hash) const;
    const std::string& getMasterHost() const { return master_host; }
    int getMasterPort() const { return master_port; }
    bool isGPUAllowed() const { return allow_gpu; }
    // The first failure recorded for a scene hash, or null.
    const std::string* getRecordedFailure(uint64_t scene_hash) const;
    // The film of the latest render, or null before the first.
    MasterBuffer* getFilm() const;
    // The scene of the latest render (with the slave's overrides), or null before the first.
    Vestra::SceneNodeRoot* getSceneRoot() const { return scene_root.getPointer(); }

    static constexpr double default_back_off_s = 5.0;
    static constexpr double default_max_refusal_back_off_s = 300.0;

    // Of a cache folder's free space this much is never filled by downloads.
    static constexpr uint64_t kept_free_bytes = uint64_t(1) << 30;

private:
    // Receives size bytes into a file in dir under a temporary name; answers that name. With
    // expected_hash the XXH64 (seed 1) of the bytes must match, else the file is removed and
    // MySocketExcep mismatch_message thrown.
    std::string receiveToTemporaryFile(SocketInterface& socket, uint64_t size,
                                       const std::string& dir, const std::string& final_path,
                                       const uint64_t* expected_hash,
                                       const std::string& mismatch_message);
    // Refuses (MySocketExcep) what would leave the folder less than kept_free_bytes free.
    static void checkFreeSpace(const std::string& dir, uint64_t size, const std::string& what);

    // One pass of the connection loop from the connect to the disconnect; false at a kill.
    // scene_hash_out is set (and hash_known_out) as soon as the master has named its scene.
    bool runConnection(uint64_t& scene_hash_out, bool& hash_known_out);
    // Logs a failed connection and records it against the scene when the scene caused it.
    // Answers the back-off to wait.
    double handleFailure(const std::string& first_line, bool from_scene, bool hash_known,
                         uint64_t scene_hash, const std::string& message, bool refusal,
                         bool connection_established);
    // Waits seconds on the queue: false at a KillThreadMessage. A master discovered meanwhile
    // is kept for the next pass.
    bool backOff(double seconds);
    // Drops every message of the return queue; runs the pass fold for each PassDoneMessage when
    // fold_passes.
    void drainReturnQueue(bool fold_passes, uint32_t num_layers);

    std::string install_dir;
    std::string app_data_dir;
    std::string cache_dir;
    ArgumentParser args;
    bool allow_gpu;
    double back_off_s;
    double max_refusal_back_off_s;
    std::string master_host;
    int master_port;
    SocketBufferOutStream frame_stream; // kept between frames so that its storage is reused
    ThreadMessageSink* driver_sink;
    // Scene hash -> the first failure while this slave handled that scene. A node update from
    // a master empties it.
    std::map<uint64_t, std::string> failed_scenes;
    // The refused scene of the latest pass and the back-off its refusal earned.
    bool refusing = false;
    uint64_t refused_hash = 0;
    double refusal_back_off_s = 0;
    // A master discovered during a back-off, taken by the next pass.
    std::string discovered_host;
    int discovered_port = 0;

    // Kept from one render to the next.
    Vestra::Reference<Vestra::SceneNodeRoot> scene_root;
    Vestra::Reference<Vestra::RenderBuffer> render_buffer;
    RefPtr<DataManagers> data_managers;
    BlockingQueue<RefPtr<ThreadMessage>> return_queue;
    ClientRenderThreadMessageSink own_sink;

    // The connection of the running pass, for kill.
    Mutex socket_mutex;
    RefPtr<MySocket> current_socket;
    std::atomic<bool> killed{false};
};
