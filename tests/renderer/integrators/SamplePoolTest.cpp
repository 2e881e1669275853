/*
 * Checks how a SamplePool hands out blocks of sample indices and the random tables that go with
 * them. Both reservation functions advance the pool's next_index by one block, return the block's
 * start as a 32-bit value and copy offsets into the caller's buffer. They differ at the end of the
 * 32-bit range: path tracer reservations restart the counter and draw new offsets, while
 * Metropolis ones keep counting and keep their table. The seeded tables are compared with a
 * separately run MersenneTwister, so the order of draws is fixed here too. The last tests reserve
 * from eight threads on one pool.
 */
#include "renderer/integrators/SamplePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

TEST(SamplePoolTest, FirstPathTracerBlockStartsAtZero)
{
    SamplePool pool(42);
    uint32_t offsets[SamplePool::NUM_OFFSETS];
    EXPECT_EQ(reservePathTracerBlock(pool, offsets), 0u);
    EXPECT_EQ(pool.next_index, 0x10000u);
    EXPECT_EQ(std::memcmp(offsets, pool.offsets.data(), sizeof(offsets)), 0);
    EXPECT_EQ(reservePathTracerBlock(pool, offsets), 0x10000u);
    EXPECT_EQ(pool.next_index, 0x20000u);
}

TEST(SamplePoolTest, OffsetsAreTheFirstTwisterDrawsAndAreSixtyFourByteAligned)
{
    SamplePool pool(-7);
    // A negative seed is taken modulo 2^32, so -7 seeds the twister with 4294967289.
    MersenneTwister rng((uint32_t)-7);
    ASSERT_EQ(pool.offsets.size(), 32u);
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(pool.offsets[i], rng.genrandInt32());
    EXPECT_EQ((uintptr_t)pool.offsets.data() % 64, 0u);
}

TEST(SamplePoolTest, WrapAtTwoToThe32RestartsAtZeroWithNewOffsets)
{
    SamplePool pool(3);
    uint32_t offsets[SamplePool::NUM_OFFSETS];
    // Leaves room for exactly one block, starting at 0xFFFF0000.
    pool.next_index = SamplePool::INDEX_RANGE - 0x10000;
    EXPECT_EQ(reservePathTracerBlock(pool, offsets), SamplePool::INDEX_RANGE - 0x10000);
    // The counter is 64 bits wide and may rest at 2^32 itself; the restart happens only in the
    // next reservation.
    EXPECT_EQ(pool.next_index, uint64_t(1) << 32);
    // Copied because the next reservation overwrites the caller's array.
    std::vector<uint32_t> before(offsets, offsets + 32);

    EXPECT_EQ(reservePathTracerBlock(pool, offsets), 0u);
    EXPECT_EQ(pool.next_index, 0x10000u);
    std::vector<uint32_t> after(offsets, offsets + 32);
    EXPECT_NE(before, after);
    // The refill continues the twister where construction stopped: 32 offsets, 16383 shuffles.
    MersenneTwister rng(3);
    // Skips 32 + 16383 = 16415 draws, so any draw added to or removed from construction shifts the
    // sequence and fails the comparison below.
    for (int i = 0; i < 32 + 16383; ++i)
        rng.genrandInt32();
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(after[i], rng.genrandInt32());
}

TEST(SamplePoolTest, SameSeedSameTables)
{
    SamplePool a(2024), b(2024), c(2025);
    EXPECT_EQ(std::memcmp(a.offsets.data(), b.offsets.data(), 32 * sizeof(uint32_t)), 0);
    EXPECT_EQ(std::memcmp(a.permutation, b.permutation, sizeof(a.permutation)), 0);
    EXPECT_NE(std::memcmp(a.permutation, c.permutation, sizeof(a.permutation)), 0);
}

TEST(SamplePoolTest, PermutationIsOneCycleThroughAllPositions)
{
    for (int32_t seed : {0, 1, -1, 123456})
    {
        SamplePool pool(seed);
        std::vector<bool> seen(SamplePool::PERMUTATION_SIZE, false);
        uint32_t pos = 0, steps = 0;
        do
        {
            // The entry becomes the next position, so it must be in range before it is used as an
            // index.
            ASSERT_LT(pool.permutation[pos], SamplePool::PERMUTATION_SIZE);
            // Also keeps the loop finite: a walk such as 0, 5, 7, 5 would never get back to 0.
            ASSERT_FALSE(seen[pos]);
            ASSERT_NE(pool.permutation[pos], pos) << "fixed point";
            seen[pos] = true;
            pos = pool.permutation[pos];
            ++steps;
        } while (pos != 0);
        // A shorter cycle through 0 passes every check in the loop and shows up only as too few
        // steps.
        EXPECT_EQ(steps, SamplePool::PERMUTATION_SIZE) << "seed " << seed;
    }
}

TEST(SamplePoolTest, MetropolisOffsetsAreFilledOnceByTheFirstReservation)
{
    // The first reservation fills the table from the caller's twister, whatever index the pool
    // starts at; no later one draws from its caller's twister or touches the table, not even when
    // the low 32 bits wrap to a block start of 0 again.
    for (const uint64_t first_index : {uint64_t(0), uint64_t(0x8000)})
    {
        SamplePool pool(9);
        pool.next_index = first_index;
        // Seeded differently from the pool (100 against 9), so a table drawn from the pool's own
        // twister would not match.
        MersenneTwister own(100);
        std::vector<uint32_t> copy(SamplePool::NUM_MLT_OFFSETS);
        EXPECT_EQ(reserveMLTBlock(pool, own, copy.data()), static_cast<uint32_t>(first_index));
        MersenneTwister expected(100);
        for (uint32_t i = 0; i < SamplePool::NUM_MLT_OFFSETS; ++i)
            ASSERT_EQ(copy[i], expected.genrandInt32());
        EXPECT_EQ(std::memcmp(copy.data(), pool.mlt_offsets, sizeof(pool.mlt_offsets)), 0);
        const std::vector<uint32_t> first = copy;

        MersenneTwister other(7);
        EXPECT_EQ(reserveMLTBlock(pool, other, copy.data()),
                  static_cast<uint32_t>(first_index + 0x4000));
        EXPECT_EQ(copy, first);

        // The low 32 bits are 0xFFFFC000, the last block of a pass. The reservation after it
        // starts at 3 * 2^32, which is returned as 0, yet next_index goes on to 3 * 2^32 + 0x4000
        // instead of restarting.
        pool.next_index = (uint64_t(1) << 32) * 3 - 0x4000;
        EXPECT_EQ(reserveMLTBlock(pool, other, copy.data()), 0xFFFFC000u);
        // Cleared so that the comparison below proves the offsets are copied out again, not merely
        // left over from the earlier call.
        std::fill(copy.begin(), copy.end(), 0u);
        EXPECT_EQ(reserveMLTBlock(pool, other, copy.data()), 0u);
        EXPECT_EQ(copy, first);
        EXPECT_EQ(pool.next_index, (uint64_t(1) << 32) * 3 + 0x4000);
        // The caller's twister was never drawn from.
        EXPECT_EQ(other.genrandInt32(), MersenneTwister(7).genrandInt32());
    }
}

// Eight threads reserving at once must never be handed the same index: blocks are aligned to
// their size, so distinct starts mean disjoint blocks.
template <class Reserve> void expectDisjointBlocks(size_t blocks_per_thread, Reserve reserve)
{
    const int num_threads = 8;
    // Sized before any thread starts, and each thread appends only to its own inner vector, so no
    // lock is needed.
    std::vector<std::vector<uint64_t>> starts(num_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < num_threads; ++t)
        threads.emplace_back(
            [&, t]
            {
                starts[t].reserve(blocks_per_thread);
                for (size_t i = 0; i < blocks_per_thread; ++i)
                    starts[t].push_back(reserve(t));
            });
    // All threads must be finished before their vectors are read and before the locals they
    // capture by reference go away.
    for (std::thread& thread : threads)
        thread.join();
    std::vector<uint64_t> all;
    for (const auto& s : starts)
        all.insert(all.end(), s.begin(), s.end());
    // Sorting puts equal starts next to each other, where adjacent_find sees them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), num_threads * blocks_per_thread);
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
}

TEST(SamplePoolTest, ConcurrentMetropolisReservationsNeverShareAnIndex)
{
    SamplePool pool(11);
    std::vector<MersenneTwister> twisters;
    // One twister per thread; the 8 here and in the copies must match num_threads in
    // expectDisjointBlocks, whose thread number indexes both.
    for (int t = 0; t < 8; ++t)
        twisters.emplace_back(1000 + t);
    std::vector<std::vector<uint32_t>> copies(8,
                                              std::vector<uint32_t>(SamplePool::NUM_MLT_OFFSETS));
    expectDisjointBlocks(10000,
                         [&](int t) -> uint64_t
                         {
                             const uint32_t start =
                                 reserveMLTBlock(pool, twisters[t], copies[t].data());
                             // Together with distinct starts, this alignment is what rules out
                             // partly overlapping blocks.
                             EXPECT_EQ(start % SamplePool::MLT_BLOCK_SIZE, 0u);
                             return start;
                         });
    // 80000 * 16384 = 1310720000 stays below 2^32, so the starts cannot repeat by wrapping and the
    // unsigned product does not overflow.
    EXPECT_EQ(pool.next_index, 80000u * 0x4000u);
}

TEST(SamplePoolTest, ConcurrentPathTracerReservationsNeverShareAnIndex)
{
    SamplePool pool(12);
    std::vector<std::vector<uint32_t>> copies(8, std::vector<uint32_t>(SamplePool::NUM_OFFSETS));
    // 8 x 8000 blocks of 2^16 stay inside one pass of the 2^32 range.
    expectDisjointBlocks(
        8000, [&](int t) -> uint64_t { return reservePathTracerBlock(pool, copies[t].data()); });
    // 64000 * 65536 = 4194304000, just under 2^32 = 4294967296. Beyond 65536 blocks the starts
    // would repeat and the test would fail for a correct pool.
    EXPECT_EQ(pool.next_index, 64000u * 0x10000u);
}

} // namespace
