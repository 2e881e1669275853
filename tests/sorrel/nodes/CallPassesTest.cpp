// Calls in the later passes: inlining (a function called once, or whose body is a call; not
// with an expensive argument; an anonymous function called where it is written), the fixed
// point of the whole pass sequence, reachability from an entry point and call counting.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/Linker.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace Sorrel;
using SorrelTest::Compilation;

namespace
{

// A program through a machine; every function it defines stays.
struct Program
{
    explicit Program(const std::string& source) : runner(source), linker(runner.linker) {}
    FunctionDefinition& function(const std::string& name) { return runner.function(name); }

    SorrelTest::ProgramRunner runner;
    Linker& linker;
};

TEST(CallPasses, Inlining)
{
    struct Case
    {
        const char* source;
        const char* main_body; // main's body as source after the passes
    };
    const Case cases[] = {
        // Called once: the body takes the call's place.
        {"def sq(float x) float : x * x\ndef main(float y) float : sq(y)", "(y * y)"},
        // Called twice: the calls stay.
        {"def sq(float x) float : x * x\ndef main(float y) float : sq(y) + sq(y)",
         "(y.sq + y.sq)"},
        // ... unless the body is itself a call.
        {"def inner(float x) !noinline float : x\ndef wrap(float x) float : inner(x)\n"
         "def main(float y) float : wrap(y) + wrap(y)",
         "(y.inner + y.inner)"},
        // An argument that is a call of a function of the program is expensive: no inlining.
        {"def g(float x) !noinline float : x\ndef sq(float x) float : x * x\n"
         "def main(float y) float : sq(g(y))",
         "y.g.sq"},
        // A built-in that is not expensive is no obstacle.
        {"def sq(float x) float : x * x\ndef main(vector<float, 4> v) float : sq(e1(v))",
         "(v.e1 * v.e1)"},
        // An anonymous function called where it is written.
        {"def main(int y) int : (\\(int x) int : x + 1)(y)", "(y + 1)"},
        // A closure held by a let and called once.
        {"def main(int y) int : let f = \\(int x) int : x * 2 in f(y)", "(y * 2)"},
        // A function value argument that inlining substitutes is called directly, then inlined.
        {"def twice(int x) int : x + x\ndef apply(function<int, int> f, int v) int : f(v)\n"
         "def main(int y) int : apply(twice, y)",
         "(y + y)"},
        // No inlining across !noinline.
        {"def sq(float x) !noinline float : x * x\ndef main(float y) float : sq(y)", "y.sq"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        Program p(c.source);
        EXPECT_EQ(p.function("main").body->sourceString(), c.main_body);
    }
}

// A second run of every pass at the fixed point changes nothing.
TEST(CallPasses, FixedPoint)
{
    const char* sources[] = {
        "def sq(float x) float : x * x\ndef main(float y) float : sq(y) + sq(2.0)",
        "struct P { float x, float y }\ndef len2(P p) float : p.x * p.x + p.y * p.y\n"
        "def main(float a) float : len2(P(a, 2.0)) + len2(P(1.0, a))",
        "def step(int s, int n) tuple<int, bool> : (s + n, n < 9)\n"
        "def main(int x) int : iterate(step, x) + iterate(step, 1)",
        "def id<T>(T x) T : x\ndef main(float y, int n) float : id(y) + toFloat(id(n))",
        "def main(array<float, 4> a, float k) float : fold(\\(float s, float e) float : s + e * k, "
        "a, 0.0)",
    };
    for (const char* source : sources)
    {
        SCOPED_TRACE(source);
        // The program the passes leave, compiled anew, comes out as it went in.
        const std::string text = SorrelTest::ProgramRunner(source).sourceAfterPasses();
        std::string again;
        const std::string message = SorrelTest::messageOf(
            [&] { again = SorrelTest::ProgramRunner(text).sourceAfterPasses(); });
        EXPECT_EQ(message, "(no exception)") << text;
        EXPECT_EQ(again, text);
    }
}

// From main: the functions it calls, and those they call; a function only taken as a value is
// reached through the variable, one called by nobody is not.
TEST(CallPasses, ReachabilityAndCallCounts)
{
    Program p("def a(int x) !noinline int : x\ndef b(int x) !noinline int : a(x) + a(x + 1)\n"
              "def c(int x) !noinline int : x\ndef d(int x) int : x\n"
              "def unused(int x) int : b(x)\n"
              "def main(int x) function<int, int> : let k = b(x) in if k > 0 then c else d");
    TraversalPayload alive(TraversalPayload::ComputeAliveFunctions);
    alive.linker = &p.linker;
    alive.nodes_to_process.push_back(&p.function("main"));
    while (!alive.nodes_to_process.empty())
    {
        ASTNode* node = alive.nodes_to_process.back();
        alive.nodes_to_process.pop_back();
        if (!alive.processed_nodes.insert(node).second)
            continue;
        NodeStack stack;
        node->traverse(alive, stack);
    }
    std::set<std::string> reached;
    for (ASTNode* node : alive.reachable_nodes)
        if (node->node_type == NodeType::FunctionDefinition)
            reached.insert(static_cast<FunctionDefinition*>(node)->signature.toString());
    EXPECT_EQ(reached, (std::set<std::string>{"a(int)", "b(int)", "c(int)", "d(int)"}));

    TraversalPayload count(TraversalPayload::CountFunctionCalls);
    count.linker = &p.linker;
    for (const ASTNodeRef& def : p.linker.top_level_defs)
    {
        NodeStack stack;
        def->traverse(count, stack);
    }
    EXPECT_EQ(count.calls_to_func_count[&p.function("a")], 2);
    EXPECT_EQ(count.calls_to_func_count[&p.function("b")], 2);
    EXPECT_EQ(count.calls_to_func_count.count(&p.function("c")), 0u);
}

} // namespace
