/*
 * Times whole programs held as source text, either through a virtual machine's passes or through
 * the LLVM build that follows them. Both paths start from the same machine arguments, with native
 * compilation off. The pass benchmark constructs a machine per iteration, while the build
 * benchmark prepares one program before its loop and builds it repeatedly.
 */
#include "bench/sorrel/nodes/ProgramBenchmarks.h"

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/RefCountingCode.h"
#include "sorrel/nodes/RuntimeFunctionLookup.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/DefinedSignatures.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>

#include <memory>

using namespace Sorrel;

namespace SorrelBench
{

VMConstructionArgs programArgs(const std::string& source)
{
    VMConstructionArgs args;
    args.sources.push_back(new SourceBuffer("bench", source));
    // Reads the sources, so they must be added first.
    args.entry_points = SorrelTest::definedSignatures(args.sources);
    args.compile_native = false;
    return args;
}

void benchmarkPasses(benchmark::State& state, const std::string& source)
{
    const VMConstructionArgs args = programArgs(source);
    for (auto _ : state)
    {
        auto vm = std::make_unique<VirtualMachine>(args);
        benchmark::DoNotOptimize(vm->getLinker().top_level_defs.size());
        // The release of the trees is not timed.
        state.PauseTiming();
        // Without this explicit reset, the machine would be destroyed at the end of the scope,
        // after timing has resumed.
        vm.reset();
        state.ResumeTiming();
    }
}

void benchmarkLLVMBuild(benchmark::State& state, const std::string& source)
{
    llvm::InitializeNativeTarget();
    PassedProgram program(source);
    for (auto _ : state)
    {
        // Declared before the module so that it outlives it, as LLVM requires.
        llvm::LLVMContext context;
        context.setOpaquePointers(false);
        // Destroyed with each iteration, which would leave the llvm_function pointers dangling if
        // they were not cleared below.
        llvm::Module module("bench", context);
        module.setTargetTriple(llvm::sys::getProcessTriple());
        RuntimeFunctionSet runtime;
        findRuntimeFunctions(program.linker, runtime);
        RefCounting::emitIncrementFunctions(module, module.getDataLayout(), runtime);
        int64_t heap_allocations = 0;
        // Each build starts from undeclared functions.
        for (const auto& entry : program.linker.sig_to_function_map)
            entry.second->llvm_function = nullptr;
        program.linker.buildLLVMCode(module, module.getDataLayout(), runtime, &heap_allocations,
                                     false);
        benchmark::DoNotOptimize(module.size());
    }
}

} // namespace SorrelBench
