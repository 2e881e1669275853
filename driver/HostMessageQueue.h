#pragma once

#include "foundation/Condition.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/RingBuffer.h"

#include <cstddef>

namespace Vestra
{
class MessageInterface;
}

// The queue of host messages of one host interface: engine threads append, the host drains.
// A queued message is owned by nobody (count 0) until the host takes it; the queue deletes the
// ones still held when it goes. The mutex is recursive, so the host may hold it across its
// whole drain (lock, then empty tests and dequeues, then unlock) while appends wait.
class HostMessageQueue
{
public:
    HostMessageQueue() {}
    // Deletes every message still queued, oldest first.
    ~HostMessageQueue();
    HostMessageQueue(const HostMessageQueue&) = delete;
    HostMessageQueue& operator=(const HostMessageQueue&) = delete;

    // Grows a full ring to max(2 x count, 4) slots keeping the order, stores the message and
    // wakes waiters when the queue was empty.
    void append(Vestra::MessageInterface* message)
    {
        Lock lock(mutex);
        const bool was_empty = ring.empty();
        ring.push_back(message);
        if (was_empty)
            nonempty.notifyAll();
    }

    void lock() { mutex.acquire(); }
    void unlock() { mutex.release(); }

    bool isEmpty()
    {
        Lock lock(mutex);
        return ring.empty();
    }

    // The oldest message, or null when there is none.
    Vestra::MessageInterface* dequeue()
    {
        Lock lock(mutex);
        if (ring.empty())
            return nullptr;
        Vestra::MessageInterface* message = nullptr;
        ring.pop_front(message);
        if (ring.empty())
            nonempty.reset();
        return message;
    }

    size_t size()
    {
        Lock lock(mutex);
        return ring.size();
    }

    size_t capacity()
    {
        Lock lock(mutex);
        return ring.capacity();
    }

private:
    RingBuffer<Vestra::MessageInterface*> ring;
    Mutex mutex;
    Condition nonempty;
};
