// Whole programs of products and sums, a * b + c, a * b - c * d and a dot product of four terms
// written out, in float and double, as one machine's native code and its buildOpenCLCode text on
// PoCL, built as written (the prelude's "#pragma OPENCL FP_CONTRACT OFF" is the only one): over
// 10^4 arguments on which a fused multiply-add differs, every result has the interpreter's
// separately rounded bits. The same text without that pragma does give fused results on the
// device, so the check can fail.
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/ContractionCases.h"
#include "tests/sorrel/FusedMultiplyAddCases.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/RealValues.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

constexpr size_t kArguments = 10000;

// The functions, their arguments (scalars, or vectors of the lanes given) and the operands that
// fill them in order.
struct Form
{
    const char* name;
    std::vector<size_t> lanes;
};

const Form forms[] = {{"madd", {1, 1, 1}}, {"products", {2, 2}}, {"dot4", {4, 4}}};

std::string programOf(const std::string& t)
{
    const std::string v2 = "vector<" + t + ", 2>";
    const std::string v4 = "vector<" + t + ", 4>";
    return "def madd(" + t + " a, " + t + " b, " + t + " c) " + t + " : a * b + c\n" +
           "def products(" + v2 + " x, " + v2 + " y) " + t +
           " : elem(x, 0) * elem(y, 0) - elem(x, 1) * elem(y, 1)\n" + "def dot4(" + v4 + " x, " +
           v4 + " y) " + t +
           " : elem(x, 0) * elem(y, 0) + elem(x, 1) * elem(y, 1) + elem(x, 2) * elem(y, 2) + "
           "elem(x, 3) * elem(y, 3)\n";
}

template <class Real> void checkProductsAndSums(const std::string& type)
{
    SCOPED_TRACE(type);
    // Operand k of call i: the cases' a, b and c in turn, so that each product meets a sum that
    // cancels its rounded value (where fusing leaves the rounding error).
    const std::vector<MultiplyAddCase<Real>> cases = multiplyAddCases<Real>(kArguments * 8, 85);
    std::vector<std::vector<Real>> operands(8, std::vector<Real>(kArguments));
    for (size_t i = 0; i < kArguments; ++i)
        for (size_t k = 0; k < 8; ++k)
        {
            const MultiplyAddCase<Real>& m = cases[i * 8 + k];
            operands[k][i] = k % 3 == 0 ? m.a : k % 3 == 1 ? m.b : m.c;
        }
    // a * b + c over the cases as they are: c is often the negated product.
    for (size_t i = 0; i < kArguments; ++i)
    {
        operands[0][i] = cases[i].a;
        operands[1][i] = cases[i].b;
        operands[2][i] = cases[i].c;
    }
    // products: x = (operand 0, operand 1), y = (operand 2, operand 3); the same product twice
    // in half the calls.
    for (size_t i = 0; i < kArguments; i += 2)
    {
        operands[1][i] = operands[0][i];
        operands[3][i] = operands[2][i];
    }

    ProgramRunner program(programOf(type));
    ProgramRunner::Runs runs;
    std::vector<std::vector<Real>> interpreted;
    for (const Form& form : forms)
    {
        runs.push_back({form.name, {}});
        interpreted.emplace_back();
        for (size_t i = 0; i < kArguments; ++i)
        {
            std::vector<ValueRef> args;
            size_t k = 0;
            for (size_t lanes : form.lanes)
            {
                std::vector<ValueRef> lane_values;
                for (size_t l = 0; l < lanes; ++l)
                    lane_values.push_back(realValue(operands[k++][i]));
                args.push_back(lanes == 1 ? lane_values[0] : new VectorValue(lane_values));
            }
            interpreted.back().push_back(realOf<Real>(program.interpret(form.name, args)));
            runs.back().second.push_back(args);
        }
    }
    const std::vector<std::vector<ValueRef>> native = program.runNative(runs);

    const OpenCLCodeOutput code = program.machine->buildOpenCLCode();
    std::string kernels;
    for (const Form& form : forms)
    {
        kernels += std::string("__kernel void k_") + form.name + "(__global " + type + "* out";
        std::string call = program.function(form.name).signature.mangledName() + "(";
        size_t k = 0;
        for (size_t a = 0; a < form.lanes.size(); ++a)
        {
            call += a > 0 ? ", " : "";
            const size_t lanes = form.lanes[a];
            if (lanes > 1)
                call += "(" + type + std::to_string(lanes) + ")(";
            for (size_t l = 0; l < lanes; ++l, ++k)
            {
                kernels += ", __global const " + type + "* x" + std::to_string(k);
                call += (l > 0 ? ", x" : "x") + std::to_string(k) + "[i]";
            }
            if (lanes > 1)
                call += ")";
        }
        kernels += ")\n{\n\tconst size_t i = get_global_id(0);\n\tout[i] = " + call + ");\n}\n";
    }
    const std::string source = code.type_definitions_text + code.functions_text + kernels;
    EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, "products_" + type + ".cl"));
    const std::string pragma = "#pragma OPENCL FP_CONTRACT OFF\n";
    std::string contracting = source;
    contracting.erase(contracting.find(pragma), pragma.size());
    ASSERT_EQ(contracting.find("FP_CONTRACT"), std::string::npos);

    OpenCLCRunner::Program as_written(source, false);
    OpenCLCRunner::Program without_pragma(contracting, false);
    size_t fused = 0;
    for (size_t f = 0; f < std::size(forms); ++f)
    {
        SCOPED_TRACE(forms[f].name);
        std::vector<OpenCLCRunner::KernelArg> args;
        std::vector<Real> out(kArguments);
        args.push_back(OpenCLCRunner::output(out));
        size_t operand_count = 0;
        for (size_t lanes : forms[f].lanes)
            operand_count += lanes;
        for (size_t k = 0; k < operand_count; ++k)
            args.push_back(OpenCLCRunner::input(operands[k]));
        as_written.run(std::string("k_") + forms[f].name, kArguments, args);
        size_t native_equal = 0;
        size_t device_equal = 0;
        for (size_t i = 0; i < kArguments; ++i)
        {
            native_equal += sameBits(realOf<Real>(native[f][i]), interpreted[f][i]);
            device_equal += sameBits(out[i], interpreted[f][i]);
        }
        EXPECT_EQ(native_equal, kArguments);
        EXPECT_EQ(device_equal, kArguments);

        without_pragma.run(std::string("k_") + forms[f].name, kArguments, args);
        for (size_t i = 0; i < kArguments; ++i)
            fused += !sameBits(out[i], interpreted[f][i]);
    }
    EXPECT_GT(fused, kArguments / 10) << "the device did not contract without the pragma";
}

TEST(ProductsAndSumsOnPoCL, SeparatelyRoundedNativelyAndOnTheDevice)
{
    checkProductsAndSums<float>("float");
    if (OpenCLCRunner::deviceHasDoubles())
        checkProductsAndSums<double>("double");
}

} // namespace
