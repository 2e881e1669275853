#pragma once

#include <functional>
#include <string>

namespace guitest
{

// Runs the event loop until predicate holds or the wait's limit has passed. The limit is
// timeout_ms but never less than minimum_wait_ms: the limit only says when to give up on
// something that must happen, and how soon it happens is the machine's load (a render test
// under the sanitizers on a loaded machine can take many times its usual seconds). On a timeout
// the test fails with "Timed out after <limit> ms waiting for <what>" and false is returned.
constexpr int minimum_wait_ms = 60000;
bool waitUntil(const std::function<bool()>& predicate, int timeout_ms, const std::string& what);

// One pass of the event loop: posted events, timers that are due and deferred deletions.
void runEventLoopOnce();

// The median of five timings of the step, in milliseconds.
double medianOfFiveMs(const std::function<void()>& step);

} // namespace guitest
