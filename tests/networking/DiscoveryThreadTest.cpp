// Discovery over loopback in the test's own namespace: the sender is aimed at 127.0.0.1 and the
// listener at a free port instead of the broadcast address and port 7776, so nothing leaves the
// host and no fixed port is needed. The namespace tests run the real addresses and ports.

#include "foundation/Clock.h"
#include "foundation/ErrorMessage.h"
#include "foundation/LogMessage.h"
#include "foundation/MessageableThread.h"
#include "foundation/PrintOutput.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/ClientDiscoveryPacketSender.h"
#include "networking/DiscoveryPacketListener.h"
#include "networking/Packet.h"
#include "networking/UDPSocket.h"
#include "tests/networking/MasterCollector.h"
#include "tests/networking/ProcNet.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

// Lines and messages that threads hand over, kept for the test to wait on.
class Recorder : public PrintOutput, public ThreadMessageSink
{
public:
    void print(const std::string& text) override { add(text); }
    void printStr(const std::string& text) override { add(text); }
    // Marks the kind of message in front of its text, so that tests can tell a log line from an
    // error with the same words. Other kinds of message are dropped.
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        if (auto* log = dynamic_cast<LogMessage*>(msg.getPointer()))
            add("log: " + log->getMessage());
        else if (auto* error = dynamic_cast<ErrorMessage*>(msg.getPointer()))
            add("error: " + error->getMessage());
    }

    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        changed.notify_all();
    }

    // Waits for a whole line, not a part of one. The condition is tested before the first wait, so
    // a line that came earlier is found too; lines are never removed, so asking twice for the same
    // text does not wait for a second one.
    bool waitFor(const std::string& line, double timeout_s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(timeout_s),
                                [&] { return count(line) > 0; });
    }

    std::vector<std::string> getLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

private:
    // Expects the caller to hold the mutex, as the wait in waitFor() does whenever it tests its
    // condition; locking here again would deadlock.
    size_t count(const std::string& line) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l == line;
        return n;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

// A master port of this test process's own, so that answers of a concurrent run of these tests
// in the same namespace are told apart.
int ownMasterPort()
{
    // Lies between 20000 and 39999: process 45123 gets 25123. Two processes whose numbers differ
    // by a multiple of 20000 would share a port.
    return 20000 + getpid() % 20000;
}

// Lets the system choose by binding to port 0 and reads back what it chose. The probe goes away on
// return, which gives the port up for the listener to bind.
int freeUDPPort()
{
    UDPSocket probe;
    probe.bindToPort(0);
    return probe.getBoundPort();
}

// The whole path in one process: the sender's request reaches the listener, its answer comes back,
// and the collector gets the master's address and port from the sender. The recorders are declared
// before the manager and so outlive it, since its threads write to them.
TEST(DiscoveryThreadTest, SenderFindsTheListenerOverLoopbackAndBothStopAtOnce)
{
    NetworkingInstance networking;
    const int master_port = ownMasterPort();
    const int listen_port = freeUDPPort();
    Recorder listener_out;
    Recorder sender_out;
    Recorder masters;
    ThreadManager manager;
    manager.addThread(RefPtr<MessageableThread>(
        new MasterCollector([&](const std::string& address, int port)
                            { masters.add(address + " " + std::to_string(port)); })));
    manager.addThread(RefPtr<MessageableThread>(
        new DiscoveryPacketListener(master_port, &listener_out, listen_port)));
    // The sender starts only when the listener's port is bound, so that its first request is not
    // lost.
    ASSERT_TRUE(waitForUDPPort(listen_port, 10.0));
    manager.addThread(RefPtr<MessageableThread>(
        new ClientDiscoveryPacketSender(&sender_out, IPAddress("127.0.0.1"), listen_port)));

    // Once the master has been reported, the sender must have logged its start and its port, so
    // the lines can be read without waiting further.
    EXPECT_TRUE(masters.waitFor("127.0.0.1 " + std::to_string(master_port), 10.0));
    const std::vector<std::string> sender_lines = sender_out.getLines();
    ASSERT_GE(sender_lines.size(), 2u);
    EXPECT_EQ(sender_lines[0], "log: ClientDiscoveryPacketSender thread started.\n");
    // Exactly one such line means that the sender settled on a single answer port, whichever of
    // the range was free.
    EXPECT_EQ(std::count_if(sender_lines.begin(), sender_lines.end(),
                            [](const std::string& l)
                            { return l.rfind("log: \tListening on port 71", 0) == 0; }),
              1);

    const double kill_time = Clock::getMonotonicSeconds();
    // Returns when the threads are over, so the listener's last line is in the recorder before it
    // is read below.
    manager.killThreadsBlocking();
    const double stop_s = Clock::getMonotonicSeconds() - kill_time;
    // One queue wait (the sender's is the longer) plus one pass, with room for a busy machine.
    EXPECT_LT(stop_s, ClientDiscoveryPacketSender::queue_wait_s + 0.5);
    EXPECT_EQ(manager.getNumThreads(), 0);
    const std::vector<std::string> listener_lines = listener_out.getLines();
    EXPECT_EQ(listener_lines.front(), "Master Discovery Listener started.");
    EXPECT_EQ(listener_lines.back(), "Master Discovery Listener terminated.");
}

// A UDP socket on the first free answer port, as a slave binds.
std::unique_ptr<UDPSocket> answerPortSocket()
{
    for (int port = 7100; port <= 7109; ++port)
    {
        // A new socket for each port, so that no attempt builds on one whose bind has failed. If
        // every port is taken the result is null, which the caller has to check.
        std::unique_ptr<UDPSocket> s(new UDPSocket());
        try
        {
            s->bindToPort(port);
            return s;
        }
        catch (UDPSocketExcep&)
        {
        }
    }
    return nullptr;
}

// Sends a request that is too short, one with a wrong first word, and then a good one of 2000
// bytes from the same socket. The good one is answered only if the listener carries on after an
// error and does not count the refused requests against their source.
TEST(DiscoveryThreadTest, ListenerAnswersALongRequestAfterBadOnes)
{
    NetworkingInstance networking;
    const int master_port = ownMasterPort();
    const int listen_port = freeUDPPort();
    Recorder listener_out;
    ThreadManager manager;
    manager.addThread(RefPtr<MessageableThread>(
        new DiscoveryPacketListener(master_port, &listener_out, listen_port)));
    ASSERT_TRUE(waitForUDPPort(listen_port, 10.0));

    std::unique_ptr<UDPSocket> slave = answerPortSocket();
    // Without a port from 7100 to 7109 the listener would refuse the request, so there is nothing
    // to test.
    ASSERT_TRUE(slave) << "all of 7100 to 7109 are taken";
    const IPAddress loopback("127.0.0.1");

    Packet short_request;
    short_request.writeUInt32(1337);
    slave->sendPacket(short_request, loopback, listen_port);
    Packet wrong_magic;
    wrong_magic.writeUInt32(1338);
    wrong_magic.writeUInt32((uint32_t)slave->getBoundPort());
    slave->sendPacket(wrong_magic, loopback, listen_port);
    // Waiting for both reports shows that the bad datagrams were handled before the good one is
    // sent.
    EXPECT_TRUE(listener_out.waitFor("NetworkingExcep: read past end of packet.", 10.0));
    EXPECT_TRUE(listener_out.waitFor("UDPSocketExcep: Protocol error.", 10.0));

    Packet request;
    request.writeUInt32(1337);
    request.writeUInt32((uint32_t)slave->getBoundPort());
    request.data.resize(2000, 0xAB);
    slave->sendPacket(request, loopback, listen_port);

    // The answer; a concurrent run's would name another master port.
    slave->setBlocking(false);
    bool answered = false;
    for (double start = Clock::getMonotonicSeconds();
         !answered && Clock::getMonotonicSeconds() - start < 10.0;)
    {
        unsigned char buf[1024];
        IPAddress from;
        int from_port = 0;
        const size_t n = slave->readPacket(buf, sizeof(buf), from, from_port);
        // 0 means that nothing has arrived yet; the pause of 10 ms keeps the loop from spinning.
        if (n == 0)
        {
            usleep(10000);
            continue;
        }
        Packet answer;
        answer.writeData(buf, n);
        // The length is tested first, so that reading the two words cannot run past the end and
        // throw. The && also fixes the order of the reads: first 1234, then the master port. An
        // answer that does not match leaves the loop waiting for the next one.
        answered = n == 8 && answer.readUInt32() == 1234 &&
                   answer.readUInt32() == (uint32_t)master_port && from == loopback;
    }
    EXPECT_TRUE(answered);
    manager.killThreadsBlocking();
}

// The holder keeps its port for the whole test, so the listener's bind must fail. The failure is
// reported, but the thread stays alive and still obeys the kill.
TEST(DiscoveryThreadTest, ListenerWithoutItsPortKeepsRunningUntilKilled)
{
    NetworkingInstance networking;
    UDPSocket holder;
    holder.bindToPort(0);
    const int taken = holder.getBoundPort();
    Recorder listener_out;
    ThreadManager manager;
    manager.addThread(
        RefPtr<MessageableThread>(new DiscoveryPacketListener(7777, &listener_out, taken)));
    const std::string bind_error = "UDPSocketExcep: Error binding socket to port " +
                                   std::to_string(taken) + ": Address already in use";
    EXPECT_TRUE(listener_out.waitFor(bind_error, 10.0));
    // Gives the thread 0.3 s in which it would have ended had the error stopped it; it must still
    // be counted afterwards.
    usleep(300000);
    EXPECT_EQ(manager.getNumThreads(), 1);
    const double kill_time = Clock::getMonotonicSeconds();
    manager.killThreadsBlocking();
    EXPECT_LT(Clock::getMonotonicSeconds() - kill_time,
              DiscoveryPacketListener::queue_wait_s + 0.5);
    // The full list also shows that the bind error was printed once, not again on each pass while
    // the thread waited.
    EXPECT_EQ(listener_out.getLines(),
              (std::vector<std::string>{"Master Discovery Listener started.", bind_error,
                                        "Master Discovery Listener terminated."}));
}

// The expected texts end in the system's own words for the error, so each row also shows which
// check refused the call: a port beyond 65535, an IPv6 address on this socket, a negative port,
// and a port already bound by s.
TEST(DiscoveryThreadTest, UDPSocketFailures)
{
    NetworkingInstance networking;
    UDPSocket s;
    s.bindToPort(0);
    const IPAddress loopback("127.0.0.1");
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { s.sendPacket("x", 1, loopback, 70000); },
         "UDPSocketExcep: error while sending bytes over socket: Invalid argument"},
        {[&] { s.sendPacket("x", 1, IPAddress("::1"), 7); },
         "UDPSocketExcep: error while sending bytes over socket: Address family not supported "
         "by protocol"},
        {[&] { UDPSocket().bindToPort(-1); },
         "UDPSocketExcep: Error binding socket to port -1: Invalid argument"},
        {[&]
         {
             UDPSocket other;
             // s stays bound while the rows run, which is what makes this second bind fail.
             other.bindToPort(s.getBoundPort());
         },
         "UDPSocketExcep: Error binding socket to port " + std::to_string(s.getBoundPort()) +
             ": Address already in use"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.first), c.second);

    s.setBlocking(false);
    unsigned char buf[16];
    IPAddress from;
    int from_port = -1;
    // Nothing was sent to s, so a non-blocking read has to come back with 0 bytes instead of
    // waiting or throwing.
    EXPECT_EQ(s.readPacket(buf, sizeof(buf), from, from_port), 0u);
}

} // namespace
