// The device list a front end asks for (HardwareInfo::getOpenCLDevices) on the installed PoCL,
// once the process-wide OpenCL record exists: the copy of every device's record into a new list.
#include "driver/LibraryEntryPoints.h"
#include "host/HardwareInfo.h"
#include "host/VestraContext.h"
#include "renderer/opencl/OpenCL.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace
{

// PoCL keeps its kernel cache in the build tree, not in the user's home.
const bool pocl_cache_dir_set = []
{
    std::filesystem::create_directories(VESTRA_POCL_CACHE_DIR);
    setenv("POCL_CACHE_DIR", VESTRA_POCL_CACHE_DIR, 1);
    return true;
}();

void BM_ListOpenCLDevices(benchmark::State& state)
{
    registerVestraLibrary();
    Vestra::Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    Vestra::String error;
    context->initialise(Vestra::String("/res"), Vestra::String("/appdata"), error);
    Vestra::Reference<Vestra::HardwareInfo> info(new Vestra::HardwareInfo(context));
    if (getGlobalOpenCL().isNull())
    {
        state.SkipWithError("no OpenCL runtime");
        return;
    }
    for (auto _ : state)
    {
        Vestra::Reference<Vestra::OpenCLDeviceList> list = info->getOpenCLDevices();
        benchmark::DoNotOptimize(list->getDevices().size());
    }
}
BENCHMARK(BM_ListOpenCLDevices)->Unit(benchmark::kMicrosecond);

} // namespace
