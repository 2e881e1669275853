#pragma once

#include "foundation/MessageableThread.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"

#include <set>

// Owns a set of running messageable threads, sends them messages and stops
// them. A thread leaves the set as soon as its doRun returns.
//
// Lock order: mutex before any thread's queue mutex; a queue mutex is never
// held while taking mutex. Threads take mutex when they end, so joins happen
// outside it.
class ThreadManager
{
public:
    ThreadManager();
    // Stops and joins every thread still in the set.
    ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // Records this manager in the thread, adds it to the set and launches it.
    // On MyThreadExcep the thread is removed again and the exception passed on.
    void addThread(const RefPtr<MessageableThread>& thread);

    // Enqueues the same message object on every thread's queue.
    void enqueueMessage(const RefPtr<ThreadMessage>& message);

    // Sends each thread a new KillThreadMessage and calls its kill hook.
    void killThreadsNonBlocking();

    // killThreadsNonBlocking, then joins every thread that was in the set.
    void killThreadsBlocking();

    // Called by a thread when its doRun has returned.
    void threadTerminating(MessageableThread* thread);

    int getNumThreads();

private:
    std::set<RefPtr<MessageableThread>> threads; // ordered by object address
    Mutex mutex;
};
