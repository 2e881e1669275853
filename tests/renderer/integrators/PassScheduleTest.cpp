// The passes a sample budget gives each render thread: the tickets of its lane, or the next
// ticket not taken, below the pass count; full passes but a last one of what is left; one report
// when every thread is done; the seeds of the passes.

#include "renderer/integrators/RenderThread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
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

// Shared tickets go to whichever thread asks next, in ticket order, until the pass count.
TEST(PassScheduleTest, SharedTicketsGoToWhicheverThreadAsksNext)
{
    PassSchedule schedule(3, 5000, 1024, true, 7);
    EXPECT_TRUE(schedule.hasSharedTickets());
    uint64_t ticket = 99;
    uint32_t samples = 0;
    ASSERT_TRUE(schedule.nextPass(2, ticket, samples));
    EXPECT_EQ(0u, ticket);
    EXPECT_EQ(1024u, samples);
    ASSERT_TRUE(schedule.nextPass(2, ticket, samples));
    EXPECT_EQ(1u, ticket);
    ASSERT_TRUE(schedule.nextPass(0, ticket, samples));
    EXPECT_EQ(2u, ticket);
    EXPECT_EQ(passesOf(schedule, 1), (Passes{{3, 1024}, {4, 904}}));
    EXPECT_EQ(passesOf(schedule, 0), Passes{});
    schedule.restart(1024);
    EXPECT_EQ(passesOf(schedule, 2), (Passes{{0, 1024}}));
}

// The passes' seeds: a function of the render's seed and the ticket alone, and no two pairs
// share one, so that the renders of two seeds share no pass's random numbers.
TEST(PassScheduleTest, PassSeedsOfTwoRenderSeedsNeverMeet)
{
    std::set<uint64_t> seen;
    for (const int32_t seed : {0, 1, 2, -1, 2147483647})
    {
        PassSchedule schedule(4, uint64_t(1) << 30, 1024, true, seed);
        PassSchedule again(16, 1, 1024, true, seed);
        for (uint64_t ticket = 0; ticket < 4096; ++ticket)
        {
            EXPECT_TRUE(seen.insert(schedule.passSeed(ticket)).second) << seed << " " << ticket;
            EXPECT_EQ(schedule.passSeed(ticket), again.passSeed(ticket));
        }
    }
}
