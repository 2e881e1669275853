// The local driver's handling of one finished GPU pass on a 600 x 450 film of supersample factor
// 2 with alpha: the whole accounting with the merge of a full-resolution pass into the
// accumulation followed by the next pass's block size and tile queue, as the driver does, and
// the accounting alone (no layer or alpha merged) with the tile queue.
#include "driver/GPUPassAccounting.h"

#include "renderer/film/MasterBuffer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

std::unique_ptr<MasterBuffer> makeFilm(bool with_alpha)
{
    const uint32_t w = 600, h = 450, m = 1, ss = 2;
    std::unique_ptr<MasterBuffer> film(new MasterBuffer((w + 2 * m) * ss, (h + 2 * m) * ss, 1, w, h,
                                                        m, ss, {"main"}, true, {}, with_alpha,
                                                        false, 16, true));
    film->resetPreviewLayers();
    film->setPreviewScale(1);
    film->firstPass = false;
    return film;
}

void BM_GPUPassMergeAndAccounting(benchmark::State& state)
{
    std::unique_ptr<MasterBuffer> film = makeFilm(true);
    for (auto _ : state)
    {
        accountGPUPass(*film, 1, 0.03, 0.0);
        advanceGPUPreview(*film);
        film->clearTileQueue();
    }
}
BENCHMARK(BM_GPUPassMergeAndAccounting)->Unit(benchmark::kMillisecond);

void BM_GPUPassAccountingAlone(benchmark::State& state)
{
    std::unique_ptr<MasterBuffer> film = makeFilm(false);
    for (auto _ : state)
    {
        accountGPUPass(*film, 0, 0.03, 0.0);
        film->buildTileQueue();
        film->clearTileQueue();
    }
}
BENCHMARK(BM_GPUPassAccountingAlone)->Unit(benchmark::kMicrosecond);

} // namespace
