#pragma once

#include "foundation/Clock.h"
#include "foundation/Condition.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/RingBuffer.h"

#include <cstddef>

// First-in-first-out queue shared between threads: any thread may enqueue,
// and dequeuers block while it is empty.
//
// nonempty is only signalled on the empty-to-non-empty transition. That is
// enough because every waiter waits for exactly that condition and re-tests
// the count after waking.
template <class T> class BlockingQueue
{
public:
    BlockingQueue() {}
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    void enqueue(const T& item)
    {
        Lock lock(mutex);
        const bool was_empty = queue.empty();
        queue.push_back(item);
        if (was_empty)
            nonempty.notifyAll();
    }

    // Pushes the n items in order and wakes the waiters at most once.
    void enqueueMany(const T* items, size_t n)
    {
        Lock lock(mutex);
        const bool was_empty = queue.empty();
        for (size_t i = 0; i < n; ++i)
            queue.push_back(items[i]);
        if (was_empty && n > 0)
            nonempty.notifyAll();
    }

    // Blocks until an element is available and moves the oldest into out.
    void dequeue(T& out)
    {
        Lock lock(mutex);
        while (queue.empty())
            nonempty.wait(mutex, /*infinite=*/true, 0.0);
        popFront(out);
    }

    // Moves the oldest element into out and returns true, or returns false with
    // out unchanged when none arrived within about wait_time_s seconds. A
    // wake-up that finds the queue empty (another dequeuer was faster) waits on
    // only for the rest of the time, so the total never exceeds wait_time_s by
    // more than the scheduling delay.
    bool dequeueWithTimeout(T& out, double wait_time_s)
    {
        Lock lock(mutex);
        if (!queue.empty())
        {
            popFront(out);
            return true;
        }

        const double start = Clock::getMonotonicSeconds();
        double remaining = wait_time_s;
        while (true)
        {
            if (!nonempty.wait(mutex, /*infinite=*/false, remaining))
                return false;
            if (!queue.empty())
            {
                popFront(out);
                return true;
            }
            remaining = wait_time_s - (Clock::getMonotonicSeconds() - start);
            if (remaining <= 0.0)
                return false;
        }
    }

    // Under the queue's mutex, shows f the queued items from the oldest to the newest, without
    // removing any, until f returns true; answers whether it did. f must not touch the queue.
    template <class F> bool findIf(F f) const
    {
        Lock lock(mutex);
        return queue.findIf(f);
    }

    size_t size() const
    {
        Lock lock(mutex);
        return queue.size();
    }

    bool empty() const
    {
        Lock lock(mutex);
        return queue.empty();
    }

private:
    void popFront(T& out)
    {
        queue.pop_front(out);
        if (queue.empty())
            nonempty.reset();
    }

    RingBuffer<T> queue;
    mutable Mutex mutex;
    Condition nonempty;
};
