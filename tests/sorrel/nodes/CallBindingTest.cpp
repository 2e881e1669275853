// Calls bound from source: callee names against the values in scope, the literal retries in
// both orders, the order rule, the specialisation of the built-ins that read a constant
// argument, the report of a call that finds nothing, the type check of calls of function
// values, and operators on structures and arrays bound to the user's operator functions.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/ElementBuiltIns.h"
#include "sorrel/builtins/VectorBuiltIns.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/vm/PassRun.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/nodes/ProbeNode.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace TypeBuilders;
using SorrelTest::Compilation;
using SorrelTest::messageOf;

namespace
{

// The calls of a tree in the order the passes meet them: "source -> target signature", or
// "source -> value call".
class CallCollector final : public ASTNodeVisitor
{
public:
    void visit(ASTNode& node, TraversalPayload&) override
    {
        if (node.node_type != NodeType::FunctionExpression)
            return;
        const FunctionExpression& call = static_cast<const FunctionExpression&>(node);
        std::string written = call.static_function_name.empty()
                                  ? call.get_func_expr->sourceString()
                                  : call.static_function_name;
        written += "(";
        for (size_t i = 0; i < call.args.size(); ++i)
            written += (i > 0 ? ", " : "") + call.args[i]->sourceString();
        text += (text.empty() ? "" : "; ") + written + ") -> " +
                (call.target ? call.target->signature.toString()
                             : call.get_func_expr.nonNull() ? "value call" : "unbound");
    }
    std::string text;
};

std::string callsOf(ASTNode& node)
{
    TraversalPayload payload(TraversalPayload::CustomVisit);
    const RefPtr<CallCollector> collector = new CallCollector();
    payload.ast_visitor = collector.getPointer();
    NodeStack stack;
    node.traverse(payload, stack);
    return collector->text;
}

struct Program
{
    explicit Program(const std::string& source, bool double_first = false) : linker(double_first)
    {
        linker.addTopLevelDefs(compilation.parse(source).root->top_level_defs);
    }
    FunctionDefinition& main() { return *linker.getFirstFuncWithName("main"); }

    Compilation compilation;
    Linker linker;
};

// The calls of main after the first binding pass, or the message it threw.
std::string afterBinding(const std::string& source, bool double_first = false)
{
    Program p(source, double_first);
    const std::string message =
        messageOf([&] { runPassOverAll(p.linker, TraversalPayload::BindVariables); });
    return message != "(no exception)" ? "error: " + message : callsOf(p.main());
}

// What all the passes answer: "ok", or the message of the failure.
std::string afterPasses(const std::string& source)
{
    const std::string message = messageOf([&] { SorrelTest::ProgramRunner p(source); });
    return message != "(no exception)" ? "error: " + message : "ok";
}

TEST(CallBinding, TargetsFromSource)
{
    struct Case
    {
        const char* source;
        bool double_first;
        const char* calls;
    };
    const Case cases[] = {
        // No sqrt of an int: the literal is retried as a float.
        {"def main() float : sqrt(2)", false, "sqrt(2.f) -> sqrt(float)"},
        {"def h(float x) float : x\ndef h(double x) double : x\ndef main() float : h(2)", false,
         "h(2.f) -> h(float)"},
        {"def h(float x) float : x\ndef h(double x) double : x\ndef main() double : h(2)", true,
         "h(2.d) -> h(double)"},
        // Not exact as a float: only the double retry.
        {"def h(float x) float : x\ndef h(double x) double : x\ndef main() double : "
         "h(16777217)",
         false, "h(16777217.d) -> h(double)"},
        {"def h(float x) float : x\ndef main() float : h(16777217)", false, "h(16777217) -> unbound"},
        // A parameter that is not a function does not hide the global function.
        {"def g(int x) int : x\ndef main(int g) int : g(g)", false, "g(g) -> g(int)"},
        // A function-typed parameter, a let and a named constant do.
        {"def g(int x) int : x\ndef main(function<int, int> g, int y) int : g(y)", false,
         "g(y) -> value call"},
        {"def main() int : let f = \\(int x) int : x in f(2)", false, "f(2) -> value call"},
        {"def f(int x) int : x\ndef main() int : let f = 3 in f(2)", false, "f(2) -> value call"},
        {"f = 3\ndef f(int x) int : x\ndef main() int : f(2)", false, "f(2) -> value call"},
        // Inside its own value a let is not in scope yet.
        {"def f(int x) int : x\ndef main() int : let f = f(1) in f", false, "f(1) -> f(int)"},
        {"def g(int x) int : x\ndef main() int : g(2)", false, "g(2) -> g(int)"},
        // Calls in arguments bind first; overloads by signature.
        {"def g(int x) int : x\ndef g(float x) float : x\ndef main(float y) float : "
         "g(toFloat(g(1)) + y)",
         false, "g(((1).g.toFloat + y)) -> g(float); toFloat((1).g) -> toFloat(int); g(1) -> g(int)"},
        // A user's functions named like the specialised built-ins are called as they are.
        {"def fold(function<float, float> f, array<float, 2> a, float x) float : x\n"
         "def main(array<float, 2> a) float : fold(\\(float y) float : y, a, 1.0)",
         false, "fold(\\(float y) float : y, a, 1.f) -> fold(function<float, float>, array<float, 2>, "
                "float)"},
        {"def shuffle(vector<float, 2> v, vector<int, 2> m) float : 1.0\n"
         "def main(vector<float, 2> v, vector<int, 2> m) float : shuffle(v, m)",
         false, "shuffle(v, m) -> shuffle(vector<float, 2>, vector<int, 2>)"},
        // The order rule: only what comes before, whatever check_bindings says.
        {"def main() int : f(1)\ndef f(int x) int : x", false,
         "error: Tried to refer to a function defined later: f(int)"},
        {"def f(int x) int : f(x)", false,
         "error: Tried to refer to a function defined later: f(int)"},
        {"K = g(1)\ndef g(int x) int : x\ndef main() int : K", false,
         "error: Tried to refer to a function defined later: g(int)"},
        // The built-ins that read a constant argument.
        {"def main(vector<float, 4> v, vector<int, 4> m) vector<float, 4> : shuffle(v, m)", false,
         "error: Second arg to shuffle must be constant"},
        {"def main(tuple<float, int, bool> t) bool : elem(t, 3)", false,
         "error: Second argument to tuple elem() function is out of range.\nbuf, line 1:\n"
         "def main(tuple<float, int, bool> t) bool : elem(t, 3)\n"
         "                                               ^"},
        {"def main(tuple<float, int, bool> t) bool : elem(t, 2)", false,
         "elem(t, 2) -> elem(tuple<float, int, bool>, int)"},
        {"def main(tuple<float, int> t, int i) float : elem(t, i)", false,
         "error: Second arg to elem(tuple, i) must be constant"},
        {"def main(function<float, float, float> f, array<float, 2> a) float : fold(f, a, 0.0)",
         false, "error: Failed to eval first arg of fold out of bounds"},
        {"def main(function<float, float> f, array<float, 2> a) array<float, 2> : map(f, a)", false,
         "error: Failed to eval first arg of map out of bounds"},
        {"def main(array<float, 2> a) array<float, 2> : map(\\(float x, float y) float : x, a)",
         false, "error: Function argument to map must take one argument."},
        {"def step(int s, int n) tuple<int, int> : (s, n)\ndef main() int : iterate(step, 0)", false,
         "error: function argument to iterate must return tuple<State, bool>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(afterBinding(c.source, c.double_first), c.calls);
    }
}

// The value of a shuffle's mask, an index of a tuple and the result type it gives.
TEST(CallBinding, SpecialisationsFromConstantArguments)
{
    Program shuffle("def main(vector<float, 4> v) vector<float, 3> : shuffle(v, [0, 2, 1]v)");
    runPassOverAll(shuffle.linker, TraversalPayload::BindVariables);
    const FunctionExpression& s = static_cast<const FunctionExpression&>(*shuffle.main().body);
    ASSERT_NE(s.target, nullptr);
    EXPECT_EQ(static_cast<const ShuffleBuiltInFunc&>(*s.target->builtin_impl).shuffle_mask,
              (std::vector<int32_t>{0, 2, 1}));

    Program elem("def main(tuple<float, int, bool> t) bool : elem(t, 2u)");
    runPassOverAll(elem.linker, TraversalPayload::BindVariables);
    const FunctionExpression& e = static_cast<const FunctionExpression&>(*elem.main().body);
    EXPECT_EQ(static_cast<const GetTupleElementBuiltInFunc&>(*e.target->builtin_impl).index, 2u);
    EXPECT_EQ(e.type()->toString(), "bool");
}

// Masks and indices that are constant but not what the built-in needs.
TEST(CallBinding, ConstantArgumentsOfTheWrongKind)
{
    using SorrelTest::ProbeNode;
    Linker linker(false);
    const TypeRef v4 = vectorT(floatT(), 4);
    auto specialised = [&](const char* name, const TypeRef& arg0, const TypeRef& arg1,
                           const ValueRef& constant)
    {
        const ASTNodeRef a0 = new ProbeNode([](VMState&) { return ValueRef(); }, arg0);
        const ASTNodeRef a1 = new ProbeNode([constant](VMState&) { return constant; }, arg1);
        const RefPtr<FunctionExpression> call =
            new FunctionExpression(SourceLocation(), name, a0, a1);
        TraversalPayload payload(TraversalPayload::BindVariables);
        payload.linker = &linker;
        NodeStack stack;
        return messageOf([&] { call->traverse(payload, stack); });
    };
    EXPECT_EQ(specialised("shuffle", v4, vectorT(intT(), 2),
                          new VectorValue({new IntValue(0, true), new FloatValue(1.f)})),
              "Failed to eval second arg of shuffle: Element in shuffle mask was not an integer.");
    EXPECT_EQ(specialised("shuffle", v4, vectorT(intT(), 2), new IntValue(0, true)),
              "Failed to eval second arg of shuffle: Type error.");
    EXPECT_EQ(specialised("elem", tupleT({floatT()}), intT(), new FloatValue(0.f)),
              "Failed to eval second arg of elem(tuple, i): Type error.");
}

// A call left without a target once folding and coercion are done, reported in the binding
// pass that checks: by the first argument of unknown type, numbered from 1, else by its
// signature with the other functions of the name.
TEST(CallBinding, UnboundReport)
{
    const std::string position = "\nbuf, line 3:\ndef main() int : g(1.5)\n"
                                 "                  ^";
    EXPECT_EQ(afterPasses("def g(int x) int : x\ndef g(bool b) int : 1\ndef main() int : g(1.5)"),
              "error: Failed to find function 'g(float)'." + position +
                  "\nOther functions with the same name: \ng(int)\ng(bool)\n");
    EXPECT_EQ(afterPasses("def main() int : q(1)"),
              "error: Failed to find function 'q(int)'.\nbuf, line 1:\ndef main() int : q(1)\n"
              "                  ^");

    using SorrelTest::ProbeNode;
    const ASTNodeRef known = new ProbeNode([](VMState&) { return ValueRef(); }, intT());
    const ASTNodeRef unknown = new ProbeNode([](VMState&) { return ValueRef(); }, TypeRef());
    const RefPtr<FunctionExpression> call =
        new FunctionExpression(SourceLocation(), "f", known, unknown);
    Linker linker(false);
    TraversalPayload payload(TraversalPayload::BindVariables);
    payload.linker = &linker;
    payload.check_bindings = true;
    NodeStack stack;
    EXPECT_EQ(messageOf([&] { call->traverse(payload, stack); }),
              "Failed to find function 'f', argument 2 had unknown type.Invalid Location");
}

// Calls of function values are checked against the value's type, at the callee expression.
TEST(CallBinding, ValueCallTypeCheck)
{
    struct Case
    {
        const char* source;
        std::string outcome;
    };
    const std::string f_at = "\nbuf, line 1:\ndef main() int : let f = \\(int x) int : x in ";
    const Case cases[] = {
        {"def main() int : let f = \\(int x) int : x in f(2)", "ok"},
        {"def main() int : let f = \\(int x) int : x in f(2.0)",
         "error: Invalid type for argument: argument type was float, expected type int." + f_at +
             "f(2.0)\n" + std::string(45, ' ') + "^"},
        {"def main() int : let f = \\(int x) int : x in f(1, 2)",
         "error: Incorrect number of arguments for function." + f_at + "f(1, 2)\n" +
             std::string(45, ' ') + "^"},
        {"def main(int x) int : let f = 1 in f(2)",
         "error: expression did not have function type.\nbuf, line 1:\n"
         "def main(int x) int : let f = 1 in f(2)\n" +
             std::string(35, ' ') + "^"},
        // A closure returned by a call, called in turn.
        {"def adder(int a) function<int, int> : \\(int b) int : a + b\n"
         "def main(int x) int : adder(x)(3)",
         "ok"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(afterPasses(c.source), c.outcome);
    }

    // A callee or an argument whose type is still unknown is reported, never read.
    using SorrelTest::ProbeNode;
    const auto untyped = []
    { return new ProbeNode([](VMState&) { return ValueRef(); }, TypeRef()); };
    const RefPtr<FunctionExpression> unknown_callee = new FunctionExpression(SourceLocation());
    unknown_callee->get_func_expr = untyped();
    const RefPtr<FunctionExpression> unknown_argument = new FunctionExpression(SourceLocation());
    unknown_argument->get_func_expr =
        new ProbeNode([](VMState&) { return ValueRef(); }, functionT({intT()}, intT()));
    unknown_argument->args.push_back(untyped());
    const auto typeCheck = [](FunctionExpression& call)
    {
        TraversalPayload payload(TraversalPayload::TypeCheck);
        NodeStack stack;
        return messageOf([&] { call.traverse(payload, stack); });
    };
    EXPECT_EQ(typeCheck(*unknown_callee),
              "Unknown type of the called function value.Invalid Location");
    EXPECT_EQ(typeCheck(*unknown_argument),
              "Invalid type for argument: argument type was [Unknown], expected type int."
              "Invalid Location");
}

// Operators with a structure operand, and + - * / on arrays, become calls of the user's
// operator functions, which then bind by signature.
TEST(CallBinding, OverloadedOperators)
{
    std::string source = "struct C { float re, float im }\n";
    const char* binary[] = {"op_add", "op_sub", "op_mul", "op_div"};
    for (const char* op : binary)
        source += std::string("def ") + op + "(C a, C b) C : a\n";
    source += "def op_unary_minus(C a) C : a\n";
    const char* comparisons[] = {"op_lt", "op_gt", "op_lte", "op_gte", "op_eq", "op_neq"};
    for (const char* op : comparisons)
        source += std::string("def ") + op + "(C a, C b) bool : true\n";
    for (const char* op : binary)
        source += std::string("def ") + op + "(array<float, 2> a, array<float, 2> b) " +
                  "array<float, 2> : a\n";
    source += "def main(C a, C b, array<float, 2> x) bool :\n"
              "  let s = a + b  d = a - b  m = a * b  q = a / b  n = -a\n"
              "      p = x + x  r = x - x  t = x * x  u = x / x in\n"
              "  a < b && a > b && a <= b && a >= b && a == b && a != b";
    Program p(source);
    runPassOverAll(p.linker, TraversalPayload::BindVariables);
    EXPECT_EQ(callsOf(p.main()),
              "op_add(a, b) -> op_add(C, C); op_sub(a, b) -> op_sub(C, C); "
              "op_mul(a, b) -> op_mul(C, C); op_div(a, b) -> op_div(C, C); "
              "op_unary_minus(a) -> op_unary_minus(C); "
              "op_add(x, x) -> op_add(array<float, 2>, array<float, 2>); "
              "op_sub(x, x) -> op_sub(array<float, 2>, array<float, 2>); "
              "op_mul(x, x) -> op_mul(array<float, 2>, array<float, 2>); "
              "op_div(x, x) -> op_div(array<float, 2>, array<float, 2>); "
              "op_lt(a, b) -> op_lt(C, C); op_gt(a, b) -> op_gt(C, C); "
              "op_lte(a, b) -> op_lte(C, C); op_gte(a, b) -> op_gte(C, C); "
              "op_eq(a, b) -> op_eq(C, C); op_neq(a, b) -> op_neq(C, C)");
}

} // namespace
