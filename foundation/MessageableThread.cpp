#include "foundation/MessageableThread.h"

#include "foundation/KillThreadMessage.h"
#include "foundation/ThreadManager.h"
#include "foundation/Timer.h"

MessageableThread::MessageableThread() : thread_manager(nullptr) {}

MessageableThread::~MessageableThread() {}

void MessageableThread::run()
{
    // Leaving the manager's set must happen even if the body fails against its
    // contract, or killThreadsBlocking would join a thread that left it alone.
    try
    {
        doRun();
    }
    catch (...)
    {
        if (thread_manager)
            thread_manager->threadTerminating(this);
        throw;
    }

    if (thread_manager)
        thread_manager->threadTerminating(this);
}

void MessageableThread::waitForPeriodOrKill(bool& keep_running, double period_s)
{
    Timer timer;
    while (keep_running)
    {
        const double elapsed = timer.elapsed();
        if (!(elapsed < period_s))
            break;
        const double remaining = period_s - elapsed;
        RefPtr<ThreadMessage> message;
        if (message_queue.dequeueWithTimeout(message, remaining > 0.1 ? remaining : 0.1))
        {
            if (dynamic_cast<KillThreadMessage*>(message.getPointer()))
                keep_running = false;
        }
    }
}
