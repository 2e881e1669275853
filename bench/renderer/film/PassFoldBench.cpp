// Folding a finished GPU pass into the film at 600 x 450 with supersample factor 2: the pass
// images are added into the accumulation (the first pass copies) and zeroed for the next pass.
#include "renderer/film/MasterBuffer.h"

#include "bench/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

void BM_FoldFullResolutionPass(benchmark::State& state)
{
    const uint32_t w = 600, h = 450, ss = 2, margin = 1;
    const uint32_t layers = (uint32_t)state.range(0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < layers; ++i)
        names.push_back("L" + std::to_string(i));
    std::unique_ptr<MasterBuffer> film(
        new MasterBuffer((w + 2 * margin) * ss, (h + 2 * margin) * ss, layers, w, h, margin, ss,
                         names, true, {}, true, false, 16, false));
    LayerBuffers& b = film->getLayerBuffers();
    // A pass worth of values, written again before each fold (the fold zeroes them).
    const auto writePass = [&]
    {
        for (LayerRecord& layer : b.preview_layers)
            for (size_t k = 0; k < layer.image.numPixels(); ++k)
                layer.image.getPixel(k) = Colour3f(0.25f, 0.5f, 0.75f);
    };
    film->foldFullResolutionPass(layers); // the first pass copies; later ones add
    const uint64_t allocations_before = AllocationCounter::allocations();
    for (auto _ : state)
    {
        state.PauseTiming();
        writePass();
        state.ResumeTiming();
        film->foldFullResolutionPass(layers);
    }
    state.counters["allocations_per_fold"] =
        benchmark::Counter((double)(AllocationCounter::allocations() - allocations_before),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FoldFullResolutionPass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
