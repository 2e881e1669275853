#pragma once

#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// A stable least-significant-digit radix sort whose counting and scattering are spread over a
// TaskManager in a fixed number of blocks.
namespace Sort
{

constexpr int NUM_BUCKETS = 2048;
constexpr int NUM_BLOCKS = 32;
// Each block's histogram is padded by this many bytes so that no two blocks' counters share a
// cache line.
constexpr size_t HISTOGRAM_PADDING_BYTES = 1024;
constexpr size_t HISTOGRAM_STRIDE = NUM_BUCKETS + HISTOGRAM_PADDING_BYTES / sizeof(uint64_t);

// Maps a float's bits to an unsigned value in the same order as the floats: negatives have all
// bits flipped, positives only the sign bit. -0 comes right before +0.
inline uint32_t floatKey(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    return (bits & 0x80000000u) ? (bits ^ 0xFFFFFFFFu) : (bits ^ 0x80000000u);
}

template <class Key> struct Bits0
{
    template <class T> uint32_t operator()(const T& item) const { return Key()(item) & 0x7FF; }
};
template <class Key> struct Bits1
{
    template <class T> uint32_t operator()(const T& item) const
    {
        return (Key()(item) >> 11) & 0x7FF;
    }
};
template <class Key> struct Bits2
{
    template <class T> uint32_t operator()(const T& item) const { return Key()(item) >> 22; }
};

template <class T, class BucketFunc> class NWayPartitionCountTask : public Vestra::Task
{
public:
    NWayPartitionCountTask(const T* in_, size_t begin_, size_t end_, uint64_t* counts_)
        : in(in_), begin(begin_), end(end_), counts(counts_)
    {
    }
    void run(size_t) override
    {
        std::memset(counts, 0, sizeof(uint64_t) * NUM_BUCKETS);
        BucketFunc bucket;
        for (size_t i = begin; i < end; ++i)
            counts[bucket(in[i])]++;
    }

private:
    const T* in;
    size_t begin, end;
    uint64_t* counts;
};

template <class T, class BucketFunc> class NWayPartitionPlaceTask : public Vestra::Task
{
public:
    NWayPartitionPlaceTask(const T* in_, T* out_, size_t begin_, size_t end_, uint64_t* offsets_)
        : in(in_), out(out_), begin(begin_), end(end_), offsets(offsets_)
    {
    }
    void run(size_t) override
    {
        BucketFunc bucket;
        for (size_t i = begin; i < end; ++i)
            out[offsets[bucket(in[i])]++] = in[i];
    }

private:
    const T* in;
    T* out;
    size_t begin, end;
    uint64_t* offsets;
};

// Turns the blocks' counts into each block's start offsets: bucket by bucket, and within a
// bucket block by block. Computed row by row (each block's histogram in order) rather than down
// the columns, which would touch a new cache line at every step.
inline void countsToOffsets(uint64_t* histograms)
{
    uint64_t base[NUM_BUCKETS];
    for (int k = 0; k < NUM_BUCKETS; ++k)
        base[k] = 0;
    for (int b = 0; b < NUM_BLOCKS; ++b)
    {
        const uint64_t* counts = histograms + b * HISTOGRAM_STRIDE;
        for (int k = 0; k < NUM_BUCKETS; ++k)
            base[k] += counts[k];
    }
    uint64_t sum = 0;
    for (int k = 0; k < NUM_BUCKETS; ++k)
    {
        const uint64_t total = base[k];
        base[k] = sum;
        sum += total;
    }
    for (int b = 0; b < NUM_BLOCKS; ++b)
    {
        uint64_t* counts = histograms + b * HISTOGRAM_STRIDE;
        for (int k = 0; k < NUM_BUCKETS; ++k)
        {
            const uint64_t count = counts[k];
            counts[k] = base[k];
            base[k] += count;
        }
    }
}

// Moves each block's items to their offsets (countsToOffsets of the blocks' counts of this
// pass's digits over in).
template <class T, class BucketFunc>
void runPlaceTasks(TaskManager& task_manager, const T* in, T* out, size_t n, uint64_t* offsets)
{
    const size_t block_size = (n + NUM_BLOCKS - 1) / NUM_BLOCKS;
    RefPtr<Vestra::Task> tasks[NUM_BLOCKS];
    for (int b = 0; b < NUM_BLOCKS; ++b)
    {
        const size_t begin = std::min(n, b * block_size);
        const size_t end = std::min(n, begin + block_size);
        tasks[b] = new NWayPartitionPlaceTask<T, BucketFunc>(in, out, begin, end,
                                                            offsets + b * HISTOGRAM_STRIDE);
    }
    task_manager.runTasks(tasks, NUM_BLOCKS);
}

// One stable pass from in to out. histograms: NUM_BLOCKS * HISTOGRAM_STRIDE counters, 128-byte
// aligned.
template <class T, class BucketFunc>
void radixSortPass(TaskManager& task_manager, const T* in, T* out, size_t n, uint64_t* histograms)
{
    const size_t block_size = (n + NUM_BLOCKS - 1) / NUM_BLOCKS;
    RefPtr<Vestra::Task> tasks[NUM_BLOCKS];
    for (int b = 0; b < NUM_BLOCKS; ++b)
    {
        const size_t begin = std::min(n, b * block_size);
        const size_t end = std::min(n, begin + block_size);
        tasks[b] = new NWayPartitionCountTask<T, BucketFunc>(in, begin, end,
                                                            histograms + b * HISTOGRAM_STRIDE);
    }
    task_manager.runTasks(tasks, NUM_BLOCKS);
    countsToOffsets(histograms);
    runPlaceTasks<T, BucketFunc>(task_manager, in, out, n, histograms);
}

} // namespace Sort
