#pragma once

#include <functional>
#include <string>

namespace guitest
{

// Runs the event loop until predicate holds or timeout_ms have passed. On a timeout the test
// fails with "Timed out after <timeout_ms> ms waiting for <what>" and false is returned.
bool waitUntil(const std::function<bool()>& predicate, int timeout_ms, const std::string& what);

// One pass of the event loop: posted events, timers that are due and deferred deletions.
void runEventLoopOnce();

// The median of five timings of the step, in milliseconds.
double medianOfFiveMs(const std::function<void()>& step);

} // namespace guitest
