#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/SobolSequence.h"

#include <cstdint>
#include <memory>

class SamplePool;

// Hands out the 32-dimensional quasi-random points of one render thread. Points come from
// blocks of 65536 consecutive Sobol indices reserved from the render's shared pool in the order
// the threads ask, so no two threads use one index; all threads add the pool's per-dimension
// offsets (one random rotation of the whole sequence), which change only when the 2^32 indices
// are used up. The pool's lock is taken once per block.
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
};
