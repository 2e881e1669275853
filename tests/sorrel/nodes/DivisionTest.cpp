// Division: integers at every width and signedness, truncated toward zero, interpreted and
// compiled alike, the pairs compiled code cannot divide refused by the interpreter; the
// coercion of integer literals beside reals; and real division rounding alike folded,
// interpreted and compiled over random arguments (on PoCL: opencl/DivisionOnPoCLTest.cpp).
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/DivisionCases.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

// One row of the table. All operands are held as int64_t, so a uint64 above the signed maximum is
// written as the negative number with the same bits: -1 stands for 18446744073709551615.
struct IntDivision
{
    const char* function;
    int64_t n, d;
    // This is handed to IntValue with both operands and has to agree with the parameter types of
    // the function named in the row.
    bool is_signed;
    // The quotient, or empty when the interpreter refuses the pair with message.
    int64_t quotient;
    // Null marks a pair the interpreter divides. Only those rows have a meaningful quotient, and
    // only those are run compiled as well.
    const char* message;
};

// The interpreter goes through the table first, and the rows it computes are collected for one
// compiled run. The refused pairs must stay out of that run, because dividing by zero or the
// smallest value by -1 is undefined for LLVM's division instructions.
TEST(Division, IntegersAtEveryWidth)
{
    // The functions divide without any guard, so the definedness proofs would reject the program
    // unless unsafe operations are allowed.
    ProgramOptions unsafe;
    unsafe.allow_unsafe_operations = true;
    ProgramRunner p("def i16(int16 n, int16 d) int16 : n / d\n"
                    "def i32(int n, int d) int : n / d\n"
                    "def i64(int64 n, int64 d) int64 : n / d\n"
                    "def u16(uint16 n, uint16 d) uint16 : n / d\n"
                    "def u32(uint n, uint d) uint : n / d\n"
                    "def u64(uint64 n, uint64 d) uint64 : n / d\n",
                    unsafe);
    // C++ has no negative literals, and 9223372036854775808 does not fit int64_t, so the smallest
    // value is taken from numeric_limits.
    const int64_t i64min = std::numeric_limits<int64_t>::min();
    // Truncation shows in -7 / 2, which is -3 where rounding down would give -4. In the u64 rows
    // the stored -1 over 2 gives 9223372036854775807, and i64min, read as 9223372036854775808,
    // over the largest uint64 gives 0. The i64 row with -2147483648 / -1 is allowed, because only
    // the smallest value of the operand's own width overflows.
    const IntDivision cases[] = {
        {"i32", 7, 2, true, 3, nullptr},
        {"i32", -7, 2, true, -3, nullptr},
        {"i32", 7, -2, true, -3, nullptr},
        {"i32", -2147483648, 1, true, -2147483648, nullptr},
        {"i32", -2147483648, -1, true, 0, "Tried to compute -2147483648 / -1."},
        {"i32", 5, 0, true, 0, "Divide by zero."},
        {"i16", -32768, -1, true, 0, "Tried to compute -32768 / -1."},
        {"i16", -32768, 3, true, -10922, nullptr},
        {"i64", i64min, -1, true, 0, "Tried to compute -9223372036854775808 / -1."},
        {"i64", i64min, 2, true, i64min / 2, nullptr},
        {"i64", -2147483648, -1, true, 2147483648, nullptr},
        // Unsigned values divide as the non-negative numbers of their width.
        {"u16", 65535, 2, false, 32767, nullptr},
        {"u32", 4294967295, 2, false, 2147483647, nullptr},
        {"u32", 4294967295, 4294967295, false, 1, nullptr},
        {"u64", -1, 2, false, std::numeric_limits<int64_t>::max(), nullptr},
        {"u64", i64min, -1, false, 0, nullptr},
        {"u64", 9, 0, false, 0, "Divide by zero."},
    };
    ProgramRunner::Runs runs;
    for (const IntDivision& c : cases)
    {
        const std::vector<ValueRef> args = {new IntValue(c.n, c.is_signed),
                                            new IntValue(c.d, c.is_signed)};
        ValueRef result;
        const std::string message = messageOf([&] { result = p.interpret(c.function, args); });
        if (c.message != nullptr)
        {
            EXPECT_EQ(message, c.message) << c.function << " " << c.n << " / " << c.d;
            continue;
        }
        // A fatal check, because result is never assigned when interpret() throws and must not be
        // read then.
        ASSERT_EQ(message, "(no exception)") << c.function << " " << c.n << " / " << c.d;
        EXPECT_EQ(BuiltInSupport::checkedAs<IntValue>(result).value, c.quotient)
            << c.function << " " << c.n << " / " << c.d;
        // Every accepted row becomes a run of its own with a single argument list, which is why
        // its answer is later found at index 0 of that run.
        runs.push_back({c.function, {args}});
    }
    // The compiled code (sdiv for signed types, udiv for unsigned ones) gives the same values.
    const std::vector<std::vector<ValueRef>> compiled =
        p.runCompiled(LLVMTestSupport::PointerMode::Opaque, runs);
    // This index advances only on rows without a message, matching the order of the pushes above.
    // The eighth row, for example, is run 4, since three refused rows come before it. Both loops
    // must skip the same rows.
    size_t run = 0;
    for (const IntDivision& c : cases)
        if (c.message == nullptr)
            EXPECT_EQ(BuiltInSupport::checkedAs<IntValue>(compiled[run++][0]).value, c.quotient)
                << "compiled " << c.function << " " << c.n << " / " << c.d;
}

// The printed bodies show the literal's new type: 2 becomes 2.f beside a float and 2.d beside a
// double. A literal 0 is converted as the numerator, whereas as the divisor of a real it stays an
// integer and the program is refused.
TEST(Division, IntegerLiteralsBesideRealsBecomeReals)
{
    ProgramRunner p("def half(float x) float : x / 2\n"
                    "def inverse(float x) float : 1 / x\n"
                    "def zero(float x) float : 0 / x\n"
                    "def dhalf(double x) double : x / 2\n");
    EXPECT_EQ(p.function("half").body->sourceString(), "(x / 2.f)");
    EXPECT_EQ(p.function("inverse").body->sourceString(), "(1.f / x)");
    EXPECT_EQ(p.function("zero").body->sourceString(), "(0.f / x)");
    EXPECT_EQ(p.function("dhalf").body->sourceString(), "(x / 2.d)");
    // Division by a real zero yields infinity here, where the integer functions would raise an
    // error.
    const ValueRef inf = p.interpret("inverse", {new FloatValue(0.0f)});
    EXPECT_EQ(BuiltInSupport::checkedAs<FloatValue>(inf).value,
              std::numeric_limits<float>::infinity());
    // Real division by zero is IEEE's, also when folded.
    ProgramRunner folded("def g() float : 1.0 / 0.0");
    // Requiring a literal node proves that the quotient was computed during compilation, and it
    // makes the cast below valid.
    ASSERT_EQ(folded.function("g").body->node_type, NodeType::FloatLiteral);
    EXPECT_EQ(static_cast<const FloatLiteral&>(*folded.function("g").body).value,
              std::numeric_limits<float>::infinity());
}

// Signed integers divide with sdiv, unsigned ones with udiv, reals with an fdiv that carries no
// fast-math flag (no reciprocal: the quotient is the correctly rounded one); no check is emitted.
TEST(Division, InstructionsByType)
{
    // Checks are on in this program, so the integer functions need their guards to compile at all.
    // The guards must not add a call or a second division to the emitted code.
    ProgramRunner p("def s(int16 n, int16 d) int16 : if d > 0i16 then n / d else 0i16\n"
                    "def u(uint64 n, uint64 d) uint64 : if d != 0u64 then n / d else 0u64\n"
                    "def r(float a, float b) float : a / b\n");
    BuiltInTest::CompiledBuiltIns compiled(LLVMTestSupport::PointerMode::Opaque);
    p.buildInto(compiled);
    // Counts the instructions with one opcode over all blocks of a function, looked up by its
    // mangled name in the built module.
    auto count = [&](const std::string& name, unsigned opcode)
    {
        int n = 0;
        const llvm::Function* f =
            compiled.module().getFunction(p.function(name).signature.mangledName());
        for (const llvm::BasicBlock& block : *f)
            for (const llvm::Instruction& i : block)
                if (i.getOpcode() == opcode)
                {
                    ++n;
                    // Fast-math flags may only be asked of floating-point operators, so the
                    // integer divisions have to be filtered out first.
                    if (llvm::isa<llvm::FPMathOperator>(i))
                        EXPECT_FALSE(i.getFastMathFlags().any()) << name;
                }
        return n;
    };
    EXPECT_EQ(count("s", llvm::Instruction::SDiv), 1);
    EXPECT_EQ(count("s", llvm::Instruction::UDiv), 0);
    EXPECT_EQ(count("u", llvm::Instruction::UDiv), 1);
    EXPECT_EQ(count("u", llvm::Instruction::SDiv), 0);
    EXPECT_EQ(count("r", llvm::Instruction::FDiv), 1);
    // Without range traps nothing but the division: no call, no second branch.
    EXPECT_EQ(count("r", llvm::Instruction::Call), 0);
    EXPECT_EQ(count("u", llvm::Instruction::Call), 0);
}

// Checks one real type along three paths against the same expected values. Literal and
// literal_node must describe the same node, because the comparison with literal_node is what
// justifies the cast to Literal further down.
template <class Real, class RealValue, class Literal, int32_t literal_node>
void checkRealDivision(const char* type)
{
    SCOPED_TRACE(type);
    const DivisionCase<Real> c(type);
    auto valueOf = [](const ValueRef& v) { return BuiltInSupport::checkedAs<RealValue>(v).value; };
    auto arg = [](Real x) { return ValueRef(new RealValue(x)); };

    // Interpreted and compiled.
    ProgramRunner p(c.source);
    // Run 0 is the plain quotient and run 1 is a / b + c * d. The compiled results are indexed in
    // this same order.
    ProgramRunner::Runs runs = {{"q", {}}, {"r", {}}};
    for (size_t i = 0; i < kDivisionArguments; ++i)
    {
        runs[0].second.push_back({arg(c.a[i]), arg(c.b[i])});
        runs[1].second.push_back({arg(c.a[i]), arg(c.b[i]), arg(c.c[i]), arg(c.d[i])});
    }
    const std::vector<std::vector<ValueRef>> compiled =
        p.runCompiled(LLVMTestSupport::PointerMode::Opaque, runs);
    // Matches are counted rather than reported one by one, so a disagreement appears as a total
    // below twice the number of arguments.
    size_t interpreted_equal = 0;
    size_t compiled_equal = 0;
    for (size_t i = 0; i < kDivisionArguments; ++i)
    {
        interpreted_equal += sameResult(valueOf(p.interpret("q", runs[0].second[i])), c.quotient[i]);
        interpreted_equal += sameResult(valueOf(p.interpret("r", runs[1].second[i])), c.sum[i]);
        compiled_equal += sameResult(valueOf(compiled[0][i]), c.quotient[i]);
        compiled_equal += sameResult(valueOf(compiled[1][i]), c.sum[i]);
    }
    EXPECT_EQ(interpreted_equal, 2 * kDivisionArguments);
    EXPECT_EQ(compiled_equal, 2 * kDivisionArguments);

    // Folded: the same expressions over literals.
    const TypeRef t =
        std::is_same_v<Real, float> ? TypeRef(new Float()) : TypeRef(new Double());
    // The folded programs are compiled in pieces of 2 * 2500 functions. The inner loops run to
    // start + kBatch without a limit, so kDivisionArguments has to be a multiple of this number.
    constexpr size_t kBatch = 2500;
    size_t folded_equal = 0;
    for (size_t start = 0; start < kDivisionArguments; start += kBatch)
    {
        std::string source;
        for (size_t i = start; i < start + kBatch; ++i)
        {
            const std::string a = literalText(arg(c.a[i]), t);
            const std::string b = literalText(arg(c.b[i]), t);
            source += "def q" + std::to_string(i) + "() " + type + " : " + a + " / " + b + "\n";
            source += "def r" + std::to_string(i) + "() " + type + " : " + a + " / " + b + " + " +
                      literalText(arg(c.c[i]), t) + " * " + literalText(arg(c.d[i]), t) + "\n";
        }
        ProgramRunner folded(source);
        for (size_t i = start; i < start + kBatch; ++i)
            for (const char* name : {"q", "r"})
            {
                const ASTNodeRef& body = folded.function(name + std::to_string(i)).body;
                // A body that is not a literal would mean the expression was left for run time,
                // and the comparison would no longer test folding.
                ASSERT_EQ(body->node_type, literal_node) << body->sourceString();
                const Real expected = name[0] == 'q' ? c.quotient[i] : c.sum[i];
                folded_equal += sameResult(static_cast<const Literal&>(*body).value, expected);
            }
    }
    EXPECT_EQ(folded_equal, 2 * kDivisionArguments);
}

// A fatal failure inside checkRealDivision() only leaves that call, so doubles are still checked
// after floats have failed.
TEST(Division, RealsRoundAlikeFoldedInterpretedAndCompiled)
{
    checkRealDivision<float, FloatValue, FloatLiteral, NodeType::FloatLiteral>("float");
    checkRealDivision<double, DoubleValue, DoubleLiteral, NodeType::DoubleLiteral>("double");
}

} // namespace
