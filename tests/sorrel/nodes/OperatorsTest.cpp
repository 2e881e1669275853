// The operators: their type checks and messages, their values interpreted and compiled (integers
// at their width and signedness, shifts, NaN, negative zero, bools), the passes on their
// operand slots, and their OpenCL C.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/lexer/TokenBase.h"
#include "sorrel/nodes/AdditionExpression.h"
#include "sorrel/nodes/BinaryBitwiseExpression.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/LogicalNegationExpr.h"
#include "sorrel/nodes/UnaryMinusExpression.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Sorrel;
using namespace SorrelTest;
using namespace BuiltInTest;

namespace
{

// Compiles the source by building a ProgramRunner inside messageOf and reports the result as text:
// "ok" when nothing is thrown, otherwise the exception's message. That lets a table hold accepted
// and refused programs in one string column.
std::string compileOutcome(const std::string& source)
{
    std::unique_ptr<ProgramRunner> p;
    const std::string message = messageOf([&] { p.reset(new ProgramRunner(source)); });
    // The comparison relies on messageOf returning exactly this marker when nothing is thrown; a
    // different marker would turn each "ok" row into a failure.
    return message == "(no exception)" ? "ok" : message;
}

// The position text of the operator in the one-line program's body: its first byte, or the byte
// after it where the lexer records the token there (operators that may start a longer one).
std::string at(const std::string& line, const std::string& op, size_t shift = 0)
{
    // The search begins three bytes after the start of " : ", which is the first byte of the body,
    // so operator characters in the header, such as the '<' of vector<float, 4>, are skipped. For
    // "def main(int x, float y) float : x + y" the separator is at 30, the search starts at 33 and
    // '+' is found at 35.
    const size_t column = line.find(op, line.find(" : ") + 3) + shift;
    // The column counts from zero, so that many spaces put the caret right under the chosen byte.
    // The line number is fixed because the sources given to this helper have one line.
    return "\nbuf, line 1:\n" + line + "\n" + std::string(column, ' ') + "^";
}

TEST(Operators, TypeChecks)
{
    struct Case
    {
        std::string source;
        // Either "ok" or the complete message, including the source line and caret where the
        // message carries a position.
        std::string outcome;
    };
    // These sources are named because each is needed twice: as the program and as the line that
    // at() searches and quotes.
    const std::string add = "def main(int x, float y) float : x + y";
    const std::string vec = "def main(vector<float, 4> v, float y) vector<float, 4> : v + y";
    const std::string lit = "def main(vector<float, 4> v) vector<float, 4> : 2 * v";
    const std::string str = "def main(string a, string b) string : a + b";
    const std::string cmp = "def main(int64 a, int b) bool : a < b";
    const std::string cmps = "def main(string a, string b) bool : a < b";
    const std::string bits = "def main(int16 a, int b) int16 : a & b";
    const std::string fbits = "def main(float a, float b) float : a | b";
    const std::string both = "def main() bool : 1 && true";
    const std::string neg = "def main(int b) bool : !b";
    // Literals and variables are treated differently: 1 + y compiles beside a float and a < 3
    // beside an int64, while an int variable in either place is refused, as is the literal 2
    // beside a float vector. A vector times its scalar is accepted in both orders, but a vector
    // plus its scalar is not. The messages for unary minus end without a position.
    const Case cases[] = {
        {add, "AdditionExpression: Binary operator '+' not defined for types 'int' and 'float'" +
                  at(add, "+")},
        {"def main(float y) float : 1 + y", "ok"},
        {vec, "AdditionExpression: Binary operator '+' not defined for types 'vector<float, 4>' "
              "and 'float'." +
                  at(vec, "+")},
        {"def main(vector<float, 4> v, float y) vector<float, 4> : v * y + y * v", "ok"},
        {lit, "MulExpression: Binary operator '*' not defined for types 'int' and "
              "'vector<float, 4>'" +
                  at(lit, "*")},
        {"def main(vector<int, 4> a, vector<uint, 4> b) vector<int, 4> : a - b",
         "SubtractionExpression: Binary operator '-' not defined for types 'vector<int, 4>' and "
         "'vector<uint, 4>'" +
             at("def main(vector<int, 4> a, vector<uint, 4> b) vector<int, 4> : a - b", "-")},
        {"def main(int16 a, int b) int16 : a + b",
         "AdditionExpression: Binary operator '+' not defined for types 'int16' and 'int'" +
             at("def main(int16 a, int b) int16 : a + b", "+")},
        {str, "AdditionExpression: Binary operator '+' not defined for types 'string' and "
              "'string'." +
                  at(str, "+")},
        {"def main(int64 a) bool : a < 3", "ok"},
        {cmp, "Comparison operand types must be the same.  Left operand type: int64, right "
              "operand type: int." +
                  at(cmp, "<", 1)},
        {cmps, "Type 'string' does not define comparison operators." + at(cmps, "<", 1)},
        {bits, "BinaryBitwiseExpression: Binary operator '&' not defined for types 'int16' and "
               "'int'" +
                   at(bits, "&", 1)},
        {fbits, "BinaryBitwiseExpression: Binary operator '|' not defined for types 'float' and "
                "'float'" +
                    at(fbits, "|")},
        {both, "First child does not have boolean type." + at(both, "&&", 1)},
        {"def main(uint x) uint : -x", "Unary minus not defined for unsigned type 'uint'."},
        {"def main(string s) string : -s", "Type 'string' does not define unary operator '-'."},
        {"def main(vector<double, 2> v) vector<double, 2> : -v", "ok"},
        {neg, "Type 'int' does not define logical negation operator '!'." + at(neg, "!", 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(compileOutcome(c.source), c.outcome);
    }
}

// Values interpreted and compiled alike, by the one semantics of integers at their width.
TEST(Operators, ValuesInterpretedAndCompiled)
{
    const float nan = std::nanf("");
    struct Case
    {
        const char* source;
        // Integers may be written with any helper here, since the loop below rebuilds each
        // top-level one with the signedness of its parameter.
        std::vector<ValueRef> args;
        std::string expected; // describe() of the value; null: the interpretation fails
        // When set, the interpreter must throw this message, yet the compiled value is still
        // compared with expected.
        const char* interpretation_failure;
    };
    // Integers wrap at their own width: 300 * 300 = 90000, and 90000 - 65536 = 24464 in an int16.
    // 3 << 15 = 98304 leaves 32768 in the low 16 bits, which reads as -32768. Where the
    // interpreter refuses a shift, the compiled code uses the low five bits of the amount: 33
    // gives 1, so 5 becomes 10, and -31 also gives 1, so -64 becomes -32.
    const Case cases[] = {
        {"def main(int x) int : x + 1", {i32(2147483647)}, "-2147483648", nullptr},
        {"def main(int16 x) int16 : x * x", {i32(300)}, "24464", nullptr},
        {"def main(int x) int : x << 31", {i32(1)}, "-2147483648", nullptr},
        {"def main(int x) int : x >> 1", {i32(-8)}, "-4", nullptr},
        {"def main(uint x) uint : x >> 1u", {u32(4294967288)}, "2147483644", nullptr},
        {"def main(int x, int s) int : x << s", {i32(5), i32(33)}, "10",
         "left shift by value >= bit width"},
        {"def main(int x, int s) int : x >> s", {i32(-64), i32(-31)}, "-32",
         "right shift by negative value."},
        {"def main(uint a, uint b) bool : a < b", {u32(4294967295), u32(0)}, "false", nullptr},
        {"def main(uint64 a) bool : a > 1u64", {new IntValue(-1, false)}, "true", nullptr},
        {"def main(float x) bool : x != x", {f32(nan)}, "true", nullptr},
        {"def main(float x) bool : x == x", {f32(nan)}, "false", nullptr},
        {"def main(bool a, bool b) bool : a > b", {boolean(true), boolean(false)}, "true",
         nullptr},
        {"def main(bool a, bool b) bool : a <= b", {boolean(true), boolean(false)}, "false",
         nullptr},
        {"def main(float x) float : -x", {f32(0.f)}, "0.f(0x80000000)", nullptr},
        {"def main(vector<int, 2> v) vector<int, 2> : -v", {ivec({-2147483648, 5})},
         "[-2147483648, -5]", nullptr},
        {"def main(int64 x) int64 : -x", {i64(INT64_MIN)}, "-9223372036854775808", nullptr},
        {"def main(vector<float, 2> v) vector<float, 2> : v - [1.0, 1.0]v", {fvec({3.f, -1.f})},
         "[2.f(0x40000000), -2.f(0xC0000000)]", nullptr},
        {"def main(vector<float, 2> v) vector<float, 2> : 1.5 * v", {fvec({2.f, -1.f})},
         "[3.f(0x40400000), -1.5f(0xBFC00000)]", nullptr},
        {"def main(bool a, int x) bool : a && x < 3 || !a", {boolean(false), i32(9)}, "true",
         nullptr},
        {"def main(uint16 a, uint16 b) uint16 : a - b", {u32(1), u32(2)}, "65535", nullptr},
        {"def main(int16 a) int16 : a << 15i16", {i32(3)}, "-32768", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        std::unique_ptr<ProgramRunner> runner;
        // The runner is built inside messageOf so that a source that fails to compile shows its
        // message, and the assertion after it stops the test before the null runner is
        // dereferenced.
        const std::string refused = messageOf([&] { runner.reset(new ProgramRunner(c.source)); });
        ASSERT_EQ(refused, "(no exception)");
        ProgramRunner& p = *runner;
        // The table is const, so the arguments are copied before their integers are replaced.
        std::vector<ValueRef> args = c.args;
        // Integer arguments take the parameters' widths and signedness.
        FunctionDefinition& main = p.function("main");
        // Only arguments that are themselves integers are rebuilt; the elements inside a vector
        // argument stay as the table made them.
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i]->kind == IntValue::KIND)
            {
                // The cast holds because each integer argument in the table stands for a parameter
                // of integer type. A new row must keep to that.
                const Int& t = static_cast<const Int&>(*main.parameters[i].type);
                args[i] = new IntValue(static_cast<const IntValue&>(*args[i]).value, t.is_signed);
            }
        // One argument list is passed, so one result comes back and [0] is the value of this call.
        const ValueRef compiled = p.runCompiled(LLVMTestSupport::PointerMode::Typed, "main",
                                                {args})[0];
        EXPECT_EQ(describe(*compiled), c.expected);
        // Stays null if the interpreter throws, so the failing branch below reads only the message
        // and never dereferences it.
        ValueRef interpreted;
        const std::string failure = messageOf([&] { interpreted = p.interpret("main", args); });
        if (c.interpretation_failure != nullptr)
            EXPECT_EQ(failure, c.interpretation_failure);
        else
            EXPECT_EQ(describe(*interpreted), c.expected);
    }
}

// A constant shift by the width is not folded: its interpretation fails.
TEST(Operators, OutOfRangeShiftStaysUnfolded)
{
    // The amount equals the 32 bits of an int, so the interpretation that folding depends on
    // throws and the shift node remains in the body.
    ProgramRunner p("def main() int : 1 << 32");
    EXPECT_EQ(p.function("main").body->node_type, NodeType::BinaryBitwiseExpression);
    // The contrasting case: 30 is below the width, so the body is folded to the literal 1 << 30 =
    // 1073741824.
    ProgramRunner q("def main() int : 1 << 30");
    EXPECT_EQ(p.function("main").body->sourceString(), "(1 << 32)");
    EXPECT_EQ(q.function("main").body->sourceString(), "1073741824");
}

// An operand that is a let block without lets gives way to its value, save under a logical
// negation; interpreting false && x interprets x too.
TEST(Operators, OperandSlots)
{
    const SourceLocation loc;
    // Wraps a value in a let block that has no lets, the shape that this pass replaces by the
    // value itself.
    auto empty = [&](const ASTNodeRef& value)
    { return ASTNodeRef(new LetBlock(loc, {}, value)); };
    NodeStack stack;
    {
        // The nodes are traversed directly, without a program around them, so the change seen
        // below comes from this one pass.
        TraversalPayload payload(TraversalPayload::RemoveUnusedLets);
        const RefPtr<AdditionExpression> sum =
            new AdditionExpression(empty(new FloatLiteral(1.f, loc)), new FloatLiteral(2.f, loc), loc);
        sum->traverse(payload, stack);
        EXPECT_EQ(sum->a->node_type, NodeType::FloatLiteral);
        EXPECT_TRUE(payload.tree_changed);
    }
    {
        TraversalPayload payload(TraversalPayload::RemoveUnusedLets);
        const RefPtr<UnaryMinusExpression> minus =
            new UnaryMinusExpression(empty(new FloatLiteral(1.f, loc)), loc);
        minus->traverse(payload, stack);
        EXPECT_EQ(minus->expr->node_type, NodeType::FloatLiteral);
        const RefPtr<LogicalNegationExpr> negation =
            new LogicalNegationExpr(empty(new FloatLiteral(1.f, loc)), loc);
        // A new payload is needed because tree_changed may already be set by the traversal of the
        // minus, which would hide whether the negation changed anything.
        TraversalPayload again(TraversalPayload::RemoveUnusedLets);
        negation->traverse(again, stack);
        EXPECT_EQ(negation->expr->node_type, NodeType::LetBlock);
        EXPECT_FALSE(again.tree_changed);
    }
    // The left operand already decides the result, so the failure of the right one is proof that
    // it was evaluated: 40 is beyond the 32 bits of x. The parameter keeps the shift from being a
    // constant.
    ProgramRunner p("def main(int x) bool : false && (x << 40) > 0");
    EXPECT_EQ(messageOf([&] { p.interpret("main", {i32(1)}); }), "left shift by value >= bit width");
}

TEST(Operators, OpenCLC)
{
    struct Case
    {
        const char* source;
        const char* text;
    };
    // C promotes 16-bit operands to int, so their results are cast back to short or ushort to drop
    // the upper bits. For the same reason a 16-bit shift masks its amount with 15, making 17 shift
    // by 1, while a 32-bit shift needs no mask because OpenCL C itself takes the amount modulo the
    // width. The texts are compared exactly, including the spaces around a unary minus.
    const Case cases[] = {
        {"def main(int16 a, int16 b) int16 : a + b", "((short)(a + b))"},
        {"def main(uint16 a, uint16 b) uint16 : a * b", "((ushort)(a * b))"},
        {"def main(int16 a, int16 b) int16 : a << b", "((short)(a << (b & 15)))"},
        {"def main(int a, int b) int : a >> b", "(a >> b)"},
        {"def main(int16 a) int16 : -a", "((short)( - a))"},
        {"def main(float a) float : -a", " - a"},
        {"def main(bool a, bool b) bool : a || !b", "(a || !b)"},
        {"def main(float a, float b) bool : a <= b", "(a <= b)"},
        {"def main(vector<float, 4> v, float k) vector<float, 4> : v * k", "(v * k)"},
        {"def main(uint a) uint : a + 4294967295u", "(a + 4294967295u)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        ProgramRunner p(c.source);
        EmitOpenCLCodeParams params;
        // The emitter is given one block to start with, and the check below reads only the
        // returned expression text.
        params.blocks.push_back("");
        EXPECT_EQ(p.function("main").body->emitOpenCLC(params), c.text);
    }
}

} // namespace
