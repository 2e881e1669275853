// The host's network slave over the whole engine, on loopback: the library's interface and the
// command runner's slave mode (networking registered as the console registers it), against a
// real render master's server (ListenerThread, under a ThreadManager) whose reports reach a host
// message queue through the message converter, or against a scripted master.

#include "driver/DriverMessageConverter.h"
#include "driver/HostMessageQueue.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/NetworkRendering.h"
#include "foundation/Clock.h"
#include "foundation/FileChecksum.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "host/HostMessages.h"
#include "host/NetworkSlave.h"
#include "host/VestraContext.h"
#include "networking/NetworkClientDriver.h"
#include "networking/NetworkProtocol.h"
#include "tests/driver/DriverRig.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/MasterRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Vestra::MessageInterface;
using Vestra::Reference;
using Vestra::String;

// The library with networking, started as a front end starts it, and a context over the
// installation's resources and an application-data folder of the test's own.
struct SlaveHost
{
    SlaveHost()
    {
        registerVestraLibrary();
        registerNetworkRendering();
        context = new Vestra::VestraContext();
        String error;
        EXPECT_EQ(context->initialise(String(PlatformUtils::getResourceDirectoryPath()),
                                      String(app.path()), error),
                  0);
        EXPECT_EQ(context->initialiseLibrary(error), 0) << error.toStdString();
    }
    ~SlaveHost()
    {
        context->shutdownLibrary();
        setNetworkRendering(nullptr);
    }

    ExternalTool::ScratchDir app;
    Reference<Vestra::VestraContext> context;
};

// What the host drained from a slave so far: its log lines (line ends kept) and error texts.
struct SlaveMessages
{
    void poll(Vestra::NetworkSlave& slave)
    {
        Vestra::Vector<Reference<MessageInterface>> messages;
        slave.getMessages(messages);
        for (const Reference<MessageInterface>& m : messages)
            if (m->getType() == MessageInterface::LOG)
                lines.push_back(
                    static_cast<const Vestra::LogMessage&>(*m).getMessage().toStdString());
            else if (m->getType() == MessageInterface::ERROR)
                errors.push_back(
                    static_cast<const Vestra::ErrorMessage&>(*m).getMessage().toStdString());
    }

    bool has(const std::string& prefix) const
    {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Polls until a line starts with prefix, for up to timeout_s.
    bool waitFor(Vestra::NetworkSlave& slave, const std::string& prefix, double timeout_s)
    {
        const double give_up = Clock::getMonotonicSeconds() + timeout_s;
        for (poll(slave); !has(prefix); poll(slave))
        {
            if (Clock::getMonotonicSeconds() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The lines that are one of texts, in order.
    std::vector<std::string> among(const std::vector<std::string>& texts) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            for (const std::string& t : texts)
                if (l == t)
                    out.push_back(l);
        return out;
    }

    std::string all() const { return StringUtils::join(lines, ""); }

    std::vector<std::string> lines;
    std::vector<std::string> errors;
};

// Seconds that releasing the slave took.
double release(Reference<Vestra::NetworkSlave>& slave)
{
    const double t0 = Clock::getMonotonicSeconds();
    slave = Reference<Vestra::NetworkSlave>();
    return Clock::getMonotonicSeconds() - t0;
}

// A render master's server over a small scene, listening on loopback only and taking slaves only
// from there, on a clock ten times faster than real time so that frames come soon. What it
// reports goes through the converter into a host message queue, as a master's host sees it.
struct LoopbackMaster
{
    LoopbackMaster() : scene(driverrig::cornellBoxOfSize(16), dir.path()), converter(&queue)
    {
        ListenerOptions options;
        options.listen_address = "127.0.0.1";
        options.allowed_hosts = {"127.0.0.1"};
        options.clock = &fast;
        listener = new ListenerThread(
            0, scene.scene_path, FileChecksum::fileChecksum(scene.scene_path), 0,
            *scene.render_buffer->getFilm(), 7, {}, false, log, converter, options);
        threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
        for (int i = 0; i < 1000 && listener->getBoundPort() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(listener->getBoundPort(), 0);
    }
    // The server and its connections go before the queue they report to.
    ~LoopbackMaster() { threads.killThreadsBlocking(); }

    std::string address() const { return "127.0.0.1:" + std::to_string(listener->getBoundPort()); }

    // Drains the host queue into host_messages.
    void drain()
    {
        queue.lock();
        while (!queue.isEmpty())
            host_messages.push_back(Reference<MessageInterface>(queue.dequeue()));
        queue.unlock();
    }

    // Drains until some message passes test, for up to timeout_s.
    bool waitFor(const std::function<bool(const MessageInterface&)>& test, double timeout_s)
    {
        const double give_up = Clock::getMonotonicSeconds() + timeout_s;
        while (true)
        {
            drain();
            for (const Reference<MessageInterface>& m : host_messages)
                if (test(*m))
                    return true;
            if (Clock::getMonotonicSeconds() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<const Vestra::ClientConnectedMessage*> connected()
    {
        std::vector<const Vestra::ClientConnectedMessage*> out;
        for (const Reference<MessageInterface>& m : host_messages)
            if (m->getType() == MessageInterface::CLIENT_CONNECTED)
                out.push_back(static_cast<const Vestra::ClientConnectedMessage*>(m.getPointer()));
        return out;
    }

    std::vector<std::string> disconnected()
    {
        std::vector<std::string> out;
        for (const Reference<MessageInterface>& m : host_messages)
            if (m->getType() == MessageInterface::CLIENT_DISCONNECTED)
                out.push_back(static_cast<const Vestra::ClientDisconnectedMessage&>(*m)
                                  .getAddress()
                                  .toStdString());
        return out;
    }

    ExternalTool::ScratchDir dir;
    driverrig::Rig scene;
    FastClock fast{10.0};
    LogLines log;
    HostMessageQueue queue;
    DriverMessageConverter converter;
    std::vector<Reference<MessageInterface>> host_messages;
    RefPtr<ListenerThread> listener;
    ThreadManager threads;
};

bool isConnected(const MessageInterface& m)
{
    return m.getType() == MessageInterface::CLIENT_CONNECTED;
}

bool isRated(const MessageInterface& m)
{
    return isConnected(m) &&
           static_cast<const Vestra::ClientConnectedMessage&>(m).getSamplesPerSecond() > 0;
}

bool isDisconnected(const MessageInterface& m)
{
    return m.getType() == MessageInterface::CLIENT_DISCONNECTED;
}

} // namespace

TEST(NetworkSlaveLoopbackTest, ASlaveRendersForALoopbackMasterWhoseHostSeesItComeAndGo)
{
    SlaveHost host;
    LoopbackMaster master;
    Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(host.context));
    ASSERT_EQ(slave->initialise(String(master.address())), 0)
        << slave->getErrorMessage().toStdString();

    // Introduced without a rate, then a frame with one.
    SlaveMessages slave_messages;
    const double give_up = Clock::getMonotonicSeconds() + 25.0;
    while (!master.waitFor(&isRated, 0.05))
    {
        slave_messages.poll(*slave);
        ASSERT_LT(Clock::getMonotonicSeconds(), give_up)
            << slave_messages.all() << "\nmaster:\n"
            << StringUtils::join(master.log.snapshot(), "\n");
    }
    slave_messages.poll(*slave);
    const std::vector<const Vestra::ClientConnectedMessage*> connected = master.connected();
    ASSERT_GE(connected.size(), 2u);
    EXPECT_EQ(connected[0]->getSamplesPerSecond(), 0.f);
    EXPECT_GT(connected.back()->getSamplesPerSecond(), 0.f);
    // The master saw the slave come from loopback, and only from there.
    const std::string address = connected[0]->getAddress().toStdString();
    EXPECT_EQ(address.rfind("[::ffff:127.0.0.1]:", 0), 0u) << address;
    for (const Vestra::ClientConnectedMessage* m : connected)
    {
        EXPECT_EQ(m->getAddress().toStdString(), address);
        EXPECT_EQ(m->getDescription(), connected[0]->getDescription());
    }
    EXPECT_FALSE(connected[0]->getDescription().empty());
    EXPECT_TRUE(master.disconnected().empty());

    // The slave's own account, in order.
    const std::string attempt = "Attempting to connect to render master at 127.0.0.1, port " +
                                std::to_string(master.listener->getBoundPort()) + "...\n";
    EXPECT_EQ(slave_messages.among(
                  {"Waiting for a render master.\n", attempt, "Connected to render master.\n"}),
              (std::vector<std::string>{"Waiting for a render master.\n", attempt,
                                        "Connected to render master.\n"}))
        << slave_messages.all();
    EXPECT_TRUE(slave_messages.errors.empty()) << StringUtils::join(slave_messages.errors, "\n");

    // Releasing the slave ends its connection at once, and the master's host hears of it.
    EXPECT_LT(release(slave), 1.0);
    ASSERT_TRUE(master.waitFor(&isDisconnected, 10.0));
    EXPECT_EQ(master.disconnected(), std::vector<std::string>{address});
    EXPECT_TRUE(isDisconnected(*master.host_messages.back()));
}

// Whatever the slave is doing, releasing it stops it within a second: waiting for a master to be
// named, backing off after a refused connect (for 5 s), or in the opening with a master that
// never answers (which sees the connection close).
TEST(NetworkSlaveLoopbackTest, ReleasingTheSlaveEndsItQuicklyFromEveryState)
{
    SlaveHost host;
    // A loopback port nobody listens on, and nobody will: privileged, and no test's (a port taken
    // and given up could be taken by another test running beside this one).
    const int closed_port = 1;
    struct Case
    {
        const char* state;
        bool silent_master;
    };
    const Case cases[] = {
        {"waiting for a master", false}, {"backing off", false}, {"in the opening", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        FakeMaster silent;
        std::string master_text;
        if (std::string(c.state) == "backing off")
            master_text = "127.0.0.1:" + std::to_string(closed_port);
        else if (c.silent_master)
            master_text = "127.0.0.1:" + std::to_string(silent.getPort());

        Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(host.context));
        ASSERT_EQ(slave->initialise(String(master_text)), 0);
        SlaveMessages messages;
        if (c.silent_master)
        {
            silent.accept();
            EXPECT_EQ(silent.socket->readUInt32(), NetworkProtocol::hello);
        }
        else if (master_text.empty())
        {
            ASSERT_TRUE(messages.waitFor(*slave, "Waiting for a render master.\n", 10.0));
        }
        else
        {
            ASSERT_TRUE(messages.waitFor(*slave, "Connection Exception: ", 10.0)) << messages.all();
        }
        // Well into the state: the back-off lasts 5 s, the opening waits for ever.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        messages.poll(*slave);
        EXPECT_EQ(messages.has("Connected to render master."), c.silent_master) << messages.all();
        EXPECT_LT(release(slave), 1.0);
        if (c.silent_master)
        {
            EXPECT_THROW(silent.socket->readUInt32(), MySocketExcep);
        }
    }
}
