// "elem" on arrays, varrays and vectors, the gather and "inBounds": the interpretation's
// messages and sharing, unsigned and 64-bit indices read at their width, and compiled code
// equal to the interpretation in both pointer modes.
#include "sorrel/builtins/SubscriptBuiltIns.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <llvm/IR/Instructions.h>

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace TypeBuilders;
using namespace BuiltInTest;
using LLVMTestSupport::PointerMode;

namespace
{

// Runs each implementation directly on hand-built values and compares one string, whether the call
// succeeds or fails. That lets valid indices, indices out of range and arguments of the wrong kind
// share one table.
TEST(SubscriptBuiltInsInterpretation, Table)
{
    const TypeRef a3 = arrayT(floatT(), 3);
    // The same last element goes into all three collections, so "3.f" is the answer at index 2 of
    // the array but at index 1 of the varray and the vector.
    const ValueRef e2 = f32(3.0f);
    const ValueRef array = arr({f32(1.0f), f32(2.0f), e2});
    const ValueRef varray = new VArrayValue({f32(1.0f), e2});
    const ValueRef vector = vec({f32(1.0f), e2});
    const TypeRef v2 = vectorT(floatT(), 2);
    const TypeRef idx3 = vectorT(intT(), 3);
    struct Case
    {
        const char* what;
        // The row holds a reference to its implementation, which keeps the object alive until the
        // loop has run it.
        RefPtr<BuiltInFunctionImpl> impl;
        std::vector<ValueRef> args;
        std::string expected; // the result's description, or the failure's message
    };
    // The failure text depends on the form used: a single index names its collection (Array,
    // VArray, Vector), while a gather says just "Index out of bounds". A gather takes its lanes in
    // the order given, so {2, 0, 1} on 1, 2, 3 yields 3, 1, 2, and it may repeat one, as {1, 1}
    // does. For inBounds, an index out of range is an ordinary false, yet a wrong kind of index or
    // collection is still an error.
    const Case cases[] = {
        {"array elem",
         new ArraySubscriptBuiltInFunc(a3, intT()),
         {array, i32(2)},
         "3.f(0x40400000)"},
        {"array elem -1",
         new ArraySubscriptBuiltInFunc(a3, intT()),
         {array, i32(-1)},
         "Array index out of bounds"},
        {"array elem 3",
         new ArraySubscriptBuiltInFunc(a3, intT()),
         {array, i32(3)},
         "Array index out of bounds"},
        {"array elem of a float index",
         new ArraySubscriptBuiltInFunc(a3, intT()),
         {array, f32(1.0f)},
         "Type error."},
        {"array elem of a non-array",
         new ArraySubscriptBuiltInFunc(a3, intT()),
         {vector, i32(0)},
         "Type error."},
        // A uint64 whose top bit is set lies beyond every collection.
        {"array elem by 2^64 - 1",
         new ArraySubscriptBuiltInFunc(a3, uintT(64)),
         {array, u32(-1)},
         "Array index out of bounds"},
        {"gather 2, 0, 1",
         new ArraySubscriptBuiltInFunc(a3, idx3),
         {array, ivec({2, 0, 1})},
         "[3.f(0x40400000), 1.f(0x3F800000), 2.f(0x40000000)]"},
        {"gather lane 3",
         new ArraySubscriptBuiltInFunc(a3, idx3),
         {array, ivec({2, 3, 1})},
         "Index out of bounds"},
        {"gather lane not an int",
         new ArraySubscriptBuiltInFunc(a3, idx3),
         {array, vec({i32(0), f32(1.0f), i32(0)})},
         "Type error."},
        {"gather by a non-vector",
         new ArraySubscriptBuiltInFunc(a3, idx3),
         {array, i32(0)},
         "Type error."},
        {"varray elem",
         new VArraySubscriptBuiltInFunc(varrayT(floatT()), intT()),
         {varray, i32(1)},
         "3.f(0x40400000)"},
        {"varray elem -1",
         new VArraySubscriptBuiltInFunc(varrayT(floatT()), intT()),
         {varray, i32(-1)},
         "VArray index out of bounds"},
        {"varray elem of an array",
         new VArraySubscriptBuiltInFunc(varrayT(floatT()), intT()),
         {array, i32(0)},
         "Type error."},
        {"varray gather",
         new VArraySubscriptBuiltInFunc(varrayT(floatT()), vectorT(intT(), 2)),
         {varray, ivec({1, 1})},
         "[3.f(0x40400000), 3.f(0x40400000)]"},
        {"vector elem",
         new VectorSubscriptBuiltInFunc(v2, intT()),
         {vector, i32(1)},
         "3.f(0x40400000)"},
        {"vector elem -1",
         new VectorSubscriptBuiltInFunc(v2, intT()),
         {vector, i32(-1)},
         "Vector index out of bounds"},
        {"vector elem 2",
         new VectorSubscriptBuiltInFunc(v2, intT()),
         {vector, i32(2)},
         "Vector index out of bounds"},
        {"vector elem of a bool index",
         new VectorSubscriptBuiltInFunc(v2, intT()),
         {vector, boolean(true)},
         "Type error."},
        {"inBounds -1", new ArrayInBoundsBuiltInFunc(a3, intT()), {array, i32(-1)}, "false"},
        {"inBounds 0", new ArrayInBoundsBuiltInFunc(a3, intT()), {array, i32(0)}, "true"},
        {"inBounds 3", new ArrayInBoundsBuiltInFunc(a3, intT()), {array, i32(3)}, "false"},
        {"inBounds of a float index",
         new ArrayInBoundsBuiltInFunc(a3, intT()),
         {array, f32(0.0f)},
         "Type error."},
        {"inBounds of a vector as an array",
         new ArrayInBoundsBuiltInFunc(a3, intT()),
         {vector, i32(0)},
         "Type error."},
        {"vector inBounds of an array",
         new VectorInBoundsBuiltInFunc(v2, intT()),
         {array, i32(0)},
         "Type error."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOf(*c.impl, c.args), c.expected);
    }
}

// Checks two things that the table's strings cannot show: which object elem returns, and that
// inBounds reads an index at the width and signedness of its type.
TEST(SubscriptBuiltInsInterpretation, SharingAndBounds)
{
    const ValueRef e1 = f32(2.0f);
    const ValueRef array = arr({f32(1.0f), e1});
    const TypeRef a2 = arrayT(floatT(), 2);
    // Compares addresses, not values: elem must return the stored element itself, so an equal copy
    // would fail here.
    EXPECT_EQ(invoke(*RefPtr<BuiltInFunctionImpl>(new ArraySubscriptBuiltInFunc(a2, intT())),
                     {array, i32(1)})
                  .getPointer(),
              e1.getPointer());
    // One expected answer serves both collections below, because the array and the vector each
    // have two elements.
    struct Bound
    {
        TypeRef index_type;
        ValueRef index;
        bool in;
    };
    // 2^32 is the telling index: cut to 32 bits it would become 0 and count as inside. The 16-bit
    // type is paired with a value built by i32, as in the compiled test further down.
    const Bound bounds[] = {
        {intT(), i32(-1), false}, {intT(), i32(0), true},      {intT(), i32(1), true},
        {intT(), i32(2), false},  {intT(64), i64(1), true},    {intT(64), i64(1ll << 32), false},
        {uintT(), u32(1), true},  {uintT(64), u32(-1), false}, {intT(16), i32(1), true},
    };
    for (const Bound& b : bounds)
    {
        SCOPED_TRACE(b.index_type->toString() + " " + describe(*b.index));
        // Both elements are wrapped in the base RefPtr explicitly, because a braced list in a
        // range-for needs a single element type.
        for (RefPtr<BuiltInFunctionImpl> impl :
             {RefPtr<BuiltInFunctionImpl>(new ArrayInBoundsBuiltInFunc(a2, b.index_type)),
              RefPtr<BuiltInFunctionImpl>(
                  new VectorInBoundsBuiltInFunc(vectorT(floatT(), 2), b.index_type))})
        {
            // The collection must fit the implementation, since inBounds answers a mismatch with a
            // type error and not with false.
            const ValueRef collection =
                impl->kind == BuiltInKind::ArrayInBounds ? array : fvec({1.0f, 2.0f});
            const ValueRef r = invoke(*impl, {collection, b.index});
            // Fatal on purpose: the static_cast on the next line is valid only for a BoolValue.
            ASSERT_EQ(r->kind, BoolValue::KIND);
            EXPECT_EQ(static_cast<const BoolValue&>(*r).value, b.in);
        }
    }
}

// Parameterised by pointer mode and otherwise empty, so each test builds its own values and
// modules.
class SubscriptBuiltInsCode : public ::testing::TestWithParam<PointerMode>
{
};

// Each case pairs one signature with the argument lists to run through it. The inBounds cases
// carry the indices out of range; the elem cases stay inside, because beyond the ends the
// interpretation has a message to give and no value to compare.
TEST_P(SubscriptBuiltInsCode, CompiledEqualsInterpreted)
{
    const TypeRef a4 = arrayT(floatT(), 4);
    // A structure element exercises elem with a result that is not a single scalar; the lists
    // below read the first and the last of three.
    const RefPtr<StructureType> p = new StructureType("P", {floatT(), intT()}, {"a", "n"});
    const TypeRef ap3 = arrayT(p, 3);
    const ValueRef floats = arr({f32(1.0f), f32(-2.0f), f32(0.5f), f32(-0.0f)});
    const ValueRef points =
        arr({new StructureValue({f32(1.0f), i32(1)}), new StructureValue({f32(2.0f), i32(-2)}),
             new StructureValue({f32(3.0f), i32(3)})});
    const TypeRef v8 = vectorT(doubleT(), 8);
    const ValueRef eight = dvec({0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, -7.0});
    std::vector<std::vector<ValueRef>> int_indices, uint_indices, int64_indices, int16_indices;
    // From -2 to 9 the loop crosses both ends of a four-element array: 0 to 3 are inside, the
    // other eight indices outside.
    for (int64_t i = -2; i <= 9; ++i)
    {
        int_indices.push_back({floats, i32(i)});
        int64_indices.push_back({floats, i64(i)});
        // The argument is built by i32 although the parameter is 16 bits wide; the parameter's
        // type is what sets the width.
        int16_indices.push_back({floats, i32(i)});
        // Negative numbers are left out of the unsigned list; its large index is added separately
        // below.
        if (i >= 0)
            uint_indices.push_back({floats, u32(i)});
    }
    // The low 32 bits of both 2^32 and -2^32 are zero, so code that truncated the index would call
    // them in bounds. The full 64-bit comparison must answer false.
    int64_indices.push_back({floats, i64(1ll << 32)});
    int64_indices.push_back({floats, i64(-(1ll << 32))});
    // Read as signed this pattern is -1, which is less than 4, so a signed test of the upper bound
    // alone would accept it.
    uint_indices.push_back({floats, u32(0xFFFFFFFF)});
    std::vector<std::vector<ValueRef>> elems, vector_elems;
    // Every valid index is read, so a wrong element stride or lane order cannot hide behind index
    // 0.
    for (int64_t i = 0; i < 4; ++i)
        elems.push_back({floats, i32(i)});
    for (int64_t i = 0; i < 8; ++i)
        vector_elems.push_back({eight, i32(i)});
    // Each type is written both in the definition's signature and in the implementation's
    // constructor, and the two must agree. The second gather asks for lane 2 three times, which
    // must give three equal lanes.
    const std::vector<OracleCase> cases = {
        {definition("elem", {a4, intT()}, floatT(), new ArraySubscriptBuiltInFunc(a4, intT())),
         elems},
        {definition("elem", {a4, uintT()}, floatT(), new ArraySubscriptBuiltInFunc(a4, uintT())),
         {{floats, u32(3)}}},
        {definition("elem", {ap3, intT()}, p, new ArraySubscriptBuiltInFunc(ap3, intT())),
         {{points, i32(0)}, {points, i32(2)}}},
        {definition("elem", {a4, vectorT(intT(), 3)}, vectorT(floatT(), 3),
                    new ArraySubscriptBuiltInFunc(a4, vectorT(intT(), 3))),
         {{floats, ivec({3, 0, 1})}, {floats, ivec({2, 2, 2})}}},
        {definition("elem", {v8, intT()}, doubleT(), new VectorSubscriptBuiltInFunc(v8, intT())),
         vector_elems},
        {definition("inBounds", {a4, intT()}, boolT(), new ArrayInBoundsBuiltInFunc(a4, intT())),
         int_indices},
        {definition("inBounds", {a4, uintT()}, boolT(), new ArrayInBoundsBuiltInFunc(a4, uintT())),
         uint_indices},
        {definition("inBounds", {a4, intT(64)}, boolT(),
                    new ArrayInBoundsBuiltInFunc(a4, intT(64))),
         int64_indices},
        {definition("inBounds", {a4, intT(16)}, boolT(),
                    new ArrayInBoundsBuiltInFunc(a4, intT(16))),
         int16_indices},
        {definition("inBounds", {vectorT(floatT(), 4), intT()}, boolT(),
                    new VectorInBoundsBuiltInFunc(vectorT(floatT(), 4), intT())),
         {{fvec({0, 0, 0, 0}), i32(-1)},
          {fvec({0, 0, 0, 0}), i32(3)},
          {fvec({0, 0, 0, 0}), i32(4)}}},
    };
    expectCompiledEqualsInterpreted(GetParam(), cases);
}

// A varray's element is read behind its header; a structure element goes through the result
// pointer, which is answered. An index vector of a varray, or an index of another type, is
// refused at emission.
TEST_P(SubscriptBuiltInsCode, VArraysAndRefusals)
{
    // Functions are addressed by the order in which they were added: the float elem is 0 and the
    // structure elem is 1, the numbers passed to wrapper below.
    CompiledBuiltIns c(GetParam());
    const RefPtr<StructureType> p = new StructureType("P", {floatT(), intT()}, {"a", "n"});
    const TypeRef vf = varrayT(floatT());
    const TypeRef vp = varrayT(p);
    c.add(definition("elem", {vf, intT()}, floatT(), new VArraySubscriptBuiltInFunc(vf, intT())));
    c.add(definition("elem", {vp, uintT(64)}, p, new VArraySubscriptBuiltInFunc(vp, uintT(64))));
    ASSERT_EQ(c.verifierErrors(), "");
    c.compile();
    // count, length, flags, then the elements.
    struct FloatRecord
    {
        int64_t count, length, flags;
        float data[3];
    } floats{1, 3, 0, {1.0f, 2.5f, -3.0f}};
    // Must match the structure P member for member: a float and a 32-bit int, 8 bytes together.
    // Element 1 of the record below therefore starts at 24 + 8 = 32.
    struct Point
    {
        float a;
        int32_t n;
    };
    struct PointRecord
    {
        int64_t count, length, flags;
        Point data[2];
    } points{1, 2, 0, {{1.0f, 10}, {-2.0f, 20}}};
    // A wrapper takes the address of each argument, and a varray argument is itself a pointer to
    // its record. The pointers therefore need variables of their own whose address can be passed.
    void* floats_ptr = &floats;
    void* points_ptr = &points;
    // The address of the result comes first, then one address per parameter. The pointed-to types
    // must have the widths of the Sorrel types, hence uint64_t for the second function's index;
    // nothing checks this cast at compile time.
    auto elem_float = c.wrapper<void (*)(float*, void**, int32_t*)>(0);
    auto elem_point = c.wrapper<void (*)(Point*, void**, uint64_t*)>(1);
    for (int32_t i = 0; i < 3; ++i)
    {
        // Reset on every pass, so that a result left over from the previous index cannot be taken
        // for a new one.
        float out = 0.0f;
        elem_float(&out, &floats_ptr, &i);
        EXPECT_EQ(out, floats.data[i]);
    }
    // Index 1 and not 0, so that the header and the 8-byte stride both have to be right to reach
    // {-2, 20}. The zeroed output differs from the expected value in both members.
    uint64_t one = 1;
    Point out{0.0f, 0};
    elem_point(&out, &points_ptr, &one);
    EXPECT_EQ(out.a, -2.0f);
    EXPECT_EQ(out.n, 20);

    // A separate instance, because these definitions are expected to fail while being added; the
    // module that was already compiled stays out of it.
    CompiledBuiltIns refusals(GetParam());
    // The interpretation does accept this gather, as the "varray gather" row of the table shows.
    // The limit belongs to compiled code, so supporting it there means replacing this expectation
    // with a case that compares results.
    EXPECT_EQ(SorrelTest::messageOf(
                  [&]
                  {
                      refusals.add(
                          definition("elem", {vf, vectorT(intT(), 2)}, vectorT(floatT(), 2),
                                     new VArraySubscriptBuiltInFunc(vf, vectorT(intT(), 2))));
                  }),
              "not implemented 1553");
    // A float index into a varray ends in an internal error, whereas the array forms below give a
    // message that names the index type.
    EXPECT_EQ(SorrelTest::messageOf(
                  [&]
                  {
                      refusals.add(definition("elem", {vf, floatT()}, floatT(),
                                              new VArraySubscriptBuiltInFunc(vf, floatT())));
                  }),
              "internal error 1559");
    const TypeRef a2 = arrayT(floatT(), 2);
    EXPECT_EQ(SorrelTest::messageOf(
                  [&]
                  {
                      refusals.add(definition("elem", {a2, floatT()}, floatT(),
                                              new ArraySubscriptBuiltInFunc(a2, floatT())));
                  }),
              "elem() of an array by an index of type float cannot be compiled.");
    // inBounds has its own wording for the same kind of refusal and, unlike elem, does not mention
    // the collection.
    EXPECT_EQ(SorrelTest::messageOf(
                  [&]
                  {
                      refusals.add(definition("inBounds", {a2, floatT()}, boolT(),
                                              new ArrayInBoundsBuiltInFunc(a2, floatT())));
                  }),
              "inBounds() by an index of type float cannot be compiled.");
}

// Without this instantiation the TEST_P bodies above would not run at all; with it each runs in
// typed and in opaque pointer mode.
INSTANTIATE_TEST_SUITE_P(Modes, SubscriptBuiltInsCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
