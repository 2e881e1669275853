// The OpenCL C texts of the scalar literals, run on PoCL: each literal's device value has the
// bits of its interpreted value (NaN tested as NaN), the infinities and the extreme integers
// included.
#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/CharLiteral.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Sorrel;

namespace
{

// T picks the value class of an unchecked cast, so it has to fit the literal: float, double, or an
// integer type for an IntLiteral.
template <class T> T interpreted(ASTNode& literal)
{
    VMState state;
    const ValueRef v = literal.exec(state);
    if constexpr (std::is_same_v<T, float>)
        return static_cast<const FloatValue&>(*v).value;
    else if constexpr (std::is_same_v<T, double>)
        return static_cast<const DoubleValue&>(*v).value;
    else
        return static_cast<T>(static_cast<const IntValue&>(*v).value);
}

// Comparing bytes tells -0.0 from 0.0, which == would call equal.
template <class T> bool sameBits(T a, T b)
{
    // A NaN has many bit patterns, and the device may give another one than the interpreter, so
    // any two NaNs match.
    if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(a) && std::isnan(b))
            return true;
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST(LiteralsOnPoCL, DeviceValuesAreTheInterpretedValues)
{
    const SourceLocation at;
    const float finf = std::numeric_limits<float>::infinity();
    const double dinf = std::numeric_limits<double>::infinity();
    // 0.1f has no exact binary form, so its text needs enough digits to round back to the same
    // bits. 1.0e-45f becomes the smallest subnormal, which is lost if subnormals are flushed to
    // zero.
    std::vector<ASTNodeRef> floats = {
        new FloatLiteral(0.1f, at),     new FloatLiteral(-3.0e38f, at),
        new FloatLiteral(1.0e-45f, at), new FloatLiteral(std::nanf(""), at),
        new FloatLiteral(finf, at),     new FloatLiteral(-finf, at),
        new FloatLiteral(2.0f, at),     new FloatLiteral(-0.0f, at)};
    // -1.0e300 is beyond float's range and 5.0e-324 is the smallest subnormal double, so a text
    // read as float would lose both.
    std::vector<ASTNodeRef> doubles = {
        new DoubleLiteral(0.1, at),      new DoubleLiteral(-1.0e300, at),
        new DoubleLiteral(5.0e-324, at), new DoubleLiteral(std::nan(""), at),
        new DoubleLiteral(dinf, at),     new DoubleLiteral(-dinf, at),
        new DoubleLiteral(2.0, at),      new DoubleLiteral(-0.0, at)};
    // INT64_MIN cannot be written as a minus sign before its decimal digits, since
    // 9223372036854775808 does not fit a long. The 64-bit unsigned literal made from -1 has all
    // bits set and reads back from a long as -1, while the 32-bit unsigned 4294967295 has to widen
    // to that positive number. The quote and the backslash need escapes in a C character literal.
    std::vector<ASTNodeRef> longs = {new IntLiteral(INT64_MIN, 64, true, at),
                                     new IntLiteral(INT64_MAX, 64, true, at),
                                     new IntLiteral(-1, 64, false, at),
                                     new IntLiteral(-2147483648LL, 32, true, at),
                                     new IntLiteral(4294967295LL, 32, false, at),
                                     new IntLiteral(-7, 16, true, at),
                                     new CharLiteral("'", at),
                                     new CharLiteral("\\", at),
                                     new CharLiteral("\x7F", at)};

    EmitOpenCLCodeParams params;
    // Decides three things that have to agree: the kernel's third parameter, the statements that
    // write to it, and the third argument of the run.
    const bool with_doubles = OpenCLCRunner::deviceHasDoubles();
    std::string source = "__kernel void literals(__global float* f, __global long* l" +
                         std::string(with_doubles ? ", __global double* d" : "") + ")\n{\n";
    // Literal i goes to slot i, which is how the checks below find its device value.
    for (size_t i = 0; i < floats.size(); ++i)
        source += "\tf[" + std::to_string(i) + "] = " + floats[i]->emitOpenCLC(params) + ";\n";
    for (size_t i = 0; i < longs.size(); ++i)
        source += "\tl[" + std::to_string(i) + "] = " + longs[i]->emitOpenCLC(params) + ";\n";
    // A device without cl_khr_fp64 may refuse to build a program that mentions double.
    if (with_doubles)
        for (size_t i = 0; i < doubles.size(); ++i)
            source += "\td[" + std::to_string(i) + "] = " + doubles[i]->emitOpenCLC(params) + ";\n";
    source += "}\n";

    OpenCLCRunner::Program program(source);
    std::vector<float> f(floats.size());
    std::vector<int64_t> l(longs.size());
    std::vector<double> d(doubles.size());
    // Arguments are bound by position, so f, l and then d follow the kernel's parameter list.
    std::vector<OpenCLCRunner::KernelArg> args = {OpenCLCRunner::output(f),
                                                  OpenCLCRunner::output(l)};
    if (with_doubles)
        args.push_back(OpenCLCRunner::output(d));
    program.run("literals", 1, args);

    for (size_t i = 0; i < floats.size(); ++i)
        EXPECT_TRUE(sameBits(f[i], interpreted<float>(*floats[i]))) << floats[i]->sourceString();
    // The unsigned and narrow integers as the device's long holds them: their values, widened.
    for (size_t i = 0; i < longs.size(); ++i)
    {
        // interpreted casts to IntValue, so a character is compared with its byte instead. All
        // three are ASCII, up to 0x7F, so it does not matter whether char is signed.
        if (longs[i]->node_type == NodeType::CharLiteral)
        {
            EXPECT_EQ(l[i], static_cast<const CharLiteral&>(*longs[i]).value[0]);
        }
        else
        {
            EXPECT_EQ(l[i], interpreted<int64_t>(*longs[i])) << longs[i]->sourceString();
        }
    }
    if (with_doubles)
    {
        for (size_t i = 0; i < doubles.size(); ++i)
        {
            EXPECT_TRUE(sameBits(d[i], interpreted<double>(*doubles[i])))
                << doubles[i]->sourceString();
        }
    }
}

} // namespace
