// The definedness proofs of whole programs: element reads and updates, toInt32 and integer
// division, accepted when constants or the enclosing conditions show them in range, refused
// with their messages and positions otherwise; and what allowing unsafe operations leaves out.
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IfExpression.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::messageOf;
using SorrelTest::positionOf;

namespace
{

// Each case pairs a program with the exact text its compilation must fail with. The tables below
// are built through refused() and accepted(), and expectCases() compares the whole string, so a
// wrong source position fails a case just as a wrong message does.
struct ProofCase
{
    std::string source;
    // Empty: the program compiles.
    std::string message;
};

// Constructing the runner is what compiles the program. It lives only inside the lambda, because
// nothing but the exception matters here. The "(no exception)" that messageOf answers for a clean
// run is mapped to the empty string, which is what accepted() stores, so both outcomes can be
// compared with one equality.
std::string compileMessage(const std::string& source, bool unsafe = false)
{
    SorrelTest::ProgramOptions options;
    options.allow_unsafe_operations = unsafe;
    const std::string m = messageOf([&] { SorrelTest::ProgramRunner program(source, options); });
    return m == "(no exception)" ? "" : m;
}

// The case of a program refused with the message at the needle's occurrence skip + 1.
// Calls are placed at their opening parenthesis, subscripts at their bracket.
ProofCase refused(const std::string& source, const std::string& message,
                  const std::string& needle)
{
    // A needle that ends in a parenthesis is moved to its last character: "elem(" has five
    // characters, so past is 4 and the position is that of the parenthesis. For "[" and "/" it
    // stays 0. The needle must not be empty, since back() needs a character, and it should not
    // occur in the source before the operation meant, or the expected position belongs to
    // something else.
    const size_t past = needle.back() == '(' ? needle.size() - 1 : 0;
    return {source, message + positionOf(source, needle, 0, past)};
}

ProofCase accepted(const std::string& source)
{
    return {source, ""};
}

// These texts carry no position; refused() appends it. They are expected when a range could not be
// shown, while a single constant index outside its bounds is reported with its value, so those
// cases spell out their own message.
const char* const kElem = "Failed to prove elem() argument is in-bounds.";
const char* const kUpdate = "Failed to prove update() index argument is in-bounds.";
const char* const kToInt32 = "Failed to prove toInt32() argument is in-bounds.";
const char* const kDivisor = "Failed to prove divisor is != 0.";

// The non-fatal EXPECT_EQ lets the rest of a table run after a mismatch, and the streamed source
// tells which program it was.
void expectCases(const std::vector<ProofCase>& cases)
{
    for (const ProofCase& c : cases)
        EXPECT_EQ(compileMessage(c.source), c.message) << c.source;
}

// The guards are tried on both sides of each limit. For four elements i < 4 leaves at most 3 and
// passes, while i < 5 still lets 4 through and is refused. An else branch gets the negated
// condition, so the guard that proves the then branch proves nothing there. Nested conditions add
// up: i >= 0 outside and i <= 3 inside give 0 to 3.
TEST(DefinednessProofs, ElementReads)
{
    // Two refusals are easy to misread. In the wrapping case 2147483647 + 1 becomes -2147483648,
    // so the lower guard holds for every int and a negative i would still reach the read. In the
    // uint64 case i > 0u64 excludes only zero and sets no upper limit. The gather with [0, 4]v
    // fails on its second lane and gets the general message, not the one for a constant index.
    expectCases({
        // Constant indices of arrays and vectors.
        refused("def f(array<float, 4> a) float : elem(a, 4)",
                "Constant index with value 4 was out of bounds of array type array<float, 4>",
                "elem("),
        accepted("def f(array<float, 4> a) float : elem(a, 3)"),
        refused("def f(array<float, 4> a) float : elem(a, -1)",
                "Constant index with value -1 was out of bounds of array type array<float, 4>",
                "elem("),
        refused("def f(vector<float, 8> v) float : elem(v, 8)",
                "Constant index with value 8 was out of bounds of vector type vector<float, 8>",
                "elem("),
        // Variable indices need guards: N - 1 is the last index, N fails.
        refused("def f(array<float, 4> a, int i) float : a[i]", kElem, "["),
        accepted("def f(array<float, 4> a, int i) float : if i >= 0 && i < 4 then a[i] else 0.0"),
        refused("def f(array<float, 4> a, int i) float : if i >= 0 && i < 5 then a[i] else 0.0",
                kElem, "["),
        refused("def f(array<float, 4> a, int i) float : if i >= 0 && i < 4 then 0.0 else a[i]",
                kElem, "["),
        accepted("def f(array<float, 4> a, int i) float : if inBounds(a, i) then a[i] else 0.0"),
        accepted("def f(array<float, 4> a, int i) float : "
                 "if i >= 0 then (if i <= 3 then a[i] else 0.0) else 0.0"),
        accepted("def f(vector<float, 8> v, int i) float : if inBounds(v, i) then v[i] else 0.0"),
        accepted("def f(vector<float, 8> v, int64 i) float : "
                 "if i >= 0i64 && i < 8i64 then v[i] else 0.0"),
        // Unsigned indices from 0 on: only the upper bound is needed.
        accepted("def f(array<float, 4> a, uint i) float : if i < 4u then a[i] else 0.0"),
        refused("def f(array<float, 4> a, uint64 i) float : if i > 0u64 then a[i] else 0.0",
                kElem, "["),
        accepted("def f(array<float, 4> a, uint64 i) float : if i <= 3u64 then a[i] else 0.0"),
        // The bound is the number the code compares with: 2147483647 + 1 wraps.
        refused("def f(array<float, 4> a, int i) float : "
                "if i >= 2147483647 + 1 && i < 4 then a[i] else 0.0",
                kElem, "["),
        // Contradictory guards: the code never runs.
        accepted("def f(array<float, 4> a, int i) float : "
                 "if i < 0 then (if i > 5 then a[i] else 0.0) else 0.0"),
        // Gathers by constant vectors of int literals.
        accepted("def f(array<float, 4> a) vector<float, 2> : elem(a, [0, 3]v)"),
        refused("def f(array<float, 4> a) vector<float, 2> : elem(a, [0, 4]v)", kElem, "elem("),
        // Instances of generic functions are proven as their own definitions.
        refused("def g<T>(array<float, 4> a, T i) float : a[i]  "
                "def f(array<float, 4> a, int i) float : g(a, i)",
                kElem, "["),
        accepted("def g<T>(array<float, 4> a, T i) float : if inBounds(a, i) then a[i] else 0.0  "
                 "def f(array<float, 4> a, int i) float : g(a, i)"),
        // Tuples have nothing left to prove.
        accepted("def f(tuple<float, int> t) float : elem(t, 0)"),
    });
}

// The type varray<float> names no length, so a bound can only come from the literal itself. The
// cases follow the literal used directly, through a let variable and through the named constant V.
// A varray parameter has no literal behind it, which is why even index 0 is refused.
TEST(DefinednessProofs, VArrayLiterals)
{
    // The literals hold three elements, so 3 is the first index outside. The guard i < 3 passes,
    // and i < 4 is refused because it admits exactly that 3.
    expectCases({
        refused("def f() float : elem([1.0, 2.0, 3.0]va, 3)",
                "Constant index with value 3 was out of bounds of varray", "elem("),
        refused("def f() float : let v = [1.0, 2.0, 3.0]va in elem(v, 3)",
                "Constant index with value 3 was out of bounds of varray", "elem("),
        refused("V = [1.0, 2.0, 3.0]va  def f() float : elem(V, 3)",
                "Constant index with value 3 was out of bounds of varray", "elem("),
        accepted("def f(int i) float : let v = [1.0, 2.0, 3.0]va in "
                 "if i >= 0 && i < 3 then elem(v, i) else 0.0"),
        refused("def f(int i) float : let v = [1.0, 2.0, 3.0]va in "
                "if i >= 0 && i < 4 then elem(v, i) else 0.0",
                kElem, "elem("),
        refused("def f(varray<float> v) float : elem(v, 0)", kElem, "elem("),
    });
}

// update() is held to the same index range as a read but has its own message when the proof fails.
// For toInt32 the accepted int64 guard is exactly the int range. Changing its upper comparison
// from < to <= admits 2147483648, one more than the largest int, and the proof must then fail.
TEST(DefinednessProofs, UpdatesAndToInt32)
{
    // A constant outside the range is reported by value, as with 2147483648i64, while an unknown
    // argument gets kToInt32. For uint64 the lower end needs no guard, but x != 0u64 says nothing
    // about large values and is refused.
    expectCases({
        accepted("def f(array<float, 4> a, int i) array<float, 4> : "
                 "if i >= 0 && i < 4 then update(a, i, 1.0) else a"),
        refused("def f(array<float, 4> a, int i) array<float, 4> : update(a, i, 1.0)", kUpdate,
                "update("),
        refused("def f(array<float, 4> a) array<float, 4> : update(a, 4, 1.0)",
                "Constant index with value 4 was out of bounds of array type array<float, 4>",
                "update("),
        accepted("def f(array<float, 4> a) array<float, 4> : update(a, 3, 1.0)"),
        refused("def f() int : toInt32(2147483648i64)",
                "Value 2147483648 was out of domain of toInt32().", "toInt32("),
        accepted("def f() int : toInt32(2147483647i64)"),
        refused("def f(int64 x) int : toInt32(x)", kToInt32, "toInt32("),
        accepted("def f(int64 x) int : "
                 "if x >= -2147483648i64 && x < 2147483648i64 then toInt32(x) else 0"),
        refused("def f(int64 x) int : "
                "if x >= -2147483648i64 && x <= 2147483648i64 then toInt32(x) else 0",
                kToInt32, "toInt32("),
        // An unsigned argument converts from [0, 2^31 - 1] only.
        accepted("def f(uint64 x) int : if x < 2147483648u64 then toInt32(x) else 0"),
        refused("def f(uint64 x) int : if x != 0u64 then toInt32(x) else 0", kToInt32, "toInt32("),
    });
}

// Two things have to be shown: the divisor is not zero, and the pair is not the smallest value
// over -1. A guard of d > 0 settles both. After d != 0 the second still needs either d != -1 or a
// numerator above the smallest value; the constant numerator 7 is enough as well.
TEST(DefinednessProofs, IntegerDivision)
{
    // This is the 32-bit text, with the two spaces before the parenthesis included in the
    // comparison. The int64 and int16 cases write out the message with the smallest value of their
    // own width.
    const std::string int_min = "Failed to prove division is not -2147483648 / -1.  (INT_MIN / -1)";
    // An unguarded n / d fails both requirements, yet the zero divisor is the one expected, so the
    // order in which the two are reported matters to these cases.
    expectCases({
        refused("def f(int n) int : n / 0", "Integer division by zero.", "/"),
        accepted("def f(int n) int : n / 2"),
        refused("def f(int n, int d) int : n / d", kDivisor, "/"),
        accepted("def f(int n, int d) int : if d > 0 then n / d else 0"),
        accepted("def f(int n, int d) int : if d != 0 && d != -1 then n / d else 0"),
        accepted("def f(int n, int d) int : if d != 0 && n > -2147483648 then n / d else 0"),
        // Only the divisor's range counts for the zero test.
        refused("def f(int n, int d) int : if n != 0 then n / d else 0", kDivisor, "/"),
        // The smallest value of the width by -1, for every signed width.
        refused("def f(int n, int d) int : if d != 0 then n / d else 0", int_min, "/"),
        refused("def f(int n) int : n / -1", int_min, "/"),
        accepted("def f(int d) int : if d != 0 then 7 / d else 0"),
        refused("def f(int64 n, int64 d) int64 : if d != 0i64 then n / d else 0i64",
                "Failed to prove division is not -9223372036854775808 / -1.  (INT_MIN / -1)",
                "/"),
        refused("def f(int16 n, int16 d) int16 : if d != 0i16 then n / d else 0i16",
                "Failed to prove division is not -32768 / -1.  (INT_MIN / -1)", "/"),
        // Unsigned division cannot overflow.
        accepted("def f(uint n, uint d) uint : if d != 0u then n / d else 0u"),
        refused("def f(uint n, uint d) uint : n / d", kDivisor, "/"),
        // Code under contradictory guards never runs.
        accepted("def f(int n, int d) int : if d < 0 then (if d > 5 then n / d else 0) else 0"),
        // A real divided by the literal 0 keeps it an integer and fails the type check; real
        // division is never checked.
        refused("def f(float x) float : x / 0",
                "Binary operator '/' not defined for types 'float' and 'int'.", "/"),
        refused("def f(double x) double : x / 0",
                "Binary operator '/' not defined for types 'double' and 'int'.", "/"),
        accepted("def f(float x, float y) float : x / y"),
        refused("def f(vector<float, 4> x, vector<float, 4> y) vector<float, 4> : x / y",
                "Binary operator '/' not defined for types 'vector<float, 4>' and "
                "'vector<float, 4>'.",
                "/"),
    });
}

// The option lets unproven operations compile, but it must not make them look proven. The first
// half checks that nothing is refused, the second that the node still records the missing proof.
TEST(DefinednessProofs, UnsafeOperationsCheckNothing)
{
    // None of these operations has a guard. The second argument of compileMessage() switches the
    // unsafe option on.
    for (const char* source : {"def f(int n, int d) int : n / d",
                               "def f(int64 n, int64 d) int64 : n / d",
                               "def f(array<float, 4> a, int i) float : a[i]",
                               "def f(array<float, 4> a, int i) array<float, 4> : update(a, i, 1.0)",
                               "def f(int64 x) int : toInt32(x)"})
        EXPECT_EQ(compileMessage(source, true), "") << source;

    SorrelTest::ProgramOptions unsafe;
    unsafe.allow_unsafe_operations = true;
    SorrelTest::ProgramRunner unchecked("def f(array<float, 4> a, int i) float : a[i]", unsafe);
    const ASTNodeRef& body = unchecked.function("f").body;
    // The subscript a[i] arrives as a FunctionExpression. The fatal check has to come first,
    // because the static_cast below is only valid for that node type.
    ASSERT_EQ(body->node_type, NodeType::FunctionExpression);
    EXPECT_FALSE(static_cast<const FunctionExpression&>(*body).bounds_proven);
    EXPECT_FALSE(body->provenDefined());

    // This runner uses the default options, so the proof is required, and the inBounds condition
    // supplies it. It is the counterpart that shows provenDefined() can also answer true.
    SorrelTest::ProgramRunner proven(
        "def f(array<float, 4> a, int i) float : if inBounds(a, i) then a[i] else 0.0");
    const ASTNodeRef& guarded = proven.function("f").body;
    ASSERT_EQ(guarded->node_type, NodeType::IfExpression);
    // The question is put to the then branch, since that is where the guarded read sits.
    EXPECT_TRUE(static_cast<const IfExpression&>(*guarded).then_expr->provenDefined());
}

} // namespace
