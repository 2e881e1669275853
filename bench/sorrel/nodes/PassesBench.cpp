// The passes, the LLVM build and the OpenCL C of a generated 3000-line program of lets,
// arguments, named constants, functions taken as values and closures; and the folding of a
// chain of 30 lets, each reading the one before twice.
#include "bench/sorrel/nodes/ProgramBenchmarks.h"
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/nodes/ProbeNode.h"


#include <benchmark/benchmark.h>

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

void BM_PassesOver3000Lines(benchmark::State& state)
{
    SorrelBench::benchmarkPasses(state, generatedProgram());
}
BENCHMARK(BM_PassesOver3000Lines)->Unit(benchmark::kMillisecond);

void BM_BuildLLVMCode3000Lines(benchmark::State& state)
{
    SorrelBench::benchmarkLLVMBuild(state, generatedProgram());
}
BENCHMARK(BM_BuildLLVMCode3000Lines)->Unit(benchmark::kMillisecond);

void BM_OpenCLC3000Lines(benchmark::State& state)
{
    // Closures have no OpenCL C form: the functions written are those of a program without
    // them.
    std::string source = generatedProgram();
    for (size_t at; (at = source.find("      g = \\() float : b\n")) != std::string::npos;)
        source.erase(at, std::string("      g = \\() float : b\n").size());
    SorrelBench::PassedProgram program(source);
    for (auto _ : state)
    {
        EmitOpenCLCodeParams params;
        std::string text;
        for (const ASTNodeRef& def : program.linker.top_level_defs)
            // The run time's functions have no OpenCL C.
            if (def->node_type == NodeType::NamedConstant ||
                static_cast<const FunctionDefinition&>(*def).body.nonNull())
                text += def->emitOpenCLC(params);
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_OpenCLC3000Lines)->Unit(benchmark::kMillisecond);

// 30 lets, each the sum of two reads of the one before, folded: linear in the chain.
void BM_LetChainFold30(benchmark::State& state)
{
    std::vector<RefPtr<LetASTNode>> lets;
    auto read = [](LetASTNode* let)
    {
        RefPtr<Variable> v = new Variable("v", SourceLocation());
        v->binding_type = Variable::bound_to_let;
        v->bound_let_node = let;
        v->let_var_index = 0;
        return v;
    };
    lets.push_back(new LetASTNode(
        {LetNodeVar{"a0", nullptr}},
        new SorrelTest::ProbeNode([](VMState&) { return ValueRef(new IntValue(1, true)); },
                                  new Int(32, true)),
        SourceLocation()));
    for (int i = 1; i < 30; ++i)
    {
        const RefPtr<Variable> x = read(lets.back().getPointer());
        const RefPtr<Variable> y = read(lets.back().getPointer());
        lets.push_back(
            new LetASTNode({LetNodeVar{"a" + std::to_string(i), nullptr}},
                           new SorrelTest::ProbeNode(
                               [x, y](VMState& s)
                               {
                                   return ValueRef(new IntValue(
                                       static_cast<const IntValue&>(*x->exec(s)).value +
                                           static_cast<const IntValue&>(*y->exec(s)).value,
                                       true));
                               },
                               new Int(32, true)),
                           SourceLocation()));
    }
    ASTNodeRef block =
        new LetBlock(SourceLocation(), lets, read(lets.back().getPointer()).getPointer());
    block->can_maybe_constant_fold = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(foldExpression(block));
}
BENCHMARK(BM_LetChainFold30)->Unit(benchmark::kMicrosecond);

} // namespace
