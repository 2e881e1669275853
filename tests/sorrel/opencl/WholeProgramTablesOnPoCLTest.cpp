// Whole programs run through machines both ways, each table as one machine: the scalar program
// table (lets, destructuring, named constants), and operators and conversions over the edge
// arguments 0, -0, +-1, the integer extremes, NaN, +-Inf, subnormals and the extremes of the
// normal floats: the interpreter's value of every call from the native code and from the
// machine's buildOpenCLCode text on PoCL, bit for bit.
//
// Left out by the written list: signed integer overflow (undefined in OpenCL C), so the signed
// operators at the edges are those that cannot overflow; min and max of NaNs (fmin and fmax
// answer the other operand).
#include "sorrel/base/BaseException.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/ScalarProgramTable.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"
#include "tests/sorrel/opencl/WholeProgramRuns.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <regex>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

// The runs of the one program of the sources; a failure with the machine's message when it throws.
WholeProgramRunCounts runAll(const std::vector<std::string>& sources,
                             const std::vector<EntryRuns>& runs, const std::string& file_name)
{
    try
    {
        ProgramRunner program(sources);
        return expectWholeProgramAgreement(program, runs, file_name);
    }
    catch (const BaseException& e)
    {
        ADD_FAILURE() << e.what();
        return {};
    }
}

TEST(WholeProgramTablesOnPoCL, ScalarPrograms)
{
    std::vector<std::string> sources;
    std::vector<EntryRuns> runs;
    const std::vector<ProgramCase> cases = programCases();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // One program of all: each case's names get a suffix of its own.
        const std::string suffix = "_p" + std::to_string(i);
        sources.push_back(
            std::regex_replace(cases[i].source, std::regex("\\b(main|K|L)\\b"), "$1" + suffix));
        runs.push_back({"main" + suffix, {cases[i].args}});
    }
    const WholeProgramRunCounts counts = runAll(sources, runs, "scalar_programs.cl");
    EXPECT_EQ(counts.compared, cases.size());
}

// Aggregates as arguments and results: vectors, tuples (also of a conditional), structures built
// by their constructors and read by their getters, a structure holding a tuple and a vector.
TEST(WholeProgramTablesOnPoCL, AggregatePrograms)
{
    using BuiltInTest::f32;
    using BuiltInTest::i32;
    auto b = [](bool x) -> ValueRef { return new BoolValue(x); };
    auto fvec = [](std::vector<float> xs) -> ValueRef
    {
        std::vector<ValueRef> v;
        for (float x : xs)
            v.push_back(f32(x));
        return new VectorValue(v);
    };
    const std::string structures = "struct P { float a, int b }\n"
                                   "struct Q { tuple<int, int> t, vector<float, 2> v, P p }\n";
    const std::vector<std::pair<std::string, EntryRuns>> programs = {
        {"def vec4(float x) vector<float, 4> : [x, 1, 2.5, 3]v", {"vec4", {{f32(-0.5f)}}}},
        {"def ivec(int x) vector<int, 2> : [x]v2", {"ivec", {{i32(9)}, {i32(-2147483647)}}}},
        {"def pair(float x) tuple<float, float> : (x, 2.0)", {"pair", {{f32(0.75f)}}}},
        {"def choose(bool c, float x) tuple<float, float> : if c then (x, x) else (1.0, x)",
         {"choose", {{b(false), f32(8.f)}, {b(true), f32(-0.f)}}}},
        {"def mk(float x, int n) P : P(x * 2.0, n + 1)", {"mk", {{f32(1.25f), i32(-7)}}}},
        {"def sumP(P p) float : p.a + toFloat(p.b)",
         {"sumP", {{new StructureValue({f32(2.5f), i32(3)})}}}},
        {"def swapQ(Q q) Q : let x, y = q.t in Q([y, x]t, q.v * 2.0, P(q.p.a, x))",
         {"swapQ",
          {{new StructureValue({new TupleValue({i32(4), i32(-5)}), fvec({0.5f, -1.f}),
                                new StructureValue({f32(6.f), i32(7)})})}}}},
        {"def nested(tuple<float, int> t, float x) tuple<tuple<float, int>, float> : (t, x)",
         {"nested", {{new TupleValue({f32(1.5f), i32(2)}), f32(-3.f)}}}},
        // Constant arrays, which OpenCL C returns as pointers to their __constant tables.
        {"def arr3() array<int, 3> : [4, 5, 6]a", {"arr3", {{}}}},
        {"def arr4() array<float, 4> : [0.25]a4", {"arr4", {{}}}},
        {"A = [1.5, 2.5, 4.0]a\ndef constantA(int i) float : if inBounds(A, i) then elem(A, i) "
         "else -1.0",
         {"constantA", {{i32(0)}, {i32(2)}, {i32(3)}, {i32(-1)}}}},
    };
    std::vector<std::string> sources = {structures};
    std::vector<EntryRuns> runs;
    for (const auto& p : programs)
    {
        sources.push_back(p.first);
        runs.push_back(p.second);
    }
    const WholeProgramRunCounts counts = runAll(sources, runs, "aggregate_programs.cl");
    EXPECT_EQ(counts.compared, 16u) << ::testing::PrintToString(counts.refusals);
}

std::vector<ValueRef> edgeFloats()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<ValueRef> v;
    for (float x : {0.0f, -0.0f, 1.0f, -1.0f, std::nanf(""), inf, -inf, FLT_TRUE_MIN, -FLT_TRUE_MIN,
                    FLT_MIN, FLT_MAX, -FLT_MAX, 0.1f, 2147483648.0f, -2147483904.0f, 2147483520.0f})
        v.push_back(BuiltInTest::f32(x));
    return v;
}

std::vector<ValueRef> edgeDoubles()
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<ValueRef> v;
    for (double x : {0.0, -0.0, 1.0, -1.0, std::nan(""), inf, -inf, DBL_TRUE_MIN, -DBL_TRUE_MIN,
                     DBL_MIN, DBL_MAX, 0.1, 2147483647.5, -2147483648.5, 2147483648.0})
        v.push_back(BuiltInTest::f64(x));
    return v;
}

std::vector<ValueRef> edgeInts(int bits, bool is_signed)
{
    std::vector<int64_t> xs = {0, 1, -1, 2, 7, -8, 1000};
    if (is_signed)
    {
        const int64_t max = bits == 64 ? INT64_MAX : (int64_t(1) << (bits - 1)) - 1;
        xs.push_back(max);
        xs.push_back(-max - 1);
    }
    else
        xs.push_back(bits == 64 ? -1 : (int64_t(1) << bits) - 1);
    std::vector<ValueRef> v;
    for (int64_t x : xs)
        v.push_back(new IntValue(x, is_signed));
    return v;
}

std::vector<std::vector<ValueRef>> pairs(const std::vector<ValueRef>& a,
                                         const std::vector<ValueRef>& b)
{
    std::vector<std::vector<ValueRef>> out;
    for (const ValueRef& x : a)
        for (const ValueRef& y : b)
            out.push_back({x, y});
    return out;
}

std::vector<std::vector<ValueRef>> singles(const std::vector<ValueRef>& a)
{
    std::vector<std::vector<ValueRef>> out;
    for (const ValueRef& x : a)
        out.push_back({x});
    return out;
}

TEST(WholeProgramTablesOnPoCL, OperatorsAndConversionsAtTheEdges)
{
    struct Edge
    {
        const char* source;
        const char* entry;
        std::vector<std::vector<ValueRef>> args;
    };
    const std::vector<ValueRef> floats = edgeFloats();
    const std::vector<ValueRef> doubles = edgeDoubles();
    const std::vector<ValueRef> ints = edgeInts(32, true);
    const std::vector<ValueRef> uints = edgeInts(32, false);
    const std::vector<ValueRef> longs = edgeInts(64, true);
    const std::vector<ValueRef> ulongs = edgeInts(64, false);
    // The shift amounts the interpreter takes (it refuses those outside 0 to 31).
    std::vector<ValueRef> amounts, unsigned_amounts;
    for (int64_t b : {0, 1, 7, 31})
    {
        amounts.push_back(new IntValue(b, true));
        unsigned_amounts.push_back(new IntValue(b, false));
    }
    const Edge edges[] = {
        {"def fadd(float a, float b) float : a + b", "fadd", pairs(floats, floats)},
        {"def fsub(float a, float b) float : a - b", "fsub", pairs(floats, floats)},
        {"def fmul(float a, float b) float : a * b", "fmul", pairs(floats, floats)},
        {"def fneg(float a) float : -a", "fneg", singles(floats)},
        {"def fless(float a, float b) bool : a < b", "fless", pairs(floats, floats)},
        {"def fnoteq(float a, float b) bool : a != b", "fnoteq", pairs(floats, floats)},
        {"def feq(float a, float b) bool : a == b", "feq", pairs(floats, floats)},
        {"def ftrunc(float a) int : truncateToInt(a)", "ftrunc", singles(floats)},
        {"def fabsolute(float a) float : abs(a)", "fabsolute", singles(floats)},
        {"def ffloor(float a) float : floor(a) + ceil(a)", "ffloor", singles(floats)},
        {"def fsqrt(float a) float : sqrt(a)", "fsqrt", singles(floats)},
        {"def dadd(double a, double b) double : a + b", "dadd", pairs(doubles, doubles)},
        {"def dmul(double a, double b) double : a * b - b", "dmul", pairs(doubles, doubles)},
        {"def dless(double a, double b) bool : a <= b", "dless", pairs(doubles, doubles)},
        {"def dtrunc(double a) int : truncateToInt(a)", "dtrunc", singles(doubles)},
        {"def itof(int a) float : toFloat(a)", "itof", singles(ints)},
        {"def itod(int a) double : toDouble(a)", "itod", singles(ints)},
        {"def ilong(int a) int64 : toInt64(a)", "ilong", singles(ints)},
        // toInt32 takes only what fits, which the guard proves.
        {"def ishort(int64 a) int : if a >= -2147483648 && a <= 2147483647 then toInt32(a) else 0",
         "ishort", singles(ints)},
        {"def iless(int a, int b) bool : a < b", "iless", pairs(ints, ints)},
        {"def ibits(int a, int b) int : (a & b) | (a ^ b)", "ibits", pairs(ints, ints)},
        {"def ishift(int a, int b) int : (a >> b) + (a >> 1)", "ishift", pairs(ints, amounts)},
        {"def uadd(uint a, uint b) uint : a * b + a - b", "uadd", pairs(uints, uints)},
        {"def uless(uint a, uint b) bool : a < b", "uless", pairs(uints, uints)},
        {"def ushift(uint a, uint b) uint : (a >> b) | (a << b)", "ushift",
         pairs(uints, unsigned_amounts)},
        {"def lless(int64 a, int64 b) bool : a >= b", "lless", pairs(longs, longs)},
        {"def ulmul(uint64 a, uint64 b) uint64 : a * b - a", "ulmul", pairs(ulongs, ulongs)},
    };
    std::vector<std::string> sources;
    std::vector<EntryRuns> runs;
    size_t calls = 0;
    for (const Edge& e : edges)
    {
        sources.push_back(e.source);
        runs.push_back({e.entry, e.args});
        calls += e.args.size();
    }
    const WholeProgramRunCounts counts = runAll(sources, runs, "edge_arguments.cl");
    EXPECT_EQ(counts.compared, calls) << ::testing::PrintToString(counts.refusals);
}

} // namespace
