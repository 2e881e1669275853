// The counting relay that the console's network tests put between a slave and its master: a
// scripted slave behind it sends frames of known sample counts to a real master's server. What
// the relay counts is what the master merged, also when it holds a frame half passed and when it
// cuts one. The relay's threads and the server's (a ThreadManager of connection threads) run
// beside the test's, so the file belongs with the thread tests.

#include "foundation/Clock.h"
#include "foundation/StringUtils.h"
#include "networking/NetworkProtocol.h"
#include "tests/networking/CountingRelay.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/MasterRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace
{

// The slave's answers to frame requests through the relay: each with `samples` samples, until
// count frames were asked for or the connection ended. Answers the frames it sent.
int answerFrames(FakeSlave& slave, int count, uint64_t samples, const LayerBuffers& images)
{
    int sent = 0;
    try
    {
        while (sent < count)
        {
            const uint32_t code = slave.readCode();
            if (code != NetworkProtocol::frame_request)
                break;
            slave.sendFrame(samples, 0, 0, &images);
            ++sent;
        }
    }
    catch (const MySocketExcep&)
    {
    }
    return sent;
}

bool waitUntil(const std::function<bool()>& done, double timeout_s)
{
    const double give_up = Clock::getMonotonicSeconds() + timeout_s;
    while (!done())
    {
        if (Clock::getMonotonicSeconds() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(CountingRelayTest, WhatTheRelayCountsIsWhatTheMasterMerged)
{
    FastClock clock(20.0); // a frame request every 0.1 s; outlives the server's threads
    MasterRig rig(16, 16);
    rig.options.clock = &clock;
    const int port = rig.start();
    ASSERT_GT(port, 0);
    CountingRelay relay("127.0.0.1", port);
    const std::unique_ptr<LayerBuffers> images = constantImages(16, 16, 1, 0.5f);

    // Whole frames, one of them held half passed for a while.
    FakeSlave slave(relay.getPort());
    slave.openAndTakeScene();
    EXPECT_EQ(answerFrames(slave, 3, 256, *images), 3);
    relay.holdNextFrame(0.3);
    const double held_from = Clock::getMonotonicSeconds();
    EXPECT_EQ(answerFrames(slave, 2, 512, *images), 2);
    ASSERT_TRUE(waitUntil([&] { return rig.fullTotal() >= 3 * 256 + 2 * 512; }, 10));
    EXPECT_GE(Clock::getMonotonicSeconds() - held_from, 0.3);
    EXPECT_EQ(relay.fullSamples(), 3u * 256 + 2 * 512);
    EXPECT_EQ(relay.framesPassed(), 5u);
    EXPECT_EQ(rig.fullTotal(), (double)relay.fullSamples());

    // Cut in the middle of the next frame: neither counts it.
    relay.cutNextFrame();
    answerFrames(slave, 1, 1024, *images);
    ASSERT_TRUE(waitUntil([&] { return relay.connectionsEnded() == 1; }, 10));
    ASSERT_TRUE(waitUntil([&] { return rig.log.count("Dropping connection to slave.") == 1; }, 10))
        << StringUtils::join(rig.log.snapshot(), "\n");
    EXPECT_EQ(relay.fullSamples(), 3u * 256 + 2 * 512);
    EXPECT_EQ(rig.fullTotal(), (double)relay.fullSamples());
    EXPECT_EQ(relay.error(), "");

    // The next slave is served through the same relay, and counted on.
    FakeSlave again(relay.getPort());
    again.openAndTakeScene();
    EXPECT_EQ(answerFrames(again, 2, 256, *images), 2);
    ASSERT_TRUE(waitUntil([&] { return rig.fullTotal() >= 5 * 256 + 2 * 512; }, 10));
    EXPECT_EQ(relay.fullSamples(), 5u * 256 + 2 * 512);
    EXPECT_EQ(rig.fullTotal(), (double)relay.fullSamples());
}
