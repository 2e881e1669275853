// The answers of every type class: names, OpenCL C names and their failures, LLVM types in
// both pointer modes, the calling and release properties, the order, matching with bindings,
// containment and the sets of destructor types the release emission records.
#include "sorrel/base/BaseException.h"
#include "sorrel/types/TypeSequences.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/TypeBuilders.h"
#include "sorrel/values/Value.h"

#include <llvm/IR/Constants.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

using namespace Sorrel;
using namespace TypeBuilders;
using LLVMTestSupport::llvmText;
using LLVMTestSupport::PointerMode;

namespace
{

// What a call answers, or "throws: " + the message of the BaseException it throws.
std::string answer(const std::function<std::string()>& call)
{
    // Only BaseException is turned into text, so expected failures can sit in the same tables as
    // ordinary answers. An exception of another type passes through and fails the test.
    try
    {
        return call();
    }
    catch (const BaseException& e)
    {
        return "throws: " + e.what();
    }
}

// One row of expected answers for a type. The two LLVM texts differ where a pointer occurs, since
// typed mode spells out the pointee and opaque mode prints "ptr". An empty LLVM text means that
// the type has no LLVM type and the call must give null.
struct TypeCase
{
    TypeRef type;
    std::string text;
    std::string opencl;
    bool pass_by_value;
    bool opencl_pass_by_pointer;
    bool has_destructor;
    bool heap_allocated;
    std::string llvm_typed;
    std::string llvm_opaque;
};

// The string member gives this structure a destructor, which P, made of a float and an int, lacks.
// Other tables rely on the name "S" as well, because forwardT("S") has to resolve to it or compare
// equal to it.
TypeRef structureS()
{
    return structT("S", {floatT(), stringT()}, {"a", "b"});
}

// Address space qualifiers show up differently by class. On float and double they appear only in
// the OpenCL name, on arrays and the opaque type in both texts, and on the structure Q only in the
// plain text. An array without a qualifier is written as __constant in OpenCL. A sum type lays its
// alternatives one after another behind an i32 instead of overlapping them, so float | int gives {
// i32, float, i32 }.
std::vector<TypeCase> typeCases()
{
    // Rows append the type's own text and a closing quote and full stop, so the expected message
    // also proves that the failing type names itself.
    const std::string no_opencl = "throws: No OpenCL C type for '";
    return {
        {floatT(), "float", "float", true, false, false, false, "float", "float"},
        {qualified(floatT(), "__constant"), "float", "__constant float", true, false, false, false,
         "float", "float"},
        {doubleT(), "double", "double", true, false, false, false, "double", "double"},
        {qualified(doubleT(), "__global"), "double", "__global double", true, false, false, false,
         "double", "double"},
        {intT(32), "int", "int", true, false, false, false, "i32", "i32"},
        {uintT(16), "uint16", "ushort", true, false, false, false, "i16", "i16"},
        {intT(64), "int64", "long", true, false, false, false, "i64", "i64"},
        {intT(16), "int16", "short", true, false, false, false, "i16", "i16"},
        {uintT(32), "uint", "uint", true, false, false, false, "i32", "i32"},
        {uintT(64), "uint64", "ulong", true, false, false, false, "i64", "i64"},
        {intT(8), "int8", "throws: No OpenCL type for int with num bits=8", true, false, false,
         false, "i8", "i8"},
        {boolT(), "bool", "bool", true, false, false, false, "i1", "i1"},
        {stringT(), "string", "string", true, false, true, true, "%string*", "ptr"},
        {charT(), "char", "char", true, false, false, false, "i32", "i32"},
        {opaqueT(), "opaque", "void*", true, false, false, false, "i32*", "ptr"},
        {qualified(opaqueT(), "global"), "global opaque", "global void*", true, false, false, false,
         "i32*", "ptr"},
        {generic("T", 0), "T", "T", true, false, false, false, "", ""},
        {mapT(intT(), floatT()), "map<int, float>", no_opencl + "map<int, float>'.", false, false,
         false, false, "i32*", "ptr"},
        {arrayT(floatT(), 4), "array<float, 4>", "__constant float*", false, false, false, false,
         "[4 x float]", "[4 x float]"},
        {qualified(arrayT(floatT(), 4), "__global"), "__global array<float, 4>", "__global float*",
         false, false, false, false, "[4 x float]", "[4 x float]"},
        {arrayT(stringT(), 3), "array<string, 3>", "__constant string*", false, false, true, false,
         "[3 x %string*]", "[3 x ptr]"},
        {varrayT(floatT()), "varray<float>", "float*", true, false, true, true, "%varray_float_*",
         "ptr"},
        {vectorT(floatT(), 8), "vector<float, 8>", "float8", true, false, false, false,
         "<8 x float>", "<8 x float>"},
        {vectorT(uintT(16), 4), "vector<uint16, 4>", "ushort4", true, false, false, false,
         "<4 x i16>", "<4 x i16>"},
        {vectorT(floatT(), 5), "vector<float, 5>", no_opencl + "vector<float, 5>'.", true, false,
         false, false, "<5 x float>", "<5 x float>"},
        {vectorT(doubleT(), 1), "vector<double, 1>", no_opencl + "vector<double, 1>'.", true, false,
         false, false, "<1 x double>", "<1 x double>"},
        {vectorT(boolT(), 4), "vector<bool, 4>", no_opencl + "vector<bool, 4>'.", true, false,
         false, false, "<4 x i1>", "<4 x i1>"},
        {sumT({floatT(), intT()}), "float | int", no_opencl + "float | int'.", false, false, false,
         false, "{ i32, float, i32 }", "{ i32, float, i32 }"},
        {structureS(), "S", "S", false, true, true, false, "%S = type { float, %string* }",
         "%S = type { float, ptr }"},
        {structT("P", {floatT(), intT()}, {"x", "n"}), "P", "P", false, true, false, false,
         "%P = type { float, i32 }", "%P = type { float, i32 }"},
        {qualified(structT("Q", {floatT()}, {"x"}), "__constant"), "__constant Q", "Q", false, true,
         false, false, "%Q = type { float }", "%Q = type { float }"},
        {tupleT({floatT(), intT()}), "tuple<float, int>", "tuple_float__int_", false, true, true,
         false, "{ float, i32 }", "{ float, i32 }"},
        {functionT({floatT()}, intT()), "function<float, int>",
         "throws: Function (closure) types not supported for OpenCL C emission", true, false, true,
         true, "%function_float__int_closure*", "ptr"},
        {functionT({}, intT()), "function<int>",
         "throws: Function (closure) types not supported for OpenCL C emission", true, false, true,
         true, "%function_int_closure*", "ptr"},
    };
}

// The parameter is the pointer mode, so each test of this suite runs once with typed and once with
// opaque pointers. It is also handed to the TestModule, which has to be built in the same mode as
// the expectations chosen from the tables.
class TypeAnswers : public ::testing::TestWithParam<PointerMode>
{
};

TEST_P(TypeAnswers, EveryClassAnswersItsTables)
{
    // One module serves all rows, so named LLVM structures made for one row stay in the context
    // for later ones. The rows must therefore not use one structure name with different members.
    LLVMTestSupport::TestModule m(GetParam());
    for (const TypeCase& c : typeCases())
    {
        SCOPED_TRACE(c.text);
        const Type& t = *c.type;
        EXPECT_EQ(t.toString(), c.text);
        EXPECT_EQ(answer([&] { return t.OpenCLCType(); }), c.opencl);
        EXPECT_EQ(t.passByValue(), c.pass_by_value);
        EXPECT_EQ(t.OpenCLPassByPointer(), c.opencl_pass_by_pointer);
        EXPECT_EQ(t.hasDestructor(), c.has_destructor);
        EXPECT_EQ(t.isHeapAllocated(), c.heap_allocated);
        // The LLVM type is asked for after the plain answers, which need no module. Its text is
        // compared with the column of the current pointer mode.
        llvm::Type* lt = t.LLVMType(*m.module);
        const std::string expected =
            GetParam() == PointerMode::Typed ? c.llvm_typed : c.llvm_opaque;
        if (expected.empty())
            EXPECT_EQ(lt, nullptr);
        else
        {
            // A fatal assertion is needed here: it leaves the test before llvmText is called on a
            // null type.
            ASSERT_NE(lt, nullptr);
            EXPECT_EQ(llvmText(lt), expected);
        }
    }
}

// The heap objects' structures, made once per context whichever object asks.
TEST_P(TypeAnswers, HeapStructuresHaveTheirLayouts)
{
    // The layouts are looked up by name in this context, so the types have to be asked for first.
    // varray<float> is never requested directly: its structure must come into being because
    // varray<varray<float>> was requested.
    LLVMTestSupport::TestModule m(GetParam());
    const bool typed = GetParam() == PointerMode::Typed;
    llvm::Type* s1 = stringT()->LLVMType(*m.module);
    // The second call starts from a newly built string type, yet must return the same LLVM type
    // pointer. This shows that the structure belongs to the context and not to the Sorrel object.
    EXPECT_EQ(stringT()->LLVMType(*m.module), s1);
    varrayT(varrayT(floatT()))->LLVMType(*m.module);
    functionT({arrayT(floatT(), 3), floatT()}, tupleT({floatT(), intT()}))->LLVMType(*m.module);
    auto body = [&](const std::string& name)
    {
        // getTypeByName only looks up and never creates, so a structure that was not made yields
        // "missing" in the comparison instead of a null dereference.
        llvm::StructType* st = llvm::StructType::getTypeByName(*m.context, name);
        return st == nullptr ? std::string("missing") : llvmText(st);
    };
    // Three i64 fields come first, followed by a zero-length array. The array adds nothing to the
    // structure's size but gives the elements a typed place directly behind the header, however
    // many are allocated.
    EXPECT_EQ(body("string"), "%string = type { i64, i64, i64, [0 x i8] }");
    EXPECT_EQ(body("varray_float_"), "%varray_float_ = type { i64, i64, i64, [0 x float] }");
    EXPECT_EQ(body("varray_varray_float__"),
              typed ? "%varray_varray_float__ = type { i64, i64, i64, [0 x %varray_float_*] }"
                    : "%varray_varray_float__ = type { i64, i64, i64, [0 x ptr] }");
    // The closure variant returns its tuple through a hidden first pointer and takes the array
    // by address and the captured variables last.
    EXPECT_EQ(
        body("function_array_float__3___float__tuple_float__int__closure"),
        typed ? "%function_array_float__3___float__tuple_float__int__closure = type { i64, i64, "
                "void ({ float, i32 }*, [3 x float]*, float, %base_captured_var_struct*)*, "
                "void (%base_captured_var_struct*)*, %base_captured_var_struct }"
              : "%function_array_float__3___float__tuple_float__int__closure = type { i64, i64, "
                "ptr, ptr, %base_captured_var_struct }");
    // The closure ends in this empty structure and passes a pointer to it as the last argument, so
    // one closure type can stand for functions with different captures.
    EXPECT_EQ(body("base_captured_var_struct"), "%base_captured_var_struct = type {}");
}

TEST_P(TypeAnswers, InvalidValues)
{
    // The invalid value exists in two forms, a Value object and an LLVM constant, and they need
    // not agree: for float and double the first is a quiet NaN and the second a signalling one.
    LLVMTestSupport::TestModule m(GetParam());
    const RefPtr<Value> f = floatT()->getInvalidValue();
    // The kind is asserted before the static_cast, since the cast itself checks nothing.
    ASSERT_EQ(f->kind, FloatValue::KIND);
    uint32_t fbits;
    // The bits are copied out because a NaN compares unequal even to itself, so comparing the
    // float values could not succeed.
    std::memcpy(&fbits, &static_cast<const FloatValue&>(*f).value, 4);
    EXPECT_EQ(fbits, 0x7FC00000u);
    const RefPtr<Value> d = doubleT()->getInvalidValue();
    ASSERT_EQ(d->kind, DoubleValue::KIND);
    uint64_t dbits;
    std::memcpy(&dbits, &static_cast<const DoubleValue&>(*d).value, 8);
    EXPECT_EQ(dbits, 0x7FF8000000000000ull);

    auto* cf = llvm::cast<llvm::ConstantFP>(floatT()->getInvalidLLVMValue(*m.module));
    // The bits are read from the APFloat without converting to a host float, an operation that may
    // quieten a signalling NaN. 0x7FA00000 has the top mantissa bit clear and the next one set,
    // whereas the quiet 0x7FC00000 above has the top bit set.
    EXPECT_EQ(cf->getValueAPF().bitcastToAPInt().getZExtValue(), 0x7FA00000u);
    EXPECT_TRUE(cf->getValueAPF().isSignaling());
    auto* cd = llvm::cast<llvm::ConstantFP>(doubleT()->getInvalidLLVMValue(*m.module));
    EXPECT_EQ(cd->getValueAPF().bitcastToAPInt().getZExtValue(), 0x7FF4000000000000ull);

    // Integers have no spare bit pattern like NaN, so their invalid value is zero. The Value is
    // marked signed even for the unsigned types, while the LLVM constant has to take the width of
    // its own type: 16 bits for int16, 64 for uint64.
    for (const TypeRef& t : {intT(16), uintT(32), intT(64), uintT(64)})
    {
        SCOPED_TRACE(t->toString());
        const RefPtr<Value> v = t->getInvalidValue();
        ASSERT_EQ(v->kind, IntValue::KIND);
        EXPECT_EQ(static_cast<const IntValue&>(*v).value, 0);
        EXPECT_TRUE(static_cast<const IntValue&>(*v).is_signed);
        auto* c = llvm::cast<llvm::ConstantInt>(t->getInvalidLLVMValue(*m.module));
        EXPECT_TRUE(c->isZero());
        EXPECT_EQ(c->getType()->getIntegerBitWidth(),
                  static_cast<unsigned>(static_cast<const Int&>(*t).num_bits));
    }
    // These types have no invalid Value object and answer with a null reference, which callers
    // must check for. On the LLVM side they still give a constant, an undefined one of the type.
    for (const TypeRef& t : {boolT(), stringT(), arrayT(floatT(), 2), tupleT({intT()})})
    {
        SCOPED_TRACE(t->toString());
        EXPECT_TRUE(t->getInvalidValue().isNull());
        EXPECT_TRUE(llvm::isa<llvm::UndefValue>(t->getInvalidLLVMValue(*m.module)));
    }
}

// A reference to a structure by a name no structure has fails with a message instead of
// giving LLVM void, which no parameter may have; one that names a structure is that structure.
TEST_P(TypeAnswers, ForwardReferencesFindTheirStructure)
{
    // The order of steps matters. The context is new, so the first lookup of "S" must fail; only
    // after the real structure's LLVM type has been made can the same reference succeed. Making
    // the structure first would hide the failure.
    LLVMTestSupport::TestModule m(GetParam());
    EXPECT_EQ(answer([&] { return llvmText(forwardT("S")->LLVMType(*m.module)); }),
              "throws: Unknown structure type 'S'.");
    llvm::Type* s = structureS()->LLVMType(*m.module);
    EXPECT_EQ(forwardT("S")->LLVMType(*m.module), s);
    // The reference gives the same passing answers as the structure it stands for: by pointer, not
    // by value. A signature built from either form therefore agrees.
    EXPECT_FALSE(forwardT("S")->passByValue());
    EXPECT_TRUE(forwardT("S")->OpenCLPassByPointer());
    EXPECT_EQ(qualified(forwardT("S"), "__global")->toString(), "__global S");
}

// Types without an LLVM type, and LLVM structure names taken by another structure, fail with
// a message rather than building on null or on another structure's members.
TEST_P(TypeAnswers, LLVMTypeFailures)
{
    // The array, tuple and vector name themselves in the message rather than the part that has no
    // LLVM type, while a function names the argument at fault. This is why the last of these four
    // messages mentions only 'T'. LLVM vectors cannot hold arrays, so vector<array<float, 2>, 4>
    // fails without a generic parameter being involved.
    LLVMTestSupport::TestModule m(GetParam());
    auto llvm_of = [&](const TypeRef& t)
    { return answer([&] { return llvmText(t->LLVMType(*m.module)); }); };
    EXPECT_EQ(llvm_of(arrayT(generic("T", 0), 4)), "throws: No LLVM type for 'array<T, 4>'.");
    EXPECT_EQ(llvm_of(tupleT({floatT(), generic("T", 0)})),
              "throws: No LLVM type for 'tuple<float, T>'.");
    EXPECT_EQ(llvm_of(vectorT(arrayT(floatT(), 2), 4)),
              "throws: No LLVM type for 'vector<array<float, 2>, 4>'.");
    EXPECT_EQ(llvm_of(functionT({generic("T", 0)}, floatT())), "throws: No LLVM type for 'T'.");
    // This structure takes the very name that varray<float> derives for its heap structure. The
    // array then has to fail instead of reusing a body with a single i32, and so must a second
    // structure of that name with two members.
    structT("varray_float_", {intT()}, {"n"})->LLVMType(*m.module);
    EXPECT_EQ(llvm_of(varrayT(floatT())),
              "throws: The LLVM structure name 'varray_float_' is already used by another type.");
    EXPECT_EQ(llvm_of(structT("varray_float_", {intT(), intT()}, {"n", "m"})),
              "throws: The LLVM structure name 'varray_float_' is already used by another type.");
}

INSTANTIATE_TEST_SUITE_P(PointerModes, TypeAnswers,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

// Each pair is strictly ordered: a before b, and not b before a.
TEST(TypeOrder, PairsInOrder)
{
    const TypeRef s_fwd = forwardT("S");
    // Among integers signedness decides before width, with unsigned first, so uint64 precedes
    // int16. Maps compare keys before values: map<float, double> precedes map<int, float> although
    // double orders after float. References and structures are ranked together by name, which puts
    // the reference R before the structure S. The class of a type outweighs its name, so Z still
    // comes before a vector.
    const std::vector<std::pair<TypeRef, TypeRef>> pairs = {
        {floatT(), doubleT()},
        {doubleT(), uintT(16)},
        {floatT(), intT(64)},
        {uintT(16), uintT(32)},
        {uintT(32), uintT(64)},
        {uintT(64), intT(16)},
        {intT(16), intT(32)},
        {intT(32), intT(64)},
        {stringT(), boolT()},
        {charT(), boolT()},
        {generic("T", 0), floatT()},
        // The element count decides before the element type.
        {arrayT(intT(), 2), arrayT(floatT(), 3)},
        {arrayT(floatT(), 3), arrayT(intT(), 3)},
        {vectorT(intT(), 2), vectorT(floatT(), 4)},
        {varrayT(floatT()), varrayT(intT())},
        // The return type decides first: function<int, float> returns float.
        {functionT({intT()}, floatT()), functionT({floatT()}, intT())},
        {functionT({}, floatT()), functionT({intT()}, floatT())},
        {tupleT({floatT()}), tupleT({floatT(), floatT()})},
        {tupleT({floatT(), intT()}), tupleT({floatT(), stringT()})},
        {sumT({floatT(), intT()}), sumT({intT(), floatT()})},
        {mapT(intT(), floatT()), mapT(intT(), doubleT())},
        {mapT(floatT(), doubleT()), mapT(intT(), floatT())},
        {structT("A", {}, {}), structT("B", {}, {})},
        // Byte by byte, a prefix first; components are not compared.
        {structT("S", {intT()}, {"x"}), structT("S2", {}, {})},
        {forwardT("R"), structT("S", {}, {})},
        {structT("Z", {}, {}), vectorT(floatT(), 2)},
    };
    for (const auto& [a, b] : pairs)
    {
        SCOPED_TRACE(a->toString() + " < " + b->toString());
        // Both directions are checked because an order that answered true both ways would pass the
        // first test and still corrupt sorted containers.
        EXPECT_TRUE(a->lessThan(*b));
        EXPECT_FALSE(b->lessThan(*a));
    }
}

// Each pair is the same type: neither orders before the other.
TEST(TypeOrder, SameTypes)
{
    // Sameness ignores a generic parameter's name and index, a structure's components and the
    // address space qualifier. It also carries through nesting, as in the two functions over
    // varray<T> and varray<U>. A set or map keyed by this order keeps one entry for such a pair,
    // so it cannot tell the two apart.
    const std::vector<std::pair<TypeRef, TypeRef>> pairs = {
        {generic("T", 0), generic("U", 1)},
        {structureS(), forwardT("S")},
        {structT("S", {floatT()}, {"a"}), structT("S", {intT(), intT()}, {"b", "c"})},
        {qualified(floatT(), "__constant"), floatT()},
        {qualified(arrayT(floatT(), 4), "__global"), arrayT(floatT(), 4)},
        {functionT({varrayT(generic("T", 0))}, intT()),
         functionT({varrayT(generic("U", 3))}, intT())},
    };
    for (const auto& [a, b] : pairs)
    {
        SCOPED_TRACE(a->toString() + " ~ " + b->toString());
        EXPECT_TRUE(sameType(*a, *b));
        EXPECT_TRUE(sameType(*b, *a));
    }
}

// The bindings are compared even when the match fails, because matchTypes does not roll back: what
// was bound before the mismatch stays in the caller's vector.
struct MatchCase
{
    TypeRef pattern;
    TypeRef other;
    bool matches;
    // The bindings after the match, by index ("-" for an empty entry).
    std::vector<std::string> bindings;
};

// Entries can be null when a parameter of higher index was bound first, so they are tested before
// toString is called.
std::vector<std::string> bindingTexts(const std::vector<TypeRef>& bindings)
{
    std::vector<std::string> texts;
    for (const TypeRef& t : bindings)
        texts.push_back(t.isNull() ? "-" : t->toString());
    return texts;
}

TEST(TypeMatching, PatternsAgainstConcreteTypes)
{
    // The indices 0 and 2 leave a gap on purpose. Matching tuple<U, T> against tuple<int, double>
    // first binds U and grows the vector to three entries, then T fills entry 0. Entry 1 is never
    // bound and shows as "-".
    const TypeRef T = generic("T", 0);
    const TypeRef U = generic("U", 2);
    // Counts and sizes are compared before the parts: array<T, 4> against three elements fails
    // with nothing bound. Function arguments are matched before the return type, so function<T,
    // float> against function<int, double> fails but leaves T bound to int. Structures need the
    // same name, component count and component names, unless one side is a forward reference, when
    // the name is enough. Sum types do not match even an equal one.
    const std::vector<MatchCase> cases = {
        {tupleT({T, T}), tupleT({floatT(), floatT()}), true, {"float"}},
        // Fails at the second component, after T bound at the first.
        {tupleT({T, T}), tupleT({floatT(), intT()}), false, {"float"}},
        {tupleT({T, T}), tupleT({floatT()}), false, {}},
        // A later parameter extends the bindings with empty entries before it.
        {tupleT({U, T}), tupleT({intT(), doubleT()}), true, {"double", "-", "int"}},
        {T, varrayT(stringT()), true, {"varray<string>"}},
        {arrayT(T, 4), arrayT(doubleT(), 4), true, {"double"}},
        {arrayT(T, 4), arrayT(doubleT(), 3), false, {}},
        {vectorT(T, 4), vectorT(floatT(), 4), true, {"float"}},
        {vectorT(T, 4), arrayT(floatT(), 4), false, {}},
        {varrayT(varrayT(T)), varrayT(varrayT(charT())), true, {"char"}},
        {functionT({T}, floatT()), functionT({intT()}, floatT()), true, {"int"}},
        // The return types are compared too.
        {functionT({T}, floatT()), functionT({intT()}, doubleT()), false, {"int"}},
        {functionT({T}, T), functionT({intT()}, intT()), true, {"int"}},
        {functionT({floatT()}, T), functionT({floatT()}, tupleT({intT()})), true, {"tuple<int>"}},
        {functionT({T, T}, floatT()), functionT({T}, floatT()), false, {}},
        {intT(32), intT(32), true, {}},
        {intT(32), uintT(32), false, {}},
        {intT(32), intT(64), false, {}},
        {floatT(), doubleT(), false, {}},
        {qualified(floatT(), "__constant"), floatT(), true, {}},
        {stringT(), stringT(), true, {}},
        {opaqueT(), opaqueT(), true, {}},
        {boolT(), charT(), false, {}},
        {structureS(), structureS(), true, {}},
        {forwardT("S"), structureS(), true, {}},
        {structureS(), forwardT("S"), true, {}},
        {forwardT("S"), forwardT("R"), false, {}},
        // Same name, another component count or other component names: not the structure.
        {structureS(), structT("S", {floatT()}, {"a"}), false, {}},
        {structureS(), structT("S", {floatT(), stringT(), intT()}, {"a", "b", "c"}), false, {}},
        {structureS(), structT("S", {floatT(), stringT()}, {"a", "c"}), false, {}},
        {structureS(), structT("R", {floatT(), stringT()}, {"a", "b"}), false, {}},
        {sumT({floatT(), intT()}), sumT({floatT(), intT()}), false, {}},
    };
    for (const MatchCase& c : cases)
    {
        SCOPED_TRACE(c.pattern->toString() + " against " + c.other->toString());
        // A new vector is needed for each case, since entries already present act as constraints
        // on the match and would carry over from the row before.
        std::vector<TypeRef> bindings;
        EXPECT_EQ(c.pattern->matchTypes(c.other, bindings), c.matches);
        EXPECT_EQ(bindingTexts(bindings), c.bindings);
    }
}

TEST(TypeMatching, BoundParameterMustMatchAgain)
{
    // Parameter 0 starts out bound to int, as if an earlier argument had fixed it. Float must then
    // be refused and int accepted, and the last check shows that the refused attempt did not
    // overwrite the entry.
    std::vector<TypeRef> bindings{intT()};
    EXPECT_FALSE(generic("T", 0)->matchTypes(floatT(), bindings));
    EXPECT_TRUE(generic("T", 0)->matchTypes(intT(), bindings));
    EXPECT_EQ(bindingTexts(bindings), std::vector<std::string>{"int"});
}

TEST(TypeMatching, MapMatchingIsUnimplemented)
{
    std::vector<TypeRef> bindings;
    EXPECT_EQ(answer(
                  [&] {
                      // The conversion to text only makes the bool fit what answer expects; the
                      // call throws before there is a result to convert.
                      return std::to_string(
                          mapT(intT(), floatT())->matchTypes(mapT(intT(), floatT()), bindings));
                  }),
              "throws: Map::matchTypes: unimplemented.");
}

TEST(TypeContainment, ContainsType)
{
    // The search goes down through arrays, varrays, structures and tuples, but not into function
    // arguments, vector elements or map keys. A type does not contain itself, so float in float is
    // false. Inner types are compared by the type order, which is why forwardT("S") is found in a
    // structure that holds S itself.
    struct Case
    {
        TypeRef outer;
        TypeRef inner;
        bool contains;
    };
    const std::vector<Case> cases = {
        {arrayT(floatT(), 4), floatT(), true},
        {arrayT(varrayT(intT()), 4), intT(), true},
        {varrayT(stringT()), stringT(), true},
        {varrayT(stringT()), intT(), false},
        {structureS(), stringT(), true},
        {structT("N", {structureS()}, {"s"}), stringT(), true},
        {structT("N", {structureS()}, {"s"}), forwardT("S"), true},
        {tupleT({floatT(), tupleT({charT()})}), charT(), true},
        {tupleT({floatT()}), intT(), false},
        {functionT({floatT()}, intT()), floatT(), false},
        {vectorT(floatT(), 4), floatT(), false},
        {mapT(intT(), floatT()), intT(), false},
        {floatT(), floatT(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.outer->toString() + " holds " + c.inner->toString());
        EXPECT_EQ(c.outer->containsType(*c.inner), c.contains);
    }
}

// The release operations: which function each calls, and which types the build must then give
// decrement and destructor bodies.
struct ReleaseCase
{
    TypeRef type;
    enum
    {
        Decrement,
        Destructor
    } op;
    std::vector<std::string> calls;
    std::vector<std::string> destructor_types;
};

// The texts follow the set's iteration order, not the order in which the types were added.
// Expected lists have to be written the same way: array<S, 2> stands before S because arrays order
// before structures.
std::vector<std::string> setTexts(const TypeSet& set)
{
    std::vector<std::string> texts;
    for (const TypeRef& t : set)
        texts.push_back(t->toString());
    return texts;
}

class ReleaseEmission : public ::testing::TestWithParam<PointerMode>
{
};

TEST_P(ReleaseEmission, CallsAndDestructorSets)
{
    // A tuple has a destructor even when its members need none, so tuple<float, int> emits a call
    // while the structure P with the same member types does not. Element types are recorded along
    // with their container, including float for varray<float>. A function records only itself, not
    // its argument or return types. A destructor request on a string or a function emits nothing,
    // as does a decrement on a structure.
    const std::vector<ReleaseCase> cases = {
        {stringT(), ReleaseCase::Decrement, {"decr_string"}, {"string"}},
        {stringT(), ReleaseCase::Destructor, {}, {}},
        {varrayT(varrayT(floatT())),
         ReleaseCase::Decrement,
         {"decr_varray<varray<float>>"},
         {"float", "varray<float>", "varray<varray<float>>"}},
        {varrayT(stringT()),
         ReleaseCase::Destructor,
         {"destructor_varray<string>"},
         {"string", "varray<string>"}},
        {functionT({stringT()}, varrayT(intT())),
         ReleaseCase::Decrement,
         {"decr_function<string, varray<int>>"},
         {"function<string, varray<int>>"}},
        {functionT({}, intT()), ReleaseCase::Destructor, {}, {}},
        {structureS(), ReleaseCase::Destructor, {"destructor_S"}, {"string", "S"}},
        {structT("P", {floatT(), intT()}, {"x", "n"}), ReleaseCase::Destructor, {}, {}},
        {structT("P", {floatT(), intT()}, {"x", "n"}), ReleaseCase::Decrement, {}, {}},
        {tupleT({floatT(), intT()}),
         ReleaseCase::Destructor,
         {"destructor_tuple<float, int>"},
         {"tuple<float, int>"}},
        {tupleT({varrayT(floatT()), tupleT({intT()})}),
         ReleaseCase::Destructor,
         {"destructor_tuple<varray<float>, tuple<int>>"},
         {"float", "varray<float>", "tuple<int>", "tuple<varray<float>, tuple<int>>"}},
        // An array releases what its elements hold.
        {arrayT(stringT(), 3),
         ReleaseCase::Destructor,
         {"destructor_array<string, 3>"},
         {"string", "array<string, 3>"}},
        {arrayT(structureS(), 2),
         ReleaseCase::Destructor,
         {"destructor_array<S, 2>"},
         {"string", "array<S, 2>", "S"}},
        {arrayT(floatT(), 3), ReleaseCase::Destructor, {}, {}},
        {floatT(), ReleaseCase::Destructor, {}, {}},
        {mapT(intT(), stringT()), ReleaseCase::Destructor, {}, {}},
    };
    for (const ReleaseCase& c : cases)
    {
        SCOPED_TRACE(c.type->toString());
        // Each case gets its own module, so functions declared by an earlier case cannot be found
        // again and the name "release" is free.
        LLVMTestSupport::TestModule m(GetParam());
        llvm::Type* lt = c.type->LLVMType(*m.module);
        // The parameter must have the form the emission expects. Types passed by value, such as
        // string, already are what the call takes, whereas structures, tuples, arrays and maps
        // arrive through a pointer to their LLVM type.
        llvm::Type* param = c.type->passByValue() ? lt : llvm::PointerType::get(lt, 0);
        LLVMTestSupport::FunctionUnderConstruction f(
            m, "release",
            llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {param}, false));
        llvm::Value* value = f.func->getArg(0);
        if (c.op == ReleaseCase::Decrement)
            c.type->emitDecrRefCount(f.params, value, "release comment");
        else
            c.type->emitDestructorCall(f.params, value, "release comment");
        f.finish();
        // Walking the entry block is enough because the release calls are emitted straight into
        // it. Reading the callee's name relies on direct calls, for which getCalledFunction gives
        // the function.
        std::vector<std::string> calls;
        for (const llvm::Instruction& inst : f.func->getEntryBlock())
            if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst))
                calls.push_back(call->getCalledFunction()->getName().str());
        EXPECT_EQ(calls, c.calls);
        // The set is filled while the call is being emitted, so it is read only afterwards. It
        // tells the build which types still need bodies, and a type left out would leave a called
        // function without a definition.
        EXPECT_EQ(setTexts(f.destructor_types), c.destructor_types);
        EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
    }
}

// The tests of a parameterised suite run only through an instantiation like this one. The lambda
// appends the mode's name to the test name, so a failure shows which pointer mode it belongs to.
INSTANTIATE_TEST_SUITE_P(PointerModes, ReleaseEmission,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
