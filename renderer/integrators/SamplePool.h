#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/MersenneTwister.h"
#include "foundation/Mutex.h"

#include <cstdint>

// The record all render threads of one render share so that no two of them use the same Sobol
// index and all apply the same random per-dimension offsets to the sequence. Threads reserve
// blocks of indices with reservePathTracerBlock or reserveMLTBlock, which take the mutex once
// per block.
class SamplePool
{
public:
    static constexpr uint32_t PERMUTATION_SIZE = 16384;
    static constexpr uint32_t NUM_MLT_OFFSETS = 21200; // the dimensions of SobolBatchGenerator
    static constexpr uint32_t NUM_OFFSETS = 32;        // the path tracer's sample dimensions
    static constexpr uint64_t PATH_TRACER_BLOCK_SIZE = 0x10000;
    static constexpr uint64_t MLT_BLOCK_SIZE = 0x4000;
    // Sobol indices are 32-bit: the path tracer starts again at 0 when this is reached.
    static constexpr uint64_t INDEX_RANGE = uint64_t(1) << 32;

    // The twister is drawn in a fixed order (32 offsets, then the 16383 shuffle draws), so one
    // seed gives the same tables.
    explicit SamplePool(int32_t seed);

    SamplePool(const SamplePool&) = delete;
    SamplePool& operator=(const SamplePool&) = delete;

    // Replaces every offset by the next twister output. The caller holds mutex.
    void refillRandomNumbers();

    Mutex mutex; // guards next_index, offsets, mlt_offsets, mlt_offsets_filled and rng
    uint64_t next_index;
    // A single cycle through all positions: no position maps to itself.
    uint32_t permutation[PERMUTATION_SIZE];
    // Filled by the first Metropolis reservation, not by the constructor, and never again.
    uint32_t mlt_offsets[NUM_MLT_OFFSETS];
    bool mlt_offsets_filled = false;
    MersenneTwister rng;
    AlignedArray<uint32_t, 64> offsets;
};

// The path tracer's reservation: returns the start of its block of PATH_TRACER_BLOCK_SIZE
// indices and copies the pool's offsets (NUM_OFFSETS entries) into offsets_out, both under the
// pool's mutex. At the end of the index range it starts again at 0 with new offsets.
uint64_t reservePathTracerBlock(SamplePool& pool, uint32_t* offsets_out);

// The Metropolis renderer's reservation: returns the start of its block of MLT_BLOCK_SIZE
// indices (the low 32 bits of the pool's next index). The first reservation of the pool fills
// its Metropolis offsets from the caller's own twister; later ones, including those whose start
// wraps to 0 again, leave them as they are, so every thread of a render shifts its points by the
// same table. The NUM_MLT_OFFSETS offsets are copied into mlt_offsets_out under the mutex.
uint32_t reserveMLTBlock(SamplePool& pool, MersenneTwister& own_rng, uint32_t* mlt_offsets_out);
