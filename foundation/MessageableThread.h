#pragma once

#include "foundation/BlockingQueue.h"
#include "foundation/MyThread.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"

class ThreadManager;

// A thread that takes messages and orders through its own queue. Anyone may
// enqueue; only the thread itself dequeues. The normal stop is a
// KillThreadMessage, on which doRun returns.
class MessageableThread : public MyThread
{
public:
    MessageableThread();
    virtual ~MessageableThread();

    // Runs doRun, then leaves the owning manager's set (if any).
    virtual void run() override;

    // The subclass's body. It must catch its own failures and report them as
    // thread messages.
    virtual void doRun() = 0;

    // Called when the thread is asked to stop, with the manager's mutex held.
    // Threads that block outside their queue (socket calls) unblock here.
    virtual void kill() {}

    BlockingQueue<RefPtr<ThreadMessage>>& getMessageQueue() { return message_queue; }

    void setThreadManager(ThreadManager* manager) { thread_manager = manager; }
    // The manager that launched the thread, or null. Set before the launch, so the thread itself
    // may read it without a lock.
    ThreadManager* getThreadManager() const { return thread_manager; }

    // Waits about period_s seconds, returning early when a KillThreadMessage
    // arrives, which clears keep_running. Returns at once when keep_running is
    // already false.
    //
    // Every other message that arrives during the wait is dropped: threads
    // that wait this way take no other work through their queue, and keeping
    // the messages would let broadcasts (ThreadManager::enqueueMessage) pile up
    // without bound in a queue nobody reads.
    void waitForPeriodOrKill(bool& keep_running, double period_s);

private:
    BlockingQueue<RefPtr<ThreadMessage>> message_queue;
    ThreadManager* thread_manager; // not counted
};
