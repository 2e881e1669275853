// The first GPU program build of a small scene (the main program and four material types) on
// PoCL's CPU device, in a fresh context, and the same build again from the context's program
// cache. Run with POCL_KERNEL_CACHE=0 so that PoCL's own disk cache does not answer the first.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLMaterialRecords.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Phong.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"

#include "foundation/BufferOutStream.h"
#include "foundation/PrintOutput.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

RefPtr<SpectrumMatParameter> grey()
{
    return new ConstantSpectrumMatParameter(new UniformSpectrum(0.5f));
}

RefPtr<ScalarMatParameter> scalar(float v)
{
    return new ConstantScalarMatParameter(v);
}

// A scene record with its material types registered but no programs built. Constructing it
// prepares the input, and build() below then compiles from it.
struct Scene
{
    // Uses resources.dir(), which works because resources is declared, and so constructed, before
    // record.
    Scene() : record(nullptr, nullptr, resources.dir(), resources.dir(), "")
    {
        Sorrel::VMConstructionArgs args = newOpenCLMaterialVMArgs(record);
        const RefPtr<Material> materials[] = {
            new Diffuse(grey(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                        MaterialCommonSettings()),
            new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()),
            new OrenNayar(grey(), scalar(0.3f), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                          MaterialCommonSettings()),
            new Phong(grey(), nullptr, nullptr, nullptr, scalar(0.3f), 1.5f, nullptr, nullptr,
                      nullptr, 0, "", nullptr, nullptr, MaterialCommonSettings())};
        BufferOutStream out;
        // Registers each material's type in the record. The four materials are of four different
        // classes, which gives the program build one material type for each.
        for (const RefPtr<Material>& m : materials)
            getOrCreateMaterialKernelInfo(record, *m, args, out);
    }

    GPUSceneTest::FixtureResources resources;
    OpenCLSceneData record;
};

// Shared body of both benchmarks. With fresh_context each pass starts from a new context whose
// program cache is empty; without it, one context is kept and warmed by an untimed build.
void build(benchmark::State& state, bool fresh_context)
{
    // Built before the loop, so preparing the materials and their kernel information is not timed.
    const Scene scene;
    const RefPtr<OpenCL> cl = getGlobalOpenCL();
    RefPtr<OpenCLDevice> device;
    // There is no early exit, so the last CPU device listed is the one used. If none is found,
    // device stays null and the benchmark is skipped below.
    for (const RefPtr<OpenCLDevice>& d : cl->getDevices())
        if (isCPUDeviceType(d->type))
            device = d;
    if (device.isNull())
    {
        state.SkipWithError("no CPU OpenCL device");
        return;
    }
    RefPtr<OpenCLContext> context = new OpenCLContext(cl, device->platform_id);
    BufferedPrintOutput log;
    if (!fresh_context)
    {
        // This table is thrown away; what matters is that the context's program cache is filled by
        // the time the loop starts.
        OpenCLProgramTable table;
        buildOpenCLPrograms(scene.record, context, {device}, log, nullptr, table);
    }
    for (auto _ : state)
    {
        // Replacing the context drops the reference to the old one together with its cached
        // programs. Creating the new context counts towards the measured time.
        if (fresh_context)
            context = new OpenCLContext(cl, device->platform_id);
        // An empty table on every pass, so finished programs are not carried over through it and
        // any reuse has to come from the context.
        OpenCLProgramTable table;
        buildOpenCLPrograms(scene.record, context, {device}, log, nullptr, table);
    }
}

void BM_FirstBuildOfFourTypes(benchmark::State& state)
{
    build(state, true);
}
// A single iteration, because a second one could be answered by a cache outside the context and
// would no longer be a first build.
BENCHMARK(BM_FirstBuildOfFourTypes)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_BuildFromTheProgramCache(benchmark::State& state)
{
    build(state, false);
}
// The iteration count is left to the library, since repeating a cached build does not change what
// is measured.
BENCHMARK(BM_BuildFromTheProgramCache)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
