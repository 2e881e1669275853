#include "bench/sorrel/nodes/ProgramBenchmarks.h"

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/parser/LangParser.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/PassDriver.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>

#include <memory>

using namespace Sorrel;

namespace SorrelBench
{

ParsedProgram::ParsedProgram(const std::string& source) : linker(false)
{
    buffer = new SourceBuffer("bench", source);
    Lexer::process(*buffer, tokens);
    LangParser parser(false, false);
    NamedTypesMap named_types;
    std::vector<RefPtr<StructureType>> structure_types;
    int32_t order_number = 0;
    root = parser.parseBuffer(tokens, *buffer, named_types, structure_types, order_number);
    linker.addTopLevelDefs(root->top_level_defs);
}

void benchmarkPasses(benchmark::State& state, const std::string& source)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto program = std::make_unique<ParsedProgram>(source);
        state.ResumeTiming();
        PassDriver::runPasses(program->linker);
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
}

void benchmarkLLVMBuild(benchmark::State& state, const std::string& source)
{
    llvm::InitializeNativeTarget();
    ParsedProgram program(source);
    PassDriver::runPasses(program.linker);
    for (auto _ : state)
    {
        llvm::LLVMContext context;
        context.setOpaquePointers(false);
        llvm::Module module("bench", context);
        module.setTargetTriple(llvm::sys::getProcessTriple());
        RuntimeFunctionSet runtime;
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
