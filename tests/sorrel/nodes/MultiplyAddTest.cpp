// a * b + c in float and double over 10^4 arguments on which a fused multiply-add would differ:
// interpreted, from the LLJIT oracle, and folded from literal arguments, every result is the
// separately rounded one (the PoCL runs are in opencl/).
#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/FusedMultiplyAddCases.h"
#include "tests/sorrel/RealValues.h"
#include "tests/sorrel/JITOracle.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/nodes/CompiledProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Sorrel;
using SorrelTest::realOf;
using SorrelTest::realValue;

namespace
{

template <class Real> bool sameBits(Real x, Real y)
{
    // Compares bytes, not values: 0 and -0 count as different, and a NaN matches a NaN of the same
    // bits, which == would get the other way round.
    return std::memcmp(&x, &y, sizeof x) == 0;
}

template <class Real> std::string literal(Real x)
{
    // The literal node writes its own source text, which must parse back to the same bits, or the
    // folded path would compute with other arguments than the other two.
    if constexpr (std::is_same_v<Real, float>)
        return FloatLiteral(x, SourceLocation()).sourceString();
    else
        return DoubleLiteral(x, SourceLocation()).sourceString();
}

template <class Real> void checkMultiplyAdd(const char* type)
{
    SCOPED_TRACE(type);
    const auto cases = SorrelTest::multiplyAddCases<Real>(10000, 34);
    const std::string t = type;
    SorrelTest::CompiledProgram p("def f(" + t + " a, " + t + " b, " + t + " c) " + t +
                                  " : a * b + c");
    std::string literals;
    // Case k becomes a function without parameters, k0, k1 and so on, so one compilation folds
    // them all and the loop below finds each by its index.
    for (size_t k = 0; k < cases.size(); ++k)
        literals += "def k" + std::to_string(k) + "() " + t + " : " + literal(cases[k].a) + " * " +
                    literal(cases[k].b) + " + " + literal(cases[k].c) + "\n";
    SorrelTest::CompiledProgram folded(literals);

    LLVMTestSupport::TestModule m(LLVMTestSupport::PointerMode::Typed);
    RuntimeFunctionSet runtime;
    int64_t heap_allocations = 0;
    p.linker.buildLLVMCode(*m.module, m.module->getDataLayout(), runtime, &heap_allocations, false);
    // Verified here because the module is moved into the oracle two statements later; m holds
    // neither context nor module after that.
    ASSERT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
    const std::string name = p.function("f").signature.mangledName();
    JITOracle oracle(std::move(m.context), std::move(m.module));
    auto compiled = oracle.lookup<Real (*)(Real, Real, Real)>(name);

    size_t differ_from_fma = 0;
    size_t failures = 0;
    // Stops after ten failures, which also leaves differ_from_fma counted over only the cases
    // visited.
    for (size_t k = 0; k < cases.size() && failures < 10; ++k)
    {
        const auto& c = cases[k];
        // The host compiler must not contract this expression: a fused result would equal std::fma
        // below, and differ_from_fma would stay 0.
        const Real expected = c.a * c.b + c.c;
        differ_from_fma += !sameBits(expected, std::fma(c.a, c.b, c.c));
        const Real interpreted =
            realOf<Real>(p.interpret("f", {realValue(c.a), realValue(c.b), realValue(c.c)}));
        const FunctionDefinition& k_def = folded.function("k" + std::to_string(k));
        // Without this check an unfolded body would still interpret to the right value, and the
        // folding path would go untested. A failure returns from this helper only, so the caller
        // still goes on to the next type.
        ASSERT_TRUE(k_def.body->node_type == NodeType::FloatLiteral ||
                    k_def.body->node_type == NodeType::DoubleLiteral)
            << k_def.body->sourceString();
        const Real folded_value = realOf<Real>(folded.interpret("k" + std::to_string(k)));
        const Real jit = compiled(c.a, c.b, c.c);
        if (!sameBits(interpreted, expected) || !sameBits(jit, expected) ||
            !sameBits(folded_value, expected))
        {
            ++failures;
            ADD_FAILURE() << c.a << " * " << c.b << " + " << c.c << ": separately rounded "
                          << expected << ", interpreted " << interpreted << ", compiled " << jit
                          << ", folded " << folded_value;
        }
    }
    EXPECT_EQ(failures, 0u);
    // The cases tell the two apart: a fused result on any path would have failed.
    EXPECT_GT(differ_from_fma, cases.size() / 3);
}

TEST(MultiplyAdd, RoundedTwiceInterpretedCompiledAndFolded)
{
    checkMultiplyAdd<float>("float");
    checkMultiplyAdd<double>("double");
}

} // namespace
