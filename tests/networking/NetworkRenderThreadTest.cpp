// A network render on loopback, both ends real: the master's server over the film of a scene
// with two textures, and a slave that takes the scene and its files, renders it with one CPU
// thread, answers the frame requests, applies a live node update and ends at the disconnect.

#include "api/scene/SceneNodeRoot.h"
#include "driver/DriverThreadMessages.h"
#include "driver/RenderThreadGroup.h"
#include "foundation/FileUtils.h"
#include "foundation/LogMessage.h"
#include "foundation/StringUtils.h"
#include "networking/CachedFileName.h"
#include "networking/ClientRenderThread.h"
#include "networking/NetworkProtocol.h"
#include "tests/driver/DriverRig.h"
#include "tests/networking/MasterRig.h"
#include "tests/networking/SlaveRig.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

template <class T> std::vector<T*> messagesOf(rendertest::RecordingSink& sink)
{
    std::vector<T*> out;
    for (const RefPtr<ThreadMessage>& m : sink.ofType<T>())
        out.push_back(static_cast<T*>(m.getPointer()));
    return out;
}

std::string texturedMaterial(int uid, const std::string& texture)
{
    return "<material><uid>" + std::to_string(uid) + "</uid><name>textured " + std::to_string(uid) +
           "</name><diffuse><texture><path>" + texture +
           "</path></texture><albedo><texture><texture_index>0</texture_index></texture>"
           "</albedo></diffuse></material>";
}

// The Cornell box at 64 x 48 with its two blocks in textured materials.
std::string texturedBox(const std::string& texture_a, const std::string& texture_b)
{
    using driverrig::replaced;
    std::string box = driverrig::cornellBoxText();
    box = replaced(box, "<width>256</width>", "<width>64</width>");
    box = replaced(box, "<height>256</height>", "<height>48</height>");
    box = driverrig::withNodes(box,
                               texturedMaterial(110, texture_a) + texturedMaterial(111, texture_b));
    box = replaced(box, "<uid>101</uid>\n\t\t</materials>\n\t</model2>\n\t<model2>\n\t\t<uid>303",
                   "<uid>110</uid>\n\t\t</materials>\n\t</model2>\n\t<model2>\n\t\t<uid>303");
    box = replaced(box, "<uid>101</uid>\n\t\t</materials>\n\t</model2>\n\t<model2>\n\t\t<uid>304",
                   "<uid>111</uid>\n\t\t</materials>\n\t</model2>\n\t<model2>\n\t\t<uid>304");
    return box;
}

// The lines of log that are one of texts, in order, each run of equal lines as one.
std::vector<std::string> linesAmong(const std::vector<std::string>& log,
                                    const std::set<std::string>& texts)
{
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (texts.count(line) != 0 && (out.empty() || out.back() != line))
            out.push_back(line);
    return out;
}

// The lines with every line that starts with prefix cut to the prefix.
std::vector<std::string> withPrefixReplaced(const std::vector<std::string>& lines,
                                            const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        out.push_back(l.rfind(prefix, 0) == 0 ? prefix : l);
    return out;
}

} // namespace

TEST(NetworkRenderTest, ASlaveRendersTheMastersSceneAndItsFramesAreMerged)
{
    // The master: the scene and its textures in a folder of its own, its film from the scene.
    ExternalTool::ScratchDir master_dir;
    FileUtils::createDirIfDoesNotExist(master_dir.file("a"));
    FileUtils::createDirIfDoesNotExist(master_dir.file("b"));
    const std::string texture_a = master_dir.file("a/tex.png");
    const std::string texture_b = master_dir.file("b/tex.jpg");
    FileUtils::copyFile(std::string(VESTRA_TEST_DATA_DIR) + "/graphics/pngjpeg/plain_rgb.png",
                        texture_a);
    FileUtils::copyFile(std::string(VESTRA_TEST_DATA_DIR) + "/graphics/pngjpeg/rgb.jpg", texture_b);
    const std::string scene_text = texturedBox(texture_a, texture_b);
    driverrig::Rig master_scene(scene_text, master_dir.file("scene"));
    MasterBuffer& master_film = *master_scene.render_buffer->getFilm();

    NetworkingInstance networking;
    FastClock fast(10.0);
    LogLines master_log;
    rendertest::RecordingSink master_sink;
    ListenerOptions options;
    options.clock = &fast;
    const uint64_t scene_hash = FileChecksum::fileChecksum(master_scene.scene_path);
    RefPtr<ListenerThread> listener(new ListenerThread(0, master_scene.scene_path, scene_hash, 0,
                                                       master_film, 7, {texture_a, texture_b}, true,
                                                       master_log, master_sink, options));
    ThreadManager master_threads;
    master_threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
    for (int i = 0; i < 1000 && listener->getBoundPort() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(listener->getBoundPort(), 0);

    // The slave: the opening, the scene into its cache, the files of its nodes, its render.
    SlaveRig slave;
    RefPtr<MySocket> socket = slave.slave->connectToMaster("127.0.0.1", listener->getBoundPort());
    const SceneIdentity id = slave.slave->runOpening(*socket);
    EXPECT_EQ(id.hash, scene_hash);
    EXPECT_EQ(id.sequence_number, 0u);
    EXPECT_EQ(id.seed, 7 + 1000);
    const std::string cached = slave.slave->receiveScene(*socket, id.hash);
    std::string master_bytes, cached_bytes;
    FileUtils::readEntireFile(master_scene.scene_path, master_bytes);
    FileUtils::readEntireFile(cached, cached_bytes);
    EXPECT_EQ(cached_bytes, master_bytes);

    ExternalTool::ScratchDir slave_dir;
    driverrig::Rig slave_scene(cached_bytes, slave_dir.path());
    ASSERT_EQ(slave_scene.initialise(), std::nullopt);
    std::vector<Vestra::SceneNodeRef> nodes(slave_scene.root->children_begin,
                                            slave_scene.root->children_end);
    try
    {
        slave.slave->downloadAndRelinkDependencies(*socket, nodes, cached);
    }
    catch (const MySocketExcep& e)
    {
        FAIL() << e.what() << "\n" << StringUtils::join(slave.lines(), "\n");
    }
    // The textured materials now name the slave's copies.
    for (const auto& [uid, texture] :
         {std::make_pair(110, texture_a), std::make_pair(111, texture_b)})
    {
        Vestra::SceneNode* node = slave_scene.root->findNode(Vestra::SceneNodeUID(uid));
        ASSERT_NE(node, nullptr);
        const std::string xml = node->writeXMLString().toStdString();
        EXPECT_NE(xml.find("<path>" +
                           FileUtils::join(slave.sceneDir(), getCachedFilenameForPath(texture)) +
                           "</path>"),
                  std::string::npos)
            << xml;
        EXPECT_EQ(xml.find(texture), std::string::npos) << xml;
    }
    slave_scene.load();
    const int32_t seed = id.seed;
    slave_scene.build(&seed);
    // The build numbers the film's scene by the seed; the slave's film holds the master's.
    MasterBuffer& slave_film = slave_scene.driver->getFilm();
    {
        Lock image_lock(slave_film.imageMutex);
        Lock count_lock(slave_film.sampleCountMutex);
        slave_film.scene_sequence = id.sequence_number;
    }

    RenderThreadGroup group;
    rendertest::RecordingSink group_sink;
    rendertest::LockedPrintOutput group_log;
    group.setOutputs("install", slave.app.path(), &group_sink);
    group.start(*slave_scene.driver->getWorld(), 1, {}, seed, slave_scene.driver->getSettings(),
                slave_film, group_log);
    SlaveRender render{&group, slave_scene.driver.getPointer(), slave_scene.root.getPointer(),
                       cached};
    std::string slave_error;
    std::thread slave_loop(
        [&]
        {
            try
            {
                while (slave.slave->serveMasterMessage(*socket, socket->readUInt32(), render))
                {
                }
            }
            catch (const MySocketExcep& e)
            {
                slave_error = e.what();
            }
            catch (const Vestra::Exception& e)
            {
                slave_error = e.what();
            }
            socket->close();
        });

    // Frames arrive with a rate.
    const auto rated = [&]
    {
        for (ClientConnectedMessage* m : messagesOf<ClientConnectedMessage>(master_sink))
            if (m->samples_per_second > 0)
                return true;
        return false;
    };
    for (int i = 0; i < 3000 && !rated(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(rated());

    // A live update on the master: its film starts again at sequence 1, the slave applies the
    // node and renders on, and its frames of the new scene are merged.
    {
        Lock image_lock(master_film.imageMutex);
        Lock count_lock(master_film.sampleCountMutex);
        master_film.scene_sequence = 1;
        master_film.clearAll();
    }
    const std::string document = "<update>\n<dirty_flags>1</dirty_flags>\n<node_update>\n" +
                                 texturedMaterial(110, texture_b) + "\n</node_update>\n</update>\n";
    listener->addUpdateMessage(
        RefPtr<UpdateNodeXMLMsg>(new UpdateNodeXMLMsg(document, 1, {texture_b})));
    ASSERT_TRUE(slave.sink.waitFor<NodesUpdatedMessage>(1, 30.0));
    {
        Lock lock(slave_film.imageMutex);
        EXPECT_EQ(slave_film.scene_sequence, 1u);
    }
    const auto merged = [&]
    {
        Lock lock(master_film.sampleCountMutex);
        return master_film.getFullSampleTotal();
    };
    for (int i = 0; i < 3000 && merged() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(merged(), 0.0);

    // The stop: a last frame, the disconnect, the slave's end.
    master_threads.killThreadsBlocking();
    slave_loop.join();
    group.stop();
    EXPECT_EQ(slave_error, "");

    // The master's lines, each run of frames as one line "frame".
    const std::string address = "[::ffff:127.0.0.1]:" + std::to_string(socket->getLocalPort());
    // The last frame is received only when the render splatted since the frame before.
    std::vector<std::string> master_lines;
    bool stopping = false;
    for (const std::string& line : master_log.snapshot())
    {
        stopping = stopping || line == "Telling client to send last frame...";
        if (line.rfind("\tFrame received.", 0) == 0)
        {
            if (!stopping)
                master_lines.push_back("frame");
        }
        else if (line != "Receiving frame from " + address + " :")
            master_lines.push_back(line);
    }
    const std::vector<std::string> expected_master = {
        "Starting Render Master Server on port 0.",
        "Network slave connected from " + address,
        "Sending packed scene '" + master_scene.scene_path + "' to slave (" +
            std::to_string(master_bytes.size()) + " B)...",
        "Sending file '" + texture_a + "'...",
        "Sending file '" + texture_b + "'...",
        // The frames; the update's get-files exchange among them sends nothing, its file being
        // up to date.
        "frame",
        "Telling client to send last frame...",
        "Slave disconnected.",
        "Render Master Server terminated.",
    };
    EXPECT_EQ(linesAmong(master_lines,
                         std::set<std::string>(expected_master.begin(), expected_master.end())),
              expected_master)
        << StringUtils::join(master_log.snapshot(), "\n");
    EXPECT_EQ(master_log.count("Sending file '" + texture_a + "'..."), 1u);
    EXPECT_EQ(master_log.count("Sending file '" + texture_b + "'..."), 1u);

    // The slave's lines.
    const std::vector<std::string> slave_lines =
        withPrefixReplaced(slave.lines(), "\tFrame uploaded. (");
    const std::string saving = "Saving scene to '" + cached + "'...";
    const std::vector<std::string> opening = {
        "Connected to render master.",
        "Transferring scene from master (" + std::to_string(master_bytes.size()) + " B)...",
        "\tDone.",
        saving,
        "\tDone.",
        "Downloading dependencies.  num files to get: 2",
        "\tDownloading file '" + texture_a +
            "', size: " + std::to_string(FileUtils::getFileSize(texture_a)) + " B",
        "\t\tDone.",
        "\tDownloading file '" + texture_b +
            "', size: " + std::to_string(FileUtils::getFileSize(texture_b)) + " B",
        "\t\tDone.",
        "Done downloading node dependencies.",
        "Uploading frame:",
        "\tFrame uploaded. (",
    };
    ASSERT_GE(slave_lines.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(slave_lines.begin(), slave_lines.begin() + 13), opening);
    const std::vector<std::string> update = {"Downloading dependencies.  num files to get: 1",
                                             "\tFile '" + texture_b + "' is up-to-date.",
                                             "Done downloading node dependencies."};
    const auto at =
        std::search(slave_lines.begin(), slave_lines.end(), update.begin(), update.end());
    EXPECT_NE(at, slave_lines.end());
    EXPECT_EQ(slave_lines.back(), "\tFrame uploaded. (");
    EXPECT_TRUE(slave_scene.printed("Received Disconnect message."));

    // The host heard of the slave: connected without a rate, then with one, then gone.
    const std::vector<ClientConnectedMessage*> connected =
        messagesOf<ClientConnectedMessage>(master_sink);
    ASSERT_GE(connected.size(), 2u);
    EXPECT_EQ(connected[0]->samples_per_second, 0.f);
    EXPECT_EQ(connected[0]->slave_address, address);
    const std::vector<ClientDisconnectedMessage*> gone =
        messagesOf<ClientDisconnectedMessage>(master_sink);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0]->slave_address, address);
    EXPECT_TRUE(dynamic_cast<ClientDisconnectedMessage*>(
                    master_sink.ofType<ThreadMessage>().back().getPointer()) != nullptr);
}
