// The passes, the LLVM build and the OpenCL C of a generated 3000-line program of lets,
// arguments, named constants, functions taken as values and closures, and of one of calls of
// functions and built-ins; lookups of signatures whose built-ins exist already; the passes over a
// 3000-line program heavy with operators and conditionals; the folding of a chain of 30 lets,
// each the sum of two reads of the one before; and the passes that fold 10^4 random expression
// trees of literals.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/RefCountingCode.h"
#include "sorrel/nodes/RuntimeFunctionLookup.h"
#include "sorrel/parser/LangParser.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/vm/PassRun.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/DefinedSignatures.h"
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

// A source parsed into one buffer and linked, before any pass.
struct ParsedProgram
{
    explicit ParsedProgram(const std::string& source) : linker(false)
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

// The arguments of a machine without native code over the source, every function it defines an
// entry point, so that pruning keeps them all.
VMConstructionArgs programArgs(const std::string& source)
{
    VMConstructionArgs args;
    args.sources.push_back(new SourceBuffer("bench", source));
    args.entry_points = SorrelTest::definedSignatures(args.sources);
    args.compile_native = false;
    return args;
}

// The program of the source after the passes.
struct Program
{
    explicit Program(const std::string& source = generatedProgram())
        : machine(programArgs(source)), linker(machine.getLinker())
    {
    }
    VirtualMachine machine;
    Linker& linker;
};

// A machine over the program of the source: lexing, parsing and every pass; the release of the
// trees is not timed.
void runPassesOver(benchmark::State& state, const std::string& source)
{
    const VMConstructionArgs args = programArgs(source);
    for (auto _ : state)
    {
        auto vm = std::make_unique<VirtualMachine>(args);
        benchmark::DoNotOptimize(vm->getLinker().top_level_defs.size());
        state.PauseTiming();
        vm.reset();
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

// The LLVM build of the program of the source after the passes, with its reference-counting
// functions, into a new module each time.
void buildLLVMCodeOf(benchmark::State& state, const std::string& source)
{
    llvm::InitializeNativeTarget();
    Program program(source);
    for (auto _ : state)
    {
        llvm::LLVMContext context;
        context.setOpaquePointers(false);
        llvm::Module module("bench", context);
        module.setTargetTriple(llvm::sys::getProcessTriple());
        RuntimeFunctionSet runtime;
        findRuntimeFunctions(program.linker, runtime);
        RefCounting::emitIncrementFunctions(module, module.getDataLayout(), runtime);
        int64_t heap_allocations = 0;
        // Each build starts from undeclared functions, built-ins and instances too.
        for (const auto& entry : program.linker.sig_to_function_map)
            entry.second->llvm_function = nullptr;
        program.linker.buildLLVMCode(module, module.getDataLayout(), runtime, &heap_allocations,
                                     false);
        benchmark::DoNotOptimize(module.size());
    }
}

void BM_BuildLLVMCode3000Lines(benchmark::State& state)
{
    buildLLVMCodeOf(state, generatedProgram());
}
BENCHMARK(BM_BuildLLVMCode3000Lines)->Unit(benchmark::kMillisecond);

// The machine's whole program as OpenCL C: type definitions, constructors, prelude, file-scope
// text and every function and named constant.
void BM_OpenCLC3000Lines(benchmark::State& state)
{
    // Closures have no OpenCL C form: the functions written are those of a program without
    // them.
    std::string source = generatedProgram();
    for (size_t at; (at = source.find("      g = \\() float : b\n")) != std::string::npos;)
        source.erase(at, std::string("      g = \\() float : b\n").size());
    Program program(source);
    size_t bytes = 0;
    for (auto _ : state)
    {
        const OpenCLCodeOutput code = program.machine.buildOpenCLCode();
        bytes = code.functions_text.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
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
    ParsedProgram program(source);
    runPassOverAll(program.linker, TraversalPayload::BindVariables);
    ASTNodeRef body = program.linker.getFirstFuncWithName("f")->body;
    body->can_maybe_constant_fold = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(foldExpression(body));
}
BENCHMARK(BM_LetChainFold30)->Unit(benchmark::kMicrosecond);

// 10^5 lookups, round robin over 16 signatures of built-ins and of a user's functions, all of
// which the first lookups made or found: each later one is a search of the signature table.
void BM_BoundSignatureLookups100k(benchmark::State& state)
{
    Linker linker(false);
    const TypeRef f = new Float();
    const TypeRef d = new Double();
    const TypeRef i = new Int(32, true);
    const TypeRef v4 = new VectorType(new Float(), 4);
    const TypeRef a4 = new ArrayType(new Float(), 4);
    const TypeRef s = new StructureType("Colour", {f, f, f}, {"r", "g", "b"});
    for (const char* name : {"shade", "blend"})
        linker.addFunction(new FunctionDefinition(SourceLocation(), 0, name, {{s, "c"}, {f, "t"}},
                                                  nullptr, s, nullptr));
    const std::vector<FunctionSignature> signatures = {
        {"sqrt", {f}},          {"floor", {d}},         {"sin", {v4}},
        {"toFloat", {i}},       {"truncateToInt", {f}}, {"length", {a4}},
        {"elem", {a4, i}},      {"inBounds", {a4, i}},  {"pow", {f, f}},
        {"dot", {v4, v4}},      {"min", {v4, v4}},      {"e2", {v4}},
        {"update", {a4, i, f}}, {"makeVArray", {f, new Int(64, true)}},
        {"shade", {s, f}},      {"blend", {s, f}},
    };
    for (const FunctionSignature& sig : signatures)
        linker.findMatchingFunction(sig, SourceLocation(), 10);
    for (auto _ : state)
        for (size_t k = 0; k < 100000; ++k)
            benchmark::DoNotOptimize(
                linker.findMatchingFunction(signatures[k % signatures.size()], SourceLocation(), 10)
                    .getPointer());
}
BENCHMARK(BM_BoundSignatureLookups100k)->Unit(benchmark::kMillisecond);

// 3000 lines: 600 functions of five lines, each calling built-ins of one, two and more
// arguments and the two functions before it (so that neither is inlined for being called once).
const std::string& callProgram()
{
    static const std::string source = []
    {
        std::string s = "def f0(float x, int k, vector<float, 4> v) float : x\n"
                        "def f1(float x, int k, vector<float, 4> v) float : x * 2.0\n";
        for (int i = 2; i < 600; ++i)
        {
            const std::string n = std::to_string(i);
            s += "def f" + n + "(float x, int k, vector<float, 4> v) float :\n";
            s += "  let a = sqrt(x * x + 1.0)  b = floor(a) + toFloat(k)\n";
            s += "      w = shuffle(v, [3, 2, 1, 0]v)  c = dot(v, w) + e0(min(v, w))\n";
            s += "      t = (a, k) in\n";
            s += "  f" + std::to_string(i - 1) + "(b + c, k + 1, v) * 0.5 + f" +
                 std::to_string(i - 2) + "(elem(t, 0), k, w) + pow(a, 2.0)\n";
        }
        return s;
    }();
    return source;
}

void BM_CallsPassesOver3000Lines(benchmark::State& state)
{
    runPassesOver(state, callProgram());
}
BENCHMARK(BM_CallsPassesOver3000Lines)->Unit(benchmark::kMillisecond);

void BM_CallsLLVMCode3000Lines(benchmark::State& state)
{
    buildLLVMCodeOf(state, callProgram());
}
BENCHMARK(BM_CallsLLVMCode3000Lines)->Unit(benchmark::kMillisecond);

void BM_CallsOpenCLC3000Lines(benchmark::State& state)
{
    Program program(callProgram());
    for (auto _ : state)
    {
        const OpenCLCodeOutput code = program.machine.buildOpenCLCode();
        benchmark::DoNotOptimize(code.functions_text.size());
    }
}
BENCHMARK(BM_CallsOpenCLC3000Lines)->Unit(benchmark::kMillisecond);

} // namespace
