// What one parser does across the buffers of a compilation: order numbers, the structures it
// registers with their constructors and getters, the names of anonymous functions, and the type
// objects the type expressions resolve to.
#include "tests/sorrel/parser/ParserTestSupport.h"

#include "sorrel/builtins/Constructor.h"
#include "sorrel/builtins/GetField.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::Compilation;

namespace
{

// Returns item i of the root as a function definition. The checks are EXPECT because googletest's
// ASSERT works only in functions returning void; a failed one is recorded and the function still
// goes on to the index and the cast. So i must be below the number of items, and tests of a less
// obvious count assert the size first. The reference is to the node the root holds, so the root
// has to outlive its use.
const FunctionDefinition& definition(const BufferRoot& root, size_t i)
{
    EXPECT_LT(i, root.top_level_defs.size());
    EXPECT_EQ(root.top_level_defs[i]->node_type, NodeType::FunctionDefinition);
    return static_cast<const FunctionDefinition&>(*root.top_level_defs[i]);
}

// Only two kinds of top-level item come here. A structure has no item of its own and shows up as
// its constructor and getters, which are function definitions.
int32_t orderNumber(const ASTNode& item)
{
    if (item.node_type == NodeType::FunctionDefinition)
        return static_cast<const FunctionDefinition&>(item).order_number;
    // Whatever is not a function definition is taken for a named constant without a check, so a
    // further kind of top-level item needs its own branch above.
    return static_cast<const NamedConstant&>(item).order_number;
}

// The message of what the parse throws, or "no error".
std::string failure(Compilation& c, const std::string& source)
{
    // Only BaseException is turned into text; an exception of another type leaves the helper and
    // fails the test. The compilation belongs to the caller, so its registries and counters can
    // still be examined after the throw.
    try
    {
        c.parse(source);
        return "no error";
    }
    catch (const BaseException& e)
    {
        return e.what();
    }
}

// The types of the parameters of the buffer's only definition.
std::vector<TypeRef> parameterTypes(const std::string& source, bool real_is_double = false)
{
    // The compilation ends with this function, yet callers go on to dereference the types, so the
    // returned handles have to keep their types alive by themselves. Only the second flag varies,
    // as it decides what the name real means.
    Compilation c(false, real_is_double);
    const BufferRoot& root = *c.parse(source).root;
    std::vector<TypeRef> types;
    // The last item is the one read, so the source must hold at least one, and its last must be a
    // function definition.
    for (const FunctionParameter& param :
         definition(root, root.top_level_defs.size() - 1).parameters)
        types.push_back(param.type);
    return types;
}

TEST(LangParserBuffers, StructureDefinesConstructorAndGetters)
{
    Compilation c;
    const BufferRoot& root = *c.parse("struct S { float a, float b }\ndef g() int : 1").root;
    // One structure with two fields gives three items, the constructor and one getter per field,
    // and g is the fourth. ASSERT stops the test here, since the indexes below rely on that count.
    ASSERT_EQ(root.top_level_defs.size(), 4u);

    // A structure is entered twice, by name in a map and in order in a list; both entries must be
    // the same object, because later checks compare types by pointer.
    ASSERT_EQ(c.named_types.size(), 1u);
    const RefPtr<StructureType> s = c.named_types.at("S");
    ASSERT_EQ(c.structure_types.size(), 1u);
    EXPECT_EQ(c.structure_types[0].getPointer(), s.getPointer());
    EXPECT_EQ(s->component_names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s->address_space, "");

    // The constructor comes before the getters and takes one parameter per field, in field order
    // and with the field's name.
    const FunctionDefinition& constructor = definition(root, 0);
    EXPECT_EQ(constructor.signature.toString(), "S(float, float)");
    EXPECT_EQ(constructor.returnType().getPointer(), s.getPointer());
    ASSERT_EQ(constructor.parameters.size(), 2u);
    EXPECT_EQ(constructor.parameters[0].name, "a");
    EXPECT_EQ(constructor.parameters[1].name, "b");
    ASSERT_TRUE(constructor.builtin_impl.nonNull());
    EXPECT_EQ(constructor.builtin_impl->kind, BuiltInKind::Constructor);
    EXPECT_EQ(static_cast<const Constructor&>(*constructor.builtin_impl).struct_type.getPointer(),
              s.getPointer());

    // Getter number field sits at item 1 + field: item 1 is a(S) with index 0, item 2 is b(S) with
    // index 1. The index stored in the built-in is the field's position in the structure, not its
    // position among the items.
    for (uint32_t field = 0; field < 2; ++field)
    {
        const FunctionDefinition& getter = definition(root, 1 + field);
        EXPECT_EQ(getter.signature.toString(), std::string(field == 0 ? "a" : "b") + "(S)");
        ASSERT_EQ(getter.parameters.size(), 1u);
        EXPECT_EQ(getter.parameters[0].name, "s");
        EXPECT_EQ(getter.parameters[0].type.getPointer(), s.getPointer());
        EXPECT_EQ(getter.returnType()->toString(), "float");
        ASSERT_TRUE(getter.builtin_impl.nonNull());
        // The kind has to be right before the cast on the next line, so a mismatch ends the test.
        ASSERT_EQ(getter.builtin_impl->kind, BuiltInKind::GetField);
        EXPECT_EQ(static_cast<const GetField&>(*getter.builtin_impl).index, field);
    }

    // The three share the structure's one order number and have no source location.
    for (size_t i = 0; i < 3; ++i)
    {
        const FunctionDefinition& def = definition(root, i);
        EXPECT_EQ(def.order_number, 0);
        EXPECT_EQ(def.location.char_index, SourceLocation::invalid_char_index);
        EXPECT_EQ(def.location.source_buffer, nullptr);
        EXPECT_TRUE(def.body.isNull());
    }
    EXPECT_EQ(definition(root, 3).order_number, 1);
    // The first line is 29 characters and a newline, so def starts at 30 and g at 34: a definition
    // is located by its name, not by its keyword.
    EXPECT_EQ(definition(root, 3).location.char_index, 34u); // the name g
    // The counter holds the next number to give: the structure took 0 and g took 1.
    EXPECT_EQ(c.order_number, 2);
}

TEST(LangParserBuffers, SecondStructureOfOneName)
{
    // The message points at the keyword struct of the second definition, not at the name or at the
    // first definition.
    Compilation same_buffer;
    EXPECT_EQ(failure(same_buffer, "struct S { float a }\nstruct S { int b }"),
              "struct with name 'S' already defined: \nbuf, line 2:\nstruct S { int b }\n^");

    Compilation later_buffer;
    later_buffer.parse("struct S { float a }");
    EXPECT_EQ(failure(later_buffer, "def f() int : 1\n  struct S { int b }"),
              "struct with name 'S' already defined: \nbuf, line 2:\n  struct S { int b }\n  ^");
    // The first definition stays.
    EXPECT_EQ(later_buffer.named_types.at("S")->component_names, std::vector<std::string>{"a"});
    // The refused structure must not reach the list either, or the list and the map would
    // disagree.
    EXPECT_EQ(later_buffer.structure_types.size(), 1u);
}

TEST(LangParserBuffers, StructuresStayRegisteredWhenTheParseFails)
{
    Compilation c;
    // The structure is complete before the body of f breaks off after the plus. The parse gives no
    // root, but what was registered on the way is not rolled back.
    EXPECT_NE(failure(c, "struct S { float a }\ndef f(int x) int : x +"), "no error");
    EXPECT_EQ(c.named_types.count("S"), 1u);
    EXPECT_EQ(c.structure_types.size(), 1u);
}

TEST(LangParserBuffers, OrderNumbersOverThreeBuffers)
{
    Compilation c;
    const std::string sources[] = {"def a() int : 1\nk = 2", "struct S { int x }\ndef b() int : 3",
                                   "m = 4\ndef d() int : 5"};
    // Seven items carry six numbers: a is 0 and k is 1, the structure takes 2 for its two items, b
    // is 3, m is 4 and d is 5. Constants and functions draw from the same counter, and it runs on
    // from buffer to buffer.
    std::vector<int32_t> numbers;
    for (const std::string& source : sources)
    {
        const BufferRoot& root = *c.parse(source).root;
        for (const ASTNodeRef& item : root.top_level_defs)
            numbers.push_back(orderNumber(*item));
    }
    // The structure's constructor and getter share its number 2.
    EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 2, 3, 4, 5}));
    EXPECT_EQ(c.order_number, 6);

    // A buffer without tokens leaves the counter.
    EXPECT_TRUE(c.parse("  # nothing\n").root->top_level_defs.empty());
    EXPECT_EQ(c.order_number, 6);
}

TEST(LangParserBuffers, OrderNumberStartsAtTheCallersValue)
{
    Compilation c;
    // The parser counts on from what it finds and does not reset the counter, so a caller can
    // reserve the lower numbers.
    c.order_number = 40;
    const BufferRoot& root = *c.parse("def a() int : \\(int x) : x\ndef b() int : 1").root;
    EXPECT_EQ(definition(root, 0).order_number, 40);
    const FunctionDefinition& closure =
        static_cast<const FunctionDefinition&>(*definition(root, 0).body);
    // An anonymous function takes the number of the definition around it and uses up none, which
    // is why b gets 41 and not 42.
    EXPECT_EQ(closure.order_number, 40);
    EXPECT_TRUE(closure.anonymous);
    EXPECT_EQ(definition(root, 1).order_number, 41);
    EXPECT_EQ(c.order_number, 42);
}

// The body of the buffer's first definition has to be the anonymous function itself, as in "def
// f() : \(int x) : x"; the cast does not check it.
std::string anonymousName(const BufferRoot& root)
{
    return static_cast<const FunctionDefinition&>(*definition(root, 0).body).signature.name;
}

TEST(LangParserBuffers, AnonymousFunctionNamesAcrossBuffers)
{
    Compilation c;
    const std::string source = "def f() : \\(int x) : x";
    // The 6 is the zero-based index of the token after the backslash: def 0, f 1, ( 2, ) 3, : 4,
    // backslash 5, ( 6. The first buffer adds no suffix.
    EXPECT_EQ(anonymousName(*c.parse(source).root), "anon_func_6");
    // The same text gives the same token index, so only the buffer's number keeps the two names
    // apart.
    EXPECT_EQ(anonymousName(*c.parse(source).root), "anon_func_6_2");
    // A buffer without tokens is counted too.
    c.parse("");
    // The empty buffer was the third, so this one is the fourth.
    EXPECT_EQ(anonymousName(*c.parse(source).root), "anon_func_6_4");

    // A failed buffer is counted as well: the next buffer's names stay distinct from its own.
    Compilation d;
    EXPECT_NE(failure(d, "def f() : \\(int x) :"), "no error");
    EXPECT_EQ(anonymousName(*d.parse(source).root), "anon_func_6_2");
}

TEST(LangParserBuffers, StructureOfAnEarlierBuffer)
{
    Compilation c;
    c.parse("struct S { float a }");
    const RefPtr<StructureType> s = c.named_types.at("S");
    const BufferRoot& root = *c.parse("def f(S x) S : x").root;
    // An unqualified mention gives the registered object itself, also from a later buffer, so
    // pointer equality is enough to compare.
    EXPECT_EQ(definition(root, 0).parameters[0].type.getPointer(), s.getPointer());
    EXPECT_EQ(definition(root, 0).explicit_return_type.getPointer(), s.getPointer());
}

TEST(LangParserTypes, QualifiedStructureMentionIsACopy)
{
    Compilation c;
    const BufferRoot& root =
        *c.parse("struct S { float a, int b }\ndef f(global S x, S y, constant S z) S : y").root;
    const RefPtr<StructureType> s = c.named_types.at("S");
    // Items 0 to 2 are the constructor and the getters of a and b, so f is item 3.
    const FunctionDefinition& f = definition(root, 3);
    const TypeRef x = f.parameters[0].type;
    const TypeRef y = f.parameters[1].type;
    const TypeRef z = f.parameters[2].type;

    EXPECT_EQ(y.getPointer(), s.getPointer());
    EXPECT_EQ(f.explicit_return_type.getPointer(), s.getPointer());
    EXPECT_EQ(s->address_space, "");

    // The qualifier goes into a copy because the registered structure is shared: written into it,
    // "global" would also appear on y, on the return type and on the getters.
    for (const TypeRef& copy : {x, z})
    {
        EXPECT_NE(copy.getPointer(), s.getPointer());
        ASSERT_EQ(copy->type_code, TypeCode::Structure);
        const StructureType& t = static_cast<const StructureType&>(*copy);
        EXPECT_EQ(t.name, "S");
        EXPECT_EQ(t.component_names, s->component_names);
        EXPECT_EQ(t.component_types, s->component_types);
        // The copies differ from S in address space and still count as the same type, so sameType
        // leaves the address space of a structure out.
        EXPECT_TRUE(sameType(*copy, *s));
    }
    EXPECT_EQ(x->address_space, "global");
    EXPECT_EQ(z->address_space, "constant");
    EXPECT_EQ(x->toString(), "global S");
    // The getters and the constructor keep the unqualified structure.
    EXPECT_EQ(definition(root, 1).parameters[0].type->toString(), "S");
}

TEST(LangParserTypes, FixedNames)
{
    // Several names lead to one type: int32 prints as int, uint32 as uint, voidptr as opaque, and
    // real as float while its flag is off. The spelling in the source is therefore lost in the
    // type.
    const std::vector<TypeRef> t = parameterTypes(
        "def f(float a, double b, real c, int d, int32 e, int16 g, int64 h, uint i, uint32 j, "
        "uint16 k, uint64 l, string m, char n, bool o, opaque p, voidptr q) int : 1");
    std::vector<std::string> texts;
    for (const TypeRef& type : t)
        texts.push_back(type->toString());
    EXPECT_EQ(texts, (std::vector<std::string>{"float", "double", "float", "int", "int", "int16",
                                               "int64", "uint", "uint", "uint16", "uint64",
                                               "string", "char", "bool", "opaque", "opaque"}));
    EXPECT_EQ(t[0]->type_code, TypeCode::Float);
    EXPECT_EQ(t[2]->type_code, TypeCode::Float);
    const Int& uint16 = static_cast<const Int&>(*t[9]);
    EXPECT_EQ(uint16.num_bits, 16);
    EXPECT_FALSE(uint16.is_signed);
    EXPECT_EQ(t[14]->type_code, TypeCode::Opaque);

    // The flag moves real alone; float and double keep their meaning whichever way it is set.
    EXPECT_EQ(parameterTypes("def f(real c) int : 1", true)[0]->type_code, TypeCode::Double);
    EXPECT_EQ(parameterTypes("def f(float c) int : 1", true)[0]->type_code, TypeCode::Float);
    EXPECT_EQ(parameterTypes("def f(double c) int : 1", false)[0]->type_code, TypeCode::Double);
}

TEST(LangParserTypes, QualifiersOfFixedNames)
{
    // A qualifier is accepted before each of these types but kept only for some: opaque, array and
    // structure types store it, float and map drop it. It is stored as written, so "__global" and
    // "global" stay different texts.
    const std::vector<TypeRef> t =
        parameterTypes("def f(__global opaque a, constant float b, global array<int, 2> c, "
                       "__constant voidptr d, global map<int, int> e, Foo g, __global Foo h) int "
                       ": 1");
    EXPECT_EQ(t[0]->address_space, "__global");
    EXPECT_EQ(t[1]->address_space, "");
    EXPECT_EQ(t[1]->type_code, TypeCode::Float);
    EXPECT_EQ(t[2]->address_space, "global");
    EXPECT_EQ(t[2]->type_code, TypeCode::Array);
    EXPECT_EQ(t[3]->address_space, "__constant");
    EXPECT_EQ(t[4]->address_space, "");
    EXPECT_EQ(t[5]->type_code, TypeCode::Structure);
    EXPECT_EQ(t[5]->toString(), "Foo");
    // An undefined name is no error here; it becomes an opaque structure whose type code is
    // Structure as well. The code alone does not tell the two classes apart, hence the
    // dynamic_cast.
    EXPECT_TRUE(dynamic_cast<const OpaqueStructureType*>(t[5].getPointer()) != nullptr);
    EXPECT_EQ(t[6]->address_space, "__global");
}

TEST(LangParserTypes, ParameterisedTypes)
{
    // The last argument of function<...> is the return type, so function<float> has no parameters.
    // The blank in "> >" is needed in the source, while toString writes ">>".
    const std::vector<TypeRef> t =
        parameterTypes("def f(function<float> a, function<int, int, bool> b, array<int, 0> c, "
                       "vector<float, 4> d, tuple<int, float> e, varray<string> g, "
                       "map<string, array<float, 4> > h, int || float || bool k) int : 1");
    const Function& a = static_cast<const Function&>(*t[0]);
    EXPECT_TRUE(a.arg_types.empty());
    EXPECT_EQ(a.return_type->toString(), "float");
    const Function& b = static_cast<const Function&>(*t[1]);
    ASSERT_EQ(b.arg_types.size(), 2u);
    EXPECT_EQ(b.return_type->toString(), "bool");
    EXPECT_EQ(static_cast<const ArrayType&>(*t[2]).num_elems, 0u);
    EXPECT_EQ(static_cast<const VectorType&>(*t[3]).num, 4u);
    EXPECT_EQ(static_cast<const TupleType&>(*t[4]).component_types.size(), 2u);
    EXPECT_EQ(t[5]->toString(), "varray<string>");
    EXPECT_EQ(t[6]->toString(), "map<string, array<float, 4>>");
    ASSERT_EQ(t[7]->type_code, TypeCode::Sum);
    // A chain of || gives one flat sum of three types, not a sum inside a sum.
    EXPECT_EQ(static_cast<const SumType&>(*t[7]).types.size(), 3u);
}

TEST(LangParserTypes, GenericTypeParameters)
{
    Compilation c;
    const BufferRoot& root = *c.parse("def f<T>(T x) T : x\ndef g<A, B, A>(B y, A z) B : y\n"
                                      "def h(T x) int : 1")
                                  .root;
    const FunctionDefinition& f = definition(root, 0);
    ASSERT_EQ(f.parameters[0].type->type_code, TypeCode::Generic);
    const GenericType& t = static_cast<const GenericType&>(*f.parameters[0].type);
    EXPECT_EQ(t.name, "T");
    EXPECT_EQ(t.generic_type_param_index, 0);
    EXPECT_EQ(static_cast<const GenericType&>(*f.explicit_return_type).generic_type_param_index, 0);
    EXPECT_EQ(f.type_param_names, std::vector<std::string>{"T"});
    EXPECT_TRUE(f.isGenericFunction());

    const FunctionDefinition& g = definition(root, 1);
    // The index is the position in the list <A, B, A>: B is 1, and A is found at 0 before the
    // search could reach 2.
    EXPECT_EQ(static_cast<const GenericType&>(*g.parameters[0].type).generic_type_param_index, 1);
    // The first of equal names.
    EXPECT_EQ(static_cast<const GenericType&>(*g.parameters[1].type).generic_type_param_index, 0);

    // The names end with their definition.
    EXPECT_TRUE(dynamic_cast<const OpaqueStructureType*>(
                    definition(root, 2).parameters[0].type.getPointer()) != nullptr);
}

TEST(LangParserTypes, FixedNamesWinOverStructuresAndTypeParameters)
{
    // Defining a structure called int is accepted, and its constructor and getter put f at item 2.
    // A mention of int still gives the integer type, because the fixed names are looked at first.
    Compilation c;
    const BufferRoot& root =
        *c.parse("struct int { float a }\ndef f<float>(float x, int y) int : 1").root;
    const FunctionDefinition& f = definition(root, 2);
    EXPECT_EQ(f.parameters[0].type->type_code, TypeCode::Float);
    EXPECT_EQ(f.parameters[1].type->type_code, TypeCode::Int);
}

// An anonymous function empties the type parameters when it starts: the enclosing function's
// are in scope neither in it nor after it.
TEST(LangParserTypes, AnonymousFunctionEmptiesTheTypeParameters)
{
    Compilation c;
    // The order of the lets matters: g starts the anonymous function and z is declared after it,
    // so the T of z shows the state the anonymous function leaves behind.
    const BufferRoot& root = *c.parse("def f<T>(T x) T : let g = \\(T y) : y  T z = x in z").root;
    const LetBlock& block = static_cast<const LetBlock&>(*definition(root, 0).body);
    const FunctionDefinition& g = static_cast<const FunctionDefinition&>(*block.lets[0]->expr);
    EXPECT_TRUE(dynamic_cast<const OpaqueStructureType*>(g.parameters[0].type.getPointer()) !=
                nullptr);
    EXPECT_TRUE(dynamic_cast<const OpaqueStructureType*>(
                    block.lets[1]->vars[0].declared_type.getPointer()) != nullptr);
}

} // namespace
