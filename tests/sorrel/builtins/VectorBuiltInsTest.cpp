// "dot", "min", "max" and "shuffle": the interpretation's lane order, NaNs, signed zeros (which
// print as "0.f"; their bits tell them apart) and messages; compiled code equal to it bit for
// bit on random vectors in both pointer modes (the dpps path within 2 ulp of the lane-order
// sum); and the IR of both dot paths, chosen by the processor-feature record and the module's
// target, and of the shuffle mask.
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/builtins/VectorBuiltIns.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>
#include <llvm/Support/Host.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Sorrel;
using namespace TypeBuilders;
using namespace BuiltInTest;
using LLVMTestSupport::PointerMode;

namespace
{

RefPtr<VectorType> vt(const TypeRef& elem, uint32_t n)
{
    return new VectorType(elem, n);
}

const float nan_f = std::numeric_limits<float>::quiet_NaN();

// outcomeOf gives one string for either outcome, the printed result or the message of the failure,
// so a case that must fail needs nothing but its expected text.
TEST(VectorBuiltInsInterpretation, Table)
{
    struct Case
    {
        const char* what;
        RefPtr<BuiltInFunctionImpl> impl;
        std::vector<ValueRef> args;
        std::string expected;
    };
    const RefPtr<VectorType> f2 = vt(floatT(), 2);
    const RefPtr<VectorType> f3 = vt(floatT(), 3);
    const RefPtr<VectorType> u2 = vt(uintT(), 2);
    const RefPtr<VectorType> i2 = vt(intT(), 2);
    // The sum of two -0 products must stay -0 (0x80000000): a sum begun at +0 would end as +0. The
    // float cases show that min and max keep the first operand only if it compares strictly less
    // or greater, and otherwise take the second. So min(NaN, 1) is 1 but min(1, NaN) is NaN, and
    // min(-0, +0) is +0 while min(+0, -0) is -0. "Type error." comes from argument values that do
    // not fit the declared type, "Invalid type." from a declared lane type, bool, that min does
    // not handle.
    const Case cases[] = {
        // (1e8 + 1) - 1e8 in float is 0: the lanes are summed in order, from lane 0's product.
        {"dot in lane order",
         new DotProductBuiltInFunc(f3),
         {fvec({1e8f, 1.0f, -1e8f}), fvec({1.0f, 1.0f, 1.0f})},
         "0.f(0x0)"},
        {"dot of negative zero products",
         new DotProductBuiltInFunc(f2),
         {fvec({-0.0f, -0.0f}), fvec({1.0f, 1.0f})},
         "0.f(0x80000000)"},
        {"dot of doubles",
         new DotProductBuiltInFunc(vt(doubleT(), 2)),
         {dvec({0.5, 3.0}), dvec({2.0, -1.0})},
         "-2.(0xC000000000000000)"},
        {"dot of a non-vector",
         new DotProductBuiltInFunc(f2),
         {f32(1.0f), fvec({1.0f, 1.0f})},
         "Type error."},
        {"dot of double lanes as floats",
         new DotProductBuiltInFunc(f2),
         {dvec({1.0, 1.0}), dvec({1.0, 1.0})},
         "Type error."},
        {"min NaN first",
         new VectorMinBuiltInFunc(f2),
         {fvec({nan_f, 1.0f}), fvec({1.0f, nan_f})},
         "[1.f(0x3F800000), NaN(0x7FC00000)]"},
        {"min of zeros",
         new VectorMinBuiltInFunc(f2),
         {fvec({-0.0f, 0.0f}), fvec({0.0f, -0.0f})},
         "[0.f(0x0), 0.f(0x80000000)]"},
        {"max of zeros",
         new VectorMaxBuiltInFunc(f2),
         {fvec({-0.0f, 0.0f}), fvec({0.0f, -0.0f})},
         "[0.f(0x0), 0.f(0x80000000)]"},
        {"max NaN",
         new VectorMaxBuiltInFunc(f2),
         {fvec({nan_f, 2.0f}), fvec({1.0f, nan_f})},
         "[1.f(0x3F800000), NaN(0x7FC00000)]"},
        {"min of ints", new VectorMinBuiltInFunc(i2), {ivec({-5, 7}), ivec({3, 7})}, "[-5, 7]"},
        {"max of ints", new VectorMaxBuiltInFunc(i2), {ivec({-5, 7}), ivec({3, 8})}, "[3, 8]"},
        // Unsigned lanes compare unsigned: 4294967295u is the larger.
        {"min of uints",
         new VectorMinBuiltInFunc(u2),
         {vec({u32(4294967295), u32(1)}), vec({u32(1), u32(2)})},
         "[1, 1]"},
        {"max of uints",
         new VectorMaxBuiltInFunc(u2),
         {vec({u32(4294967295), u32(1)}), vec({u32(1), u32(2)})},
         "[4294967295, 2]"},
        {"min of bools",
         new VectorMinBuiltInFunc(vt(boolT(), 1)),
         {vec({boolean(true)}), vec({boolean(false)})},
         "Invalid type."},
        {"min of a float lane as int",
         new VectorMinBuiltInFunc(i2),
         {fvec({1.0f, 2.0f}), ivec({1, 2})},
         "Type error."},
        {"shuffle",
         new ShuffleBuiltInFunc(f3, vt(intT(), 4)),
         {fvec({1.0f, 2.0f, 3.0f}), ivec({2, 0, 1, 2})},
         "[3.f(0x40400000), 1.f(0x3F800000), 2.f(0x40000000), 3.f(0x40400000)]"},
        {"shuffle lane 3",
         new ShuffleBuiltInFunc(f3, vt(intT(), 1)),
         {fvec({1.0f, 2.0f, 3.0f}), ivec({3})},
         "invalid index"},
        {"shuffle lane -1",
         new ShuffleBuiltInFunc(f3, vt(intT(), 1)),
         {fvec({1.0f, 2.0f, 3.0f}), ivec({-1})},
         "invalid index"},
        {"shuffle by a float lane",
         new ShuffleBuiltInFunc(f3, vt(intT(), 1)),
         {fvec({1.0f, 2.0f, 3.0f}), fvec({0.0f})},
         "Type error."},
        {"shuffle of a non-vector",
         new ShuffleBuiltInFunc(f3, vt(intT(), 1)),
         {f32(1.0f), ivec({0})},
         "Type error."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOf(*c.impl, c.args), c.expected);
    }
}

TEST(VectorBuiltInsInterpretation, ShuffleSharesLanesAndMinKeepsTheFirstFlag)
{
    const ValueRef lane = f32(5.0f);
    // The temporary RefPtr owns the implementation until the full expression ends, so it outlives
    // the call. Mask {1, 1} picks lane 1 twice, hence both result lanes must be the very object
    // passed in, not copies of it.
    const ValueRef r =
        invoke(*RefPtr<BuiltInFunctionImpl>(new ShuffleBuiltInFunc(vt(floatT(), 2), vt(intT(), 2))),
               {vec({f32(1.0f), lane}), ivec({1, 1})});
    const VectorValue& v = static_cast<const VectorValue&>(*r);
    EXPECT_EQ(v.elements[0].getPointer(), lane.getPointer());
    EXPECT_EQ(v.elements[1].getPointer(), lane.getPointer());
    // The smaller value, 2, stands in the second operand, while the first operand's 9 was made
    // with is_signed false. The result must combine the two: value 2 with the flag of the first.
    const ValueRef m = invoke(*RefPtr<BuiltInFunctionImpl>(new VectorMinBuiltInFunc(vt(intT(), 1))),
                              {vec({new IntValue(9, false)}), vec({i32(2)})});
    const IntValue& lane0 =
        static_cast<const IntValue&>(*static_cast<const VectorValue&>(*m).elements[0]);
    EXPECT_EQ(lane0.value, 2);
    EXPECT_FALSE(lane0.is_signed);
}

// Each test of this fixture runs once per pointer mode; the modes are listed in the instantiation
// at the end.
class VectorBuiltInsCode : public ::testing::TestWithParam<PointerMode>
{
};

// Random lanes of every magnitude and sign, with NaNs, infinities and zeros among them.
template <class Real> std::vector<Real> randomLanes(std::mt19937_64& rng, uint32_t n)
{
    // A lane is at most 2^40 in magnitude, so a product is at most 2^80 and a sum of eight at most
    // 2^83, well inside the float range of about 2^128. Infinities in the results therefore stem
    // from the special lanes, not from overflow.
    std::uniform_real_distribution<Real> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 40);
    // Both ends are inclusive, so there are 41 outcomes, four of them special: about one lane in
    // ten.
    std::uniform_int_distribution<int> special(0, 40);
    std::vector<Real> lanes;
    for (uint32_t i = 0; i < n; ++i)
    {
        switch (special(rng))
        {
        case 0:
            lanes.push_back(std::numeric_limits<Real>::quiet_NaN());
            break;
        case 1:
            lanes.push_back(-std::numeric_limits<Real>::infinity());
            break;
        case 2:
            // Zero times -1 is -0 under the IEEE rules. The next case gives +0, so both zeros can
            // meet in min and max, where the operand order decides the sign.
            lanes.push_back(Real(0) * Real(-1));
            break;
        case 3:
            lanes.push_back(Real(0));
            break;
        default:
            lanes.push_back(std::ldexp(mantissa(rng), exponent(rng)));
        }
    }
    return lanes;
}

ValueRef lanesValue(const std::vector<float>& v)
{
    return fvec(v);
}
ValueRef lanesValue(const std::vector<double>& v)
{
    return dvec(v);
}

template <class Real>
void addRandomCases(std::vector<OracleCase>& cases, const TypeRef& elem, uint32_t n, int count,
                    std::mt19937_64& rng)
{
    const RefPtr<VectorType> t = vt(elem, n);
    std::vector<std::vector<ValueRef>> args;
    // The elements of a braced list are evaluated left to right, so the first operand draws from
    // rng before the second, whatever order the compiler uses for function arguments.
    for (int k = 0; k < count; ++k)
        args.push_back(
            {lanesValue(randomLanes<Real>(rng, n)), lanesValue(randomLanes<Real>(rng, n))});
    cases.push_back({definition("dot", {t, t}, elem, new DotProductBuiltInFunc(t)), args});
    cases.push_back({definition("min", {t, t}, t, new VectorMinBuiltInFunc(t)), args});
    cases.push_back({definition("max", {t, t}, t, new VectorMaxBuiltInFunc(t)), args});
}

// 10^4 random pairs per element type through the chain path: the same bits as interpreted.
TEST_P(VectorBuiltInsCode, RandomVectorsCompiledEqualInterpreted)
{
    // One generator with a fixed seed runs through all five calls, so a changed count or order
    // gives the later calls other lanes. The counts add up to 6000 float pairs and 4000 double
    // pairs.
    std::mt19937_64 rng(20261218);
    std::vector<OracleCase> cases;
    addRandomCases<float>(cases, floatT(), 4, 4000, rng);
    addRandomCases<float>(cases, floatT(), 3, 1000, rng);
    addRandomCases<float>(cases, floatT(), 8, 1000, rng);
    addRandomCases<double>(cases, doubleT(), 4, 3000, rng);
    addRandomCases<double>(cases, doubleT(), 2, 1000, rng);
    expectCompiledEqualsInterpreted(GetParam(), cases, false);
}

TEST_P(VectorBuiltInsCode, IntLanesAndShuffleCompiledEqualInterpreted)
{
    const RefPtr<VectorType> i4 = vt(intT(), 4);
    const RefPtr<VectorType> u4 = vt(uintT(), 4);
    const RefPtr<VectorType> f4 = vt(floatT(), 4);
    const ValueRef a = ivec({-1, 5, INT32_MIN, INT32_MAX});
    const ValueRef b = ivec({1, 5, 0, -1});
    // Lane 3, 2147483648 against 2147483647, gives opposite answers signed and unsigned: read as
    // signed, the first is INT32_MIN and the smaller one. Each pair also runs swapped, so the
    // winner comes from either operand.
    const ValueRef ua = vec({u32(4294967295), u32(5), u32(0), u32(2147483648)});
    const ValueRef ub = vec({u32(1), u32(6), u32(0), u32(2147483647)});
    RefPtr<ShuffleBuiltInFunc> shuffle = new ShuffleBuiltInFunc(f4, vt(intT(), 3));
    // The mask is given twice and the two must agree: the interpretation reads the second
    // argument, as the table's shuffles without setShuffleMask show, while compiled code has this
    // mask built in as a constant. If they differed, so would the results.
    shuffle->setShuffleMask({3, 0, 3});
    const std::vector<OracleCase> cases = {
        {definition("min", {i4, i4}, i4, new VectorMinBuiltInFunc(i4)), {{a, b}, {b, a}}},
        {definition("max", {i4, i4}, i4, new VectorMaxBuiltInFunc(i4)), {{a, b}, {b, a}}},
        {definition("min", {u4, u4}, u4, new VectorMinBuiltInFunc(u4)), {{ua, ub}, {ub, ua}}},
        {definition("max", {u4, u4}, u4, new VectorMaxBuiltInFunc(u4)), {{ua, ub}, {ub, ua}}},
        {definition("shuffle", {f4, vt(intT(), 3)}, vt(floatT(), 3), shuffle),
         {{fvec({1.0f, 2.0f, 3.0f, 4.0f}), ivec({3, 0, 3})}}},
    };
    expectCompiledEqualsInterpreted(GetParam(), cases, false);
}

// The units in the last place between two floats.
int64_t ulpDistance(float a, float b)
{
    int32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    // Maps the bit patterns onto one ordered line, since the bits of negative floats run against
    // their order. -0 (INT32_MIN) becomes 0 like +0, and the smallest negative subnormal
    // (INT32_MIN + 1) becomes -1, 2 away from the smallest positive one. The distance can pass
    // INT32_MAX, hence the 64-bit type.
    const int64_t ox = x < 0 ? int64_t(INT32_MIN) - x : x;
    const int64_t oy = y < 0 ? int64_t(INT32_MIN) - y : y;
    return ox > oy ? ox - oy : oy - ox;
}

// The dpps path on a host that has it: every sum within 2 ulp of the lane-order sum, for lanes
// of one sign (dpps adds the lane pairs in another order; with products of mixed signs the
// difference is bounded by the cancellation, not by ulps).
TEST_P(VectorBuiltInsCode, DppsWithinTwoUlpOfTheLaneOrderSum)
{
    llvm::StringMap<bool> features;
    // The generated instruction has to run on this processor, so the test is skipped without it.
    // lookup gives false for a feature that the map does not hold.
    if (!llvm::sys::getHostCPUFeatures(features) || !features.lookup("sse4.1"))
        GTEST_SKIP() << "the host has no SSE4.1";
    const RefPtr<VectorType> f4 = vt(floatT(), 4);
    CompiledBuiltIns c(GetParam(), true);
    const RefPtr<FunctionDefinition> dot =
        definition("dot", {f4, f4}, floatT(), new DotProductBuiltInFunc(f4));
    c.add(dot);
    ASSERT_EQ(c.verifierErrors(), "");
    // Without this check, code that took the chain path would pass with distance 0 and say nothing
    // about dpps.
    ASSERT_EQ(LLVMTestSupport::countCallsTo(c.module(), "llvm.x86.sse41.dpps"), 1);
    c.compile();
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<float> lane(0.0f, 1000.0f);
    int64_t worst = 0;
    for (int k = 0; k < 10000; ++k)
    {
        const ValueRef a = fvec({lane(rng), lane(rng), lane(rng), lane(rng)});
        const ValueRef b = fvec({lane(rng), lane(rng), lane(rng), lane(rng)});
        const float got = static_cast<const FloatValue&>(*c.run(0, {a, b})).value;
        const float expected =
            static_cast<const FloatValue&>(*invoke(*dot->builtin_impl, {a, b})).value;
        worst = std::max(worst, ulpDistance(got, expected));
    }
    EXPECT_LE(worst, 2);
}

struct DotIR
{
    int dpps_calls = 0;
    int fmuls = 0;
    int fadds = 0;
    // Instructions with any fast-math flag. It must stay 0, as such flags let LLVM reorder or
    // otherwise alter the arithmetic, and the bits could then differ from the interpretation.
    int fast_math_flags = 0;
    std::string vector_res_name;
    std::string immediate;
};

DotIR dotIR(llvm::Module& module, const std::string& function)
{
    DotIR ir;
    for (const llvm::BasicBlock& block : *module.getFunction(function))
        for (const llvm::Instruction& inst : block)
        {
            if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst))
            {
                if (call->getCalledFunction()->getName() == "llvm.x86.sse41.dpps")
                {
                    ++ir.dpps_calls;
                    ir.vector_res_name = call->getName().str();
                    std::string text;
                    llvm::raw_string_ostream s(text);
                    call->getArgOperand(2)->print(s);
                    ir.immediate = s.str();
                }
            }
            if (inst.getOpcode() == llvm::Instruction::FMul)
                ++ir.fmuls;
            if (inst.getOpcode() == llvm::Instruction::FAdd)
                ++ir.fadds;
            // The class test has to come first, because getFastMathFlags may be called only on
            // floating-point operations.
            if (llvm::isa<llvm::FPMathOperator>(inst) && inst.getFastMathFlags().any())
                ++ir.fast_math_flags;
        }
    return ir;
}

TEST_P(VectorBuiltInsCode, DotPathsInTheIR)
{
    struct Case
    {
        const char* what;
        TypeRef elem;
        uint32_t n;
        bool sse4_1;
        const char* triple; // null: the host's
        int dpps_calls;
        int fmuls;
    };
    // dpps is expected only where four conditions meet: float lanes, exactly four of them, the
    // SSE4.1 feature and an x86 target. Each other row breaks one of these, and the last shows
    // that the feature record alone does not decide.
    const Case cases[] = {
        {"4 floats, SSE4.1", floatT(), 4, true, nullptr, 1, 0},
        {"4 floats, no SSE4.1", floatT(), 4, false, nullptr, 0, 4},
        {"3 floats, SSE4.1", floatT(), 3, true, nullptr, 0, 3},
        {"8 floats, SSE4.1", floatT(), 8, true, nullptr, 0, 8},
        {"4 doubles, SSE4.1", doubleT(), 4, true, nullptr, 0, 4},
        {"4 floats for another processor", floatT(), 4, true, "aarch64-unknown-linux-gnu", 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CompiledBuiltIns compiled(GetParam(), c.sse4_1);
        if (c.triple != nullptr)
            compiled.module().setTargetTriple(c.triple);
        const RefPtr<VectorType> t = vt(c.elem, c.n);
        const RefPtr<FunctionDefinition> def =
            definition("dot", {t, t}, c.elem, new DotProductBuiltInFunc(t));
        compiled.add(def);
        ASSERT_EQ(compiled.verifierErrors(), "");
        const DotIR ir = dotIR(compiled.module(), def->signature.mangledName());
        EXPECT_EQ(ir.dpps_calls, c.dpps_calls);
        EXPECT_EQ(ir.fmuls, c.fmuls);
        // n products take n - 1 additions, so 4 give 3: the sum starts from lane 0's product. One
        // more fadd would mean a start from 0.0, which turns a sum of -0 products into +0.
        EXPECT_EQ(ir.fadds, c.fmuls == 0 ? 0 : c.fmuls - 1);
        EXPECT_EQ(ir.fast_math_flags, 0);
        if (c.dpps_calls == 1)
        {
            EXPECT_EQ(ir.vector_res_name, "Vector_res");
            // This is 0xFF printed as a signed i8: the high four bits select all four lanes for
            // the products, and the low four write the sum to every result lane.
            EXPECT_EQ(ir.immediate, "i8 -1");
        }
    }
}

TEST_P(VectorBuiltInsCode, ShuffleMaskInTheIR)
{
    const RefPtr<VectorType> f4 = vt(floatT(), 4);
    const RefPtr<VectorType> i2 = vt(intT(), 2);
    struct Case
    {
        std::vector<int32_t> mask;
        std::string expected; // the mask constant, or the failure's message
    };
    // The location set below points at byte 4 of this line, the f after "def", so the messages end
    // with a caret four columns in.
    const RefPtr<SourceBuffer> buffer =
        new SourceBuffer("shader.srl", "def f(vector<float, 4> v) : shuffle(v, [4, 0]v)");
    // The source vector has lanes 0 to 3. LLVM itself would take index 4 as lane 0 of a second
    // operand and -1 as an undefined lane, so both need a check before the instruction is built.
    // An empty mask means that setShuffleMask is not called; the constant is then two zeros, one
    // for each lane of i2.
    const Case cases[] = {
        {{3, 1}, "<2 x i32> <i32 3, i32 1>"},
        {{}, "<2 x i32> zeroinitializer"},
        {{4, 0},
         "Shuffle mask index 4 out of bounds: \nshader.srl, line 1:\ndef f(vector<float, 4> v) "
         ": shuffle(v, [4, 0]v)\n    ^"},
        {{0, -1},
         "Shuffle mask index -1 out of bounds: \nshader.srl, line 1:\ndef f(vector<float, "
         "4> v) : shuffle(v, [4, 0]v)\n    ^"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        CompiledBuiltIns compiled(GetParam());
        RefPtr<ShuffleBuiltInFunc> impl = new ShuffleBuiltInFunc(f4, i2);
        if (!c.mask.empty())
            impl->setShuffleMask(c.mask);
        const RefPtr<FunctionDefinition> def =
            definition("shuffle", {f4, i2}, vt(floatT(), 2), impl);
        def->location = SourceLocation(4, buffer.getPointer());
        // Holds the mask or the message. It stays empty if neither a shuffle nor an exception
        // turns up, and that matches no expected text.
        std::string got;
        try
        {
            compiled.add(def);
            for (const llvm::BasicBlock& block :
                 *compiled.module().getFunction(def->signature.mangledName()))
                for (const llvm::Instruction& inst : block)
                    if (const auto* s = llvm::dyn_cast<llvm::ShuffleVectorInst>(&inst))
                    {
                        EXPECT_EQ(s->getName(), "shuffle");
                        std::string text;
                        llvm::raw_string_ostream stream(text);
                        s->getShuffleMaskForBitcode()->print(stream);
                        got = stream.str();
                    }
            EXPECT_EQ(compiled.verifierErrors(), "");
        }
        catch (const BaseException& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, VectorBuiltInsCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
