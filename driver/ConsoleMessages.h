#pragma once

#include "api/host/Reference.h"
#include "api/host/Vector.h"
#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"
#include "foundation/ThreadMessageSink.h"
#include "host/HostMessages.h"

#include <ostream>
#include <string>

// The console's two printers of engine news. Both show texts on standard output (logs) and
// standard error (errors) and copy them into the log file, each entry after the local time in
// asctime form and ":  ".

// Writes one log entry: the time stamp, ":  " and text as it stands (the caller gives the line
// end), then flushes.
void writeConsoleLogEntry(std::ostream& log, const std::string& text);

// Prints and logs the host messages in order: a log text goes to standard output, an error
// text to standard error (logged after "Error: "; a line end added when it has none) and sets
// halted and errored, a halt event
// (code 1) sets halted, the engine's stop (event 2) sets engine_stopped when given, and each
// missing asset is one "Missing asset: " line. Other messages are ignored. Never clears a flag.
void pumpConsoleMessages(
    const Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>>& messages, bool& halted,
    bool& errored, std::ostream& log, bool* engine_stopped = nullptr);

// The sink of a render driver that the console runs itself: prints and logs the engine's log
// and error messages (an error as a line of its own) and turns a halt request into a
// KillThreadMessage on the driver's command queue, which the driver takes as its stop command. May
// be called from several threads at once; the log stream and the queue must outlive it.
class ConsoleLoggingMessageSink : public ThreadMessageSink
{
public:
    ConsoleLoggingMessageSink(std::ostream& log_stream,
                              BlockingQueue<RefPtr<ThreadMessage>>& command_queue);
    ~ConsoleLoggingMessageSink() override;

    void handleMessage(const RefPtr<ThreadMessage>& msg) override;

private:
    std::ostream& log;
    BlockingQueue<RefPtr<ThreadMessage>>& commandQueue;
};
