// The passes, the LLVM build and the OpenCL C of a generated 3000-line program of lets,
// arguments, named constants, functions taken as values and closures; the passes over a
// 3000-line program heavy with operators and conditionals; the folding of a chain of 30 lets,
// each the sum of two reads of the one before; and the passes that fold 10^4 random expression
// trees of literals.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/parser/LangParser.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/PassDriver.h"
#include "tests/sorrel/ExpressionTrees.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/MC/TargetRegistry.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace Sorrel;

namespace
{

// 3000 lines: 600 functions of five lines each, and named constants between them.
const std::string& generatedProgram()
{
    static const std::string source = []
    {
        std::string s;
        for (int i = 0; i < 600; ++i)
        {
            const std::string n = std::to_string(i);
            if (i % 10 == 0)
                s += "K" + n + " = " + n + ".5\n";
            else
                s += "\n";
            s += "def f" + n + "(float x, int k, tuple<float, int> t) float :\n";
            s += "  let a = x  b = a  u, v = t  c = k\n";
            s += "      g = \\() float : b\n";
            s += "  in let d = u in " + (i >= 10 ? "K" + std::to_string(i / 10 * 10 - 10) : "d") +
                 "\n";
        }
        return s;
    }();
    return source;
}

struct Program
{
    explicit Program(const std::string& source = generatedProgram()) : linker(false)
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
    RefPtr<SourceBuffer> buffer;
    TokenList tokens;
    RefPtr<BufferRoot> root;
    Linker linker;
};

// The passes over the program of the source, parsing excluded.
void runPassesOver(benchmark::State& state, const std::string& source)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto program = std::make_unique<Program>(source);
        state.ResumeTiming();
        PassDriver::runPasses(program->linker);
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
}

void BM_PassesOver3000Lines(benchmark::State& state)
{
    runPassesOver(state, generatedProgram());
}
BENCHMARK(BM_PassesOver3000Lines)->Unit(benchmark::kMillisecond);

// 3000 lines of operators, comparisons, connectives and conditionals: 600 functions of five
// lines each.
const std::string& operatorProgram()
{
    static const std::string source = []
    {
        std::string s;
        for (int i = 0; i < 600; ++i)
        {
            const std::string n = std::to_string(i);
            s += "def g" + n + "(float x, float y, int k, bool c) float :\n";
            s += "  let a = x * y + " + n + ".5  b = if c && x < y then a - y else -a * 2.0\n";
            s += "      m = (k << 2) ^ (k >> 1) | " + n + "  t = m > 3 || !c && k != m\n";
            s += "      u = (a + b) * (a - b) - x * " + n + "\n";
            s += "  in if t then u * b - x else b + y * u\n";
        }
        return s;
    }();
    return source;
}

void BM_PassesOver3000OperatorLines(benchmark::State& state)
{
    runPassesOver(state, operatorProgram());
}
BENCHMARK(BM_PassesOver3000OperatorLines)->Unit(benchmark::kMillisecond);

// The passes over 10^4 random trees of literals, each folded to one literal.
void BM_FoldTenThousandTrees(benchmark::State& state)
{
    static const std::string source =
        ExpressionTrees::literalProgram(ExpressionTrees::generate(10000, 20261219));
    runPassesOver(state, source);
}
BENCHMARK(BM_FoldTenThousandTrees)->Unit(benchmark::kMillisecond);

void BM_BuildLLVMCode3000Lines(benchmark::State& state)
{
    llvm::InitializeNativeTarget();
    Program program;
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
        for (const ASTNodeRef& def : program.linker.top_level_defs)
            if (def->node_type == NodeType::FunctionDefinition)
                static_cast<FunctionDefinition&>(*def).llvm_function = nullptr;
        program.linker.buildLLVMCode(module, module.getDataLayout(), runtime, &heap_allocations,
                                     false);
        benchmark::DoNotOptimize(module.size());
    }
}
BENCHMARK(BM_BuildLLVMCode3000Lines)->Unit(benchmark::kMillisecond);

void BM_OpenCLC3000Lines(benchmark::State& state)
{
    Program program;
    // Closures have no OpenCL C form: the functions written are those of a program without
    // them.
    std::string source = generatedProgram();
    for (size_t at; (at = source.find("      g = \\() float : b\n")) != std::string::npos;)
        source.erase(at, std::string("      g = \\() float : b\n").size());
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("bench", source);
    TokenList tokens;
    Lexer::process(*buffer, tokens);
    LangParser parser(false, false);
    NamedTypesMap named_types;
    std::vector<RefPtr<StructureType>> structure_types;
    int32_t order_number = 0;
    const RefPtr<BufferRoot> root =
        parser.parseBuffer(tokens, *buffer, named_types, structure_types, order_number);
    Linker linker(false);
    linker.addTopLevelDefs(root->top_level_defs);
    PassDriver::runPasses(linker);
    for (auto _ : state)
    {
        EmitOpenCLCodeParams params;
        std::string text;
        for (const ASTNodeRef& def : linker.top_level_defs)
            text += def->emitOpenCLC(params);
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_OpenCLC3000Lines)->Unit(benchmark::kMillisecond);

// 30 lets, each the sum of two reads of the one before, folded: linear in the chain (each let
// is evaluated once per interpreter state).
void BM_LetChainFold30(benchmark::State& state)
{
    std::string source = "def f() int : let a0 = 1";
    for (int i = 1; i < 30; ++i)
        source += "  a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + a" +
                  std::to_string(i - 1);
    source += " in a29";
    Program program(source);
    PassDriver::runPass(program.linker, TraversalPayload::BindVariables);
    ASTNodeRef body = program.linker.getFirstFuncWithName("f")->body;
    body->can_maybe_constant_fold = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(foldExpression(body));
}
BENCHMARK(BM_LetChainFold30)->Unit(benchmark::kMicrosecond);

} // namespace
