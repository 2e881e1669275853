#include "bench/AllocationCounter.h"
#include "driver/CommandMessages.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

// Scene graph to built world for the bundled Cornell box: loadSceneGraph and buildScene on a
// driver initialised once per iteration (the parse and the film are outside the timing).
static void BM_CornellBoxLoadAndBuild(benchmark::State& state)
{
    ExternalTool::ScratchDir dir;
    const std::string text = driverrig::cornellBoxText();
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            driverrig::Rig rig(text, dir.path());
            if (rig.initialise() != std::nullopt)
                throw std::runtime_error("one-shot");
            state.ResumeTiming();
            rig.load();
            rig.build();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CornellBoxLoadAndBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pick through the image centre of the built box; the loop must not allocate.
static void BM_PickThroughCentre(benchmark::State& state)
{
    ExternalTool::ScratchDir dir;
    driverrig::Rig rig(driverrig::cornellBoxText(), dir.path());
    if (!rig.run().empty())
        throw std::runtime_error("build failed");
    Vec4f origin, dir_out;
    rig.driver->getWorld()->camera->getRayForImagePos(Vec2f(0.5f, 0.5f), origin, dir_out, 0.0);
    PickResult pick;
    const uint64_t before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(rig.driver->traceRayForPick(origin, dir_out, pick, nullptr));
        benchmark::DoNotOptimize(pick.distance);
    }
    state.counters["allocs_per_pick"] =
        static_cast<double>(AllocationCounter::allocations() - before) /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_PickThroughCentre);
