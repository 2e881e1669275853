#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/SobolSequence.h"

#include <cstdint>
#include <memory>

class SamplePool;

// Hands out the 32-dimensional quasi-random points of one render thread. Points come from
// blocks of 65536 consecutive Sobol indices reserved from the render's shared pool, in the order
// the threads ask or by lane, so no two threads use one index; all threads add the pool's
// per-dimension offsets (one random rotation of the whole sequence), which change only when the
// 2^32 indices are used up. The pool's lock is taken once per block.
class PerThreadSampleGenerator
{
public:
    static constexpr uint32_t NUM_DIMS = 32;

    PerThreadSampleGenerator();
    ~PerThreadSampleGenerator();

    PerThreadSampleGenerator(const PerThreadSampleGenerator&) = delete;
    PerThreadSampleGenerator& operator=(const PerThreadSampleGenerator&) = delete;

    // Attaches the generator to a pool; the next call of getSamples reserves a new block.
    void setPool(SamplePool* pool);

    // From now on the blocks are the pool's lane lane of num_lanes (reservePathTracerLaneBlock),
    // the first of them at the next call of getSamples: the indices no longer depend on when
    // the other threads of the render ask for theirs.
    void setLane(uint32_t lane, uint32_t num_lanes);

    // The next points are those of the Sobol indices from index on (counted over every pass
    // through the pool's 2^32 indices, each pass with its offsets: SamplePool::laneOffsets),
    // whoever used which indices before; no block is reserved. For passes that must be the same
    // whichever thread renders them. Lanes and the pool's shared counter must not be mixed with
    // it in one pool.
    void startAt(uint64_t index);

    // Writes the next point, NUM_DIMS values in [0, 1), to samples_out (16-byte aligned).
    void getSamples(float* samples_out);

    // The next Sobol index this generator will use and the end of its block.
    uint64_t nextIndex() const { return next_index; }
    uint64_t endIndex() const { return end_index; }

private:
    void reserveBlock();

    SamplePool* pool;
    std::unique_ptr<SobolSequence> sequence;
    AlignedArray<uint32_t, 64> offsets;
    uint64_t next_index;
    uint64_t end_index;
    uint32_t lane;
    uint32_t num_lanes;   // 0: blocks from the pool's shared counter
    uint64_t lane_blocks; // blocks this lane has reserved
    bool absolute;        // startAt: the indices run on from where it set them
    uint64_t epoch;       // with absolute: the pass through the index range
};
