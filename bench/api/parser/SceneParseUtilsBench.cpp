// Speed of the typed scene readers, and a check that a successful read of a number or a vector
// allocates nothing: operator new is counted while a read is running on this thread.

#include "api/parser/SceneParseUtils.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

namespace
{

thread_local bool counting = false;
thread_local long allocations = 0;

} // namespace

void* operator new(size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// These are the replacement pair of the operator new above, whose storage comes from malloc; the
// compiler cannot see that the two belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace
{

// A settings element as scenes hold it; the read child is the fifth of eight.
const char* const SETTINGS_XML = "<renderer_settings>"
                                 "<width>1920</width>"
                                 "<height>1080</height>"
                                 "<metropolis>true</metropolis>"
                                 "<max_depth>10000</max_depth>"
                                 "<halt_time>\t 1.5e3 \n</halt_time>"
                                 "<receiver_quad_pos>1.25 -2.5f 3e-2</receiver_quad_pos>"
                                 "<large_mutation_prob>0.4</large_mutation_prob>"
                                 "<max_change>0.01</max_change>"
                                 "</renderer_settings>";

const int CALLS = 1000000;

template <class Read> void runReads(benchmark::State& state, Read read)
{
    pugi::xml_document doc;
    doc.load_string(SETTINGS_XML);
    const pugi::xml_node settings = doc.child("renderer_settings");
    long allocs = 0;
    for (auto _ : state)
    {
        counting = true;
        allocations = 0;
        for (int i = 0; i < CALLS; ++i)
            read(settings);
        counting = false;
        allocs += allocations;
    }
    state.counters["allocations_per_read"] =
        static_cast<double>(allocs) / (static_cast<double>(state.iterations()) * CALLS);
    if (allocs != 0)
        state.SkipWithError("a successful read allocated");
}

// One iteration is 10^6 calls.
void BM_GetChildReal_Million(benchmark::State& state)
{
    runReads(state, [](pugi::xml_node s)
             { benchmark::DoNotOptimize(SceneParseUtils::getChildReal(s, "halt_time")); });
}
BENCHMARK(BM_GetChildReal_Million)->Unit(benchmark::kMillisecond);

void BM_GetChildInt_Million(benchmark::State& state)
{
    runReads(state, [](pugi::xml_node s)
             { benchmark::DoNotOptimize(SceneParseUtils::getChildInt(s, "max_depth")); });
}
BENCHMARK(BM_GetChildInt_Million)->Unit(benchmark::kMillisecond);

void BM_GetChildBool_Million(benchmark::State& state)
{
    runReads(state, [](pugi::xml_node s)
             { benchmark::DoNotOptimize(SceneParseUtils::getChildBool(s, "metropolis")); });
}
BENCHMARK(BM_GetChildBool_Million)->Unit(benchmark::kMillisecond);

void BM_GetChildVec3_Million(benchmark::State& state)
{
    runReads(state, [](pugi::xml_node s)
             { benchmark::DoNotOptimize(SceneParseUtils::getChildVec3(s, "receiver_quad_pos")); });
}
BENCHMARK(BM_GetChildVec3_Million)->Unit(benchmark::kMillisecond);

} // namespace
