// "--gpu_info" as a user runs it: a whole console process, from its start to its exit, listing the
// machine's OpenCL platforms and devices (PoCL here) with their properties.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{

void BM_ConsoleGpuInfo(benchmark::State& state)
{
    const std::string command =
        std::string("'") + VESTRA_CONSOLE_PROGRAM + "' --gpu_info >/dev/null 2>&1";
    for (auto _ : state)
    {
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("--gpu_info failed");
            return;
        }
    }
}
BENCHMARK(BM_ConsoleGpuInfo)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
