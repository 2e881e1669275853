// The ten maths built-ins: the interpretation against the C library's reference results in
// float and double (maths_reference.inc, written by make_maths_reference.py), compiled code equal
// to it bit for bit in both pointer modes, also lane by lane for the vector forms that are never
// folded, the interpretation's refusals, and the intrinsics overloaded on the argument's type.
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/MathsBuiltIns.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using namespace Sorrel;
using namespace TypeBuilders;
using namespace BuiltInTest;
using LLVMTestSupport::PointerMode;

namespace
{

// One call of one built-in with its known answer. The rows feed two tests: EqualsTheCLibrary
// checks the interpretation against the stored result, while CompiledEqualsInterpreted takes just
// the arguments and lets the interpretation supply the expected value. Compiled code is thus tied
// to the C library through the interpretation, so a wrong row shows up in the first test and not
// in the second.
struct ReferenceRow
{
    const char* name;
    int bits;
    // The numbers are kept as bit patterns, so that NaN payloads and the sign of zero survive
    // exactly. A 32-bit row uses the low half of each field, and y is read for "pow" alone.
    uint64_t x;
    uint64_t y;
    uint64_t result;
};

const ReferenceRow reference[] = {
#include "tests/sorrel/builtins/maths_reference.inc"
};

// Builds a fresh implementation for the given type. A name that matches no branch ends up as sign,
// so a further built-in needs its own branch above the last line.
RefPtr<BuiltInFunctionImpl> maths(const std::string& name, const TypeRef& t)
{
    if (name == "pow")
        return new PowBuiltInFunc(t);
    if (name == "sqrt")
        return new SqrtBuiltInFunc(t);
    if (name == "exp")
        return new ExpBuiltInFunc(t);
    if (name == "log")
        return new LogBuiltInFunc(t);
    if (name == "sin")
        return new SinBuiltInFunc(t);
    if (name == "cos")
        return new CosBuiltInFunc(t);
    if (name == "abs")
        return new AbsBuiltInFunc(t);
    if (name == "floor")
        return new FloorBuiltInFunc(t);
    if (name == "ceil")
        return new CeilBuiltInFunc(t);
    return new SignBuiltInFunc(t);
}

// Reinterprets the pattern instead of converting the number: with bits == 32, 0x3FC00000 becomes
// 1.5f. Every width other than 32 is taken as double.
ValueRef real(int bits, uint64_t pattern)
{
    if (bits == 32)
    {
        // Narrowing first picks the low 32 bits by value; copying four bytes straight from the
        // 64-bit pattern would depend on the machine's byte order.
        const uint32_t b = uint32_t(pattern);
        float x;
        std::memcpy(&x, &b, 4);
        return f32(x);
    }
    double x;
    std::memcpy(&x, &pattern, 8);
    return f64(x);
}

std::vector<ValueRef> argsOf(const ReferenceRow& row)
{
    std::vector<ValueRef> args{real(row.bits, row.x)};
    // The name is a C string, so it is wrapped before comparing; a bare == would compare
    // addresses.
    if (std::string(row.name) == "pow")
        args.push_back(real(row.bits, row.y));
    return args;
}

TEST(MathsBuiltInsInterpretation, EqualsTheCLibrary)
{
    // A truncated reference table would let the loop below pass while checking next to nothing, so
    // the row count is checked first.
    ASSERT_GT(sizeof(reference) / sizeof(reference[0]), 400u);
    for (const ReferenceRow& row : reference)
    {
        const std::vector<ValueRef> args = argsOf(row);
        SCOPED_TRACE(std::string(row.name) + " " + describe(*args[0]));
        const RefPtr<BuiltInFunctionImpl> impl =
            maths(row.name, row.bits == 32 ? floatT() : doubleT());
        // The streamed part is evaluated on failure only, so the second invoke costs nothing while
        // the rows agree.
        EXPECT_TRUE(sameValue(*invoke(*impl, args), *real(row.bits, row.result)))
            << describe(*invoke(*impl, args)) << " against "
            << describe(*real(row.bits, row.result));
    }
}

TEST(MathsBuiltInsInterpretation, ShapesAndRefusals)
{
    const TypeRef f4 = vectorT(floatT(), 4);
    const TypeRef d2 = vectorT(doubleT(), 2);
    // One lane for each delicate case: a negative fraction, a positive fraction with an exact root
    // (2.25 gives 1.5), negative zero, and a whole number that floor and ceil must leave alone.
    const ValueRef fv = fvec({-0.5f, 2.25f, -0.0f, 4.0f});
    struct Case
    {
        const char* name;
        TypeRef type;
        std::vector<ValueRef> args;
        std::string expected;
    };
    // The hexadecimal pattern is what tells the zeros apart: ceil of -0.5 prints as 0.f but must
    // carry 0x80000000. The refusals show that the implementation's type counts as well as the
    // argument's: sqrt accepts a double but refuses two lanes of them. A mismatch must also be
    // noticed in the second argument of pow and in a later lane of a vector.
    const Case cases[] = {
        // x86 answers the negative default NaN.
        {"sqrt", f4, {fv}, "[NaN(0xFFC00000), 1.5f(0x3FC00000), 0.f(0x80000000), 2.f(0x40000000)]"},
        {"floor",
         f4,
         {fv},
         "[-1.f(0xBF800000), 2.f(0x40000000), 0.f(0x80000000), 4.f(0x40800000)]"},
        {"ceil", f4, {fv}, "[0.f(0x80000000), 3.f(0x40400000), 0.f(0x80000000), 4.f(0x40800000)]"},
        // copysign(1, x): -0.0 gives -1, as compiled code does.
        {"sign",
         f4,
         {fv},
         "[-1.f(0xBF800000), 1.f(0x3F800000), -1.f(0xBF800000), 1.f(0x3F800000)]"},
        {"sqrt", d2, {dvec({4.0, 9.0})}, "Type error."},
        {"sign", d2, {dvec({4.0, 9.0})}, "Type error."},
        {"abs", f4, {fv}, "AbsBuiltInFunc vector type"},
        {"exp", f4, {fv}, "Type error."},
        {"pow", f4, {fv, fv}, "Type error."},
        {"sqrt", floatT(), {f64(4.0)}, "Type error."},
        {"sqrt", doubleT(), {f32(4.0f)}, "Type error."},
        {"pow", floatT(), {f32(2.0f), f64(2.0)}, "Type error."},
        {"sqrt", f4, {vec({f32(1.0f), f64(1.0)})}, "Type error."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " of " + c.type->toString());
        EXPECT_EQ(outcomeOf(*maths(c.name, c.type), c.args), c.expected);
    }
}

// Carries no state of its own; the parameter is the pointer mode, handed on to whatever compiles
// the code.
class MathsBuiltInsCode : public ::testing::TestWithParam<PointerMode>
{
};

TEST_P(MathsBuiltInsCode, CompiledEqualsInterpreted)
{
    // Grouping by name and width gives one compiled function per pair, run over all of its rows.
    // The key holds a std::string so that equal names meet by content and not by address.
    std::map<std::pair<std::string, int>, std::vector<std::vector<ValueRef>>> rows;
    for (const ReferenceRow& row : reference)
        rows[{row.name, row.bits}].push_back(argsOf(row));
    std::vector<OracleCase> cases;
    for (const auto& entry : rows)
    {
        const TypeRef t = entry.first.second == 32 ? floatT() : doubleT();
        const std::string& name = entry.first.first;
        const std::vector<TypeRef> params =
            name == "pow" ? std::vector<TypeRef>{t, t} : std::vector<TypeRef>{t};
        cases.push_back({definition(name, params, t, maths(name, t)), entry.second});
    }
    const TypeRef f4 = vectorT(floatT(), 4);
    // These four have a float vector form that the interpretation accepts, so it can act as the
    // oracle for whole vectors. The nested braces give two calls of one argument each, not one
    // call of two. 1e10f lies outside the 32-bit integer range, so a floor or ceil that went
    // through int would be caught.
    for (const char* name : {"sqrt", "floor", "ceil", "sign"})
        cases.push_back(
            {definition(name, {f4}, f4, maths(name, f4)),
             {{fvec({-0.5f, 2.25f, -0.0f, 1e10f})}, {fvec({NAN, INFINITY, 0.1f, -7.5f})}}});
    expectCompiledEqualsInterpreted(GetParam(), cases);
}

// The vector forms that are never folded: each lane as the scalar interpretation gives it.
TEST_P(MathsBuiltInsCode, VectorFormsLaneByLane)
{
    CompiledBuiltIns c(GetParam());
    const std::vector<std::string> names = {"pow", "exp", "log",  "sin",
                                            "cos", "abs", "sqrt", "sign"};
    const TypeRef f4 = vectorT(floatT(), 4);
    const TypeRef d2 = vectorT(doubleT(), 2);
    // Each name adds two functions, the float form and then the double form, so name number i owns
    // the indices 2i and 2i + 1; "exp", the second name, has 2 and 3. The runs below count on this
    // order.
    for (const std::string& name : names)
        for (const TypeRef& t : {f4, d2})
            c.add(definition(name,
                             name == "pow" ? std::vector<TypeRef>{t, t} : std::vector<TypeRef>{t},
                             t, maths(name, t)));
    // A fatal check, since a module that fails verification must not go on to be compiled.
    ASSERT_EQ(c.verifierErrors(), "");
    c.compile();
    // The inputs reach the special results too: log and sqrt of -2 are NaN, and log of -0.0 is
    // minus infinity. For pow, the pairs include a negative base with a whole exponent, such as -2
    // cubed.
    const std::vector<float> xf = {0.75f, -2.0f, 10.5f, -0.0f};
    const std::vector<float> yf = {2.0f, 3.0f, -0.5f, 1.5f};
    const std::vector<double> xd = {0.75, -3.5};
    const std::vector<double> yd = {-1.5, 2.0};
    int n = 0;
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        std::vector<ValueRef> fargs{fvec(xf)};
        std::vector<ValueRef> dargs{dvec(xd)};
        if (name == "pow")
        {
            fargs.push_back(fvec(yf));
            dargs.push_back(dvec(yd));
        }
        // The two increments stand in separate statements, which fixes their order: float form
        // first, as it was added.
        const ValueRef vf = c.run(n++, fargs);
        const ValueRef vd = c.run(n++, dargs);
        for (size_t i = 0; i < xf.size(); ++i)
        {
            std::vector<ValueRef> lane{f32(xf[i])};
            if (name == "pow")
                lane.push_back(f32(yf[i]));
            // The interpretation refuses several of these vector types, exp of four floats among
            // them, so the expected lane comes from the scalar implementation.
            EXPECT_TRUE(sameValue(*static_cast<const VectorValue&>(*vf).elements[i],
                                  *invoke(*maths(name, floatT()), lane)));
        }
        for (size_t i = 0; i < xd.size(); ++i)
        {
            std::vector<ValueRef> lane{f64(xd[i])};
            if (name == "pow")
                lane.push_back(f64(yd[i]));
            EXPECT_TRUE(sameValue(*static_cast<const VectorValue&>(*vd).elements[i],
                                  *invoke(*maths(name, doubleT()), lane)));
        }
    }
}

TEST_P(MathsBuiltInsCode, IntrinsicsOverloadedOnTheArgumentType)
{
    struct Case
    {
        const char* name;
        TypeRef type;
        std::string call; // the call as LLVM prints it, without the operands' names
    };
    const Case cases[] = {
        {"sqrt", vectorT(floatT(), 4), "llvm.sqrt.v4f32"},
        {"abs", vectorT(floatT(), 4), "llvm.fabs.v4f32"},
        {"exp", vectorT(doubleT(), 2), "llvm.exp.v2f64"},
        {"pow", floatT(), "llvm.pow.f32"},
        {"floor", doubleT(), "llvm.floor.f64"},
        {"ceil", vectorT(floatT(), 8), "llvm.ceil.v8f32"},
        {"log", floatT(), "llvm.log.f32"},
        {"sin", doubleT(), "llvm.sin.f64"},
        {"cos", vectorT(floatT(), 3), "llvm.cos.v3f32"},
        {"sign", vectorT(doubleT(), 2), "llvm.copysign.v2f64"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        // A new module for each case, so that the count of calls below concerns this one function.
        // It is inspected as emitted and is not compiled here.
        CompiledBuiltIns compiled(GetParam());
        const std::vector<TypeRef> params = std::string(c.name) == "pow"
                                                ? std::vector<TypeRef>{c.type, c.type}
                                                : std::vector<TypeRef>{c.type};
        const RefPtr<FunctionDefinition> def =
            definition(c.name, params, c.type, maths(c.name, c.type));
        compiled.add(def);
        ASSERT_EQ(compiled.verifierErrors(), "");
        EXPECT_EQ(LLVMTestSupport::countCallsTo(compiled.module(), c.call), 1);
        for (const llvm::BasicBlock& block :
             *compiled.module().getFunction(def->signature.mangledName()))
            for (const llvm::Instruction& inst : block)
                if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst))
                {
                    // Fast-math flags would let the optimiser disregard NaN or the sign of zero
                    // and break the bit-for-bit match. LLVM allows this query on floating-point
                    // operations only, so the loop relies on every emitted call returning a
                    // floating-point value.
                    EXPECT_FALSE(call->getFastMathFlags().any());
                    // The order of copysign's operands matters: the constant 1 gives the magnitude
                    // and x the sign. Swapped, the call would return the absolute value of x. The
                    // expected text belongs to the two-double row above and must change with that
                    // row's type.
                    if (std::string(c.name) == "sign")
                    {
                        std::string text;
                        llvm::raw_string_ostream s(text);
                        call->getArgOperand(0)->print(s);
                        EXPECT_EQ(s.str(),
                                  "<2 x double> <double 1.000000e+00, double 1.000000e+00>");
                    }
                }
    }
}

// Runs each TEST_P of the fixture once per pointer mode; the lambda makes the mode part of the
// test's name, so the names must differ.
INSTANTIATE_TEST_SUITE_P(Modes, MathsBuiltInsCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
