#pragma once

#include "foundation/Clock.h"

#include <string>

// Measures elapsed time. It reads the monotonic clock, so a change of the
// system time neither shortens nor stretches a measurement. A Timer belongs to
// one thread at a time.
class Timer
{
public:
    // Starts now, with nothing accumulated, not paused.
    Timer() : start_time(Clock::getMonotonicSeconds()), accumulated_time(0), paused(false) {}

    // The accumulated time while paused, else that plus the time since the
    // last start.
    double elapsed() const
    {
        return paused ? accumulated_time
                      : accumulated_time + (Clock::getMonotonicSeconds() - start_time);
    }

    // Starts again from now with nothing accumulated; the paused flag stays.
    void reset()
    {
        start_time = Clock::getMonotonicSeconds();
        accumulated_time = 0;
    }

    // Banks the running interval and stops advancing. No effect when paused.
    void pause()
    {
        if (!paused)
        {
            accumulated_time += Clock::getMonotonicSeconds() - start_time;
            paused = true;
        }
    }

    // Advances again from now, keeping what was banked. No effect unless paused.
    void unpause()
    {
        if (paused)
        {
            start_time = Clock::getMonotonicSeconds();
            paused = false;
        }
    }

    bool isPaused() const { return paused; }

    // The elapsed seconds in shortest round-trip form + " s", e.g. "2 s".
    std::string elapsedString() const;
    // The elapsed seconds with n decimals + " s".
    std::string elapsedStringNPlaces(int n) const;

private:
    double start_time; // on the monotonic clock
    double accumulated_time;
    bool paused;
};
