// Structure constructors and getters, "update", tuple "elem" and the vector lane functions:
// interpretation with its messages and sharing, compiled code equal to it in both pointer modes,
// and the IR's copies, result pointers and reference counts.
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/Constructor.h"
#include "sorrel/builtins/ElementBuiltIns.h"
#include "sorrel/builtins/GetField.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IntrinsicInst.h>

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace TypeBuilders;
using namespace BuiltInTest;
using LLVMTestSupport::PointerMode;

namespace
{

// Every call builds a new type object, so a test that uses the type in several places keeps one in
// a local. Field 0 is the float "a" and field 1 the int "n", which is why GetField(p, 1) is
// expected to answer an int.
RefPtr<StructureType> pointT()
{
    return new StructureType("P", {floatT(), intT()}, {"a", "n"});
}

// The byte counts of the memcpy calls in the module's function of that name.
std::vector<uint64_t> memcpySizes(llvm::Module& module, const std::string& function)
{
    // The sizes come in block and instruction order, one entry per memcpy, so comparing the whole
    // vector also fixes the number of copies: an expected {32} fails if a second copy appears.
    std::vector<uint64_t> sizes;
    // The function is dereferenced without a check, so the name must belong to a definition
    // already added to the module. The cast below likewise needs every copy length to be a
    // constant.
    for (const llvm::BasicBlock& block : *module.getFunction(function))
        for (const llvm::Instruction& inst : block)
            if (const auto* copy = llvm::dyn_cast<llvm::MemCpyInst>(&inst))
                sizes.push_back(llvm::cast<llvm::ConstantInt>(copy->getLength())->getZExtValue());
    return sizes;
}

TEST(ElementBuiltInsInterpretation, ConstructorSharesUncheckedArguments)
{
    // The type wants a float and then an int, while the arguments below come the other way round,
    // an int 5 and a float 1.5.
    Constructor c(pointT());
    const ValueRef a = i32(5);
    const ValueRef b = f32(1.5f);
    // Classes that do not fit the fields: the structure is built anyway.
    const ValueRef s = invoke(c, {a, b});
    ASSERT_EQ(s->kind, StructureValue::KIND);
    const StructureValue& sv = static_cast<const StructureValue&>(*s);
    ASSERT_EQ(sv.fields.size(), 2u);
    // Identity, not equality: the fields must hold the argument objects themselves, so a
    // constructor that copied its arguments would fail here.
    EXPECT_EQ(sv.fields[0].getPointer(), a.getPointer());
    EXPECT_EQ(sv.fields[1].getPointer(), b.getPointer());
    EXPECT_FALSE(c.isExpensive());
    EXPECT_EQ(c.kind, 0);
}

TEST(ElementBuiltInsInterpretation, Table)
{
    const RefPtr<StructureType> p = pointT();
    const ValueRef field1 = i32(9);
    const ValueRef point = new StructureValue({f32(2.0f), field1});
    const ValueRef lane3 = f32(4.0f);
    const ValueRef four = vec({f32(1.0f), f32(2.0f), f32(3.0f), lane3});
    const ValueRef elem1 = f64(0.25);
    const ValueRef tuple = tup({i32(1), elem1});
    const RefPtr<TupleType> tt = new TupleType({intT(), doubleT()});
    // Its row passes 1 as the index argument and still fails, so the element comes from the index
    // stored in the implementation and not from the argument of the call.
    RefPtr<GetTupleElementBuiltInFunc> unset =
        new GetTupleElementBuiltInFunc(tt, GetTupleElementBuiltInFunc::unset_index);
    // Built for element 0 and then moved to 1: the row expecting elem1 passes only if setIndex
    // replaces the index given to the constructor.
    RefPtr<GetTupleElementBuiltInFunc> second = new GetTupleElementBuiltInFunc(tt, 0);
    second->setIndex(1);
    const TypeRef a3 = arrayT(floatT(), 3);
    const ValueRef array = arr({f32(1.0f), f32(2.0f), f32(3.0f)});
    struct Case
    {
        const char* what;
        RefPtr<BuiltInFunctionImpl> impl;
        std::vector<ValueRef> args;
        // Null in the rows that fail; the loop moves on before reading it there.
        const Value* shared; // the expected result object, when the answer is shared
        std::string message; // when the interpretation fails
    };
    // The two update rows on a varray type differ only in their index: a float one gives "Type
    // error.", an int one "invalid type", so the index value is checked before the array type.
    // With a length of 3, the rows at -1 and 3 lie just outside the valid 0 to 2.
    const Case cases[] = {
        {"getter", new GetField(p, 1), {point}, field1.getPointer(), ""},
        {"getter of a non-structure", new GetField(p, 1), {f32(1.0f)}, nullptr, "Type error."},
        {"e3",
         new GetVectorElement(new VectorType(floatT(), 4), 3),
         {four},
         lane3.getPointer(),
         ""},
        {"e3 of a shorter value",
         new GetVectorElement(new VectorType(floatT(), 4), 3),
         {fvec({1.0f, 2.0f})},
         nullptr,
         "Index out of bounds"},
        {"e0 of a non-vector",
         new GetVectorElement(new VectorType(floatT(), 4), 0),
         {f32(1.0f)},
         nullptr,
         "Type error."},
        {"tuple elem", second, {tuple, i32(1)}, elem1.getPointer(), ""},
        {"tuple elem, index never set", unset, {tuple, i32(1)}, nullptr, "Index out of bounds"},
        {"tuple elem of a non-tuple", second, {array, i32(1)}, nullptr, "Type error."},
        {"update at -1",
         new UpdateElementBuiltInFunc(a3),
         {array, i32(-1), f32(0.0f)},
         nullptr,
         "Index out of bounds"},
        {"update at the length",
         new UpdateElementBuiltInFunc(a3),
         {array, i32(3), f32(0.0f)},
         nullptr,
         "Index out of bounds"},
        {"update by a float index of a non-array",
         new UpdateElementBuiltInFunc(varrayT(floatT())),
         {array, f32(1.0f), f32(0.0f)},
         nullptr,
         "Type error."},
        {"update of a varray",
         new UpdateElementBuiltInFunc(varrayT(floatT())),
         {array, i32(1), f32(0.0f)},
         nullptr,
         "invalid type"},
        {"update of a non-array value",
         new UpdateElementBuiltInFunc(a3),
         {four, i32(1), f32(0.0f)},
         nullptr,
         "Type error."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An empty message marks a row that must succeed. A failing row has no result to compare,
        // so it ends here.
        if (!c.message.empty())
        {
            EXPECT_EQ(failureOf(*c.impl, c.args), c.message);
            continue;
        }
        const ValueRef r = invoke(*c.impl, c.args);
        // Compared by address: an equal but newly made value fails, because these functions hand
        // out the object stored in their argument.
        EXPECT_EQ(r.getPointer(), c.shared);
    }
}

TEST(ElementBuiltInsInterpretation, UpdateIsADeepCopy)
{
    UpdateElementBuiltInFunc u(arrayT(arrayT(intT(), 1), 2));
    const ValueRef inner = arr({i32(1)});
    const ValueRef array = arr({inner, arr({i32(2)})});
    const ValueRef v = arr({i32(7)});
    // Replacing element 1 turns [[1], [2]] into [[1], [7]] in the result, while the argument must
    // still print as [[1], [2]] afterwards.
    const ValueRef r = invoke(u, {array, i32(1), v});
    EXPECT_EQ(describe(*r), "[[1], [7]]");
    EXPECT_EQ(describe(*array), "[[1], [2]]");
    const ArrayValue& result = static_cast<const ArrayValue&>(*r);
    // The untouched element prints the same but must be a new object, whereas the new element goes
    // in as the very object passed. Sharing the first would let a change through one array show in
    // the other.
    EXPECT_NE(result.elements[0].getPointer(), inner.getPointer());
    EXPECT_EQ(result.elements[1].getPointer(), v.getPointer());
    EXPECT_TRUE(u.isExpensive());
}

// Holds no state: each test builds its own module for the pointer mode it reads from GetParam().
class ElementBuiltInsCode : public ::testing::TestWithParam<PointerMode>
{
};

TEST_P(ElementBuiltInsCode, CompiledEqualsInterpreted)
{
    const RefPtr<StructureType> p = pointT();
    const TypeRef a3 = arrayT(floatT(), 3);
    // Mixes an array, a scalar and a nested structure so that the getters step over fields of
    // different sizes. With doubles aligned to 8 bytes, the 12 bytes of "xs" are followed by
    // padding, "d" starts at 16 and "pt" at 24.
    const RefPtr<StructureType> holder =
        new StructureType("H", {a3, doubleT(), p}, {"xs", "d", "pt"});
    const RefPtr<TupleType> t3 = new TupleType({floatT(), intT(), doubleT()});
    const RefPtr<TupleType> ta = new TupleType({arrayT(floatT(), 2), intT()});
    // The index is fixed at construction here, and the calls below pass the same number as their
    // index argument.
    RefPtr<GetTupleElementBuiltInFunc> t3_2 = new GetTupleElementBuiltInFunc(t3, 2);
    RefPtr<GetTupleElementBuiltInFunc> ta_0 = new GetTupleElementBuiltInFunc(ta, 0);
    const ValueRef xs = arr({f32(1.0f), f32(-2.5f), f32(3.0f)});
    const ValueRef pt = new StructureValue({f32(0.5f), i32(-3)});
    const ValueRef h = new StructureValue({xs, f64(1e300), pt});
    const TypeRef ad4 = arrayT(doubleT(), 4);
    const TypeRef ap2 = arrayT(p, 2);
    const ValueRef doubles = arr({f64(1.0), f64(2.0), f64(3.0), f64(4.0)});
    const ValueRef points = arr({pt, new StructureValue({f32(7.0f), i32(8)})});
    // Each entry pairs a definition with one or more argument lists. The first update runs at both
    // ends of the array: index 0 gives [-1, 2, 3, 4] and index 3 gives [1, 2, 3, 9.5]. The lane
    // getters look for values that no other lane holds, -0.0 in lane 3 and -5 in lane 5, so
    // reading a neighbour shows.
    const std::vector<OracleCase> cases = {
        {definition("P", {floatT(), intT()}, p, new Constructor(p)), {{f32(1.25f), i32(-4)}}},
        {definition("H", {a3, doubleT(), p}, holder, new Constructor(holder)),
         {{xs, f64(-0.0), pt}}},
        {definition("a", {p}, floatT(), new GetField(p, 0)), {{pt}}},
        {definition("n", {p}, intT(), new GetField(p, 1)), {{pt}}},
        {definition("xs", {holder}, a3, new GetField(holder, 0)), {{h}}},
        {definition("pt", {holder}, p, new GetField(holder, 2)), {{h}}},
        {definition("update", {ad4, intT(), doubleT()}, ad4, new UpdateElementBuiltInFunc(ad4)),
         {{doubles, i32(0), f64(-1.0)}, {doubles, i32(3), f64(9.5)}}},
        {definition("update", {ad4, uintT(), doubleT()}, ad4,
                    new UpdateElementBuiltInFunc(ad4, uintT())),
         {{doubles, u32(2), f64(0.5)}}},
        {definition("update", {ap2, intT(), p}, ap2, new UpdateElementBuiltInFunc(ap2)),
         {{points, i32(1), new StructureValue({f32(-1.0f), i32(100)})}}},
        {definition("elem", {t3, intT()}, doubleT(), t3_2),
         {{tup({f32(1.0f), i32(2), f64(3.5)}), i32(2)}}},
        {definition("elem", {ta, intT()}, arrayT(floatT(), 2), ta_0),
         {{tup({arr({f32(8.0f), f32(9.0f)}), i32(2)}), i32(0)}}},
        {definition("e3", {vectorT(floatT(), 4)}, floatT(),
                    new GetVectorElement(new VectorType(floatT(), 4), 3)),
         {{fvec({1.0f, 2.0f, 3.0f, -0.0f})}}},
        {definition("e5", {vectorT(intT(), 8)}, intT(),
                    new GetVectorElement(new VectorType(intT(), 8), 5)),
         {{ivec({0, 1, 2, 3, 4, -5, 6, 7})}}},
    };
    expectCompiledEqualsInterpreted(GetParam(), cases);
}

// update copies the whole array (every byte of doubles or structures) before the one store;
// getters of arrays and structures write through the result pointer and return nothing.
TEST_P(ElementBuiltInsCode, CopiesAndResultPointers)
{
    CompiledBuiltIns c(GetParam());
    // The float takes 4 bytes and 4 of padding before the 8-byte double, so a copy that counted
    // only the fields would be 12 bytes per element instead of 16.
    const RefPtr<StructureType> s = new StructureType("S", {floatT(), doubleT()}, {"f", "d"});
    const TypeRef ad4 = arrayT(doubleT(), 4);
    const TypeRef as3 = arrayT(s, 3);
    const TypeRef a5 = arrayT(floatT(), 5);
    const RefPtr<StructureType> holder = new StructureType("G", {a5, s}, {"xs", "s"});
    const RefPtr<FunctionDefinition> doubles =
        definition("update", {ad4, intT(), doubleT()}, ad4, new UpdateElementBuiltInFunc(ad4));
    const RefPtr<FunctionDefinition> structures =
        definition("update", {as3, intT(), s}, as3, new UpdateElementBuiltInFunc(as3));
    const RefPtr<FunctionDefinition> xs = definition("xs", {holder}, a5, new GetField(holder, 0));
    const RefPtr<FunctionDefinition> sg = definition("s", {holder}, s, new GetField(holder, 1));
    for (const auto& d : {doubles, structures, xs, sg})
        c.add(d);
    ASSERT_EQ(c.verifierErrors(), "");
    // Both updates share the name "update" and live in one module; the mangled name, which follows
    // the parameter types, tells them apart.
    auto name = [](const RefPtr<FunctionDefinition>& d) { return d->signature.mangledName(); };
    // Four doubles of 8 bytes each. The single entry also shows that the array is copied only
    // once.
    EXPECT_EQ(memcpySizes(c.module(), name(doubles)), std::vector<uint64_t>{32});
    // Each S takes 16 bytes; the new element is a structure, copied by load and store.
    EXPECT_EQ(memcpySizes(c.module(), name(structures)), std::vector<uint64_t>{48});
    // Five floats of 4 bytes each, copied from the field to the result.
    EXPECT_EQ(memcpySizes(c.module(), name(xs)), std::vector<uint64_t>{20});
    for (const auto& getter : {xs, sg})
    {
        SCOPED_TRACE(name(getter));
        const llvm::Function* f = c.module().getFunction(name(getter));
        // Stops the test before the null pointer would be dereferenced below.
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->getReturnType()->isVoidTy());
        // The result pointer and the structure, with no further hidden parameter.
        EXPECT_EQ(f->arg_size(), 2u);
    }
}

// The copy made by update counts every string it holds; the replaced one is released and the
// new one counted. A constructor counts the strings it is given.
TEST_P(ElementBuiltInsCode, ReferenceCounts)
{
    CompiledBuiltIns c(GetParam());
    // Two elements make the loop matter: updating [a, b] at 1 with c counts a, b and c once more
    // and releases b once, a net gain of two references for the two strings the result holds.
    const TypeRef as2 = arrayT(stringT(), 2);
    const RefPtr<StructureType> named = new StructureType("N", {stringT(), intT()}, {"s", "i"});
    c.add(definition("update", {as2, intT(), stringT()}, as2, new UpdateElementBuiltInFunc(as2)));
    ASSERT_EQ(c.verifierErrors(), "");
    // One increment in the copy's loop over the elements, one of the new element.
    EXPECT_EQ(LLVMTestSupport::countCallsTo(c.module(), "incrStringRefCount"), 2);
    EXPECT_EQ(LLVMTestSupport::countCallsTo(c.module(), "decr_string"), 1);
    c.add(definition("N", {stringT(), intT()}, named, new Constructor(named)));
    // The constructor joins the same module and the count covers all of it, so its single string
    // field takes the total from 2 to 3; the int field adds nothing.
    EXPECT_EQ(LLVMTestSupport::countCallsTo(c.module(), "incrStringRefCount"), 3);
    ASSERT_EQ(c.verifierErrors(), "");
}

// Both refusals are raised by add(), while the code is generated, so nothing has to be compiled to
// see them. The messages differ from the interpreted ones, "invalid type" and "Index out of
// bounds".
TEST_P(ElementBuiltInsCode, Refusals)
{
    CompiledBuiltIns c(GetParam());
    const TypeRef va = varrayT(floatT());
    EXPECT_EQ(SorrelTest::messageOf(
                  [&] {
                      c.add(definition("update", {va, intT(), floatT()}, va,
                                       new UpdateElementBuiltInFunc(va)));
                  }),
              "update() of a value of type varray<float> cannot be compiled.");
    // Even with a single element to choose from, an unset index is refused and not taken as 0.
    const RefPtr<TupleType> t = new TupleType({floatT()});
    EXPECT_EQ(SorrelTest::messageOf(
                  [&]
                  {
                      c.add(definition("elem", {t, intT()}, floatT(),
                                       new GetTupleElementBuiltInFunc(
                                           t, GetTupleElementBuiltInFunc::unset_index)));
                  }),
              "Tuple element index not set.");
}

// The generator names each instance after its pointer mode, so a failure tells which mode broke.
INSTANTIATE_TEST_SUITE_P(Modes, ElementBuiltInsCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
