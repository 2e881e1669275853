// The call node apart from its interpreted call: the callee's name, type, constancy, the
// definedness of element access, print, source text and clone.
#include "sorrel/nodes/FunctionExpression.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/nodes/ProbeNode.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::dumpOf;
using SorrelTest::ProbeNode;

namespace
{

TypeRef intT()
{
    return new Int(32, true);
}

// The node serves for its type alone; the evaluator returns an empty value and is not run here. A
// null type stands for an expression whose type is not known. The node reports itself constant
// until its flag is cleared.
RefPtr<ProbeNode> typed(const TypeRef& type)
{
    return new ProbeNode([](VMState&) { return ValueRef(); }, type);
}

// Whatever the name, the definition takes two ints, so f prints as f(int, int). The body is null,
// so the return type has to be given.
RefPtr<FunctionDefinition> define(const std::string& name, const TypeRef& return_type)
{
    return new FunctionDefinition(SourceLocation(), 0, name,
                                  {FunctionParameter{intT(), "a"}, FunctionParameter{intT(), "b"}},
                                  nullptr, return_type, nullptr);
}

TEST(FunctionExpression, Constructors)
{
    const SourceLocation at(3, nullptr);
    const RefPtr<FunctionExpression> bare = new FunctionExpression(at);
    EXPECT_TRUE(bare->args.empty());
    EXPECT_EQ(bare->static_function_name, "");
    EXPECT_EQ(bare->node_type, NodeType::FunctionExpression);
    EXPECT_EQ(bare->location.char_index, 3u);
    EXPECT_FALSE(bare->can_maybe_constant_fold);

    const ASTNodeRef x = typed(intT());
    // The shorthand constructors record a name and arguments only. The target stays null until
    // something binds the call, and there is no callee expression.
    const RefPtr<FunctionExpression> one = new FunctionExpression(at, "f", x);
    EXPECT_EQ(one->static_function_name, "f");
    ASSERT_EQ(one->args.size(), 1u);
    EXPECT_EQ(one->args[0].getPointer(), x.getPointer());
    // The same node may be passed twice; the list then holds two entries for it.
    const RefPtr<FunctionExpression> two = new FunctionExpression(at, "elem", x, x);
    EXPECT_EQ(two->args.size(), 2u);
    EXPECT_TRUE(two->get_func_expr.isNull());
    EXPECT_EQ(two->target, nullptr);
}

TEST(FunctionExpression, FunctionName)
{
    const RefPtr<FunctionExpression> named = new FunctionExpression({}, "len", typed(intT()));
    EXPECT_EQ(named->functionName(), "len");
    // Without a static name, the name is taken from the callee expression if that is a variable.
    // Any other callee gives an empty string, not an error, so callers must be ready for one.
    const RefPtr<FunctionExpression> by_variable = new FunctionExpression({});
    by_variable->get_func_expr = new Variable("g", {});
    EXPECT_EQ(by_variable->functionName(), "g");
    const RefPtr<FunctionExpression> by_expression = new FunctionExpression({});
    by_expression->get_func_expr = typed(intT());
    EXPECT_EQ(by_expression->functionName(), "");
}

TEST(FunctionExpression, Type)
{
    const RefPtr<FunctionDefinition> f = define("f", new Float());
    RefPtr<FunctionExpression> c = new FunctionExpression({});
    // A bound target settles the type through its return type. The call has no arguments although
    // f takes two, so type() does not check them.
    c->target = f.getPointer();
    EXPECT_EQ(c->type()->toString(), "float");

    c = new FunctionExpression({});
    // With neither a target nor a callee expression the type is null. A callee whose own type is
    // unknown gives null too, while a known type that is not a function is an error, as the int
    // below shows.
    EXPECT_TRUE(c->type().isNull());
    c->get_func_expr = typed(new Function({intT()}, new Bool()));
    EXPECT_EQ(c->type()->toString(), "bool");
    c->get_func_expr = typed(TypeRef());
    EXPECT_TRUE(c->type().isNull());

    const RefPtr<SourceBuffer> buffer = new SourceBuffer("buf", "x = g(1)");
    // Offset 4 in "x = g(1)" is the g. The error text ends with the source context at that place,
    // so the location needs a real buffer here.
    c = new FunctionExpression(SourceLocation(4, buffer.getPointer()));
    c->get_func_expr = typed(intT());
    try
    {
        c->type();
        // Without this line a call that failed to throw would let the test pass.
        ADD_FAILURE() << "no error";
    }
    catch (const BaseException& e)
    {
        EXPECT_EQ(e.what(),
                  "expression does not have function type." + errorContextString(*buffer, 4));
    }
}

TEST(FunctionExpression, IsConstantAndProvenDefined)
{
    const RefPtr<FunctionDefinition> f = define("f", intT());
    const RefPtr<ProbeNode> constant = typed(intT());
    const RefPtr<ProbeNode> variable = typed(intT());
    variable->constant = false;

    RefPtr<FunctionExpression> c = new FunctionExpression({}, "f", constant, constant);
    // Constant arguments are not enough: until a target is known, the call does not count as
    // constant.
    EXPECT_FALSE(c->isConstant()); // not bound
    c->target = f.getPointer();
    EXPECT_TRUE(c->isConstant());
    // A single argument that is not constant makes the whole call not constant. It has no bearing
    // on definedness, which stays proven for f just below.
    c->args[1] = variable;
    EXPECT_FALSE(c->isConstant());
    EXPECT_TRUE(c->provenDefined());

    // The name elem matters: a bound call of it is an element access whose index may be out of
    // range, so it is proven defined only once bounds_proven is set. Before binding, the same call
    // still answers true.
    const RefPtr<FunctionDefinition> elem = define("elem", intT());
    c = new FunctionExpression({}, "elem", constant, constant);
    EXPECT_TRUE(c->provenDefined()); // not bound yet
    c->target = elem.getPointer();
    EXPECT_FALSE(c->provenDefined());
    c->bounds_proven = true;
    EXPECT_TRUE(c->provenDefined());
}

TEST(FunctionExpression, Print)
{
    const RefPtr<FunctionDefinition> f = define("f", intT());
    const RefPtr<FunctionExpression> c = new FunctionExpression(
        {}, "f", new IntLiteral(1, 32, true, {}), new IntLiteral(2, 32, true, {}));
    // Unbound, the heading has no line end of its own, so the first argument follows the name
    // directly after its two-space indent. Once a target is printed, the arguments start on a new
    // line.
    EXPECT_EQ(dumpOf(*c), "FunctionExpr, static_function_name: f  Int literal: 1, signed: 1\n"
                          "  Int literal: 2, signed: 1\n");
    c->target = f.getPointer();
    EXPECT_EQ(dumpOf(*c), "FunctionExpr, static_function_name: f; target: f(int, int)\n"
                          "  Int literal: 1, signed: 1\n"
                          "  Int literal: 2, signed: 1\n");

    const RefPtr<FunctionExpression> value_call = new FunctionExpression({});
    value_call->get_func_expr = new Variable("g", {});
    value_call->args = {new IntLiteral(3, 32, true, {})};
    // The callee expression is printed at the same indent as the arguments and before them, so
    // only its position tells it apart.
    EXPECT_EQ(dumpOf(*value_call), "FunctionExpr, get_func_expr: \n"
                                   "  Var 'g' (@1), free_index: -1 unbound\n"
                                   "  Int literal: 3, signed: 1\n");
}

// Taking a reference-counted parameter lets the tests pass a freshly created node, which is
// released when the call is over.
std::string text(const ASTNodeRef& node)
{
    return node->sourceString();
}

TEST(FunctionExpression, SourceText)
{
    const ASTNodeRef one = new IntLiteral(1, 32, true, {});
    const ASTNodeRef x = new Variable("x", {});
    // A named call with one argument is written as a field access. A literal before the dot gets
    // brackets, while a variable or another such access does not, so nesting gives x.y.z.
    EXPECT_EQ(text(new FunctionExpression({}, "f", x)), "x.f");
    EXPECT_EQ(text(new FunctionExpression({}, "f", one)), "(1).f");
    // Two arguments become a subscript only for elem; another name, such as dot, keeps the
    // ordinary call form.
    EXPECT_EQ(text(new FunctionExpression({}, "elem", x, one)), "x[1]");
    EXPECT_EQ(text(new FunctionExpression({}, "dot", x, one)), "dot(x, 1)");
    const RefPtr<FunctionExpression> nested = new FunctionExpression({}, "y", x);
    EXPECT_EQ(text(new FunctionExpression({}, "z", nested)), "x.y.z");

    RefPtr<FunctionExpression> c = new FunctionExpression({});
    c->get_func_expr = x;
    c->args = {one, one};
    EXPECT_EQ(c->sourceString(), "x(1, 1)");
    // A variable as callee is written bare, but this field access is bracketed, which sets calling
    // its value apart from a longer access chain.
    c->get_func_expr = nested;
    EXPECT_EQ(c->sourceString(), "(x.y)(1, 1)");
    c = new FunctionExpression({});
    EXPECT_EQ(c->sourceString(), "()");
}

TEST(FunctionExpression, Clone)
{
    const RefPtr<FunctionDefinition> f = define("elem", intT());
    const RefPtr<FunctionExpression> c = new FunctionExpression(
        SourceLocation(5, nullptr), "elem", new Variable("a", {}), new IntLiteral(0, 32, true, {}));
    c->target = f.getPointer();
    // Both flags are set so that the clone can be seen to clear them. The target is kept, so a
    // copied element access is bound but not proven defined, and its bounds must be proven again.
    c->bounds_proven = true;
    c->can_maybe_constant_fold = true;

    CloneMapType map;
    const ASTNodeRef copy_ref = c->clone(map);
    const FunctionExpression& copy = static_cast<const FunctionExpression&>(*copy_ref);
    EXPECT_EQ(copy.target, f.getPointer());
    EXPECT_FALSE(copy.bounds_proven);
    EXPECT_FALSE(copy.can_maybe_constant_fold);
    EXPECT_EQ(copy.static_function_name, "elem");
    EXPECT_EQ(copy.location.char_index, 5u);
    ASSERT_EQ(copy.args.size(), 2u);
    EXPECT_NE(copy.args[0].getPointer(), c->args[0].getPointer());
    EXPECT_EQ(map.at(c.getPointer()), copy_ref.getPointer());
    EXPECT_EQ(map.at(c->args[0].getPointer()), copy.args[0].getPointer());
    // The dumps agree although the flags differ, so printing does not reveal bounds_proven or
    // can_maybe_constant_fold.
    EXPECT_EQ(dumpOf(copy), dumpOf(*c));

    const RefPtr<FunctionExpression> value_call = new FunctionExpression({});
    value_call->get_func_expr = new Variable("g", {});
    CloneMapType map2;
    const ASTNodeRef value_copy = value_call->clone(map2);
    EXPECT_NE(static_cast<const FunctionExpression&>(*value_copy).get_func_expr.getPointer(),
              value_call->get_func_expr.getPointer());
    // One entry is for the call and one for its callee variable. The null target and the empty
    // argument list add none.
    EXPECT_EQ(map2.size(), 2u);
}

} // namespace
