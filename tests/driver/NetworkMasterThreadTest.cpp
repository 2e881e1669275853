// The local driver as a network master, over a stand-in for the network rendering a program
// registers: the slave scene it writes, the servers it starts with their settings, the updates it
// hands them and keeps for later ones, and when it stops them.

#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/AppSettings.h"
#include "driver/NetworkRendering.h"
#include "foundation/Clock.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/StringUtils.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/driver/LocalDriverRig.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using localdriver::LocalDriverRig;
using localdriver::messagesOf;
using localdriver::smallBox;

namespace
{

// A server that serves nothing: it keeps the updates it is handed and, when it is stopped, says
// so to the sink it was made with, so that a test sees the order of its stop and the driver's
// reports.
class RecordingListener : public MessageableThread
{
public:
    RecordingListener(const MasterListenerSettings& settings_, ThreadMessageSink& sink_)
        : settings(settings_), sink(&sink_)
    {
    }
    void doRun() override
    {
        RefPtr<ThreadMessage> message;
        while (true)
        {
            getMessageQueue().dequeue(message);
            if (dynamic_cast<KillThreadMessage*>(message.getPointer()))
                break;
        }
        sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage("listener stopped\n")));
    }
    void add(const RefPtr<UpdateNodeXMLMsg>& update)
    {
        Lock lock(mutex);
        updates.push_back(update);
    }
    std::vector<uint64_t> sequences()
    {
        Lock lock(mutex);
        std::vector<uint64_t> out;
        for (const RefPtr<UpdateNodeXMLMsg>& u : updates)
            out.push_back(u->scene_sequence_num);
        return out;
    }

    const MasterListenerSettings settings;

private:
    ThreadMessageSink* sink;
    Mutex mutex;
    std::vector<RefPtr<UpdateNodeXMLMsg>> updates;
};

class IdleThread : public MessageableThread
{
public:
    void doRun() override
    {
        RefPtr<ThreadMessage> message;
        do
            getMessageQueue().dequeue(message);
        while (!dynamic_cast<KillThreadMessage*>(message.getPointer()));
    }
};

// The stand-in, installed for the life of the object (one at a time).
struct FakeNetwork
{
    FakeNetwork()
    {
        current = this;
        const NetworkRendering entries{&noop, &noop, &noSlave, &makeListener, &deliver,
                                       &makeDiscovery};
        setNetworkRendering(&entries);
    }
    ~FakeNetwork()
    {
        setNetworkRendering(nullptr);
        current = nullptr;
    }

    std::vector<RefPtr<RecordingListener>> madeListeners()
    {
        Lock lock(mutex);
        return listeners;
    }
    int madeDiscoveryListeners()
    {
        Lock lock(mutex);
        return discovery_listeners;
    }
    // Waits until n discovery listeners were made.
    bool waitForDiscoveryListeners(int n, double timeout_s = 30)
    {
        const double give_up = Clock::getMonotonicSeconds() + timeout_s;
        while (madeDiscoveryListeners() < n)
        {
            if (Clock::getMonotonicSeconds() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Waits for the n-th server.
    RefPtr<RecordingListener> waitForListener(size_t n, double timeout_s = 30)
    {
        const double give_up = Clock::getMonotonicSeconds() + timeout_s;
        while (madeListeners().size() < n)
        {
            if (Clock::getMonotonicSeconds() > give_up)
                return RefPtr<RecordingListener>();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return madeListeners()[n - 1];
    }

    static void noop() {}
    static int noSlave(const ArgumentParser&, const std::string&, const std::string&,
                       BlockingQueue<RefPtr<ThreadMessage>>&, ThreadMessageSink&)
    {
        return 1;
    }
    static RefPtr<MessageableThread> makeListener(const MasterListenerSettings& settings,
                                                  PrintOutput&, ThreadMessageSink& sink)
    {
        RefPtr<RecordingListener> listener(new RecordingListener(settings, sink));
        Lock lock(current->mutex);
        current->listeners.push_back(listener);
        return RefPtr<MessageableThread>(listener.getPointer());
    }
    static bool deliver(MessageableThread& thread, const RefPtr<UpdateNodeXMLMsg>& update)
    {
        RecordingListener* listener = dynamic_cast<RecordingListener*>(&thread);
        if (listener == nullptr)
            return false;
        listener->add(update);
        return true;
    }
    static RefPtr<MessageableThread> makeDiscovery(int, PrintOutput&)
    {
        Lock lock(current->mutex);
        ++current->discovery_listeners;
        return RefPtr<MessageableThread>(new IdleThread());
    }

    static FakeNetwork* current;
    Mutex mutex;
    std::vector<RefPtr<RecordingListener>> listeners;
    int discovery_listeners = 0;
};

FakeNetwork* FakeNetwork::current = nullptr;

// The left wall's albedo edited, with the dirty flags given (4 asks for a rebuild).
void editWall(LocalDriverRig& rig, double r, uint32_t flags = 0x1)
{
    Vestra::Lock lock(rig.root->getMutex());
    auto* node =
        static_cast<Vestra::SceneNodeMaterial*>(rig.root->findNode(Vestra::SceneNodeUID(102)));
    Vestra::Reference<Vestra::DiffuseMaterial> diffuse(new Vestra::DiffuseMaterial());
    diffuse->name = node->material->name;
    diffuse->albedo = new Vestra::ConstantWavelengthDependentParam(
        Vestra::Reference<Vestra::Spectrum>(new Vestra::RGBSpectrum(r, 0.1, 0.1, 1.0)));
    node->material = diffuse;
    node->setDirtyFlags(flags);
}

size_t updatesDone(LocalDriverRig& rig)
{
    size_t n = 0;
    for (UpdateDoneMessage* m : messagesOf<UpdateDoneMessage>(rig.sink))
        n += m->ok;
    return n;
}

// Posts an edit and waits until the driver has applied it (n updates done in all).
void updateAndWait(LocalDriverRig& rig, double r, size_t n, uint32_t flags = 0x1)
{
    editWall(rig, r, flags);
    rig.post(new UpdateNodeMessage());
    const double give_up = Clock::getMonotonicSeconds() + 30;
    while (updatesDone(rig) < n && Clock::getMonotonicSeconds() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(updatesDone(rig), n);
}

std::string textured(const std::string& texture)
{
    return driverrig::withNodes(
        smallBox(),
        "<material><uid>9000</uid><name>textured</name><diffuse><texture><path>" + texture +
            "</path></texture><albedo><texture><texture_index>0</texture_index></texture>"
            "</albedo></diffuse></material>");
}

} // namespace

// The slave scene: named by the process, in the cache's server folder; its checksum is XXH64
// with seed 1 as python3-xxhash computes it; it reads back as the graph it was written from; and
// it names exactly the files slaves will ask for.
TEST(NetworkMasterTest, TheSlaveSceneIsWrittenWithItsChecksumAndItsFiles)
{
    ExternalTool::ScratchDir dir;
    const std::string texture = dir.file("wall.png");
    FileUtils::copyFile(std::string(VESTRA_TEST_DATA_DIR) + "/graphics/pngjpeg/plain_rgb.png",
                        texture);
    LocalDriverRig rig(textured(texture));
    const std::string cache = dir.file("cache");
    std::string path;
    uint64_t checksum = 0;
    std::set<std::string> files;
    try
    {
        Vestra::Lock lock(rig.root->getMutex());
        NonNetworkDriver::writeSceneToDisk(dir.path(), cache, *rig.root, lock, path, checksum,
                                           files, nullptr);
    }
    catch (const Vestra::VestraException& e)
    {
        FAIL() << e.what();
    }
    EXPECT_EQ(path, cache + "/server_network_cache/scene_" + std::to_string(::getpid()) + ".vrs");
    const ExternalTool::Result hashed = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys, xxhash; print(xxhash.xxh64(open(sys.argv[1], "
        "'rb').read(), seed=1).intdigest())\" '" +
        path + "'");
    ASSERT_EQ(hashed.exit_status, 0) << hashed.output;
    EXPECT_EQ(StringUtils::toString(checksum) + "\n", hashed.output);
    EXPECT_EQ(checksum, FileChecksum::fileChecksum(path));
    // The cache's other folders are there too.
    EXPECT_TRUE(FileUtils::isDirectory(cache + "/client_network_cache"));

    // The texture and each mesh file written beside the scene: absolute paths, each there.
    std::set<std::string> meshes;
    for (const std::string& f : files)
    {
        EXPECT_EQ(f[0], '/') << f;
        EXPECT_TRUE(FileUtils::fileExists(f)) << f;
        if (f != texture)
            meshes.insert(f);
    }
    EXPECT_EQ(files.count(texture), 1u);
    EXPECT_EQ(meshes.size(), 4u);

    // Read back: every node of the graph, with its type; every node but the meshes written as
    // before, and the meshes named by the mesh files.
    Vestra::SceneParser parser;
    Vestra::SceneDirectories dirs;
    dirs.scene_directory = Vestra::String(FileUtils::getDirectory(path));
    dirs.settings_directory = Vestra::String(PlatformUtils::getResourceDirectoryPath());
    const Vestra::SceneNodeRootRef back =
        parser.parseSceneFile(Vestra::String(path), dirs, Vestra::String());
    back->loadDependencies(Vestra::String(path));
    std::string written;
    FileUtils::readEntireFile(path, written);
    size_t nodes = 0;
    for (auto n = rig.root->children_begin; n != rig.root->children_end; ++n, ++nodes)
    {
        const Vestra::SceneNode* other = back->findNode((*n)->getUID());
        if ((*n)->getUID() == Vestra::SceneNodeUID())
            continue; // the settings nodes are found by type
        ASSERT_NE(other, nullptr) << (*n)->getName().toStdString();
        EXPECT_EQ(other->getType(), (*n)->getType());
        if ((*n)->getType() != Vestra::SceneNodeType::Mesh)
        {
            EXPECT_EQ(other->writeXMLString().toStdString(),
                      (*n)->writeXMLString().toStdString());
        }
    }
    EXPECT_EQ(nodes, back->numChildren());
    for (const std::string& mesh : meshes)
    {
        EXPECT_NE(written.find("<path>" + mesh + "</path>"), std::string::npos) << mesh;
        EXPECT_EQ(mesh.rfind(cache + "/server_network_cache/meshes/mesh_", 0), 0u) << mesh;
    }
    // Nothing in it names the file or the process: a master started again writes the same
    // scene, which its slaves hold already.
    EXPECT_EQ(written.find("scene_" + std::to_string(::getpid())), std::string::npos);

    // A cache that cannot hold it: the failure's text, nothing written.
    const std::string blocked = dir.write("blocked", "a file where the cache would be");
    std::string text;
    try
    {
        Vestra::Lock lock(rig.root->getMutex());
        NonNetworkDriver::writeSceneToDisk(dir.path(), blocked, *rig.root, lock, path, checksum,
                                           files, nullptr);
    }
    catch (const Vestra::VestraException& e)
    {
        text = e.what();
    }
    EXPECT_NE(text, "");
}

// Two changed nodes make one "<update>" with a "<node_update>" block each, after its
// "<dirty_flags>" line; the document is well-formed XML.
TEST(NetworkMasterTest, AnUpdateOfTwoNodesIsOneDocumentWithTwoBlocks)
{
    LocalDriverRig rig(smallBox());
    std::string xml;
    {
        Vestra::Lock lock(rig.root->getMutex());
        rig.root->clearDirtyFlags();
        rig.root->findNode(Vestra::SceneNodeUID(102))->setDirtyFlags(0x1);
        rig.root->findNode(Vestra::SceneNodeUID(103))->setDirtyFlags(0x101);
        xml = NonNetworkDriver::makeNodeUpdateXML(*rig.root);
    }
    const std::string file = rig.dir.write("update.xml", xml);
    const ExternalTool::Result lint = ExternalTool::run("xmllint --noout '" + file + "' 2>&1");
    EXPECT_EQ(lint.exit_status, 0) << lint.output << xml;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    const pugi::xml_node update = doc.document_element();
    EXPECT_STREQ(update.name(), "update");
    std::vector<std::string> shape;
    std::set<std::string> flags_of_uid;
    std::string flags;
    for (pugi::xml_node c = update.first_child(); c; c = c.next_sibling())
    {
        shape.push_back(c.name());
        if (std::string(c.name()) == "dirty_flags")
            flags = c.child_value();
        else
            flags_of_uid.insert(std::string(c.first_child().child("uid").child_value()) + ":" +
                                flags);
    }
    EXPECT_EQ(shape, (std::vector<std::string>{"dirty_flags", "node_update", "dirty_flags",
                                               "node_update"}));
    EXPECT_EQ(flags_of_uid, (std::set<std::string>{"102:1", "103:257"}));
    EXPECT_EQ(xml.rfind("<update>\n", 0), 0u);
    EXPECT_EQ(xml.substr(xml.size() - 10), "</update>\n");
}

// A server started after three updates gets, oldest first and before any new one, the updates
// made after its scene was written: all three when the scene was written before them, none when
// it was written after (its scene holds them already). An update while no slave scene is
// written sends nothing and keeps nothing.
TEST(NetworkMasterTest, AServerStartedLateGetsTheUpdatesItsSceneDoesNotHold)
{
    FakeNetwork network;
    LocalDriverRig rig(smallBox(), {"-t", "1"});
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    rig.post(new StartRenderingMessage());
    ASSERT_TRUE(rig.waitForStatus(3));

    // Updates before any slave scene: nothing is sent or kept.
    updateAndWait(rig, 0.2, 1);
    EXPECT_TRUE(rig.driver->getUpdateHistory().empty());
    EXPECT_TRUE(network.madeListeners().empty());

    // Enabled: the scene is written now; the first server gets nothing.
    rig.post(new EnableNetworkRenderingMessage());
    const RefPtr<RecordingListener> first = network.waitForListener(1);
    ASSERT_TRUE(first.nonNull());
    EXPECT_TRUE(first->sequences().empty());
    const uint64_t written = first->settings.scene_sequence;

    // Disabled, then three updates: kept for later servers.
    rig.post(new DisableNetworkRenderingMessage());
    updateAndWait(rig, 0.3, 2);
    updateAndWait(rig, 0.4, 3);
    updateAndWait(rig, 0.5, 4);
    ASSERT_EQ(rig.driver->getUpdateHistory().size(), 3u);

    // Enabled again: the three, oldest first, then a new one.
    rig.post(new EnableNetworkRenderingMessage());
    const RefPtr<RecordingListener> second = network.waitForListener(2);
    ASSERT_TRUE(second.nonNull());
    updateAndWait(rig, 0.6, 5);
    const std::vector<uint64_t> got = second->sequences();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_GT(got[i], written);
        if (i > 0)
        {
            EXPECT_GT(got[i], got[i - 1]);
        }
        EXPECT_EQ(got[i], rig.driver->getUpdateHistory()[i]->scene_sequence_num);
    }
    EXPECT_EQ(second->settings.scene_file_path, first->settings.scene_file_path);

    // A rebuild writes the scene anew, holding every update so far: its server gets none of
    // the four.
    updateAndWait(rig, 0.7, 6, 0x1 | 0x4);
    const RefPtr<RecordingListener> third = network.waitForListener(3);
    ASSERT_TRUE(third.nonNull());
    EXPECT_GT(third->settings.scene_sequence, got.back());
    EXPECT_TRUE(third->sequences().empty());
    EXPECT_EQ(rig.driver->getUpdateHistory().size(), 4u);
    EXPECT_EQ(rig.stop(), 0);
    EXPECT_TRUE(rig.errors().empty());
}

// A master's server: made with the master's port, film, seed, scene and files, the settings'
// listen address and allowed hosts, and no local rendering for "-n m"; the discovery listener
// with it when the setting is on. A stop ends both; a resume of the stopped render rebuilds it and
// starts them again.
TEST(NetworkMasterTest, AMastersServerHasItsSettingsAndStopsWithTheRender)
{
    FakeNetwork network;
    LocalDriverRig rig(smallBox(), {"-t", "1", "-n", "m", "-p", "7781", "-seed", "33"}, true,
                       true, false);
    // Settings the driver reads again before the build.
    AppSettings settings = AppSettings::load(PlatformUtils::getResourceDirectoryPath(),
                                             rig.dir.path());
    settings.do_master_search_broadcast = true;
    settings.master_listen_address = "10.213.0.1";
    settings.master_allowed_hosts = {"10.213.0.2", "slave.local"};
    settings.save(rig.dir.file("settings.xml"));
    rig.post(new SettingsFileChanged());
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    rig.post(new StartRenderingMessage());
    const RefPtr<RecordingListener> listener = network.waitForListener(1);
    ASSERT_TRUE(listener.nonNull());
    ASSERT_TRUE(rig.waitForStatus(3));
    const MasterListenerSettings& s = listener->settings;
    EXPECT_EQ(s.port, 7781);
    EXPECT_EQ(s.film, rig.render_buffer->getFilm());
    EXPECT_EQ(s.seed, 33);
    EXPECT_FALSE(s.renders_locally);
    EXPECT_EQ(s.listen_address, "10.213.0.1");
    EXPECT_EQ(s.allowed_hosts, (std::vector<std::string>{"10.213.0.2", "slave.local"}));
    EXPECT_EQ(s.scene_file_path, rig.driver->getSceneFilePath());
    EXPECT_EQ(s.scene_checksum, FileChecksum::fileChecksum(s.scene_file_path));
    EXPECT_EQ(s.dependencies, rig.driver->getSceneDependencies());
    EXPECT_EQ(s.dependencies.size(), 4u); // the box's meshes
    EXPECT_EQ(rig.count("Starting threads... (num threads: 1)"), 0u);
    // The setting was read after the driver was made, so the discovery listener came with the
    // server.
    ASSERT_TRUE(network.waitForDiscoveryListeners(1));

    // Stopped: the server ends; resumed: rebuilt and served again.
    rig.post(new RenderControlMessage(RenderControlMessage::kStop));
    rig.post(new RenderControlMessage(RenderControlMessage::kResume));
    ASSERT_TRUE(network.waitForListener(2).nonNull());
    EXPECT_EQ(rig.count("listener stopped"), 1u);
    EXPECT_TRUE(network.waitForDiscoveryListeners(2));
    EXPECT_EQ(rig.stop(), 0);
    EXPECT_EQ(network.madeDiscoveryListeners(), 2);
    EXPECT_EQ(rig.count("listener stopped"), 2u);
    EXPECT_TRUE(rig.errors().empty()) << rig.errors()[0];
}

// At a halt the slaves are disconnected before the host hears of it, so that the film it saves
// holds all they sent; a scene that cannot be written is an error and starts no server.
TEST(NetworkMasterTest, AHaltEndsTheServerFirstAndAnUnwritableSceneStartsNone)
{
    {
        FakeNetwork network;
        LocalDriverRig rig(smallBox(), {"-t", "1", "-n", "wm", "-halt", "1"}, true, true, true);
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        rig.post(new StartRenderingMessage());
        ASSERT_TRUE(network.waitForListener(1).nonNull());
        ASSERT_TRUE(rig.sink.waitFor<HaltRequested>(1, 30.0));
        // The stop's line came before the halt.
        const std::vector<RefPtr<ThreadMessage>> all = rig.sink.ofType<ThreadMessage>();
        size_t stopped_at = all.size(), halt_at = all.size();
        for (size_t i = 0; i < all.size(); ++i)
        {
            if (const LogMessage* l = dynamic_cast<const LogMessage*>(all[i].getPointer()))
                if (l->msg == "listener stopped\n" && stopped_at == all.size())
                    stopped_at = i;
            if (dynamic_cast<const HaltRequested*>(all[i].getPointer()) && halt_at == all.size())
                halt_at = i;
        }
        EXPECT_LT(stopped_at, halt_at);
        EXPECT_FALSE(rig.driver->isServingSlaves());
        EXPECT_EQ(rig.stop(), 0);
    }
    {
        FakeNetwork network;
        LocalDriverRig rig(smallBox(), {"-t", "1", "-n", "m"}, true, true, false);
        FileUtils::deleteDirectoryRecursive(rig.dir.file("cache"));
        rig.dir.write("cache", "a file where the cache folder would be");
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        rig.post(new StartRenderingMessage());
        ASSERT_TRUE(rig.waitForStatus(3));
        EXPECT_EQ(rig.stop(), 0);
        ASSERT_EQ(rig.errors().size(), 1u);
        EXPECT_NE(rig.errors()[0].find("server_network_cache"), std::string::npos)
            << rig.errors()[0];
        EXPECT_TRUE(network.madeListeners().empty());
        EXPECT_FALSE(rig.driver->isSceneWritten());
    }
}
