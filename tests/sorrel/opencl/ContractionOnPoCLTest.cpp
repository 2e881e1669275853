// No floating-point contraction across calls on PoCL: the whole program's OpenCL C of
// g(a, b, c) = f(a, b) + c with f(a, b) = a * b, f inlined into g or called, gives the separately
// rounded result over 10^4 random float and double arguments (the other three ways are
// nodes/ContractionTest.cpp).
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/ContractionCases.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

template <class Real> void checkOnPoCL(const std::string& type, bool inline_f)
{
    SCOPED_TRACE(type + (inline_f ? ", inlined" : ", called"));
    const ContractionCase<Real> c(type, inline_f);
    EXPECT_GT(c.fused_differs, kContractionArguments / 10);
    ProgramRunner p(c.source);
    const OpenCLCodeOutput code = p.machine->buildOpenCLCode();
    const std::string source =
        code.type_definitions_text + code.functions_text +
        "__kernel void contraction(__global const " + type +
        "* a, __global const " + type + "* b, __global const " + type + "* c, __global " + type +
        "* out)\n{\n\tconst size_t i = get_global_id(0);\n\tout[i] = " +
        p.function("g").signature.mangledName() + "(a[i], b[i], c[i]);\n}\n";
    // Contraction is off by the prelude's pragma alone.
    OpenCLCRunner::Program program(source, false);
    std::vector<Real> out(kContractionArguments);
    program.run("contraction", kContractionArguments,
                {OpenCLCRunner::input(c.a), OpenCLCRunner::input(c.b), OpenCLCRunner::input(c.c),
                 OpenCLCRunner::output(out)});
    size_t equal = 0;
    for (size_t i = 0; i < kContractionArguments; ++i)
        equal += sameBits(out[i], c.expected[i]);
    EXPECT_EQ(equal, kContractionArguments) << source;
}

TEST(ContractionOnPoCL, ProductsAcrossCallsRoundTwice)
{
    for (bool inline_f : {true, false})
    {
        checkOnPoCL<float>("float", inline_f);
        if (OpenCLCRunner::deviceHasDoubles())
            checkOnPoCL<double>("double", inline_f);
    }
}

} // namespace
