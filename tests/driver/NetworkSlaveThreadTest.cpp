// The host's network slave over the library's interface, with recording stand-ins for the
// command thread (each a MessageableThread): the options it starts the engine with, the messages
// it hands the host, and its answers without an interface or paths.

#include "driver/LibraryEntryPoints.h"
#include "foundation/LogMessage.h"
#include "host/NetworkSlave.h"
#include "host/VestraContext.h"
#include "tests/driver/CommandThreadRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Vestra::Reference;
using Vestra::String;

Reference<Vestra::VestraContext> makeContext(const char* resources = "/res")
{
    registerVestraLibrary();
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    String error;
    EXPECT_EQ(context->initialise(String(resources), String("/appdata"), error), 0);
    return context;
}

} // namespace

// The master text is one argument after "-h", as it stands: blanks, an empty port and a text
// that looks like an option reach the option parser unsplit, and only "-n s" is added.
TEST(NetworkSlaveTest, TheMasterTextIsPassedWholeAfterTheSlaveMode)
{
    struct Case
    {
        std::string master;
        std::vector<std::string> parsed; // the engine's parsed options, by name
    };
    const Case cases[] = {
        {"", {"-n", "s"}},
        {"127.0.0.1:7777", {"-h", "127.0.0.1:7777", "-n", "s"}},
        {"[::1]:7778", {"-h", "[::1]:7778", "-n", "s"}},
        {"render master:7777", {"-h", "render master:7777", "-n", "s"}},
        {" 127.0.0.1 ", {"-h", " 127.0.0.1 ", "-n", "s"}},
        {"127.0.0.1:", {"-h", "127.0.0.1:", "-n", "s"}},
        {"-t", {"-h", "-t", "-n", "s"}},
        {"a; rm -rf /tmp/x", {"-h", "a; rm -rf /tmp/x", "-n", "s"}},
    };
    for (const Case& c : cases)
    {
        CommandThreadRecorder recorder;
        Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(makeContext()));
        EXPECT_EQ(slave->initialise(String(c.master)), 0) << c.master;
        EXPECT_EQ(slave->getErrorMessage().toStdString(), "") << c.master;
        ASSERT_EQ(CommandThreadRecorder::made().size(), 1u) << c.master;
        const CommandThreadSetup& setup = CommandThreadRecorder::made()[0]->getSetup();
        EXPECT_EQ(setup.arguments.getArgsAsStrings(), c.parsed) << c.master;
        EXPECT_EQ(setup.resources_dir, "/res");
        EXPECT_EQ(setup.app_data_dir, "/appdata");
        // A slave has no scene of its own.
        EXPECT_EQ(setup.render_buffer, nullptr);
        EXPECT_EQ(setup.data_manager, nullptr);
        EXPECT_EQ(setup.tone_mapper, nullptr);
        slave = Reference<Vestra::NetworkSlave>();
    }
}

TEST(NetworkSlaveTest, MessagesReachTheHostInOrderAndEachOnce)
{
    CommandThreadRecorder recorder;
    Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(makeContext()));
    Vestra::Vector<Reference<Vestra::MessageInterface>> messages;
    slave->getMessages(messages);
    EXPECT_TRUE(messages.empty());

    ASSERT_EQ(slave->initialise(String("127.0.0.1")), 0);
    ASSERT_EQ(CommandThreadRecorder::made().size(), 1u);
    ThreadMessageSink& sink = *CommandThreadRecorder::made()[0]->getSetup().message_sink;
    for (const char* line : {"Waiting for a render master.\n", "Connected to render master.\n"})
        sink.handleMessage(RefPtr<ThreadMessage>(new LogMessage(line)));
    slave->getMessages(messages);
    std::vector<std::string> lines;
    for (const Reference<Vestra::MessageInterface>& m : messages)
    {
        ASSERT_EQ(m->getType(), Vestra::MessageInterface::LOG);
        lines.push_back(static_cast<const Vestra::LogMessage&>(*m).getMessage().toStdString());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Waiting for a render master.\n",
                                               "Connected to render master.\n"}));
    slave->getMessages(messages);
    EXPECT_TRUE(messages.empty());
}

TEST(NetworkSlaveTest, WithoutPathsOrAnInterfaceNothingStarts)
{
    {
        // The context's directories are empty: the interface refuses to start.
        CommandThreadRecorder recorder;
        Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(makeContext("")));
        EXPECT_EQ(slave->initialise(String("127.0.0.1")), 12);
        EXPECT_EQ(slave->getErrorMessage().toStdString(), "Vestra not initialised.");
        EXPECT_TRUE(CommandThreadRecorder::made().empty());
    }
    {
        // A context that cannot create the interface.
        Reference<Vestra::VestraContext> empty(new Vestra::VestraContext());
        testing::internal::CaptureStdout();
        Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(empty));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Failed to create Instance of 'VestraInterface'\n");
        EXPECT_EQ(slave->initialise(String("")), 12);
        EXPECT_EQ(slave->getErrorMessage().toStdString(), "Vestra not initialised.");
        Vestra::Vector<Reference<Vestra::MessageInterface>> messages;
        slave->getMessages(messages);
        EXPECT_TRUE(messages.empty());
    }
}
