/*
 * Runs a render slave on a thread of its own: it finds a master, connects, receives the scene into
 * a disk cache, fetches the files the scene names, renders, and sends the accumulated samples
 * whenever the master asks. doRun repeats this per connection through runConnection, which calls
 * runOpening, receiveScene and renderScene in the order the protocol fixes. Failures travel up as
 * exceptions, and their type decides in doRun whether the scene itself is remembered as bad.
 * Render threads share the film under imageMutex, taken before sampleCountMutex. kill() comes from
 * another thread and meets the connection through an atomic flag and a mutex-guarded socket.
 */
#include "networking/ClientRenderThread.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/PathMap.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/AppSettings.h"
#include "driver/BuildOpenCLProgTask.h"
#include "driver/RenderThreadGroup.h"
#include "driver/VestraDriver.h"
#include "foundation/Clock.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/Lock.h"
#include "foundation/LogMessage.h"
#include "foundation/MyThread.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "foundation/Timer.h"
#include "foundation/VestraXMLDoc.h"
#include "foundation/XXH64Hasher.h"
#include "host/RenderBuffer.h"
#include "host/VestraContext.h"
#include "networking/CachedFileName.h"
#include "networking/HostAndPort.h"
#include "networking/MasterDiscoveredMessage.h"
#include "networking/NetworkProtocol.h"
#include "networking/Networking.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/RenderThread.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/loader/DataManagers.h"
#include "foundation/TaskManager.h"
#include "renderer/gpu/OpenCLWorldScene.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDeviceSelection.h"
#include "renderer/world/World.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

namespace
{

using StringUtils::toString;

// The largest piece of a transfer held in memory, 1 MiB, so the memory a download needs does not
// grow with the size the master announces.
const uint64_t receive_chunk_bytes = 1 << 20;

std::string description()
{
    // The text merely identifies this machine to the master, so a host name or CPU query that
    // fails gives the fallback below instead of ending the connection.
    try
    {
        PlatformUtils::CPUInfo info;
        PlatformUtils::getCPUInfo(info);
        // strnlen bounds the length by the array, so a brand that fills it without a terminator is
        // not read past its end.
        const std::string brand(info.proc_brand, strnlen(info.proc_brand, sizeof(info.proc_brand)));
        return Networking::getInstance().getHostName() + " - " + brand;
    }
    catch (const NetworkingExcep&)
    {
    }
    catch (const PlatformUtils::PlatformUtilsExcep&)
    {
    }
    return "[Unknown]";
}

// A sample total as the unsigned count the wire carries: truncated, never undefined.
uint64_t sampleCount(double total)
{
    // Written as a negation so that NaN, for which every comparison is false, also gives 0, like
    // zero and negative totals.
    if (!(total > 0))
        return 0;
    // The literal rounds to 2^64 as a double, one more than the largest uint64_t. Converting that
    // or anything above it is undefined, so it is clamped; below it the cast just drops the
    // fraction, 3.9 becoming 3.
    if (total >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return (uint64_t)total;
}

// Zeroes the region accumulation: its images and its total.
void clearRegionAccumulation(MasterBuffer& film)
{
    // The caller holds the film's imageMutex and sampleCountMutex, because the images and their
    // total have to change as one step for the render threads and for uploadFrame.
    LayerBuffers& b = film.getLayerBuffers();
    for (LayerRecord& layer : b.region_layers)
        layer.image.zero();
    std::fill(b.region_alpha.getData(), b.region_alpha.getData() + b.region_alpha.getDataSize(),
              0.f);
    // Reset together with the images: a total left standing would announce samples in the next
    // frame that its region images no longer hold.
    film.regionSampleTotal = 0;
    film.last_reported_region_spp = 0;
}

// Runs one node operation over the node and its subtree; a scene-description failure leaves as
// Vestra::Exception with its message.
void runOperation(Vestra::SceneNode& node, int32_t op_code, const std::string& path,
                  const std::string& directory, const Vestra::PathMap* path_map)
{
    // The node that creates an operation also destroys it, so every way out of this function,
    // normal or by exception, hands op back to the same node.
    Vestra::SceneNodeOperation* op =
        node.createOperation(op_code, Vestra::String(path), Vestra::String(directory));
    try
    {
        // The null map stands for an operation that replaces no paths; the operation then keeps
        // the map it was created with.
        if (path_map)
            op->pathMap = *path_map;
        node.processRecursive(*op);
    }
    catch (const Vestra::VestraException& e)
    {
        node.destroyOperation(op);
        throw Vestra::Exception(e.what());
    }
    catch (...)
    {
        node.destroyOperation(op);
        throw;
    }
    node.destroyOperation(op);
}

// The file paths the nodes and their subtrees name, each once and never empty. A failure of
// the scene description leaves as Vestra::Exception with its message.
std::set<std::string> collectDependencyPaths(const std::vector<Vestra::SceneNodeRef>& nodes,
                                             const std::string& cached_scene_path)
{
    // Relative references are resolved by the operation from the folder of the cached scene, which
    // is also where downloaded files are stored.
    const std::string dir = FileUtils::getDirectory(cached_scene_path);
    std::set<std::string> paths;
    for (const Vestra::SceneNodeRef& node : nodes)
    {
        Vestra::SceneNodeOperation* op =
            node->createOperation(Vestra::SceneNodeOperation::CollectDependencies,
                                  Vestra::String(cached_scene_path), Vestra::String(dir));
        try
        {
            node->processRecursive(*op);
        }
        catch (const Vestra::VestraException& e)
        {
            node->destroyOperation(op);
            throw Vestra::Exception(e.what());
        }
        // The set drops duplicates across nodes and keeps ascending byte order, so a file named by
        // several nodes is requested once. Empty names are left out because they refer to no file.
        for (const Vestra::String& p : op->dependencies)
            if (!p.empty())
                paths.insert(p.toStdString());
        node->destroyOperation(op);
    }
    return paths;
}

// A render-driver failure that the scene caused (its render settings, loading or building, a
// file it names): recorded against the scene.
class SceneFailureExcep : public VestraDriverExcep
{
public:
    explicit SceneFailureExcep(const std::string& message) : VestraDriverExcep(message) {}
};

// The refusal of a scene that failed before.
class RefusedSceneExcep : public VestraDriverExcep
{
public:
    explicit RefusedSceneExcep(const std::string& message) : VestraDriverExcep(message) {}
};

// The path with symbolic links, "." and ".." resolved; for a path that does not exist, its
// nearest existing folder resolved and the rest appended as it stands, provided the rest holds
// no "..". Empty when that cannot be done.
std::string canonicalPath(const std::string& path)
{
    // Components move from the end of head to the front of tail until realpath accepts head. If
    // just /cache exists, "/cache/new/a.obj" gives the tails "a.obj" and "new/a.obj", then head
    // resolves to /cache and the result is "/cache/new/a.obj".
    std::string head = path;
    std::string tail;
    while (!head.empty())
    {
        char* real = ::realpath(head.c_str(), nullptr);
        if (real)
        {
            std::string out(real);
            // realpath allocates its result with malloc when given a null buffer, so it is
            // released with free after being copied.
            std::free(real);
            if (tail.empty())
                return out;
            return out == "/" ? out + tail : out + "/" + tail;
        }
        const size_t slash = head.find_last_of('/');
        // A relative path whose first component does not exist has no existing folder to start
        // from, so it cannot be resolved.
        if (slash == std::string::npos)
            return "";
        const std::string part = head.substr(slash + 1);
        // What ".." means after a missing folder cannot be looked up on disk, and cancelling it
        // textually could give a wrong location where links are involved. The empty result makes
        // checkPathsInsideFolders refuse the path.
        if (part == "..")
            return "";
        // Empty components, from doubled or trailing slashes, and "." add nothing to the location
        // and are dropped.
        if (!part.empty() && part != ".")
            tail = tail.empty() ? part : part + "/" + tail;
        // The root is kept as "/" rather than an empty string, so the next round can resolve it
        // and join the tail to it.
        head = slash == 0 ? "/" : head.substr(0, slash);
        if (slash == 0 && head == "/" && tail.empty())
            return "/";
    }
    return "";
}

} // namespace

void getMasterHostAndPort(const ArgumentParser& args, std::string& host_out, int& port_out)
{
    // An empty host_out is how the caller learns that no "-h" argument was given and that a master
    // has to be discovered. The port is valid in either case.
    host_out.clear();
    port_out = NetworkProtocol::default_master_port;
    if (args.isArgPresent("-h"))
        parseHostAndPortOrDefault(args.getArgStringValue("-h", 0),
                                  NetworkProtocol::default_master_port, host_out, port_out);
}

void checkPathsInsideFolders(const std::vector<std::string>& paths,
                             const std::vector<std::string>& folders, const std::string& base_dir)
{
    // Both the folders and the paths are compared in resolved form, so a symbolic link inside an
    // allowed folder that leads out of it does not count as inside.
    std::vector<std::string> roots;
    for (const std::string& folder : folders)
    {
        const std::string real = canonicalPath(folder);
        // The trailing slash makes the prefix test stop at a component boundary: without it
        // "/cache2/x" would pass for the folder "/cache". A folder that cannot be resolved admits
        // nothing, so with no resolvable folder every path is refused.
        if (!real.empty())
            roots.push_back(real == "/" ? real : real + "/");
    }
    for (const std::string& path : paths)
    {
        // A relative path counts from base_dir, not from the process's working directory.
        const std::string absolute =
            (!path.empty() && path[0] == '/') ? path : FileUtils::join(base_dir, path);
        const std::string real = canonicalPath(absolute);
        bool inside = false;
        for (const std::string& root : roots)
            if (!real.empty() && real.compare(0, root.size(), root) == 0)
                inside = true;
        // The first path outside ends the check. The message quotes it as the scene wrote it, not
        // in resolved form.
        if (!inside)
            throw VestraDriverExcep("Scene refers to a file outside the network cache: " + path);
    }
}

void ClientRenderThreadMessageSink::handleMessage(const RefPtr<ThreadMessage>& message)
{
    // Each message goes two ways: to the queue that drainReturnQueue empties on the slave's
    // thread, where finished passes are folded into the film, and to the driver's sink. The render
    // threads therefore do no folding themselves.
    return_queue->enqueue(message);
    driver_sink->handleMessage(message);
}

// The initialisers hold the values that apply when the settings cannot be read. The refusal limit
// is raised to at least back_off_s, so the capped wait in handleFailure cannot fall below the
// ordinary one.
ClientRenderThread::ClientRenderThread(const std::string& install_dir_,
                                       const std::string& app_data_dir_,
                                       const ArgumentParser& args_, ThreadMessageSink& driver_sink_,
                                       double back_off_s_, double max_refusal_back_off_s_)
    : install_dir(install_dir_), app_data_dir(app_data_dir_),
      cache_dir(FileUtils::join(app_data_dir_, "cache")), args(args_), allow_gpu(true),
      back_off_s(back_off_s_), max_refusal_back_off_s(std::max(back_off_s_, max_refusal_back_off_s_)),
      master_port(0), driver_sink(&driver_sink_),
      own_sink(return_queue, driver_sink_)
{
    try
    {
        // Unreadable settings do not stop the thread from being created: the default cache folder
        // and the permission to use the GPU stay in force. renderScene loads the settings again
        // for each scene.
        const AppSettings settings = AppSettings::load(install_dir, app_data_dir);
        cache_dir = settings.getCacheDirectory(app_data_dir);
        allow_gpu = settings.allow_gpu_as_slave;
    }
    catch (const Vestra::Exception&)
    {
    }
}

ClientRenderThread::~ClientRenderThread() {}

const std::string* ClientRenderThread::getRecordedFailure(uint64_t scene_hash) const
{
    // The returned pointer refers into the map and lasts until the entry is removed, which
    // readNodeUpdates does when it clears all entries. runConnection copies the text at once.
    auto it = failed_scenes.find(scene_hash);
    return it == failed_scenes.end() ? nullptr : &it->second;
}

MasterBuffer* ClientRenderThread::getFilm() const
{
    // Null until renderScene has made its first render buffer. After a scene ends, its film
    // remains here until the next scene's buffer replaces it.
    return render_buffer.getPointer() ? render_buffer->getFilm() : nullptr;
}

void ClientRenderThread::kill()
{
    // The flag is set before the socket is looked up, while runConnection publishes its socket
    // before testing the flag, both under socket_mutex. Whichever comes first, either this call
    // finds the socket or the connection sees the flag.
    killed.store(true);
    Lock lock(socket_mutex);
    if (current_socket.getPointer())
    {
        // A deadline of now leaves a read that is waiting on the master no more time, and so the
        // slave's thread can get back to where it tests killed.
        current_socket->setReadDeadline(Clock::getMonotonicSeconds());
        current_socket->close();
    }
}

void ClientRenderThread::doRun()
{
    while (true)
    {
        // The address is chosen afresh each round, since failures and finished renders clear it.
        // The "-h" argument comes first, then a master discovered during the last back-off; with
        // neither, the thread waits for a message.
        getMasterHostAndPort(args, master_host, master_port);
        if (master_host.empty() && !discovered_host.empty())
        {
            master_host = discovered_host;
            master_port = discovered_port;
        }
        // A discovered address serves for one round, so an old announcement is not tried again
        // after the master it named has gone.
        discovered_host.clear();
        print("Waiting for a render master.");
        if (master_host.empty())
        {
            RefPtr<ThreadMessage> message;
            // This wait has no time limit and setting killed does not wake it, so a thread idling
            // here ends through a KillThreadMessage in its queue.
            getMessageQueue().dequeue(message);
            if (dynamic_cast<KillThreadMessage*>(message.getPointer()))
                return;
            if (const MasterDiscoveredMessage* m =
                    dynamic_cast<MasterDiscoveredMessage*>(message.getPointer()))
            {
                master_host = m->getAddress();
                master_port = m->getPort();
            }
        }
        if (!checkMessages() || killed.load())
            return;
        // The message that ended the wait was of some other kind, so there is still nothing to
        // connect to.
        if (master_host.empty())
            continue;

        // These two are filled through references rather than returned, because they have to
        // survive an exception out of runConnection: handleFailure needs to know which scene was
        // being handled, if the opening got that far.
        uint64_t scene_hash = 0;
        bool hash_known = false;
        double wait_s = 0;
        try
        {
            // False means a kill and ends the thread. True means that the master ended the render
            // in the ordinary way, and the next round starts without a wait.
            if (!runConnection(scene_hash, hash_known))
                return;
            // A render that ran to its end breaks the run of refusals, so a later refusal starts
            // again from the shortest wait.
            refusing = false;
        }
        catch (const MySocketExcep& e)
        {
            // When no connection came about, the last argument is false and the log omits the line
            // about its termination. Network errors are not held against the scene.
            wait_s =
                handleFailure("Connection Exception: " + e.what(), false, hash_known, scene_hash,
                              e.what(), false, e.getKind() != MySocketExcep::Kind_NoConnection);
        }
        catch (const SceneParserExcep& e)
        {
            // A scene that does not parse will fail the same way next time, so it is recorded
            // under its hash and refused before any transfer.
            wait_s = handleFailure("Scene Parser Exception: " + e.what(), true, hash_known,
                                   scene_hash, e.what(), false, true);
        }
        catch (const RefusedSceneExcep& e)
        {
            // This type and SceneFailureExcep derive from VestraDriverExcep, so their handlers
            // have to stand before its handler, which would otherwise catch both and lose the
            // distinction.
            wait_s = handleFailure("Vestra Driver Exception: " + e.what(), false, hash_known,
                                   scene_hash, e.what(), true, true);
        }
        catch (const SceneFailureExcep& e)
        {
            wait_s = handleFailure("Vestra Driver Exception: " + e.what(), true, hash_known,
                                   scene_hash, e.what(), false, true);
        }
        catch (const VestraDriverExcep& e)
        {
            // Driver failures that do not stem from the scene, such as a context that fails to
            // initialise or threads that do not start, are not recorded, so the same scene may be
            // tried again.
            wait_s = handleFailure("Vestra Driver Exception: " + e.what(), false, hash_known,
                                   scene_hash, e.what(), false, true);
        }
        catch (const Vestra::Exception& e)
        {
            wait_s = handleFailure("Vestra Exception: " + e.what(), false, hash_known, scene_hash,
                                   e.what(), false, true);
        }
        catch (const Vestra::VestraException& e)
        {
            wait_s = handleFailure(std::string("Vestra Exception: ") + e.what(), false, hash_known,
                                   scene_hash, e.what(), false, true);
        }
        catch (const std::bad_alloc&)
        {
            wait_s = handleFailure("Vestra Driver Exception: Memory allocation failed.", false,
                                   hash_known, scene_hash, "Memory allocation failed", false, true);
        }
        catch (...)
        {
            // A failure of a kind the layers below do not name: the slave stays, as for any
            // other failure of a connection, but holds nothing against the scene.
            wait_s = handleFailure("Vestra Exception: Unknown failure.", false, hash_known,
                                   scene_hash, "Unknown failure.", false, true);
        }
        // The reference is moved out under the mutex and closed and released outside it, so kill()
        // does not have to wait for the closing.
        RefPtr<MySocket> finished;
        {
            Lock lock(socket_mutex);
            finished = current_socket;
            current_socket = RefPtr<MySocket>();
        }
        // After a failure there is nothing to wait for: the connection is closed at once rather
        // than drained, so that neither a silent master nor a kill waits on it.
        if (wait_s > 0 && finished.getPointer())
            finished->close();
        finished = RefPtr<MySocket>();
        // False here means a kill arrived during the wait.
        if (wait_s > 0 && !backOff(wait_s))
            return;
    }
}

double ClientRenderThread::handleFailure(const std::string& first_line, bool from_scene,
                                         bool hash_known, uint64_t scene_hash,
                                         const std::string& message, bool refusal,
                                         bool connection_established)
{
    // Forces doRun to choose the address again, which gives a master discovered during the wait
    // its turn.
    master_host.clear();
    // Only what the scene itself caused is held against it, and only once the master has named
    // it: a lost connection, a full disk or a short allocation says nothing about the scene, and
    // would otherwise refuse it for good.
    if (from_scene && hash_known && failed_scenes.count(scene_hash) == 0)
        failed_scenes[scene_hash] = message;

    if (!refusal)
    {
        // An ordinary failure ends a run of refusals and waits the plain back_off_s, with no
        // doubling.
        refusing = false;
        print(first_line);
        if (connection_established)
            print("Connection to render master terminated.");
        return back_off_s;
    }

    // The same refused scene offered again and again: the wait doubles up to its limit, and the
    // refusal is logged once per doubling.
    const bool again = refusing && refused_hash == scene_hash;
    // With a base of 5 s and a limit of 30 s the waits run 5, 10, 20, 30, 30. The first four
    // differ from the wait before or start the run and are logged; the fifth equals its
    // predecessor and stays silent. Another scene's hash starts over at 5 s.
    const double previous = refusal_back_off_s;
    refusal_back_off_s =
        again ? std::min(refusal_back_off_s * 2, max_refusal_back_off_s) : back_off_s;
    refusing = true;
    refused_hash = scene_hash;
    if (!again || refusal_back_off_s != previous)
    {
        print(first_line);
        print("Connection to render master terminated.");
    }
    return refusal_back_off_s;
}

bool ClientRenderThread::backOff(double seconds)
{
    // The end is fixed once and the remainder recomputed after each message, so a stream of
    // messages cannot lengthen the wait.
    const double end = Clock::getMonotonicSeconds() + seconds;
    while (true)
    {
        const double left = end - Clock::getMonotonicSeconds();
        // The flag is tested as well, since kill() may have been called without a kill message
        // having reached this queue.
        if (left <= 0)
            return !killed.load();
        RefPtr<ThreadMessage> message;
        if (!getMessageQueue().dequeueWithTimeout(message, left))
            continue;
        if (dynamic_cast<KillThreadMessage*>(message.getPointer()))
            return false;
        if (const MasterDiscoveredMessage* m =
                dynamic_cast<MasterDiscoveredMessage*>(message.getPointer()))
        {
            // The announcement is kept for the next round and does not shorten the wait. If
            // several arrive, the last one counts.
            discovered_host = m->getAddress();
            discovered_port = m->getPort();
        }
    }
}

bool ClientRenderThread::runConnection(uint64_t& scene_hash_out, bool& hash_known_out)
{
    print("Attempting to connect to render master at " + master_host + ", port " +
          toString((int64_t)master_port) + "...");
    // The socket is created unconnected and published before connect, so that kill() can reach it
    // even while the connection is being set up.
    RefPtr<MySocket> socket(new MySocket());
    {
        Lock lock(socket_mutex);
        current_socket = socket;
        // A kill that came before the socket was published found nothing to close, so it has to be
        // noticed here.
        if (killed.load())
            return false;
    }
    socket->connect(master_host, master_port);
    socket->enableTCPKeepAlive(NetworkProtocol::keep_alive_period_s);
    print("Connected to render master.");

    const SceneIdentity identity = runOpening(*socket);
    // Both outputs are set before the refusal test, because handleFailure uses the hash to
    // recognise the same scene being offered again.
    scene_hash_out = identity.hash;
    hash_known_out = true;
    // Tested before receiveScene, so a scene that is known to fail costs neither a transfer nor a
    // load.
    if (const std::string* previous = getRecordedFailure(identity.hash))
        throw RefusedSceneExcep(
            "Already failed loading this scene before, abandoning load.  Previous error message: " +
            *previous);

    std::string cached;
    try
    {
        cached = receiveScene(*socket, identity.hash);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        // Turned into the plain driver exception, not SceneFailureExcep: trouble with the cache's
        // files is this machine's and must not have the scene refused later.
        throw VestraDriverExcep(e.what());
    }
    // The answer passes through unchanged: true after the master's disconnect message, false after
    // a kill.
    return renderScene(*socket, cached, identity);
}
void ClientRenderThread::print(const std::string& text)
{
    driver_sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text + "\n")));
}

bool ClientRenderThread::checkMessages()
{
    RefPtr<ThreadMessage> message;
    // The zero timeout takes what is already queued without waiting. A kill ends the loop at once;
    // of several discovered masters the last one replaces the address chosen so far.
    while (getMessageQueue().dequeueWithTimeout(message, 0.0))
    {
        if (dynamic_cast<KillThreadMessage*>(message.getPointer()))
            return false;
        if (const MasterDiscoveredMessage* m =
                dynamic_cast<MasterDiscoveredMessage*>(message.getPointer()))
        {
            master_host = m->getAddress();
            master_port = m->getPort();
        }
    }
    return true;
}

std::string ClientRenderThread::getCachedScenePath(uint64_t scene_hash) const
{
    // The name is derived from the content's checksum, so an unchanged scene is found again on a
    // later connection, while a changed one gets a file of its own.
    return FileUtils::join(cache_dir, "client_network_cache/" + toString(scene_hash) + ".vrs");
}

RefPtr<MySocket> ClientRenderThread::connectToMaster(const std::string& host, int port)
{
    // The new socket belongs to the caller alone. It is not entered in current_socket, so kill()
    // does not act on it.
    RefPtr<MySocket> socket(new MySocket(host, port));
    socket->enableTCPKeepAlive(NetworkProtocol::keep_alive_period_s);
    print("Connected to render master.");
    return socket;
}

SceneIdentity ClientRenderThread::runOpening(SocketInterface& socket)
{
    // Each side sends and reads in a fixed order here: the greeting, the version, the description,
    // then the scene's identity. Fields carry no tags, so swapping two steps would make the peer
    // misread everything after them.
    socket.writeUInt32(NetworkProtocol::hello);
    if (socket.readUInt32() != NetworkProtocol::hello)
        throw MySocketExcep("Invalid hello response", MySocketExcep::Kind_Other);

    socket.writeUInt32(NetworkProtocol::protocol_version);
    const uint32_t answer = socket.readUInt32();
    const std::string version_text = toString(NetworkProtocol::protocol_version);
    // The two refusals that the protocol names get a message telling which side is behind; any
    // other value except acceptance is reported with its number below.
    if (answer == NetworkProtocol::version_too_old || answer == NetworkProtocol::version_too_new)
        throw MySocketExcep(
            std::string("Server doesn't accept protocol version, client protocol ") +
                (answer == NetworkProtocol::version_too_old ? "too old" : "too new") +
                ".  (client protocol version: " + version_text + ")",
            MySocketExcep::Kind_Other);
    if (answer != NetworkProtocol::version_accepted)
        throw MySocketExcep("Unknown protocol acceptance response from server: " + toString(answer),
                            MySocketExcep::Kind_Other);

    socket.writeStringNullTerminated(description());

    SceneIdentity identity;
    // Hash and sequence number take 8 bytes each and the seed 4, read in exactly this order.
    identity.hash = socket.readUInt64();
    identity.sequence_number = socket.readUInt64();
    identity.seed = socket.readInt32();
    return identity;
}

void ClientRenderThread::checkFreeSpace(const std::string& dir, uint64_t size,
                                        const std::string& what)
{
    struct statvfs s;
    // dir must exist already, which is why receiveScene creates the folders before it calls this.
    if (statvfs(dir.c_str(), &s) != 0)
        throw MySocketExcep("Could not find the free space of the cache folder '" + dir +
                                "': " + PlatformUtils::getLastErrorString(),
                            MySocketExcep::Kind_Other);
    // f_bavail counts the blocks open to unprivileged processes and is measured in units of
    // f_frsize. Both are widened first, so the product is formed in 64 bits.
    const uint64_t free_bytes = (uint64_t)s.f_bavail * (uint64_t)s.f_frsize;
    // The comparison guards the unsigned subtraction, which would wrap to a huge number on a
    // nearly full disk. With 5 GiB free up to 4 GiB are accepted; with half a GiB free, nothing
    // larger than 0 bytes is.
    const uint64_t usable = free_bytes > kept_free_bytes ? free_bytes - kept_free_bytes : 0;
    if (size > usable)
        throw MySocketExcep("Refusing " + what + " of " + toString(size) +
                                " B: the cache folder has " + toString(free_bytes) +
                                " B free, and 1 GiB of it is kept free.",
                            MySocketExcep::Kind_Other);
}

std::string ClientRenderThread::receiveToTemporaryFile(SocketInterface& socket, uint64_t size,
                                                       const std::string& dir,
                                                       const std::string& final_path,
                                                       const uint64_t* expected_hash,
                                                       const std::string& mismatch_message)
{
    // The temporary file lies in the target's own folder, so the later move stays within one file
    // system. mkstemp overwrites the X's in place, hence the writable string. On success the
    // caller owns the file and has to move or remove it.
    std::string temp = FileUtils::join(dir, ".download-XXXXXX");
    const int fd = mkstemp(&temp[0]);
    if (fd < 0)
        throw Vestra::Exception("Error while saving file '" + final_path +
                                "': " + PlatformUtils::getLastErrorString());
    FILE* f = fdopen(fd, "wb");
    if (!f)
    {
        // Taken before the clean-up calls, which could replace the error being reported.
        const std::string cause = PlatformUtils::getLastErrorString();
        ::close(fd);
        std::remove(temp.c_str());
        throw Vestra::Exception("Error while saving file '" + final_path + "': " + cause);
    }
    try
    {
        // The seed of 1 has to match the one behind the expected checksum, or every received scene
        // would be rejected.
        XXH64Hasher hasher(1);
        // A 2.5 MiB file arrives as 1, 1 and 0.5 MiB. A size of 0 gives an empty buffer and no
        // rounds of the loop, which leaves an empty file.
        std::vector<char> buf((size_t)std::min(size, receive_chunk_bytes));
        uint64_t left = size;
        while (left > 0)
        {
            const size_t n = (size_t)std::min<uint64_t>(left, buf.size());
            socket.readData(buf.data(), n);
            // Hashing the bytes as they pass avoids reading the finished file a second time.
            hasher.update(buf.data(), n);
            if (std::fwrite(buf.data(), 1, n, f) != n)
                throw Vestra::Exception("Error while saving file '" + final_path +
                                        "': " + PlatformUtils::getLastErrorString());
            left -= n;
        }
        // Buffered data is flushed here, so a full disk may show up in this call and not in
        // fwrite. The stream is gone even when fclose fails, so f is nulled on both paths to keep
        // the handler from closing it twice.
        if (std::fclose(f) != 0)
        {
            f = nullptr;
            throw Vestra::Exception("Error while saving file '" + final_path +
                                    "': " + PlatformUtils::getLastErrorString());
        }
        f = nullptr;
        // Dependency files come with no expected checksum and pass null, which skips the
        // comparison.
        if (expected_hash && hasher.digest() != *expected_hash)
            throw MySocketExcep(mismatch_message, MySocketExcep::Kind_Other);
    }
    catch (...)
    {
        if (f)
            std::fclose(f);
        // No partial or mismatching download stays behind, whatever the exception was.
        std::remove(temp.c_str());
        throw;
    }
    return temp;
}

std::string ClientRenderThread::receiveScene(SocketInterface& socket, uint64_t scene_hash)
{
    const std::string cached = getCachedScenePath(scene_hash);
    // Existence is enough to accept the file: this function moves a scene to its final name after
    // the checksum has matched, so a broken transfer does not appear under it.
    if (FileUtils::fileExists(cached))
    {
        print("Scene already present on slave.");
        // The master waits for this answer: 1 means it sends no scene, 0 means the size and the
        // content follow.
        socket.writeUInt32(1);
        return cached;
    }
    socket.writeUInt32(0);

    const uint64_t size = socket.readUInt64();
    // An empty file cannot be a scene, so a zero size is treated as a protocol error before
    // anything is written.
    if (size == 0)
        throw MySocketExcep("Invalid scene_file_size", MySocketExcep::Kind_Other);
    const std::string dir = FileUtils::getDirectory(cached);
    try
    {
        FileUtils::createDirsForPath(cached);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception("Error while saving file '" + cached + "': " + e.what());
    }
    // Checked before the first content byte is read, so a scene that would not fit is refused
    // without filling the disk.
    checkFreeSpace(dir, size, "a scene");

    print("Transferring scene from master (" + toString(size) + " B)...");
    const std::string temp = receiveToTemporaryFile(socket, size, dir, cached, &scene_hash,
                                                    "Received scene does not match its checksum.");
    print("\tDone.");
    print("Saving scene to '" + cached + "'...");
    try
    {
        // The final name appears once the content is complete and verified, which is what the
        // existence test at the top relies on.
        FileUtils::moveFile(temp, cached);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        std::remove(temp.c_str());
        throw Vestra::Exception("Error while saving file '" + cached + "': " + e.what());
    }
    print("\tDone.");
    return cached;
}

void ClientRenderThread::downloadDependencies(SocketInterface& socket,
                                              const std::vector<std::string>& paths,
                                              Vestra::PathMap& path_map, const std::string& dir)
{
    print("Downloading dependencies.  num files to get: " + toString((uint64_t)paths.size()));

    std::vector<std::string> local_files;
    local_files.reserve(paths.size());
    // The whole request is gathered first and goes out in one write. It consists of the message
    // code, the number of entries, and for each entry the path, a flag for an existing copy and
    // that copy's checksum.
    SocketBufferOutStream request;
    request.writeUInt32(NetworkProtocol::get_files);
    request.writeUInt32((uint32_t)paths.size());
    for (const std::string& path : paths)
    {
        const std::string local = FileUtils::join(dir, getCachedFilenameForPath(path));
        // Entered before the master has answered, so even a file that the master cannot open is
        // relinked to its place in the cache and no longer to the master's path.
        path_map.insert(Vestra::String(path), Vestra::String(local));
        local_files.push_back(local);
        // An empty copy has no checksum; asking for the file again costs nothing.
        const bool have = FileUtils::fileExists(local) && !FileUtils::isDirectory(local) &&
                          FileUtils::getFileSize(local) > 0;
        request.writeStringNullTerminated(path);
        // The flag tells the master whether the checksum that follows means anything; without a
        // usable copy the checksum field is still sent, as 0, to keep the entries uniform.
        request.writeUInt32(have ? 1 : 0);
        request.writeUInt64(have ? FileChecksum::fileChecksum(local) : 0);
    }
    socket.writeData(request.buf.data(), request.buf.size());

    for (size_t i = 0; i < paths.size(); ++i)
    {
        const std::string& path = paths[i];
        // Answers carry no path: the one at position i belongs to paths[i], so they have to be
        // read in the order of the request. An up-to-date or unopenable file has no data after its
        // code, and neither ends the connection.
        const uint32_t code = socket.readUInt32();
        if (code == NetworkProtocol::file_up_to_date)
            print("\tFile '" + path + "' is up-to-date.");
        else if (code == NetworkProtocol::file_cannot_open)
            print("\tWarning: Server could not open file '" + path +
                  "' for reading, can't download.");
        else if (code == NetworkProtocol::file_follows)
        {
            const uint64_t size = socket.readUInt64();
            print("\tDownloading file '" + path + "', size: " + toString(size) + " B");
            checkFreeSpace(dir, size, "a file");
            // Written whole under a temporary name, then moved into place: a transfer cut short
            // leaves the older copy (if any), never a truncated one. An empty file is made too,
            // so that the relinked path names a file that exists.
            const std::string temp =
                receiveToTemporaryFile(socket, size, dir, local_files[i], nullptr, "");
            try
            {
                FileUtils::moveFile(temp, local_files[i]);
            }
            catch (const FileUtils::FileUtilsExcep& e)
            {
                std::remove(temp.c_str());
                throw Vestra::Exception("Error while saving file '" + local_files[i] +
                                        "': " + e.what());
            }
            print("\t\tDone.");
        }
        else if (code == NetworkProtocol::file_access_denied)
            throw MySocketExcep("Server denied access to file '" + path + "'.",
                                MySocketExcep::Kind_Other);
        else
            throw MySocketExcep("GetFiles: Unknown protocol message " + toString(code),
                                MySocketExcep::Kind_Other);
    }
    print("Done downloading node dependencies.");
}

void ClientRenderThread::downloadAndRelinkDependencies(
    SocketInterface& socket, const std::vector<Vestra::SceneNodeRef>& nodes,
    const std::string& cached_scene_path)
{
    const std::string dir = FileUtils::getDirectory(cached_scene_path);

    // One request for all nodes, each path once, in ascending byte order. An empty path (a
    // mesh held in the scene file itself) names no file: it is not requested and stays empty.
    const std::set<std::string> paths = collectDependencyPaths(nodes, cached_scene_path);

    Vestra::PathMap path_map;
    downloadDependencies(socket, std::vector<std::string>(paths.begin(), paths.end()), path_map,
                         dir);
    // An empty path was not requested, so the download added no entry for it; this one maps it to
    // itself.
    path_map.insert(Vestra::String(), Vestra::String());

    for (const Vestra::SceneNodeRef& node : nodes)
    {
        // The three steps build on each other: the paths are first pointed at the cached copies,
        // loading then opens those copies, and linking comes last, with the loaded data in place.
        runOperation(*node, Vestra::SceneNodeOperation::ReplacePaths, cached_scene_path, dir,
                     &path_map);
        runOperation(*node, Vestra::SceneNodeOperation::LoadDependencies, cached_scene_path, dir,
                     nullptr);
        runOperation(*node, Vestra::SceneNodeOperation::LinkReferences, cached_scene_path, dir,
                     nullptr);
    }
}

void ClientRenderThread::readNodeUpdateDocuments(SocketInterface& socket,
                                                 const std::string& scene_dir,
                                                 uint64_t& sequence_out,
                                                 std::vector<Vestra::SceneNodeRef>& nodes_out)
{
    sequence_out = socket.readUInt64();
    const uint64_t count = socket.readUInt64();
    // The count is checked before the loop, and each document's length is bounded by readString,
    // so a message cannot make the slave collect documents without end.
    if (count > NetworkProtocol::max_update_documents)
        throw MySocketExcep("Node update message with " + toString(count) +
                                " documents, more than " +
                                toString(NetworkProtocol::max_update_documents) + ".",
                            MySocketExcep::Kind_Other);

    Vestra::SceneDirectories dirs;
    dirs.scene_directory = Vestra::String(scene_dir);
    // nodes_out grows as documents are parsed, so an exception halfway leaves it partly filled.
    // readNodeUpdates has not touched the tree at that point and drops the list.
    for (uint64_t i = 0; i < count; ++i)
    {
        const std::string text = socket.readString(NetworkProtocol::max_update_document_length);
        std::unique_ptr<VestraXMLDoc> doc;
        try
        {
            doc.reset(new VestraXMLDoc(text.data(), text.size()));
        }
        catch (const VestraXMLDocExcep&)
        {
            throw Vestra::Exception("Error parsing XML");
        }
        const pugi::xml_node top = doc->getRootElement();
        if (!top)
            throw Vestra::Exception("doc.first_child() was NULL");

        Vestra::SceneParser parser;
        // The flags start at 0 for each document and apply to the nodes that come after the
        // dirty_flags element. With flags of 3 followed by two nodes, both get 3; a node placed
        // ahead of the element gets 0.
        uint32_t dirty_flags = 0;
        for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling())
        {
            if (child.type() != pugi::node_element)
                continue;
            if (std::strcmp(child.name(), "dirty_flags") == 0)
            {
                try
                {
                    dirty_flags = (uint32_t)StringUtils::stringToUInt64(child.child_value());
                }
                catch (const StringUtilsExcep& e)
                {
                    throw Vestra::Exception(e.what());
                }
                continue;
            }
            // The child is a wrapper, and the node's description is the first element within it.
            // Text and comments before that element are skipped.
            pugi::xml_node element = child.first_child();
            while (element && element.type() != pugi::node_element)
                element = element.next_sibling();
            Vestra::SceneNodeRef node;
            try
            {
                node = parser.parseTopLevelElements(element, dirs);
            }
            catch (const SceneParserExcep& e)
            {
                throw Vestra::Exception(e.what());
            }
            node->setDirtyFlags(dirty_flags);
            nodes_out.push_back(node);
        }
    }
}

void ClientRenderThread::readNodeUpdates(SocketInterface& socket, RenderThreadGroup& group,
                                         const std::string& cached_scene_path, VestraDriver& driver,
                                         Vestra::SceneNodeRoot& root)
{
    // From here on, scenes that were refused earlier get a new attempt if a master offers them
    // again.
    failed_scenes.clear();

    // The documents are read and parsed while the render goes on; the threads pause only for
    // the change itself.
    uint64_t sequence = 0;
    std::vector<Vestra::SceneNodeRef> nodes;
    readNodeUpdateDocuments(socket, FileUtils::getDirectory(cached_scene_path), sequence, nodes);

    // The threads rest from here until restartAndResumeAll, so none of them renders from a world
    // that is half changed.
    group.pauseAll();
    {
        Vestra::Lock lock(root.getMutex());
        Vestra::Vector<Vestra::SceneNodeRef> update;
        for (const Vestra::SceneNodeRef& n : nodes)
            update.push_back(n);
        // This puts the received nodes into the tree. Those that still have no parent afterwards
        // did not become part of it, so no files are fetched for them below.
        root.updateNodes(update);

        std::vector<Vestra::SceneNodeRef> placed;
        for (const Vestra::SceneNodeRef& n : nodes)
            if (n->getParent() != nullptr)
                placed.push_back(n);
        // A get-files request goes out even when no node was placed, then with 0 entries, so the
        // master can count on exactly one request after each update that reaches this step. The
        // tree stays locked during the download.
        downloadAndRelinkDependencies(socket, placed, cached_scene_path);
        // Registered after relinking, so applyChangedNodes finds the nodes with their files
        // already loaded.
        for (const Vestra::SceneNodeRef& n : placed)
            root.registerChangedNode(n.getPointer());
    }
    try
    {
        driver.applyChangedNodes(root, true);
    }
    catch (...)
    {
        // The dirty flags are cleared on the failing path too, so nodes do not stay marked for a
        // change that has already been attempted.
        Vestra::Lock lock(root.getMutex());
        root.clearDirtyFlags();
        throw;
    }
    {
        Vestra::Lock lock(root.getMutex());
        root.clearDirtyFlags();
    }

    MasterBuffer& film = driver.getFilm();
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        // The number and the emptied images change under the same two locks that uploadFrame takes
        // for its snapshot, so no frame can carry samples of the old scene under the new number.
        film.scene_sequence = sequence;
        film.clearAll();
        const std::vector<PixelRegion>& regions = driver.getWorld()->settings.render_regions;
        LayerBuffers& b = film.getLayerBuffers();
        if (regions.empty())
        {
            // Region images that exist keep travelling in frames: zeroed, so that nothing of
            // the old render is sent again.
            if (!b.region_layers.empty())
                clearRegionAccumulation(film);
            b.regionsActive = false;
        }
        else
        {
            print("Doing region render.");
            // The regions are set first because the region layers are prepared for them, and the
            // region accumulation is declared active once those layers exist.
            film.setRenderRegions(regions);
            film.prepareRegionLayers();
            b.regionsActive = true;
        }
    }
    group.restartAndResumeAll();
    driver_sink->handleMessage(RefPtr<ThreadMessage>(new NodesUpdatedMessage()));
}

void ClientRenderThread::uploadFrame(SocketInterface& socket, MasterBuffer& film)
{
    print("Uploading frame:");
    // Started before the snapshot, so the logged time includes waiting for the film's locks and
    // serialising, not just the sending.
    Timer timer;
    socket.writeUInt32(NetworkProtocol::frame_transfer);

    uint64_t full_samples, region_samples, sequence;
    {
        // One consistent snapshot: the render threads splat under the same two mutexes, so
        // every sample is either in this frame or left for the next, never in both.
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        // A total below one sample counts as 0 here, and an accumulation counted as 0 is not
        // cleared below, so its fraction stays in the film for a later frame.
        full_samples = sampleCount(film.getFullSampleTotal());
        region_samples = sampleCount(film.getRegionSampleTotal());
        sequence = film.scene_sequence;
        // The stream is a member and its memory is reused between frames. Clearing it even when
        // there is nothing to send keeps the size logged below at 0.
        frame_stream.buf.clear();
        if (full_samples != 0 || region_samples != 0)
        {
            frame_stream.buf.reserve(film.getSerialisedSize() + 100000);
            MasterBuffer::writeToStream(film.getLayerBuffers(), frame_stream, true);
            // Each accumulation is emptied on its own condition, right after being written and
            // under the same locks, so its samples are sent once and none added meanwhile are
            // lost.
            if (full_samples != 0)
                film.clearUploadedLayers();
            if (region_samples != 0)
                clearRegionAccumulation(film);
        }
    }

    // Sent after the locks are released, so a slow link does not hold up the render threads.
    socket.writeUInt64(full_samples);
    socket.writeUInt64(region_samples);
    // With both counts at 0 the message ends after them; the master has to take the sequence
    // number and the images as present if either count is nonzero.
    if (full_samples != 0 || region_samples != 0)
    {
        socket.writeUInt64(sequence);
        socket.writeData(frame_stream.buf.data(), frame_stream.buf.size());
    }
    print("\tFrame uploaded. (" + StringUtils::getNiceByteSize(frame_stream.buf.size()) +
          ", transfer time: " + StringUtils::doubleToStringNDecimalPlaces(timer.elapsed(), 2) +
          " s)");
}

bool ClientRenderThread::serveMasterMessage(SocketInterface& socket, uint32_t code,
                                            SlaveRender& render)
{
    if (code == NetworkProtocol::node_updates)
        readNodeUpdates(socket, *render.group, render.cached_scene_path, *render.driver,
                        *render.root);
    else if (code == NetworkProtocol::frame_request)
        uploadFrame(socket, render.driver->getFilm());
    else if (code == NetworkProtocol::disconnect)
    {
        render.driver->print("Received Disconnect message.");
        // The one case that ends the loop in renderScene; after an update or a frame the
        // connection carries on.
        return false;
    }
    return true;
}

void ClientRenderThread::checkSceneFilePaths(const std::vector<Vestra::SceneNodeRef>& nodes,
                                             const std::string& cached_scene_path) const
{
    const std::string dir = FileUtils::getDirectory(cached_scene_path);
    // The paths are gathered again from the nodes as they are now. This belongs after relinking,
    // when they should point into the cache or the install folder; before it, the master's own
    // paths would be refused.
    const std::set<std::string> paths = collectDependencyPaths(nodes, cached_scene_path);
    checkPathsInsideFolders(std::vector<std::string>(paths.begin(), paths.end()),
                            {dir, install_dir}, dir);
}

void ClientRenderThread::drainReturnQueue(bool fold_passes, uint32_t num_layers)
{
    RefPtr<ThreadMessage> message;
    // dequeue waits when the queue is empty, so the size is tested first. That suffices because
    // this thread is the queue's consumer, and others just add to it.
    while (return_queue.size() != 0)
    {
        return_queue.dequeue(message);
        // Finished passes are folded into the full-resolution accumulation when the caller asks
        // for it; every other message has already reached the driver's sink and is dropped here.
        if (fold_passes && dynamic_cast<PassDoneMessage*>(message.getPointer()) && getFilm())
            getFilm()->foldFullResolutionPass(num_layers);
        message = RefPtr<ThreadMessage>();
    }
}

bool ClientRenderThread::renderScene(SocketInterface& socket, const std::string& cached_scene_path,
                                     const SceneIdentity& identity)
{
    // Whatever an earlier render left behind, for instance after an exception, is discarded
    // unfolded: a pass of the old scene must not be counted into the new film.
    drainReturnQueue(false, 0);
    // Released in reverse order of creation on every way out.
    const AppSettings settings = AppSettings::load(install_dir, app_data_dir);

    Vestra::SceneNodeRootRef root;
    {
        Vestra::SceneParser parser;
        Vestra::SceneDirectories dirs;
        dirs.scene_directory = Vestra::String(FileUtils::getDirectory(cached_scene_path));
        dirs.settings_directory = Vestra::String(install_dir);
        // A parser exception is not translated here, because doRun has a handler for it that
        // records the scene as failed.
        root = parser.parseSceneFile(Vestra::String(cached_scene_path), dirs, Vestra::String());
    }

    Vestra::SceneNodeRef settings_ref = root->getRenderSettings();
    Vestra::SceneNodeRenderSettings* render_settings =
        dynamic_cast<Vestra::SceneNodeRenderSettings*>(settings_ref.getPointer());
    if (!render_settings)
        throw SceneFailureExcep("render settings node not found.");
    // The slave's role: the master saves the images, and every pass renders at full resolution,
    // the size of the accumulation the passes are folded into.
    if (!allow_gpu)
    {
        if (render_settings->gpu.is_set && render_settings->gpu.value)
            print("GPU rendering disabled on this slave (allow_gpu_as_slave).");
        render_settings->gpu.set(false);
    }
    render_settings->image_save_period.set(100000000.0);
    render_settings->save_images_on_close.set(false);
    render_settings->write_aperture_preview.set(false);
    render_settings->progressive_preview.set(false);

    // The list covers the root's direct children; the operations descend from each of them into
    // its subtree.
    std::vector<Vestra::SceneNodeRef> top(root->children_begin, root->children_end);
    downloadAndRelinkDependencies(socket, top, cached_scene_path);
    try
    {
        // Done before the driver loads the scene graph, so a scene with a path outside the allowed
        // folders is stopped before that step. The rethrow marks the failure as the scene's own.
        checkSceneFilePaths(top, cached_scene_path);
    }
    catch (const VestraDriverExcep& e)
    {
        throw SceneFailureExcep(e.what());
    }

    std::vector<RefPtr<OpenCLDevice>> selected;
    RefPtr<OpenCL> open_cl = getGlobalOpenCL();
    if (open_cl.getPointer())
    {
        try
        {
            // Trouble with the OpenCL devices does not end the connection: the error is reported,
            // the selection emptied, and the slave renders on the CPU.
            selected = selectOpenCLDevices(*open_cl, settings.selected_opencl_devices);
        }
        catch (const Vestra::Exception& e)
        {
            driver_sink->handleMessage(RefPtr<ThreadMessage>(
                new ErrorMessage("Failed selecting OpenCL devices: " + e.what())));
            selected.clear();
        }
    }
    if (selected.empty())
    {
        // The null case is tested first because the next branch dereferences open_cl.
        if (!open_cl.getPointer())
            print("Disabling GPU rendering: Failed to initialise OpenCL.");
        else if (open_cl->getDevices().empty())
            print("Disabling GPU rendering: No OpenCL devices found.");
        else
            print("Disabling GPU rendering: No OpenCL devices selected.");
        // Switched off before the render buffer and the driver are built from this scene, so both
        // see the final setting.
        render_settings->gpu.set(false);
    }

    try
    {
        render_buffer = Vestra::Reference<Vestra::RenderBuffer>(new Vestra::RenderBuffer(root));
    }
    catch (const Vestra::VestraException& e)
    {
        throw SceneFailureExcep(e.what());
    }
    MasterBuffer& film = *render_buffer->getFilm();
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        film.scene_sequence = identity.sequence_number;
    }

    Vestra::Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    Vestra::String context_error;
    if (context->initialise(Vestra::String(install_dir), Vestra::String(app_data_dir),
                            context_error) != 0)
        throw VestraDriverExcep("Failed to init context: " + context_error.toStdString());
    data_managers = new DataManagers(install_dir);

    RefPtr<VestraDriver> driver(new VestraDriver(install_dir, app_data_dir, cached_scene_path,
                                                 cache_dir, *render_buffer, data_managers,
                                                 *driver_sink));
    // A true result means that the arguments ask for something other than a render, which a slave
    // cannot carry out.
    if (driver->initialise(args))
        throw VestraDriverExcep("The slave's arguments name a command, not a render.");

    ClientRenderThreadShouldCancelBuildCallback cancel;
    int32_t seed = identity.seed;
    try
    {
        {
            Vestra::Lock lock(root->getMutex());
            uint64_t change_count = 0;
            driver->loadSceneGraph(*root, change_count, &cancel);
        }
        int32_t seed_used = seed;
        // The seed starts as the master's, and the build reports the one it used, which then also
        // goes to the render threads. Since seed_used is preset, it keeps the master's value if
        // the build does not change it.
        driver->buildScene(&seed, seed_used, &cancel);
        seed = seed_used;
    }
    catch (const VestraDriverExcep& e)
    {
        throw SceneFailureExcep(e.what());
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        throw SceneFailureExcep(e.what());
    }
    scene_root = root;
    // The build numbers the film's scene by its own count; the frames carry the master's.
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        film.scene_sequence = identity.sequence_number;
    }

    const RendererSettings& engine_settings = driver->getSettings();
    // Read from the driver's settings after the build, and from here on it decides on the OpenCL
    // programs, the devices and whether passes are folded.
    const bool gpu = engine_settings.gpu;
    // One context and one program build per platform of the selected devices, as on the local
    // driver; they outlive the threads, which are declared after them.
    OpenCLPlatformContexts contexts;
    std::vector<OpenCLDeviceEntry> devices;
    if (gpu)
    {
        const OpenCLSceneData* scene = getOpenCLSceneData(*driver->getWorld());
        if (scene == nullptr)
            throw VestraDriverExcep("The world was built without its OpenCL scene.");
        // One task per OpenCL platform, and at least one, so the manager is not created without
        // threads.
        TaskManager build_tasks("OpenCL program builds",
                                std::max<size_t>(1, open_cl->getNumPlatforms()));
        try
        {
            devices = buildOpenCLProgramsPerPlatform(open_cl, selected, *scene,
                                                     driver->getWorld()->getOpenCLProgramTable(),
                                                     &own_sink, build_tasks, contexts);
        }
        catch (const Vestra::Exception& e)
        {
            throw VestraDriverExcep(e.what());
        }
    }
    RenderThreadGroup group;
    group.setOutputs(install_dir, app_data_dir, &own_sink);
    const int32_t num_threads = engine_settings.num_threads;
    try
    {
        // A thread count of 0 or less in the settings is handed on as 0, which avoids turning a
        // negative number into a huge unsigned one.
        group.start(*driver->getWorld(), num_threads > 0 ? (uint32_t)num_threads : 0u, devices,
                    seed, engine_settings, film, *driver);
    }
    catch (const MyThreadExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw VestraDriverExcep(e.what());
    }

    // Clamped before the conversion for the same reason: a negative layer count would become a
    // huge one.
    const uint32_t num_layers = (uint32_t)std::max(0, driver->getWorld()->getNumLayers());
    // These are plain pointers; the objects behind them are held by this function and outlive the
    // loop that uses the struct.
    SlaveRender render{&group, driver.getPointer(), root.getPointer(), cached_scene_path};
    bool keep_going = true;
    bool kill_seen = false;
    while (keep_going)
    {
        RefPtr<ThreadMessage> message;
        // Everything queued is taken each round, but just the kill matters while a connection is
        // up; masters discovered meanwhile are passed over.
        while (getMessageQueue().dequeueWithTimeout(message, 0.0))
            if (dynamic_cast<KillThreadMessage*>(message.getPointer()))
                kill_seen = true;
        if (kill_seen || killed.load())
            break;
        // Waits at most 0.1 s for the master, so an idle connection still notices a kill and
        // empties the return queue about ten times a second.
        if (socket.readable(0.1))
        {
            const uint32_t code = socket.readUInt32();
            keep_going = serveMasterMessage(socket, code, render);
            if (code == NetworkProtocol::node_updates)
            {
                // An update can bring in new paths, so all of the root's children are checked
                // again, not just the changed ones. The list is copied under the tree's lock and
                // checked after the lock is released.
                std::vector<Vestra::SceneNodeRef> nodes;
                {
                    Vestra::Lock lock(root->getMutex());
                    nodes.assign(root->children_begin, root->children_end);
                }
                try
                {
                    checkSceneFilePaths(nodes, cached_scene_path);
                }
                catch (const VestraDriverExcep& e)
                {
                    throw SceneFailureExcep(e.what());
                }
            }
        }
        // Done each round, so finished GPU passes are in the film before the next message from the
        // master is served, which may ask for a frame.
        drainReturnQueue(gpu, num_layers);
    }
    // The threads are stopped before the last emptying of the queue, so they add nothing after it.
    group.stop();
    drainReturnQueue(false, 0);
    master_host.clear();
    // True sends doRun looking for the next master, false ends the slave's thread.
    return !(kill_seen || killed.load());
}
