// Function definitions: signatures and their mangled names, the return type and the function
// type, clone, print and the source text.
#include "sorrel/nodes/FunctionDefinition.h"

#include "sorrel/builtins/Constructor.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/nodes/ProbeNode.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Sorrel;
using SorrelTest::Compilation;
using SorrelTest::dumpOf;

namespace
{

// The cast is unchecked, so the source must begin with a function definition. Anything after the
// first definition is parsed but not returned.
RefPtr<FunctionDefinition> firstDefinition(Compilation& c, const std::string& source)
{
    const BufferRoot& root = *c.parse(source).root;
    return RefPtr<FunctionDefinition>(
        static_cast<FunctionDefinition*>(root.top_level_defs[0].getPointer()));
}

TEST(FunctionDefinition, Signatures)
{
    Compilation c;
    const RefPtr<FunctionDefinition> f = firstDefinition(c, "def f(float a, int b) int : 1");
    EXPECT_EQ(f->signature.toString(), "f(float, int)");
    EXPECT_EQ(f->signature.mangledName(), "f_float__int_");
    const RefPtr<FunctionDefinition> g = firstDefinition(c, "def g() int : 1");
    // The mangled name matches the display text with each bracket, comma and space turned into an
    // underscore: "f(float, int)" gives f_float__int_, where the double underscore is the comma
    // and the space.
    EXPECT_EQ(g->signature.toString(), "g()");
    // An empty parameter list still leaves its two brackets, hence the two underscores.
    EXPECT_EQ(g->signature.mangledName(), "g__");
    const RefPtr<FunctionDefinition> h = firstDefinition(c, "def h(array<float, 4> a) int : 1");
    EXPECT_EQ(h->signature.toString(), "h(array<float, 4>)");
    // The brackets of a type count too: the last two underscores are the closing ">" and ")".
    EXPECT_EQ(h->signature.mangledName(), "h_array_float__4__");
}

TEST(FunctionDefinition, ReturnTypeAndFunctionType)
{
    // A probe with a null type stands for a body whose type is not known yet. The evaluator is
    // there only to fill the argument, as nothing is run.
    const ASTNodeRef untyped =
        new SorrelTest::ProbeNode([](VMState&) { return ValueRef(); }, TypeRef());
    const RefPtr<FunctionDefinition> unknown = new FunctionDefinition(
        SourceLocation(), 0, "u", {FunctionParameter{new Float(), "x"}}, untyped, nullptr, nullptr);
    // An unknown return type is reported as null here rather than thrown, and the function type is
    // then null as well, since it needs the return type. Callers must check for null before using
    // either.
    EXPECT_TRUE(unknown->returnType().isNull());
    EXPECT_TRUE(unknown->type().isNull());

    // The body is the same untyped probe as above, so the declared type alone must be enough.
    const RefPtr<FunctionDefinition> declared =
        new FunctionDefinition(SourceLocation(), 0, "d", {FunctionParameter{new Float(), "x"}},
                               untyped, new Int(32, true), nullptr);
    EXPECT_EQ(declared->returnType()->toString(), "int");
    // The return type is the last entry in the printed function type, after the parameters. With
    // no parameters it stands alone, as in function<int16> below.
    EXPECT_EQ(declared->type()->toString(), "function<float, int>");

    const RefPtr<FunctionDefinition> from_body = new FunctionDefinition(
        SourceLocation(), 0, "b", {},
        new SorrelTest::ProbeNode([](VMState&) { return ValueRef(); }, new Int(16, true)), nullptr,
        nullptr);
    EXPECT_EQ(from_body->returnType()->toString(), "int16");
    EXPECT_EQ(from_body->type()->toString(), "function<int16>");

    // A definition counts as constant even while its return type is unknown.
    EXPECT_TRUE(unknown->isConstant());
    EXPECT_FALSE(unknown->isGenericFunction());
}

TEST(FunctionDefinition, CloneOfAGenericDefinition)
{
    Compilation c;
    const RefPtr<FunctionDefinition> f =
        firstDefinition(c, "def f<T>(T x, int n) !noinline T : x\ndef g() int : 1");
    ASSERT_TRUE(f->isGenericFunction());
    ASSERT_TRUE(f->no_inline);
    // These fields are moved off their defaults first, so that the checks below can tell a value
    // that is carried over from one that is reset.
    f->bound_call_count = 3;
    f->taken_as_value = true;
    CapturedVariable captured;
    captured.vartype = CapturedVariable::Arg;
    captured.arg_index = 1;
    captured.bound_function = f.getPointer();
    f->captured_variables = {captured};
    f->closure_captured_types.insert(new Float());

    CloneMapType clone_map;
    const ASTNodeRef copy_ref = f->clone(clone_map);
    ASSERT_EQ(copy_ref->node_type, NodeType::FunctionDefinition);
    const FunctionDefinition& copy = static_cast<const FunctionDefinition&>(*copy_ref);
    // A clone comes out as a plain definition: without type parameter names it no longer counts as
    // generic, and the inlining mark and call count start afresh. Code that needs any of these on
    // the copy must set them itself.
    EXPECT_TRUE(copy.type_param_names.empty());
    EXPECT_FALSE(copy.isGenericFunction());
    EXPECT_FALSE(copy.no_inline);
    EXPECT_EQ(copy.bound_call_count, 0);
    EXPECT_EQ(copy.order_number, f->order_number);
    EXPECT_EQ(copy.location.char_index, f->location.char_index);
    // Dropping the parameter names does not substitute anything: T still stands in the signature,
    // and the declared return type is the very same type object as the original's.
    EXPECT_EQ(copy.signature.toString(), "f(T, int)");
    EXPECT_EQ(copy.explicit_return_type.getPointer(), f->explicit_return_type.getPointer());
    EXPECT_TRUE(copy.taken_as_value);
    ASSERT_EQ(copy.captured_variables.size(), 1u);
    // Captured variables are copied as they are. This one still points at the original f, not at
    // the copy, even though the clone map could translate it.
    EXPECT_EQ(copy.captured_variables[0].bound_function, f.getPointer());
    EXPECT_EQ(copy.closure_captured_types.size(), 1u);
    // The body is copied, and the copies recorded.
    EXPECT_NE(copy.body.getPointer(), f->body.getPointer());
    // The map runs from original node to copy, for the definition and for its body, so references
    // into the old tree can be redirected afterwards.
    EXPECT_EQ(clone_map.at(f.getPointer()), copy_ref.getPointer());
    EXPECT_EQ(clone_map.at(f->body.getPointer()), copy.body.getPointer());
    EXPECT_EQ(dumpOf(*copy.body), dumpOf(*f->body));

    // An entry already in the map stays.
    CloneMapType second;
    // Null is a value no real copy would have, so finding it again after the clone proves that the
    // entry was not overwritten.
    second.emplace(f.getPointer(), nullptr);
    f->clone(second);
    EXPECT_EQ(second.at(f.getPointer()), nullptr);
}

TEST(FunctionDefinition, PrintOfBuiltInsAndBodilessDefinitions)
{
    const RefPtr<StructureType> s = new StructureType("S", {new Float()}, {"a"});
    // A built-in writes its line even when a body is present.
    const RefPtr<FunctionDefinition> builtin =
        new FunctionDefinition(SourceLocation(), 0, "S", {FunctionParameter{new Float(), "a"}},
                               new IntLiteral(1, 32, true, {}), s, new Constructor(s));
    EXPECT_EQ(dumpOf(*builtin),
              "FunctionDef (@1): S(float) S (Declared ret type: S)\n  Built in Implementation.\n");

    // The order number is -1 here and 0 in the other definitions, yet all print "@1", so that
    // figure does not come from the order number.
    const RefPtr<FunctionDefinition> external =
        new FunctionDefinition(SourceLocation(), -1, "sin", {FunctionParameter{new Float(), "x"}},
                               nullptr, new Float(), nullptr);
    std::ostringstream dump;
    // Each level indents by two spaces: depth 2 puts four before the heading and six before the
    // line below it. The newline in the searched text pins those six exactly.
    external->print(2, dump);
    EXPECT_EQ(dumpOf(*external),
              "FunctionDef (@1): sin(float) float (Declared ret type: float)\n  Null body.\n");
    EXPECT_EQ(dump.str().substr(0, 4), "    ");
    EXPECT_NE(dump.str().find("\n      Null body.\n"), std::string::npos);

    // With neither a declared type nor a body, the heading says the type is unknown and has no
    // "Declared" part.
    const RefPtr<FunctionDefinition> untyped =
        new FunctionDefinition(SourceLocation(), 0, "u", {}, nullptr, nullptr, nullptr);
    EXPECT_EQ(dumpOf(*untyped), "FunctionDef (@1): u() [Unknown ret type]\n  Null body.\n");
}

TEST(FunctionDefinition, PrintOfCapturedVariables)
{
    const RefPtr<FunctionDefinition> outer = new FunctionDefinition(
        SourceLocation(), 0, "outer", {FunctionParameter{new Int(32, true), "a"}},
        new IntLiteral(1, 32, true, {}), nullptr, nullptr);
    // The let node is printed by its address, which changes from run to run, so the expected text
    // is built from this same pointer.
    const RefPtr<LetASTNode> let =
        new LetASTNode({LetNodeVar{"x", TypeRef()}}, new IntLiteral(2, 32, true, {}), {});
    const RefPtr<FunctionDefinition> closure = new FunctionDefinition(
        SourceLocation(), 0, "anon_func_4", {}, new IntLiteral(3, 32, true, {}), nullptr, nullptr);
    CapturedVariable arg;
    arg.vartype = CapturedVariable::Arg;
    arg.arg_index = 0;
    arg.bound_function = outer.getPointer();
    CapturedVariable from_let;
    from_let.vartype = CapturedVariable::Let;
    from_let.bound_let_node = let.getPointer();
    CapturedVariable captured;
    captured.vartype = CapturedVariable::Captured;
    // Only this entry sets free_index; the others print the default, -1.
    captured.free_index = 1;
    CapturedVariable odd;
    // A value outside the three known kinds prints an empty name and no binding details, and the
    // dump goes on to the body.
    odd.vartype = 7;
    closure->captured_variables = {arg, from_let, captured, odd};
    // The heading gives "int" without a declared type, because the return type is taken from the
    // literal in the body.
    EXPECT_EQ(dumpOf(*closure),
              "FunctionDef (@1): anon_func_4() int\n"
              "  captured var, vartype=Arg, free_index=-1 bound func: outer(int), "
              "arg_index=0\n"
              "  captured var, vartype=Let, free_index=-1 bound let node: " +
                  NodeText::addressText(let.getPointer()) +
                  "\n"
                  "  captured var, vartype=Captured, free_index=1\n"
                  "  captured var, vartype=, free_index=-1\n"
                  "  Int literal: 3, signed: 1\n");
}

TEST(FunctionDefinition, SourceText)
{
    Compilation c;
    const RefPtr<FunctionDefinition> f = firstDefinition(c, "def f<T>(T x, int n) T : x");
    EXPECT_EQ(f->sourceString(), "def f<T>(T x, int n) T : x");
    const BufferRoot& root = *c.parse("def g() : \\(float x) float -> x").root;
    const FunctionDefinition& g = static_cast<const FunctionDefinition&>(*root.top_level_defs[0]);
    // Source text is rebuilt from the nodes, not cut from the buffer: the "->" before the body was
    // parsed but comes back as ":". Only text already in the printed form, like f above, returns
    // unchanged.
    EXPECT_EQ(g.body->sourceString(), "\\(float x) float : x");
    EXPECT_EQ(g.sourceString(), "def g() : \\(float x) float : x");
}

} // namespace

namespace
{

// A body whose type is an error (a call of a float) is dumped with an unknown return type
// rather than throwing out of the dump.
TEST(FunctionDefinition, PrintOfABodyWhoseTypeIsAnError)
{
    Compilation c;
    // Parsing accepts the call of a float. The error arises only when the type of the body is
    // asked for, which the heading of the dump does.
    const RefPtr<FunctionDefinition> f = firstDefinition(c, "def f() : 1.5()");
    // Only the heading is compared, so the dump of the body may change without touching this test.
    EXPECT_EQ(dumpOf(*f).substr(0, dumpOf(*f).find('\n')),
              "FunctionDef (@1): f() [Unknown ret type]");
}

} // namespace
