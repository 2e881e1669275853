#pragma once

#include <cstdint>
#include <string>

// The program's time sources. Everything here is safe from any thread; init
// runs once, before other threads start.
namespace Clock
{

// Records the process start time (seconds since the epoch).
void init();

// Wall-clock seconds since 1970-01-01 UTC, microsecond resolution.
double getSecondsSinceEpoch();

// Whole seconds since 1970-01-01 UTC.
uint64_t getSecondsSince1970();

// Seconds on a clock that never steps (arbitrary origin), for measuring
// intervals: unlike the wall clock, a time-of-day correction cannot make it run
// backwards or jump.
double getMonotonicSeconds();

// The current local time in asctime form without the trailing newline, e.g.
// "Tue Dec 15 00:31:49 2026".
std::string getAscTime();

// The same for a time in whole seconds since 1970; the empty string when the C
// library cannot convert or format it.
std::string getAscTimeFor(uint64_t seconds_since_1970);

// A readable duration: "1 h, 2 m, 5 s", "1 h, 5 s", "59 s"; negative counts as 0.
std::string secondsToString(int seconds);

} // namespace Clock
