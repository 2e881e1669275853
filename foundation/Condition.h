#pragma once

#include "foundation/Mutex.h"

#include <pthread.h>
#include <time.h>

// Condition variable whose timed waits run on the monotonic clock, so that a
// step of the wall clock neither fires a wait early nor holds it late.
class Condition
{
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // The caller holds mutex, acquired exactly once by this thread.
    // With infinite true, waits without a time-out and returns true. Otherwise
    // returns true when woken before wait_time_s seconds have passed, false when
    // the deadline passed. A wake-up does not mean the caller's predicate holds.
    bool wait(Mutex& mutex, bool infinite, double wait_time_s);

    // Wakes every waiter.
    void notifyAll();

    // Kept for the queues, which call it when they become empty; does nothing.
    void reset() {}

    // The absolute deadline wait_time_s after now, with the nanoseconds kept in
    // [0, 1e9).
    static timespec computeDeadline(const timespec& now, double wait_time_s);

private:
    pthread_cond_t condition;
};
