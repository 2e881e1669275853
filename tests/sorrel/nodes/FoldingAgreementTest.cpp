// Constant folding never changes a result: 10^4 random expression trees of the operators,
// comparisons, connectives, negations and conditionals over every integer width and
// signedness, floats, doubles and 4-lane vectors, each compiled twice: over arguments (the
// interpreter, and the LLJIT oracle on the module the Linker builds) and with the same values
// as literals, which the passes fold to one literal (in two halves, a program each). The three
// answers are the same bits (any NaN equal to any NaN). The PoCL runs of the same trees are in
// opencl/.
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/TupleLiteral.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/ExpressionTrees.h"
#include "tests/sorrel/JITOracle.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/PassDriver.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Sorrel;
using namespace ExpressionTrees;

namespace
{

void releaseNothing(void*) {}

// Calls a tree's compiled function: the result through its pointer, then the arguments.
void call(void* function, void* result, const Args& a)
{
    reinterpret_cast<void (*)(void*, int16_t, int16_t, int32_t, int32_t, int32_t, int32_t, int64_t,
                              int64_t, uint32_t, uint32_t, uint64_t, uint64_t, float, float, float,
                              float, float, float, double, double, double, int16_t, int32_t,
                              int64_t, uint32_t, uint64_t)>(function)(
        result, a.h[0], a.h[1], a.i[0], a.i[1], a.i[2], a.i[3], a.l[0], a.l[1], a.u[0], a.u[1],
        a.w[0], a.w[1], a.f[0], a.f[1], a.f[2], a.f[3], a.f[4], a.f[5], a.d[0], a.d[1], a.d[2],
        a.s16, a.s32, a.s64, a.su32, a.su64);
}

// The literal-argument program's answer: its body must have folded to (literal, 0).
ValueRef foldedValue(const FunctionDefinition& def, std::string& failure)
{
    if (def.body->node_type != NodeType::TupleLiteral)
    {
        failure = "not folded: " + def.body->sourceString();
        return ValueRef();
    }
    const ASTNodeRef& e = static_cast<const TupleLiteral&>(*def.body).elements[0];
    switch (e->node_type)
    {
    case NodeType::IntLiteral:
    case NodeType::FloatLiteral:
    case NodeType::DoubleLiteral:
    case NodeType::BoolLiteral:
    case NodeType::VectorLiteral:
        break;
    default:
        failure = "not folded: " + def.body->sourceString();
        return ValueRef();
    }
    VMState state;
    return e->exec(state);
}

// The passes over a program of trees; a failure names itself instead of leaving gtest an
// exception it cannot print.
void compile(SorrelTest::Compilation& compilation, Linker& linker, const std::string& source)
{
    try
    {
        linker.addTopLevelDefs(compilation.parse(source).root->top_level_defs);
        PassDriver::runPasses(linker);
    }
    catch (const BaseException& e)
    {
        FAIL() << e.what();
    }
}

// The trees in two halves, a program each, so that each test takes half the time.
class FoldingAgreement : public ::testing::TestWithParam<int>
{
};

TEST_P(FoldingAgreement, TreesInterpretedCompiledAndFoldedGiveTheSameBits)
{
    const std::vector<Tree> all = generate(10000, 20261219);
    const size_t half = all.size() / 2;
    const std::vector<Tree> trees(all.begin() + GetParam() * half,
                                  all.begin() + (GetParam() + 1) * half);

    SorrelTest::Compilation with_args;
    Linker arg_linker(false);
    ASSERT_NO_FATAL_FAILURE(compile(with_args, arg_linker, argumentProgram(trees)));
    SorrelTest::Compilation with_literals;
    Linker literal_linker(false);
    ASSERT_NO_FATAL_FAILURE(compile(with_literals, literal_linker, literalProgram(trees)));

    LLVMTestSupport::TestModule m(LLVMTestSupport::PointerMode::Opaque);
    RuntimeFunctionSet runtime;
    int64_t heap_allocations = 0;
    arg_linker.buildLLVMCode(*m.module, m.module->getDataLayout(), runtime, &heap_allocations,
                             false);
    ASSERT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
    EXPECT_EQ(heap_allocations, 0);
    // The tuples hold nothing to release; their release functions come with the machine.
    std::map<std::string, void*> symbols;
    for (const llvm::Function& f : *m.module)
        if (f.isDeclaration() && !f.isIntrinsic())
            symbols[f.getName().str()] = reinterpret_cast<void*>(&releaseNothing);
    std::vector<std::string> names;
    for (size_t k = 0; k < trees.size(); ++k)
        names.push_back(
            arg_linker.getFirstFuncWithName("t" + std::to_string(k))->signature.mangledName());
    JITOracle oracle(std::move(m.context), std::move(m.module), symbols);

    size_t failures = 0;
    for (size_t k = 0; k < trees.size() && failures < 10; ++k)
    {
        const Tree& tree = trees[k];
        const std::string name = "t" + std::to_string(k);
        const std::string what = name + ": " + typeText(tree.kind) + " " + tree.with_args +
                                 "\nwith literals: " + tree.with_literals;

        VMState state;
        state.argument_stack = argumentValues(tree.args);
        const ValueRef interpreted_tuple = arg_linker.getFirstFuncWithName(name)->invoke(state);
        const std::vector<uint8_t> interpreted =
            bytesOf(static_cast<const TupleValue&>(*interpreted_tuple).elements[0], tree.kind);

        alignas(32) uint8_t result[64] = {};
        call(oracle.lookup<void*>(names[k]), result, tree.args);

        std::string failure;
        const ValueRef folded_value =
            foldedValue(*literal_linker.getFirstFuncWithName(name), failure);
        std::vector<uint8_t> folded;
        if (folded_value.nonNull())
            folded = bytesOf(folded_value, tree.kind);

        if (!failure.empty())
            ADD_FAILURE() << what << "\n" << failure;
        else if (!sameBits(tree.kind, interpreted.data(), result) ||
                 !sameBits(tree.kind, interpreted.data(), folded.data()))
            ADD_FAILURE() << what << "\ninterpreted " << describe(tree.kind, interpreted.data())
                          << ", compiled " << describe(tree.kind, result) << ", folded "
                          << describe(tree.kind, folded.data());
        else
            continue;
        ++failures;
    }
    EXPECT_EQ(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Halves, FoldingAgreement, ::testing::Values(0, 1));

} // namespace
