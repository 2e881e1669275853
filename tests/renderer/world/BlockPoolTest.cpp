#include "renderer/world/BlockPool.h"
#include "renderer/world/Object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace
{

struct PoolCase
{
    size_t block_size, alignment;
};

class BlockPoolTest : public ::testing::TestWithParam<PoolCase>
{
};

// A random sequence of allocations and frees, checked against the set of live blocks: every
// block is aligned, inside one slab, disjoint from every live block and keeps what was written
// into it until it is freed.
TEST_P(BlockPoolTest, LiveBlocksAreAlignedDisjointAndKeepTheirBytes)
{
    const PoolCase c = GetParam();
    BlockPool pool(c.block_size, c.alignment);
    ASSERT_GE(pool.getBlockSize(), c.block_size);
    const size_t per_slab = pool.getBlocksPerSlab();
    ASSERT_GE(per_slab, 4u);

    std::mt19937 rng(7);
    std::map<uintptr_t, uint8_t> live; // block address -> fill byte
    auto checkAndFree = [&](std::map<uintptr_t, uint8_t>::iterator it) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(it->first);
        for (size_t i = 0; i < c.block_size; ++i)
            ASSERT_EQ(p[i], it->second) << "byte " << i;
        pool.deallocate(reinterpret_cast<void*>(it->first));
        live.erase(it);
    };
    // Up to three slabs' worth live at once, so that slabs fill, empty and come back.
    const size_t max_live = 3 * per_slab;
    const size_t num_steps = std::min<size_t>(40000, 30 * max_live);
    for (size_t step = 0; step < num_steps; ++step)
    {
        const bool grow = live.size() < max_live && (live.empty() || rng() % 100 < 55);
        if (grow)
        {
            uint8_t* p = static_cast<uint8_t*>(pool.allocate());
            const uintptr_t a = reinterpret_cast<uintptr_t>(p);
            ASSERT_EQ(a % c.alignment, 0u);
            // Inside one slab.
            ASSERT_EQ(a / BlockPool::SLAB_BYTES,
                      (a + c.block_size - 1) / BlockPool::SLAB_BYTES);
            auto next = live.lower_bound(a);
            if (next != live.end())
            {
                ASSERT_GE(next->first, a + c.block_size);
            }
            if (next != live.begin())
            {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + c.block_size, a);
            }
            const uint8_t fill = (uint8_t)(rng() | 1);
            std::memset(p, fill, c.block_size);
            live[a] = fill;
        }
        else
        {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            checkAndFree(it);
        }
        if (HasFatalFailure())
            return;
    }
    while (!live.empty())
        checkAndFree(live.begin());
    // Emptied slabs are given back, all but one spare.
    EXPECT_LE(pool.getNumSlabs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockPoolTest,
                         ::testing::Values(PoolCase{1, 1}, PoolCase{24, 8}, PoolCase{464, 16},
                                           PoolCase{sizeof(Object), alignof(Object)},
                                           PoolCase{1000, 64}, PoolCase{100000, 4096}));

TEST(BlockPool, SlabsAreTakenAsNeededAndGivenBackWhenEmpty)
{
    BlockPool pool(464, 16);
    const size_t per_slab = pool.getBlocksPerSlab();
    // Nearly the whole slab holds blocks: only a small header is kept at its start.
    EXPECT_LE(per_slab, BlockPool::SLAB_BYTES / 464);
    EXPECT_GE(per_slab, (BlockPool::SLAB_BYTES - 256) / 464);
    EXPECT_EQ(pool.getNumSlabs(), 0u);

    std::vector<void*> blocks;
    for (size_t i = 0; i < per_slab; ++i)
        blocks.push_back(pool.allocate());
    EXPECT_EQ(pool.getNumSlabs(), 1u);
    blocks.push_back(pool.allocate());
    EXPECT_EQ(pool.getNumSlabs(), 2u);
    for (size_t i = 0; i < 2 * per_slab; ++i)
        blocks.push_back(pool.allocate());
    EXPECT_EQ(pool.getNumSlabs(), 4u);

    // A freed block is handed out again before any untouched one.
    void* freed = blocks[5];
    pool.deallocate(freed);
    EXPECT_EQ(pool.allocate(), freed);

    pool.deallocate(nullptr); // nothing
    for (void* p : blocks)
        pool.deallocate(p);
    EXPECT_EQ(pool.getNumSlabs(), 1u); // the spare
    // The spare serves the next allocation without a new slab.
    void* again = pool.allocate();
    EXPECT_EQ(pool.getNumSlabs(), 1u);
    pool.deallocate(again);
}

} // namespace
