/*
 * Checks duration text, calendar text, the current-time sources and a pausable timer. Calendar
 * text depends on the process-wide TZ variable, so those tests share a fixture that saves and
 * restores it, and Python, started under the same TZ, supplies the expected lines. The timer tests
 * avoid exact durations by bracketing the timer between monotonic clock readings taken outside it.
 * Exact comparisons are kept for a paused timer, whose value must not move.
 */
#include "foundation/Clock.h"
#include "foundation/StringUtils.h"
#include "foundation/Timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{

TEST(Clock, SecondsToStringTable)
{
    struct Case
    {
        int seconds;
        const char* text;
    };
    // Hours and minutes are left out when zero, but seconds are shown even then. Hours do not roll
    // over into days: 90061 = 25 * 3600 + 60 + 1. Negative input counts as zero. The largest int
    // splits as 596523 * 3600 + 14 * 60 + 7.
    const Case cases[] = {
        {3725, "1 h, 2 m, 5 s"},
        {3605, "1 h, 5 s"},
        {3600, "1 h, 0 s"},
        {7199, "1 h, 59 m, 59 s"},
        {90061, "25 h, 1 m, 1 s"},
        {75, "1 m, 15 s"},
        {60, "1 m, 0 s"},
        {59, "59 s"},
        {1, "1 s"},
        {0, "0 s"},
        {-5, "0 s"},
        {INT32_MIN, "0 s"},
        {INT32_MAX, "596523 h, 14 m, 7 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Clock::secondsToString(c.seconds), c.text) << c.seconds;
}

// Sets TZ for the test and puts the old value back afterwards.
class ClockTimeZone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        had_tz = old != nullptr;
        // Copied into a string because a later setenv may invalidate the pointer that getenv
        // returned.
        if (had_tz)
            old_tz = old;
    }
    void TearDown() override
    {
        if (had_tz)
            setenv("TZ", old_tz.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library read the restored TZ; changing the variable alone need not affect
        // later conversions.
        tzset();
    }

    // Sets the zone for this process and for children started afterwards, which inherit the
    // environment. Call it before pythonAscTimes, or Python would answer for a different zone.
    static void useZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

    // time.asctime(time.localtime(t)) for each t, run under the current TZ.
    static std::vector<std::string> pythonAscTimes(const std::vector<uint64_t>& times)
    {
        std::string cmd = "/usr/bin/python3 -c \"import sys, time; "
                          "[print(time.asctime(time.localtime(int(a)))) for a in sys.argv[1:]]\"";
        for (uint64_t t : times)
            cmd += " " + std::to_string(t);
        std::vector<std::string> lines;
        FILE* pipe = popen(cmd.c_str(), "r");
        // Returns no lines if the shell cannot be started; the caller's size check then fails
        // before it indexes the result.
        if (pipe == nullptr)
            return lines;
        char line[256];
        while (std::fgets(line, sizeof(line), pipe) != nullptr)
        {
            std::string s(line);
            if (!s.empty() && s.back() == '\n')
                s.pop_back();
            lines.push_back(s);
        }
        pclose(pipe);
        return lines;
    }

    // Tells an unset TZ from an empty one, which must be restored differently.
    bool had_tz = false;
    std::string old_tz;
};

TEST_F(ClockTimeZone, AscTimeForMatchesPythonInSeveralZones)
{
    const std::vector<uint64_t> times = {
        0,            // the epoch
        86399,        // one second before the second day
        951782400,    // 2000-02-29, a leap day
        1000000000,   // 2001-09-09
        1710054000,   // around a daylight-saving change in March 2024
        1730595600,   // around the November 2024 change
        1781476309,   // 2026
        4102444800,   // 2100-01-01
        253402300799, // 9999-12-31 23:59:59 UTC, the last four-digit year
    };
    // The second and third entries are POSIX rules that carry their own offsets, with the sign
    // reversed: IST-5:30 lies five and a half hours east of UTC. The last two names need the
    // system's zone database.
    const char* zones[] = {"UTC", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "Europe/Berlin",
                           "Pacific/Kiritimati"};
    for (const char* zone : zones)
    {
        useZone(zone);
        const std::vector<std::string> expected = pythonAscTimes(times);
        ASSERT_EQ(expected.size(), times.size()) << zone;
        for (size_t i = 0; i < times.size(); ++i)
        {
            if (times[i] == 253402300799 && expected[i].size() != 24)
                continue; // ahead of UTC this is already year 10000; see below
            EXPECT_EQ(Clock::getAscTimeFor(times[i]), expected[i]) << zone << " at " << times[i];
        }
    }
}

TEST_F(ClockTimeZone, AscTimeForIsTwentyFourCharactersWithPaddedDay)
{
    useZone("UTC");
    EXPECT_EQ(Clock::getAscTimeFor(0), "Thu Jan  1 00:00:00 1970");
    EXPECT_EQ(Clock::getAscTimeFor(1781476309), "Sun Jun 14 22:31:49 2026");
}

TEST_F(ClockTimeZone, AscTimeForYearsBeyondFourDigitsIsEmpty)
{
    // The asctime form holds a four-digit year; the C library refuses more.
    useZone("UTC");
    // The first second of year 10000 in UTC, one past the last time in the table above.
    EXPECT_EQ(Clock::getAscTimeFor(253402300800), "");
    // About 36 billion years, more than the int year field of the C library's tm can hold.
    EXPECT_EQ(Clock::getAscTimeFor(uint64_t(1) << 60), "");
}

TEST(Clock, CurrentTimeSourcesAgree)
{
    const uint64_t before = Clock::getSecondsSince1970();
    const double now = Clock::getSecondsSinceEpoch();
    const uint64_t after = Clock::getSecondsSince1970();
    EXPECT_GE(now, double(before));
    // The later reading is in whole seconds, so a fractional time within that same second may
    // exceed it by up to one.
    EXPECT_LT(now, double(after) + 1.0);
    EXPECT_GT(now, 1.6e9); // later than 2020

    const std::string asc = Clock::getAscTime();
    EXPECT_EQ(asc.size(), 24u);
    const std::string a = Clock::getAscTimeFor(before);
    const std::string b = Clock::getAscTimeFor(Clock::getSecondsSince1970());
    // The second may change between the calls, so the text may match either the reading before it
    // or the one after.
    EXPECT_TRUE(asc == a || asc == b) << asc;

    Clock::init();
}

TEST(Clock, MonotonicSecondsNeverGoBack)
{
    double last = Clock::getMonotonicSeconds();
    for (int i = 0; i < 1000; ++i)
    {
        const double t = Clock::getMonotonicSeconds();
        ASSERT_GE(t, last);
        last = t;
    }
}

TEST(Timer, ElapsedGrowsFromZero)
{
    // Read before the timer is built, while the closing reading comes after elapsed(), so the
    // outer span must contain the timer's own.
    const double outer_start = Clock::getMonotonicSeconds();
    Timer t;
    EXPECT_GE(t.elapsed(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double e = t.elapsed();
    EXPECT_GE(e, 0.02);
    EXPECT_LE(e, Clock::getMonotonicSeconds() - outer_start);
    EXPECT_FALSE(t.isPaused());
}

TEST(Timer, ResetRestartsFromNow)
{
    Timer t;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Taken after the sleep: if reset() kept the earlier 20 ms, the elapsed time would exceed this
    // outer span.
    const double outer_start = Clock::getMonotonicSeconds();
    t.reset();
    const double e = t.elapsed();
    EXPECT_GE(e, 0.0);
    EXPECT_LE(e, Clock::getMonotonicSeconds() - outer_start);
}

TEST(Timer, PausedTimerStandsStillAndUnpauseKeepsTheBank)
{
    const double outer_start = Clock::getMonotonicSeconds();
    Timer t;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.pause();
    EXPECT_TRUE(t.isPaused());
    const double banked = t.elapsed();
    const std::string text = t.elapsedString();
    const std::string text3 = t.elapsedStringNPlaces(3);
    EXPECT_GE(banked, 0.01);

    // Read after pause(), and pause_end is read before unpause(), so the measured stretch lies
    // inside the real pause. Subtracting it below gives an upper limit that is not too tight.
    const double pause_start = Clock::getMonotonicSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    t.pause(); // a second pause banks nothing
    EXPECT_EQ(t.elapsed(), banked);
    EXPECT_EQ(t.elapsedString(), text);
    EXPECT_EQ(t.elapsedStringNPlaces(3), text3);
    const double pause_end = Clock::getMonotonicSeconds();

    t.unpause();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double e = t.elapsed();
    EXPECT_GE(e, banked + 0.01);
    // The paused stretch is not counted.
    EXPECT_LE(e, (Clock::getMonotonicSeconds() - outer_start) - (pause_end - pause_start));

    // Reset clears the bank and leaves the paused flag as it is.
    t.pause();
    t.reset();
    EXPECT_TRUE(t.isPaused());
    EXPECT_EQ(t.elapsed(), 0.0);
    EXPECT_EQ(t.elapsedString(), "0 s");
    EXPECT_EQ(t.elapsedStringNPlaces(2), "0.00 s");
}

TEST(Timer, ElapsedTextForms)
{
    Timer t;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Paused so that the number and each text form describe the same instant.
    t.pause();
    const double e = t.elapsed();
    EXPECT_EQ(t.elapsedString(), StringUtils::doubleToString(e) + " s");
    EXPECT_EQ(t.elapsedStringNPlaces(5), StringUtils::doubleToStringNDecimalPlaces(e, 5) + " s");
    const std::string s3 = t.elapsedStringNPlaces(3);
    ASSERT_EQ(s3.size(), 7u) << s3; // "0.005 s" and the like
    EXPECT_EQ(s3.substr(0, 2), "0.");
    EXPECT_EQ(s3.substr(5), " s");
}

} // namespace
