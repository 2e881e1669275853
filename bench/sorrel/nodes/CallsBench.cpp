// Calls: lookups of signatures whose built-ins exist already, and the passes, the LLVM build and
// the OpenCL C of a generated 3000-line program of calls of functions and built-ins.
#include "bench/sorrel/nodes/ProgramBenchmarks.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Sorrel;

namespace
{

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
const std::string& generatedProgram()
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
    SorrelBench::benchmarkPasses(state, generatedProgram());
}
BENCHMARK(BM_CallsPassesOver3000Lines)->Unit(benchmark::kMillisecond);

void BM_CallsLLVMCode3000Lines(benchmark::State& state)
{
    SorrelBench::benchmarkLLVMBuild(state, generatedProgram());
}
BENCHMARK(BM_CallsLLVMCode3000Lines)->Unit(benchmark::kMillisecond);

void BM_CallsOpenCLC3000Lines(benchmark::State& state)
{
    SorrelBench::PassedProgram program(generatedProgram());
    for (auto _ : state)
    {
        EmitOpenCLCodeParams params;
        params.blocks.push_back("");
        std::string text;
        for (const ASTNodeRef& def : program.linker.top_level_defs)
            if (def->node_type == NodeType::FunctionDefinition &&
                static_cast<const FunctionDefinition&>(*def).body.nonNull())
                text += def->emitOpenCLC(params);
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_CallsOpenCLC3000Lines)->Unit(benchmark::kMillisecond);

} // namespace
