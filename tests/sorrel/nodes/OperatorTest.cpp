// The arithmetic, bitwise, boolean, unary and comparison nodes: values of whole programs, the
// same programs with literal arguments folded to the same values, integers at their width and
// signedness, the type-check and interpretation messages, the operand coercions, the cached
// type, the removal of empty let blocks, the OpenCL C texts and the IR's instructions.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/AdditionExpression.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/BinaryBitwiseExpression.h"
#include "sorrel/nodes/BinaryBooleanExpr.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/LogicalNegationExpr.h"
#include "sorrel/nodes/MulExpression.h"
#include "sorrel/nodes/SubtractionExpression.h"
#include "sorrel/nodes/UnaryMinusExpression.h"
#include "sorrel/nodes/VectorLiteral.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"
#include "tests/sorrel/ValueText.h"
#include "tests/sorrel/JITOracle.h"
#include "tests/sorrel/nodes/CompiledProgram.h"
#include "tests/sorrel/nodes/ProbeNode.h"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Sorrel;
using namespace TypeBuilders;
using BuiltInTest::boolean;
using BuiltInTest::f32;
using BuiltInTest::f64;
using BuiltInTest::fvec;
using BuiltInTest::i32;
using BuiltInTest::ivec;
using BuiltInTest::u32;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;
using SorrelTest::messageOf;
using SorrelTest::ProbeNode;
using SorrelTest::valueText;

namespace
{

using Program = SorrelTest::CompiledProgram;

std::string at(const std::string& source, const std::string& needle, size_t past = 0)
{
    return SorrelTest::positionOf(source, needle, 0, past);
}

// The program, or null with the failure reported.
std::unique_ptr<Program> compiled(const std::string& source)
{
    try
    {
        return std::make_unique<Program>(source);
    }
    catch (const BaseException& e)
    {
        ADD_FAILURE() << source << ": " << e.what();
        return nullptr;
    }
}

// The body of "main" after the passes, as source text.
std::string bodyOf(Program& p)
{
    return p.function("main").body->sourceString();
}

// "int a, float b" with "1, 2.5" → "int a = 1  float b = 2.5": typed lets of the literals.
std::string literalLets(const std::string& params, const std::string& literals)
{
    auto split = [](const std::string& text)
    {
        std::vector<std::string> parts(1);
        int depth = 0;
        for (char ch : text)
        {
            depth += ch == '[' || ch == '<' ? 1 : ch == ']' || ch == '>' ? -1 : 0;
            if (ch == ',' && depth == 0)
                parts.emplace_back();
            else if (!(ch == ' ' && parts.back().empty()))
                parts.back() += ch;
        }
        return parts;
    };
    const std::vector<std::string> p = split(params);
    const std::vector<std::string> l = split(literals);
    std::string lets;
    for (size_t i = 0; i < p.size() && i < l.size(); ++i)
        lets += (i > 0 ? "  " : "") + p[i] + " = " + l[i];
    return p.size() == l.size() ? lets : "(the lists differ)";
}

// Each program of main with arguments, its value, and the same main with its arguments written
// as literals (the parameters dropped): that one folds to a literal of the same value.
TEST(Operators, ProgramValuesAndTheirFolds)
{
    struct Case
    {
        std::string params;  // main's parameter list
        std::string literal; // the arguments as literals, in the parameters' order
        std::string ret;     // main's return type
        std::string body;    // over the parameters a, b, c
        std::vector<ValueRef> args;
        std::string value;
    };
    const Case cases[] = {
        // Integers wrap at their width, interpreted as compiled.
        {"int a", "2147483647", "int", "a + 1", {i32(2147483647)}, "-2147483648"},
        {"int a", "-2147483648", "int", "a - 1", {i32(-2147483648LL)}, "2147483647"},
        {"int a", "65536", "int", "a * a", {i32(65536)}, "0"},
        {"int16 a", "20000i16", "int16", "a + a", {i32(20000)}, "-25536"},
        {"uint16 a", "300u16", "uint16", "a * a", {u32(300)}, "24464"},
        {"uint a", "0u", "uint", "a - 1u", {u32(0)}, "4294967295"},
        {"int64 a",
         "4611686018427387904i64",
         "int64",
         "a + a",
         {new IntValue(4611686018427387904LL, true)},
         "-9223372036854775808"},
        {"uint64 a", "0xFFFFFFFFFFFFFFFFu64", "uint64", "a + 2u64", {new IntValue(-1, false)}, "1"},
        {"int a", "-2147483648", "int", "-a", {i32(-2147483648LL)}, "-2147483648"},
        // Unsigned types compare as unsigned numbers.
        {"uint a, uint b",
         "4294967295u, 0u",
         "bool",
         "a < b",
         {u32(4294967295LL), u32(0)},
         "false"},
        {"uint64 a",
         "0xFFFFFFFFFFFFFFFFu64",
         "bool",
         "a > 1u64",
         {new IntValue(-1, false)},
         "true"},
        {"int a, int b", "-1, 0", "bool", "a < b", {i32(-1), i32(0)}, "true"},
        // Shifts: >> is arithmetic on signed types and logical on unsigned ones.
        {"int a", "-8", "int", "a >> 1", {i32(-8)}, "-4"},
        {"uint a", "4294967288u", "uint", "a >> 1u", {u32(4294967288LL)}, "2147483644"},
        {"int a", "1", "int", "a << 31", {i32(1)}, "-2147483648"},
        {"int16 a", "-32768i16", "int16", "a >> 15i16", {i32(-32768)}, "-1"},
        {"uint16 a", "65535u16", "uint16", "a << 8u16", {u32(65535)}, "65280"},
        // & | ^ at one level, left to right: ((a & b) | a) ^ b.
        {"int a, int b", "12, 10", "int", "a & b | a ^ b", {i32(12), i32(10)}, "6"},
        // Floating point.
        {"float a", "1.5", "float", "a * 2 + 1", {f32(1.5f)}, "4.f"},
        {"double a", "0.1d", "double", "1 - a", {f64(0.1)}, "0.9d"},
        // Infinity less infinity: a NaN.
        {"float a, float b", "3e38, 10.0", "float", "a * b - a * b", {f32(3e38f), f32(10.f)}, ""},
        {"float a, float b, float c",
         "3.0, 1e-8, -3.0",
         "float",
         "a * b + c",
         {f32(3.f), f32(1e-8f), f32(-3.f)},
         "-3.f"},
        {"float a", "2.0", "float", "-a", {f32(2.f)}, "-2.f"},
        {"double a", "-0.5d", "double", "-a", {f64(-0.5)}, "0.5d"},
        // Vectors, and a vector times a scalar of its element type on either side.
        {"vector<float, 2> a, vector<float, 2> b",
         "[1.5, 2.0]v, [0.5, -1.0]v",
         "vector<float, 2>",
         "a - b",
         {fvec({1.5f, 2.f}), fvec({0.5f, -1.f})},
         "[1.f, 3.f]v"},
        {"vector<float, 4> a, float b",
         "[1.0, 2.0, 3.0, 4.0]v, 0.5",
         "vector<float, 4>",
         "a * b",
         {fvec({1, 2, 3, 4}), f32(0.5f)},
         "[0.5f, 1.f, 1.5f, 2.f]v"},
        {"float a, vector<float, 2> b",
         "3.0, [1.0, -2.0]v",
         "vector<float, 2>",
         "a * b",
         {f32(3.f), fvec({1, -2})},
         "[3.f, -6.f]v"},
        {"vector<int, 2> a",
         "[2147483647, -2147483648]v",
         "vector<int, 2>",
         "a + a",
         {ivec({2147483647, -2147483648LL})},
         "[-2, 0]v"},
        {"vector<int, 2> a",
         "[-2147483648, 5]v",
         "vector<int, 2>",
         "-a",
         {ivec({-2147483648LL, 5})},
         "[-2147483648, -5]v"},
        {"int a, vector<int, 2> b",
         "3, [4, -5]v",
         "vector<int, 2>",
         "a * b",
         {i32(3), ivec({4, -5})},
         "[12, -15]v"},
        // Comparisons, the connectives and negation; false orders before true.
        {"bool a, bool b", "true, false", "bool", "a > b", {boolean(true), boolean(false)}, "true"},
        {"bool a, bool b",
         "false, true",
         "bool",
         "a >= b",
         {boolean(false), boolean(true)},
         "false"},
        {"bool a, bool b",
         "true, false",
         "bool",
         "a && !b || b",
         {boolean(true), boolean(false)},
         "true"},
        {"bool a, bool b",
         "true, false",
         "bool",
         "a && b",
         {boolean(true), boolean(false)},
         "false"},
        {"bool a, bool b",
         "false, true",
         "bool",
         "a || b",
         {boolean(false), boolean(true)},
         "true"},
        {"float a", "2.5", "bool", "a <= 2.5", {f32(2.5f)}, "true"},
        {"double a", "2.5d", "bool", "a == 2", {f64(2.5)}, "false"},
        {"int64 a", "4i64", "bool", "a > 3", {new IntValue(4, true)}, "true"},
        {"int a, int b", "3, 4", "int", "if a < b then a * 2 else -b", {i32(3), i32(4)}, "6"},
    };
    for (const Case& c : cases)
    {
        const std::string source = "def main(" + c.params + ") " + c.ret + " : " + c.body;
        SCOPED_TRACE(source);
        const std::unique_ptr<Program> compiled_program = compiled(source);
        if (!compiled_program)
            continue;
        Program& p = *compiled_program;
        const ValueRef v = p.interpret("main", c.args);
        if (c.value.empty())
        {
            // A NaN, whose text is its own.
            ASSERT_EQ(v->kind, FloatValue::KIND);
            EXPECT_TRUE(std::isnan(static_cast<const FloatValue&>(*v).value));
        }
        else
            EXPECT_EQ(valueText(v), c.value);

        // The same with the arguments as literals bound by typed lets: the body folds.
        const std::unique_ptr<Program> folded_program = compiled(
            "def main() " + c.ret + " : let " + literalLets(c.params, c.literal) + " in " + c.body);
        if (!folded_program)
            continue;
        Program& q = *folded_program;
        const FunctionDefinition& main = q.function("main");
        const ValueRef folded = q.interpret("main", {});
        EXPECT_EQ(valueText(folded), valueText(v));
        // Nothing but a literal is left.
        EXPECT_TRUE(main.body->node_type == NodeType::IntLiteral ||
                    main.body->node_type == NodeType::FloatLiteral ||
                    main.body->node_type == NodeType::DoubleLiteral ||
                    main.body->node_type == NodeType::BoolLiteral ||
                    main.body->node_type == NodeType::VectorLiteral)
            << main.body->sourceString();
    }
}

// The type check's messages, with the position of the operator they name (none for the two
// unary-minus type errors).
TEST(Operators, TypeCheckMessages)
{
    struct Case
    {
        std::string source;
        std::string message; // without the position
        std::string needle;  // the operator; empty for no position
        size_t past = 0;     // columns of the operator before the position
    };
    const Case cases[] = {
        {"def f(int x, float y) float : x + y",
         "AdditionExpression: Binary operator '+' not defined for types 'int' and 'float'", "+"},
        {"def f(vector<float, 4> v, float y) vector<float, 4> : v + y",
         "AdditionExpression: Binary operator '+' not defined for types 'vector<float, 4>' and "
         "'float'.",
         "+"},
        {"def f(string a, string b) string : a + b",
         "AdditionExpression: Binary operator '+' not defined for types 'string' and 'string'.",
         "+"},
        {"def f(vector<int, 4> a, vector<uint, 4> b) vector<int, 4> : a + b",
         "AdditionExpression: Binary operator '+' not defined for types 'vector<int, 4>' and "
         "'vector<uint, 4>'",
         "+"},
        {"def f(int16 a, int b) int16 : a + b",
         "AdditionExpression: Binary operator '+' not defined for types 'int16' and 'int'", "+"},
        {"def f(float x) float : x - 16777217",
         "SubtractionExpression: Binary operator '-' not defined for types 'float' and 'int'", "-"},
        {"def f(vector<float, 2> v) vector<float, 2> : v - 1.0",
         "SubtractionExpression: Binary operator '-' not defined for types 'vector<float, 2>' "
         "and 'float'.",
         "-"},
        // An integer literal is coerced only beside a scalar float or double.
        {"def f(vector<float, 4> v) vector<float, 4> : 2 * v",
         "MulExpression: Binary operator '*' not defined for types 'int' and 'vector<float, 4>'",
         "*"},
        {"def f(vector<float, 4> v, double d) vector<float, 4> : v * d",
         "MulExpression: Binary operator '*' not defined for types 'vector<float, 4>' and "
         "'double'",
         "*"},
        {"def f(int16 a, int b) int16 : a & b",
         "BinaryBitwiseExpression: Binary operator '&' not defined for types 'int16' and 'int'",
         "&", 1},
        {"def f(float a, float b) float : a << b",
         "BinaryBitwiseExpression: Binary operator '<<' not defined for types 'float' and "
         "'float'",
         "<<", 2},
        {"def f(bool b) bool : 1 && b", "First child does not have boolean type.", "&&", 1},
        {"def f(bool b) bool : b || 2", "Second child does not have boolean type.", "||"},
        {"def f(uint x) uint : -x", "Unary minus not defined for unsigned type 'uint'.", ""},
        {"def f(string s) string : -s", "Type 'string' does not define unary operator '-'.", ""},
        {"def f(int b) bool : !b", "Type 'int' does not define logical negation operator '!'.", "!",
         1},
        {"def f(int64 a, int b) bool : a < b",
         "Comparison operand types must be the same.  Left operand type: int64, right operand "
         "type: int.",
         "<", 1},
        // 16-bit operands are not widened beside a literal.
        {"def f(int16 a) bool : a < 3",
         "Comparison operand types must be the same.  Left operand type: int16, right operand "
         "type: int.",
         "<", 1},
        {"def f(string a, string b) bool : a == b",
         "Type 'string' does not define comparison operators.", "==", 1},
        {"def f(vector<int, 2> a) bool : a != a",
         "Type 'vector<int, 2>' does not define comparison operators.", "!=", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { Program p(c.source); }),
                  c.message + (c.needle.empty() ? "" : at(c.source, c.needle, c.past)))
            << c.source;

    // Operands whose type cannot be known.
    const ASTNodeRef unknown = new ProbeNode(nullptr, TypeRef());
    const ASTNodeRef one = new IntLiteral(1, 32, true, SourceLocation());
    const ASTNodeRef nodes[] = {
        new AdditionExpression(one, unknown, SourceLocation()),
        new MulExpression(unknown, one, SourceLocation()),
        new BinaryBitwiseExpression(BinaryBitwiseExpression::BITWISE_OR, one, unknown,
                                    SourceLocation()),
        new UnaryMinusExpression(unknown, SourceLocation()),
        new LogicalNegationExpr(unknown, SourceLocation()),
    };
    for (const ASTNodeRef& n : nodes)
    {
        TraversalPayload check(TraversalPayload::TypeCheck);
        NodeStack stack;
        EXPECT_EQ(messageOf([&] { n->traverse(check, stack); }),
                  "Unknown operand type.Invalid Location")
            << n->sourceString();
    }
}

ASTNodeRef constant(const ValueRef& v, const TypeRef& t)
{
    return new ProbeNode([v](VMState&) { return v; }, t);
}

// What interpretation refuses, and what it answers where the type check would not have let the
// program through.
TEST(Operators, InterpretationMessages)
{
    const SourceLocation nowhere;
    auto bits = [&](int32_t op, int64_t x, int64_t y, const TypeRef& t)
    {
        return RefPtr<ASTNode>(new BinaryBitwiseExpression(
            op, constant(new IntValue(x, true), t), constant(new IntValue(y, true), t), nowhere));
    };
    struct Case
    {
        ASTNodeRef node;
        std::string outcome; // the value's text or the message
    };
    const ASTNodeRef f2 = constant(fvec({1.f, 2.f}), vectorT(floatT(), 2));
    const ASTNodeRef one = constant(f32(1.f), floatT());
    const Case cases[] = {
        {bits(BinaryBitwiseExpression::LEFT_SHIFT, 1, -1, intT()), "left shift by negative value."},
        {bits(BinaryBitwiseExpression::LEFT_SHIFT, 1, 32, intT()),
         "left shift by value >= bit width"},
        {bits(BinaryBitwiseExpression::RIGHT_SHIFT, 1, -3, intT(64)),
         "right shift by negative value."},
        {bits(BinaryBitwiseExpression::RIGHT_SHIFT, 1, 16, intT(16)),
         "right shift by value >= bit width"},
        {bits(BinaryBitwiseExpression::LEFT_SHIFT, 1, 63, intT(64)), "-9223372036854775808"},
        {bits(7, 1, 1, intT()), "Internal error in BinaryBitwiseExpression::exec()"},
        // A vector with a scalar on either side, for - too.
        {new SubtractionExpression(f2, one, nowhere), "[0.f, 1.f]v"},
        {new SubtractionExpression(one, f2, nowhere), "[0.f, -1.f]v"},
        {new AdditionExpression(f2, constant(fvec({1.f, 2.f, 3.f}), vectorT(floatT(), 3)), nowhere),
         "Invalid types to binary op."},
        {new AdditionExpression(one, constant(f64(1.0), doubleT()), nowhere),
         "Invalid types to binary op."},
        {new AdditionExpression(constant(f32(1.f), intT()), one, nowhere),
         "Invalid types to binary op."},
        {new AdditionExpression(constant(f64(1.0), floatT()), one, nowhere), "Type error."},
        {new MulExpression(constant(new StringValue("a"), stringT()),
                           constant(new StringValue("b"), stringT()), nowhere),
         "expression type invalid!"},
        {new AdditionExpression(constant(new VectorValue({boolean(true)}), vectorT(boolT(), 1)),
                                constant(new VectorValue({boolean(true)}), vectorT(boolT(), 1)),
                                nowhere),
         "expression vector field type invalid!"},
        {new UnaryMinusExpression(constant(new StringValue("a"), stringT()), nowhere),
         "UnaryMinusExpression type invalid!"},
        {new UnaryMinusExpression(constant(f32(1.f), doubleT()), nowhere), "Type error."},
        {new LogicalNegationExpr(constant(i32(1), intT()), nowhere), "Type error."},
    };
    for (const Case& c : cases)
    {
        VMState state;
        std::string outcome;
        try
        {
            outcome = valueText(c.node->exec(state));
        }
        catch (const BaseException& e)
        {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.node->sourceString();
    }

    // false && x interprets x: its failure propagates, a value of another class is not read.
    int runs = 0;
    const ASTNodeRef counted = new ProbeNode(
        [&](VMState&) -> ValueRef
        {
            ++runs;
            return i32(3);
        },
        intT());
    RefPtr<ASTNode> conjunction = new BinaryBooleanExpr(
        BinaryBooleanExpr::AND, constant(boolean(false), boolT()), counted, nowhere);
    VMState state;
    EXPECT_EQ(valueText(conjunction->exec(state)), "false");
    EXPECT_EQ(runs, 1);
    conjunction = new BinaryBooleanExpr(
        BinaryBooleanExpr::AND, constant(boolean(false), boolT()),
        new ProbeNode([](VMState&) -> ValueRef { throw BaseException("inner"); }, boolT()),
        nowhere);
    EXPECT_EQ(messageOf([&] { conjunction->exec(state); }), "inner");

    // The sign of zeros and NaNs is flipped.
    const ValueRef minus_zero =
        UnaryMinusExpression(constant(f32(0.f), floatT()), nowhere).exec(state);
    EXPECT_TRUE(std::signbit(static_cast<const FloatValue&>(*minus_zero).value));
    const ValueRef nan =
        UnaryMinusExpression(constant(f64(std::numeric_limits<double>::quiet_NaN()), doubleT()),
                             nowhere)
            .exec(state);
    EXPECT_TRUE(std::signbit(static_cast<const DoubleValue&>(*nan).value));
}

// A shift by an amount interpretation refuses stays unfolded; a float's x != x on a NaN holds.
TEST(Operators, WhatFoldingLeaves)
{
    Program p("def main() int : 1 << 32");
    EXPECT_EQ(bodyOf(p), "(1 << 32)");
    Program q("def main() int : let a = 5  b = -1 in a >> b");
    EXPECT_EQ(bodyOf(q), "(5 >> -1)");
    Program nan("def main(float x) bool : x != x");
    EXPECT_EQ(valueText(nan.interpret("main", {f32(std::numeric_limits<float>::quiet_NaN())})),
              "true");
    // A 64-bit comparison gets a 64-bit literal.
    Program wide("def main(int64 a) bool : 3 < a");
    EXPECT_EQ(bodyOf(wide), "(3i64 < a)");
}

// The operand utilities: the mix tests, the literal coercion on a pair of slots, the cast.
TEST(Operators, OperandCoercion)
{
    const SourceLocation here(7, nullptr);
    auto lit = [&](int64_t v) { return ASTNodeRef(new IntLiteral(v, 32, true, here)); };
    const ASTNodeRef f = new FloatLiteral(2.5f, SourceLocation());
    const ASTNodeRef d = new DoubleLiteral(2.5, SourceLocation());
    const ASTNodeRef x = constant(i32(1), intT());
    const ASTNodeRef v = constant(fvec({1.f}), vectorT(floatT(), 1));
    const ASTNodeRef unknown = new ProbeNode(nullptr, TypeRef());
    struct Case
    {
        ASTNodeRef a;
        ASTNodeRef b;
        std::string after; // the two operands' source after both coercions
        bool changed;
    };
    const Case cases[] = {
        {lit(1), f, "1.f 2.5f", true},
        {f, lit(1), "2.5f 1.f", true},
        {lit(0), f, "0.f 2.5f", true},
        {lit(16777217), f, "16777217 2.5f", false},
        {f, lit(16777217), "2.5f 16777217", false},
        {lit(16777217), d, "16777217.d 2.5d", true},
        {d, lit(16777217), "2.5d 16777217.d", true},
        {lit(1), lit(2), "1 2", false},
        {lit(1), x, "1 probe", false},
        {lit(1), v, "1 probe", false},
        {f, d, "2.5f 2.5d", false},
        {lit(1), unknown, "1 probe", false},
    };
    for (const Case& c : cases)
    {
        ASTNodeRef a = c.a;
        ASTNodeRef b = c.b;
        TraversalPayload payload(TraversalPayload::TypeCoercion);
        coerceIntLiteralOperandsToFloat(a, b, payload);
        coerceIntLiteralOperandsToDouble(a, b, payload);
        EXPECT_EQ(a->sourceString() + " " + b->sourceString(), c.after);
        EXPECT_EQ(payload.tree_changed, c.changed) << c.after;
        if (c.changed)
        {
            const ASTNode& replaced = c.a->node_type == NodeType::IntLiteral ? *a : *b;
            EXPECT_EQ(replaced.location.char_index, 7u);
            EXPECT_TRUE(replaced.can_maybe_constant_fold);
        }
    }

    EXPECT_TRUE(mixesIntAndFloat(*x, *f));
    EXPECT_TRUE(mixesIntAndFloat(*f, *x));
    EXPECT_FALSE(mixesIntAndFloat(*x, *d));
    EXPECT_FALSE(mixesIntAndFloat(*x, *unknown));
    EXPECT_TRUE(mixesIntAndDouble(*constant(i32(1), intT(16)), *d));
    EXPECT_FALSE(mixesIntAndDouble(*x, *x));

    EXPECT_EQ(messageOf([] { checkedValueCast<FloatValue>(f64(1.0)); }), "Type error.");
    EXPECT_EQ(checkedValueCast<DoubleValue>(f64(1.5)).value, 1.5);
}

// The type of an arithmetic node is unknown while an operand's is, also to the nodes above it,
// and kept once known: (1 + x) + 2 with x bound later to a float is a float sum at both levels
// (had the inner sum answered its left operand's int, the outer one would have kept int).
TEST(Operators, TypeKnownOnlyOnceBothOperandsAreTyped)
{
    const RefPtr<ProbeNode> x = new ProbeNode(nullptr, TypeRef());
    const RefPtr<AdditionExpression> inner =
        new AdditionExpression(constant(i32(1), intT()), x.getPointer(), SourceLocation());
    const RefPtr<AdditionExpression> outer =
        new AdditionExpression(inner.getPointer(), constant(i32(2), intT()), SourceLocation());
    EXPECT_TRUE(outer->type().isNull());
    EXPECT_TRUE(inner->type().isNull());
    x->node_type_ = floatT();
    EXPECT_EQ(outer->type()->toString(), "float");
    EXPECT_EQ(inner->type()->toString(), "float");
    x->node_type_ = intT();
    EXPECT_EQ(outer->type()->toString(), "float");

    const RefPtr<ProbeNode> later = new ProbeNode(nullptr, TypeRef());
    const RefPtr<MulExpression> product = new MulExpression(
        constant(fvec({1.f}), vectorT(floatT(), 1)), later.getPointer(), SourceLocation());
    EXPECT_TRUE(product->type().isNull());
    later->node_type_ = floatT();
    EXPECT_EQ(product->type()->toString(), "vector<float, 1>");
    EXPECT_TRUE(product->cached_type.nonNull());
}

// RemoveUnusedLets replaces an operand that is a let block without lets by its value, except
// under a logical negation.
TEST(Operators, EmptyLetBlockOperands)
{
    const SourceLocation nowhere;
    auto empty = [&](const ASTNodeRef& value)
    { return ASTNodeRef(new LetBlock(nowhere, {}, value)); };
    const ASTNodeRef x = constant(f32(1.f), floatT());
    const ASTNodeRef t = constant(boolean(true), boolT());
    const RefPtr<UnaryMinusExpression> minus = new UnaryMinusExpression(empty(x), nowhere);
    const RefPtr<LogicalNegationExpr> negation = new LogicalNegationExpr(empty(t), nowhere);
    const RefPtr<AdditionExpression> sum = new AdditionExpression(empty(x), empty(x), nowhere);
    TraversalPayload remove(TraversalPayload::RemoveUnusedLets);
    NodeStack stack;
    minus->traverse(remove, stack);
    negation->traverse(remove, stack);
    sum->traverse(remove, stack);
    EXPECT_TRUE(remove.tree_changed);
    EXPECT_EQ(minus->expr.getPointer(), x.getPointer());
    EXPECT_EQ(negation->expr->node_type, NodeType::LetBlock);
    EXPECT_EQ(sum->a.getPointer(), x.getPointer());
    EXPECT_EQ(sum->b.getPointer(), x.getPointer());
    EXPECT_TRUE(stack.empty());
}

// The OpenCL C of each operator: C's promotion of 16-bit operands undone by a cast, 16-bit shift
// amounts masked, unsigned literals suffixed.
TEST(Operators, OpenCLCForms)
{
    struct Case
    {
        std::string source;
        std::string text;
    };
    const Case cases[] = {
        {"def main(int16 a, int16 b) int16 : a + b", "((short)(a + b))"},
        {"def main(uint16 a, uint16 b) uint16 : a * b - a", "((ushort)(((ushort)(a * b)) - a))"},
        {"def main(int16 a, int16 b) int16 : a << b", "((short)(a << (b & 15)))"},
        {"def main(int16 a) int16 : -a", "((short) - a)"},
        {"def main(int a, int b) int : a >> b & a", "((a >> b) & a)"},
        {"def main(uint a) uint : a + 4294967295u", "(a + 4294967295u)"},
        {"def main(int64 a) bool : a < 3", "(a < 3L)"},
        {"def main(float x) float : -x", " - x"},
        {"def main(float x, float y) float : x * y + 1", "((x * y) + 1.f)"},
        {"def main(bool a, bool b) bool : !(a && b) || a", "(!(a && b) || a)"},
        {"def main(float a, float b) bool : a != b", "(a != b)"},
        {"def main(vector<float, 4> v, float s) vector<float, 4> : s * v - v", "((s * v) - v)"},
    };
    for (const Case& c : cases)
    {
        Program p(c.source);
        EmitOpenCLCodeParams params;
        params.blocks.push_back("");
        EXPECT_EQ(p.function("main").body->emitOpenCLC(params), c.text) << c.source;
        EXPECT_EQ(params.blocks.back(), "");
    }
}

class OperatorCode : public ::testing::TestWithParam<PointerMode>
{
protected:
    // main of the program built into a module that verifies.
    llvm::Function& build(Program& p, TestModule& m)
    {
        RuntimeFunctionSet runtime;
        int64_t heap_allocations = 0;
        p.linker.buildLLVMCode(*m.module, m.module->getDataLayout(), runtime, &heap_allocations,
                               false);
        EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
        return *m.module->getFunction(p.function("main").signature.mangledName());
    }
};

// The instructions: une for a float's !=, fneg, ashr and lshr by the signedness with the amount
// masked, unsigned predicates for unsigned integers and bools, and no fast-math flag anywhere.
TEST_P(OperatorCode, Instructions)
{
    struct Case
    {
        std::string source;
        std::vector<std::string> expected; // instruction texts main must hold, after "= "
    };
    const Case cases[] = {
        {"def main(float a, float b) bool : a != b", {"fcmp une float"}},
        {"def main(double a, double b) bool : a < b", {"fcmp olt double"}},
        {"def main(float a) float : -a", {"fneg float"}},
        {"def main(vector<double, 2> a) vector<double, 2> : -a", {"fneg <2 x double>"}},
        {"def main(vector<int, 2> a) vector<int, 2> : -a", {"sub <2 x i32> zeroinitializer"}},
        {"def main(int a, int s) int : a >> s", {"and i32 %s, 31", "ashr i32 %a, %0"}},
        {"def main(uint a, uint s) uint : a >> s", {"and i32 %s, 31", "lshr i32 %a, %0"}},
        {"def main(int16 a, int16 s) int16 : a << s", {"and i16 %s, 15", "shl i16 %a, %0"}},
        {"def main(uint a, uint b) bool : a < b", {"icmp ult i32"}},
        {"def main(uint64 a, uint64 b) bool : a >= b", {"icmp uge i64"}},
        {"def main(int a, int b) bool : a <= b", {"icmp sle i32"}},
        {"def main(bool a, bool b) bool : a > b", {"icmp ugt i1"}},
        {"def main(int a, int b) int : a * b + a - b", {"mul i32", "add i32", "sub i32"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        Program p(c.source);
        TestModule m(GetParam());
        llvm::Function& main = build(p, m);
        std::string text;
        int fast_math = 0;
        for (const llvm::Instruction& inst : llvm::instructions(main))
        {
            std::string line;
            llvm::raw_string_ostream s(line);
            inst.print(s);
            text += s.str() + "\n";
            if (llvm::isa<llvm::FPMathOperator>(inst) && inst.getFastMathFlags().any())
                ++fast_math;
        }
        for (const std::string& e : c.expected)
            EXPECT_NE(text.find("= " + e), std::string::npos) << e << " in\n" << text;
        EXPECT_EQ(fast_math, 0);
    }
}

// A vector times a scalar: the scalar operand is emitted first, on either side.
TEST_P(OperatorCode, OperandOrderOfAVectorTimesAScalar)
{
    for (const bool scalar_left : {false, true})
    {
        Program p(std::string("def main(vector<float, 4> v, float s) vector<float, 4> : ") +
                  (scalar_left ? "(s + s) * (v + v)" : "(v + v) * (s + s)"));
        TestModule m(GetParam());
        llvm::Function& main = build(p, m);
        std::vector<std::string> adds;
        for (const llvm::Instruction& inst : llvm::instructions(main))
            if (inst.getOpcode() == llvm::Instruction::FAdd)
                adds.push_back(inst.getType()->isVectorTy() ? "vector" : "scalar");
        EXPECT_EQ(adds, (std::vector<std::string>{"scalar", "vector"})) << scalar_left;
    }
}

// Emitted shifts mask their amount, as OpenCL C does; the operators' values from the oracle.
TEST_P(OperatorCode, OracleValues)
{
    Program p("def main(int a, int s) int : (a << s) + (a >> s)");
    TestModule m(GetParam());
    const std::string name = build(p, m).getName().str();
    JITOracle oracle(std::move(m.context), std::move(m.module));
    auto f = oracle.lookup<int32_t (*)(int32_t, int32_t)>(name);
    // -16 << 1 plus -16 >> 1: the amounts 33 and -31 are 1 once masked.
    EXPECT_EQ(f(-16, 33), -40);
    EXPECT_EQ(f(-16, -31), -40);
    for (const auto& [a, s] : {std::pair{-16, 2}, {7, 0}, {1, 31}})
    {
        const ValueRef v = p.interpret("main", {i32(a), i32(s)});
        EXPECT_EQ(f(a, s), static_cast<const IntValue&>(*v).value) << a << " " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(PointerModes, OperatorCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
