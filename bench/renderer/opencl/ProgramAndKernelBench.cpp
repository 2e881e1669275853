// Program builds and kernel launches on the installed PoCL device: a cache hit by source size,
// the host time of an unprofiled launch (against the runtime's own enqueue), builds of four
// programs on one and on two workers, and the memory a cached program keeps.
//
// The file sorts after OpenCLRuntimeBench.cpp, so these register after its first-enumeration
// benchmark, which must run before the driver is loaded.
#include "foundation/TaskManager.h"
#include "renderer/opencl/BuildOpenCLProgramTask.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLCommandQueue.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLPlatform.h"
#include "renderer/opencl/OpenCLProgram.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Every build below compiles: PoCL's kernel cache would otherwise answer the repeated ones from
// disk. Set before main, so before the driver is loaded.
const bool pocl_kernel_cache_off = []
{
    setenv("POCL_KERNEL_CACHE", "0", 1);
    return true;
}();

struct PoCL
{
    RefPtr<OpenCL> cl;
    RefPtr<OpenCLDevice> device;
};

// The installed runtime's first CPU device, or none (and the benchmark is skipped).
PoCL findCPUDevice(benchmark::State& state)
{
    PoCL pocl;
    pocl.cl = new OpenCL(false);
    try
    {
        pocl.cl->queryPlatformsAndDevices();
    }
    catch (...)
    {
    }
    for (const RefPtr<OpenCLDevice>& d : pocl.cl->getDevices())
        if (d->type & CL_DEVICE_TYPE_CPU)
        {
            pocl.device = d;
            return pocl;
        }
    state.SkipWithError("no CPU device");
    return PoCL();
}

// A kernel followed by comment lines up to size bytes.
std::string paddedSource(size_t size)
{
    std::string source = "__kernel void empty() {}\n";
    const std::string line = "// " + std::string(76, 'x') + "\n";
    while (source.size() + line.size() <= size)
        source += line;
    return source;
}

// A program with some work for the compiler: functions chained into one kernel. tag makes it
// differ from every other source.
std::string heavySource(const std::string& tag)
{
    std::string source = "// " + tag + "\n";
    const int kFunctions = 120;
    for (int i = 0; i < kFunctions; ++i)
        source += "float f" + std::to_string(i) + "(float x) { return " +
                  (i == 0 ? std::string("x") : "f" + std::to_string(i - 1) + "(x)") +
                  " * 1.0001f + sin(x * " + std::to_string(i) + ".0f); }\n";
    source += "__kernel void heavy(__global float* out) { const size_t i = get_global_id(0); "
              "out[i] = f" +
              std::to_string(kFunctions - 1) + "(out[i]); }\n";
    return source;
}

// One context per source size, with the program built, shared by the threads of a run.
struct CacheHitSetup
{
    PoCL pocl;
    RefPtr<OpenCLContext> context;
    std::string source;
    std::vector<RefPtr<OpenCLDevice>> devices;
};

CacheHitSetup* cacheHitSetup(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    static std::mutex mutex;
    static std::map<size_t, std::unique_ptr<CacheHitSetup>> setups;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<CacheHitSetup>& setup = setups[size];
    if (!setup)
    {
        setup.reset(new CacheHitSetup());
        setup->pocl = findCPUDevice(state);
        if (setup->pocl.device.isNull())
            return nullptr;
        setup->context = new OpenCLContext(setup->pocl.cl, setup->pocl.device->platform_id);
        setup->source = paddedSource(size);
        setup->devices = {setup->pocl.device};
        std::string log;
        setup->context->getProgramCache().getOrBuildProgram(setup->source, *setup->context,
                                                            setup->devices, "", log);
    }
    if (setup->pocl.device.isNull())
    {
        state.SkipWithError("no CPU device");
        return nullptr;
    }
    return setup.get();
}

// range(0): the source's size in bytes. With several threads, all look up the one program.
void BM_CacheHit(benchmark::State& state)
{
    CacheHitSetup* setup = cacheHitSetup(state);
    if (!setup)
        return;
    ProgramCache& cache = setup->context->getProgramCache();
    std::string log;
    for (auto _ : state)
    {
        ProgramCache::Result result =
            cache.getOrBuildProgram(setup->source, *setup->context, setup->devices, "", log);
        if (!result.from_cache)
            state.SkipWithError("missed the cache");
        benchmark::DoNotOptimize(result.program.getPointer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CacheHit)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Threads(1)
    ->Threads(8)
    ->Unit(benchmark::kMicrosecond);

// The queue is drained every this many launches, outside the timing.
const int64_t kLaunchesPerDrain = 1024;

template <class Launch>
void launchLoop(benchmark::State& state, OpenCL& cl, cl_command_queue queue, Launch launch)
{
    int64_t since_drain = 0;
    for (auto _ : state)
    {
        launch();
        if (++since_drain == kLaunchesPerDrain)
        {
            state.PauseTiming();
            cl.clFinish(queue);
            since_drain = 0;
            state.ResumeTiming();
        }
    }
    cl.clFinish(queue);
}

// range(0): 1 for OpenCLKernel::launchKernel, 0 for clEnqueueNDRangeKernel as it stands.
void BM_UnprofiledLaunch(benchmark::State& state)
{
    PoCL pocl = findCPUDevice(state);
    if (pocl.device.isNull())
        return;
    RefPtr<OpenCLContext> context = new OpenCLContext(pocl.cl, pocl.device->platform_id);
    std::string log;
    RefPtr<OpenCLProgram> program = buildOpenCLProgram(
        *pocl.cl, "__kernel void empty() {}\n", context->getHandle(), {pocl.device}, "", log);
    RefPtr<OpenCLCommandQueue> queue =
        new OpenCLCommandQueue(context, pocl.device->device_id, false);
    OpenCLKernel kernel(*program, "empty", pocl.device->device_id, false);
    const cl_command_queue q = queue->getCommandQueue();
    // The first launch compiles the work-group function.
    kernel.launchKernel(q, 1);
    pocl.cl->clFinish(q);
    if (state.range(0) == 1)
        launchLoop(state, *pocl.cl, q, [&] { kernel.launchKernel(q, 1); });
    else
    {
        const size_t global = 1;
        launchLoop(state, *pocl.cl, q,
                   [&]
                   {
                       pocl.cl->clEnqueueNDRangeKernel(q, kernel.getKernel(), 1, nullptr, &global,
                                                       &global, 0, nullptr, nullptr);
                   });
    }
}
BENCHMARK(BM_UnprofiledLaunch)->ArgName("wrapper")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Four distinct programs of one build in a fresh context, on range(0) workers.
void BM_FourProgramBuild(benchmark::State& state)
{
    PoCL pocl = findCPUDevice(state);
    if (pocl.device.isNull())
        return;
    TaskManager task_manager("build", static_cast<size_t>(state.range(0)));
    int64_t round = 0;
    for (auto _ : state)
    {
        RefPtr<OpenCLContext> context = new OpenCLContext(pocl.cl, pocl.device->platform_id);
        std::atomic<uint64_t> num_done{0};
        std::vector<RefPtr<BuildOpenCLProgramTask>> tasks;
        for (int i = 0; i < 4; ++i)
        {
            RefPtr<BuildOpenCLProgramTask> task = new BuildOpenCLProgramTask();
            task->source = heavySource(std::to_string(round) + "." + std::to_string(i));
            task->context = context;
            task->devices = {pocl.device};
            task->num_programs = 4;
            task->num_done = &num_done;
            tasks.push_back(task);
            task_manager.addTask(task);
        }
        task_manager.waitForTasksToComplete();
        for (const RefPtr<BuildOpenCLProgramTask>& task : tasks)
            if (!task->error_msg.empty())
                state.SkipWithError(task->error_msg.c_str());
        ++round;
    }
}
BENCHMARK(BM_FourProgramBuild)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

size_t residentBytes()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The resident memory one more cached program keeps, built from a source of range(0) bytes (the
// padded kernel) or, with 0, the heavy program.
void BM_CachedProgramMemory(benchmark::State& state)
{
    PoCL pocl = findCPUDevice(state);
    if (pocl.device.isNull())
        return;
    RefPtr<OpenCLContext> context = new OpenCLContext(pocl.cl, pocl.device->platform_id);
    const std::vector<RefPtr<OpenCLDevice>> devices = {pocl.device};
    std::string log;
    int64_t round = 0;
    // A first build takes what every build needs once (the compiler's own state).
    context->getProgramCache().getOrBuildProgram(heavySource("warm-up"), *context, devices, "",
                                                 log);
    const size_t before = residentBytes();
    for (auto _ : state)
    {
        const std::string tag = "// " + std::to_string(round++) + "\n";
        const std::string source =
            state.range(0) == 0 ? heavySource(tag) : tag + paddedSource(state.range(0));
        context->getProgramCache().getOrBuildProgram(source, *context, devices, "", log);
    }
    const size_t after = residentBytes();
    state.counters["bytes_per_program"] =
        static_cast<double>(after > before ? after - before : 0) / static_cast<double>(round);
}
BENCHMARK(BM_CachedProgramMemory)
    ->Arg(0)
    ->Arg(1 << 20)
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);

} // namespace
