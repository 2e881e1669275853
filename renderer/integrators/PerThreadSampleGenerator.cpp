/*
 * Serves points from a block of indices held by one generator and returns to the shared pool only
 * when that block is used up; setPool must come before the first getSamples.
 */
#include "renderer/integrators/PerThreadSampleGenerator.h"

#include "renderer/integrators/SamplePool.h"

#include <cassert>

PerThreadSampleGenerator::PerThreadSampleGenerator() : pool(nullptr), next_index(0), end_index(0) {}

PerThreadSampleGenerator::~PerThreadSampleGenerator() = default;

void PerThreadSampleGenerator::setPool(SamplePool* pool_)
{
    pool = pool_;
    sequence.reset(new SobolSequence(NUM_DIMS));
    offsets.resize(NUM_DIMS);
    // Equal indices mean an empty block, so nothing is reserved until a point is asked for.
    next_index = 0;
    end_index = 0;
}

void PerThreadSampleGenerator::reserveBlock()
{
    next_index = reservePathTracerBlock(*pool, offsets.data());
    end_index = next_index + SamplePool::PATH_TRACER_BLOCK_SIZE;
    // The cast keeps the low 32 bits: index 2^32 + 65536 would position the sequence at 65536.
    sequence->setIndex(static_cast<uint32_t>(next_index));
}

void PerThreadSampleGenerator::getSamples(float* samples_out)
{
    assert(pool != nullptr);
    if (next_index == end_index)
        reserveBlock();
    sequence->evalPointsWithOffsets(samples_out, offsets.data());
    ++next_index;
}
