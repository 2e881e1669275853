#include "foundation/ThreadManager.h"

#include "foundation/KillThreadMessage.h"
#include "foundation/Lock.h"

#include <vector>

ThreadManager::ThreadManager() {}

ThreadManager::~ThreadManager()
{
    killThreadsBlocking();
}

void ThreadManager::addThread(const RefPtr<MessageableThread>& thread)
{
    // Launching under the mutex means a thread that ends at once waits in
    // threadTerminating until it is in the set, so it always leaves it again.
    Lock lock(mutex);
    thread->setThreadManager(this);
    threads.insert(thread);
    try
    {
        thread->launch();
    }
    catch (MyThreadExcep& e)
    {
        threads.erase(thread);
        throw MyThreadExcep(e.what());
    }
}

void ThreadManager::enqueueMessage(const RefPtr<ThreadMessage>& message)
{
    Lock lock(mutex);
    for (const RefPtr<MessageableThread>& thread : threads)
        thread->getMessageQueue().enqueue(message);
}

void ThreadManager::killThreadsNonBlocking()
{
    Lock lock(mutex);
    for (const RefPtr<MessageableThread>& thread : threads)
    {
        thread->getMessageQueue().enqueue(RefPtr<ThreadMessage>(new KillThreadMessage()));
        thread->kill();
    }
}

void ThreadManager::killThreadsBlocking()
{
    killThreadsNonBlocking();

    std::vector<RefPtr<MessageableThread>> to_join;
    {
        Lock lock(mutex);
        to_join.assign(threads.begin(), threads.end());
    }

    // Ending threads take the mutex in threadTerminating, so joining under it
    // would deadlock.
    for (const RefPtr<MessageableThread>& thread : to_join)
        thread->join();
}

void ThreadManager::threadTerminating(MessageableThread* thread)
{
    Lock lock(mutex);
    // Keeps the thread alive until the set's reference is gone and the removal
    // complete, even if the set held the last reference but the thread's own.
    RefPtr<MessageableThread> keep(thread);
    threads.erase(keep);
}

int ThreadManager::getNumThreads()
{
    Lock lock(mutex);
    return (int)threads.size();
}
