/*
 * Reads the system's wall and monotonic clocks and formats times and durations as text.
 */
#include "foundation/Clock.h"

#include "foundation/StringUtils.h"

#include <sys/time.h>
#include <time.h>

namespace
{
double process_start_time = 0;
}

void Clock::init()
{
    process_start_time = getSecondsSinceEpoch();
}

double Clock::getSecondsSinceEpoch()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + (double)tv.tv_usec * 0.000001;
}

uint64_t Clock::getSecondsSince1970()
{
    return (uint64_t)time(nullptr);
}

double Clock::getMonotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1.0e-9;
}

std::string Clock::getAscTime()
{
    return getAscTimeFor(getSecondsSince1970());
}

std::string Clock::getAscTimeFor(uint64_t seconds_since_1970)
{
    const time_t t = (time_t)seconds_since_1970;
    // localtime_r and asctime_r fill storage owned by the caller, unlike localtime and asctime,
    // whose shared static results concurrent callers would overwrite.
    tm broken_down;
    if (localtime_r(&t, &broken_down) == nullptr)
        return std::string();
    // asctime_r writes at most 26 bytes and fails rather than overflow when the
    // year needs more than four digits.
    char buffer[64];
    if (asctime_r(&broken_down, buffer) == nullptr)
        return std::string();
    // asctime_r ends its text with a newline, which is stripped here.
    return StringUtils::stripTailWhitespace(buffer);
}

std::string Clock::secondsToString(int seconds)
{
    const int s = seconds < 0 ? 0 : seconds;
    // Zero hours or minutes are left out, but seconds are always shown: 3725 gives 1 h and a rest
    // of 125, then 2 m and 5 s, while 3605 gives "1 h, 5 s".
    std::string text;
    if (s >= 3600)
        text = StringUtils::toString((int32_t)(s / 3600)) + " h, ";
    const int rest = s % 3600;
    const int minutes = rest / 60;
    if (rest >= 60)
        text += StringUtils::toString((int32_t)minutes) + " m, ";
    text += StringUtils::toString((int32_t)(rest - 60 * minutes)) + " s";
    return text;
}
