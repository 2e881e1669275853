// The slave's end of a whole conversation over bytes from any master: the opening answers, the
// scene, one get-files exchange's answers, then the master's requests (node updates, frame
// requests, unknown codes, the disconnect), through the in-memory socket that shares its
// readers with MySocket. A master can only end the conversation with MySocketExcep or the
// engine's exception; every file the slave keeps lies in its cache folder under a name of its
// own making, and nothing is left under a temporary name.
//
// Input: the master's bytes.

#include "api/scene/PathMap.h"
#include "api/scene/SceneNode.h"
#include "foundation/ArgumentParser.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/CachedFileName.h"
#include "networking/ClientRenderThread.h"
#include "networking/NetworkProtocol.h"
#include "networking/Networking.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/networking/BufferSocket.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

class Quiet : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>&) override {}
};

const std::vector<std::string> requested = {"/master/a/tex.png", "/master/b/tex.png", "rel.jpg",
                                            "/master/noext", ""};

struct Slave
{
    Slave()
    {
        Networking::createInstance();
        char dir_template[] = "/tmp/vestra_fuzz_slave_XXXXXX";
        if (!mkdtemp(dir_template))
            std::abort();
        app_dir = dir_template;
        thread = new ClientRenderThread("install", app_dir, ArgumentParser({"vestra"}, {}), quiet);
        scene_dir = FileUtils::join(thread->getCacheDirectory(), "client_network_cache");
        for (const std::string& p : requested)
            allowed_names.insert(getCachedFilenameForPath(p));
        film.reset(new MasterBuffer(4, 3, 1, 4, 3, 0, 1, {"a"}, false, {}, false, false, 0, false));
    }

    ~Slave()
    {
        thread = nullptr;
        FileUtils::deleteDirectoryRecursive(app_dir);
        Networking::destroyInstance();
    }

    std::string app_dir;
    std::string scene_dir;
    std::set<std::string> allowed_names;
    Quiet quiet;
    RefPtr<ClientRenderThread> thread;
    std::unique_ptr<MasterBuffer> film;
};

void conversation(Slave& slave, BufferSocket& socket)
{
    const SceneIdentity id = slave.thread->runOpening(socket);
    const std::string cached = slave.thread->receiveScene(socket, id.hash);
    if (FileUtils::getDirectory(cached) != slave.scene_dir)
        std::abort();
    slave.allowed_names.insert(FileUtils::getFilename(cached));
    Vestra::PathMap map;
    slave.thread->downloadDependencies(socket, requested, map, slave.scene_dir);

    for (int i = 0; i < 16; ++i)
    {
        const uint32_t code = socket.readUInt32();
        if (code == NetworkProtocol::node_updates)
        {
            uint64_t sequence = 0;
            std::vector<Vestra::SceneNodeRef> nodes;
            ClientRenderThread::readNodeUpdateDocuments(socket, slave.scene_dir, sequence, nodes);
        }
        else if (code == NetworkProtocol::frame_request)
            slave.thread->uploadFrame(socket, *slave.film);
        else if (code == NetworkProtocol::disconnect)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Slave slave;
    BufferSocket socket(data, size);
    try
    {
        conversation(slave, socket);
    }
    catch (const MySocketExcep&)
    {
    }
    catch (const Vestra::Exception&)
    {
    }

    // Everything written lies in the cache folder, under the names the slave chose.
    for (const auto& e : std::filesystem::recursive_directory_iterator(slave.app_dir))
    {
        if (e.is_directory())
        {
            const std::string d = e.path().string();
            if (d != slave.thread->getCacheDirectory() && d != slave.scene_dir)
                std::abort();
            continue;
        }
        if (e.path().parent_path().string() != slave.scene_dir ||
            slave.allowed_names.count(e.path().filename().string()) == 0)
            std::abort();
    }
    // The next input starts from an empty cache.
    std::error_code ec;
    std::filesystem::remove_all(slave.scene_dir, ec);
    slave.allowed_names.clear();
    for (const std::string& p : requested)
        slave.allowed_names.insert(getCachedFilenameForPath(p));
    return 0;
}
