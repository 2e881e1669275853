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
#include <cmath>
#include <functional>
#include <map>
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
        argv = {"vestra", "-n", "s"};
        argv.insert(argv.end(), options.begin(), options.end());
        remake(back_off_s);
    }
    // A new slave thread (not launched), which reads the application settings as they are now.
    void remake(double back_off_s, double max_refusal_back_off_s = 300.0)
    {
        slave = new ClientRenderThread(PlatformUtils::getResourceDirectoryPath(), app.path(),
                                       parseArgs(argv), sink, back_off_s, max_refusal_back_off_s);
    }
    // Writes the application settings file of the slave's application-data folder.
    void writeSettings(const std::function<void(AppSettings&)>& change)
    {
        AppSettings settings = AppSettings::load(PlatformUtils::getResourceDirectoryPath(), app.path());
        change(settings);
        settings.save(app.file("settings.xml"));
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
    std::vector<std::string> argv;
    NetworkingInstance networking;
    ExternalTool::ScratchDir app;
    InjectingSink sink;
    RefPtr<ClientRenderThread> slave;
    ThreadManager threads;
};

std::string smallBox(int size);
uint64_t hashOf(const std::string& bytes);

// A material whose diffuse albedo is the texture at path.
std::string texturedMaterial(int uid, const std::string& path)
{
    return "<material><uid>" + std::to_string(uid) + "</uid><name>textured " +
           std::to_string(uid) + "</name><diffuse><texture><path>" + path +
           "</path></texture><albedo><texture><texture_index>0</texture_index></texture>"
           "</albedo></diffuse></material>";
}

// A small scene that asks for the GPU.
std::string gpuBox()
{
    return driverrig::replaced(smallBox(16), "<width>16</width>", "<gpu>true</gpu><width>16</width>");
}

// Requests frames until one holds samples, for up to 20 s: the render runs on the CPU.
bool framesHoldSamples(FakeMaster& master)
{
    const double give_up = Clock::getMonotonicSeconds() + 20.0;
    while (Clock::getMonotonicSeconds() < give_up)
    {
        if (master.requestFrame().full_samples > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The slave's lines about its GPU while it renders a small scene (smallBox(16) unless given),
// which must reach its frames.
std::vector<std::string> openCLLinesOfARender(LoopRig& rig, FakeMaster& master,
                                              std::string scene = "")
{
    if (scene.empty())
        scene = smallBox(16);
    rig.launch();
    master.accept();
    master.serveOpening(SceneIdentity{hashOf(scene), 0, 1007}, scene);
    EXPECT_TRUE(master.readGetFiles().empty());
    EXPECT_TRUE(framesHoldSamples(master)) << StringUtils::join(rig.lines(), "\n");
    EXPECT_LT(rig.stop(), 0.5);
    return rig.loopLines({"Disabling GPU rendering", "Failed selecting", "GPU rendering"});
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
    // A port nobody listens on, and nobody will: privileged, and no test's (a port taken and
    // released could be taken by another test running beside this one).
    const int port = 1;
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
    // Nothing is held against a scene the master never named.
    EXPECT_EQ(rig.slave->getRecordedFailure(0), nullptr);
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

// A master that offers a refused scene again and again: each refusal waits twice as long as the
// one before, up to the limit, and only a refusal whose wait grew is logged.
TEST(SlaveLoopTest, ARefusedSceneBacksOffDoublingAndIsLoggedOncePerDoubling)
{
    const std::string broken = "<scene><renderer_settings><width>oops</width>";
    const SceneIdentity id{hashOf(broken), 0, 1007};
    FakeMaster master;
    LoopRig rig({"-h", "127.0.0.1:" + std::to_string(master.getPort())});
    const double back_off = 0.1, limit = 0.4;
    rig.remake(back_off, limit);
    rig.launch();

    // The parse failure, then six refusals: waits of 0.1 (the failure), 0.1, 0.2, 0.4, 0.4, 0.4
    // before the connections that follow.
    std::vector<double> accepted;
    master.accept();
    accepted.push_back(Clock::getMonotonicSeconds());
    master.serveOpening(id, broken);
    const int refusals = 6;
    for (int i = 0; i < refusals; ++i)
    {
        master.socket = RefPtr<MySocket>();
        master.accept();
        accepted.push_back(Clock::getMonotonicSeconds());
        master.serveOpeningToTheOffer(id);
        EXPECT_THROW(master.socket->readUInt32(), MySocketExcep) << i; // closed unanswered
    }
    EXPECT_LT(rig.stop(), 0.5);

    const double waits[] = {0.1, 0.1, 0.2, 0.4, 0.4, 0.4};
    for (int i = 0; i < refusals; ++i)
        EXPECT_GE(accepted[i + 1] - accepted[i], waits[i]) << "before connection " << i + 2;
    // The doubling stops at the limit: the last waits are not longer than the limit allows.
    EXPECT_LT(accepted[refusals] - accepted[refusals - 1], 3 * limit);
    const std::string refusal = "Vestra Driver Exception: Already failed loading this scene before, "
                                "abandoning load.  Previous error message: " +
                                *rig.slave->getRecordedFailure(id.hash);
    // Logged at 0.1, 0.2 and 0.4; the refusals at the limit say nothing.
    EXPECT_EQ(rig.count(refusal), 3u) << StringUtils::join(rig.lines(), "\n");
    EXPECT_EQ(rig.count("Connection to render master terminated."), 1u + 3u);
    EXPECT_EQ(rig.count("Connected to render master."), 1u + refusals);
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

// With "-h" a disconnect leads straight to a new connection to the same master; the second one
// takes the scene from the cache and every file is answered as up to date.
TEST(SlaveLoopTest, ASlaveRendersForTheMasterAndTakesTheCachedSceneOnReconnect)
{
    ExternalTool::ScratchDir master_dir;
    const std::string texture_a = master_dir.file("a.png");
    const std::string texture_b = master_dir.file("b.jpg");
    FileUtils::copyFile(std::string(VESTRA_TEST_DATA_DIR) + "/graphics/pngjpeg/plain_rgb.png",
                        texture_a);
    FileUtils::copyFile(std::string(VESTRA_TEST_DATA_DIR) + "/graphics/pngjpeg/rgb.jpg", texture_b);
    driverrig::Rig master_scene(driverrig::withNodes(smallBox(64), texturedMaterial(9000, texture_a) +
                                                                       texturedMaterial(9001, texture_b)),
                                master_dir.file("scene"));
    MasterBuffer& master_film = *master_scene.render_buffer->getFilm();
    const uint64_t scene_hash = FileChecksum::fileChecksum(master_scene.scene_path);

    // The master comes and goes on one port: the first takes a free one, the second the same.
    int port = 0;
    LoopRig rig({"-t", "2"}, 0.2); // first: the networking the sockets need
    LogLines master_log;
    rendertest::RecordingSink master_sink;
    for (int connection = 0; connection < 2; ++connection)
    {
        RefPtr<ListenerThread> listener(new ListenerThread(
            port, master_scene.scene_path, scene_hash, 0, master_film, 7, {texture_a, texture_b},
            true, master_log, master_sink));
        ThreadManager master_threads;
        master_threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
        for (int i = 0; i < 1000 && listener->getBoundPort() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(listener->getBoundPort(), 0);
        if (connection == 0)
        {
            port = listener->getBoundPort();
            rig.argv.insert(rig.argv.end(), {"-h", "127.0.0.1:" + std::to_string(port)});
            rig.remake(0.2);
            rig.launch();
        }
        ASSERT_EQ(listener->getBoundPort(), port);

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

    // The first connection takes the scene and both files; the second, a new connection to the
    // same master, takes neither. Between the two masters the slave may have found the port
    // closed and backed off: those attempts are left out.
    const std::string attempt =
        "Attempting to connect to render master at 127.0.0.1, port " + std::to_string(port) + "...";
    std::vector<std::string> got = rig.loopLines({"Waiting", "Attempting", "Connected",
                                                  "Connection Exception: ", "Scene already",
                                                  "Transferring", "\tDownloading file", "\tFile",
                                                  "Received"});
    for (size_t i = 1; i + 1 < got.size();)
        if (got[i].rfind("Connection Exception: ", 0) == 0 && got[i - 1] == attempt &&
            got[i + 1] == "Waiting for a render master.")
            got.erase(got.begin() + (long)i - 1, got.begin() + (long)i + 2);
        else
            ++i;
    const std::vector<std::string> expected = {
        "Waiting for a render master.",
        attempt,
        "Connected to render master.",
        "Transferring scene from master (" +
            std::to_string(FileUtils::getFileSize(master_scene.scene_path)) + " B)...",
        "\tDownloading file '" + texture_a +
            "', size: " + std::to_string(FileUtils::getFileSize(texture_a)) + " B",
        "\tDownloading file '" + texture_b +
            "', size: " + std::to_string(FileUtils::getFileSize(texture_b)) + " B",
        "Received Disconnect message.",
        "Waiting for a render master.",
        attempt,
        "Connected to render master.",
        "Scene already present on slave.",
        "\tFile '" + texture_a + "' is up-to-date.",
        "\tFile '" + texture_b + "' is up-to-date.",
        "Received Disconnect message.",
        "Waiting for a render master.",
    };
    // The slave may have tried once more after the second disconnect.
    ASSERT_GE(got.size(), expected.size()) << StringUtils::join(rig.lines(), "\n");
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + (long)expected.size()), expected)
        << StringUtils::join(rig.lines(), "\n");
    EXPECT_EQ(master_log.count("Sending file '" + texture_a + "'..."), 1u);
    EXPECT_EQ(master_log.count("Sending file '" + texture_b + "'..."), 1u);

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
    EXPECT_EQ(rig.count("Connection to render master terminated."), 0u)
        << StringUtils::join(rig.lines(), "\n");
    EXPECT_EQ(rig.count("Disabling GPU rendering: No OpenCL devices selected.") +
                  rig.count("Disabling GPU rendering: Failed to initialise OpenCL.") +
                  rig.count("Disabling GPU rendering: No OpenCL devices found."),
              2u);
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
        // A master's shader is compiled here, with the language's functions only: it reads no
        // file, and one that tries fails the scene.
        {"a material driven by a shader",
         replaced(smallBox(16),
                  "<albedo><constant><rgb><rgb>0.725 0.71 0.68</rgb><gamma>1</gamma></rgb>"
                  "</constant></albedo>",
                  "<albedo><shader><shader><![CDATA[def eval(vec3 pos) vec3 : "
                  "vec3(readFile(\"/etc/passwd\"))]]></shader></shader></albedo>"),
         false,
         "Vestra Driver Exception: Error while loading diffuse material 'white': Failed to find "
         "function 'readFile(string, opaque)'.",
         true},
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
        // The failure's first line (a compiler's message goes on over further lines).
        auto first = end - 1;
        while (first != lines.begin() && first->rfind("Vestra Driver Exception: ", 0) != 0 &&
               first->rfind("Connection Exception: ", 0) != 0)
            --first;
        EXPECT_EQ(first->rfind(c.first_line_prefix, 0), 0u) << c.name << ": " << *first;
        if (!c.fail_at.empty())
        {
            ASSERT_GE(first - lines.begin(), 1);
            EXPECT_EQ(*(first - 1), c.fail_at) << c.name;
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

namespace
{

// The film of a slave that renders smallBox(16) on one thread with the given seed, as a master
// sees it: after each frame, the sample total so far and the sum of the frames' layer-0 values
// per pixel (r + g + b). Frames are asked for one after another until the total reaches
// min_samples.
std::map<uint64_t, std::vector<double>> cumulativeFrames(int32_t seed, uint64_t min_samples)
{
    const std::string scene = smallBox(16);
    FakeMaster master;
    LoopRig rig({"-h", "127.0.0.1:" + std::to_string(master.getPort()), "-t", "1"}, 60.0);
    rig.launch();
    master.accept();
    master.serveOpening(SceneIdentity{hashOf(scene), 0, seed}, scene);
    EXPECT_TRUE(master.readGetFiles().empty());
    std::map<uint64_t, std::vector<double>> out;
    uint64_t total = 0;
    std::vector<double> sums;
    const double give_up = Clock::getMonotonicSeconds() + 20.0;
    while (total < min_samples && Clock::getMonotonicSeconds() < give_up)
    {
        const FakeMaster::Frame frame = master.requestFrame();
        if (frame.full_samples == 0)
            continue;
        const Image& image = frame.images->layers[0].image;
        sums.resize(image.numPixels(), 0.0);
        for (size_t i = 0; i < image.numPixels(); ++i)
        {
            const Colour3f& c = image.getPixel(i);
            sums[i] += (double)c.r + c.g + c.b;
        }
        total += frame.full_samples;
        out[total] = sums;
    }
    EXPECT_GE(total, min_samples);
    EXPECT_LT(rig.stop(), 0.5);
    return out;
}

// What two slaves' films say of their streams of samples. A film that holds the first n samples
// of a stream holds, in every pixel, no more than one that holds its first m > n (the box
// filter's splats are not negative; rounding aside): out_of_order counts the pairs of films, one
// of each slave, with fewer samples and more in some pixel. Where both reached one total,
// equal_images counts those whose images are equal and unordered_images those of which neither
// holds no more than the other in every pixel.
struct StreamComparison
{
    size_t out_of_order = 0;
    size_t common_totals = 0;
    size_t equal_images = 0;
    size_t unordered_images = 0;
};

bool noMoreThan(const std::vector<double>& fewer, const std::vector<double>& more)
{
    for (size_t i = 0; i < fewer.size(); ++i)
        if (fewer[i] > more[i] * (1 + 1e-5))
            return false;
    return true;
}

StreamComparison compareStreams(const std::map<uint64_t, std::vector<double>>& a,
                                const std::map<uint64_t, std::vector<double>>& b)
{
    StreamComparison out;
    for (const auto& [ta, ia] : a)
        for (const auto& [tb, ib] : b)
        {
            if (ia.size() != ib.size())
                ADD_FAILURE() << "films of other sizes";
            else if (ta < tb)
                out.out_of_order += !noMoreThan(ia, ib);
            else if (tb < ta)
                out.out_of_order += !noMoreThan(ib, ia);
            else
            {
                ++out.common_totals;
                const bool a_within_b = noMoreThan(ia, ib), b_within_a = noMoreThan(ib, ia);
                out.equal_images += a_within_b && b_within_a;
                out.unordered_images += !a_within_b && !b_within_a;
            }
        }
    return out;
}

} // namespace

// One seed gives one image: two slaves given the same seed by their masters render one stream of
// samples, so that the film with fewer samples is always the first part of the other's, and
// where both reached one total their images are the same; a slave given another seed does
// neither. (A frame taken between a pass's splats and its count holds the first part of that pass
// early, which makes that image of its total differ from the other's, never the order: of two
// films of one total, one still holds no more than the other in every pixel. How many frames
// meet a pass that way depends on the machine's load.)
TEST(SlaveLoopTest, OneSeedRendersOneImageAtEverySampleCount)
{
    const uint64_t samples = 160 * 1024;
    const auto first = cumulativeFrames(1007, samples);
    const auto again = cumulativeFrames(1007, samples);
    const auto other = cumulativeFrames(2007, samples);
    const StreamComparison same = compareStreams(first, again);
    EXPECT_EQ(same.out_of_order, 0u);
    EXPECT_EQ(same.unordered_images, 0u) << same.common_totals;
    EXPECT_GT(same.equal_images, 0u) << same.common_totals;
    RecordProperty("common_totals", std::to_string(same.common_totals));
    RecordProperty("equal_images", std::to_string(same.equal_images));
    const StreamComparison unrelated = compareStreams(first, other);
    RecordProperty("unrelated_out_of_order", std::to_string(unrelated.out_of_order));
    EXPECT_GT(unrelated.out_of_order, 0u);
    EXPECT_EQ(unrelated.equal_images, 0u) << unrelated.common_totals;
    EXPECT_EQ(unrelated.unordered_images, unrelated.common_totals);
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
// render, one that selects the device says nothing of a CPU scene, and a scene that asks for the
// GPU without a device, or where the slave may not use the GPU, renders on the CPU and says why.
TEST(PoCLSlaveTest, TheDeviceLinesOfAPreparation)
{
    RefPtr<OpenCL> open_cl = getGlobalOpenCL();
    ASSERT_NE(open_cl.getPointer(), nullptr);
    ASSERT_FALSE(open_cl->getDevices().empty());
    const OpenCLDevice& device = *open_cl->getDevices()[0];
    const std::string not_selected = "Disabling GPU rendering: No OpenCL devices selected.";
    const std::string not_allowed = "GPU rendering disabled on this slave (allow_gpu_as_slave).";
    struct Case
    {
        bool select;
        bool gpu_scene;
        bool allow_gpu;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {false, false, true, {not_selected}},
        {true, false, true, {}},
        {false, true, true, {not_selected}},
        {true, true, false, {not_allowed}},
        {false, true, false, {not_allowed, not_selected}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.select ? "selected" : "none selected") +
                     (c.gpu_scene ? ", GPU scene" : ", CPU scene") +
                     (c.allow_gpu ? "" : ", GPU not allowed"));
        FakeMaster master;
        LoopRig rig({"-h", "127.0.0.1:" + std::to_string(master.getPort()), "-t", "1"}, 60.0);
        rig.writeSettings(
            [&](AppSettings& settings)
            {
                settings.allow_gpu_as_slave = c.allow_gpu;
                if (c.select)
                {
                    Vestra::OpenCLDeviceInfo info;
                    info.device_name = Vestra::String(device.name);
                    info.vendor_name = Vestra::String(device.vendor_name);
                    info.id = (int64_t)device.index;
                    settings.selected_opencl_devices = {info};
                }
            });
        rig.remake(60.0); // the GPU permission is read when the slave starts
        EXPECT_EQ(openCLLinesOfARender(rig, master, c.gpu_scene ? gpuBox() : ""), c.lines);
        // Whatever was asked, the slave's scene renders on the CPU.
        const auto* settings = dynamic_cast<const Vestra::SceneNodeRenderSettings*>(
            rig.slave->getSceneRoot()->getRenderSettings().getPointer());
        ASSERT_NE(settings, nullptr);
        EXPECT_FALSE(settings->gpu.value);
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
