#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "foundation/ArgumentParser.h"
#include "foundation/MessageableThread.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"
#include "networking/MySocket.h"
#include "networking/SocketBufferOutStream.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MasterBuffer;
class RenderThreadGroup;
class SocketInterface;
class ThreadMessageSink;
class VestraDriver;

namespace Vestra
{
class PathMap;
class SceneNodeRoot;
} // namespace Vestra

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
    // The cache directory is "cache" in the application-data directory. driver_sink receives
    // every line the thread logs; it must outlive the thread.
    ClientRenderThread(const std::string& install_dir, const std::string& app_data_dir,
                       const ArgumentParser& args, ThreadMessageSink& driver_sink);
    ~ClientRenderThread() override;

    // Waits for a master: takes the messages of the thread's queue until a KillThreadMessage,
    // keeping the address of the latest master discovered.
    void doRun() override;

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

    std::string install_dir;
    std::string app_data_dir;
    std::string cache_dir;
    ArgumentParser args;
    std::string master_host;
    int master_port;
    SocketBufferOutStream frame_stream; // kept between frames so that its storage is reused
    ThreadMessageSink* driver_sink;
    // Scene hash -> the first failure while this slave handled that scene. A node update from
    // a master empties it.
    std::map<uint64_t, std::string> failed_scenes;
};
