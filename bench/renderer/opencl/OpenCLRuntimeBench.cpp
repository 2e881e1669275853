// The OpenCL record on the installed PoCL: the enumeration of the machine, cold (the first one in
// a process, which loads the driver) and warm (a fresh record in a process that has the driver
// loaded), and the uncontended and contended cost of fetching the process-wide record.
#include "renderer/opencl/OpenCL.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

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

bool enumerate()
{
    RefPtr<OpenCL> cl = new OpenCL(false);
    try
    {
        cl->queryPlatformsAndDevices();
    }
    catch (...)
    {
        return false;
    }
    return !cl->getDevices().empty();
}

// Runs body in a child process per iteration and fails the benchmark when the child fails.
template <class Body> void inChildProcesses(benchmark::State& state, Body body)
{
    for (auto _ : state)
    {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(body() ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("the child process failed");
            break;
        }
    }
}

// Registered first: the benchmark process itself must not have loaded the driver yet, so that
// each child starts without it.
void BM_ProcessWithFirstEnumeration(benchmark::State& state)
{
    inChildProcesses(state, enumerate);
}
BENCHMARK(BM_ProcessWithFirstEnumeration)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the child processes cost without the enumeration.
void BM_ProcessAlone(benchmark::State& state)
{
    inChildProcesses(state, [] { return true; });
}
BENCHMARK(BM_ProcessAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmEnumeration(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(enumerate());
}
BENCHMARK(BM_WarmEnumeration)->Unit(benchmark::kMicrosecond);

void BM_GetGlobalOpenCL(benchmark::State& state)
{
    if (state.thread_index() == 0 && getGlobalOpenCL().isNull())
        state.SkipWithError("no OpenCL record");
    for (auto _ : state)
        benchmark::DoNotOptimize(getGlobalOpenCL());
    // Calls per second of all threads together.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGlobalOpenCL)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
