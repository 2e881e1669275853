/*
 * Runs host messages through the console's message pump and thread messages through its logging
 * sink, and checks what each leaves on standard output, standard error and in the log. The pump
 * takes a whole list and reports through two flags, while the sink takes one message at a time and
 * answers a halt request by putting a command on a queue. Log text is compared only after its time
 * stamps are cut out, since these change from run to run. Both console streams are captured before
 * the call under test and read back after it.
 */
#include "driver/ConsoleMessages.h"

#include "driver/DriverMessages.h"
#include "foundation/ErrorMessage.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"
#include "host/HostMessages.h"
#include "renderer/integrators/RenderThreadMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Vestra::MessageInterface;
using Vestra::Reference;
using Vestra::String;

// Handed to each host message built below as its way of being freed. The delete goes through the
// base type, so it relies on InterfaceBase having a virtual destructor.
void destroy(Vestra::InterfaceBase* object)
{
    delete object;
}

typedef Vestra::Vector<Reference<MessageInterface>> MessageList;

Reference<MessageInterface> logMessage(const std::string& text)
{
    return Reference<MessageInterface>(new Vestra::LogMessage(&destroy, String(text)));
}
Reference<MessageInterface> errorMessage(const std::string& text)
{
    return Reference<MessageInterface>(new Vestra::ErrorMessage(&destroy, String(text)));
}
Reference<MessageInterface> eventMessage(int32_t code)
{
    return Reference<MessageInterface>(new Vestra::EventMessage(&destroy, code));
}
// One message carries the whole list of paths, so a case can tell one message with three paths
// from three messages.
Reference<MessageInterface> missingAssets(const std::vector<std::string>& paths)
{
    Vestra::Vector<String> list;
    for (const std::string& p : paths)
        list.push_back(String(p));
    return Reference<MessageInterface>(new Vestra::AssetsMissingMessage(&destroy, list));
}
// The two numbers are arbitrary: the case that uses this message expects no output whatever they
// are.
Reference<MessageInterface> passDone()
{
    return Reference<MessageInterface>(new Vestra::PassDoneMessage(&destroy, 3, 7));
}
Reference<MessageInterface> progress()
{
    return Reference<MessageInterface>(
        new Vestra::ProgressMessage(&destroy, String("Loading"), 0.5));
}
Reference<MessageInterface> status(int32_t code)
{
    return Reference<MessageInterface>(new Vestra::StatusMessage(&destroy, code));
}

// The local time as asctime writes it, without its line end, then ":  ".
const std::regex STAMP("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                       "[0-9]{4}:  ");

// The log split into entries at their time stamps, which are removed; the log must start with
// one.
std::vector<std::string> logEntries(const std::string& log)
{
    // A stamp is 27 characters long. For the entries "a" and "b\n" the stamps start at 0 and 28,
    // so the first entry is the one character at 27 and the second runs from 55 to the end at 57.
    std::vector<std::string> entries;
    // An empty log is a valid result with no entries; the cases that expect nothing to be logged
    // depend on this.
    if (log.empty())
        return entries;
    std::vector<std::pair<size_t, size_t>> stamps; // position, length
    for (std::sregex_iterator it(log.begin(), log.end(), STAMP), end; it != end; ++it)
        stamps.push_back({size_t(it->position()), size_t(it->length())});
    // Text ahead of the first stamp belongs to no entry and would vanish from the comparison, so
    // it counts as a failure.
    if (stamps.empty() || stamps[0].first != 0)
    {
        // ADD_FAILURE records the failure and carries on. The ASSERT macros return without a
        // value, so they cannot be used in a function that returns a vector.
        ADD_FAILURE() << "the log does not start with a time stamp: '" << log << "'";
        return entries;
    }
    for (size_t i = 0; i < stamps.size(); ++i)
    {
        const size_t begin = stamps[i].first + stamps[i].second;
        // An entry ends where the next stamp begins, and the last one ends with the log. Test
        // texts must therefore not contain anything shaped like a stamp, or they would be split.
        const size_t stop = i + 1 < stamps.size() ? stamps[i + 1].first : log.size();
        entries.push_back(log.substr(begin, stop - begin));
    }
    return entries;
}

// One row of the table: the messages to pump and everything they should cause. The name becomes
// part of the test's name, so it must be unique and made of letters and digits.
struct PumpCase
{
    const char* name;
    // A function rather than a ready list, so that the messages are made when the test runs and
    // not when the table is registered.
    std::function<MessageList()> messages;
    std::string out;
    std::string err;
    std::vector<std::string> log; // entries without their time stamps
    // Both flags are expected values after a pump that began with them false.
    bool halted;
    bool errored;
};

MessageList listOf(std::initializer_list<Reference<MessageInterface>> items)
{
    MessageList list;
    for (const Reference<MessageInterface>& m : items)
        list.push_back(m);
    return list;
}

class PumpConsoleMessagesTest : public testing::TestWithParam<PumpCase>
{
};

TEST_P(PumpConsoleMessagesTest, PrintsLogsAndSetsTheFlags)
{
    const PumpCase& c = GetParam();
    // Held in a local so that the list outlives the pump call.
    const MessageList messages = c.messages();
    bool halted = false, errored = false;
    std::ostringstream log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pumpConsoleMessages(messages, halted, errored, log);
    // Both captures end before the first expectation, because a failure printed while standard
    // output is captured would be swallowed with it.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(c.log, logEntries(log.str()));
    EXPECT_EQ(c.halted, halted);
    EXPECT_EQ(c.errored, errored);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PumpConsoleMessagesTest,
    testing::Values(
        PumpCase{"LogTextKeepsItsOwnLineEnd",
                 [] { return listOf({logMessage("Scene built.\n")}); },
                 "Scene built.\n",
                 "",
                 {"Scene built.\n"},
                 false,
                 false},
        PumpCase{"LogTextWithoutLineEnd",
                 [] {
                     // Nothing is put between the two texts on the console, which gives "ab\n",
                     // yet each message gets a stamped log entry of its own.
                     return listOf({logMessage("a"), logMessage("b\n")});
                 },
                 "ab\n",
                 "",
                 {"a", "b\n"},
                 false,
                 false},
        PumpCase{"ErrorHaltsAndIsLoggedAfterErrorColon",
                 [] {
                     // The console shows the bare text on standard error; the "Error: " prefix
                     // appears in the log alone.
                     return listOf(
                         {errorMessage("Scene must contain at least one light source.\n")});
                 },
                 "",
                 "Scene must contain at least one light source.\n",
                 {"Error: Scene must contain at least one light source.\n"},
                 true,
                 true},
        PumpCase{"HaltEventSetsOnlyHalted",
                 [] { return listOf({eventMessage(1)}); },
                 "",
                 "",
                 {},
                 true,
                 false},
        PumpCase{"OtherEventsAreIgnored",
                 [] {
                     // The codes on either side of 1, the one that halts in the case above.
                     return listOf({eventMessage(0), eventMessage(2)});
                 },
                 "",
                 "",
                 {},
                 false,
                 false},
        PumpCase{
            "EachMissingAssetIsALineOfItsOwn",
            [] {
                // The paths come without line ends, so the pump has to add one to each line. Each
                // path also gets its own log entry, and a space within a path does not split it.
                return listOf({missingAssets({"/a/b.png", "c d.exr", "e.ies"})});
            },
            "Missing asset: /a/b.png\nMissing asset: c d.exr\nMissing asset: e.ies\n",
            "",
            {"Missing asset: /a/b.png\n", "Missing asset: c d.exr\n", "Missing asset: e.ies\n"},
            false,
            false},
        PumpCase{"PassesProgressAndStatusChangeNothing",
                 [] {
                     return listOf({passDone(), progress(), status(3)});
                 },
                 "",
                 "",
                 {},
                 false,
                 false},
        PumpCase{
            "OrderIsKept",
            [] {
                // The two console streams are captured apart, so the place of the error between
                // the two log texts can be seen only in the log.
                return listOf({logMessage("one\n"), errorMessage("two\n"), logMessage("three\n")});
            },
            "one\nthree\n",
            "two\n",
            {"one\n", "Error: two\n", "three\n"},
            true,
            true}),
    [](const testing::TestParamInfo<PumpCase>& info) { return info.param.name; });

// The flags are passed in already set, along with messages that set neither, so a pump that
// assigned false at its start or end would fail here.
TEST(PumpConsoleMessagesFlagsTest, ThePumpNeverClearsAFlag)
{
    bool halted = true, errored = true;
    std::ostringstream log;
    testing::internal::CaptureStdout();
    pumpConsoleMessages(listOf({logMessage("x\n"), eventMessage(0)}), halted, errored, log);
    // The text is not needed, but this call is what ends the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(halted);
    EXPECT_TRUE(errored);
}

TEST(PumpConsoleMessagesFlagsTest, AFailedLogStreamDropsTheEntriesButNotTheConsoleLines)
{
    bool halted = false, errored = false;
    std::ostringstream log;
    // With badbit set each insertion does nothing and, as stream exceptions are off by default,
    // throws nothing. The console line must not depend on the log write succeeding.
    log.setstate(std::ios::badbit);
    testing::internal::CaptureStdout();
    pumpConsoleMessages(listOf({logMessage("still shown\n")}), halted, errored, log);
    EXPECT_EQ("still shown\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", log.str());
}

class ConsoleLoggingMessageSinkTest : public testing::Test
{
protected:
    std::ostringstream log;
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    // Declared last because it is built from the log and the queue: members are constructed in
    // order of declaration and destroyed in reverse, so both outlive the sink.
    ConsoleLoggingMessageSink sink{log, queue};
};

TEST_F(ConsoleLoggingMessageSinkTest, LogTextGoesToStandardOutputAndTheLog)
{
    testing::internal::CaptureStdout();
    sink.handleMessage(RefPtr<ThreadMessage>(new LogMessage("Executing 'vestra -v'\n")));
    EXPECT_EQ("Executing 'vestra -v'\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::vector<std::string>{"Executing 'vestra -v'\n"}, logEntries(log.str()));
    EXPECT_TRUE(queue.empty());
}

// Unlike the pump, the sink logs error text just as it stands, without "Error: " in front.
TEST_F(ConsoleLoggingMessageSinkTest, ErrorTextGoesToStandardErrorAndTheLogWithoutAPrefix)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    sink.handleMessage(RefPtr<ThreadMessage>(new ErrorMessage("ArgumentParserExcep: bad\n")));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("ArgumentParserExcep: bad\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>{"ArgumentParserExcep: bad\n"}, logEntries(log.str()));
    EXPECT_TRUE(queue.empty());
}

TEST_F(ConsoleLoggingMessageSinkTest, AHaltRequestBecomesAStopCommandForTheDriver)
{
    sink.handleMessage(RefPtr<ThreadMessage>(new HaltRequested()));
    ASSERT_EQ(1u, queue.size());
    RefPtr<ThreadMessage> m;
    // The zero timeout suffices because the size check has shown that the message is already
    // there.
    ASSERT_TRUE(queue.dequeueWithTimeout(m, 0.0));
    EXPECT_NE(nullptr, dynamic_cast<KillThreadMessage*>(m.getPointer()));
    EXPECT_EQ("", log.str());
}

TEST_F(ConsoleLoggingMessageSinkTest, AHaltBehindAFullQueueIsKeptAtTheEnd)
{
    // Enough waiting commands to make the queue grow more than once.
    for (int i = 0; i < 37; ++i)
        queue.enqueue(RefPtr<ThreadMessage>(new PauseThreadMessage()));
    // The halt is the 38th message. Draining the queue must give the 37 pauses first, so the stop
    // command neither overtakes waiting commands nor replaces one.
    sink.handleMessage(RefPtr<ThreadMessage>(new HaltRequested()));
    ASSERT_EQ(38u, queue.size());
    RefPtr<ThreadMessage> m;
    for (int i = 0; i < 37; ++i)
    {
        ASSERT_TRUE(queue.dequeueWithTimeout(m, 0.0));
        EXPECT_NE(nullptr, dynamic_cast<PauseThreadMessage*>(m.getPointer())) << i;
    }
    ASSERT_TRUE(queue.dequeueWithTimeout(m, 0.0));
    EXPECT_NE(nullptr, dynamic_cast<KillThreadMessage*>(m.getPointer()));
}

// The pause and the status message must leave no trace in any of the four places the sink can
// write to: the two console streams, the log and the queue.
TEST_F(ConsoleLoggingMessageSinkTest, OtherMessagesAreIgnored)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sink.handleMessage(RefPtr<ThreadMessage>(new PauseThreadMessage()));
    sink.handleMessage(RefPtr<ThreadMessage>(new StatusMessage(3)));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", log.str());
    EXPECT_TRUE(queue.empty());
}

} // namespace
