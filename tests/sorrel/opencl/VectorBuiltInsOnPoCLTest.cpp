// dot, min and max over 10^4 random pairs of vectors of four floats and of four doubles on
// PoCL: the device gives the interpreter's bits for the dot product summed in lane order as C
// writes it, x.s0 * y.s0 + x.s1 * y.s1 + x.s2 * y.s2 + x.s3 * y.s3 (the chain path of the
// compiled code), and for fmin and fmax. OpenCL C's own dot() is not that sum on PoCL (it
// differs in the last bits for about one pair in ten), so it is not what these lanes are
// compared with. The lanes are finite: for a NaN second operand fmin and fmax answer the first,
// where the interpretation and the compiled code answer the NaN.
#include "sorrel/ast/VMState.h"
#include "sorrel/builtins/VectorBuiltIns.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/RealValues.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace Sorrel;
using SorrelTest::realOf;
using SorrelTest::realValue;

namespace
{

template <class Real> ValueRef vectorFor(const Real* lanes)
{
    std::vector<ValueRef> e;
    for (int i = 0; i < 4; ++i)
        e.push_back(realValue(lanes[i]));
    return new VectorValue(e);
}

// The built-in's answer for the two vectors.
ValueRef interpret(BuiltInFunctionImpl& impl, const ValueRef& a, const ValueRef& b)
{
    VMState state;
    state.argument_stack = {a, b};
    state.func_args_start.push_back(0);
    return impl.invoke(state);
}

template <class Real> void checkOnDevice(const std::string& type)
{
    SCOPED_TRACE(type);
    const TypeRef real = std::is_same_v<Real, float> ? TypeRef(new Float()) : TypeRef(new Double());
    const RefPtr<VectorType> v4 = new VectorType(real, 4);
    DotProductBuiltInFunc dot(v4);
    VectorMinBuiltInFunc min(v4);
    VectorMaxBuiltInFunc max(v4);

    constexpr size_t count = 10000;
    std::mt19937_64 rng(type.size());
    std::uniform_real_distribution<Real> unit(Real(1), Real(2));
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::vector<Real> a(4 * count), b(4 * count);
    for (Real& x : a)
        x = std::ldexp(unit(rng), exponent(rng)) * (rng() % 2 ? 1 : -1);
    for (Real& x : b)
        x = std::ldexp(unit(rng), exponent(rng)) * (rng() % 2 ? 1 : -1);

    const std::string t4 = type + "4";
    const std::string source = "__kernel void vectors(__global const " + type +
                               "* a, __global const " + type + "* b, __global " + type +
                               "* d, __global " + type + "* lo, __global " + type +
                               "* hi)\n{\n"
                               "\tconst size_t i = get_global_id(0);\n"
                               "\tconst " +
                               t4 +
                               " x = vload4(i, a);\n"
                               "\tconst " +
                               t4 +
                               " y = vload4(i, b);\n"
                               "\td[i] = x.s0 * y.s0 + x.s1 * y.s1 + x.s2 * y.s2 + x.s3 * y.s3;\n"
                               "\tvstore4(fmin(x, y), i, lo);\n"
                               "\tvstore4(fmax(x, y), i, hi);\n}\n";
    std::vector<Real> d(count), lo(4 * count), hi(4 * count);
    OpenCLCRunner::Program program(source);
    program.run("vectors", count,
                {OpenCLCRunner::input(a), OpenCLCRunner::input(b), OpenCLCRunner::output(d),
                 OpenCLCRunner::output(lo), OpenCLCRunner::output(hi)});

    size_t failures = 0;
    for (size_t i = 0; i < count && failures < 10; ++i)
    {
        const ValueRef x = vectorFor(&a[4 * i]);
        const ValueRef y = vectorFor(&b[4 * i]);
        const Real expected_dot = realOf<Real>(interpret(dot, x, y));
        bool same = std::memcmp(&expected_dot, &d[i], sizeof(Real)) == 0;
        const ValueRef expected_min = interpret(min, x, y);
        const ValueRef expected_max = interpret(max, x, y);
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const Real m =
                realOf<Real>(static_cast<const VectorValue&>(*expected_min).elements[lane]);
            const Real n =
                realOf<Real>(static_cast<const VectorValue&>(*expected_max).elements[lane]);
            same = same && std::memcmp(&m, &lo[4 * i + lane], sizeof(Real)) == 0 &&
                   std::memcmp(&n, &hi[4 * i + lane], sizeof(Real)) == 0;
        }
        if (!same)
        {
            ++failures;
            ADD_FAILURE() << "pair " << i << ": dot interpreted " << expected_dot << ", on PoCL "
                          << d[i];
        }
    }
    EXPECT_EQ(failures, 0u);
}

TEST(VectorBuiltInsOnPoCL, DotMinAndMaxGiveTheInterpretersBits)
{
    checkOnDevice<float>("float");
    if (OpenCLCRunner::deviceHasDoubles())
        checkOnDevice<double>("double");
}

} // namespace
