// The 10^4 expression trees of the folding agreement test (nodes/), over their arguments, in two
// batched OpenCL C programs on PoCL: every tree's device value is the interpreter's, bit for bit
// (any NaN equal to any NaN). The interpreter's values are in turn those of the LLJIT oracle and
// of folding there.
//
// The one difference allowed: signed integer overflow is undefined in OpenCL C, which the text
// of the operators leaves as C writes it; a tree in which a signed 32- or 64-bit +, -, *,
// negation or left shift overflows may give another value on the device. Such trees are found
// by interpreting each operator's operands in the tree of literals and computing the exact
// result; their differences are counted, any other difference fails.
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/AdditionExpression.h"
#include "sorrel/nodes/BinaryBitwiseExpression.h"
#include "sorrel/nodes/BinaryBooleanExpr.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/ComparisonExpression.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/IfExpression.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/LogicalNegationExpr.h"
#include "sorrel/nodes/MulExpression.h"
#include "sorrel/nodes/SubtractionExpression.h"
#include "sorrel/nodes/TupleLiteral.h"
#include "sorrel/nodes/UnaryMinusExpression.h"
#include "sorrel/nodes/VectorLiteral.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/ExpressionTrees.h"
#include "tests/sorrel/PassDriver.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Sorrel;
using namespace ExpressionTrees;

namespace
{

// Whether the exact result of a signed operation lies outside its width.
bool overflows(__int128 exact, int bits)
{
    const __int128 max = (__int128(1) << (bits - 1)) - 1;
    return exact > max || exact < -max - 1;
}

// The signed 32- or 64-bit width of a type (of a vector's lanes), or 0 for any other type.
int signedWidth(const TypeRef& t)
{
    if (t.isNull())
        return 0;
    const Type* lane = t.getPointer();
    if (t->type_code == TypeCode::Vector)
        lane = static_cast<const VectorType&>(*t).elem_type.getPointer();
    if (lane->type_code != TypeCode::Int)
        return 0;
    const Int& i = static_cast<const Int&>(*lane);
    return i.is_signed && i.num_bits >= 32 ? i.num_bits : 0;
}

// The integer lanes of a value (one for a scalar).
std::vector<int64_t> lanesOf(const ValueRef& v)
{
    if (v->kind == VectorValue::KIND)
    {
        std::vector<int64_t> lanes;
        for (const ValueRef& e : static_cast<const VectorValue&>(*v).elements)
            lanes.push_back(static_cast<const IntValue&>(*e).value);
        return lanes;
    }
    return {static_cast<const IntValue&>(*v).value};
}

// Whether a signed +, -, *, negation or left shift anywhere in the tree of literals overflows,
// branches not taken included.
bool hasSignedOverflow(ASTNode& node)
{
    auto children = [&](std::initializer_list<ASTNode*> nodes)
    {
        for (ASTNode* n : nodes)
            if (hasSignedOverflow(*n))
                return true;
        return false;
    };
    VMState state;
    const int bits = signedWidth(node.type());
    auto binary = [&](ASTNode& a, ASTNode& b, auto exact)
    {
        if (children({&a, &b}))
            return true;
        if (bits == 0)
            return false;
        const std::vector<int64_t> x = lanesOf(a.exec(state));
        const std::vector<int64_t> y = lanesOf(b.exec(state));
        for (size_t i = 0; i < x.size(); ++i)
            if (exact(x[i], y[y.size() == 1 ? 0 : i]))
                return true;
        return false;
    };
    switch (node.node_type)
    {
    case NodeType::AdditionExpression:
    {
        auto& n = static_cast<AdditionExpression&>(node);
        return binary(*n.a, *n.b,
                      [&](int64_t x, int64_t y) { return overflows(__int128(x) + y, bits); });
    }
    case NodeType::SubtractionExpression:
    {
        auto& n = static_cast<SubtractionExpression&>(node);
        return binary(*n.a, *n.b,
                      [&](int64_t x, int64_t y) { return overflows(__int128(x) - y, bits); });
    }
    case NodeType::MulExpression:
    {
        auto& n = static_cast<MulExpression&>(node);
        // A scalar times a vector: the lanes are the second operand's.
        if (n.a->type()->type_code != TypeCode::Vector &&
            n.b->type()->type_code == TypeCode::Vector)
            return binary(*n.b, *n.a,
                          [&](int64_t x, int64_t y) { return overflows(__int128(x) * y, bits); });
        return binary(*n.a, *n.b,
                      [&](int64_t x, int64_t y) { return overflows(__int128(x) * y, bits); });
    }
    case NodeType::BinaryBitwiseExpression:
    {
        auto& n = static_cast<BinaryBitwiseExpression&>(node);
        if (n.op != BinaryBitwiseExpression::LEFT_SHIFT)
            return children({n.a.getPointer(), n.b.getPointer()});
        // C leaves the left shift of a negative value undefined too.
        return binary(*n.a, *n.b,
                      [&](int64_t x, int64_t y)
                      { return x < 0 || overflows(__int128(x) << y, bits); });
    }
    case NodeType::UnaryMinusExpression:
    {
        auto& n = static_cast<UnaryMinusExpression&>(node);
        if (hasSignedOverflow(*n.expr))
            return true;
        if (bits == 0)
            return false;
        for (int64_t x : lanesOf(n.expr->exec(state)))
            if (overflows(-__int128(x), bits))
                return true;
        return false;
    }
    case NodeType::ComparisonExpression:
    {
        auto& n = static_cast<ComparisonExpression&>(node);
        return children({n.a.getPointer(), n.b.getPointer()});
    }
    case NodeType::BinaryBooleanExpr:
    {
        auto& n = static_cast<BinaryBooleanExpr&>(node);
        return children({n.a.getPointer(), n.b.getPointer()});
    }
    case NodeType::LogicalNegationExpr:
        return hasSignedOverflow(*static_cast<LogicalNegationExpr&>(node).expr);
    case NodeType::IfExpression:
    {
        auto& n = static_cast<IfExpression&>(node);
        return children(
            {n.condition.getPointer(), n.then_expr.getPointer(), n.else_expr.getPointer()});
    }
    case NodeType::VectorLiteral:
    case NodeType::TupleLiteral:
    {
        const std::vector<ASTNodeRef>& elements = node.node_type == NodeType::VectorLiteral
                                                      ? static_cast<VectorLiteral&>(node).elements
                                                      : static_cast<TupleLiteral&>(node).elements;
        for (const ASTNodeRef& e : elements)
            if (hasSignedOverflow(*e))
                return true;
        return false;
    }
    default:
        return false;
    }
}

// The trees in two halves, a batched program each, so that each test takes half the time.
class FoldingAgreementOnPoCL : public ::testing::TestWithParam<int>
{
};

TEST_P(FoldingAgreementOnPoCL, TreesOnTheDeviceGiveTheInterpretersBits)
{
    const std::vector<Tree> all = generate(10000, 20261219);
    const size_t half = all.size() / 2;
    const std::vector<Tree> trees(all.begin() + GetParam() * half,
                                  all.begin() + (GetParam() + 1) * half);

    SorrelTest::Compilation with_args;
    Linker linker(false);
    SorrelTest::Compilation with_literals;
    Linker literals(false);
    try
    {
        linker.addTopLevelDefs(with_args.parse(compactProgram(trees)).root->top_level_defs);
        PassDriver::runPasses(linker);
        // Parsed only: its operators are interpreted one by one.
        literals.addTopLevelDefs(with_literals.parse(literalProgram(trees)).root->top_level_defs);
    }
    catch (const BaseException& e)
    {
        FAIL() << e.what();
    }

    // Each tree's OpenCL C, as its function's body writes it, stands in a block of its own in a
    // kernel, after declarations of the function's parameters (PoCL's kernel compiler takes a
    // minute over ten thousand functions under the sanitizers; the text of functions is the
    // other tests'). A kernel holds 1000 trees; one work item runs them in turn; each result
    // takes 32 bytes.
    constexpr size_t trees_per_kernel = 1000;
    EmitOpenCLCodeParams params;
    std::string kernels;
    std::vector<Args> inputs;
    std::vector<std::vector<uint8_t>> expected;
    for (size_t k = 0; k < trees.size(); ++k)
    {
        const Tree& tree = trees[k];
        FunctionDefinition& def = *linker.getFirstFuncWithName("t" + std::to_string(k));
        inputs.push_back(tree.args);
        VMState state;
        state.argument_stack = compactArgumentValues(tree);
        const ValueRef result = def.invoke(state);
        expected.push_back(bytesOf(static_cast<const TupleValue&>(*result).elements[0], tree.kind));

        if (k % trees_per_kernel == 0)
            kernels += std::string(k > 0 ? "}\n" : "") + "__kernel void trees_" +
                       std::to_string(k / trees_per_kernel) +
                       "(__global const Args* in, __global uchar* out)\n{\n";
        // The tree: the first element of the body's tuple literal.
        ASTNode& expression = *static_cast<const TupleLiteral&>(*def.body).elements[0];
        params.blocks.push_back("");
        const std::string value = expression.emitOpenCLC(params);
        std::string block = compactOpenCLParameters(tree, "(in + " + std::to_string(k) + ")") +
                            params.blocks.back();
        params.blocks.pop_back();
        const std::string at = "out + " + std::to_string(32 * k);
        if (tree.kind == Kind::Bool)
            block += "*(" + at + ") = " + value + " ? 1 : 0;\n";
        else
            block += "*((__global " + expression.type()->OpenCLCType() + "*)(" + at +
                     ")) = " + value + ";\n";
        kernels += "\t{\n";
        StringUtils::appendTabbed(kernels, block, 2);
        kernels += "\t}\n";
    }
    kernels += "}\n";
    std::string source = openCLArgsStructure();
    for (const TypeRef& t : params.tuple_types)
        source += static_cast<const TupleType&>(*t).OpenCLCDefinition(false);
    source += params.file_scope_code + kernels;

    OpenCLCRunner::Program program(source);
    std::vector<uint8_t> out(32 * trees.size());
    for (size_t kernel = 0; kernel * trees_per_kernel < trees.size(); ++kernel)
        program.run("trees_" + std::to_string(kernel), 1,
                    {OpenCLCRunner::input(inputs), OpenCLCRunner::output(out)});

    size_t failures = 0;
    size_t overflow_differences = 0;
    for (size_t k = 0; k < trees.size() && failures < 10; ++k)
    {
        const Tree& tree = trees[k];
        if (sameBits(tree.kind, expected[k].data(), out.data() + 32 * k))
            continue;
        if (hasSignedOverflow(*literals.getFirstFuncWithName("t" + std::to_string(k))->body))
        {
            ++overflow_differences;
            continue;
        }
        ++failures;
        ADD_FAILURE() << "t" << k << ": " << typeText(tree.kind) << " " << tree.with_args
                      << "\nwith literals: " << tree.with_literals << "\ninterpreted "
                      << describe(tree.kind, expected[k].data()) << ", on PoCL "
                      << describe(tree.kind, out.data() + 32 * k);
    }
    EXPECT_EQ(failures, 0u);
    // How many trees differed where OpenCL C leaves signed overflow undefined.
    RecordProperty("signed_overflow_differences", static_cast<int>(overflow_differences));
}

INSTANTIATE_TEST_SUITE_P(Halves, FoldingAgreementOnPoCL, ::testing::Values(0, 1));

} // namespace
