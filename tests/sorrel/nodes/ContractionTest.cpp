// No floating-point contraction across calls, interpreted, compiled through the LLJIT oracle and
// folded from literal arguments (the same on PoCL is opencl/ContractionOnPoCLTest.cpp): over 10^4
// random arguments each gives the bits of the separately rounded product and sum, whether f is
// inlined into g or called; the compiled code carries no fast-math flag, on its arithmetic or on
// its calls, and no fused multiply-add.
#include "sorrel/nodes/FunctionDefinition.h"
#include "tests/sorrel/ContractionCases.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/RealValues.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

template <class Real> void checkContraction(const std::string& type, bool inline_f)
{
    SCOPED_TRACE(type + (inline_f ? ", inlined" : ", called"));
    const ContractionCase<Real> c(type, inline_f);
    EXPECT_GT(c.fused_differs, kContractionArguments / 10);

    ProgramRunner p(c.source);
    FunctionDefinition& g = p.function("g");
    EXPECT_EQ(g.body->sourceString().find("f("), inline_f ? std::string::npos : 1u)
        << g.body->sourceString();

    std::vector<std::vector<ValueRef>> args;
    size_t interpreted = 0;
    for (size_t i = 0; i < kContractionArguments; ++i)
    {
        args.push_back({realValue(c.a[i]), realValue(c.b[i]), realValue(c.c[i])});
        interpreted += sameBits(realOf<Real>(p.interpret("g", args.back())), c.expected[i]);
    }
    EXPECT_EQ(interpreted, kContractionArguments);

    BuiltInTest::CompiledBuiltIns built(LLVMTestSupport::PointerMode::Typed);
    p.buildInto(built);
    LLVMTestSupport::expectNoContraction(built.module());
    const std::vector<ValueRef> results =
        p.runCompiled(LLVMTestSupport::PointerMode::Typed, "g", args);
    size_t compiled = 0;
    for (size_t i = 0; i < kContractionArguments; ++i)
        compiled += sameBits(realOf<Real>(results[i]), c.expected[i]);
    EXPECT_EQ(compiled, kContractionArguments);

    // Folded: one function per argument triple, whose body is the call with literal arguments.
    std::string source = c.source + "\n";
    for (size_t i = 0; i < kContractionArguments; ++i)
    {
        source += "def k" + std::to_string(i) + "() " + type + " : g(";
        for (size_t j = 0; j < 3; ++j)
            source += (j > 0 ? ", " : "") + literalText(args[i][j], g.parameters[j].type);
        source += ")\n";
    }
    ProgramRunner folded(source);
    size_t folded_equal = 0;
    for (size_t i = 0; i < kContractionArguments; ++i)
    {
        const std::string k = "k" + std::to_string(i);
        const ASTNode& body = *folded.function(k).body;
        folded_equal += (body.node_type == NodeType::FloatLiteral ||
                         body.node_type == NodeType::DoubleLiteral) &&
                        sameBits(realOf<Real>(folded.interpret(k, {})), c.expected[i]);
    }
    EXPECT_EQ(folded_equal, kContractionArguments);
}

TEST(Contraction, ProductsAcrossCallsRoundTwice)
{
    for (bool inline_f : {true, false})
    {
        checkContraction<float>("float", inline_f);
        checkContraction<double>("double", inline_f);
    }
}

} // namespace
