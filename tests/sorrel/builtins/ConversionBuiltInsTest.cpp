// The conversion and length built-ins: the interpretation's values and messages, truncateToInt
// defined for NaN, infinities and out-of-range values, unsigned integers converting by their
// width, compiled code equal to the interpretation in both pointer modes, and getReturnType.
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/ConversionBuiltIns.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Sorrel;
using namespace TypeBuilders;
using namespace BuiltInTest;
using LLVMTestSupport::PointerMode;

namespace
{

// Checks the conversion and length built-ins along two paths. The interpretation is compared with
// literal expected texts, and compiled code is then compared with the interpretation, so the
// literal table anchors both. Most compiled cases go through expectCompiledEqualsInterpreted;
// vector truncation, raw pointers and varrays need a CompiledBuiltIns driven by hand, in the order
// add, verify, compile, run. The fixture's parameter repeats the compiled tests in each pointer
// mode.
const double inf = std::numeric_limits<double>::infinity();
const double nan_d = std::numeric_limits<double>::quiet_NaN();

// Each row runs through outcomeOf, which turns a failed interpretation into its message, so values
// and errors are checked by the same string comparison.
TEST(ConversionBuiltInsInterpretation, Table)
{
    struct Case
    {
        const char* what;
        // Holds a reference for the whole table, so the raw new in each row needs no delete.
        RefPtr<BuiltInFunctionImpl> impl;
        std::vector<ValueRef> args;
        // Either the described value or the failure message. Floats and doubles carry their bits
        // in hex, because the decimal text is rounded: 4294967295 as a float is 2^32, printed
        // 4294967300 with bits 0x4F800000.
        std::string expected;
    };
    // Truncation drops the fraction before the range matters: 2147483647.9 still gives 2147483647
    // and -2147483648.9 gives -2147483648, while 2147483648, NaN and the infinities all give
    // -2147483648. toInt32 differs by failing on out-of-domain input. The type given to the
    // constructor decides how the stored 64 bits are read: u32(-1) under uintT(64) means 2^64 - 1,
    // which rounds to 2^64 as a double. A value whose class does not match that type ends in "Type
    // error.".
    const Case cases[] = {
        {"truncateToInt -1.7", new TruncateToIntBuiltInFunc(doubleT()), {f64(-1.7)}, "-1"},
        {"truncateToInt 2.5f", new TruncateToIntBuiltInFunc(floatT()), {f32(2.5f)}, "2"},
        {"truncateToInt 3e9", new TruncateToIntBuiltInFunc(doubleT()), {f64(3e9)}, "-2147483648"},
        {"truncateToInt NaN", new TruncateToIntBuiltInFunc(doubleT()), {f64(nan_d)}, "-2147483648"},
        {"truncateToInt -inf",
         new TruncateToIntBuiltInFunc(floatT()),
         {f32(-INFINITY)},
         "-2147483648"},
        {"truncateToInt 2147483647.9",
         new TruncateToIntBuiltInFunc(doubleT()),
         {f64(2147483647.9)},
         "2147483647"},
        {"truncateToInt -2147483648.9",
         new TruncateToIntBuiltInFunc(doubleT()),
         {f64(-2147483648.9)},
         "-2147483648"},
        {"truncateToInt 2147483648",
         new TruncateToIntBuiltInFunc(doubleT()),
         {f64(2147483648.0)},
         "-2147483648"},
        {"truncateToInt of the largest float below 2^31",
         new TruncateToIntBuiltInFunc(floatT()),
         {f32(2147483520.0f)},
         "2147483520"},
        {"truncateToInt of a vector",
         new TruncateToIntBuiltInFunc(vectorT(floatT(), 2)),
         {fvec({1.0f, 2.0f})},
         "TruncateToIntBuiltInFunc todo"},
        {"truncateToInt of a double value as float",
         new TruncateToIntBuiltInFunc(floatT()),
         {f64(1.0)},
         "Type error."},
        {"toFloat 2^24 + 1",
         new ToFloatBuiltInFunc(intT()),
         {i32(16777217)},
         "16777216.f(0x4B800000)"},
        {"toFloat uint 4294967295",
         new ToFloatBuiltInFunc(uintT()),
         {u32(4294967295)},
         "4294967300.f(0x4F800000)"},
        {"toDouble uint64 2^64 - 1",
         new ToDoubleBuiltInFunc(uintT(64)),
         {u32(-1)},
         "18446744073709552000.(0x43F0000000000000)"},
        {"toDouble int16 -3",
         new ToDoubleBuiltInFunc(intT(16)),
         {i32(-3)},
         "-3.(0xC008000000000000)"},
        {"toFloat of a float", new ToFloatBuiltInFunc(intT()), {f32(1.0f)}, "Type error."},
        {"toInt64 -5", new ToInt64BuiltInFunc(intT()), {i32(-5)}, "-5"},
        {"toInt64 uint 4294967295",
         new ToInt64BuiltInFunc(uintT()),
         {u32(4294967295)},
         "4294967295"},
        {"toInt32 2147483648",
         new ToInt32BuiltInFunc(intT(64)),
         {i64(2147483648)},
         "argument for toInt32 is out of domain."},
        {"toInt32 -2147483648",
         new ToInt32BuiltInFunc(intT(64)),
         {i64(-2147483648)},
         "-2147483648"},
        {"toInt32 uint64 2^63",
         new ToInt32BuiltInFunc(uintT(64)),
         {u32(INT64_MIN)},
         "argument for toInt32 is out of domain."},
        {"toInt32 of a bool", new ToInt32BuiltInFunc(intT(64)), {boolean(true)}, "Type error."},
        {"toInt of a void pointer",
         new VoidPtrToInt64BuiltInFunc(opaqueT()),
         {new VoidPtrValue(reinterpret_cast<void*>(uintptr_t(0x1234)))},
         "4660"},
        {"toInt of an int", new VoidPtrToInt64BuiltInFunc(opaqueT()), {i64(1)}, "Type error."},
        {"length of an array",
         new LengthBuiltInFunc(arrayT(floatT(), 2)),
         {arr({f32(1), f32(2)})},
         "2"},
        {"length of a varray",
         new LengthBuiltInFunc(varrayT(floatT())),
         {new VArrayValue({f32(1), f32(2), f32(3)})},
         "3"},
        {"length of a vector", new LengthBuiltInFunc(vectorT(intT(), 1)), {ivec({4})}, "1"},
        {"length of a tuple",
         new LengthBuiltInFunc(tupleT({intT(), floatT()})),
         {tup({i32(1), f32(1)})},
         "2"},
        {"length of a vector as an array",
         new LengthBuiltInFunc(arrayT(floatT(), 2)),
         {fvec({1, 2})},
         "Type error."},
        {"length of a float", new LengthBuiltInFunc(floatT()), {f32(1)}, "unhandled type."},
    };
    for (const Case& c : cases)
    {
        // Names the row in a failure report, since every row shares the one expectation below.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOf(*c.impl, c.args), c.expected);
    }
}

// Signedness needs its own test: sameValue compares integers by stored value only, and the texts
// in the table look the same for a signed and an unsigned result.
TEST(ConversionBuiltInsInterpretation, ResultsAreSigned)
{
    // The temporary RefPtr lives until the end of the full expression, so the built-in outlasts
    // the call made on it.
    const ValueRef r =
        invoke(*RefPtr<BuiltInFunctionImpl>(new ToInt64BuiltInFunc(uintT())), {u32(4294967295)});
    EXPECT_TRUE(static_cast<const IntValue&>(*r).is_signed);
    const ValueRef t =
        invoke(*RefPtr<BuiltInFunctionImpl>(new ToInt32BuiltInFunc(uintT(64))), {u32(7)});
    EXPECT_TRUE(static_cast<const IntValue&>(*t).is_signed);
}

TEST(ConversionBuiltIns, ReturnTypes)
{
    // getReturnType answers a null type for a parameter it does not accept, so null is mapped to a
    // text before toString can be called on it.
    auto text = [](const TypeRef& t) { return t.isNull() ? std::string("null") : t->toString(); };
    EXPECT_EQ(text(TruncateToIntBuiltInFunc::getReturnType(floatT())), "int");
    // A vector parameter maps lane by lane: the lane count stays and only the element type
    // changes. An unsupported element type makes the whole answer null, as with vector<int, 2>
    // below.
    EXPECT_EQ(text(TruncateToIntBuiltInFunc::getReturnType(vectorT(doubleT(), 8))),
              "vector<int, 8>");
    EXPECT_EQ(text(TruncateToIntBuiltInFunc::getReturnType(intT())), "null");
    EXPECT_EQ(text(TruncateToIntBuiltInFunc::getReturnType(vectorT(intT(), 2))), "null");
    EXPECT_EQ(text(ToFloatBuiltInFunc::getReturnType(intT(64))), "float");
    EXPECT_EQ(text(ToFloatBuiltInFunc::getReturnType(vectorT(uintT(), 4))), "vector<float, 4>");
    EXPECT_EQ(text(ToFloatBuiltInFunc::getReturnType(floatT())), "null");
    EXPECT_EQ(text(ToDoubleBuiltInFunc::getReturnType(uintT(16))), "double");
    EXPECT_EQ(text(ToDoubleBuiltInFunc::getReturnType(vectorT(intT(), 3))), "vector<double, 3>");
    EXPECT_EQ(text(ToDoubleBuiltInFunc::getReturnType(stringT())), "null");
}

// The parameter is the pointer mode in which each test builds its module.
class ConversionBuiltInsCode : public ::testing::TestWithParam<PointerMode>
{
};

// One list serves both widths, but narrowing moves some values across the limit. 2147483647.9 is
// in range as a double and truncates to 2147483647, yet as a float it rounds to 2^31 and is out of
// range. 2147483520 and -2147483904 are the floats next to 2^31 and -2^31 on the outer side of
// zero's range check: spacing is 128 below 2^31 in magnitude and 256 above it.
std::vector<std::vector<ValueRef>> realArgs(bool is_float)
{
    const double values[] = {0.0,          -0.0,          -1.7,          2.5,
                             1e20,         -1e20,         3e9,           -3e9,
                             2147483647.0, 2147483647.9,  -2147483648.0, -2147483648.9,
                             2147483648.0, -2147483649.0, 2147483520.0,  -2147483904.0,
                             inf,          -inf,          nan_d};
    std::vector<std::vector<ValueRef>> args;
    for (double v : values)
        args.push_back({is_float ? f32(float(v)) : f64(v)});
    return args;
}

TEST_P(ConversionBuiltInsCode, CompiledEqualsInterpreted)
{
    std::vector<std::vector<ValueRef>> ints, uints, int16s, uint64s, int64s_in_range, uint32s;
    // Every value fits 32 bits, so the same list serves toInt32, whose interpretation fails
    // outside that range; a failing tuple would only be run, not compared. 16777217 is 2^24 + 1,
    // the first integer a float cannot hold.
    for (int64_t v : {int64_t(0), int64_t(1), int64_t(-1), int64_t(16777217), int64_t(INT32_MAX),
                      int64_t(INT32_MIN)})
    {
        ints.push_back({i32(v)});
        int64s_in_range.push_back({i64(v)});
    }
    // The last two have the top bit of 32 set, so a signed conversion would turn 4294967295 into
    // -1 and be noticed.
    for (int64_t v : {int64_t(0), int64_t(1), int64_t(4294967295), int64_t(2147483648)})
        uints.push_back({u32(v)});
    // The values come from i32, but the definition's intT(16) parameter decides the width at which
    // they are laid out for the compiled call.
    for (int64_t v : {int64_t(-32768), int64_t(-3), int64_t(32767)})
        int16s.push_back({i32(v)});
    // -1 and INT64_MIN are the bit patterns of 2^64 - 1 and 2^63 when read as uint64.
    for (int64_t v : {int64_t(0), int64_t(-1), INT64_MIN, int64_t(12345)})
        uint64s.push_back({u32(v)});
    uint32s = uints;
    // The aggregate types are named because the definition's parameter and the built-in's
    // constructor have to agree on them.
    const TypeRef a5 = arrayT(doubleT(), 5);
    const TypeRef t3 = tupleT({intT(), floatT(), doubleT()});
    const std::vector<OracleCase> cases = {
        {definition("truncateToInt", {floatT()}, intT(), new TruncateToIntBuiltInFunc(floatT())),
         realArgs(true)},
        {definition("truncateToInt", {doubleT()}, intT(), new TruncateToIntBuiltInFunc(doubleT())),
         realArgs(false)},
        {definition("toFloat", {intT()}, floatT(), new ToFloatBuiltInFunc(intT())), ints},
        {definition("toFloat", {uintT()}, floatT(), new ToFloatBuiltInFunc(uintT())), uints},
        {definition("toFloat", {uintT(64)}, floatT(), new ToFloatBuiltInFunc(uintT(64))), uint64s},
        {definition("toDouble", {intT(16)}, doubleT(), new ToDoubleBuiltInFunc(intT(16))), int16s},
        {definition("toDouble", {uintT(64)}, doubleT(), new ToDoubleBuiltInFunc(uintT(64))),
         uint64s},
        {definition("toInt64", {intT()}, intT(64), new ToInt64BuiltInFunc(intT())), ints},
        {definition("toInt64", {uintT()}, intT(64), new ToInt64BuiltInFunc(uintT())), uint32s},
        {definition("toInt32", {intT(64)}, intT(), new ToInt32BuiltInFunc(intT(64))),
         int64s_in_range},
        {definition("length", {a5}, intT(64), new LengthBuiltInFunc(a5)),
         {{arr({f64(1), f64(2), f64(3), f64(4), f64(5)})}}},
        {definition("length", {vectorT(floatT(), 3)}, intT(64),
                    new LengthBuiltInFunc(vectorT(floatT(), 3))),
         {{fvec({1, 2, 3})}}},
        {definition("length", {t3}, intT(64), new LengthBuiltInFunc(t3)),
         {{tup({i32(1), f32(2), f64(3)})}}},
    };
    expectCompiledEqualsInterpreted(GetParam(), cases);
}

// The vector truncation, never folded, gives each lane's scalar interpretation; toInt and the
// length of a varray read what they are given.
TEST_P(ConversionBuiltInsCode, VectorsPointersAndVArrays)
{
    CompiledBuiltIns c(GetParam());
    const TypeRef f8 = vectorT(floatT(), 8);
    const TypeRef vf = varrayT(floatT());
    // The order of these calls fixes the wrapper numbers used below: truncateToInt is 0, toInt 1,
    // length 2 and toFloat 3.
    c.add(definition("truncateToInt", {f8}, vectorT(intT(), 8), new TruncateToIntBuiltInFunc(f8)));
    c.add(definition("toInt", {opaqueT()}, intT(64), new VoidPtrToInt64BuiltInFunc(opaqueT())));
    c.add(definition("length", {vf}, intT(64), new LengthBuiltInFunc(vf)));
    c.add(definition("toFloat", {vectorT(uintT(), 4)}, vectorT(floatT(), 4),
                     new ToFloatBuiltInFunc(vectorT(uintT(), 4))));
    // An assertion, not an expectation, so a module that fails verification never reaches the JIT.
    ASSERT_EQ(c.verifierErrors(), "");
    c.compile();
    const std::vector<float> lanes = {-1.7f, 2.5f,     3e9f,           -3e9f,
                                      NAN,   INFINITY, -2147483648.0f, 2147483520.0f};
    const ValueRef truncated = c.run(0, {fvec(lanes)});
    // The vector form has no interpretation to compare with, so each lane is checked against the
    // scalar built-in on the same float. Lane 0, -1.7, must give -1, and the NaN lane -2147483648.
    for (size_t i = 0; i < lanes.size(); ++i)
        EXPECT_TRUE(
            sameValue(*static_cast<const VectorValue&>(*truncated).elements[i],
                      *invoke(*RefPtr<BuiltInFunctionImpl>(new TruncateToIntBuiltInFunc(floatT())),
                              {f32(lanes[i])})))
            << i;
    int64_t out = 0;
    int32_t target = 0;
    void* pointer = &target;
    // A wrapper takes the address of each argument. The argument here is itself a pointer, so the
    // address of that pointer is passed, and the result must be the address it holds.
    c.wrapper<void (*)(int64_t*, void**)>(1)(&out, &pointer);
    EXPECT_EQ(out, int64_t(reinterpret_cast<uintptr_t>(&target)));
    // A hand-made varray header in the layout the compiled code reads. The three header fields
    // hold different numbers, so reading count or flags instead of length would not give 41. Only
    // the length is asked for, so one element of data is enough.
    struct
    {
        int64_t count, length, flags;
        float data[1];
    } record{1, 41, 0, {0.0f}};
    void* record_ptr = &record;
    c.wrapper<void (*)(int64_t*, void**)>(2)(&out, &record_ptr);
    EXPECT_EQ(out, 41);
    // Lanes with the top bit set show that the conversion is unsigned: 2147483648 must become
    // +2^31, bits 0x4F000000, not -2^31.
    const ValueRef floats = c.run(3, {vec({u32(4294967295), u32(0), u32(2147483648), u32(7)})});
    EXPECT_EQ(describe(*floats), "[4294967300.f(0x4F800000), 0.f(0x0), 2147483600.f(0x4F000000), "
                                 "7.f(0x40E00000)]");

    // A second module is needed because c was handed to the JIT by compile and accepts no more
    // definitions. Emission must refuse a float parameter with the same message as the
    // interpretation.
    CompiledBuiltIns refusals(GetParam());
    EXPECT_EQ(SorrelTest::messageOf(
                  [&] {
                      refusals.add(definition("length", {floatT()}, intT(64),
                                              new LengthBuiltInFunc(floatT())));
                  }),
              "unhandled type.");
}

// The generator puts the mode's name into each test name, so a failure shows which pointer mode it
// came from.
INSTANTIATE_TEST_SUITE_P(Modes, ConversionBuiltInsCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
