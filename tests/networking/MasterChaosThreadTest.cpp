// Stopping the master's server while its slaves misbehave: the kill hook gives every connection
// ten seconds to close, so a live slave still sends its last frame and sees the disconnect, and
// whatever the others do, the stop returns within eleven seconds.

#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "networking/NetworkProtocol.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/HelperProcess.h"
#include "tests/networking/MasterRig.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

namespace
{

// The helper is looked for beside the running test executable, so the build must place both in one
// directory.
std::string helperPath()
{
    return FileUtils::join(FileUtils::getDirectory(PlatformUtils::getFullPathToCurrentExecutable()),
                           "networking_test_helper");
}

// Reads until the master closes the connection, whatever it sends.
void waitForTheEnd(FakeSlave& slave)
{
    // A cut connection may show as a clean end or as an exception, and both count as the end. An
    // exception leaving a slave's thread would terminate the whole test program.
    try
    {
        slave.socket->readTillClosed();
    }
    catch (const MySocketExcep&)
    {
    }
}

} // namespace

TEST(MasterChaosTest, AStopEndsWithinElevenSecondsWhateverTheSlavesDo)
{
    // One kind of slave. play runs on a thread of its own with a connected slave and returns when
    // its part is over; cut_off selects which set of expectations applies to the stop.
    struct Row
    {
        std::string name;
        std::function<void(FakeSlave&)> play;
        bool cut_off; // the connection ends on the kill hook's deadline
    };
    const std::unique_ptr<LayerBuffers> images = constantImages(8, 6, 1, 0.5f);
    const Row rows[] = {
        {"a live slave",
         [&](FakeSlave& s)
         {
             s.openAndTakeScene();
             while (true)
             {
                 const uint32_t code = s.readCode();
                 if (code == NetworkProtocol::disconnect)
                     break;
                 s.sendFrame(48, 0, 0, images.get());
             }
             // Closing after the disconnect is what lets the master finish early; the last row
             // differs from this one mainly in leaving it out.
             s.socket->close();
         },
         false},
        {"a slave that never says hello", [](FakeSlave& s) { waitForTheEnd(s); }, true},
        {"a slave silent after its opening",
         [](FakeSlave& s)
         {
             s.openAndTakeScene();
             waitForTheEnd(s);
         },
         true},
        {"a slave stalled mid-frame",
         [&](FakeSlave& s)
         {
             s.openAndTakeScene();
             EXPECT_EQ(s.readCode(), NetworkProtocol::frame_request);
             // The header announces a frame with samples, but only the first 40 payload bytes
             // follow, so the master is left waiting inside the image data.
             s.send(WireBytes().u32(3002).u64(48).u64(0).u64(0).raw(
                 framePayload(*images).substr(0, 40)));
             waitForTheEnd(s);
         },
         true},
        {"a slave that never closes after the disconnect",
         [&](FakeSlave& s)
         {
             s.openAndTakeScene();
             while (s.readCode() != NetworkProtocol::disconnect)
                 s.sendFrame(48, 0, 0, images.get());
             waitForTheEnd(s);
         },
         true},
    };
    const size_t n = sizeof(rows) / sizeof(rows[0]);

    // Declared before the rigs that keep its address, so that it is destroyed after them.
    FastClock fast(20.0);
    std::vector<std::unique_ptr<MasterRig>> rigs;
    std::vector<std::thread> slaves;
    for (size_t i = 0; i < n; ++i)
    {
        rigs.emplace_back(new MasterRig());
        rigs[i]->wait_for_slave_frames = true;
        rigs[i]->options.clock = &fast;
        const int port = rigs[i]->start();
        // i and port are captured by value because both change or end with the loop's pass, while
        // the thread runs on.
        slaves.emplace_back(
            [&, i, port]
            {
                FakeSlave slave(port);
                rows[i].play(slave);
            });
    }

    // A slave process killed in the middle of a frame.
    MasterRig killed_rig;
    killed_rig.wait_for_slave_frames = true;
    killed_rig.options.clock = &fast;
    const int killed_port = killed_rig.start();
    // This slave needs a process of its own, since SIGKILL cannot end just one thread. Waiting for
    // "stalled" makes sure the helper has reached its stall before it is killed.
    HelperProcess killed(
        {helperPath(), "fake-slave", "127.0.0.1", std::to_string(killed_port), "stall-frame"});
    ASSERT_GE(killed.waitForLine("stalled", 10.0), 0) << killed.allText();
    kill(killed.getPid(), SIGKILL);
    EXPECT_EQ(killed.finish(), -1);

    // Every slave in its state.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Sized before the threads start, so each writes its own element without a lock; index n
    // belongs to the killed slave's rig. The stops run side by side because four of them are
    // expected to last about ten seconds each.
    std::vector<double> stop_times(n + 1);
    std::vector<std::thread> stops;
    for (size_t i = 0; i < n; ++i)
        stops.emplace_back([&, i] { stop_times[i] = rigs[i]->stop(); });
    stops.emplace_back([&] { stop_times[n] = killed_rig.stop(); });
    for (std::thread& t : stops)
        t.join();
    // The slaves are joined after the stops because their scripts wait for the master to
    // disconnect or cut them off; joining them first would hang.
    for (std::thread& t : slaves)
        t.join();

    for (size_t i = 0; i < n; ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_LT(stop_times[i], 11.0);
        if (rows[i].cut_off)
        {
            // The whole grace, then the cut.
            EXPECT_GE(stop_times[i], 9.5);
            EXPECT_EQ(rigs[i]->log.count("ClientProxy: MySocketExcep: Read timed out"), 1u);
            EXPECT_EQ(rigs[i]->log.count("Dropping connection to slave."), 1u);
        }
        else
        {
            EXPECT_LT(stop_times[i], 2.0);
            EXPECT_EQ(rigs[i]->log.count("Telling client to send last frame..."), 1u);
            EXPECT_EQ(rigs[i]->log.count("Slave disconnected."), 1u);
            // Every frame it sent was merged, the last one included.
            const size_t frames = rigs[i]->log.startingWith("\tFrame received.").size();
            // More than one frame shows that frames were flowing before the last one was asked
            // for. Each declares 48 samples, so three received frames must give a total of exactly
            // 144.
            EXPECT_GT(frames, 1u);
            EXPECT_EQ(rigs[i]->fullTotal(), 48.0 * (double)frames);
        }
    }
    // The system closes a dead process's connection, so the master need not wait out the grace.
    // The half-sent frame must add nothing to the film, hence the total of 0.
    EXPECT_LT(stop_times[n], 2.0);
    EXPECT_EQ(killed_rig.log.count("Dropping connection to slave."), 1u);
    EXPECT_EQ(killed_rig.fullTotal(), 0.0);
}
