// Machines: the front end and passes of a generated 3000-line program without native code, and
// the same program, every function an entry point, written as OpenCL C; a
// program whose pruned module holds 30 functions, with and without its native build at O3 (the
// difference is the native build); and the lookups of a definition and of a native entry.
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/vm/LLVMInitialisation.h"
#include "sorrel/vm/VirtualMachine.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Sorrel;

namespace
{

// n functions of five lines each, of the forms shaders take: lets, arithmetic, a vector and
// its built-ins, a call of the function before, a conditional and a named constant every tenth.
std::string generatedProgram(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
    {
        const std::string k = std::to_string(i);
        const std::string previous = "f" + std::to_string(i - 1);
        s += "K" + k + " = " + k + ".25\n";
        s += "def f" + k + "(float x, float y) float :\n";
        s += "  let a = x * K" + k + " + y  b = " +
             (i > 0 ? previous + "(a, x * 0.5)" : "a * a") + "\n";
        s += "      v = [a, b, x, y]v  w = max(v, [0.0, 1.0, 2.0, 3.0]v)\n";
        s += "  in if a < b then dot(v, w) * 0.5 + sqrt(abs(b)) else floor(a) - b\n";
    }
    return s;
}

FunctionSignature functionSignature(int i)
{
    return FunctionSignature("f" + std::to_string(i), {new Float(), new Float()});
}

VMConstructionArgs programArgs(int functions, bool every_function_an_entry, bool native)
{
    VMConstructionArgs args;
    args.sources.push_back(new SourceBuffer("bench", generatedProgram(functions)));
    if (every_function_an_entry)
        for (int i = 0; i < functions; ++i)
            args.entry_points.push_back(functionSignature(i));
    else
        args.entry_points.push_back(functionSignature(functions - 1));
    args.compile_native = native;
    return args;
}

// 600 functions and as many constants: 3000 lines. On several threads each builds machines of
// its own arguments (counted objects are not shared between threads).
void BM_FrontEndAndPasses3000Lines(benchmark::State& state)
{
    const VMConstructionArgs args = programArgs(600, false, false);
    for (auto _ : state)
    {
        const VirtualMachine vm(args);
        benchmark::DoNotOptimize(vm.getLinker().top_level_defs.size());
    }
}
BENCHMARK(BM_FrontEndAndPasses3000Lines)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond);

// The whole program as OpenCL C: 600 functions, each an entry point, and as many constants
// folded into them.
void BM_BuildOpenCLCode3000Lines(benchmark::State& state)
{
    VirtualMachine vm(programArgs(600, true, false));
    size_t bytes = 0;
    for (auto _ : state)
    {
        const OpenCLCodeOutput code = vm.buildOpenCLCode();
        bytes = code.functions_text.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildOpenCLCode3000Lines)->Unit(benchmark::kMillisecond);

// 30 functions, each an entry point, so that pruning keeps them all.
void BM_Machine30Functions(benchmark::State& state)
{
    initialiseLLVM();
    const VMConstructionArgs args = programArgs(30, true, state.range(0) != 0);
    for (auto _ : state)
    {
        const VirtualMachine vm(args);
        benchmark::DoNotOptimize(vm.getLinker().top_level_defs.size());
    }
}
BENCHMARK(BM_Machine30Functions)
    ->ArgName("native")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->Unit(benchmark::kMillisecond);

void BM_FindMatchingFunction(benchmark::State& state)
{
    const VirtualMachine vm(programArgs(600, true, false));
    const FunctionSignature sig = functionSignature(417);
    for (auto _ : state)
        benchmark::DoNotOptimize(vm.findMatchingFunction(sig).getPointer());
}
BENCHMARK(BM_FindMatchingFunction);

void BM_GetJittedFunction(benchmark::State& state)
{
    const VirtualMachine vm(programArgs(30, true, true));
    const FunctionSignature sig = functionSignature(17);
    for (auto _ : state)
        benchmark::DoNotOptimize(vm.getJittedFunction(sig));
}
BENCHMARK(BM_GetJittedFunction);

} // namespace
