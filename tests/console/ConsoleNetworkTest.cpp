// The console's network roles on loopback, each program a process of its own: a working master
// or a master ("-n m", "-n wm", "-p") with slaves ("-n s -h"), the slave scene a master writes,
// and frames counted exactly by relays between the slaves and the master.

#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Clock.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"
#include "tests/console/ConsoleNetworkSupport.h"
#include "tests/networking/CountingRelay.h"
#include "tests/networking/FilmStatistics.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using consoletest::consoleCommand;
using consoletest::freePort;
using consoletest::lineText;
using consoletest::listensOn;
using consoletest::quoted;
using consoletest::Sandbox;

std::string allLines(const HelperProcess& p)
{
    return p.allText();
}

// The files of a folder, by name.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    if (!FileUtils::isDirectory(dir))
        return out;
    for (const std::string& f : FileUtils::getFilesInDir(dir))
        out.push_back(f);
    return out;
}

Vestra::SceneNodeRootRef parse(const std::string& path)
{
    Vestra::SceneParser parser;
    Vestra::SceneDirectories dirs;
    dirs.scene_directory = Vestra::String(FileUtils::getDirectory(path));
    dirs.settings_directory = Vestra::String(PlatformUtils::getResourceDirectoryPath());
    Vestra::SceneNodeRootRef root = parser.parseSceneFile(Vestra::String(path), dirs, Vestra::String());
    root->loadDependencies(Vestra::String(path));
    return root;
}

} // namespace

// A working master and a slave on loopback: the master listens on its port, writes its scene
// for the slave (which reads back as the master's graph, under the checksum the slave was told),
// and its image holds the slave's frames (counted by a relay) on top of samples of its own, so it
// renders more than it would alone; when it ends, the slave hears of it and waits for a master
// again. How many samples each side makes in its time depends on the machine's load, so the test
// judges the accounting, not the speed.
TEST(ConsoleNetworkTest, AWorkingMasterAndASlaveRenderMoreThanTheMasterAlone)
{
    NetworkingInstance networking;
    Sandbox master_box, slave_box;
    master_box.write("box.vrs", consoletest::cornellBoxText(64, 64));

    const int port = freePort();
    const std::string p = std::to_string(port);
    HelperProcess master(consoleCommand(master_box, {"box.vrs", "-n", "wm", "-p", p, "-t", "1",
                                                     "-halt", "10", "-vrio", "m.vri"}));
    ASSERT_GE(master.waitForLine("Starting Render Master Server on port " + p + ".", 30), 0)
        << allLines(master);
    EXPECT_TRUE(listensOn(port));
    CountingRelay relay("127.0.0.1", port);
    HelperProcess slave(consoleCommand(
        slave_box, {"-n", "s", "-h", "127.0.0.1:" + std::to_string(relay.getPort()), "-t", "3"}));
    ASSERT_GE(slave.waitForLine("Connected to render master.", 30), 0) << allLines(slave);
    ASSERT_GE(master.waitForLine("Network slave connected from [::ffff:127.0.0.1]:", 30), 0);

    EXPECT_EQ(master.finish(60), 0) << allLines(master);
    const int disconnected = slave.waitForLine("Received Disconnect message.", 30);
    ASSERT_GE(disconnected, 0) << allLines(slave);
    EXPECT_GE(slave.waitForLine("Waiting for a render master.", 10, (size_t)disconnected + 1), 0)
        << allLines(slave);
    ::kill(slave.getPid(), SIGINT);
    EXPECT_EQ(slave.finish(30), 130) << allLines(slave);

    // The scene the master wrote, named by its process.
    const std::string scene = master_box.appData() + "/cache/server_network_cache/scene_" +
                              std::to_string(master.getPid()) + ".vrs";
    ASSERT_TRUE(FileUtils::fileExists(scene)) << allLines(master);
    // The slave keeps it under the checksum the master sent, which is python3-xxhash's XXH64
    // (seed 1) of the file.
    const ExternalTool::Result hashed = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys, xxhash; print(xxhash.xxh64(open(sys.argv[1], "
        "'rb').read(), seed=1).intdigest())\" " +
        quoted(scene));
    ASSERT_EQ(hashed.exit_status, 0) << hashed.output;
    const std::string cached = slave_box.appData() + "/cache/client_network_cache/" +
                               hashed.output.substr(0, hashed.output.size() - 1) + ".vrs";
    EXPECT_TRUE(FileUtils::fileExists(cached))
        << StringUtils::join(filesIn(slave_box.appData() + "/cache/client_network_cache"), " ");
    // It reads back as the master's graph: the same nodes, each but the meshes written alike.
    const Vestra::SceneNodeRootRef original = parse(master_box.file("box.vrs"));
    const Vestra::SceneNodeRootRef written = parse(scene);
    ASSERT_EQ(written->numChildren(), original->numChildren());
    for (size_t i = 0; i < original->numChildren(); ++i)
    {
        const Vestra::SceneNode& a = *original->children_begin[i];
        const Vestra::SceneNode& b = *written->children_begin[i];
        EXPECT_EQ(a.getType(), b.getType()) << i;
        if (a.getType() != Vestra::SceneNodeType::Mesh)
        {
            EXPECT_EQ(a.writeXMLString().toStdString(), b.writeXMLString().toStdString());
        }
    }

    // The slave's frames reached the master's image, on top of samples of the master's own: the
    // image holds more than the relay passed, so the master rendered too. The slave renders on
    // three threads to the master's one, so an image of the master's samples alone would mostly
    // hold fewer than the relay passed.
    EXPECT_EQ(relay.error(), "");
    LayerBuffers layers;
    VriHeader together;
    VriIO::read(master_box.file("m.vri"), layers, together);
    const uint64_t from_slave = relay.fullSamples();
    RecordProperty("samples_from_the_slave", std::to_string(from_slave));
    RecordProperty("samples_with_a_slave", std::to_string(together.sample_count));
    EXPECT_GT(from_slave, 0u) << allLines(slave) << allLines(master);
    EXPECT_GT(together.sample_count, (double)from_slave) << allLines(master);
}

// A master renders nothing itself ("Starting threads" never appears) and its image still fills
// with its slave's samples; two masters of one user on one machine write two slave scenes,
// each named by its process.
TEST(ConsoleNetworkTest, AMasterRendersThroughItsSlaveAndTwoMastersWriteTwoScenes)
{
    Sandbox master_box, slave_box;
    master_box.write("box.vrs", consoletest::cornellBoxText(64, 64));
    const std::string p = std::to_string(freePort());
    const std::string q = std::to_string(freePort());
    HelperProcess first(consoleCommand(master_box, {"box.vrs", "-n", "m", "-p", p, "-halt", "4",
                                                    "-vrio", "m.vri"}));
    HelperProcess second(consoleCommand(master_box, {"box.vrs", "-n", "m", "-p", q, "-halt",
                                                     "3", "-vrio", "n.vri"}));
    ASSERT_GE(first.waitForLine("Starting Render Master Server on port " + p + ".", 30), 0)
        << allLines(first);
    HelperProcess slave(
        consoleCommand(slave_box, {"-n", "s", "-h", "127.0.0.1:" + p, "-t", "1"}));
    EXPECT_EQ(first.finish(60), 0) << allLines(first);
    EXPECT_EQ(second.finish(60), 0) << allLines(second);
    ::kill(slave.getPid(), SIGINT);
    slave.finish(30);

    EXPECT_TRUE(first.linesContaining("Starting threads").empty()) << allLines(first);
    LayerBuffers layers;
    VriHeader header;
    VriIO::read(master_box.file("m.vri"), layers, header);
    EXPECT_GT(header.sample_count, 0.0) << allLines(first) << allLines(slave);

    const std::string dir = master_box.appData() + "/cache/server_network_cache";
    std::set<std::string> scenes;
    for (const std::string& f : filesIn(dir))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".vrs")
            scenes.insert(f);
    EXPECT_EQ(scenes, (std::set<std::string>{"scene_" + std::to_string(first.getPid()) + ".vrs",
                                              "scene_" + std::to_string(second.getPid()) +
                                                  ".vrs"}));
}

namespace
{

enum class Fault
{
    none,
    cut_mid_frame, // the first relay cuts its slave's connection in the middle of a frame
    killed_slave,  // the second slave is SIGKILLed while it renders
};

class ConsoleExactFramesTest : public testing::TestWithParam<Fault>
{
};

} // namespace

// A master ("-n m") with two slaves behind counting relays: the sample total of its final raw
// image is exactly what the relays passed, whatever happens to one connection, and its image is
// an estimate of the local render of as many samples (the mean per sample within 4 standard
// errors).
TEST_P(ConsoleExactFramesTest, TheMastersRawImageHoldsExactlyTheFramesPassed)
{
    const Fault fault = GetParam();
    NetworkingInstance networking;
    Sandbox master_box, slave_a, slave_b;
    const std::string scene_text = consoletest::cornellBoxText(64, 64);
    master_box.write("box.vrs", scene_text);
    const int port = freePort();
    HelperProcess master(consoleCommand(master_box, {"box.vrs", "-n", "m", "-p",
                                                     std::to_string(port), "-halt", "5", "-vrio",
                                                     "m.vri"}));
    ASSERT_GE(master.waitForLine("Starting Render Master Server on port", 30), 0)
        << allLines(master);
    CountingRelay relay_a("127.0.0.1", port), relay_b("127.0.0.1", port);
    HelperProcess a(consoleCommand(
        slave_a, {"-n", "s", "-h", "127.0.0.1:" + std::to_string(relay_a.getPort()), "-t", "1"}));
    HelperProcess b(consoleCommand(
        slave_b, {"-n", "s", "-h", "127.0.0.1:" + std::to_string(relay_b.getPort()), "-t", "1"}));

    // Both slaves' frames come (the first at 2 s); then the fault.
    const double give_up = Clock::getMonotonicSeconds() + 20;
    while ((relay_a.fullSamples() == 0 || relay_b.fullSamples() == 0) &&
           Clock::getMonotonicSeconds() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(relay_a.fullSamples(), 0u) << allLines(a) << allLines(master);
    ASSERT_GT(relay_b.fullSamples(), 0u) << allLines(b) << allLines(master);
    if (fault == Fault::cut_mid_frame)
        relay_a.cutNextFrame();
    else if (fault == Fault::killed_slave)
        ::kill(b.getPid(), SIGKILL);

    EXPECT_EQ(master.finish(60), 0) << allLines(master);
    ::kill(a.getPid(), SIGINT);
    ::kill(b.getPid(), SIGINT);
    a.finish(30);
    b.finish(30);
    EXPECT_EQ(relay_a.error(), "");
    EXPECT_EQ(relay_b.error(), "");

    LayerBuffers layers;
    VriHeader header;
    VriIO::read(master_box.file("m.vri"), layers, header);
    const uint64_t passed = relay_a.fullSamples() + relay_b.fullSamples();
    EXPECT_EQ(header.sample_count, (double)passed) << allLines(master);
    if (fault != Fault::none)
    {
        EXPECT_FALSE(master.linesContaining("Dropping connection to slave.").empty())
            << allLines(master);
        EXPECT_EQ(master.finish(), 0);
    }

    // The mean per sample against a local render of exactly as many samples.
    const uint32_t image_width = layers.layers[0].image.width();
    const filmstats::FilmImage remote = filmstats::imageOf(
        layers, header.sample_count, (image_width / header.supersample_factor - 64) / 2, 64, 64);
    const filmstats::FilmImage local =
        filmstats::renderLocally(scene_text, 9173, (uint64_t)header.sample_count, 4);
    double diff, sigma;
    filmstats::differenceAndError(remote, local, 8, diff, sigma);
    ASSERT_GT(sigma, 0);
    EXPECT_LE(std::fabs(diff), 4.0 * sigma) << "difference " << diff << ", sigma " << sigma;
}

INSTANTIATE_TEST_SUITE_P(Faults, ConsoleExactFramesTest,
                         testing::Values(Fault::none, Fault::cut_mid_frame, Fault::killed_slave),
                         [](const testing::TestParamInfo<Fault>& info)
                         {
                             return info.param == Fault::none          ? std::string("None")
                                    : info.param == Fault::cut_mid_frame ? std::string("CutMidFrame")
                                                                       : std::string("KilledSlave");
                         });
