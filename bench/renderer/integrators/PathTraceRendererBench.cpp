// The bundled Cornell box scene through the path-trace renderer with the unidirectional tracer, on 1 and 8
// threads: samples per second, ray queries per second (every closest-hit and shadow-ray segment
// query of the world's object tree), heap allocations in the timed loop after warm-up passes,
// and the share of the time spent waiting for the film's image lock.
#include "bench/renderer/integrators/CornellPathTrace.h"

namespace
{

using cornellbench::cornellRender;
using cornellbench::mergedCornellRender;
using cornellbench::onRenderThread;

void BM_CornellBoxPathTrace(benchmark::State& state)
{
    onRenderThread(state, cornellRender());
}
BENCHMARK(BM_CornellBoxPathTrace)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The same with the scene's static meshes merged into one, as a render of the scene file with
// its own settings builds it: fewer objects in the object tree, one mesh tree for the walls and
// blocks.
void BM_CornellBoxPathTraceMerged(benchmark::State& state)
{
    onRenderThread(state, mergedCornellRender());
}
BENCHMARK(BM_CornellBoxPathTraceMerged)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace
