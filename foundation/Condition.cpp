/*
 * Wraps a pthread condition variable, turning a relative time-out into the absolute monotonic
 * deadline that pthread_cond_timedwait needs here.
 */
#include "foundation/Condition.h"

#include <cmath>
#include <cstdint>

Condition::Condition()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock read in wait: the default is the realtime clock, against which a
    // monotonic deadline would mean nothing.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&condition, &attr);
    pthread_condattr_destroy(&attr);
}

Condition::~Condition() { pthread_cond_destroy(&condition); }

timespec Condition::computeDeadline(const timespec& now, double wait_time_s)
{
    // Huge or non-finite waits are clamped to about a century rather than
    // overflowing the seconds.
    const double max_wait = 3.0e9;
    // The negated test also catches NaN, which compares false with everything; NaN then becomes a
    // wait of 0.
    if (!(wait_time_s < max_wait))
        wait_time_s = std::isnan(wait_time_s) ? 0.0 : max_wait;
    if (wait_time_s < -max_wait)
        wait_time_s = -max_wait;

    // modf gives both parts the sign of the wait, so one carry or borrow is enough: 10.9 s plus
    // 0.25 s gives 1150000000 ns, which becomes 11 s and 150000000 ns.
    double whole;
    const double frac = std::modf(wait_time_s, &whole);

    int64_t sec = (int64_t)now.tv_sec + (int64_t)whole;
    int64_t nsec = (int64_t)now.tv_nsec + (int64_t)(frac * 1.0e9);
    if (nsec > 999999999)
    {
        sec += 1;
        nsec -= 1000000000;
    }
    else if (nsec < 0)
    {
        sec -= 1;
        nsec += 1000000000;
    }

    timespec deadline;
    deadline.tv_sec = (time_t)sec;
    deadline.tv_nsec = (long)nsec;
    return deadline;
}

bool Condition::wait(Mutex& mutex, bool infinite, double wait_time_s)
{
    if (infinite)
    {
        pthread_cond_wait(&condition, &mutex.mutex);
        return true;
    }

    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = computeDeadline(now, wait_time_s);
    // The mutex is released during the wait and held again after a wake-up or a time-out.
    return pthread_cond_timedwait(&condition, &mutex.mutex, &deadline) == 0;
}

void Condition::notifyAll() { pthread_cond_broadcast(&condition); }
