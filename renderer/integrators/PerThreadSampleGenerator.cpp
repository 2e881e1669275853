#include "renderer/integrators/PerThreadSampleGenerator.h"

#include "renderer/integrators/SamplePool.h"

#include <cassert>

PerThreadSampleGenerator::PerThreadSampleGenerator()
    : pool(nullptr), next_index(0), end_index(0), lane(0), num_lanes(0), lane_blocks(0),
      absolute(false), epoch(0)
{
}

PerThreadSampleGenerator::~PerThreadSampleGenerator() = default;

void PerThreadSampleGenerator::setPool(SamplePool* pool_)
{
    pool = pool_;
    sequence.reset(new SobolSequence(NUM_DIMS));
    offsets.resize(NUM_DIMS);
    absolute = false;
    next_index = 0;
    end_index = 0;
}

void PerThreadSampleGenerator::setLane(uint32_t lane_, uint32_t num_lanes_)
{
    lane = lane_;
    num_lanes = num_lanes_;
    lane_blocks = 0;
    absolute = false;
    next_index = 0;
    end_index = 0;
}

void PerThreadSampleGenerator::startAt(uint64_t index)
{
    absolute = true;
    epoch = index / SamplePool::INDEX_RANGE;
    pool->laneOffsets(epoch, offsets.data());
    next_index = index % SamplePool::INDEX_RANGE;
    end_index = SamplePool::INDEX_RANGE;
    sequence->setIndex(static_cast<uint32_t>(next_index));
}

void PerThreadSampleGenerator::reserveBlock()
{
    if (absolute)
    {
        startAt((epoch + 1) * SamplePool::INDEX_RANGE);
        return;
    }
    next_index = num_lanes != 0 ? reservePathTracerLaneBlock(*pool, lane, num_lanes, lane_blocks++,
                                                             offsets.data())
                                : reservePathTracerBlock(*pool, offsets.data());
    end_index = next_index + SamplePool::PATH_TRACER_BLOCK_SIZE;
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
