/*
 * Times Sobol point generation, singly and in blocks, and the set-up behind it. All cases depend
 * on one process-wide table of direction numbers, which must be loaded before a sequence or batch
 * generator is used. Each generating benchmark therefore loads it itself and can run alone through
 * a filter.
 */
#include "foundation/AlignedArray.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolBatchGenerator.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/SobolSequence.h"

#include <benchmark/benchmark.h>

namespace
{

void ensureLoaded()
{
    loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
}

// One point of the 32-dimensional sequence that every render thread draws from.
void BM_SobolSequencePoint32(benchmark::State& state)
{
    ensureLoaded();
    SobolSequence seq(32);
    alignas(16) float p[32];
    for (auto _ : state)
    {
        seq.evalPoints(p);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SobolSequencePoint32);

void BM_SobolSequencePoint32WithOffsets(benchmark::State& state)
{
    ensureLoaded();
    SobolSequence seq(32);
    alignas(16) float p[32];
    uint32_t offsets[32];
    // Gives each dimension its own offset, with the product wrapping modulo 2^32: 0x9e3779b9 for d
    // = 0, 0x3c6ef372 for d = 1. Using d + 1 keeps the first from being zero.
    for (uint32_t d = 0; d < 32; ++d)
        offsets[d] = 0x9e3779b9u * (d + 1);
    for (auto _ : state)
    {
        seq.evalPointsWithOffsets(p, offsets);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SobolSequencePoint32WithOffsets);

// The Metropolis renderer's block: 16384 points of 64 dimensions.
void BM_SobolBatch16384x64(benchmark::State& state)
{
    ensureLoaded();
    SobolBatchGenerator gen;
    // Holds 1048576 values of 4 bytes, 4 MiB in all.
    AlignedArray<uint32_t, 64> out(16384 * 64);
    uint32_t start = 0;
    for (auto _ : state)
    {
        gen.evalPoints(start, 16384, 64, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        // Moves on to the next block, so iterations don't repeat points until the 32-bit index
        // wraps to 0 after 262144 blocks.
        start += 16384;
    }
    state.SetItemsProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_SobolBatch16384x64)->Unit(benchmark::kMicrosecond);

// The start-up load: map, copy and check the table.
void BM_SobolTableLoad(benchmark::State& state)
{
    const std::string dir = PlatformUtils::getResourceDirectoryPath();
    for (auto _ : state)
    {
        // Frees the table first so that each load starts without one. The last load stays in place
        // after the loop.
        freeSobolDirectionNumbers();
        loadSobolDirectionNumbers(dir);
        benchmark::DoNotOptimize(getSobolDirectionNumbers());
    }
}
BENCHMARK(BM_SobolTableLoad)->Unit(benchmark::kMicrosecond);

void BM_SobolBatchGeneratorConstruction(benchmark::State& state)
{
    ensureLoaded();
    for (auto _ : state)
    {
        SobolBatchGenerator gen;
        benchmark::DoNotOptimize(gen.getTableByDim());
    }
}
BENCHMARK(BM_SobolBatchGeneratorConstruction)->Unit(benchmark::kMicrosecond);

} // namespace
