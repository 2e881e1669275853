// The master's server and its connection threads against scripted slaves on loopback: the
// opening, seeds, the get-files answers, peers that break the protocol, the closing, the bind
// retries and the limits on whom and how many it serves.

#include "driver/DriverThreadMessages.h"
#include "foundation/ErrorMessage.h"
#include "foundation/FileChecksum.h"
#include "foundation/StringUtils.h"
#include "networking/NetworkProtocol.h"
#include "networking/Networking.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/MasterRig.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

namespace
{

std::string slaveAddress(const FakeSlave& slave)
{
    return "[::ffff:127.0.0.1]:" + std::to_string(slave.socket->getLocalPort());
}

// The static_cast rests on ofType<T>() having picked messages of that type already. The raw
// pointers hold no reference of their own, so use them only while the sink still keeps its
// messages, that is, within the life of the rig.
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
    // Has to be set before start(), because launch() hands the value to the listener's
    // constructor.
    rig.scene_sequence = 17;
    const int port = rig.start();
    ASSERT_GT(port, 0);

    FakeSlave slave(port);
    const SceneIdentity id = slave.open();
    EXPECT_EQ(id.hash, rig.scene_hash);
    EXPECT_EQ(id.sequence_number, 17u);
    // The first connection renders with the rig's seed plus 1000, here 1042.
    EXPECT_EQ(id.seed, 42 + 1000);
    std::string scene;
    FileUtils::readEntireFile(rig.scene_path, scene);
    // With false the slave asks for the scene, so the packed bytes must equal the file on disk.
    // With true, as in later tests, it claims to have the scene and gets an empty string.
    EXPECT_EQ(slave.takeScene(false), scene);
    EXPECT_TRUE(slave.getFiles({}).empty());
    // The normal frame interval is 2 s, so a wait of 0.3 s ends well before the first frame
    // request could make the socket readable.
    EXPECT_TRUE(slave.socket->readable(0.3) == false) << "nothing follows an empty exchange";

    // stop() blocks until the server's threads have ended, so the slave's half of the closing has
    // to run on a thread of its own.
    std::thread serve([&] { EXPECT_TRUE(slave.serveUntilDisconnect()); });
    // Without this wait the stop could overtake the report of the connection, and both the log and
    // the list of messages would vary from run to run.
    ASSERT_TRUE(rig.sink.waitFor<ClientConnectedMessage>(1, 10.0));
    rig.stop();
    serve.join();

    const std::string address = slaveAddress(slave);
    // The whole log is compared, order included, which works because a single slave is connected.
    // Port 0 is the port asked for, not the one bound. The failed accept belongs to an ordinary
    // stop: it is how the listening thread comes out of its blocking accept, and it precedes the
    // lines of the connection's own closing.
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
    // One connect and one disconnect are all the host may hear, so an extra message of another
    // type fails here even though the typed lists above would miss it.
    EXPECT_EQ(rig.sink.messages.size(), 2u);
}

TEST(MasterServerTest, EachConnectionRendersWithItsOwnSeedAndASlaveWithTheSceneGetsNoBytes)
{
    struct Row
    {
        // The n-th connection, counted from 1, gets base + 1000 * n. For the second row that is
        // 2147482647, then 2147483647, the largest int32_t, and then 2147484647, which becomes
        // -2147482649 after subtracting 2^32.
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
        // A fresh server for each base, since the connection count that the seeds derive from must
        // start again.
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
            // The slave says it has the scene already, so nothing is packed for it; the check of
            // the log after the loop confirms that no send was even announced.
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
    // The path is allowed but the file is never written, which separates the answer for a missing
    // file from the one for a forbidden path.
    const std::string absent = rig.dir.file("gone.png");
    // The allowed set and the request both carry this relative text unchanged. The server finds
    // the file beside the scene file, which the rig writes into the same directory.
    const std::string relative = "sub/relative.tex";
    FileUtils::createDir(rig.dir.file("sub"));
    rig.dir.write(relative, "relative to the scene file");
    const std::string empty = rig.dir.write("empty.bin", "");
    // Filled before start(), because the set is passed to the listener when it is made.
    rig.allowed_files = {same, changed, absent, relative, empty};
    const int port = rig.start();

    FakeSlave slave(port);
    slave.open();
    slave.takeScene(false);
    // This sum is also sent with changed.png below, where it cannot match, so the server has to
    // send the newer bytes.
    const uint64_t same_sum = FileChecksum::fileChecksum(same);
    // An entry is a path, a flag for whether the slave holds the file, and the checksum of its
    // copy. The checksum counts only when the flag says the file is present, as the two requests
    // for changed.png show by getting the same answer.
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
    // Matched to the entries by index: 2003 for a path outside the allowed set, 2000 for a copy
    // whose checksum agrees, 2001 when the bytes follow and 2002 for an allowed file that is not
    // there. The empty file gets 2001 with no bytes, so the code and not the length of the data
    // tells the cases apart.
    const uint32_t codes[] = {2003, 2003, 2000, 2001, 2001, 2002, 2001, 2001, 2001};
    const std::string data[] = {
        "", "", "", "new bytes", "new bytes", "", "relative to the scene file", "", "same bytes"};
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(entries[i].path);
        EXPECT_EQ(answers[i].code, codes[i]);
        EXPECT_EQ(answers[i].data, data[i]);
    }
    // Five answers carry code 2001 and five sends are logged, in the order of the request. A file
    // asked for twice is sent twice, and the empty one is announced like the rest.
    EXPECT_EQ(rig.log.startingWith("Sending file '"),
              (std::vector<std::string>{
                  "Sending file '" + changed + "'...", "Sending file '" + changed + "'...",
                  "Sending file '" + relative + "'...", "Sending file '" + empty + "'...",
                  "Sending file '" + same + "'..."}));
    // Forbidden and missing paths are answered entry by entry and do not cost the slave its
    // connection.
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
    // What the server logs when its next read finds that the peer has closed, as the two slaves
    // with a wrong version do after hearing the verdict.
    const std::string closed = "ClientProxy: MySocketExcep: Connection Closed.";
    // The last line of a row shows how the connection ended. Failures that arrive as exceptions
    // end in "Dropping connection to slave.", while the wrong get-files code leaves by the
    // ordinary way and ends in "Slave disconnected.".
    const Row rows[] = {
        {"hello 1338",
         [](FakeSlave& s) { s.send(WireBytes().u32(1338)); },
         {"ClientProxy: MySocketExcep: protocol error.", "Dropping connection to slave."}},
        {"version 15",
         [](FakeSlave& s)
         {
             // One below the version 16 that the well-formed openings in this table send. The
             // server still returns its hello of 1337 before the verdict, so the slave reads two
             // codes and then closes.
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
             // The code is one off the 3006 that the next row sends for a real request.
             s.send(WireBytes().u32(3005).u32(0));
         },
         {"ClientProxy: Expected get files msg.", "Slave disconnected."}},
        {"a get-files count beyond the scene's files",
         [](FakeSlave& s)
         {
             s.open();
             s.takeScene(true);
             // No entries follow the count, so the server must refuse on the number alone; if it
             // began to read 1025 entries it would wait for bytes that never come.
             s.send(WireBytes().u32(3006).u32(1025));
         },
         {"ClientProxy: MySocketExcep: Get files request for 1025 files, more than this scene "
          "has.",
          "Dropping connection to slave."}},
        {"a wrong frame code",
         [](FakeSlave& s)
         {
             s.openAndTakeScene();
             // Taking the frame request first makes sure that the server is waiting for a frame
             // when the wrong code reaches it.
             EXPECT_EQ(s.readCode(), NetworkProtocol::frame_request);
             s.send(WireBytes().u32(3003));
         },
         {"ClientProxy: MySocketExcep: Invalid message, expected frameTransferMessage",
          "Dropping connection to slave."}},
        // The host's sink fails when it hears of these slaves.
        {"a failure to allocate",
         [](FakeSlave& s) { s.send(WireBytes().u32(1337).u32(16).str("no memory")); },
         {"ClientProxy: Memory allocation failed.", "Dropping connection to slave."}},
        {"any other exception",
         [](FakeSlave& s) { s.send(WireBytes().u32(1337).u32(16).str("no luck")); },
         {"ClientProxy: the host is gone", "Dropping connection to slave."}},
    };

    // Frames are asked for at once after the opening. (The clock outlives the server.)
    FastClock fast(100.0);
    MasterRig rig;
    // At a factor of 100 the 2 s between frame requests pass in about 20 ms, so the wrong-frame
    // row need not wait for them.
    rig.options.clock = &fast;
    // Set before the server starts, because the server's threads read the hook without a lock. It
    // throws before the sink records the message, and the exception travels back into the
    // connection that reported the slave. That connection alone may end, with the text of what()
    // in its log line where there is one.
    rig.sink_hook = [](ThreadMessage& m)
    {
        if (const ClientConnectedMessage* c = dynamic_cast<ClientConnectedMessage*>(&m))
        {
            if (c->description == "no memory")
                throw std::bad_alloc();
            if (c->description == "no luck")
                throw std::runtime_error("the host is gone");
        }
    };
    const int port = rig.start();

    // A well-behaved slave stays connected throughout.
    FakeSlave good(port);
    good.openAndTakeScene();
    // The good slave must keep answering while this thread plays the bad peers one after another.
    std::thread good_serve([&] { good.serveUntilDisconnect(); });

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Marks where this row's lines begin, since all rows share one server and one log.
        const size_t before = rig.log.snapshot().size();
        // Most rows end in the same text, so waiting for its mere presence would be satisfied by
        // an earlier row. The first row finds 0 such lines and waits for 1, the second finds 1 and
        // waits for 2.
        const size_t last_lines = rig.log.count(row.lines.back());
        {
            // The bad slave lives until the server has let it go. In rows that do not close the
            // socket themselves, it is therefore the server that ends the connection.
            FakeSlave bad(port);
            row.play(bad);
            ASSERT_TRUE(rig.log.waitFor(row.lines.back(), 10.0, last_lines + 1));
            // The count falls back to 1, the good slave, before the next row begins, so that rows
            // cannot overlap.
            ASSERT_TRUE(rig.waitForConnections(1, 10.0));
        }
        std::vector<std::string> lines = rig.log.snapshot();
        lines.erase(lines.begin(), lines.begin() + (long)before);
        // Leaves out the lines of a normal opening. Any other line stays in, whichever connection
        // printed it, so trouble with the good slave would show up here too.
        std::vector<std::string> own;
        for (const std::string& l : lines)
            if (l.rfind("Network slave connected", 0) != 0 && l.rfind("Sending", 0) != 0)
                own.push_back(l);
        EXPECT_EQ(own, row.lines);
    }
    EXPECT_EQ(rig.listener->getNumConnections(), 1);
    // The stop comes before the join: the good slave's thread serves until it is told to
    // disconnect, and that message is part of the server's closing.
    rig.stop();
    good_serve.join();
}

TEST(MasterServerTest, TheClosingAsksForALastFrameOnlyWithTheWaitFlag)
{
    for (bool wait : {true, false})
    {
        SCOPED_TRACE(wait ? "wait" : "no wait");
        MasterRig rig;
        rig.wait_for_slave_frames = wait;
        const int port = rig.start();
        FakeSlave slave(port);
        slave.openAndTakeScene();
        // Matches the rig's default film of 8 x 6 pixels and one layer, so the frame can be added
        // to it.
        const std::unique_ptr<LayerBuffers> images = constantImages(8, 6, 1, 0.375f);
        std::thread serve(
            [&]
            {
                // The normal interval is 2 s, so the only request is the closing's.
                uint32_t code = slave.readCode();
                // Without the wait flag the first code is already the disconnect, and the frame is
                // skipped.
                if (code == NetworkProtocol::frame_request)
                {
                    // The 48 samples stated here are what fullTotal() must show afterwards.
                    slave.sendFrame(48, 0, 0, images.get());
                    code = slave.readCode();
                }
                EXPECT_EQ(code, NetworkProtocol::disconnect);
                slave.socket->close();
            });
        // The server has to count the slave as connected before the stop, or there would be no
        // connection to close.
        ASSERT_TRUE(rig.waitForConnections(1, 10.0));
        rig.stop();
        serve.join();
        EXPECT_EQ(rig.fullTotal(), wait ? 48.0 : 0.0);
        // The buffers can be read without a lock because stop() has joined the server's threads.
        // With the frame merged, the sum is 48 * 0.375 = 18; without it the film stays black.
        EXPECT_EQ(layerSum(rig.film->getLayerBuffers()), wait ? 48 * 0.375 : 0.0);
        const std::vector<std::string> lines = rig.log.snapshot();
        // Skips the four lines before the closing: the start, the connection, the sending of the
        // scene and the failed accept.
        const std::vector<std::string> closing(lines.begin() + 4, lines.end());
        if (wait)
        {
            ASSERT_EQ(closing.size(), 5u);
            EXPECT_EQ(closing[0], "Telling client to send last frame...");
            EXPECT_EQ(closing[1], "Receiving frame from " + slaveAddress(slave) + " :");
            // The transfer time differs between runs, so only the text before it is compared. The
            // 576 B are 12 bytes for each of the 48 pixels.
            EXPECT_EQ(closing[2].rfind("\tFrame received. 576 B, transfer time: ", 0), 0u)
                << closing[2];
            EXPECT_EQ(closing[3], "Slave disconnected.");
            EXPECT_EQ(closing[4], "Render Master Server terminated.");
        }
        else
            EXPECT_EQ(closing, (std::vector<std::string>{
                                   "Not waiting for last frame, stopping immediately.",
                                   "Slave disconnected.", "Render Master Server terminated."}));
    }
}

TEST(MasterServerTest, ABusyPortIsRetriedEveryHalfSecondForAMinuteOnTheServersClock)
{
    // Needed here although the rig has an instance of its own, because the holder opens its socket
    // before a rig exists.
    NetworkingInstance networking;
    MySocket holder;
    // Port 0 lets the system choose a free port, and the holder keeps it for the whole test, so no
    // attempt can succeed.
    holder.bindAndListen(0);
    const int port = holder.getLocalPort();
    const std::string p = std::to_string(port);

    for (bool renders_locally : {true, false})
    {
        SCOPED_TRACE(renders_locally ? "working master" : "master without render threads");
        // Declared before the rig so that it is destroyed after it; the server thread uses the
        // clock until the rig's destructor has joined it.
        SteppedClock clock;
        MasterRig rig;
        rig.options.clock = &clock;
        rig.options.renders_locally = renders_locally;
        // launch() and not start(), which would wait its full 10 s for a port that is never bound.
        rig.launch(port);
        // The thread has to give up and end by itself. The limit is 10 s of real time, although
        // the server believes that a minute passes.
        for (int i = 0; i < 2000 && rig.threads.getNumThreads() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(rig.threads.getNumThreads(), 0);

        const std::vector<std::string> lines = rig.log.snapshot();
        // 121 attempts, each announced and then refused, 0.5 s apart, and the give-up once
        // more than 60 s have passed.
        ASSERT_EQ(lines.size(), 2u * 121 + 1);
        for (int k = 0; k < 121; ++k)
        {
            EXPECT_EQ(lines[2 * k], "Starting Render Master Server on port " + p + ".");
            EXPECT_EQ(lines[2 * k + 1], "Render Master Server failed to bind to port " + p +
                                            ": Failed to bind to address ::, port " + p +
                                            ": Address already in use, retrying... (elapsed: " +
                                            StringUtils::doubleToStringNDecimalPlaces(0.5 * k, 1) +
                                            " s)");
        }
        const std::string give_up = "Render Master Server: Failed to listen and bind to port " + p;
        EXPECT_EQ(lines.back(), give_up);
        const std::vector<ErrorMessage*> errors = messagesOf<ErrorMessage>(rig.sink);
        // A master that renders on its own can go on without slaves, so the failure stays in the
        // log. Without render threads the host must be told, by one error with the same text as
        // the last log line.
        if (renders_locally)
            EXPECT_TRUE(errors.empty());
        else
        {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0]->msg, give_up);
        }
    }
}

TEST(MasterServerTest, AListenAddressNamedByAHostNameIsItsFirstAddress)
{
    NetworkingInstance networking;
    // The lookup may give an IPv4 or an IPv6 address first, depending on the host's setup. The
    // slave therefore connects to whatever came first instead of a fixed address.
    const std::vector<IPAddress> found = Networking::getInstance().doDNSLookup("localhost");
    ASSERT_FALSE(found.empty());
    MasterRig rig;
    rig.options.listen_address = "localhost";
    const int port = rig.start();
    ASSERT_GT(port, 0);
    FakeSlave slave(port, found.front().toString());
    EXPECT_EQ(slave.open().hash, rig.scene_hash);
}

TEST(MasterServerTest, AListenAddressThatCannotBeBoundIsRetriedWithItsReason)
{
    NetworkingInstance networking;
    struct Row
    {
        std::string listen_address;
        std::string reason;
    };
    // Both kinds of failure take the same path of retries, whether the bind or the lookup failed.
    // The second address is built with an explicit length, since a string made from the plain
    // literal would end at the NUL.
    const Row rows[] = {
        // Not an address of this host.
        {"192.0.2.1", "Failed to bind to address 192.0.2.1, port 0: Cannot assign requested "
                      "address"},
        // Neither an address nor a name: the lookup would read it only up to the NUL.
        {std::string("127.0.0.1\0.5", 11), "Failed to resolve hostname '" +
                                               std::string("127.0.0.1\0.5", 11) +
                                               "': Name or service not known"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.reason);
        SteppedClock clock;
        MasterRig rig;
        rig.options.clock = &clock;
        rig.options.listen_address = row.listen_address;
        rig.launch(0);
        for (int i = 0; i < 2000 && rig.threads.getNumThreads() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(rig.threads.getNumThreads(), 0);
        const std::vector<std::string> lines = rig.log.snapshot();
        // The same count as for a busy port: 121 attempts of two lines each and the final line.
        ASSERT_EQ(lines.size(), 2u * 121 + 1);
        EXPECT_EQ(lines[1], "Render Master Server failed to bind to port 0: " + row.reason +
                                ", retrying... (elapsed: 0.0 s)");
        EXPECT_EQ(lines.back(), "Render Master Server: Failed to listen and bind to port 0");
    }
}

TEST(MasterServerTest, ABusyPortIsTakenOnceFreedAndAStopWhileRetryingEndsWithoutTerminating)
{
    NetworkingInstance networking;
    // Held by a RefPtr so that the second half can close the socket and drop it while the server
    // is still retrying.
    RefPtr<MySocket> holder = new MySocket();
    holder->bindAndListen(0);
    const int port = holder->getLocalPort();
    const std::string retry_prefix =
        "Render Master Server failed to bind to port " + std::to_string(port) + ": ";
    {
        MasterRig rig;
        rig.launch(port);
        // This rig keeps its default clock, so the retries take real time: at about 0, 0.5, 1.0
        // and 1.5 s, four on an idle machine. The bounds of 2 and 5 leave room for a slow one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        // About every 500 ms, on a machine that may be busy.
        const size_t retries = rig.log.startingWith(retry_prefix).size();
        EXPECT_GE(retries, 2u);
        EXPECT_LE(retries, 5u);
        // Most of the minute of retries is still ahead, so a stop within a second shows that the
        // kill cuts the retrying short. Neither the closing line nor the give-up line may appear,
        // because the server never got to listen.
        EXPECT_LT(rig.stop(), 1.0);
        EXPECT_EQ(rig.log.count("Render Master Server terminated."), 0u);
        EXPECT_EQ(rig.log.startingWith("Render Master Server: Failed").size(), 0u);
    }
    {
        MasterRig rig;
        rig.launch(port);
        // The second announcement proves that the first attempt was refused and that the server is
        // retrying when the port is freed.
        ASSERT_TRUE(rig.log.waitFor(
            "Starting Render Master Server on port " + std::to_string(port) + ".", 10.0, 2));
        holder->close();
        holder = nullptr;
        for (int i = 0; i < 1000 && rig.listener->getBoundPort() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A later attempt must take the very port asked for, and the slave then checks that the
        // server works as after a first successful bind.
        ASSERT_EQ(rig.listener->getBoundPort(), port);
        FakeSlave slave(port);
        EXPECT_EQ(slave.open().hash, rig.scene_hash);
    }
}

TEST(MasterServerTest, AtMost64SlavesAreServedAtOnce)
{
    MasterRig rig;
    const int port = rig.start();
    std::vector<std::unique_ptr<FakeSlave>> slaves;
    // These slaves connect and send nothing, so the limit counts connections and not finished
    // openings.
    for (int i = 0; i < 64; ++i)
        slaves.emplace_back(new FakeSlave(port));
    // Until all 64 are counted, the extra slave below could still be taken as one of them.
    ASSERT_TRUE(rig.waitForConnections(64, 10.0));

    FakeSlave refused(port);
    // The server closes without answering the hello, so the slave learns of the refusal only as a
    // lost connection.
    EXPECT_EQ(errorOf([&] { refused.open(); }), "MySocketExcep(3): Connection Closed.");
    EXPECT_EQ(rig.log.count("Render Master Server: refused connection from " +
                            slaveAddress(refused) + ": already serving 64 slaves."),
              1u);

    // One leaves: the next is served.
    slaves[10]->socket->close();
    // The server notices the closed socket in its own time; a slave that came before the count
    // fell to 63 would be refused as well.
    ASSERT_TRUE(rig.waitForConnections(63, 10.0));
    FakeSlave next(port);
    EXPECT_EQ(next.open().hash, rig.scene_hash);
    slaves.clear();
}

TEST(MasterServerTest, OnlyAllowedHostsAreServedAndOnlyOnTheListenAddress)
{
    struct Row
    {
        std::string listen_address;
        std::vector<std::string> allowed_hosts;
        // The address the slave connects to. On loopback it is also the address the server sees
        // the slave come from, so it is what the allowed hosts are matched against.
        std::string from;
        std::string outcome; // "served", "refused" (closed before the hello), "unreachable"
    };
    const Row rows[] = {
        {"", {}, "127.0.0.1", "served"},
        {"", {"127.0.0.2", "::1"}, "127.0.0.1", "refused"},
        {"", {"127.0.0.2", "::1"}, "::1", "served"},
        {"", {"127.0.0.1"}, "127.0.0.1", "served"},
        {"", {"localhost"}, "127.0.0.1", "served"},
        {"127.0.0.1", {}, "127.0.0.1", "served"},
        {"127.0.0.1", {}, "::1", "unreachable"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.listen_address + " " + row.from + " " + row.outcome);
        MasterRig rig;
        rig.options.listen_address = row.listen_address;
        rig.options.allowed_hosts = row.allowed_hosts;
        const int port = rig.start();
        ASSERT_GT(port, 0);
        if (row.outcome == "unreachable")
        {
            // The connection itself fails, so the exception comes from FakeSlave's constructor.
            // Only the start of its text is compared, as the system's reason follows it.
            EXPECT_EQ(errorOf([&] { FakeSlave s(port, row.from); }).rfind("MySocketExcep(0): ", 0),
                      0u);
            continue;
        }
        FakeSlave slave(port, row.from);
        // An IPv4 peer is named in its IPv4-mapped form on every listen address.
        const std::string peer = row.from == "::1"
                                     ? "[::1]:" + std::to_string(slave.socket->getLocalPort())
                                     : slaveAddress(slave);
        if (row.outcome == "served")
        {
            EXPECT_EQ(slave.open().hash, rig.scene_hash);
            EXPECT_EQ(rig.log.count("Network slave connected from " + peer), 1u);
        }
        else
        {
            // The slave has sent nothing yet, so the end of the connection shows that the server
            // decides on the address alone, before any exchange.
            EXPECT_EQ(errorOf([&] { slave.readCode(); }), "MySocketExcep(3): Connection Closed.");
            EXPECT_TRUE(rig.log.waitFor("Render Master Server: refused connection from " + peer +
                                            ": not an allowed host.",
                                        10.0));
            EXPECT_EQ(rig.log.startingWith("Network slave connected").size(), 0u);
        }
    }
}
