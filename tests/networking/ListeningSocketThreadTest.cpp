// Listening on one chosen address, and one accept over several listening sockets.

#include "foundation/Clock.h"
#include "networking/MySocket.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

// What connecting to the address and port gives: "(no error)" or the error.
std::string connectTo(const std::string& address, int port)
{
    return errorOf(
        [&]
        {
            RefPtr<MySocket> s(new MySocket());
            s->connect(IPAddress(address), "", port);
            s->close();
        });
}

TEST(ListeningSocketThreadTest, ASocketBoundToOneAddressServesThatAddressAlone)
{
    NetworkingInstance networking;
    struct BindCase
    {
        std::string bound;
        std::string served;
        std::string other;
    };
    const BindCase cases[] = {{"127.0.0.1", "127.0.0.1", "::1"}, {"::1", "::1", "127.0.0.1"}};
    for (const BindCase& c : cases)
    {
        SCOPED_TRACE(c.bound);
        RefPtr<MySocket> listener(new MySocket());
        listener->bindAndListen(IPAddress(c.bound), 0);
        const int port = listener->getLocalPort();
        ASSERT_GT(port, 0);
        EXPECT_EQ(connectTo(c.served, port), "(no error)");
        const std::string other = IPAddress(c.other).toStringWithPort(port);
        // The refusal shows that the listener is not bound to every address. It relies on no other
        // process listening on the same port number at the other address.
        EXPECT_EQ(connectTo(c.other, port),
                  "MySocketExcep(0): Could not connect to " + other + ": Connection refused");
        // connectTo has already closed its end, but the completed connection stays in the
        // listener's queue, so this accept needs no client thread.
        const RefPtr<MySocket> accepted = listener->acceptConnection();
        // An IPv4 peer is expected in its IPv4-mapped IPv6 form, while ::1 comes back unchanged.
        EXPECT_EQ(accepted->getRemoteAddress().toString(),
                  c.bound == "::1" ? "::1" : "::ffff:127.0.0.1");
    }

    RefPtr<MySocket> bad(new MySocket());
    // 65536 is one past the highest port. Cut to 16 bits it would become 0, which means any free
    // port, and the bind would wrongly succeed.
    EXPECT_EQ(errorOf([&] { bad->bindAndListen(IPAddress("127.0.0.1"), 65536); }),
              "MySocketExcep(3): Failed to bind to address 127.0.0.1, port 65536: Invalid "
              "argument");

    // A port held on the address cannot be bound again; the same port on the other loopback
    // address can.
    RefPtr<MySocket> held(new MySocket());
    held->bindAndListen(IPAddress("127.0.0.1"), 0);
    const int port = held->getLocalPort();
    RefPtr<MySocket> again(new MySocket());
    EXPECT_EQ(errorOf([&] { again->bindAndListen(IPAddress("127.0.0.1"), port); }),
              "MySocketExcep(3): Failed to bind to address 127.0.0.1, port " +
                  std::to_string(port) + ": Address already in use");
    RefPtr<MySocket> beside(new MySocket());
    EXPECT_EQ(errorOf([&] { beside->bindAndListen(IPAddress("::1"), port); }), "(no error)");
}

TEST(ListeningSocketThreadTest, OneAcceptServesSeveralListenersAndEndsWhenOneCloses)
{
    NetworkingInstance networking;
    RefPtr<MySocket> v4(new MySocket());
    v4->bindAndListen(IPAddress("127.0.0.1"), 0);
    RefPtr<MySocket> v6(new MySocket());
    // The second listener takes the port the system gave the first, so a client needs only one
    // port number for either address.
    v6->bindAndListen(IPAddress("::1"), v4->getLocalPort());
    const int port = v4->getLocalPort();
    const std::vector<MySocket*> both{v4.getPointer(), v6.getPointer()};

    // Peers of either address, in either order.
    for (const char* address : {"::1", "127.0.0.1", "::1"})
    {
        SCOPED_TRACE(address);
        RefPtr<MySocket> client(new MySocket(address, port));
        const RefPtr<MySocket> accepted = MySocket::acceptConnection(both);
        // Matching the client's own port proves that the accept returned this round's connection
        // and not one left from an earlier round.
        EXPECT_EQ(accepted->getRemotePort(), client->getLocalPort());
        client->close();
    }

    // A close of either listener ends a waiting accept at once.
    std::atomic<double> ended(0);
    std::string error;
    std::thread waiting(
        [&]
        {
            error = errorOf([&] { MySocket::acceptConnection(both); });
            ended.store(Clock::getMonotonicSeconds());
        });
    // The pause gives the thread time to enter the accept, and ended still being 0 shows that it
    // is blocked there. Without this the close could come first and a different case would be
    // tested.
    usleep(300000);
    ASSERT_EQ(ended.load(), 0.0) << "the accept did not wait";
    const double closed = Clock::getMonotonicSeconds();
    // Only this listener is closed and the other stays open, so the accept must notice the end of
    // a single socket among those it waits on.
    v6->close();
    // error is a plain string written by the thread, so it may be read only after the join.
    waiting.join();
    EXPECT_EQ(error, "MySocketExcep(3): accept failed: Invalid argument");
    EXPECT_LT(ended.load() - closed, 0.2);
}

} // namespace
