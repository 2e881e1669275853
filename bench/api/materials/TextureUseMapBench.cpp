/*
 * Times TextureUseMap with many texture paths as keys, once while the map is being filled and once
 * when the keys are already there. makePaths prepares the keys before the timed loops, so building
 * the strings is not measured.
 */
#include "api/host/String.h"
#include "api/materials/TextureUseMap.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

std::vector<Vestra::String> makePaths(int n)
{
    std::vector<Vestra::String> paths;
    paths.reserve(n);
    for (int i = 0; i < n; ++i)
        paths.push_back(Vestra::String("/projects/scene/textures/material_" + std::to_string(i) +
                                       "_albedo.png"));
    return paths;
}

// Counting the uses of many distinct textures into a fresh map, growth included.
void BM_TextureUseMapDistinctKeys(benchmark::State& state)
{
    const std::vector<Vestra::String> paths = makePaths(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // A new map in each pass makes every path a first insertion; freeing the map is timed as
        // well.
        Vestra::TextureUseMap map;
        for (const Vestra::String& p : paths)
            map[p].colour_uses += 1;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextureUseMapDistinctKeys)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Repeated uses of the same textures once the map holds them.
void BM_TextureUseMapRepeatedLookups(benchmark::State& state)
{
    const std::vector<Vestra::String> paths = makePaths(static_cast<int>(state.range(0)));
    Vestra::TextureUseMap map;
    // Inserting the keys here leaves the timed loop with lookups of existing entries.
    for (const Vestra::String& p : paths)
        map[p].scalar_uses += 1;
    for (auto _ : state)
    {
        for (const Vestra::String& p : paths)
            map[p].colour_uses += 1;
        // Makes the compiler treat the counter updates as observed, so it cannot drop them.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextureUseMapRepeatedLookups)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
