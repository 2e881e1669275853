// The render poll of the render driver: halt time and halt samples per pixel against a clock the
// test moves, the time report and the samples-per-second file.

#include "tests/driver/DriverRig.h"

#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace
{

// The test's time in seconds. It is a file variable because the clock is a plain function without
// state of its own.
double fake_now = 1000.0;
double fakeClock()
{
    return fake_now;
}

// A built Cornell box (256 x 256) whose timers read the test's clock.
struct PollRig
{
    // Runs the driver with the given options, then puts it on the test's clock. A failed run
    // leaves its text in error, which is empty on success, so tests check that before they poll.
    explicit PollRig(const std::vector<std::string>& options)
        : rig(driverrig::cornellBoxText(), dir.path())
    {
        error = rig.run(options);
        // Set back for each rig, because the previous test or row has moved the time on.
        fake_now = 1000.0;
        rig.driver->setClock(&fakeClock);
    }

    // Turns samples per pixel into the film's total over 256 x 256 pixels: 1 gives 65536 samples,
    // 2 gives 131072.
    void setSamplesPerPixel(double spp)
    {
        MasterBuffer& film = *rig.render_buffer->getFilm();
        film.setSampleTotals(0.0, spp * 256.0 * 256.0);
    }

    size_t halts() { return rig.sink.ofType<HaltRequested>().size(); }

    // Counts whole lines only. The logged lines carry their line break, so it is added here, and a
    // trailing blank in the text has to match too.
    size_t count(const std::string& line)
    {
        size_t n = 0;
        for (const std::string& l : rig.lines())
            n += l == line + "\n";
        return n;
    }

    // Declared before the rig, which takes its path in the constructor and is destroyed first.
    ExternalTool::ScratchDir dir;
    driverrig::Rig rig;
    std::string error;
};

// One poll: the clock moves on, the render may be paused or resumed, the film may get a new
// total, then the driver polls.
struct Poll
{
    double advance;
    // In the rows below, time after code 0 or 1 does not count until code 4 is sent.
    int control; // -1 none, else a render control code
    double spp;  // -1 leaves the film as it is
};

struct HaltRow
{
    const char* name;
    std::vector<std::string> options;
    std::vector<Poll> polls;
    // The expected number of halts is 0 before this poll and 1 from it onwards, as later polls
    // must not halt again.
    int halt_poll; // index of the poll that halts, -1 for none
    // The one log line expected for the halt, or empty when the row never halts.
    const char* note;
};

const char* const kTimeNote = "Halt time reached, quitting...";
const char* const kSppNote = "Halt samples per pixel reached, quitting...";

} // namespace

TEST(HaltConditionsTest, TheFirstLimitPassedHaltsOnceAndTheLimitsAreStrict)
{
    // In the first row 4 s count, the 5 s while paused do not, and 5 s and 1 s more make exactly
    // 10, which is not past the limit; 0.5 s later the time is 10.5 and poll 6 halts. In the last
    // row 2 s count, 50 s do not, then 2.5 s is still under the limit of 3 and 3.1 s halts at poll
    // 5.
    const std::vector<HaltRow> rows = {
        {"paused time does not count",
         {"-halt", "10"},
         {{4, -1, -1},
          {0, 0, -1},
          {5, -1, -1},
          {0, 4, -1},
          {5, -1, -1},
          {1, -1, -1},
          {0.5, -1, -1},
          {3, -1, -1}},
         6,
         kTimeNote},
        {"a resumed film already past the samples per pixel",
         {"-haltspp", "50"},
         {{0, -1, 100}, {1, -1, 101}},
         0,
         kSppNote},
        {"both limits in one poll: one halt, on time",
         {"-halt", "5", "-haltspp", "1"},
         {{6, -1, 2}, {1, -1, 3}, {20, -1, 30}},
         0,
         kTimeNote},
        {"zero limits never halt",
         {"-halt", "0", "-haltspp", "0"},
         {{100, -1, 1000}, {100000, -1, 1e6}},
         -1,
         ""},
        {"no limits never halt", {}, {{100, -1, 1000}, {100000, -1, 1e6}}, -1, ""},
        {"samples per pixel exactly at the limit go on",
         {"-haltspp", "2"},
         {{0, -1, 2}, {1, -1, 2}, {0, -1, 2.001}},
         2,
         kSppNote},
        {"a stopped render's time stops too",
         {"-halt", "3"},
         {{2, -1, -1}, {0, 1, -1}, {50, -1, -1}, {0, 4, -1}, {0.5, -1, -1}, {0.6, -1, -1}},
         5,
         kTimeNote},
    };
    for (const HaltRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        PollRig poll_rig(row.options);
        ASSERT_EQ(poll_rig.error, "");
        for (size_t i = 0; i < row.polls.size(); ++i)
        {
            const Poll& p = row.polls[i];
            // The clock moves before the control is sent, so this step's time still belongs to the
            // state the render was in before.
            fake_now += p.advance;
            if (p.control >= 0)
                poll_rig.rig.driver->updateRenderTime(RenderControlMessage(p.control));
            if (p.spp >= 0)
                poll_rig.setSamplesPerPixel(p.spp);
            poll_rig.rig.driver->checkHaltConditions();
            const bool halted = row.halt_poll >= 0 && static_cast<int>(i) >= row.halt_poll;
            EXPECT_EQ(poll_rig.halts(), halted ? 1u : 0u) << "poll " << i;
        }
        // Each note is expected at most once, and the other one not at all, even in the row where
        // both limits are passed in the same poll.
        EXPECT_EQ(poll_rig.count(kTimeNote), std::string(row.note) == kTimeNote ? 1u : 0u);
        EXPECT_EQ(poll_rig.count(kSppNote), std::string(row.note) == kSppNote ? 1u : 0u);
    }
}

// Goes through three halts, by time, by samples and by time again, with a timer restart after the
// first and the second.
TEST(HaltConditionsTest, ARestartedRenderTimerReArmsBothLimits)
{
    PollRig poll_rig({"-halt", "10", "-haltspp", "4"});
    ASSERT_EQ(poll_rig.error, "");
    fake_now += 11;
    poll_rig.rig.driver->checkHaltConditions();
    EXPECT_EQ(poll_rig.halts(), 1u);

    // Restarted (as a live update does) with the film cleared: neither limit is passed now.
    poll_rig.rig.driver->restartRenderTimer();
    poll_rig.setSamplesPerPixel(0);
    // 9 s after the restart is below the limit of 10; without the restart the timer would stand at
    // 20 s.
    fake_now += 9;
    poll_rig.rig.driver->checkHaltConditions();
    EXPECT_EQ(poll_rig.halts(), 1u);
    // With the time still at 9 s, 5 samples per pixel against a limit of 4 is the only limit
    // passed, so this halt has to log the samples note.
    poll_rig.setSamplesPerPixel(5);
    poll_rig.rig.driver->checkHaltConditions();
    EXPECT_EQ(poll_rig.halts(), 2u);
    EXPECT_EQ(poll_rig.count(kSppNote), 1u);

    poll_rig.rig.driver->restartRenderTimer();
    poll_rig.setSamplesPerPixel(0);
    // Now the samples are at 0 and only the time, 10.5 s, is past its limit; this is the second
    // time note of the test.
    fake_now += 10.5;
    poll_rig.rig.driver->checkHaltConditions();
    EXPECT_EQ(poll_rig.halts(), 3u);
    EXPECT_EQ(poll_rig.count(kTimeNote), 2u);
}

TEST(HaltConditionsTest, TheTimeReportComesAfterEachTenSecondsAndReadsHoursMinutesSeconds)
{
    PollRig poll_rig({});
    ASSERT_EQ(poll_rig.error, "");
    poll_rig.setSamplesPerPixel(1);
    const std::string dashes(48, '-');

    fake_now += 10;
    poll_rig.rig.driver->checkHaltConditions();
    EXPECT_EQ(poll_rig.count(dashes), 0u) << "the report waits for more than 10 s";

    // The total is now 10 + 3715 = 3725 s, which is 3600 + 2 x 60 + 5.
    fake_now += 3715;
    poll_rig.rig.driver->checkHaltConditions();
    EXPECT_EQ(poll_rig.count(dashes), 1u);
    EXPECT_EQ(poll_rig.count("Total render time elapsed: 1 h, 2 m, 5 s"), 1u);
    // One sample per pixel is 65536 samples, shown as 65k. The blank at the end is part of the
    // line.
    EXPECT_EQ(poll_rig.count("Done 65k samples (1 samples per pixel) "), 1u);

    // The report timer starts again from this poll.
    fake_now += 5;
    poll_rig.rig.driver->checkHaltConditions();
    EXPECT_EQ(poll_rig.count(dashes), 1u);
    // 45 s have passed since the last report, so a new one is due. It shows the total time, 3725 +
    // 45 = 3770 s, not the time since that report.
    fake_now += 40;
    poll_rig.rig.driver->checkHaltConditions();
    EXPECT_EQ(poll_rig.count("Total render time elapsed: 1 h, 2 m, 50 s"), 1u);
}

TEST(HaltConditionsTest, PerformanceTestWritesTheSampleRateAsOneNumber)
{
    // The rate file goes to the working directory, so the test moves into a folder of its own.
    ExternalTool::ScratchDir cwd;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    {
        PollRig poll_rig({"--ptest"});
        ASSERT_EQ(poll_rig.error, "");
        // 1.25 million samples per second over 11 s; "--ptest" halts after 10 s.
        poll_rig.rig.render_buffer->getFilm()->setSampleTotals(0.0, 1.25e6 * 11);
        // 11 s is past the 10 s limit, and 13.75 million samples over 11 s give the 1.25e+06
        // expected in the file.
        fake_now += 11;
        poll_rig.rig.driver->checkHaltConditions();
        EXPECT_EQ(poll_rig.halts(), 1u);
    }
    std::string text;
    const bool read = FileUtils::fileExists(cwd.file("sps.txt"));
    if (read)
        FileUtils::readEntireFile(cwd.file("sps.txt"), text);
    // The working directory belongs to the whole process, so it is put back before the file's
    // presence and text are asserted.
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(text, "1.25e+06");
}

// The run has the performance test's time limit as well, but at 1 s only the samples limit is
// passed, 2 against 1, so the halt comes from the samples.
TEST(HaltConditionsTest, AHaltOnSamplesWritesNoRateFile)
{
    ExternalTool::ScratchDir cwd;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    // Starts as true, so the test passes only if the check after the halt has really found no
    // file.
    bool written = true;
    {
        PollRig poll_rig({"--ptest", "-haltspp", "1"});
        poll_rig.setSamplesPerPixel(2);
        fake_now += 1;
        poll_rig.rig.driver->checkHaltConditions();
        EXPECT_EQ(poll_rig.halts(), 1u);
        written = FileUtils::fileExists(cwd.file("sps.txt"));
    }
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_FALSE(written);
}
