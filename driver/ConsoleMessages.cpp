/*
 * Turns engine news into console text and log entries along two paths. Host messages that were
 * polled go through pumpConsoleMessages, which picks by type tag and reports halts, errors and
 * stops through the caller's flags. Engine messages pushed to ConsoleLoggingMessageSink are told
 * apart by dynamic_cast instead, and a halt becomes a command on a queue. Both paths share the
 * print helpers, errorLine and writeConsoleLogEntry, and flush after each print and each log
 * entry, so the output keeps up with a running render.
 */
#include "driver/ConsoleMessages.h"

#include "driver/DriverMessages.h"
#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ErrorMessage.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"

#include <cstdio>

namespace
{

void printToStdout(const std::string& text)
{
    consolePrintStr(text);
    std::fflush(stdout);
}

void printToStderr(const std::string& text)
{
    // Written by length, so a percent sign or a zero byte in the text goes out as it stands.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// An error is a line of its own: its text with a line end when it has none.
std::string errorLine(const std::string& text)
{
    // The empty test must come first, since back() needs at least one character. Empty text
    // becomes a bare line end, and "disk full" gains one.
    return !text.empty() && text.back() == '\n' ? text : text + "\n";
}

} // namespace

void writeConsoleLogEntry(std::ostream& log, const std::string& text)
{
    log << Clock::getAscTime() << ":  " << text;
    log.flush();
}

void pumpConsoleMessages(
    const Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>>& messages, bool& halted,
    bool& errored, std::ostream& log, bool* engine_stopped)
{
    for (size_t i = 0; i < messages.size(); ++i)
    {
        const Vestra::MessageInterface* m = messages[i].getPointer();
        if (m == nullptr)
            continue;
        switch (m->getType())
        {
        case Vestra::MessageInterface::LOG:
        {
            // The type tag just tested is what makes this unchecked cast valid; a new case must
            // pair its tag with the matching interface.
            const std::string text =
                static_cast<const Vestra::LogMessageInterface*>(m)->getMessage().toStdString();
            printToStdout(text);
            writeConsoleLogEntry(log, text);
            break;
        }
        case Vestra::MessageInterface::ERROR:
        {
            const std::string text = errorLine(
                static_cast<const Vestra::ErrorMessageInterface*>(m)->getMessage().toStdString());
            printToStderr(text);
            writeConsoleLogEntry(log, "Error: " + text);
            // An error also counts as a halt, so a loop that waits only for halted ends here too,
            // and errored then tells the two endings apart.
            halted = true;
            errored = true;
            break;
        }
        case Vestra::MessageInterface::EVENT:
        {
            // Without an engine_stopped pointer, event 2 has no effect, which suits a last pump
            // after shutdown. Other codes fall through unnoticed.
            const int32_t event = static_cast<const Vestra::EventMessageInterface*>(m)->getEvent();
            if (event == 1)
                halted = true;
            else if (event == 2 && engine_stopped != nullptr)
                *engine_stopped = true;
            break;
        }
        case Vestra::MessageInterface::ASSETS_MISSING:
        {
            const Vestra::Vector<Vestra::String>& paths =
                static_cast<const Vestra::AssetsMissingMessageInterface*>(m)->getMissingAssets();
            for (size_t k = 0; k < paths.size(); ++k)
            {
                const std::string line = "Missing asset: " + paths[k].toStdString() + "\n";
                printToStdout(line);
                writeConsoleLogEntry(log, line);
            }
            break;
        }
        default:
            break;
        }
    }
}

ConsoleLoggingMessageSink::ConsoleLoggingMessageSink(
    std::ostream& log_stream, BlockingQueue<RefPtr<ThreadMessage>>& command_queue)
    : log(log_stream), commandQueue(command_queue)
{
}

ConsoleLoggingMessageSink::~ConsoleLoggingMessageSink() {}

// A null message fails all three casts and is ignored, as is a message of any other class.
void ConsoleLoggingMessageSink::handleMessage(const RefPtr<ThreadMessage>& msg)
{
    ThreadMessage* m = msg.getPointer();
    if (const LogMessage* log_msg = dynamic_cast<const LogMessage*>(m))
    {
        printToStdout(log_msg->getMessage());
        writeConsoleLogEntry(log, log_msg->getMessage());
    }
    else if (const ErrorMessage* error = dynamic_cast<const ErrorMessage*>(m))
    {
        printToStderr(errorLine(error->getMessage()));
        writeConsoleLogEntry(log, errorLine(error->getMessage()));
    }
    else if (dynamic_cast<const HaltRequested*>(m) != nullptr)
    {
        commandQueue.enqueue(RefPtr<ThreadMessage>(new KillThreadMessage()));
    }
}
