// The value ranges that the definedness proofs read: from the width and signedness of a type and
// the conditions of the enclosing conditionals, in compiled programs; and the intersection of
// interval lists against a brute-force set intersection.
#include "sorrel/nodes/IntegerRanges.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "tests/sorrel/ProgramRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

using namespace Sorrel;

namespace
{

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Records the ranges of the argument of every call of "probe", as the call would ask for them.
class ProbeRanges final : public ASTNodeVisitor
{
public:
    void visit(ASTNode& node, TraversalPayload&) override
    {
        if (node.node_type != NodeType::FunctionExpression)
            return;
        FunctionExpression& call = static_cast<FunctionExpression&>(node);
        if (call.functionName() != "probe" || call.args.size() != 1)
            return;
        // The visitor sees the call before it is pushed: the call asks from the top.
        NodeStack asking = *stack;
        asking.push_back(&call);
        found.push_back(getPossibleIntervals(asking, *call.args[0]));
    }

    const NodeStack* stack = nullptr;
    std::vector<IntervalList> found;
};

// The ranges of probe's argument in f of the program, in order of the calls.
std::vector<IntervalList> probedRanges(const std::string& f_source)
{
    const std::string source = "def probe(int16 x) !noinline int16 : x  "
                               "def probe(int x) !noinline int : x  "
                               "def probe(int64 x) !noinline int64 : x  "
                               "def probe(uint16 x) !noinline uint16 : x  "
                               "def probe(uint x) !noinline uint : x  "
                               "def probe(uint64 x) !noinline uint64 : x  " +
                               f_source;
    SorrelTest::ProgramRunner program(source);
    const RefPtr<ProbeRanges> visitor = new ProbeRanges();
    NodeStack stack;
    visitor->stack = &stack;
    TraversalPayload payload(TraversalPayload::CustomVisit);
    payload.ast_visitor = visitor;
    payload.linker = &program.linker;
    program.function("f").traverse(payload, stack);
    return visitor->found;
}

std::string text(const IntervalList& list)
{
    std::string s;
    for (const Interval& i : list)
        s += "[" + std::to_string(i.lower) + ", " + std::to_string(i.upper) + "]";
    return s;
}

struct RangeCase
{
    const char* f;
    IntervalList expected;
};

const int64_t i32min = std::numeric_limits<int32_t>::min();
const int64_t i32max = std::numeric_limits<int32_t>::max();
const int64_t u32max = std::numeric_limits<uint32_t>::max();

TEST(IntegerRanges, FromWidthsAndEnclosingConditions)
{
    const RangeCase cases[] = {
        // The width alone, for every integer type.
        {"def f(int i) int : probe(i)", {{i32min, i32max}}},
        {"def f(int16 i) int16 : probe(i)", {{-32768, 32767}}},
        {"def f(int64 i) int64 : probe(i)", {{kMin, kMax}}},
        {"def f(uint16 i) uint16 : probe(i)", {{0, 65535}}},
        {"def f(uint i) uint : probe(i)", {{0, u32max}}},
        {"def f(uint64 i) uint64 : probe(i)", {{kMin, kMax}}},
        // The then-branch of a conjunction; the else-branch learns nothing.
        {"def f(int i) int : if i >= 0 && i < 10 then probe(i) else 0", {{0, 9}}},
        {"def f(int i) int : if i >= 0 && i < 10 then 0 else probe(i)", {{i32min, i32max}}},
        // Nested guards intersect; an enclosing equality replaces what the inner guards gave.
        {"def f(int i) int : if i > 2 then (if i < 5 then probe(i) else 0) else 0", {{3, 4}}},
        {"def f(int i) int : if i == 7 then (if i < 3 then probe(i) else 0) else 0", {{7, 7}}},
        // != leaves two intervals, ascending.
        {"def f(int64 i) int64 : if i != 0i64 then probe(i) else 0i64", {{kMin, -1}, {1, kMax}}},
        // Contradictory guards leave the empty set, also under a third guard around them.
        {"def f(int i) int : if i < 0 then (if i > 5 then probe(i) else 0) else 0",
         {empty_interval}},
        {"def f(int i) int : if i >= 0 then (if i < 0 then (if i > 5 then probe(i) else 0) else 0) "
         "else 0",
         {empty_interval}},
        // A bound on the left, a bound that is no constant, ||, ! and arithmetic restrict
        // nothing.
        {"def f(int i) int : if 5 > i then probe(i) else 0", {{i32min, i32max}}},
        {"def f(int i, int j) int : if i < j then probe(i) else 0", {{i32min, i32max}}},
        {"def f(int i) int : if i < 0 || i > 5 then probe(i) else 0", {{i32min, i32max}}},
        {"def f(int i) int : if !(i < 5) then probe(i) else 0", {{i32min, i32max}}},
        {"def f(int i) int : if i + 1 < 5 then probe(i) else 0", {{i32min, i32max}}},
        // Only the operands of the && that compare the variable count.
        {"def f(int i, int j) int : if i < 10 && j > 3 then probe(i) else 0", {{i32min, 9}}},
        // inBounds of a 16-element array, and of a vector.
        {"def f(array<float, 16> a, int i) int : if inBounds(a, i) then probe(i) else 0",
         {{0, 15}}},
        {"def f(vector<float, 4> v, int i) int : if inBounds(v, i) then probe(i) else 0",
         {{0, 3}}},
        {"def f(array<float, 16> a, int i, int j) int : if inBounds(a, j) then probe(i) else 0",
         {{i32min, i32max}}},
        // A named constant as bound; lets are the same variable throughout their scope.
        {"N = 8  def f(int i) int : if i < N && i >= 0 then probe(i) else 0", {{0, 7}}},
        {"def f(int x) int : let i = x * 2 in if i >= 1 then probe(i) else 0", {{1, i32max}}},
        // A bound beyond the width counts as the number the code compares with: the folded
        // 2147483647 + 1 wraps to -2147483648, which every int passes.
        {"def f(int i) int : if i >= 2147483647 + 1 then probe(i) else 0", {{i32min, i32max}}},
        {"def f(int16 i) int16 : if i < 32767i16 + 1i16 then probe(i) else 0i16",
         {empty_interval}},
        // Unsigned comparisons by unsigned order: uint64 values whose top bit is set read
        // negative.
        {"def f(uint i) uint : if i > 5u then probe(i) else 0u", {{6, u32max}}},
        {"def f(uint i) uint : if i != 0u then probe(i) else 0u", {{1, u32max}}},
        {"def f(uint i) uint : if i < 0u then probe(i) else 0u", {empty_interval}},
        {"def f(uint64 i) uint64 : if i < 10u64 then probe(i) else 0u64", {{0, 9}}},
        {"def f(uint64 i) uint64 : if i > 5u64 then probe(i) else 0u64", {{kMin, -1}, {6, kMax}}},
        {"def f(uint64 i) uint64 : if i >= 0u64 then probe(i) else 0u64", {{kMin, kMax}}},
    };
    for (const RangeCase& c : cases)
    {
        const std::vector<IntervalList> found = probedRanges(c.f);
        ASSERT_EQ(found.size(), 1u) << c.f;
        EXPECT_EQ(text(found[0]), text(c.expected)) << c.f;
    }
}

TEST(IntegerRanges, ClosedIntervalsIntersect)
{
    EXPECT_EQ(text(intersectIntervals({{0, 5}}, {{5, 9}})), "[5, 5]");
    EXPECT_EQ(text(intersectIntervals({{0, 4}}, {{5, 9}})), text({empty_interval}));
    EXPECT_EQ(text(intersectIntervals({empty_interval}, {{0, kMax}})), text({empty_interval}));
}

bool member(const IntervalList& list, int64_t x)
{
    for (const Interval& i : list)
        if (i.lower <= x && x <= i.upper)
            return true;
    return false;
}

// A list over the points: up to four intervals with endpoints drawn from them, ascending and
// disjoint (adjacent intervals allowed); the empty set when none is drawn.
IntervalList randomList(std::mt19937_64& rng, const std::vector<int64_t>& points)
{
    for (;;)
    {
        const size_t n = std::uniform_int_distribution<size_t>(0, 4)(rng);
        if (n == 0)
            return {empty_interval};
        std::vector<int64_t> ends;
        for (size_t i = 0; i < 2 * n; ++i)
            ends.push_back(points[std::uniform_int_distribution<size_t>(0, points.size() - 1)(rng)]);
        std::sort(ends.begin(), ends.end());
        IntervalList list;
        bool valid = true;
        for (size_t i = 0; i < n; ++i)
        {
            if (i > 0 && ends[2 * i] <= ends[2 * i - 1])
                valid = false;
            list.push_back({ends[2 * i], ends[2 * i + 1]});
        }
        if (valid)
            return list;
    }
}

TEST(IntegerRanges, IntersectionEqualsTheSetIntersection)
{
    std::vector<int64_t> small;
    for (int64_t v = -6; v <= 6; ++v)
        small.push_back(v);
    const std::vector<int64_t> ends = {kMin,     kMin + 1, kMin + 2, -2,       -1, 0, 1, 2,
                                       kMax - 2, kMax - 1, kMax,     i32min, i32max};
    std::mt19937_64 rng(83);
    for (int round = 0; round < 100000; ++round)
    {
        const std::vector<int64_t>& points = round % 2 == 0 ? small : ends;
        const IntervalList a = randomList(rng, points);
        const IntervalList b = randomList(rng, points);
        const IntervalList r = intersectIntervals(a, b);

        ASSERT_FALSE(r.empty());
        if (!isEmptySet(r))
            for (size_t i = 0; i < r.size(); ++i)
            {
                ASSERT_LE(r[i].lower, r[i].upper) << text(a) << " & " << text(b);
                if (i > 0)
                    ASSERT_LT(r[i - 1].upper, r[i].lower) << text(a) << " & " << text(b);
            }
        // Unions of intervals agree everywhere when they agree at every endpoint and one past
        // it (a point of each gap between endpoints).
        std::set<int64_t> probes = {kMin, kMax, 0};
        for (const IntervalList* list : {&a, &b, &r})
            for (const Interval& i : *list)
                for (const int64_t e : {i.lower, i.upper})
                {
                    probes.insert(e);
                    if (e != kMax)
                        probes.insert(e + 1);
                    if (e != kMin)
                        probes.insert(e - 1);
                }
        for (const int64_t x : probes)
            ASSERT_EQ(member(r, x), member(a, x) && member(b, x))
                << x << " in " << text(a) << " & " << text(b) << " = " << text(r);
    }
}

} // namespace
