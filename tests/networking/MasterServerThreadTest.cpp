// The master's server and its connection threads against scripted slaves on loopback: the
// opening, seeds, the get-files answers, peers that break the protocol, the closing, the bind
// retries and the limits on whom and how many it serves.

#include "driver/DriverThreadMessages.h"
#include "foundation/ErrorMessage.h"
#include "foundation/FileChecksum.h"
#include "networking/NetworkProtocol.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/MasterRig.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

std::string slaveAddress(const FakeSlave& slave)
{
    return "[::ffff:127.0.0.1]:" + std::to_string(slave.socket->getLocalPort());
}

template <class T> std::vector<T*> messagesOf(rendertest::RecordingSink& sink)
{
    std::vector<T*> out;
    for (const RefPtr<ThreadMessage>& m : sink.ofType<T>())
        out.push_back(static_cast<T*>(m.getPointer()));
    return out;
}

} // namespace

TEST(MasterServerTest, TheOpeningSendsTheSceneAndTheSlaveIsReportedUntilItHasGone)
{
    MasterRig rig;
    rig.scene_sequence = 17;
    const int port = rig.start();
    ASSERT_GT(port, 0);

    FakeSlave slave(port);
    const SceneIdentity id = slave.open();
    EXPECT_EQ(id.hash, rig.scene_hash);
    EXPECT_EQ(id.sequence_number, 17u);
    EXPECT_EQ(id.seed, 42 + 1000);
    std::string scene;
    FileUtils::readEntireFile(rig.scene_path, scene);
    EXPECT_EQ(slave.takeScene(false), scene);
    EXPECT_TRUE(slave.getFiles({}).empty());
    EXPECT_TRUE(slave.socket->readable(0.3) == false) << "nothing follows an empty exchange";

    std::thread serve([&] { EXPECT_TRUE(slave.serveUntilDisconnect()); });
    ASSERT_TRUE(rig.sink.waitFor<ClientConnectedMessage>(1, 10.0));
    rig.stop();
    serve.join();

    const std::string address = slaveAddress(slave);
    const std::vector<std::string> expected = {
        "Starting Render Master Server on port 0.",
        "Network slave connected from " + address,
        "Sending packed scene '" + rig.scene_path + "' to slave (" + std::to_string(scene.size()) +
            " B)...",
        "Render Master Server: accept failed: Invalid argument",
        "Not waiting for last frame, stopping immediately.",
        "Slave disconnected.",
        "Render Master Server terminated.",
    };
    EXPECT_EQ(rig.log.snapshot(), expected);

    const std::vector<ClientConnectedMessage*> connected =
        messagesOf<ClientConnectedMessage>(rig.sink);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0]->slave_address, address);
    EXPECT_EQ(connected[0]->description, "fake slave");
    EXPECT_EQ(connected[0]->samples_per_second, 0.f);
    const std::vector<ClientDisconnectedMessage*> gone =
        messagesOf<ClientDisconnectedMessage>(rig.sink);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0]->slave_address, address);
    EXPECT_EQ(rig.sink.messages.size(), 2u);
}

TEST(MasterServerTest, EachConnectionRendersWithItsOwnSeedAndASlaveWithTheSceneGetsNoBytes)
{
    struct Row
    {
        int32_t base;
        std::vector<int32_t> seeds;
    };
    // The seeds wrap round as unsigned values do, near 2^31 as anywhere.
    const Row rows[] = {
        {42, {1042, 2042, 3042}},
        {2147481647, {2147482647, 2147483647, -2147482649}},
    };
    for (const Row& row : rows)
    {
        MasterRig rig;
        rig.seed = row.base;
        const int port = rig.start();
        std::vector<int32_t> seeds;
        for (size_t i = 0; i < row.seeds.size(); ++i)
        {
            // The first and the last connection leave at once: a slave that reconnects gets a
            // new seed all the same.
            FakeSlave slave(port);
            seeds.push_back(slave.open().seed);
            EXPECT_EQ(slave.takeScene(true), "");
            EXPECT_TRUE(slave.getFiles({}).empty());
        }
        EXPECT_EQ(seeds, row.seeds);
        EXPECT_TRUE(rig.log.startingWith("Sending packed scene").empty());
    }
}

TEST(MasterServerTest, GetFilesAnswersFollowTheAllowedSetTheFilesAndTheChecksums)
{
    MasterRig rig;
    const std::string same = rig.dir.write("same.png", "same bytes");
    const std::string changed = rig.dir.write("changed.png", "new bytes");
    const std::string absent = rig.dir.file("gone.png");
    const std::string relative = "sub/relative.tex";
    FileUtils::createDir(rig.dir.file("sub"));
    rig.dir.write(relative, "relative to the scene file");
    const std::string empty = rig.dir.write("empty.bin", "");
    rig.allowed_files = {same, changed, absent, relative, empty};
    const int port = rig.start();

    FakeSlave slave(port);
    slave.open();
    slave.takeScene(false);
    const uint64_t same_sum = FileChecksum::fileChecksum(same);
    const std::vector<GetFilesEntry> entries = {
        {"/etc/passwd", 0, 0},
        {rig.dir.file("other.png"), 1, 1234},
        {same, 1, same_sum},
        {changed, 1, same_sum},
        {changed, 0, 0},
        {absent, 1, 99},
        {relative, 0, 0},
        {empty, 1, 0},
        // Only the value 1 means present.
        {same, 2, same_sum},
    };
    const std::vector<FileAnswer> answers = slave.getFiles(entries);
    ASSERT_EQ(answers.size(), entries.size());
    const uint32_t codes[] = {2003, 2003, 2000, 2001, 2001, 2002, 2001, 2001, 2001};
    const std::string data[] = {
        "", "", "", "new bytes", "new bytes", "", "relative to the scene file", "", "same bytes"};
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(entries[i].path);
        EXPECT_EQ(answers[i].code, codes[i]);
        EXPECT_EQ(answers[i].data, data[i]);
    }
    EXPECT_EQ(rig.log.startingWith("Sending file '"),
              (std::vector<std::string>{
                  "Sending file '" + changed + "'...", "Sending file '" + changed + "'...",
                  "Sending file '" + relative + "'...", "Sending file '" + empty + "'...",
                  "Sending file '" + same + "'..."}));
    EXPECT_EQ(rig.listener->getNumConnections(), 1);
}

TEST(MasterServerTest, PeersThatBreakTheProtocolLoseTheirConnectionOnly)
{
    struct Row
    {
        std::string name;
        // Plays the peer after connecting.
        std::function<void(FakeSlave&)> play;
        std::vector<std::string> lines; // the connection's lines after "Network slave connected"
    };
    const std::string closed = "ClientProxy: MySocketExcep: Connection Closed.";
    const Row rows[] = {
        {"hello 1338",
         [](FakeSlave& s) { s.send(WireBytes().u32(1338)); },
         {"ClientProxy: MySocketExcep: protocol error.", "Dropping connection to slave."}},
        {"version 15",
         [](FakeSlave& s)
         {
             s.send(WireBytes().u32(1337).u32(15));
             EXPECT_EQ(s.readCode(), 1337u);
             EXPECT_EQ(s.readCode(), NetworkProtocol::version_too_old);
             s.socket->close();
         },
         {closed, "Dropping connection to slave."}},
        {"version 17",
         [](FakeSlave& s)
         {
             s.send(WireBytes().u32(1337).u32(17));
             EXPECT_EQ(s.readCode(), 1337u);
             EXPECT_EQ(s.readCode(), NetworkProtocol::version_too_new);
             s.socket->close();
         },
         {closed, "Dropping connection to slave."}},
        {"a description of 5000 characters",
         [](FakeSlave& s) { s.send(WireBytes().u32(1337).u32(16).str(std::string(5000, 'd'))); },
         {"ClientProxy: MySocketExcep: String too long", "Dropping connection to slave."}},
        {"a wrong get-files code",
         [](FakeSlave& s)
         {
             s.open();
             s.takeScene(true);
             s.send(WireBytes().u32(3005).u32(0));
         },
         {"ClientProxy: Expected get files msg.", "Slave disconnected."}},
        {"a get-files count beyond the scene's files",
         [](FakeSlave& s)
         {
             s.open();
             s.takeScene(true);
             s.send(WireBytes().u32(3006).u32(1025));
         },
         {"ClientProxy: MySocketExcep: Get files request for 1025 files, more than this scene "
          "has.",
          "Dropping connection to slave."}},
        {"a wrong frame code",
         [](FakeSlave& s)
         {
             s.openAndTakeScene();
             EXPECT_EQ(s.readCode(), NetworkProtocol::frame_request);
             s.send(WireBytes().u32(3003));
         },
         {"ClientProxy: MySocketExcep: Invalid message, expected frameTransferMessage",
          "Dropping connection to slave."}},
    };

    MasterRig rig;
    // Frames are asked for at once after the opening.
    FastClock fast(100.0);
    rig.options.clock = &fast;
    const int port = rig.start();

    // A well-behaved slave stays connected throughout.
    FakeSlave good(port);
    good.openAndTakeScene();
    std::thread good_serve([&] { good.serveUntilDisconnect(); });

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const size_t before = rig.log.snapshot().size();
        const size_t last_lines = rig.log.count(row.lines.back());
        {
            FakeSlave bad(port);
            row.play(bad);
            ASSERT_TRUE(rig.log.waitFor(row.lines.back(), 10.0, last_lines + 1));
            ASSERT_TRUE(rig.waitForConnections(1, 10.0));
        }
        std::vector<std::string> lines = rig.log.snapshot();
        lines.erase(lines.begin(), lines.begin() + (long)before);
        std::vector<std::string> own;
        for (const std::string& l : lines)
            if (l.rfind("Network slave connected", 0) != 0 && l.rfind("Sending", 0) != 0)
                own.push_back(l);
        EXPECT_EQ(own, row.lines);
    }
    EXPECT_EQ(rig.listener->getNumConnections(), 1);
    rig.stop();
    good_serve.join();
}
