// The console's slave mode against a scripted engine: the library's "VestraInterface" is replaced
// by one that hands out log, error and event messages at set times after its start, so that
// what the console prints, logs and answers, and how often it asks, can be seen.

#include "driver/ConsoleDriver.h"

#include "driver/LibraryEntryPoints.h"
#include "driver/ProgramArguments.h"
#include "foundation/Clock.h"
#include "host/VestraInterface.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/driver/ScriptedLibrary.h"
#include "tests/host/InertInterface.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using Vestra::MessageInterface;
using Vestra::String;

// What the scripted engine hands out (each message once its time since the start has come),
// and what it saw.
struct Timed
{
    double at_s;
    enum Kind
    {
        log,
        error,
        halt
    } kind;
    std::string text;
};
struct Script
{
    std::vector<Timed> messages;
    int initialise_result = 0;
    std::string error_text;
    std::vector<std::string> arguments;
    std::vector<double> polls; // when the console asked for messages, since the start
};
Script script;

class ScriptedSlave : public InertInterface
{
public:
    ScriptedSlave() : InertInterface(&destroyLibraryObject) {}

    int initialise(const Vestra::Vector<String>& arguments) override
    {
        for (const String& a : arguments)
            script.arguments.push_back(a.toStdString());
        last_error = String(script.error_text);
        start = Clock::getMonotonicSeconds();
        return script.initialise_result;
    }
    void lockMessageQueue() override
    {
        script.polls.push_back(Clock::getMonotonicSeconds() - start);
    }
    bool isMessageQueueEmpty() override
    {
        return next >= script.messages.size() ||
               script.messages[next].at_s > Clock::getMonotonicSeconds() - start;
    }
    MessageInterface* dequeueMessage() override
    {
        const Timed& t = script.messages[next++];
        if (t.kind == Timed::log)
            return new Vestra::LogMessage(&destroyLibraryObject, String(t.text));
        if (t.kind == Timed::error)
            return new Vestra::ErrorMessage(&destroyLibraryObject, String(t.text));
        return new Vestra::EventMessage(&destroyLibraryObject, 1);
    }

private:
    double start = 0;
    size_t next = 0;
};

class ConsoleSlaveModeTest : public testing::Test
{
protected:
    void SetUp() override { script = Script(); }

    // Runs slave mode with these options; its status.
    int run(const std::vector<std::string>& options)
    {
        std::vector<std::string> args = {"VestraConsole", "-n", "s"};
        args.insert(args.end(), options.begin(), options.end());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = runSlaveMode(library.state, parseProgramArguments(args), log);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }

    ExternalTool::ScratchDir dir;
    ScriptedConsoleRun<ScriptedSlave> library{dir};
    std::ostringstream log;
    std::string out, err;
};

} // namespace

// Messages are printed and logged as they come, the console asking every 50 ms, until the pass
// that holds a halt; nothing after it is taken. The master text and the thread count reach the
// engine, and a halt event ends the mode with status 0.
TEST_F(ConsoleSlaveModeTest, MessagesArePrintedAndLoggedEvery50MsUntilAHalt)
{
    script.messages = {{0.0, Timed::log, "Waiting for a render master.\n"},
                       {0.12, Timed::log, "Connected to render master.\n"},
                       {0.3, Timed::halt, ""},
                       {0.3, Timed::log, "With the halt.\n"},
                       {0.5, Timed::log, "After the halt.\n"}};
    const double t0 = Clock::getMonotonicSeconds();
    EXPECT_EQ(run({"-h", "10.0.0.1:7000", "-t", "3"}), 0);
    const double took = Clock::getMonotonicSeconds() - t0;
    EXPECT_EQ(script.arguments,
              (std::vector<std::string>{"-n", "s", "-h", "10.0.0.1:7000", "-t", "3"}));
    EXPECT_EQ(out, "Waiting for a render master.\nConnected to render master.\nWith the halt.\n");
    const std::string logged = log.str();
    for (const char* line : {"Waiting for a render master.\n", "Connected to render master.\n",
                             "With the halt.\n"})
        EXPECT_NE(logged.find(":  " + std::string(line)), std::string::npos) << logged;
    EXPECT_EQ(logged.find("After the halt."), std::string::npos);
    EXPECT_EQ(err, "");
    // At least 50 ms between polls; the halt is taken on the first poll after 0.3 s.
    ASSERT_GE(script.polls.size(), 6u);
    for (size_t i = 1; i < script.polls.size(); ++i)
        EXPECT_GE(script.polls[i] - script.polls[i - 1], 0.049) << i;
    EXPECT_GE(script.polls.back(), 0.3);
    EXPECT_LT(took, 2.0);
}

// An error halts the mode with status 1 (a slave that stopped on an error has failed); a slave
// that does not start says why and answers 1.
TEST_F(ConsoleSlaveModeTest, AnErrorEndsWithStatusOneAsAFailedStartDoes)
{
    script.messages = {{0.0, Timed::log, "Waiting for a render master.\n"},
                       {0.1, Timed::error, "Failed selecting OpenCL devices: gone"}};
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(script.arguments, (std::vector<std::string>{"-n", "s"}));
    EXPECT_NE(err.find("Failed selecting OpenCL devices: gone"), std::string::npos) << err;

    script = Script();
    script.initialise_result = 1;
    script.error_text = "ArgumentParserExcep: Unknown option 'x'";
    EXPECT_EQ(run({"-h", "m"}), 1);
    EXPECT_EQ(err, "Error: Vestra Initialisation failed: ArgumentParserExcep: Unknown option 'x'\n");
    EXPECT_TRUE(script.polls.empty());
}
