// Real division on PoCL rounds as everywhere else: the OpenCL C of a / b and a / b + c * d gives
// the correctly rounded, separately rounded results over 10^4 random float and double arguments
// (built with correctly rounded division; the other three ways are nodes/DivisionTest.cpp).
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/DivisionCases.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

template <class Real> void checkOnPoCL(const std::string& type)
{
    SCOPED_TRACE(type);
    const DivisionCase<Real> c(type);
    ProgramRunner p(c.source);
    const OpenCLCodeOutput code = p.machine->buildOpenCLCode();
    const std::string in = "__global const " + type + "* ";
    const std::string source =
        code.type_definitions_text + code.functions_text + "__kernel void division(" + in +
        "a, " + in + "b, " + in +
        "c, " + in + "d, __global " + type + "* q, __global " + type +
        "* r)\n{\n\tconst size_t i = get_global_id(0);\n\tq[i] = " +
        p.function("q").signature.mangledName() + "(a[i], b[i]);\n\tr[i] = " +
        p.function("r").signature.mangledName() + "(a[i], b[i], c[i], d[i]);\n}\n";
    // Contraction is off by the prelude's pragma.
    OpenCLCRunner::Program program(source, false);
    std::vector<Real> q(kDivisionArguments);
    std::vector<Real> r(kDivisionArguments);
    program.run("division", kDivisionArguments,
                {OpenCLCRunner::input(c.a), OpenCLCRunner::input(c.b), OpenCLCRunner::input(c.c),
                 OpenCLCRunner::input(c.d), OpenCLCRunner::output(q), OpenCLCRunner::output(r)});
    size_t equal = 0;
    for (size_t i = 0; i < kDivisionArguments; ++i)
        equal += sameResult(q[i], c.quotient[i]) + sameResult(r[i], c.sum[i]);
    EXPECT_EQ(equal, 2 * kDivisionArguments) << source;
}

TEST(DivisionOnPoCL, QuotientsRoundCorrectly)
{
    checkOnPoCL<float>("float");
    if (OpenCLCRunner::deviceHasDoubles())
        checkOnPoCL<double>("double");
}

} // namespace
