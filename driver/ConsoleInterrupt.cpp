/*
 * Notes the first interrupt in one atomic value that the render loops poll, and ends the process
 * on a second. Handlers and note are separate: restoring the defaults keeps the note, so the exit
 * status can still be derived from it.
 */
#include "driver/ConsoleInterrupt.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace
{

// Lock-free, so that the handler may use it.
std::atomic<int> noted_signal{0};

extern "C" void onInterrupt(int signal_number)
{
    // The exchange succeeds only while the note is 0. SIGINT (2) is stored; a following SIGTERM
    // (15) finds 2 and exits with 143.
    int none = 0;
    if (!noted_signal.compare_exchange_strong(none, signal_number))
        ::_exit(128 + signal_number);
}

void setHandler(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
}

} // namespace

void installInterruptHandlers()
{
    static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");
    setHandler(SIGINT, &onInterrupt);
    setHandler(SIGTERM, &onInterrupt);
}

void restoreInterruptDefaults()
{
    setHandler(SIGINT, SIG_DFL);
    setHandler(SIGTERM, SIG_DFL);
}

int interruptSignal()
{
    return noted_signal.load();
}

void clearInterrupt()
{
    noted_signal.store(0);
}

std::string interruptSignalName(int signal_number)
{
    if (signal_number == SIGINT)
        return "SIGINT";
    if (signal_number == SIGTERM)
        return "SIGTERM";
    return "signal " + std::to_string(signal_number);
}
