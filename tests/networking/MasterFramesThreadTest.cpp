// Frames and node updates on the master's connections, against scripted slaves: exact merges,
// the checks a frame passes before it is merged, the frame interval and the update batching on
// the server's own clock, late joiners and updates racing new connections.

#include "driver/DriverThreadMessages.h"
#include "networking/NetworkProtocol.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/MasterRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

namespace
{

// A master on a clock that moves only when the test moves it, with one fake slave past its
// opening, so that every frame request comes when the test asks for it.
struct SteppedMaster
{
    explicit SteppedMaster(uint32_t width = 8, uint32_t height = 6, uint32_t layers = 1,
                           bool alpha = false)
        : rig(width, height, layers, alpha)
    {
        rig.options.clock = &clock;
    }

    // Starts the server, connects the slave and answers one frame request with an empty frame:
    // from then on the master's frame timer runs from a known moment (the frame's report).
    void start()
    {
        const int port = rig.start();
        slave.reset(new FakeSlave(port));
        slave->openAndTakeScene();
        EXPECT_TRUE(rig.sink.waitFor<ClientConnectedMessage>(1, 10.0));
        // The connection may not have begun its steady state when the clock first moves.
        ASSERT_TRUE(advanceUntilReadable(2.5));
        EXPECT_EQ(slave->readCode(), NetworkProtocol::frame_request);
        slave->sendFrame(0, 0, 0, nullptr);
        EXPECT_TRUE(rig.sink.waitFor<ClientConnectedMessage>(2, 10.0));
    }

    // Moves the clock by step until the slave has something to read (at most 50 steps).
    bool advanceUntilReadable(double step, FakeSlave* who = nullptr)
    {
        FakeSlave& s = who ? *who : *slave;
        for (int i = 0; i < 50; ++i)
        {
            clock.advance(step);
            if (s.socket->readable(0.2))
                return true;
        }
        return false;
    }

    size_t reports() { return rig.sink.ofType<ClientConnectedMessage>().size(); }

    // Moves the clock past the frame interval and reads the request.
    void awaitRequest(double advance_s = 2.5)
    {
        clock.advance(advance_s);
        EXPECT_EQ(slave->readCode(), NetworkProtocol::frame_request);
    }

    // One frame exchange; returns once the master has handled the frame.
    void frame(uint64_t full, uint64_t region, uint64_t sequence, const LayerBuffers* images)
    {
        const size_t before = reports();
        awaitRequest();
        slave->sendFrame(full, region, sequence, images);
        EXPECT_TRUE(rig.sink.waitFor<ClientConnectedMessage>(before + 1, 10.0));
    }

    // The log lines after the first n.
    std::vector<std::string> linesAfter(size_t n)
    {
        std::vector<std::string> lines = rig.log.snapshot();
        lines.erase(lines.begin(), lines.begin() + (long)std::min(n, lines.size()));
        return lines;
    }

    SteppedClock clock;
    MasterRig rig;
    std::unique_ptr<FakeSlave> slave;
};

// The lines of one received frame that are not its size and speed report.
std::vector<std::string> verdicts(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("Receiving frame", 0) != 0 && l.rfind("\tFrame received.", 0) != 0)
            out.push_back(l);
    return out;
}

uint64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        uint64_t kb = 0;
        if (key == "VmHWM:" && status >> kb)
            return kb * 1024;
        std::string rest;
        std::getline(status, rest);
    }
    return 0;
}

uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (uint64_t)sysconf(_SC_PAGESIZE);
}

} // namespace

TEST(MasterFramesTest, FramesOfThreeSlavesAtRandomMomentsAddUpExactly)
{
    FastClock fast(20.0);
    MasterRig rig(16, 12, 2);
    rig.options.clock = &fast;
    rig.wait_for_slave_frames = true;
    const int port = rig.start();

    struct Sent
    {
        double full = 0, region = 0;
        std::vector<float> value_sum; // per layer, what every pixel received
    };
    Sent sent[3];
    std::vector<std::thread> slaves;
    for (int s = 0; s < 3; ++s)
        slaves.emplace_back(
            [&, s]
            {
                std::mt19937 rng(1000 + s);
                FakeSlave slave(port);
                slave.openAndTakeScene();
                sent[s].value_sum.assign(2, 0.f);
                while (true)
                {
                    const uint32_t code = slave.readCode();
                    if (code == NetworkProtocol::disconnect)
                        break;
                    ASSERT_EQ(code, NetworkProtocol::frame_request);
                    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
                    // k/8 with k in 1..16: every partial sum of the frames is exact in float.
                    std::unique_ptr<LayerBuffers> images = constantImages(16, 12, 2, 0.f);
                    for (int layer = 0; layer < 2; ++layer)
                    {
                        const float v = (float)(1 + rng() % 16) / 8.f;
                        Colour3f* p = images->layers[layer].image.getData();
                        std::fill(p, p + 16 * 12, Colour3f(v));
                        sent[s].value_sum[layer] += v;
                    }
                    const uint64_t full = 1 + rng() % 100000;
                    slave.sendFrame(full, 0, 0, images.get());
                    sent[s].full += (double)full;
                }
                slave.socket->close();
            });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    rig.stop();
    for (std::thread& t : slaves)
        t.join();

    double full = 0;
    float expected[2] = {0, 0};
    for (const Sent& s : sent)
    {
        full += s.full;
        for (int layer = 0; layer < 2; ++layer)
            expected[layer] += s.value_sum[layer];
    }
    EXPECT_GT(rig.log.startingWith("Receiving frame from ").size(), 6u);
    EXPECT_EQ(rig.fullTotal(), full);
    const LayerBuffers& film = rig.film->getLayerBuffers();
    for (int layer = 0; layer < 2; ++layer)
    {
        const Image& image = film.layers[layer].image;
        for (size_t i = 0; i < image.numPixels(); ++i)
        {
            ASSERT_EQ(image.getData()[i].r, expected[layer]) << layer << " " << i;
            ASSERT_EQ(image.getData()[i].b, expected[layer]) << layer << " " << i;
        }
    }
}

TEST(MasterFramesTest, FramesThatDoNotFitTheRenderAreDiscardedWithTheirReasons)
{
    const std::string q = "WARNING: Discarded received frame, as ";
    struct Row
    {
        std::string name;
        std::function<std::unique_ptr<LayerBuffers>()> images;
        uint64_t full, region, sequence;
        std::vector<std::string> verdicts;
        bool merged;
    };
    auto constant = [](uint32_t w, uint32_t h, uint32_t layers, float v)
    { return [=] { return constantImages(w, h, layers, v); }; };
    auto with_value_at = [](float v)
    {
        return [=]
        {
            std::unique_ptr<LayerBuffers> b = constantImages(8, 6, 1, 0.5f);
            b->layers[0].image.getData()[13].g = v;
            return b;
        };
    };
    // At most 65536 samples per pixel per second of the frame interval (2.5 s here) plus 1 s.
    const uint64_t cap = 65536ull * 48 * 7 / 2;
    const Row rows[] = {
        {"a frame that fits", constant(8, 6, 1, 0.5f), 48, 0, 3, {}, true},
        {"an old sequence number",
         constant(8, 6, 1, 0.5f),
         48,
         0,
         2,
         {q + "incoming scene sequence number 2 does not match current scene sequence number "
              "3."},
         false},
        {"two layers for one",
         constant(8, 6, 2, 0.5f),
         48,
         0,
         3,
         {q + "incoming number of layers (2) does not match current number of layers (1)."},
         false},
        {"one line short",
         constant(8, 5, 1, 0.5f),
         48,
         0,
         3,
         {q + "incoming buffer height 5 does not match current buffer height 6."},
         false},
        {"narrower and shorter",
         constant(7, 5, 1, 0.5f),
         48,
         0,
         2,
         {q + "incoming buffer width 7 does not match current buffer width 8.",
          q + "incoming buffer height 5 does not match current buffer height 6.",
          q + "incoming scene sequence number 2 does not match current scene sequence number "
              "3."},
         false},
        {"a NaN",
         with_value_at(std::numeric_limits<float>::quiet_NaN()),
         48,
         0,
         3,
         {q + "it holds a pixel value that is not a finite number."},
         false},
        {"an infinity",
         with_value_at(-std::numeric_limits<float>::infinity()),
         48,
         0,
         3,
         {q + "it holds a pixel value that is not a finite number."},
         false},
        {"samples at the limit", constant(8, 6, 1, 0.5f), cap, 0, 3, {}, true},
        {"samples beyond the limit",
         constant(8, 6, 1, 0.5f),
         cap + 1,
         0,
         3,
         {q + "its sample counts (" + std::to_string(cap + 1) +
          " full image, 0 region) exceed what 3.5 s of rendering can give."},
         false},
        {"region samples without regions",
         constant(8, 6, 1, 0.5f),
         48,
         1,
         3,
         {q + "its sample counts (48 full image, 1 region) exceed what 3.5 s of rendering can "
              "give."},
         false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SteppedMaster m;
        m.rig.setSceneSequence(3);
        m.start();
        const std::unique_ptr<LayerBuffers> images = row.images();
        const size_t before = m.rig.log.snapshot().size();
        m.frame(row.full, row.region, row.sequence, images.get());
        EXPECT_EQ(verdicts(m.linesAfter(before)), row.verdicts);
        EXPECT_EQ(m.rig.fullTotal(), row.merged ? (double)row.full : 0.0);
        EXPECT_EQ(layerSum(m.rig.film->getLayerBuffers()), row.merged ? 24.0 : 0.0);
        // The connection goes on: the next frame that fits is merged.
        m.frame(48, 0, 3, constant(8, 6, 1, 0.25f)().get());
        EXPECT_EQ(m.rig.fullTotal(), (row.merged ? (double)row.full : 0.0) + 48);
    }
}

TEST(MasterFramesTest, ThreeBadFramesInARowDropTheSlaveButOldSequenceNumbersDoNot)
{
    SteppedMaster m;
    m.rig.setSceneSequence(3);
    m.start();
    const std::unique_ptr<LayerBuffers> good = constantImages(8, 6, 1, 0.5f);
    const std::unique_ptr<LayerBuffers> wide = constantImages(9, 6, 1, 0.5f);
    // Frames rendered before an update are expected; any number of them in a row is fine.
    for (int i = 0; i < 4; ++i)
        m.frame(48, 0, 2, good.get());
    // Two bad frames, then a good one: the count starts again.
    m.frame(48, 0, 3, wide.get());
    m.frame(48, 0, 3, wide.get());
    m.frame(48, 0, 3, good.get());
    m.frame(48, 0, 3, wide.get());
    m.frame(48, 0, 3, wide.get());
    EXPECT_EQ(m.rig.listener->getNumConnections(), 1);

    m.awaitRequest();
    m.slave->sendFrame(48, 0, 3, wide.get());
    ASSERT_TRUE(m.rig.log.waitFor("Dropping connection to slave.", 10.0));
    const std::vector<std::string> lines = m.rig.log.snapshot();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Dropping slave: its frames do not match this render.");
    ASSERT_TRUE(m.rig.waitForConnections(0, 10.0));
    EXPECT_EQ(m.rig.fullTotal(), 48.0);
    EXPECT_EQ(errorOf([&] { m.slave->readCode(); }), "MySocketExcep(3): Connection Closed.");
}

TEST(MasterFramesTest, AMergeThatTheFilmRefusesEndsTheConnectionWithItsReason)
{
    SteppedMaster m;
    m.start();
    const std::unique_ptr<LayerBuffers> with_alpha = constantImages(8, 6, 1, 0.5f, true);
    m.awaitRequest();
    m.slave->sendFrame(48, 0, 0, with_alpha.get());
    ASSERT_TRUE(m.rig.log.waitFor("Slave disconnected.", 10.0));
    EXPECT_EQ(m.rig.log.count("ClientProxy: Alpha channel presence differs"), 1u);
    EXPECT_EQ(m.rig.fullTotal(), 0.0);
    EXPECT_EQ(layerSum(m.rig.film->getLayerBuffers()), 0.0);
}

TEST(MasterFramesTest, AFrameLargerThanTheFilmEndsTheConnectionBeforeItTakesMemory)
{
    struct Row
    {
        std::string name;
        uint32_t width, height;
        std::string line;
    };
    const Row rows[] = {
        // 6 GiB: within what one image may be, far beyond this film.
        {"an image of 6 GiB", 32768, 16384,
         "ClientProxy: MySocketExcep: Frame is larger than this render's film."},
        {"an image of 2^40 bytes", 1u << 20, 1u << 16,
         "ClientProxy: Image size '1048576 x 65536 x 3' exceeds the limit of 4294967295 "
         "components"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SteppedMaster m;
        m.start();
        // The header, then pixel data for as long as the master reads.
        WireBytes header;
        header.u32(3002).u64(48).u64(0).u64(0);
        header.u32(1).u32(100).u32(6).raw("layers").u32(1).u32(7).raw("layer 0");
        header.u32(1).u32(row.width).u32(row.height);

        const uint64_t resident_before = residentBytes();
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        m.awaitRequest();
        m.slave->send(header);
        std::thread flood(
            [&]
            {
                const std::string block(1 << 20, '\0');
                try
                {
                    for (int i = 0; i < 200; ++i)
                        m.slave->send(WireBytes().raw(block));
                }
                catch (const MySocketExcep&)
                {
                }
            });
        ASSERT_TRUE(m.rig.waitForConnections(0, 20.0));
        m.slave->socket->close();
        flood.join();
        EXPECT_EQ(m.rig.log.count(row.line), 1u);
        const uint64_t peak = peakResidentBytes();
        EXPECT_LT(peak, resident_before + (64u << 20)) << peak - resident_before;
        EXPECT_EQ(m.rig.fullTotal(), 0.0);
    }
}

TEST(MasterFramesTest, TheFrameIntervalFollowsTheExchangeTimesAndANodeUpdateResetsIt)
{
    SteppedMaster m;
    m.start();
    // (exchange time, the interval that follows): d x factor, at least 2 s, at most 1200 s. The
    // start's exchange (of no time) had factor 1; these have 2, 4, 8, 10, 10 and 10.
    struct Step
    {
        double exchange_s;
        double interval_s;
    };
    const Step steps[] = {{0.5, 2.0}, {1.5, 6.0}, {0.3, 2.4},
                          {0.3, 3.0}, {0.3, 3.0}, {200.0, 1200.0}};
    double interval = 2.0;
    auto exchange = [&](const Step& step)
    {
        // Nothing is asked for before the interval has passed, and then at once.
        m.clock.advance(interval - 0.25);
        EXPECT_FALSE(m.slave->socket->readable(0.3)) << "asked for a frame before " << interval;
        m.clock.advance(0.5);
        EXPECT_EQ(m.slave->readCode(), NetworkProtocol::frame_request);
        // The exchange takes exchange_s on the master's clock.
        m.clock.advance(step.exchange_s);
        const size_t before = m.reports();
        m.slave->sendFrame(0, 0, 0, nullptr);
        ASSERT_TRUE(m.rig.sink.waitFor<ClientConnectedMessage>(before + 1, 10.0));
        interval = step.interval_s;
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.exchange_s);
        exchange(step);
    }

    // A node update starts the schedule over: 2 s, factor 1.
    m.rig.listener->addUpdateMessage(new UpdateNodeXMLMsg("<update>\n</update>\n", 1, {}));
    ASSERT_TRUE(m.slave->socket->readable(10.0));
    EXPECT_EQ(m.slave->readCode(), NetworkProtocol::node_updates);
    EXPECT_EQ(m.slave->readUpdates().sequence, 1u);
    m.slave->getFiles({});
    // Nothing answers an empty get-files request: give the master time to have read it (and
    // started its timer again) before its clock moves.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    interval = 2.0;
    exchange({1.5, 2.0});
    exchange({1.5, 3.0});
}

TEST(MasterFramesTest, UpdatesTravelInBatchesAndALateSlaveGetsThemAfterTheScene)
{
    SteppedMaster m;
    m.rig.scene_sequence = 4;
    m.rig.allowed_files = {"scene.png"};
    m.start();
    auto update = [](const std::string& doc, uint64_t sequence, std::set<std::string> files)
    { return RefPtr<UpdateNodeXMLMsg>(new UpdateNodeXMLMsg(doc, sequence, files)); };
    m.rig.listener->addUpdateMessage(update("<update>a</update>", 5, {"a.png"}));
    m.rig.listener->addUpdateMessage(update("<update>b</update>", 6, {"b.png"}));

    // The scene as first written, then both updates in one message, then their files.
    FakeSlave late(m.rig.listener->getBoundPort());
    EXPECT_EQ(late.open().sequence_number, 4u);
    late.takeScene(true);
    EXPECT_EQ(late.getFiles({{"a.png", 0, 0}}).at(0).code, NetworkProtocol::file_access_denied);
    ASSERT_TRUE(m.advanceUntilReadable(0.6, &late));
    EXPECT_EQ(late.readCode(), NetworkProtocol::node_updates);
    const FakeSlave::Updates both = late.readUpdates();
    EXPECT_EQ(both.sequence, 6u);
    EXPECT_EQ(both.documents,
              (std::vector<std::string>{"<update>a</update>", "<update>b</update>"}));
    const std::vector<FileAnswer> files =
        late.getFiles({{"a.png", 0, 0}, {"b.png", 0, 0}, {"c.png", 0, 0}, {"scene.png", 0, 0}});
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].code, NetworkProtocol::file_cannot_open);
    EXPECT_EQ(files[1].code, NetworkProtocol::file_cannot_open);
    EXPECT_EQ(files[2].code, NetworkProtocol::file_access_denied);
    EXPECT_EQ(files[3].code, NetworkProtocol::file_cannot_open);

    // Right after a send, three updates wait for the batch period and leave as one message
    // carrying the last sequence number.
    m.rig.listener->addUpdateMessage(update("<update>c</update>", 7, {}));
    m.rig.listener->addUpdateMessage(update("<update>d</update>", 8, {}));
    m.rig.listener->addUpdateMessage(update("<update>e</update>", 9, {}));
    EXPECT_FALSE(late.socket->readable(0.4));
    ASSERT_TRUE(m.advanceUntilReadable(0.6, &late));
    EXPECT_EQ(late.readCode(), NetworkProtocol::node_updates);
    const FakeSlave::Updates three = late.readUpdates();
    EXPECT_EQ(three.sequence, 9u);
    EXPECT_EQ(three.documents.size(), 3u);
    late.getFiles({});

    // The first slave, connected before any update, got each of them once, in order.
    std::vector<std::string> documents;
    uint64_t last_sequence = 0;
    while (documents.size() < 5)
    {
        // Frame requests come too, as the clock moves on.
        ASSERT_TRUE(m.advanceUntilReadable(0.6));
        const uint32_t code = m.slave->readCode();
        if (code == NetworkProtocol::frame_request)
        {
            m.slave->sendFrame(0, 0, 0, nullptr);
            continue;
        }
        ASSERT_EQ(code, NetworkProtocol::node_updates);
        const FakeSlave::Updates u = m.slave->readUpdates();
        documents.insert(documents.end(), u.documents.begin(), u.documents.end());
        last_sequence = u.sequence;
        m.slave->getFiles({});
    }
    EXPECT_EQ(last_sequence, 9u);
    EXPECT_EQ(documents.front(), "<update>a</update>");
    EXPECT_EQ(documents.back(), "<update>e</update>");
}

TEST(MasterFramesTest, UpdatesRacingFiftyConnectionsReachEverySlaveOnceAndInOrder)
{
    FastClock fast(10.0);
    MasterRig rig;
    rig.options.clock = &fast;
    const int port = rig.start();
    const int num_slaves = 50, num_updates = 60;

    std::vector<std::vector<std::string>> received(num_slaves);
    std::vector<std::thread> slaves;
    for (int s = 0; s < num_slaves; ++s)
        slaves.emplace_back(
            [&, s]
            {
                // The connections arrive while the updates are being made.
                std::this_thread::sleep_for(std::chrono::milliseconds(s * 12));
                FakeSlave slave(port);
                slave.openAndTakeScene();
                while (received[s].empty() ||
                       received[s].back() != "u" + std::to_string(num_updates))
                {
                    const uint32_t code = slave.readCode();
                    if (code == NetworkProtocol::frame_request)
                        slave.sendFrame(0, 0, 0, nullptr);
                    else if (code == NetworkProtocol::node_updates)
                    {
                        for (const std::string& d : slave.readUpdates().documents)
                            received[s].push_back(d);
                        slave.getFiles({});
                    }
                    else
                        break;
                }
            });
    for (int u = 1; u <= num_updates; ++u)
    {
        rig.listener->addUpdateMessage(
            new UpdateNodeXMLMsg("u" + std::to_string(u), (uint64_t)u, {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::thread& t : slaves)
        t.join();

    std::vector<std::string> all;
    for (int u = 1; u <= num_updates; ++u)
        all.push_back("u" + std::to_string(u));
    for (int s = 0; s < num_slaves; ++s)
        EXPECT_EQ(received[s], all) << "slave " << s;
}

TEST(MasterFramesTest, ASlaveStalledMidFrameIsDroppedAndTheOthersMergeAgain)
{
    FastClock fast(20.0);
    MasterRig rig;
    rig.options.clock = &fast;
    rig.options.frame_read_timeout_s = 1.0;
    const int port = rig.start();
    const std::unique_ptr<LayerBuffers> images = constantImages(8, 6, 1, 0.5f);
    const std::string payload = framePayload(*images);

    FakeSlave stalled(port);
    stalled.openAndTakeScene();
    ASSERT_EQ(stalled.readCode(), NetworkProtocol::frame_request);
    const double stall_start = Clock::getMonotonicSeconds();
    stalled.send(WireBytes().u32(3002).u64(48).u64(0).u64(0).raw(payload.substr(0, 100)));
    ASSERT_TRUE(rig.log.waitFor("Receiving frame from " + std::string("[::ffff:127.0.0.1]:") +
                                    std::to_string(stalled.socket->getLocalPort()) + " :",
                                10.0));

    // Another slave's frame waits for the receive buffer meanwhile, and is merged once the
    // stalled one is dropped.
    FakeSlave other(port);
    other.openAndTakeScene();
    ASSERT_EQ(other.readCode(), NetworkProtocol::frame_request);
    other.sendFrame(48, 0, 0, images.get());
    ASSERT_TRUE(rig.log.waitFor("ClientProxy: MySocketExcep: Read timed out", 10.0));
    const double dropped_after = Clock::getMonotonicSeconds() - stall_start;
    for (int i = 0; i < 1000 && rig.fullTotal() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rig.fullTotal(), 48.0);
    EXPECT_GE(dropped_after, 0.9);
    EXPECT_LT(dropped_after, 5.0);
    const std::vector<std::string> received = rig.log.startingWith("\tFrame received. ");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rfind("\tFrame received. lock wait time: ", 0), 0u) << received[0];
    ASSERT_TRUE(rig.waitForConnections(1, 10.0));
    std::thread serve([&] { other.serveUntilDisconnect(); });
    rig.stop();
    serve.join();
}
