// The passes a sample budget gives each render thread: the tickets of its lane below the pass
// count, full passes but a last one of what is left, and one report when every thread is done.

#include "renderer/integrators/RenderThread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace
{

// Every pass thread takes, as (ticket, samples), until its passes are used up.
std::vector<std::pair<uint64_t, uint32_t>> passesOf(PassSchedule& schedule, uint32_t thread)
{
    std::vector<std::pair<uint64_t, uint32_t>> passes;
    uint64_t ticket = 0;
    uint32_t samples = 0;
    while (schedule.nextPass(thread, ticket, samples))
        passes.push_back({ticket, samples});
    return passes;
}

typedef std::vector<std::pair<uint64_t, uint32_t>> Passes;

} // namespace

TEST(PassScheduleTest, ThreadsTakeTheirLanesAndTheLastPassIsShort)
{
    // 5000 samples in passes of 1024: four full passes and one of 904.
    PassSchedule schedule(3, 5000, 1024);
    EXPECT_EQ(passesOf(schedule, 0), (Passes{{0, 1024}, {3, 1024}}));
    EXPECT_EQ(passesOf(schedule, 1), (Passes{{1, 1024}, {4, 904}}));
    EXPECT_EQ(passesOf(schedule, 2), (Passes{{2, 1024}}));
    // Used up stays used up.
    EXPECT_EQ(passesOf(schedule, 0), Passes{});
}

TEST(PassScheduleTest, BudgetsOfWholePassesNoneAndLessThanAPass)
{
    struct Row
    {
        uint64_t budget;
        uint32_t threads;
        uint64_t total;
        size_t passes;
    };
    for (const Row& row : {Row{4096, 2, 4096, 4}, Row{0, 4, 0, 0}, Row{1, 4, 1, 1},
                           Row{1023, 1, 1023, 1}, Row{1025, 8, 1025, 2}})
    {
        PassSchedule schedule(row.threads, row.budget, 1024);
        uint64_t total = 0;
        size_t passes = 0;
        for (uint32_t t = 0; t < row.threads; ++t)
            for (const auto& p : passesOf(schedule, t))
            {
                total += p.second;
                ++passes;
            }
        EXPECT_EQ(total, row.total) << row.budget;
        EXPECT_EQ(passes, row.passes) << row.budget;
    }
}

TEST(PassScheduleTest, TheLastThreadDoneReportsOnceAndARestartStartsOver)
{
    PassSchedule schedule(3, 2048, 1024);
    EXPECT_FALSE(schedule.noteThreadDone(2));
    EXPECT_FALSE(schedule.noteThreadDone(0));
    EXPECT_FALSE(schedule.noteThreadDone(0)) << "a thread counts once";
    EXPECT_TRUE(schedule.noteThreadDone(1));
    EXPECT_FALSE(schedule.noteThreadDone(1));

    passesOf(schedule, 0);
    schedule.restart(3000);
    EXPECT_EQ(passesOf(schedule, 0), (Passes{{0, 1024}}));
    EXPECT_EQ(passesOf(schedule, 2), (Passes{{2, 952}}));
    EXPECT_FALSE(schedule.noteThreadDone(0));
    EXPECT_FALSE(schedule.noteThreadDone(1));
    EXPECT_TRUE(schedule.noteThreadDone(2));
}
