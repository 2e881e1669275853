// a * b + c in float and double on PoCL, written as OpenCL C by the compiler: over the 10^4
// arguments of the LLJIT and folding test (nodes/), on which a fused multiply-add would differ,
// the device gives the interpreter's separately rounded bits.
#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/FusedMultiplyAddCases.h"
#include "tests/sorrel/RealValues.h"
#include "tests/sorrel/PassDriver.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Sorrel;
using SorrelTest::realOf;
using SorrelTest::realValue;

namespace
{

// The string in type has to name the same type as Real, since it declares the kernel's buffers
// that Real arrays fill.
template <class Real> void checkOnDevice(const std::string& type)
{
    SCOPED_TRACE(type);
    SorrelTest::Compilation compilation;
    Linker linker(false);
    linker.addTopLevelDefs(
        compilation
            .parse("def f(" + type + " a, " + type + " b, " + type + " c) " + type + " : a * b + c")
            .root->top_level_defs);
    PassDriver::runPasses(linker);
    // Looked up after the passes; this one definition is both emitted for the device and
    // interpreted below.
    FunctionDefinition& f = *linker.getFirstFuncWithName("f");
    EmitOpenCLCodeParams params;
    // Emission also fills params.file_scope_code, so it has to come before the source is put
    // together.
    const std::string function = f.emitOpenCLC(params);
    // Work item i computes case i, so the run needs as many work items as there are cases.
    const std::string source =
        params.file_scope_code + function + "__kernel void fma_free(" + "__global const " + type +
        "* a, __global const " + type + "* b, __global const " + type + "* c, __global " + type +
        "* out)\n{\n\tconst size_t i = get_global_id(0);\n\tout[i] = " + f.signature.mangledName() +
        "(a[i], b[i], c[i]);\n}\n";

    const auto cases = SorrelTest::multiplyAddCases<Real>(10000, 34);
    std::vector<Real> a, b, c;
    for (const auto& x : cases)
    {
        a.push_back(x.a);
        b.push_back(x.b);
        c.push_back(x.c);
    }
    std::vector<Real> out(cases.size());
    OpenCLCRunner::Program program(source);
    program.run("fma_free", cases.size(),
                {OpenCLCRunner::input(a), OpenCLCRunner::input(b), OpenCLCRunner::input(c),
                 OpenCLCRunner::output(out)});
    size_t failures = 0;
    // Stops after ten differences, so that a systematic one does not flood the log.
    for (size_t k = 0; k < cases.size() && failures < 10; ++k)
    {
        VMState state;
        state.argument_stack = {realValue(a[k]), realValue(b[k]), realValue(c[k])};
        const Real interpreted = realOf<Real>(f.invoke(state));
        // No tolerance, as fusing may change only the last bits. In float, with a = b = 1 + 2^-12
        // and c = -(1 + 2^-11), the rounded product is 1 + 2^-11 and the sum 0, while a fused
        // operation gives 2^-24.
        if (std::memcmp(&interpreted, &out[k], sizeof(Real)) != 0)
        {
            ++failures;
            ADD_FAILURE() << a[k] << " * " << b[k] << " + " << c[k] << ": interpreted "
                          << interpreted << ", on PoCL " << out[k];
        }
    }
    EXPECT_EQ(failures, 0u);
}

TEST(MultiplyAddOnPoCL, SeparatelyRoundedOnTheDevice)
{
    // Float runs on every device; double needs the device's support, without which its kernel
    // might not build.
    checkOnDevice<float>("float");
    if (OpenCLCRunner::deviceHasDoubles())
        checkOnDevice<double>("double");
}

} // namespace
