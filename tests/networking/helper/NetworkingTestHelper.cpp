// The test helper that network namespace tests start inside a namespace (ip netns exec): it runs
// one networking role and prints one line per event to standard output. It runs until its
// standard input ends, which is how the test stops it; then it closes its sockets from the main
// thread, joins its threads and exits 0.
//
//   listener <master port>            a DiscoveryPacketListener on port 7776 ("bound" once it
//                                     has bound it)
//   sender                            a ClientDiscoveryPacketSender broadcasting to 7776
//   hold-udp <first port> <last port> binds each UDP port of the range
//   tcp-listen <port>                 accepts one connection and reads until it ends
//   tcp-connect <address> <port>      connects and reports how long it took
//   tcp-connect-close <address> <port> <delay s>
//                                     connects, and after the delay closes the socket from the
//                                     main thread, reporting how long the connect took to end
//   tcp-keepalive <address> <port> <period s>
//                                     connects, switches keep-alive on and reads until the
//                                     connection fails

#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ErrorMessage.h"
#include "foundation/LogMessage.h"
#include "foundation/MessageableThread.h"
#include "foundation/PrintOutput.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/ClientDiscoveryPacketSender.h"
#include "networking/DiscoveryPacketListener.h"
#include "networking/MySocket.h"
#include "networking/Networking.h"
#include "networking/UDPSocket.h"
#include "tests/networking/MasterCollector.h"
#include "tests/networking/ProcNet.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

void say(const std::string& line)
{
    consolePrint(line);
}

// Blocks until standard input ends, or until done() holds (checked every 0.05 s).
template <class Done> void waitForStdinEnd(Done done)
{
    while (!done())
    {
        pollfd p = {};
        p.fd = 0;
        p.events = POLLIN;
        if (poll(&p, 1, 50) > 0)
        {
            char buf[256];
            if (::read(0, buf, sizeof(buf)) <= 0)
                return;
        }
    }
}

void waitForStdinEnd()
{
    waitForStdinEnd([] { return false; });
}

class LinePrintOutput : public PrintOutput
{
public:
    void print(const std::string& text) override { say("print: " + text); }
    void printStr(const std::string& text) override { say("print: " + text); }
};

class PrintingSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        if (auto* log = dynamic_cast<LogMessage*>(msg.getPointer()))
        {
            std::string text = log->getMessage();
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            say("log: " + text);
        }
        else if (auto* error = dynamic_cast<ErrorMessage*>(msg.getPointer()))
            say("error: " + error->getMessage());
    }
};

std::string excepText(const MySocketExcep& e)
{
    return std::to_string(e.getKind()) + " " + e.what();
}

int runListener(int master_port)
{
    LinePrintOutput out;
    ThreadManager manager;
    manager.addThread(RefPtr<MessageableThread>(new DiscoveryPacketListener(master_port, &out)));
    if (waitForUDPPort(DiscoveryPacketListener::default_listen_port, 10.0))
        say("bound");
    waitForStdinEnd();
    manager.killThreadsBlocking();
    return 0;
}

int runSender()
{
    PrintingSink sink;
    ThreadManager manager;
    manager.addThread(RefPtr<MessageableThread>(
        new MasterCollector([](const std::string& address, int port)
                            { say("master: " + address + " " + std::to_string(port)); })));
    manager.addThread(RefPtr<MessageableThread>(new ClientDiscoveryPacketSender(&sink)));
    // The sender may end by itself; the recorder stays until the end.
    waitForStdinEnd(
        [&]
        {
            static bool reported = false;
            if (!reported && manager.getNumThreads() == 1)
            {
                reported = true;
                say("sender ended");
            }
            return false;
        });
    manager.killThreadsBlocking();
    return 0;
}

int runHoldUDP(int first, int last)
{
    std::vector<std::unique_ptr<UDPSocket>> sockets;
    for (int port = first; port <= last; ++port)
    {
        sockets.emplace_back(new UDPSocket());
        sockets.back()->bindToPort(port);
    }
    say("held");
    waitForStdinEnd();
    return 0;
}

int runTCPListen(int port)
{
    RefPtr<MySocket> listener(new MySocket());
    listener->bindAndListen(port);
    say("listening");
    std::mutex mutex;
    bool stopping = false;       // guarded by mutex
    RefPtr<MySocket> connection; // guarded by mutex
    std::thread worker(
        [&]
        {
            try
            {
                RefPtr<MySocket> c = listener->acceptConnection();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    connection = c;
                    if (stopping)
                        c->close();
                }
                say("accepted");
                c->readTillClosed();
                say("read ended");
            }
            catch (MySocketExcep& e)
            {
                say("read ended: " + excepText(e));
            }
        });
    waitForStdinEnd();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        listener->close();
        if (connection.nonNull())
            connection->close();
    }
    worker.join();
    return 0;
}

int runTCPConnect(const std::string& address, int port)
{
    RefPtr<MySocket> socket(new MySocket());
    std::thread worker(
        [&]
        {
            const double start = Clock::getMonotonicSeconds();
            try
            {
                socket->connect(IPAddress(address), "", port);
                say("connected " + std::to_string(Clock::getMonotonicSeconds() - start));
            }
            catch (MySocketExcep& e)
            {
                say("connect ended " + std::to_string(Clock::getMonotonicSeconds() - start) + " " +
                    excepText(e));
            }
        });
    waitForStdinEnd();
    socket->close();
    worker.join();
    return 0;
}

int runTCPConnectClose(const std::string& address, int port, double delay_s)
{
    RefPtr<MySocket> socket(new MySocket());
    std::atomic<double> close_time(0);
    std::thread worker(
        [&]
        {
            try
            {
                socket->connect(IPAddress(address), "", port);
                say("connected");
            }
            catch (MySocketExcep& e)
            {
                const double ended = Clock::getMonotonicSeconds();
                say("connect ended after close " + std::to_string(ended - close_time.load()) + " " +
                    excepText(e));
            }
        });
    usleep((useconds_t)(delay_s * 1e6));
    close_time.store(Clock::getMonotonicSeconds());
    socket->close();
    worker.join();
    waitForStdinEnd();
    return 0;
}

int runTCPKeepAlive(const std::string& address, int port, float period_s)
{
    RefPtr<MySocket> socket;
    try
    {
        socket = new MySocket(address, port);
        socket->enableTCPKeepAlive(period_s);
    }
    catch (MySocketExcep& e)
    {
        say("connect ended " + excepText(e));
        waitForStdinEnd();
        return 0;
    }
    say("connected");
    std::thread worker(
        [&]
        {
            try
            {
                socket->readInt32();
                say("read ended");
            }
            catch (MySocketExcep& e)
            {
                say("read ended: " + excepText(e));
            }
        });
    waitForStdinEnd();
    socket->close();
    worker.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: networking_test_helper <command> [arguments]\n");
        return 2;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string& command = args[0];

    Networking::createInstance();
    int result = 2;
    try
    {
        if (command == "listener" && args.size() == 2)
            result = runListener(std::atoi(args[1].c_str()));
        else if (command == "sender" && args.size() == 1)
            result = runSender();
        else if (command == "hold-udp" && args.size() == 3)
            result = runHoldUDP(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
        else if (command == "tcp-listen" && args.size() == 2)
            result = runTCPListen(std::atoi(args[1].c_str()));
        else if (command == "tcp-connect" && args.size() == 3)
            result = runTCPConnect(args[1], std::atoi(args[2].c_str()));
        else if (command == "tcp-connect-close" && args.size() == 4)
            result =
                runTCPConnectClose(args[1], std::atoi(args[2].c_str()), std::atof(args[3].c_str()));
        else if (command == "tcp-keepalive" && args.size() == 4)
            result = runTCPKeepAlive(args[1], std::atoi(args[2].c_str()),
                                     (float)std::atof(args[3].c_str()));
        else
            std::fprintf(stderr, "networking_test_helper: unknown command or arguments\n");
    }
    catch (MySocketExcep& e)
    {
        say("failed: " + excepText(e));
        result = 1;
    }
    catch (UDPSocketExcep& e)
    {
        say("failed: UDPSocketExcep: " + e.what());
        result = 1;
    }
    Networking::destroyInstance();
    return result;
}
