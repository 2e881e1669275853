// The slave's connection loop as a thread: the real render master's server over a film, or a
// scripted master, and the slave's ClientRenderThread under a ThreadManager as the network
// client driver holds it.

#include "driver/AppSettings.h"
#include "driver/ProgramArguments.h"
#include "foundation/Clock.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadManager.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "networking/ClientDiscoveryPacketSender.h"
#include "networking/ClientRenderThread.h"
#include "networking/DiscoveryPacketListener.h"
#include "networking/UDPSocket.h"
#include "networking/MasterDiscoveredMessage.h"
#include "networking/NetworkProtocol.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "tests/driver/DriverRig.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/MasterRig.h"
#include "tests/networking/SlaveRig.h"
#include "tests/networking/ProcNet.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A slave asks for the OpenCL runtime on its own thread, and PoCL's compiler (LLVM) puts an
// alternate signal stack of its own on that thread, which AddressSanitizer would unmap as its own
// when the thread ends: the sanitizer keeps to the signal stack it finds.
extern "C" const char* __asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace
{

// Records every message; the first line equal to fail_at is recorded and then answered with an
// allocation failure, as a short allocation anywhere below the slave would answer.
class InjectingSink : public rendertest::RecordingSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        rendertest::RecordingSink::handleMessage(msg);
        const LogMessage* log = dynamic_cast<const LogMessage*>(msg.getPointer());
        if (log && !fail_at.empty() && log->msg == fail_at + "\n" && !failed.exchange(true))
            throw std::bad_alloc();
    }

    std::string fail_at; // set before the slave starts
    std::atomic<bool> failed{false};
};

// A slave thread with an application-data folder of its own, its lines recorded.
struct LoopRig
{
    explicit LoopRig(const std::vector<std::string>& options, double back_off_s = 0.2)
        : sobol_loaded_here(getSobolDirectionNumbers() == nullptr)
    {
        // The engine's first initialiseGlobals loads the Sobol tables the cameras need; the
        // tests load only those, as the render-driver tests do.
        if (sobol_loaded_here)
            SobolTestSupport::ensureLoaded();
        std::vector<std::string> argv = {"vestra", "-n", "s"};
        argv.insert(argv.end(), options.begin(), options.end());
        slave = new ClientRenderThread(PlatformUtils::getResourceDirectoryPath(), app.path(),
                                       parseArgs(argv), sink, back_off_s);
    }
    ~LoopRig()
    {
        stop();
        slave = RefPtr<ClientRenderThread>();
        if (sobol_loaded_here)
            freeSobolDirectionNumbers();
    }

    static ArgumentParser parseArgs(const std::vector<std::string>& argv)
    {
        return parseProgramArguments(argv);
    }

    void launch() { threads.addThread(RefPtr<MessageableThread>(slave.getPointer())); }
    // Seconds that killing and joining took.
    double stop()
    {
        const double t0 = Clock::getMonotonicSeconds();
        threads.killThreadsBlocking();
        return Clock::getMonotonicSeconds() - t0;
    }

    std::vector<std::string> lines() { return logLines(sink); }
    size_t count(const std::string& line)
    {
        size_t n = 0;
        for (const std::string& l : lines())
            n += l == line;
        return n;
    }
    // Waits up to timeout_s for n lines equal to line.
    bool waitFor(const std::string& line, double timeout_s, size_t n = 1)
    {
        const double give_up = Clock::getMonotonicSeconds() + timeout_s;
        while (count(line) < n)
        {
            if (Clock::getMonotonicSeconds() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The lines from the first "Waiting for a render master." on, without the transfer and file
    // lines in between, which other tests check.
    std::vector<std::string> loopLines(const std::set<std::string>& texts_or_prefixes)
    {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            for (const std::string& t : texts_or_prefixes)
                if (l.rfind(t, 0) == 0)
                {
                    out.push_back(l);
                    break;
                }
        return out;
    }

    bool sobol_loaded_here;
    NetworkingInstance networking;
    ExternalTool::ScratchDir app;
    InjectingSink sink;
    RefPtr<ClientRenderThread> slave;
    ThreadManager threads;
};

std::string smallBox(int size);
uint64_t hashOf(const std::string& bytes);

// The slave's lines about its OpenCL devices while it serves a frame of a small scene.
std::vector<std::string> openCLLinesOfARender(LoopRig& rig, FakeMaster& master)
{
    const std::string scene = smallBox(16);
    rig.launch();
    master.accept();
    master.serveOpening(SceneIdentity{hashOf(scene), 0, 1007}, scene);
    EXPECT_TRUE(master.readGetFiles().empty());
    master.requestFrame(); // the preparation is over: the render runs
    EXPECT_LT(rig.stop(), 0.5);
    return rig.loopLines({"Disabling GPU rendering", "Failed selecting"});
}

std::string smallBox(int size)
{
    return driverrig::cornellBoxOfSize(size);
}

uint64_t hashOf(const std::string& bytes)
{
    ExternalTool::ScratchDir dir;
    return FileChecksum::fileChecksum(dir.write("x", bytes));
}

} // namespace

TEST(SlaveLoopTest, MasterHostAndPortFromTheArguments)
{
    struct Case
    {
        std::vector<std::string> options;
        std::string host;
        int port;
    };
    const Case cases[] = {
        {{}, "", 7777},
        {{"-h", "10.0.0.1"}, "10.0.0.1", 7777},
        {{"-h", "10.0.0.1:8000"}, "10.0.0.1", 8000},
        {{"-h", "[::1]:8001"}, "::1", 8001},
        {{"-h", "master.local:0"}, "master.local", 7777},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> argv = {"vestra", "-n", "s"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string host;
        int port = -1;
        getMasterHostAndPort(LoopRig::parseArgs(argv), host, port);
        EXPECT_EQ(host, c.host) << (c.options.empty() ? "" : c.options[1]);
        EXPECT_EQ(port, c.port) << (c.options.empty() ? "" : c.options[1]);
    }
}

TEST(SlaveLoopTest, ARefusedConnectLogsNoTerminationAndBacksOff)
{
    // A port nobody listens on: taken and released.
    int port;
    {
        FakeMaster closed;
        port = closed.getPort();
    }
    LoopRig rig({"-h", "127.0.0.1:" + std::to_string(port)}, 0.3);
    const double t0 = Clock::getMonotonicSeconds();
    rig.launch();
    const std::string attempt =
        "Attempting to connect to render master at 127.0.0.1, port " + std::to_string(port) + "...";
    ASSERT_TRUE(rig.waitFor(attempt, 10.0, 2));
    const double between = Clock::getMonotonicSeconds() - t0;
    EXPECT_GE(between, 0.3);
    EXPECT_LT(rig.stop(), 0.5);
    const std::vector<std::string> lines = rig.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Waiting for a render master.");
    EXPECT_EQ(lines[1], attempt);
    EXPECT_EQ(lines[2].rfind("Connection Exception: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "Waiting for a render master.");
    EXPECT_EQ(rig.count("Connection to render master terminated."), 0u);
}

TEST(SlaveLoopTest, ASceneThatFailsToParseIsRecordedAndRefusedLater)
{
    const std::string broken = "<scene><renderer_settings><width>oops</width>";
    const SceneIdentity id{hashOf(broken), 0, 1007};
    FakeMaster master;
    LoopRig rig({"-h", "127.0.0.1:" + std::to_string(master.getPort())}, 0.2);
    rig.launch();

    // First offer: the scene is taken and fails to parse.
    master.accept();
    master.serveOpening(id, broken);
    ASSERT_TRUE(rig.waitFor("Connection to render master terminated.", 10.0));
    const std::string* recorded = rig.slave->getRecordedFailure(id.hash);

    // Second offer of the same scene: refused after the opening, nothing transferred.
    master.socket = RefPtr<MySocket>();
    master.accept();
    master.serveOpeningToTheOffer(id);
    // The slave closes without answering the offer.
    bool closed = false;
    try
    {
        master.socket->readUInt32();
    }
    catch (const MySocketExcep&)
    {
        closed = true;
    }
    EXPECT_TRUE(closed);
    ASSERT_TRUE(rig.waitFor("Connection to render master terminated.", 10.0, 2));
    EXPECT_LT(rig.stop(), 0.5);

    ASSERT_NE(recorded, nullptr);
    const std::string parse_message = *recorded;
    const std::vector<std::string> got = rig.loopLines(
        {"Waiting", "Attempting", "Connected", "Scene Parser", "Vestra", "Connection"});
    const std::string attempt = "Attempting to connect to render master at 127.0.0.1, port " +
                                std::to_string(master.getPort()) + "...";
    const std::vector<std::string> expected = {
        "Waiting for a render master.",
        attempt,
        "Connected to render master.",
        "Scene Parser Exception: " + parse_message,
        "Connection to render master terminated.",
        "Waiting for a render master.",
        attempt,
        "Connected to render master.",
        "Vestra Driver Exception: Already failed loading this scene before, abandoning load.  "
        "Previous error message: " +
            parse_message,
        "Connection to render master terminated.",
    };
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
}

TEST(SlaveLoopTest, KillEndsTheThreadFromEveryState)
{
    // How far the master takes the slave before the kill.
    enum Stage
    {
        no_master, // no "-h", nothing discovered
        back_off,  // after a refused connect
        opening,   // the master has read the hello and says nothing
        transfer,  // a tenth of the scene sent
        files,     // the get-files request read and left unanswered
        render,    // a frame served, the render running
    };
    const struct
    {
        const char* name;
        Stage stage;
    } cases[] = {
        {"waiting without a master", no_master},
        {"back-off", back_off},
        {"opening", opening},
        {"scene transfer", transfer},
        {"preparation", files},
        {"render", render},
    };
    const std::string textured = driverrig::withNodes(
        smallBox(16), "<material><uid>9000</uid><name>textured</name><diffuse><texture><path>"
                      "tex.png</path></texture><albedo><texture><texture_index>0</texture_index>"
                      "</texture></albedo></diffuse></material>");
    for (const auto& c : cases)
    {
        const std::string scene = c.stage == files ? textured : smallBox(16);
        const SceneIdentity id{hashOf(scene), 0, 1007};
        FakeMaster master;
        std::vector<std::string> options = {"-t", "1"};
        if (c.stage != no_master)
            options.insert(
                options.end(),
                {"-h", "127.0.0.1:" + std::to_string(c.stage == back_off ? 1 : master.getPort())});
        LoopRig rig(options, 60.0);
        rig.launch();
        if (c.stage == opening)
        {
            master.accept();
            EXPECT_EQ(master.socket->readUInt32(), NetworkProtocol::hello) << c.name;
        }
        else if (c.stage == transfer)
        {
            master.accept();
            master.serveOpeningToTheOffer(id);
            EXPECT_EQ(master.socket->readUInt32(), 0u) << c.name;
            master.socket->writeUInt64(scene.size());
            master.socket->writeData(scene.data(), scene.size() / 10);
            ASSERT_TRUE(rig.waitFor("Transferring scene from master (" +
                                        std::to_string(scene.size()) + " B)...",
                                    10.0));
        }
        else if (c.stage == files || c.stage == render)
        {
            master.accept();
            master.serveOpening(id, scene);
            EXPECT_EQ(master.readGetFiles().size(), c.stage == files ? 1u : 0u) << c.name;
            if (c.stage == render)
                master.requestFrame();
        }
        else if (c.stage == back_off)
        {
            // The refused connect's line: the back-off follows it.
            for (int i = 0; i < 2000 && rig.loopLines({"Connection Exception: "}).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(rig.loopLines({"Connection Exception: "}).size(), 1u) << c.name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(rig.stop(), 0.5) << c.name;
    }
}

TEST(SlaveLoopTest, ASlaveRendersForTheMasterAndTakesTheCachedSceneOnReconnect)
{
    ExternalTool::ScratchDir master_dir;
    driverrig::Rig master_scene(smallBox(64), master_dir.path());
    MasterBuffer& master_film = *master_scene.render_buffer->getFilm();
    const uint64_t scene_hash = FileChecksum::fileChecksum(master_scene.scene_path);

    LoopRig rig({"-t", "2"}, 0.2);
    LogLines master_log;
    rendertest::RecordingSink master_sink;
    for (int connection = 0; connection < 2; ++connection)
    {
        RefPtr<ListenerThread> listener(new ListenerThread(0, master_scene.scene_path, scene_hash,
                                                           0, master_film, 7, {}, true, master_log,
                                                           master_sink));
        ThreadManager master_threads;
        master_threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
        for (int i = 0; i < 1000 && listener->getBoundPort() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(listener->getBoundPort(), 0);
        if (connection == 0)
            rig.launch();
        rig.slave->getMessageQueue().enqueue(RefPtr<ThreadMessage>(
            new MasterDiscoveredMessage("127.0.0.1", listener->getBoundPort())));

        // Frames of this connection arrive.
        double start_total;
        {
            Lock image_lock(master_film.imageMutex);
            Lock count_lock(master_film.sampleCountMutex);
            start_total = master_film.getFullSampleTotal();
        }
        const double give_up = Clock::getMonotonicSeconds() + 20.0;
        while (true)
        {
            {
                Lock image_lock(master_film.imageMutex);
                Lock count_lock(master_film.sampleCountMutex);
                if (master_film.getFullSampleTotal() >= start_total + 4.0 * 72 * 72)
                    break;
            }
            ASSERT_LT(Clock::getMonotonicSeconds(), give_up)
                << StringUtils::join(rig.lines(), "\n") << "\nmaster:\n"
                << StringUtils::join(master_log.snapshot(), "\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        master_threads.killThreadsBlocking(); // the master disconnects with 3008
        ASSERT_TRUE(rig.waitFor("Received Disconnect message.", 10.0, connection + 1))
            << StringUtils::join(rig.lines(), "\n") << "\nmaster:\n"
            << StringUtils::join(master_log.snapshot(), "\n");
        ASSERT_TRUE(rig.waitFor("Waiting for a render master.", 10.0, connection + 2));
    }
    EXPECT_LT(rig.stop(), 0.5);
    // The slave's role bent the scene's settings: the master saves the images, and passes
    // render at full resolution.
    ASSERT_NE(rig.slave->getSceneRoot(), nullptr);
    const Vestra::SceneNodeRef settings_node = rig.slave->getSceneRoot()->getRenderSettings();
    const auto* settings =
        dynamic_cast<const Vestra::SceneNodeRenderSettings*>(settings_node.getPointer());
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->image_save_period.is_set);
    EXPECT_EQ(settings->image_save_period.value, 100000000.0);
    EXPECT_TRUE(settings->save_images_on_close.is_set);
    EXPECT_FALSE(settings->save_images_on_close.value);
    EXPECT_TRUE(settings->write_aperture_preview.is_set);
    EXPECT_FALSE(settings->write_aperture_preview.value);
    EXPECT_TRUE(settings->progressive_preview.is_set);
    EXPECT_FALSE(settings->progressive_preview.value);
    EXPECT_TRUE(settings->gpu.is_set);
    EXPECT_FALSE(settings->gpu.value);
    ASSERT_NE(rig.slave->getFilm(), nullptr);
    EXPECT_FALSE(rig.slave->getFilm()->isProgressive());
    EXPECT_EQ(rig.count("Scene already present on slave."), 1u);
    EXPECT_EQ(rig.count("Connection to render master terminated."), 0u)
        << StringUtils::join(rig.lines(), "\n");
    EXPECT_EQ(rig.count("Disabling GPU rendering: No OpenCL devices selected.") +
                  rig.count("Disabling GPU rendering: Failed to initialise OpenCL.") +
                  rig.count("Disabling GPU rendering: No OpenCL devices found."),
              2u);
    // Every sample the slave rendered reached the master's film with its image.
    Lock image_lock(master_film.imageMutex);
    Lock count_lock(master_film.sampleCountMutex);
    EXPECT_GT(master_film.getFullSampleTotal(), 0.0);
}

TEST(SlaveLoopTest, FailuresOfARenderEndTheConnectionAndOnlySceneFailuresAreRecorded)
{
    struct Case
    {
        const char* name;
        std::string scene;
        bool render_first; // the master waits for a frame, then drops the connection
        std::string first_line_prefix;
        bool recorded;
        std::string fail_at = ""; // the slave's line that an allocation failure answers
    };
    using driverrig::replaced;
    const Case cases[] = {
        {"connection lost mid-render", smallBox(16), true, "Connection Exception: ", false},
        {"film the render driver refuses",
         replaced(smallBox(16), "<width>16</width>", "<width>100000</width>"), false,
         "Vestra Driver Exception: ", true},
        {"out of memory in the preparation", smallBox(16), false,
         "Vestra Driver Exception: Memory allocation failed.", false,
         "Done downloading node dependencies."},
    };
    for (const Case& c : cases)
    {
        const SceneIdentity id{hashOf(c.scene), 3, 1007};
        FakeMaster master;
        LoopRig rig({"-h", "127.0.0.1:" + std::to_string(master.getPort()), "-t", "1"}, 60.0);
        rig.sink.fail_at = c.fail_at;
        rig.launch();
        master.accept();
        master.serveOpening(id, c.scene);
        EXPECT_TRUE(master.readGetFiles().empty()) << c.name;
        if (c.render_first)
        {
            const FakeMaster::Frame frame = master.requestFrame();
            EXPECT_EQ(frame.sequence, frame.full_samples == 0 ? 0u : 3u) << c.name;
            master.socket->close();
        }
        ASSERT_TRUE(rig.waitFor("Connection to render master terminated.", 20.0))
            << c.name << "\n"
            << StringUtils::join(rig.lines(), "\n");
        EXPECT_LT(rig.stop(), 0.5) << c.name;
        const std::vector<std::string> lines = rig.lines();
        const auto end = std::find(lines.begin(), lines.end(),
                                   std::string("Connection to render master terminated."));
        ASSERT_NE(end, lines.begin());
        EXPECT_EQ((end - 1)->rfind(c.first_line_prefix, 0), 0u) << c.name << ": " << *(end - 1);
        if (!c.fail_at.empty())
        {
            ASSERT_GE(end - lines.begin(), 2);
            EXPECT_EQ(*(end - 2), c.fail_at) << c.name;
        }
        EXPECT_EQ(rig.slave->getRecordedFailure(id.hash) != nullptr, c.recorded) << c.name;
        if (c.recorded)
        {
            EXPECT_EQ("Vestra Driver Exception: " + *rig.slave->getRecordedFailure(id.hash),
                      *(end - 1))
                << c.name;
        }
    }
}

// A node update from a master empties the failure record: a scene that failed before is taken
// and tried again at its next offer, not refused.
TEST(SlaveLoopTest, ANodeUpdateEmptiesTheFailureRecord)
{
    const std::string broken = "<scene><renderer_settings><width>oops</width>";
    const SceneIdentity failing{hashOf(broken), 0, 1007};
    const std::string good = smallBox(16);
    const SceneIdentity working{hashOf(good), 0, 2007};
    FakeMaster master;
    LoopRig rig({"-h", "127.0.0.1:" + std::to_string(master.getPort()), "-t", "1"}, 0.2);
    rig.launch();

    master.accept();
    master.serveOpening(failing, broken);
    ASSERT_TRUE(rig.waitFor("Connection to render master terminated.", 10.0));
    ASSERT_NE(rig.slave->getRecordedFailure(failing.hash), nullptr);

    // Another scene renders and gets a node update without documents.
    master.socket = RefPtr<MySocket>();
    master.accept();
    master.serveOpening(working, good);
    EXPECT_TRUE(master.readGetFiles().empty());
    master.send(WireBytes().u32(NetworkProtocol::node_updates).u64(5).u64(0));
    EXPECT_TRUE(master.readGetFiles().empty());
    master.socket->writeUInt32(NetworkProtocol::disconnect);
    ASSERT_TRUE(rig.waitFor("Received Disconnect message.", 10.0));

    // The failed scene is offered again: taken from the cache and parsed again.
    master.socket = RefPtr<MySocket>();
    master.accept();
    master.serveOpening(failing, broken);
    ASSERT_TRUE(rig.waitFor("Connection to render master terminated.", 10.0, 2));
    EXPECT_LT(rig.stop(), 0.5);
    const std::vector<std::string> parse_lines = rig.loopLines({"Scene Parser Exception: "});
    EXPECT_EQ(parse_lines.size(), 2u);
    EXPECT_EQ(rig.loopLines({"Vestra Driver Exception: Already failed"}).size(), 0u);
    EXPECT_EQ(rig.count("Scene already present on slave."), 1u);
}

// With the installed PoCL device: a slave whose settings select no device says so once per
// render; one that selects the device says nothing.
TEST(PoCLSlaveTest, TheDeviceLinesOfAPreparation)
{
    RefPtr<OpenCL> open_cl = getGlobalOpenCL();
    ASSERT_NE(open_cl.getPointer(), nullptr);
    ASSERT_FALSE(open_cl->getDevices().empty());
    const OpenCLDevice& device = *open_cl->getDevices()[0];
    for (const bool select : {false, true})
    {
        FakeMaster master;
        LoopRig rig({"-h", "127.0.0.1:" + std::to_string(master.getPort()), "-t", "1"}, 60.0);
        if (select)
        {
            AppSettings settings =
                AppSettings::load(PlatformUtils::getResourceDirectoryPath(), rig.app.path());
            Vestra::OpenCLDeviceInfo info;
            info.device_name = Vestra::String(device.name);
            info.vendor_name = Vestra::String(device.vendor_name);
            info.id = (int64_t)device.index;
            settings.selected_opencl_devices = {info};
            settings.save(rig.app.file("settings.xml"));
        }
        const std::vector<std::string> expected =
            select
                ? std::vector<std::string>{}
                : std::vector<std::string>{"Disabling GPU rendering: No OpenCL devices selected."};
        EXPECT_EQ(openCLLinesOfARender(rig, master), expected) << select;
    }
}

// Run with OCL_ICD_VENDORS naming an empty folder (the test script's run without OpenCL drivers):
// the loader finds no driver and the slave renders on the CPU, saying why.
TEST(SlaveWithoutOpenCLDriversTest, ThePreparationSaysOpenCLDidNotStart)
{
    const char* vendors = std::getenv("OCL_ICD_VENDORS");
    if (vendors == nullptr || !FileUtils::isDirectory(vendors))
        GTEST_SKIP() << "needs OCL_ICD_VENDORS at an empty folder";
    FakeMaster master;
    LoopRig rig({"-h", "127.0.0.1:" + std::to_string(master.getPort()), "-t", "1"}, 60.0);
    EXPECT_EQ(openCLLinesOfARender(rig, master),
              std::vector<std::string>{"Disabling GPU rendering: Failed to initialise OpenCL."});
}

// Without "-h" the slave renders for the master that discovery finds: the discovery sender's
// answer reaches the render thread through their thread manager.
TEST(SlaveLoopTest, ASlaveWithoutAHostRendersForTheDiscoveredMaster)
{
    LoopRig rig({"-t", "1"}, 0.2); // first: the networking the sockets need
    ExternalTool::ScratchDir master_dir;
    driverrig::Rig master_scene(smallBox(16), master_dir.path());
    MasterBuffer& master_film = *master_scene.render_buffer->getFilm();
    LogLines master_log;
    rendertest::RecordingSink master_sink;
    RefPtr<ListenerThread> listener(new ListenerThread(
        0, master_scene.scene_path, FileChecksum::fileChecksum(master_scene.scene_path), 0,
        master_film, 7, {}, true, master_log, master_sink));
    ThreadManager master_threads;
    master_threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
    for (int i = 0; i < 1000 && listener->getBoundPort() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(listener->getBoundPort(), 0);
    int listen_port;
    {
        UDPSocket probe;
        probe.bindToPort(0);
        listen_port = probe.getBoundPort();
    }
    master_threads.addThread(RefPtr<MessageableThread>(
        new DiscoveryPacketListener(listener->getBoundPort(), &master_log, listen_port)));
    ASSERT_TRUE(waitForUDPPort(listen_port, 10.0));

    rig.launch();
    rig.threads.addThread(RefPtr<MessageableThread>(
        new ClientDiscoveryPacketSender(&rig.sink, IPAddress("127.0.0.1"), listen_port)));
    const double give_up = Clock::getMonotonicSeconds() + 20.0;
    while (true)
    {
        {
            Lock image_lock(master_film.imageMutex);
            Lock count_lock(master_film.sampleCountMutex);
            if (master_film.getFullSampleTotal() > 0)
                break;
        }
        ASSERT_LT(Clock::getMonotonicSeconds(), give_up) << StringUtils::join(rig.lines(), "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    master_threads.killThreadsBlocking();
    ASSERT_TRUE(rig.waitFor("Received Disconnect message.", 10.0));
    EXPECT_LT(rig.stop(), 0.5);
    const std::vector<std::string> got =
        rig.loopLines({"Waiting", "Attempting", "Connected to", "Received"});
    const std::vector<std::string> expected = {
        "Waiting for a render master.",
        "Attempting to connect to render master at 127.0.0.1, port " +
            std::to_string(listener->getBoundPort()) + "...",
        "Connected to render master.", "Received Disconnect message."};
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
}
