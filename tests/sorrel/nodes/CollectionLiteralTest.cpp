// The array, varray, vector and tuple literals and the conditional through the parser, the
// Linker and the passes: the construction and type-check messages with their positions, the
// size limits, the coercion of integer literals in vectors and conditionals, folding, the lazy
// interpretation of conditionals, and the OpenCL C texts with the forms that have none.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArrayLiteral.h"
#include "sorrel/nodes/BoolLiteral.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/IfExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/TupleLiteral.h"
#include "sorrel/nodes/VArrayLiteral.h"
#include "sorrel/nodes/VectorLiteral.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/PassDriver.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/ValueText.h"
#include "tests/sorrel/nodes/CompiledProgram.h"
#include "tests/sorrel/nodes/ProbeNode.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace TypeBuilders;
using SorrelTest::Compilation;
using SorrelTest::messageOf;
using SorrelTest::ProbeNode;
using SorrelTest::valueText;

namespace
{

using Program = SorrelTest::CompiledProgram;

std::string at(const std::string& source, const std::string& needle, size_t skip = 0)
{
    return SorrelTest::positionOf(source, needle, skip);
}

TEST(CollectionLiterals, ConstructionMessages)
{
    struct Case
    {
        std::string source;
        std::string message_start;
        std::string needle;
    };
    const Case cases[] = {
        {"def f() int : [1, 2]a3",
         "Array literal with int suffix must have only one explicit elem.", "["},
        {"def f() int : [1]a0", "Array literal int suffix must be > 0.", "["},
        {"def f() int : [1, 2]va2",
         "VArray literal with int suffix must have only one explicit elem.", "["},
        {"def f() int : [1]va0", "VArray literal int suffix must be > 0.", "["},
        {"def f() int : [1, 2]v4",
         "Vector literal with int suffix must have only one explicit elem.", "["},
        {"def f() int : [1]v0", "Vector literal int suffix must be > 0.", "["},
    };
    for (const Case& c : cases)
    {
        Compilation compilation;
        EXPECT_EQ(messageOf([&] { compilation.parse(c.source); }),
                  c.message_start + at(c.source, c.needle))
            << c.source;
    }
    // The empty lists the parser cannot write.
    const SourceLocation nowhere;
    EXPECT_EQ(messageOf([&] { ArrayLiteral({}, nowhere, false, 0); }),
              "Array literal can't be empty.Invalid Location");
    EXPECT_EQ(messageOf([&] { VArrayLiteral({}, nowhere, false, 0); }),
              "VArray literal can't be empty.Invalid Location");
    EXPECT_EQ(messageOf([&] { VectorLiteral({}, nowhere, false, 0); }),
              "Vector literal can't be empty.Invalid Location");
    EXPECT_EQ(messageOf([&] { TupleLiteral({}, nowhere); }),
              "Tuple literal can't be empty.Invalid Location");
}

// The messages of the type check, with the position of the node each names; the size limits
// among them.
TEST(CollectionLiterals, TypeCheckMessages)
{
    struct Case
    {
        std::string source;
        std::string message_start;
        std::string needle;
        size_t skip;
    };
    const Case cases[] = {
        {"def f(int x) array<int, 2> : [x, 2.5]a",
         "Array element 1 did not have required type int.", "[", 0},
        {"def f(float x) varray<float> : [x, x, 2]va",
         "VArray element 2 did not have required type float.", "[", 0},
        // 16777217 has no float of its value: it stays an integer and is reported.
        {"def f() vector<float, 3> : [1, 16777217, 3.5]v",
         "Vector element did not have required type float.", "16777217", 0},
        {"def f(int x) vector<int, 2> : [x, true]v",
         "Vector element did not have required type int.", "true", 0},
        {"def f() vector<bool, 2> : [true, false]v",
         "Vector types can only contain float, double or int elements.", "[", 0},
        {"def f(int x) int : if x then 1 else 2",
         "First argument to if expression must have bool type.", "x", 1},
        // An integer that is not a literal is not coerced.
        {"def f(bool c, int x) double : if c then x else 2.0d",
         "Second and third arguments to if expression must have same type.", "x", 1},
        {"def f(bool c, float x) float : if c then true else x",
         "Second and third arguments to if expression must have same type.", "true", 0},
        // Interpreting it would make 2^31 references, and its stack space would overflow a
        // render thread's stack.
        {"def f() varray<float> : [0.0]va2000000000", "VArray literal too large.", "[", 0},
        {"def f() array<float, 2000000> : [0.0]a2000000", "Array literal too large.", "[", 0},
        {"def f() float : let v = [0.0]v2000000 in 1.0", "Vector literal too large.", "[", 0},
        // 20000 floats built in a stack slot; the same literal of constants is a global.
        {"def f(float x) array<float, 20000> : [x]a20000", "Array literal too large.", "[", 0},
        {"def f() varray<int> : [[1, 2]t, 3]va",
         "VArray element 1 did not have required type tuple<int, int>.", "[", 0},
        // Structures nobody declares, inside the types of a signature.
        {"def f(array<Foo, 2> a) float : 1.0", "Unknown type 'Foo'.", "f(", 0},
        {"def f(tuple<float, varray<Bar> > t) float : 1.0", "Unknown type 'Bar'.", "f(", 0},
        {"def f() function<Baz, int> : \\(Baz b) int : 1", "Unknown type 'Baz'.", "\\(", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { Program p(c.source); }),
                  c.message_start + at(c.source, c.needle, c.skip))
            << c.source;

    EXPECT_EQ(messageOf([&] { Program p("def f() array<float, 200000> : [0.5]a200000"); }),
              "(no exception)");
    EXPECT_EQ(messageOf([&] { Program p("def f() varray<float> : [0.5]va1048576"); }),
              "(no exception)");

    // A condition or branch whose type cannot be known.
    const ASTNodeRef unknown = new ProbeNode(nullptr, TypeRef());
    const ASTNodeRef one = new IntLiteral(1, 32, true, SourceLocation());
    RefPtr<IfExpression> e = new IfExpression(SourceLocation(), unknown, one, one);
    TraversalPayload check(TraversalPayload::TypeCheck);
    NodeStack stack;
    EXPECT_EQ(messageOf([&] { e->traverse(check, stack); }), "Unknown type.Invalid Location");
    e = new IfExpression(SourceLocation(), new BoolLiteral(true, SourceLocation()), one, unknown);
    EXPECT_EQ(messageOf([&] { e->traverse(check, stack); }), "Unknown type.Invalid Location");
}

// Types of the literals: the vector's first float or double decides its lanes; a null element
// type makes the literal's type null.
TEST(CollectionLiterals, Types)
{
    const SourceLocation at;
    auto i = [&](int64_t v) -> ASTNodeRef { return new IntLiteral(v, 32, true, at); };
    auto f = [&](float v) -> ASTNodeRef { return new FloatLiteral(v, at); };
    const ASTNodeRef unknown = new ProbeNode(nullptr, TypeRef());
    struct Case
    {
        ASTNodeRef literal;
        std::string type; // "null" for none
    };
    const Case cases[] = {
        {new ArrayLiteral({i(1)}, at, true, 4), "__constant array<int, 4>"},
        {new ArrayLiteral({f(1), f(2)}, at, false, 0), "__constant array<float, 2>"},
        {new VArrayLiteral({i(1), i(2), i(3)}, at, false, 0), "varray<int>"},
        {new VectorLiteral({i(1), i(2), f(3.5f)}, at, false, 0), "vector<float, 3>"},
        {new VectorLiteral({i(1), i(2)}, at, false, 0), "vector<int, 2>"},
        {new VectorLiteral({f(1), i(2)}, at, false, 0), "vector<float, 2>"},
        {new VectorLiteral({i(7)}, at, true, 8), "vector<int, 8>"},
        {new VectorLiteral({i(1), unknown, f(2)}, at, false, 0), "null"},
        {new TupleLiteral({f(1), i(2)}, at), "tuple<float, int>"},
        {new TupleLiteral({f(1), unknown}, at), "null"},
        {new ArrayLiteral({unknown}, at, false, 0), "null"},
    };
    for (const Case& c : cases)
    {
        const TypeRef t = c.literal->type();
        EXPECT_EQ(t.isNull() ? "null" : t->toString(), c.type) << c.literal->sourceString();
    }
    const RefPtr<VArrayLiteral> two = new VArrayLiteral({i(1), i(2)}, at, false, 0);
    EXPECT_EQ(two->numElementsInArray(), 2u);
    const RefPtr<VArrayLiteral> repeated = new VArrayLiteral({i(1)}, at, true, 3);
    EXPECT_EQ(repeated->numElementsInArray(), 3u);
}

// Values, folding and the texts of the programs after the passes.
TEST(CollectionLiterals, ProgramValuesAndFolding)
{
    struct Case
    {
        const char* source;
        std::vector<ValueRef> args;
        std::string value;
        std::string body; // the body's source text after the passes
    };
    const Case cases[] = {
        {"def main() array<int, 4> : [3]a4", {}, "[3, 3, 3, 3]a", "[3]a4"},
        {"def main(float x) array<float, 3> : [x, 2.0, x]a",
         {new FloatValue(0.5f)},
         "[0.5f, 2.f, 0.5f]a",
         "[x, 2.f, x]a"},
        {"def main() varray<double> : [1.0d, 2.5d]va", {}, "[1.d, 2.5d]va", "[1.d, 2.5d]va"},
        // Integer literals beside a float (double) become floats (doubles).
        {"def main(float x) vector<float, 4> : [x, 1, 2.5, 3]v",
         {new FloatValue(-1.f)},
         "[-1.f, 1.f, 2.5f, 3.f]v",
         "[x, 1.f, 2.5f, 3.f]v"},
        {"def main() vector<double, 2> : [1, 2.5d]v", {}, "[1.d, 2.5d]v", "[1.d, 2.5d]v"},
        {"def main(int x) vector<int, 4> : [x]v4",
         {new IntValue(6, true)},
         "[6, 6, 6, 6]v",
         "[x]v4"},
        {"def main(float x) tuple<float, int> : (x, 3)",
         {new FloatValue(4.f)},
         "(4.f, 3)",
         "[x, 3]t"},
        // A conditional of literals is folded by the node above it.
        {"def main() int : if true then 1 else 2", {}, "1", "1"},
        {"def main() array<int, 2> : [if false then 1 else 2, 5]a", {}, "[2, 5]a", "[2, 5]a"},
        // A float (double) function's conditional body gets float (double) branches.
        {"def main(bool c) float : if c then 1 else 2",
         {new BoolValue(false)},
         "2.f",
         "if c then 1.f else 2.f"},
        {"def main(bool c) double : if c then 1 else 2",
         {new BoolValue(true)},
         "1.d",
         "if c then 1.d else 2.d"},
        {"def main(bool c) float : if c then 1 else 2.5",
         {new BoolValue(true)},
         "1.f",
         "if c then 1.f else 2.5f"},
        // Nested, and inside a let: an integer literal beside a float branch becomes a float.
        {"def main(bool c, bool d) float : if c then 1 else if d then 2 else 3.5",
         {new BoolValue(false), new BoolValue(true)},
         "2.f",
         "if c then 1.f else if d then 2.f else 3.5f"},
        {"def main(bool c, float x) float : let a = if c then 7 else x in a",
         {new BoolValue(true), new FloatValue(1.f)},
         "7.f",
         "let\n\ta = if c then 7.f else x\nin\n\ta"},
        {"def main(bool c, float x) array<float, 2> : if c then [x, 1.0]a else [2.0, x]a",
         {new BoolValue(false), new FloatValue(3.f)},
         "[2.f, 3.f]a",
         "if c then [x, 1.f]a else [2.f, x]a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        Program p(c.source);
        EXPECT_EQ(valueText(p.interpret("main", c.args)), c.value);
        EXPECT_EQ(p.function("main").body->sourceString(), c.body);
    }
}

// Only the selected branch is interpreted; a condition that is not a bool value is a type
// error.
TEST(CollectionLiterals, ConditionalInterpretsOneBranch)
{
    int then_runs = 0;
    int else_runs = 0;
    const ASTNodeRef then_branch = new ProbeNode(
        [&](VMState&) -> ValueRef
        {
            ++then_runs;
            return new IntValue(1, true);
        },
        intT());
    const ASTNodeRef else_branch = new ProbeNode(
        [&](VMState&) -> ValueRef
        {
            ++else_runs;
            return new IntValue(2, true);
        },
        intT());
    const SourceLocation at;
    VMState state;
    RefPtr<IfExpression> e =
        new IfExpression(at, new BoolLiteral(true, at), then_branch, else_branch);
    EXPECT_EQ(valueText(e->exec(state)), "1");
    e = new IfExpression(at, new BoolLiteral(false, at), then_branch, else_branch);
    EXPECT_EQ(valueText(e->exec(state)), "2");
    EXPECT_EQ(then_runs, 1);
    EXPECT_EQ(else_runs, 1);

    e = new IfExpression(at, new IntLiteral(1, 32, true, at), then_branch, else_branch);
    EXPECT_EQ(messageOf([&] { e->exec(state); }), "Type error.");
    EXPECT_EQ(then_runs + else_runs, 2);

    // A repeated element is interpreted once and shared.
    int element_runs = 0;
    const ASTNodeRef element = new ProbeNode(
        [&](VMState&) -> ValueRef
        {
            ++element_runs;
            return new FloatValue(1.f);
        },
        floatT());
    const RefPtr<ArrayLiteral> repeated = new ArrayLiteral({element}, at, true, 5);
    const ValueRef v = repeated->exec(state);
    EXPECT_EQ(element_runs, 1);
    const ArrayValue& a = static_cast<const ArrayValue&>(*v);
    ASSERT_EQ(a.elements.size(), 5u);
    EXPECT_EQ(a.elements[4].getPointer(), a.elements[0].getPointer());
}

// The OpenCL C of each literal and conditional: its expression text, the statements it leaves
// in the open block, its file-scope text and what remains of uid.
TEST(CollectionLiterals, OpenCLCForms)
{
    struct Case
    {
        const char* source; // the body of main is emitted
        std::string text;
        std::string block;
        std::string file_scope;
        int32_t uid_after; // starting from 3
    };
    const Case cases[] = {
        {"def main() array<int, 4> : [1]a4", "array_literal_3", "",
         "__constant int array_literal_3[] = {1, 1, 1, 1};\n", 4},
        {"def main() array<float, 2> : [1.5, 2.0]a", "array_literal_3", "",
         "__constant float array_literal_3[] = {1.5f, 2.f};\n", 4},
        {"def main(float x) vector<float, 4> : [x, 1, 2.5, 3]v", "(float4)(x, 1.f, 2.5f, 3.f)", "",
         "", 3},
        {"def main(int x) vector<int, 3> : [x]v3", "(int3)(x, x, x)", "", "", 3},
        {"def main(float x) tuple<float, int> : (x, 2)", "tuple_3",
         "tuple_float__int_ tuple_3;\ntuple_3.field_0 = x;\ntuple_3.field_1 = 2;\n", "", 4},
        {"def main(bool c, float x) float : if c then x else 2.5", "if_res_3",
         "float if_res_3;\nif(c) {\n\tif_res_3 = x;\n} else {\n\tif_res_3 = 2.5f;\n}\n", "", 4},
        // Statements of a branch are indented into it.
        {"def main(bool c, float x) tuple<float, float> : if c then (x, x) else (1.0, x)",
         "if_res_3",
         "tuple_float__float_ if_res_3;\nif(c) {\n\ttuple_float__float_ tuple_4;\n"
         "\ttuple_4.field_0 = x;\n\ttuple_4.field_1 = x;\n\tif_res_3 = tuple_4;\n} else {\n"
         "\ttuple_float__float_ tuple_5;\n\ttuple_5.field_0 = 1.f;\n\ttuple_5.field_1 = x;\n"
         "\tif_res_3 = tuple_5;\n}\n",
         "", 6},
        // Structure and tuple arguments are pointers in OpenCL C.
        {"struct P { float a, int b }\ndef main(bool c, P p, P q) P : if c then p else q",
         "if_res_3", "P if_res_3;\nif(c) {\n\tif_res_3 = *p;\n} else {\n\tif_res_3 = *q;\n}\n", "",
         4},
        {"struct P { float a, int b }\ndef main(P p) tuple<float, P> : (1.5, p)", "tuple_3",
         "tuple_float__P_ tuple_3;\ntuple_3.field_0 = 1.5f;\ntuple_3.field_1 = *p;\n", "", 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        Program p(c.source);
        EmitOpenCLCodeParams params;
        params.uid = 3;
        params.blocks.push_back("");
        EXPECT_EQ(p.function("main").body->emitOpenCLC(params), c.text);
        EXPECT_EQ(params.blocks.back(), c.block);
        EXPECT_EQ(params.file_scope_code, c.file_scope);
        EXPECT_EQ(params.uid, c.uid_after);
    }

    // Forms that OpenCL C cannot hold.
    struct Failure
    {
        std::string source;
        std::string message;
    };
    const std::string varray = "def main() varray<float> : [1.0, 2.0]va";
    const std::string local_array = "def main(float x) array<float, 2> : [x, 1.0]a";
    const Failure failures[] = {
        {varray, "Error while emitting OpenCL C: the varray literal [1.f, 2.f]va has no OpenCL C "
                 "form." +
                     at(varray, "[")},
        {local_array, "Error while emitting OpenCL C: the array literal [x, 1.f]a has no OpenCL C "
                      "form." +
                          at(local_array, "[")},
        {"def main() array<double, 2> : [1.0d, 2.0d]a",
         "Array literal must be of int or float type for OpenCL emission currently."},
        {"def main() vector<int64, 2> : [1i64, 2i64]v",
         "Only vectors of float or int32 supported for OpenCL currently."},
    };
    for (const Failure& f : failures)
    {
        Program p(f.source);
        EmitOpenCLCodeParams params;
        params.blocks.push_back("");
        EXPECT_EQ(messageOf([&] { p.function("main").body->emitOpenCLC(params); }), f.message)
            << f.source;
    }
}

// A named constant whose value is an array literal is a file-scope array of its name.
TEST(CollectionLiterals, NamedConstantArrayInOpenCLC)
{
    Program p("K = [1, 2, 3]a\nF = [0.5]a2\nL = 4");
    EmitOpenCLCodeParams params;
    params.uid = 7;
    std::vector<std::string> answers;
    for (const ASTNodeRef& def : p.linker.top_level_defs)
        if (def->node_type == NodeType::NamedConstant)
            answers.push_back(def->emitOpenCLC(params));
    EXPECT_EQ(answers, (std::vector<std::string>{"", "", "int __constant L = 4;"}));
    EXPECT_EQ(params.file_scope_code,
              "__constant int K[] = {1, 2, 3};\n__constant float F[] = {0.5f, 0.5f};\n");
    EXPECT_EQ(params.uid, 7);

    // A value that needs statements has no file-scope form.
    const std::string tuple = "T = (1, 2.0)";
    Program q(tuple);
    EmitOpenCLCodeParams none;
    EXPECT_EQ(messageOf([&] { q.linker.top_level_defs[0]->emitOpenCLC(none); }),
              "Error while emitting OpenCL C: the named constant T = [1, 2.f]t has no OpenCL C "
              "form." +
                  at(tuple, "T"));
    EXPECT_TRUE(none.blocks.empty());
}

} // namespace
