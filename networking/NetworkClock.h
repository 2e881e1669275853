#pragma once

// The clock of the master's server and connection threads: the time their schedules read (the
// bind retries, the update batching and the frame interval) and their waits. Tests put a clock
// of their own in its place to run those schedules faster than real time or step by step.
// Socket deadlines are not on it: they stay on the monotonic clock the socket reads.
class NetworkClock
{
public:
    virtual ~NetworkClock() {}

    // Seconds from an arbitrary origin; never decreases.
    virtual double now() = 0;
    // Waits about seconds on this clock.
    virtual void sleep(double seconds) = 0;

    // The process's monotonic clock and real sleeps.
    static NetworkClock& real();
};

// The seconds since a start on a NetworkClock, for the timers of one thread.
class NetworkTimer
{
public:
    explicit NetworkTimer(NetworkClock& clock_) : clock(&clock_), start(clock_.now()) {}

    double elapsed() const { return clock->now() - start; }
    void reset() { start = clock->now(); }

private:
    NetworkClock* clock;
    double start;
};
