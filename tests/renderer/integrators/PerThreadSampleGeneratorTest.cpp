/*
 * Checks how sample generators share one SamplePool and turn indices into 32-dimensional points. A
 * generator takes a block of 65536 consecutive indices from the pool, and each draw uses one
 * index: the Sobol integer of every dimension plus the pool's offset for it, modulo 2^32, scaled
 * into [0, 1). Tests set the pool on a generator before its first draw, and reach into the pool's
 * offsets and next index under its mutex to compare points or to force rare states.
 */
#include "renderer/integrators/PerThreadSampleGenerator.h"

#include "foundation/Lock.h"
#include "foundation/SobolBatchGenerator.h"
#include "foundation/SobolSequence.h"
#include "renderer/integrators/SamplePool.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace
{
class PerThreadSampleGeneratorTest : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    struct alignas(16) Point
    {
        float v[PerThreadSampleGenerator::NUM_DIMS];
    };

    static Point draw(PerThreadSampleGenerator& g)
    {
        Point p;
        g.getSamples(p.v);
        return p;
    }

    // Returns a copy, so offsets read earlier can still be compared after the pool has replaced
    // its own. It takes the mutex itself; callers do not hold it.
    static std::vector<uint32_t> poolOffsets(SamplePool& pool)
    {
        Lock lock(pool.mutex);
        return std::vector<uint32_t>(pool.offsets.data(), pool.offsets.data() + SamplePool::NUM_OFFSETS);
    }

    // (Sobol integer + offset) mod 2^32, scaled into [0, 1) as the sequence scales.
    static float expected(uint32_t sobol, uint32_t offset)
    {
        // Unsigned addition drops the carry, which is the modulo: 0xC0000000 + 0x80000000 gives
        // 0x40000000, or 0.25.
        return SobolSequence::toUnitFloat(sobol + offset);
    }

    // Point 0 of the sequence is all zeros, so the point is offset x 2^-32 (to float precision).
    static void expectOffsetsAlone(const Point& p, const std::vector<uint32_t>& offsets)
    {
        for (uint32_t d = 0; d < 32; ++d)
        {
            // The tolerance covers the loss from 32 bits to a float's 24. The bound below is
            // strict, because an offset close to 2^32 must not become 1.0.
            EXPECT_NEAR(p.v[d], static_cast<double>(offsets[d]) * 0x1p-32, 0x1p-23) << d;
            EXPECT_LT(p.v[d], 1.0f);
        }
    }
};
} // namespace

TEST_F(PerThreadSampleGeneratorTest, ThreadsAskingInTurnGetConsecutiveBlocks)
{
    SamplePool pool(1);
    PerThreadSampleGenerator a, b, c;
    a.setPool(&pool);
    b.setPool(&pool);
    c.setPool(&pool);
    draw(a);
    EXPECT_EQ(a.nextIndex(), 1u);
    EXPECT_EQ(a.endIndex(), 65536u);
    draw(b);
    EXPECT_EQ(b.nextIndex(), 65537u);
    EXPECT_EQ(b.endIndex(), 131072u);
    // With the first draw this makes 65536, exactly one block. Using the last index does not fetch
    // a new block; that waits for the next draw, so c still gets the block at 131072.
    for (int k = 0; k < 65535; ++k)
        draw(a);
    draw(c);
    EXPECT_EQ(c.nextIndex(), 131073u);
    // a has used its block up: its next point comes from the block after c's.
    draw(a);
    EXPECT_EQ(a.nextIndex(), 196609u);
    EXPECT_EQ(a.endIndex(), 262144u);
}

TEST_F(PerThreadSampleGeneratorTest, PointsAreScipysSobolPointsPlusThePoolsOffsets)
{
    if (ExternalTool::run("/usr/bin/python3 -c 'import scipy.stats' 2>/dev/null").exit_status != 0)
        GTEST_SKIP() << "python3-scipy is not installed";
    // The integer points of indices 0-3 and 65536-65539 from scipy's unscrambled generator.
    ExternalTool::ScratchDir dir;
    // The generator's values are multiples of 2^-32 held in doubles, so multiplying by 2^32
    // restores the integers exactly. The file holds eight points of 32 values, one point after the
    // other: four from index 0, then four from index 65536.
    dir.write("points.py",
              "import sys, numpy as np\n"
              "from scipy.stats import qmc\n"
              "out = []\n"
              "for start in (0, 65536):\n"
              "    s = qmc.Sobol(32, scramble=False, bits=32)\n"
              "    if start: s.fast_forward(start)\n"
              "    out.append(s.random(4) * 2.0**32)\n"
              "np.concatenate(out).astype(np.uint64).astype(np.uint32).tofile(sys.argv[1])\n");
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + dir.file("points.py") +
                                                     "' '" + dir.file("points.bin") + "' 2>&1");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(dir.file("points.bin"));
    ASSERT_EQ(bytes.size(), 8u * 32u * 4u);
    std::vector<uint32_t> scipy(8 * 32);
    std::memcpy(scipy.data(), bytes.data(), bytes.size());

    SamplePool pool(12345);
    const std::vector<uint32_t> offsets = poolOffsets(pool);
    // The loop draws from first before second, so first owns the block at 0 and second the one at
    // 65536, matching the two halves of the file.
    PerThreadSampleGenerator first, second;
    first.setPool(&pool);
    second.setPool(&pool);
    for (uint32_t j = 0; j < 4; ++j)
    {
        const Point p = draw(first);
        const Point q = draw(second);
        // Index 0 has a zero Sobol integer and is checked against the offsets alone, within a
        // tolerance. The other seven points must match exactly.
        if (j == 0)
            expectOffsetsAlone(p, offsets);
        for (uint32_t d = 0; d < 32; ++d)
        {
            if (j > 0)
            {
                ASSERT_EQ(p.v[d], expected(scipy[j * 32 + d], offsets[d])) << j << " " << d;
            }
            ASSERT_EQ(q.v[d], expected(scipy[(4 + j) * 32 + d], offsets[d])) << j << " " << d;
        }
    }
}

TEST_F(PerThreadSampleGeneratorTest, TheFirstPointOfTheSequenceIsTheOffsetsAlone)
{
    SamplePool pool(99);
    const std::vector<uint32_t> offsets = poolOffsets(pool);
    PerThreadSampleGenerator g;
    g.setPool(&pool);
    expectOffsetsAlone(draw(g), offsets);
}

TEST_F(PerThreadSampleGeneratorTest, UsedUpIndexSpaceRestartsAtZeroWithNewOffsets)
{
    SamplePool pool(5);
    const std::vector<uint32_t> old_offsets = poolOffsets(pool);
    {
        Lock lock(pool.mutex);
        // Makes the pool look as if all its indices had been handed out, without drawing them. The
        // braces release the mutex before poolOffsets locks it again.
        pool.next_index = SamplePool::INDEX_RANGE;
    }
    PerThreadSampleGenerator g;
    g.setPool(&pool);
    const Point p = draw(g);
    EXPECT_EQ(g.nextIndex(), 1u);
    EXPECT_EQ(g.endIndex(), 65536u);
    const std::vector<uint32_t> new_offsets = poolOffsets(pool);
    EXPECT_NE(new_offsets, old_offsets);
    expectOffsetsAlone(p, new_offsets);
}

TEST_F(PerThreadSampleGeneratorTest, ValuesStayBelowOneWhenTheSumNearlyWraps)
{
    // Offsets chosen so that Sobol integer + offset lands within 2^8 below 2^32 at one index of
    // the block, where a rounding conversion of the sum to float gives 2^32 and so 1.0.
    SobolBatchGenerator tables;
    const uint32_t* by_dim = tables.getTableByDim();
    int outside = 0, near_top = 0;
    for (uint32_t j = 1; j <= 40; ++j)
    {
        SamplePool pool(static_cast<int32_t>(j));
        {
            Lock lock(pool.mutex);
            // At index j the sum becomes 2^32 - 1 - (j + d) % 256, for example 2^32 - 2 for j = 1,
            // d = 0. As j + d is at most 71, it stays within 72 of 2^32, inside the 128 from which
            // rounding to the nearest float goes up to 2^32.
            for (uint32_t d = 0; d < 32; ++d)
                pool.offsets[d] = 0u - SobolTestSupport::referencePoint(by_dim, d, j) - 1u - (j + d) % 256u;
        }
        PerThreadSampleGenerator g;
        g.setPool(&pool);
        // Indices start at 0, so it takes j + 1 draws to reach index j, the one the offsets were
        // chosen for.
        for (uint32_t k = 0; k <= j; ++k)
        {
            const Point p = draw(g);
            for (uint32_t d = 0; d < 32; ++d)
            {
                // Written as a negated range test so that a NaN counts as outside too.
                if (!(p.v[d] >= 0.0f && p.v[d] < 1.0f))
                    ++outside;
                // Below 1, only the largest float, 1 - 2^-24, exceeds this limit.
                if (k == j && p.v[d] > 0.9999999f)
                    ++near_top;
            }
        }
    }
    EXPECT_EQ(near_top, 40 * 32); // the case was reached
    EXPECT_EQ(outside, 0);
}

TEST_F(PerThreadSampleGeneratorTest, ThreadsDrawingAtOnceNeverShareABlock)
{
    SamplePool pool(8);
    const int num_threads = 8, points = 3 * 65536 + 17;
    // Sized before the threads start, and each thread appends to its own element only, so the
    // vectors need no lock.
    std::vector<std::vector<uint64_t>> starts(num_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < num_threads; ++t)
        threads.emplace_back([&pool, &starts, t] {
            PerThreadSampleGenerator g;
            g.setPool(&pool);
            for (int k = 0; k < points; ++k)
            {
                // Must be read before the draw, which moves to the new block. Afterwards
                // nextIndex() - 1 is the index just used, the first of that block.
                const bool new_block = g.nextIndex() == g.endIndex();
                draw(g);
                if (new_block)
                    starts[static_cast<size_t>(t)].push_back(g.nextIndex() - 1);
            }
        });
    for (std::thread& th : threads)
        th.join();
    std::set<uint64_t> all;
    for (const std::vector<uint64_t>& s : starts)
    {
        // Three full blocks and 17 more points make four blocks per thread, the last one barely
        // begun.
        EXPECT_EQ(s.size(), 4u);
        for (uint64_t a : s)
        {
            EXPECT_EQ(a % 65536, 0u);
            EXPECT_TRUE(all.insert(a).second) << "block " << a << " handed out twice";
        }
    }
    // 32 different multiples of 65536 with 31 x 65536 as the highest leave no gap: no block was
    // skipped.
    EXPECT_EQ(*all.rbegin(), (4u * num_threads - 1) * 65536u);
}
