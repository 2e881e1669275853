// The runner's programs round every operation as the host does: a * b + c is not contracted
// into one fused operation, and division and square roots are correctly rounded, so that later
// tests may compare device results with interpreted and compiled ones bit for bit.
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace
{

constexpr size_t kCount = 10000;

template <class T> bool sameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Random operands of mixed signs and magnitudes, products and sums of which round.
template <class T> std::vector<T> randoms(std::mt19937& rng)
{
    std::uniform_real_distribution<T> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<T> v(kCount);
    for (T& x : v)
        x = std::ldexp(mantissa(rng), exponent(rng));
    return v;
}

template <class T> void expectSeparatelyRounded(const std::string& type_name)
{
    std::mt19937 rng(1234);
    const std::vector<T> a = randoms<T>(rng), b = randoms<T>(rng), c = randoms<T>(rng);
    const std::string t = type_name;
    OpenCLCRunner::Program program("__kernel void ops(__global const " + t +
                                   "* a, __global const " + t + "* b, __global const " + t +
                                   "* c, __global " + t + "* mad, __global " + t +
                                   "* quotient, __global " + t +
                                   "* root)\n{\n"
                                   "\tconst size_t i = get_global_id(0);\n"
                                   "\tmad[i] = a[i] * b[i] + c[i];\n"
                                   "\tquotient[i] = a[i] / b[i];\n"
                                   "\troot[i] = sqrt(fabs(c[i]));\n"
                                   "}\n");
    std::vector<T> mad(kCount), quotient(kCount), root(kCount);
    program.run("ops", kCount,
                {OpenCLCRunner::input(a), OpenCLCRunner::input(b), OpenCLCRunner::input(c),
                 OpenCLCRunner::output(mad), OpenCLCRunner::output(quotient),
                 OpenCLCRunner::output(root)});
    int mad_mismatches = 0, other_mismatches = 0, fused_differs = 0;
    for (size_t i = 0; i < kCount; ++i)
    {
        // The host rounds the product before the sum (this program compiles with
        // -ffp-contract=off).
        const T product = a[i] * b[i];
        const T expected = product + c[i];
        if (!sameBits(mad[i], expected))
            ++mad_mismatches;
        if (!sameBits(std::fma(a[i], b[i], c[i]), expected))
            ++fused_differs;
        if (!sameBits(quotient[i], a[i] / b[i]) || !sameBits(root[i], std::sqrt(std::fabs(c[i]))))
            ++other_mismatches;
    }
    EXPECT_EQ(mad_mismatches, 0) << type_name;
    EXPECT_EQ(other_mismatches, 0) << type_name;
    // The inputs tell the two apart: a contracting device would fail above.
    EXPECT_GT(fused_differs, static_cast<int>(kCount / 100)) << type_name;
}

TEST(OpenCLCRunner, FloatsAreRoundedAsOnTheHost)
{
    expectSeparatelyRounded<float>("float");
}

TEST(OpenCLCRunner, DoublesAreRoundedAsOnTheHost)
{
    ASSERT_TRUE(OpenCLCRunner::deviceHasDoubles());
    expectSeparatelyRounded<double>("double");
}

TEST(OpenCLCRunner, ProgramsAreHeadedAndBuiltWithoutContraction)
{
    OpenCLCRunner::Program program(
        "__kernel void k(__global int* out, int x) { out[get_global_id(0)] = x; }\n");
    EXPECT_EQ(program.source().rfind("#pragma OPENCL FP_CONTRACT OFF\n", 0), 0u);
    const std::string options = OpenCLCRunner::kBuildOptions;
    EXPECT_NE(options.find("-cl-fp32-correctly-rounded-divide-sqrt"), std::string::npos);
    EXPECT_EQ(options.find("-cl-mad-enable"), std::string::npos);
    EXPECT_EQ(options.find("-cl-fast-relaxed-math"), std::string::npos);
    std::vector<int32_t> out(5, 0);
    program.run("k", out.size(), {OpenCLCRunner::output(out), OpenCLCRunner::scalar(-7)});
    EXPECT_EQ(out, std::vector<int32_t>(5, -7));
}

TEST(OpenCLCRunner, BuildErrorsCarryTheLog)
{
    try
    {
        OpenCLCRunner::Program program("__kernel void k(__global int* out) { out[0] = y; }\n");
        ADD_FAILURE() << "built";
    }
    catch (const std::runtime_error& e)
    {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("clBuildProgram failed with OpenCL error -11:\n", 0), 0u)
            << message;
        EXPECT_NE(message.find("use of undeclared identifier 'y'"), std::string::npos) << message;
    }
}

} // namespace
