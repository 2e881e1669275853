// The assembly of one material type's generic program source (the material's code compiled to
// OpenCL C beside the shipped texts), and a request the memo answers.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/MaterialProgramSource.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"

#include <benchmark/benchmark.h>

namespace
{

// A diffuse material with a constant grey and no other parameters, which keeps the material's own
// code small.
RefPtr<Material> diffuse()
{
    return new Diffuse(new ConstantSpectrumMatParameter(new UniformSpectrum(0.5f)), nullptr,
                       nullptr, nullptr, nullptr, nullptr, 0, false, MaterialCommonSettings());
}

// Calls the assembly function directly. It is not given scene.program_sources, so no stored source
// can answer and each pass does the whole assembly.
void BM_GenericAssemblyOfOneType(benchmark::State& state)
{
    GPUSceneTest::FixtureResources resources;
    OpenCLSceneData scene(nullptr, nullptr, resources.dir(), resources.dir(), "");
    // Prepared once outside the loop, together with the material, so the timing covers the
    // assembly alone.
    Sorrel::VMConstructionArgs args = newOpenCLMaterialVMArgs(scene);
    const RefPtr<Material> m = diffuse();
    for (auto _ : state)
        benchmark::DoNotOptimize(assembleMaterialProgramSource(
            *m, args, scene.base_dir, scene.renamer, scene.types, MaterialSpecialisation(), false));
}
BENCHMARK(BM_GenericAssemblyOfOneType)->Unit(benchmark::kMillisecond)->UseRealTime();

// Measures the lookup path: the same request is made once before the loop and then repeated with
// identical arguments.
void BM_MemoHit(benchmark::State& state)
{
    GPUSceneTest::FixtureResources resources;
    OpenCLSceneData scene(nullptr, nullptr, resources.dir(), resources.dir(), "");
    Sorrel::VMConstructionArgs args = newOpenCLMaterialVMArgs(scene);
    const RefPtr<Material> m = diffuse();
    // Fills the memo. Without this call the first timed pass would include a full assembly.
    getMaterialProgramSource(scene.program_sources, *m, args, scene.base_dir, scene.renamer,
                             scene.types, MaterialSpecialisation(), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(getMaterialProgramSource(scene.program_sources, *m, args,
                                                          scene.base_dir, scene.renamer,
                                                          scene.types, MaterialSpecialisation(),
                                                          false));
    // The memo holds the single source requested above, so begin() is that entry. Its length turns
    // the rate into source bytes per second, and it is read after the memo has been filled, as
    // begin() of an empty memo could not be dereferenced.
    state.SetBytesProcessed(state.iterations() * scene.program_sources.begin()->second.size());
}
// Shown in microseconds, where the full assembly above is shown in milliseconds.
BENCHMARK(BM_MemoHit)->Unit(benchmark::kMicrosecond);

} // namespace
