// The local driver as a network master: the scene written for the slaves into the cache with its
// checksum and the files it names, the master's server and discovery listener started and
// stopped, and every live update passed on to the slaves as XML and kept for servers started
// later.

#include "driver/NonNetworkDriver.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/DriverThreadMessages.h"
#include "driver/NetworkRendering.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/StringUtils.h"
#include "host/RenderBuffer.h"
#include "renderer/film/MasterBuffer.h"

#include <unistd.h>

namespace
{

// The folder beside the slave scene that its mesh files go into, named by their content: a scene
// written again (by a master started again) is then the same file, which its slaves have.
const char* const slave_mesh_folder = "meshes";

} // namespace

void collectSceneDependencies(const std::string& file_path, Vestra::SceneNode& node,
                              std::set<std::string>& dependencies_out)
{
    Vestra::SceneNodeOperation* op = node.createOperation(
        Vestra::SceneNodeOperation::CollectDependencies, Vestra::String(file_path),
        Vestra::String(FileUtils::getDirectory(file_path)));
    // Every loaded mesh names the mesh file the scene was written with, beside it.
    op->keepMeshPaths = false;
    op->meshDirectory = Vestra::String(slave_mesh_folder);
    try
    {
        node.processRecursive(*op);
    }
    catch (...)
    {
        node.destroyOperation(op);
        throw;
    }
    dependencies_out.clear();
    for (const Vestra::String& p : op->dependencies)
        if (!p.empty())
            dependencies_out.insert(p.toStdString());
    node.destroyOperation(op);
}

void NonNetworkDriver::writeSceneToDisk(const std::string& /*app_data_dir*/,
                                        const std::string& cache_dir, Vestra::SceneNodeRoot& root,
                                        const Vestra::Lock& lock, std::string& path_out,
                                        uint64_t& checksum_out,
                                        std::set<std::string>& dependencies_out,
                                        VestraDriver* driver)
{
    if (&lock.getMutex() != &root.getMutex())
        consolePrint("WARNING: NonNetworkDriver::writeSceneToDisk(): Lock is holding wrong mutex.");
    try
    {
        VestraDriver::createCacheDirectories(cache_dir, driver);
        const std::string path =
            FileUtils::join(FileUtils::join(cache_dir, "server_network_cache"),
                            "scene_" + StringUtils::toString((int64_t)::getpid()) + ".vrs");
        // With absolute paths, what a slave asks for is a path of the dependency set as it
        // stands, wherever the slave keeps the scene.
        root.writeSceneFile(Vestra::String(path), true, nullptr,
                            Vestra::String(slave_mesh_folder));
        const uint64_t checksum = FileChecksum::fileChecksum(path);
        std::set<std::string> dependencies;
        collectSceneDependencies(path, root, dependencies);
        path_out = path;
        checksum_out = checksum;
        dependencies_out.swap(dependencies);
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::VestraException(e.what());
    }
}

std::string NonNetworkDriver::makeNodeUpdateXML(Vestra::SceneNodeRoot& root)
{
    std::string xml = "<update>\n";
    root.changedNodes.forEach(
        [&xml](const Vestra::SceneNode*, const Vestra::SceneNodeRef& node)
        {
            if (node.isNull())
                return;
            xml += "<dirty_flags>" + StringUtils::toString((uint64_t)node->getDirtyFlags()) +
                   "</dirty_flags>\n";
            xml += "<node_update>\n" + node->writeXMLString().toStdString() + "\n</node_update>\n";
        });
    xml += "</update>\n";
    return xml;
}

bool NonNetworkDriver::writeSlaveScene()
{
    try
    {
        Vestra::Lock lock(scene_root->getMutex());
        writeSceneToDisk(app_data_dir, cache_dir, *scene_root, lock, scene_file_path,
                         scene_file_checksum, scene_dependencies, render_driver.getPointer());
    }
    catch (const Vestra::VestraException& e)
    {
        // No server over a scene that is not there: slaves would be sent an older one, or none.
        post(new ErrorMessage(e.what()));
        return false;
    }
    if (render_buffer != nullptr)
    {
        MasterBuffer& film = *render_buffer->getFilm();
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        written_scene_sequence = film.scene_sequence;
    }
    scene_written = true;
    return true;
}

void NonNetworkDriver::startMasterThreads()
{
    const NetworkRendering* network = getNetworkRendering();
    if (network == nullptr)
    {
        noteNetworkUnsupported();
        return;
    }
    if (scene_root.isNull() || render_buffer == nullptr)
        return;
    if (!scene_written && !writeSlaveScene())
        return;

    if (master_listener.isNull())
    {
        MasterListenerSettings listener_settings;
        listener_settings.port = listen_port;
        listener_settings.scene_file_path = scene_file_path;
        listener_settings.scene_checksum = scene_file_checksum;
        listener_settings.scene_sequence = written_scene_sequence;
        listener_settings.film = render_buffer->getFilm();
        listener_settings.seed = render_seed;
        listener_settings.dependencies = scene_dependencies;
        listener_settings.wait_for_slave_frames_on_stop =
            render_driver.isNull() || render_driver->getSettings().wait_for_slave_frames_on_stop;
        listener_settings.renders_locally = render_locally;
        listener_settings.listen_address = settings.master_listen_address;
        listener_settings.allowed_hosts = settings.master_allowed_hosts;
        RefPtr<MessageableThread> listener =
            network->makeMasterListener(listener_settings, *this, *sink);
        network_threads.addThread(listener);
        master_listener = listener;
        // The updates made since the scene was written, oldest first, before any new one. Those
        // the written scene holds already would reach its slaves as changes of a newer scene
        // than the one they render, and every frame of theirs would then be refused.
        for (const RefPtr<UpdateNodeXMLMsg>& update : update_history)
            if (update->scene_sequence_num > written_scene_sequence)
                network->deliverUpdate(*master_listener, update);
    }
    if (settings.do_master_search_broadcast)
        startDiscoveryListener();
}

void NonNetworkDriver::startDiscoveryListener()
{
    const NetworkRendering* network = getNetworkRendering();
    if (network == nullptr || discovery_running)
        return;
    network_threads.addThread(network->makeDiscoveryListener(listen_port, *this));
    discovery_running = true;
}

void NonNetworkDriver::stopNetworkThreads()
{
    network_threads.killThreadsBlocking();
    master_listener = RefPtr<MessageableThread>();
    discovery_running = false;
}

void NonNetworkDriver::distributeUpdate(uint64_t sequence)
{
    std::set<std::string> dependencies;
    std::string xml;
    try
    {
        scene_root->changedNodes.forEach(
            [&](const Vestra::SceneNode*, const Vestra::SceneNodeRef& node)
            {
                if (node.isNull())
                    return;
                std::set<std::string> files;
                collectSceneDependencies(scene_file_path, *node, files);
                dependencies.insert(files.begin(), files.end());
            });
        xml = makeNodeUpdateXML(*scene_root);
    }
    catch (const Vestra::VestraException& e)
    {
        // The render here has the change; the slaves keep rendering without it, and their
        // frames, of the scene before it, are refused until they get the next.
        print("Could not pass the update on to the slaves: " + std::string(e.what()));
        return;
    }
    RefPtr<UpdateNodeXMLMsg> update(new UpdateNodeXMLMsg(xml, sequence, dependencies));
    const NetworkRendering* network = getNetworkRendering();
    if (network != nullptr && master_listener.nonNull())
        network->deliverUpdate(*master_listener, update);
    update_history.push_back(update);
}

void NonNetworkDriver::stopSlavesForHalt()
{
    if (master_listener.nonNull())
        stopNetworkThreads();
}
