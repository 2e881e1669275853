#pragma once

#include "foundation/Condition.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/RingBuffer.h"
#include "foundation/ThreadMessage.h"

#include <atomic>
#include <cstddef>
#include <vector>

// The messages that engine, network and task threads hand to the main window's GUI thread, in
// the order they were posted: a ring of counted references (four slots at the first post, then
// doubling; a wrapped run moves past the old end so the order holds) under a recursive mutex.
// Any thread posts; the GUI thread's timer takes all waiting messages at once and handles them
// with the queue unlocked, so that a handler (or a modal dialog inside one) never holds up a
// poster, and what a handler posts waits for the next take. Free of Qt.
class MainWindowMessageQueue
{
public:
    MainWindowMessageQueue();
    ~MainWindowMessageQueue();

    MainWindowMessageQueue(const MainWindowMessageQueue&) = delete;
    MainWindowMessageQueue& operator=(const MainWindowMessageQueue&) = delete;

    // Appends the message (the queue takes a reference of its own); never blocks for longer
    // than it takes to take the queue's lock. The condition is broadcast when the queue was
    // empty before.
    void post(const RefPtr<ThreadMessage>& message);
    // Moves every waiting message, oldest first, to the end of out, under the lock.
    void takeAll(std::vector<RefPtr<ThreadMessage>>& out);
    size_t size() const;
    // The ring's slots; 0 before the first post.
    size_t capacity() const;

    // Waits once on the queue's condition, at most wait_time_s seconds: true when woken by a
    // broadcast (or spuriously), false at the time-out. waiting is set under the queue's lock
    // just before the wait, so that a poster that sees it posts while the wait is on. No thread
    // of the window waits (the GUI thread polls): for the tests of the broadcast.
    bool waitForBroadcast(double wait_time_s, std::atomic<bool>& waiting);

private:
    mutable Mutex mutex;
    Condition not_empty;
    RingBuffer<RefPtr<ThreadMessage>> ring;
};
