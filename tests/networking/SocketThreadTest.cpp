/*
 * Blocks MySocket calls on one thread while another closes the socket, moves its read deadline or
 * sends data, then checks how and when the blocked call ends. The NetworkingInstance is declared
 * before the ConnectedPair, so the sockets are destroyed while networking still exists. errorOf
 * turns an outcome into one string, and times come from the monotonic clock. The helper threads
 * capture the pair by reference, so they have to be joined before it goes out of scope.
 */
#include "foundation/Clock.h"
#include "networking/MySocket.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace
{

// What another thread does to end a blocked call.
struct UnblockCase
{
    std::string name;
    std::function<void(ConnectedPair&)> blocked_call;
    std::function<void(ConnectedPair&)> unblock;
    std::string error;
};

TEST(SocketThreadTest, AnotherThreadEndsABlockedCallWithinATenthOfASecondOrTwo)
{
    // The accept case blocks because the ConnectedPair constructor has already taken the only
    // pending connection.
    const UnblockCase cases[] = {
        {"close ends an accept", [](ConnectedPair& p) { p.listener->acceptConnection(); },
         [](ConnectedPair& p) { p.listener->close(); },
         "MySocketExcep(3): accept failed: Invalid argument"},
        {"close ends a receive", [](ConnectedPair& p) { p.server->readInt32(); },
         [](ConnectedPair& p) { p.server->close(); }, "MySocketExcep(3): Connection Closed."},
        {"close ends a string read", [](ConnectedPair& p) { p.server->readString(4000); },
         [](ConnectedPair& p) { p.server->close(); }, "MySocketExcep(3): Connection Closed."},
        {"a deadline moved to now ends a receive", [](ConnectedPair& p) { p.server->readUInt64(); },
         [](ConnectedPair& p) { p.server->setReadDeadline(Clock::getMonotonicSeconds()); },
         "MySocketExcep(3): Read timed out"},
    };

    NetworkingInstance networking;
    for (const UnblockCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConnectedPair pair;
        pair.client->writeData("ab", 2); // part of a value, so the read is blocked mid-way
        // Zero means the call is still running; the worker stores the end time only after errorOf
        // has returned.
        std::atomic<double> ended(0);
        std::string error;
        std::thread blocked(
            [&]
            {
                error = errorOf([&] { c.blocked_call(pair); });
                ended.store(Clock::getMonotonicSeconds());
            });
        usleep(300000);
        ASSERT_EQ(ended.load(), 0.0) << "the call did not block";
        // Taken before unblock runs, so the 0.2 s limit covers the unblocking call as well as the
        // wake-up.
        const double unblocked = Clock::getMonotonicSeconds();
        c.unblock(pair);
        blocked.join();
        EXPECT_EQ(error, c.error);
        EXPECT_LT(ended.load() - unblocked, 0.2);
    }
}

TEST(SocketThreadTest, TheReadDeadlineCanBeMovedWhileAReadWaits)
{
    NetworkingInstance networking;
    ConnectedPair pair;

    // A deadline in the future ends a read that gets nothing by then.
    double start = Clock::getMonotonicSeconds();
    pair.server->setReadDeadline(start + 0.5);
    // Two bounds matter here: the message shows that the deadline ended the read, and 0.45 s of
    // the 0.5 s shows that it did not end early.
    EXPECT_EQ(errorOf([&] { pair.server->readInt32(); }), "MySocketExcep(3): Read timed out");
    EXPECT_GE(Clock::getMonotonicSeconds() - start, 0.45);

    // Moved later from another thread, it lets the read wait for data that comes after the
    // first deadline.
    start = Clock::getMonotonicSeconds();
    pair.server->setReadDeadline(start + 1.0);
    std::thread mover(
        [&]
        {
            // The value is sent about 1.5 s after the start, past the first deadline at 1.0 s, so
            // a read still held to that deadline would time out instead of returning 42.
            pair.server->setReadDeadline(Clock::getMonotonicSeconds() + 60.0);
            usleep(1500000);
            pair.client->writeInt32(42);
        });
    int32_t value = 0;
    EXPECT_EQ(errorOf([&] { value = pair.server->readInt32(); }), "(no error)");
    EXPECT_EQ(value, 42);
    EXPECT_GE(Clock::getMonotonicSeconds() - start, 1.0);
    mover.join();

    pair.server->clearReadDeadline();
    EXPECT_EQ(pair.server->getReadDeadline(), MySocket::no_deadline);
}

TEST(SocketThreadTest, DestructionReturnsOnceThePeerHasClosed)
{
    NetworkingInstance networking;
    ConnectedPair pair;
    pair.server->writeUInt32(5);
    std::atomic<bool> got_end(false);
    std::thread peer(
        [&]
        {
            EXPECT_EQ(pair.client->readUInt32(), 5u);
            pair.client->readTillClosed();
            got_end.store(true);
            usleep(500000);
            pair.client->close();
        });
    // Dropping the reference runs the socket's destructor, which waits for the peer. The client
    // sees the end of the stream first and closes 0.5 s later, so the wait must last about that
    // long yet stay below the drain timeout.
    const double start = Clock::getMonotonicSeconds();
    pair.server.setNull();
    const double waited = Clock::getMonotonicSeconds() - start;
    peer.join();
    EXPECT_TRUE(got_end.load());
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, MySocket::drain_timeout_s);
}

} // namespace
