/*
 * Carries messages between threads through one ring, with every access to it made under the mutex.
 */
#include "qt/mainwindow/MainWindowMessageQueue.h"

#include "foundation/Lock.h"

MainWindowMessageQueue::MainWindowMessageQueue() = default;

MainWindowMessageQueue::~MainWindowMessageQueue() = default;

void MainWindowMessageQueue::post(const RefPtr<ThreadMessage>& message)
{
    Lock lock(mutex);
    // Read before the push, after which the ring is never empty.
    const bool was_empty = ring.empty();
    ring.push_back(message);
    if (was_empty)
        not_empty.notifyAll();
}

void MainWindowMessageQueue::takeAll(std::vector<RefPtr<ThreadMessage>>& out)
{
    Lock lock(mutex);
    // Reserved up front, so that no push_back has to reallocate once a message has left the ring.
    out.reserve(out.size() + ring.size());
    while (!ring.empty())
    {
        RefPtr<ThreadMessage> message;
        ring.pop_front(message);
        out.push_back(std::move(message));
    }
}

size_t MainWindowMessageQueue::size() const
{
    Lock lock(mutex);
    return ring.size();
}

size_t MainWindowMessageQueue::capacity() const
{
    Lock lock(mutex);
    return ring.capacity();
}

bool MainWindowMessageQueue::waitForBroadcast(double wait_time_s, std::atomic<bool>& waiting)
{
    Lock lock(mutex);
    waiting = true;
    // The ring isn't checked first: messages already waiting don't end the wait.
    return not_empty.wait(mutex, false, wait_time_s);
}
