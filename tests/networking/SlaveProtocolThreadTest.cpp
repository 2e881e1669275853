// The slave's end of the conversation on loopback: against the master's server (the scene and
// the files of one scene over several connections), and against a scripted master that asks
// for frames while eight threads splat into the slave's film.

#include "api/scene/PathMap.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/Lock.h"
#include "foundation/ThreadManager.h"
#include "networking/CachedFileName.h"
#include "networking/MasterDiscoveredMessage.h"
#include "networking/NetworkProtocol.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/MasterRig.h"
#include "tests/networking/SlaveRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{

// A socket that passes everything to a real one until a number of bytes has been written; the
// write that would go past it sends the bytes up to it, closes the connection and fails as a
// peer that has gone does.
class CuttingSocket : public SocketInterface
{
public:
    explicit CuttingSocket(const RefPtr<MySocket>& socket_) : socket(socket_) {}

    void readData(void* buffer, uint64_t num_bytes) override
    {
        socket->readData(buffer, num_bytes);
    }
    size_t readSomeBytes(void* buffer, size_t max_num_bytes) override
    {
        return socket->readSomeBytes(buffer, max_num_bytes);
    }
    void writeData(const void* data, uint64_t num_bytes) override
    {
        if (num_bytes > budget)
        {
            socket->writeData(data, budget);
            budget = 0;
            socket->close();
            throw MySocketExcep("write failed: Broken pipe", MySocketExcep::Kind_Other);
        }
        budget -= num_bytes;
        socket->writeData(data, num_bytes);
    }
    void close() override { socket->close(); }
    void setNoDelayEnabled(bool enabled) override { socket->setNoDelayEnabled(enabled); }
    void enableTCPKeepAlive(float period_s) override { socket->enableTCPKeepAlive(period_s); }
    bool readable(double timeout_s) override { return socket->readable(timeout_s); }
    void setReadDeadline(double t) override { socket->setReadDeadline(t); }
    double getReadDeadline() const override { return socket->getReadDeadline(); }

    RefPtr<MySocket> socket;
    uint64_t budget = std::numeric_limits<uint64_t>::max();
};

// Adds value to every pixel of layer 0 and count samples, as a render thread's splat does.
void splat(MasterBuffer& film, float value, double count)
{
    ::Lock image_lock(film.imageMutex);
    ::Lock count_lock(film.sampleCountMutex);
    Image& image = film.getLayerBuffers().layers[0].image;
    for (size_t i = 0; i < image.numPixels(); ++i)
        image.getData()[i] += Colour3f(value, value, value);
    film.addSamples(count);
}

std::unique_ptr<MasterBuffer> smallFilm(uint32_t width, uint32_t height)
{
    return std::unique_ptr<MasterBuffer>(new MasterBuffer(
        width, height, 1, width, height, 0, 1, {"layer 0"}, false, {}, false, false, 0, false));
}

double filmSum(MasterBuffer& film)
{
    ::Lock lock(film.imageMutex);
    return layerSum(film.getLayerBuffers());
}

double filmTotal(MasterBuffer& film)
{
    ::Lock lock(film.sampleCountMutex);
    return film.getFullSampleTotal();
}

} // namespace

TEST(SlaveProtocolThreadTest, TheFilesOfAScenePassOnlyWhenTheSlavesCopyIsMissingOrOld)
{
    MasterRig master;
    const std::string& root = master.dir.path();
    FileUtils::createDirIfDoesNotExist(root + "/a");
    FileUtils::createDirIfDoesNotExist(root + "/b");
    FileUtils::createDirIfDoesNotExist(root + "/textures");
    // One base name in two folders, a path relative to the scene, a file without extension.
    const std::vector<std::string> paths = {root + "/a/tex.png", root + "/b/tex.png",
                                            root + "/noext", "textures/t.jpg"};
    const std::vector<std::string> files = {root + "/a/tex.png", root + "/b/tex.png",
                                            root + "/noext", root + "/textures/t.jpg"};
    for (size_t i = 0; i < files.size(); ++i)
        FileUtils::writeEntireFile(files[i], "content of file " + std::to_string(i));
    master.allowed_files = std::set<std::string>(paths.begin(), paths.end());
    const int port = master.start();
    ASSERT_GT(port, 0);
    std::string scene;
    FileUtils::readEntireFile(master.scene_path, scene);

    SlaveRig slave;
    // One connection: the opening, the scene and one get-files exchange for the paths; the
    // slave's lines from its get-files line on.
    const auto connect = [&](const std::vector<std::string>& request, std::string& error)
    {
        const size_t before = slave.lines().size();
        RefPtr<MySocket> socket = slave.slave->connectToMaster("127.0.0.1", port);
        const SceneIdentity id = slave.slave->runOpening(*socket);
        EXPECT_EQ(id.hash, master.scene_hash);
        const std::string cached = slave.slave->receiveScene(*socket, id.hash);
        std::string content;
        FileUtils::readEntireFile(cached, content);
        EXPECT_EQ(content, scene);
        Vestra::PathMap map;
        try
        {
            slave.slave->downloadDependencies(*socket, request, map,
                                              FileUtils::getDirectory(cached));
        }
        catch (const MySocketExcep& e)
        {
            error = e.what();
        }
        socket->close();
        const std::vector<std::string> all = slave.lines();
        return std::vector<std::string>(all.begin() + (long)before, all.end());
    };
    const auto local = [&](const std::string& path)
    { return FileUtils::join(slave.sceneDir(), getCachedFilenameForPath(path)); };
    const auto lineFor = [&](const std::string& path, uint32_t code)
    {
        if (code == 2000)
            return "\tFile '" + path + "' is up-to-date.";
        if (code == 2002)
            return "\tWarning: Server could not open file '" + path +
                   "' for reading, can't download.";
        return std::string();
    };
    const auto expectedLines = [&](const std::vector<uint32_t>& codes, bool scene_cached)
    {
        std::vector<std::string> out = {"Connected to render master."};
        if (scene_cached)
            out.push_back("Scene already present on slave.");
        else
        {
            const std::string cached = slave.slave->getCachedScenePath(master.scene_hash);
            out.insert(out.end(), {"Transferring scene from master (" +
                                       std::to_string(scene.size()) + " B)...",
                                   "\tDone.", "Saving scene to '" + cached + "'...", "\tDone."});
        }
        out.push_back("Downloading dependencies.  num files to get: " +
                      std::to_string(codes.size()));
        for (size_t i = 0; i < codes.size(); ++i)
        {
            if (codes[i] == 2001)
            {
                std::string content;
                FileUtils::readEntireFile(files[i], content);
                out.push_back("\tDownloading file '" + paths[i] +
                              "', size: " + std::to_string(content.size()) + " B");
                out.push_back("\t\tDone.");
            }
            else if (codes[i] == 2000 || codes[i] == 2002)
                out.push_back(lineFor(paths[i], codes[i]));
        }
        if (codes.size() == paths.size())
            out.push_back("Done downloading node dependencies.");
        return out;
    };

    // The first connection fetches everything into files of their own.
    std::string error;
    EXPECT_EQ(connect(paths, error), expectedLines({2001, 2001, 2001, 2001}, false));
    EXPECT_EQ(error, "");
    std::set<std::string> names;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        std::string master_copy, slave_copy;
        FileUtils::readEntireFile(files[i], master_copy);
        FileUtils::readEntireFile(local(paths[i]), slave_copy);
        EXPECT_EQ(slave_copy, master_copy) << paths[i];
        names.insert(getCachedFilenameForPath(paths[i]));
    }
    EXPECT_EQ(names.size(), paths.size());

    // A second connection finds everything in the cache.
    EXPECT_EQ(connect(paths, error), expectedLines({2000, 2000, 2000, 2000}, true));
    EXPECT_EQ(error, "");

    // A file changed on the master travels alone.
    FileUtils::writeEntireFile(files[1], std::string("the new content of b"));
    EXPECT_EQ(connect(paths, error), expectedLines({2000, 2001, 2000, 2000}, true));
    EXPECT_EQ(error, "");
    std::string b_copy;
    FileUtils::readEntireFile(local(paths[1]), b_copy);
    EXPECT_EQ(b_copy, "the new content of b");

    // A file gone on the master: the slave keeps its copy.
    FileUtils::deleteFile(files[2]);
    EXPECT_EQ(connect(paths, error), expectedLines({2000, 2000, 2002, 2000}, true));
    EXPECT_EQ(error, "");
    std::string kept;
    FileUtils::readEntireFile(local(paths[2]), kept);
    EXPECT_EQ(kept, "content of file 2");

    // A path outside the scene's set is refused, and the slave gives up the exchange.
    std::vector<std::string> with_outsider = paths;
    with_outsider.push_back("/etc/passwd");
    std::vector<std::string> lines = connect(with_outsider, error);
    EXPECT_EQ(error, "Server denied access to file '/etc/passwd'.");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[lines.size() - 5], "Downloading dependencies.  num files to get: 5");
    EXPECT_EQ(lines.back(), lineFor(paths[3], 2000));
    EXPECT_FALSE(FileUtils::fileExists(local("/etc/passwd")));

    master.stop();
    EXPECT_EQ(master.log.count("Sending packed scene '" + master.scene_path + "' to slave (" +
                               std::to_string(scene.size()) + " B)..."),
              1u);
}

TEST(SlaveProtocolThreadTest, EverySplatIsInOneFrameOrStillInTheFilm)
{
    NetworkingInstance networking;
    SlaveRig slave;
    std::unique_ptr<MasterBuffer> film = smallFilm(16, 16);
    FakeMaster master;

    std::atomic<bool> splatting{true};
    std::atomic<uint64_t> splats_made{0};
    std::vector<std::thread> splatters;
    for (int t = 0; t < 8; ++t)
        splatters.emplace_back(
            [&, t]
            {
                std::mt19937 rng((uint32_t)t);
                while (splatting.load())
                {
                    // A splat of one sample per pixel, a value that adds exactly; render threads
                    // splat between pieces of work.
                    splat(*film, 1.f, 256.0);
                    splats_made.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
                }
            });

    RefPtr<MySocket> socket;
    std::thread slave_loop(
        [&]
        {
            socket = slave.slave->connectToMaster("127.0.0.1", master.getPort());
            while (true)
            {
                const uint32_t code = socket->readUInt32();
                if (code == NetworkProtocol::disconnect)
                    break;
                ASSERT_EQ(code, NetworkProtocol::frame_request);
                slave.slave->uploadFrame(*socket, *film);
            }
            socket->close();
        });
    master.accept();

    double merged_samples = 0, merged_sum = 0;
    size_t frames = 0;
    const double end = Clock::getMonotonicSeconds() + 2.0;
    while (Clock::getMonotonicSeconds() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        FakeMaster::Frame f = master.requestFrame();
        ++frames;
        if (f.images)
        {
            EXPECT_EQ(f.region_samples, 0u);
            // One snapshot: the frame's pixels hold exactly its samples.
            EXPECT_EQ(layerSum(*f.images), (double)f.full_samples);
            merged_sum += layerSum(*f.images);
        }
        merged_samples += (double)f.full_samples;
    }
    splatting.store(false);
    for (std::thread& t : splatters)
        t.join();
    master.send(WireBytes().u32(NetworkProtocol::disconnect));
    slave_loop.join();

    EXPECT_GE(frames, 5u);
    const double made = 256.0 * (double)splats_made.load();
    EXPECT_GT(merged_samples, 0.0);
    EXPECT_EQ(merged_samples + filmTotal(*film), made);
    EXPECT_EQ(merged_sum + filmSum(*film), made);
    std::vector<std::string> lines = slave.lines();
    EXPECT_EQ(lines[0], "Connected to render master.");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Uploading frame:"), (long)frames);
}

TEST(SlaveProtocolThreadTest, SamplesClearedBeforeAFailedSendAreNeverMerged)
{
    FastClock fast(20.0);
    MasterRig master;
    master.options.clock = &fast;
    const int port = master.start();
    ASSERT_GT(port, 0);
    std::unique_ptr<MasterBuffer> film = smallFilm(8, 6);

    SlaveRig slave;
    CuttingSocket socket(slave.slave->connectToMaster("127.0.0.1", port));
    const SceneIdentity id = slave.slave->runOpening(socket);
    slave.slave->receiveScene(socket, id.hash);
    Vestra::PathMap map;
    slave.slave->downloadDependencies(socket, {}, map, slave.sceneDir());

    // The first frame arrives whole; the second is cut after half of it.
    splat(*film, 0.5f, 48.0);
    ASSERT_EQ(socket.readUInt32(), NetworkProtocol::frame_request);
    slave.slave->uploadFrame(socket, *film);
    splat(*film, 0.25f, 96.0);
    ASSERT_EQ(socket.readUInt32(), NetworkProtocol::frame_request);
    SocketBufferOutStream whole;
    MasterBuffer::writeToStream(film->getLayerBuffers(), whole, true);
    socket.budget = 4 + 8 + 8 + 8 + whole.buf.size() / 2;
    std::string error;
    try
    {
        slave.slave->uploadFrame(socket, *film);
    }
    catch (const MySocketExcep& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "write failed: Broken pipe");
    // The slave's film had given those samples to the frame: they are gone from it.
    EXPECT_EQ(filmTotal(*film), 0.0);
    EXPECT_EQ(filmSum(*film), 0.0);

    // The master merged the first frame only.
    ASSERT_TRUE(master.log.waitFor("Dropping connection to slave.", 10.0));
    EXPECT_EQ(master.log.count("ClientProxy: MySocketExcep: Connection Closed."), 1u);
    EXPECT_EQ(master.fullTotal(), 48.0);
    {
        Lock lock(master.film->imageMutex);
        EXPECT_EQ(layerSum(master.film->getLayerBuffers()), 48 * 0.5);
    }
    EXPECT_EQ(master.log.startingWith("\tFrame received.").size(), 1u);
}

TEST(SlaveProtocolThreadTest, TheWaitingWorkerKeepsTheLatestMasterUntilItIsKilled)
{
    // All three are queued before the thread starts: the first ends the wait, the drain that
    // follows takes the second (the latest wins) and the kill, before any connect.
    SlaveRig rig;
    rig.slave->getMessageQueue().enqueue(
        RefPtr<ThreadMessage>(new MasterDiscoveredMessage("10.1.2.3", 7777)));
    rig.slave->getMessageQueue().enqueue(
        RefPtr<ThreadMessage>(new MasterDiscoveredMessage("10.1.2.4", 7779)));
    rig.slave->getMessageQueue().enqueue(RefPtr<ThreadMessage>(new KillThreadMessage()));
    ThreadManager threads;
    threads.addThread(RefPtr<MessageableThread>(rig.slave.getPointer()));
    threads.killThreadsBlocking();
    EXPECT_EQ(rig.slave->getMasterHost(), "10.1.2.4");
    EXPECT_EQ(rig.slave->getMasterPort(), 7779);
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"Waiting for a render master."});
}
