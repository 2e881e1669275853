#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/PrintOutput.h"
#include "renderer/film/RenderSettingFactories.h"

#include <benchmark/benchmark.h>

namespace
{

// The default node: every setting, the default filters, white point and colour curves.
void BM_MakeRendererSettings(benchmark::State& state)
{
    const Vestra::SceneNodeRenderSettingsRef node = Vestra::SceneNodeRenderSettings::getDefaults();
    BufferedPrintOutput out;
    for (auto _ : state)
    {
        RendererSettings s = makeRendererSettings(node.getPointer(), out);
        benchmark::DoNotOptimize(s.width);
        out.msgs.clear();
    }
}
BENCHMARK(BM_MakeRendererSettings)->Unit(benchmark::kMicrosecond);

} // namespace
