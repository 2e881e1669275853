// Slave mode through the command level: "-n s" reaches the network client driver only when the
// networking library has registered its entries, and the process globals make and destroy the
// process's Networking instance through them.

#include "driver/CommandRunner.h"
#include "driver/NetworkRendering.h"
#include "driver/ProcessGlobals.h"
#include "driver/ProgramArguments.h"
#include "foundation/ErrorMessage.h"
#include "foundation/FileUtils.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "networking/MySocket.h"
#include "networking/NetworkClientDriver.h"
#include "networking/Networking.h"
#include "networking/NetworkProtocol.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/networking/FakePeers.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace
{

// Blocks until the command ends and returns its exit status. The queue is the caller's way in,
// used below to stop the slave; the sink collects what the command reports.
int runSlaveCommand(const std::vector<std::string>& argv, const std::string& app_dir,
                    BlockingQueue<RefPtr<ThreadMessage>>& queue, ThreadMessageSink& sink)
{
    return runCommand(parseProgramArguments(argv), PlatformUtils::getResourceDirectoryPath(),
                      app_dir, nullptr, nullptr, &queue, &sink, nullptr);
}

std::vector<std::string> errorsOf(rendertest::RecordingSink& sink)
{
    // The cast relies on ofType handing back just messages of the requested type.
    std::vector<std::string> out;
    for (const RefPtr<ThreadMessage>& m : sink.ofType<ErrorMessage>())
        out.push_back(static_cast<ErrorMessage*>(m.getPointer())->msg);
    return out;
}

} // namespace

TEST(NetworkClientDriverTest, SlaveModeWithoutARegistrationIsNotSupported)
{
    // The registration is process-wide, so one left by an earlier test in the same process has to
    // be cleared first.
    setNetworkRendering(nullptr);
    ExternalTool::ScratchDir app;
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    rendertest::RecordingSink sink;
    EXPECT_EQ(runSlaveCommand({"vestra", "-n", "s"}, app.path(), queue, sink), 1);
    EXPECT_EQ(errorsOf(sink), std::vector<std::string>{"Network rendering is not supported yet."});
}

TEST(NetworkClientDriverTest, RegisteredSlaveModeConnectsAndTheGlobalsOwnTheNetworking)
{
    // If an instance already existed, the check after initialiseGlobals would prove nothing about
    // who made it.
    ASSERT_FALSE(Networking::isInited());
    // Has to come before initialiseGlobals, which makes the Networking instance through the
    // registered entries.
    registerNetworkRendering();
    initialiseGlobals(PlatformUtils::getResourceDirectoryPath());
    EXPECT_TRUE(Networking::isInited());

    // Made before the command starts because its port goes into the -h argument.
    FakeMaster master;
    ExternalTool::ScratchDir app;
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    rendertest::RecordingSink sink;
    // The command runs until it is killed, so it needs a thread of its own while this one plays
    // the master. launch::async rules out deferred execution, which would not start it before
    // get().
    std::future<int> status =
        std::async(std::launch::async,
                   [&]
                   {
                       return runSlaveCommand({"vestra", "-n", "s", "-h",
                                               "127.0.0.1:" + std::to_string(master.getPort())},
                                              app.path(), queue, sink);
                   });
    // The slave's render thread connects and says hello.
    master.accept();
    // Reading the hello proves that the slave got through to the master before the kill message is
    // queued.
    EXPECT_EQ(master.socket->readUInt32(), NetworkProtocol::hello);
    queue.enqueue(RefPtr<ThreadMessage>(new KillThreadMessage()));
    // The bounded wait comes first because get() alone would block for as long as a slave that
    // ignored the kill message.
    ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    EXPECT_TRUE(errorsOf(sink).empty());
    std::vector<std::string> lines;
    for (const RefPtr<ThreadMessage>& m : sink.ofType<LogMessage>())
        lines.push_back(static_cast<LogMessage*>(m.getPointer())->msg);
    // Has to be an ASSERT, since the next checks index lines[1] and lines[2]. The first line is
    // required to exist but its text is left open.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Waiting for a render master.\n");
    EXPECT_EQ(lines[2], "Attempting to connect to render master at 127.0.0.1, port " +
                            std::to_string(master.getPort()) + "...\n");
    // The cache folders were made.
    EXPECT_TRUE(FileUtils::isDirectory(app.file("cache/client_network_cache")));

    // Comes before the registration is cleared, since the globals destroy the instance through the
    // registered entries.
    shutdownGlobals();
    EXPECT_FALSE(Networking::isInited());
    setNetworkRendering(nullptr);
    // Stays empty if the constructor does not throw, so the comparison at the end also fails when
    // a socket can still be made after shutdown.
    std::string error;
    try
    {
        MySocket socket("127.0.0.1", master.getPort());
    }
    catch (const MySocketExcep& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "Networking not inited or destroyed.");
}
