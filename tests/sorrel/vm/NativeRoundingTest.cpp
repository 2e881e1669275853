// A machine's native code rounds every floating-point operation as folding and interpretation
// do, although this processor has fused multiply-add: a * b + c, a * b - c * d and a four-term
// sum over 10^4 random float and double arguments, half of them chosen so that a fused
// operation gives other bits; the optimised module holds no fused multiply-add and no fast-math
// flag.
#include "sorrel/ast/VMState.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/RealValues.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/vm/MachineTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Sorrel;
using namespace TypeBuilders;
using MachineTest::programArgs;
using MachineTest::sig;

namespace
{

constexpr size_t num_arguments = 10000;

template <class Real> bool sameBits(Real a, Real b)
{
    return std::memcmp(&a, &b, sizeof(Real)) == 0;
}

// The three programs, their separately rounded value in C++ (compiled without contraction) and
// the value a fused multiply-add would give instead.
struct Program
{
    const char* name;
    const char* body;
};
const Program programs[] = {{"a * b + c", "a * b + c"},
                            {"a * b - c * d", "a * b - c * d"},
                            {"four-term sum", "a + b + c + d"}};

template <class Real> Real separately(int program, Real a, Real b, Real c, Real d)
{
    switch (program)
    {
    case 0:
        return a * b + c;
    case 1:
    {
        const Real ab = a * b;
        const Real cd = c * d;
        return ab - cd;
    }
    default:
        return ((a + b) + c) + d;
    }
}

template <class Real> Real fused(int program, Real a, Real b, Real c, Real d)
{
    switch (program)
    {
    case 0:
        return std::fma(a, b, c);
    case 1:
        return std::fma(a, b, -(c * d));
    default:
        // No multiply to fuse; a reordered sum differs instead.
        return (a + (b + c)) + d;
    }
}

// Arguments of which half make the fused or reordered result differ: the product cancelled by
// the next term (its rounding error is all that a fused operation keeps), or a sum whose middle
// terms cancel; the rest random.
template <class Real> std::vector<std::array<Real, 4>> argumentsFor(int program, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<Real> unit(Real(1), Real(2));
    std::uniform_int_distribution<int> exponent(-20, 20);
    auto draw = [&] { return std::ldexp(unit(random), exponent(random)) * (random() % 2 ? 1 : -1); };
    std::vector<std::array<Real, 4>> args(num_arguments);
    for (size_t i = 0; i < num_arguments; ++i)
    {
        std::array<Real, 4>& x = args[i];
        x = {draw(), draw(), draw(), draw()};
        if (i % 2 == 0)
        {
            if (program == 0)
                x[2] = -(x[0] * x[1]);
            else if (program == 1)
            {
                x[2] = x[0];
                x[3] = x[1] * (Real(1) + std::numeric_limits<Real>::epsilon());
            }
            else
            {
                x[1] = std::ldexp(Real(1), 60) * (random() % 2 ? 1 : -1);
                x[2] = -x[1];
            }
        }
    }
    return args;
}

template <class Real> void checkRounding(const std::string& type)
{
    for (int program = 0; program < 3; ++program)
    {
        SCOPED_TRACE(type + ": " + programs[program].name);
        const bool three = program == 0;
        const std::string source = "def f(" + type + " a, " + type + " b, " + type + " c" +
                                   (three ? "" : ", " + type + " d") + ") " + type + " : " +
                                   programs[program].body;
        const TypeRef t = type == "float" ? floatT() : doubleT();
        const std::vector<TypeRef> params(three ? 3 : 4, t);
        VirtualMachine vm(programArgs({source}, {sig("f", params)}));
        LLVMTestSupport::expectNoContraction(*vm.getModule());
        void* native = vm.getJittedFunction(sig("f", params));
        FunctionDefinition& f = *vm.findMatchingFunction(sig("f", params));

        const std::vector<std::array<Real, 4>> args = argumentsFor<Real>(program, 40 + program);
        size_t fused_differs = 0;
        size_t native_equal = 0;
        size_t interpreted_equal = 0;
        for (const std::array<Real, 4>& x : args)
        {
            const Real expected = separately(program, x[0], x[1], x[2], x[3]);
            fused_differs += !sameBits(fused(program, x[0], x[1], x[2], x[3]), expected);
            const Real got =
                three ? reinterpret_cast<Real (*)(Real, Real, Real)>(native)(x[0], x[1], x[2])
                      : reinterpret_cast<Real (*)(Real, Real, Real, Real)>(native)(x[0], x[1],
                                                                                    x[2], x[3]);
            native_equal += sameBits(got, expected);
            VMState state;
            for (size_t i = 0; i < params.size(); ++i)
                state.argument_stack.push_back(SorrelTest::realValue(x[i]));
            interpreted_equal += sameBits(SorrelTest::realOf<Real>(f.invoke(state)), expected);
        }
        // The arguments catch a fused or reordered evaluation.
        EXPECT_GT(fused_differs, num_arguments / 3);
        EXPECT_EQ(native_equal, num_arguments);
        EXPECT_EQ(interpreted_equal, num_arguments);
    }
}

TEST(NativeRounding, EveryOperationRoundsAsInterpreted)
{
    __builtin_cpu_init();
    // The processor could fuse: a fused result would show.
    EXPECT_TRUE(__builtin_cpu_supports("fma"));
    checkRounding<float>("float");
    checkRounding<double>("double");
}

} // namespace
