#include "renderer/integrators/SamplePool.h"

#include "foundation/Lock.h"

#include <cstring>
#include <utility>

SamplePool::SamplePool(int32_t seed) : next_index(0), rng(static_cast<uint32_t>(seed))
{
    offsets.resize(NUM_OFFSETS);
    for (uint32_t i = 0; i < NUM_OFFSETS; ++i)
        offsets[i] = rng.genrandInt32();

    // Sattolo's shuffle: k < j always, so the result is one cycle through every position.
    for (uint32_t i = 0; i < PERMUTATION_SIZE; ++i)
        permutation[i] = i;
    for (uint32_t j = PERMUTATION_SIZE - 1; j >= 1; --j)
    {
        const uint32_t k = rng.genrandInt32() % j;
        std::swap(permutation[j], permutation[k]);
    }
}

void SamplePool::refillRandomNumbers()
{
    for (size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = rng.genrandInt32();
}

uint64_t reservePathTracerBlock(SamplePool& pool, uint32_t* offsets_out)
{
    Lock lock(pool.mutex);
    uint64_t start = pool.next_index;
    // Blocks are aligned to the range, so the end is met exactly; testing the block's end keeps
    // indices 32-bit even if another consumer's smaller blocks had unaligned the pool.
    if (start + SamplePool::PATH_TRACER_BLOCK_SIZE > SamplePool::INDEX_RANGE)
    {
        start = 0;
        pool.refillRandomNumbers();
    }
    std::memcpy(offsets_out, pool.offsets.data(), SamplePool::NUM_OFFSETS * sizeof(uint32_t));
    pool.next_index = start + SamplePool::PATH_TRACER_BLOCK_SIZE;
    return start;
}

uint32_t reserveMLTBlock(SamplePool& pool, MersenneTwister& own_rng, uint32_t* mlt_offsets_out)
{
    Lock lock(pool.mutex);
    const uint32_t start = static_cast<uint32_t>(pool.next_index);
    pool.next_index += SamplePool::MLT_BLOCK_SIZE;
    if (!pool.mlt_offsets_filled)
    {
        for (uint32_t i = 0; i < SamplePool::NUM_MLT_OFFSETS; ++i)
            pool.mlt_offsets[i] = own_rng.genrandInt32();
        pool.mlt_offsets_filled = true;
    }
    std::memcpy(mlt_offsets_out, pool.mlt_offsets, sizeof(pool.mlt_offsets));
    return start;
}
