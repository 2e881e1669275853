// The OpenCL C of calls, form by form: vector lanes and subscripts, tuple elements through a
// pointer or not, shuffles, the lane functions eN, field getters, inBounds, fabs, fmin and fmax,
// iterate's generated function, the built-ins that keep OpenCL C's names, sign as copysign,
// ordinary calls under their signature's name with their structure arguments in temporaries;
// and the calls without an OpenCL C form, refused.
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/TypeBuilders.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Sorrel;
using namespace SorrelTest;
using namespace TypeBuilders;

namespace
{

struct Options
{
    bool comments = false;
    bool asserts = false;
};

// main's body as OpenCL C after the passes: "text | statements before it", or the message of
// what the emission threw.
std::string openCLOfMain(const std::string& source, Options options = {})
{
    std::unique_ptr<ProgramRunner> runner;
    // OpenCL C is written from trees the definedness proofs have not seen (programs for devices
    // compile without them; the asserts check their indices instead).
    ProgramOptions unproven;
    unproven.allow_unsafe_operations = true;
    const std::string refused =
        messageOf([&] { runner.reset(new ProgramRunner(source, unproven)); });
    if (refused != "(no exception)")
        return "refused: " + refused;
    ProgramRunner& p = *runner;
    EmitOpenCLCodeParams params;
    params.opencl_comments = options.comments;
    params.opencl_bounds_asserts = options.asserts;
    params.blocks.push_back("");
    std::string text;
    const std::string message =
        messageOf([&] { text = p.function("main").body->emitOpenCLC(params); });
    if (message != "(no exception)")
        return "error: " + message;
    return text + " | " + params.blocks.back();
}

TEST(CallOpenCL, Forms)
{
    struct Case
    {
        const char* source;
        Options options;
        std::string expected;
    };
    const std::string e = "error: Error while emitting OpenCL C: ";
    const Case cases[] = {
        {"def main(vector<float, 4> v) float : v[2]", {}, "v.s2 | "},
        {"def main(vector<float, 16> v) float : v[10]", {}, "v.sA | "},
        {"def main(vector<float, 32> v) float : v[16]", {},
         e + "elem() function has invalid index: 16"},
        {"def main(vector<float, 4> v, int i) float : v[i]", {},
         e + "elem() function with 2nd arg that is not an Int literal."},
        {"def main(array<float, 4> a, int i) float : a[i + 1]", {false, true},
         "a[(i + 1)] | sorrelAssert(((i + 1)) >= 0 && ((i + 1)) < 4);\n"},
        {"def main(array<float, 4> a, int i) float : a[i + 1]", {}, "a[(i + 1)] | "},
        {"def main(tuple<float, int> t) int : elem(t, 1)", {}, "t->field_1 | "},
        {"def main(vector<float, 4> v) vector<float, 4> : shuffle(v, [3, 2, 1, 0]v)", {},
         "v.s3210 | "},
        {"def main(vector<float, 4> v) float : e1(v)", {}, "v.s1 | "},
        {"def e12(array<float, 16> a) !noinline float : a[0]\n"
         "def main(array<float, 16> a) float : e12(a)",
         {}, "a[12] | "},
        {"def main(vector<float, 32> v) float : e16(v)", {},
         e + "invalid eN() function 'e16'."},
        {"struct S { float a }\ndef main(S s) float : s.a", {}, "s->a | "},
        {"def main(array<float, 4> a, int i) bool : inBounds(a, i)", {}, "((i >= 0) && (i < 4)) | "},
        {"def main(vector<float, 2> v, int i) bool : inBounds(v, i)", {}, "((i >= 0) && (i < 2)) | "},
        {"def main(float x) float : abs(x)", {}, "fabs(x) | "},
        {"def main(vector<double, 2> v) vector<double, 2> : abs(v)", {}, "fabs(v) | "},
        {"def main(vector<float, 2> a, vector<float, 2> b) vector<float, 2> : min(a, b)", {},
         "fmin(a, b) | "},
        {"def main(vector<float, 2> a, vector<float, 2> b) vector<float, 2> : max(a, b)", {},
         "fmax(a, b) | "},
        {"def main(vector<int, 2> a, vector<int, 2> b) vector<int, 2> : max(a, b)", {},
         "max(a, b) | "},
        {"def main(float x) float : sqrt(x)", {}, "sqrt(x) | "},
        {"def main(vector<float, 4> a, vector<float, 4> b) float : dot(a, b)", {}, "dot(a, b) | "},
        {"def main(double x, double y) double : pow(x, y)", {}, "pow(x, y) | "},
        {"def f(float x) !noinline float : x\ndef main(float y) float : f(y)", {}, "f_float_(y) | "},
        // A function of the program keeps its own name, even the name of an OpenCL C built-in.
        {"def sqrt(vector<int, 2> x) !noinline int : 1\ndef main(vector<int, 2> y) int : sqrt(y)",
         {}, "sqrt_vector_int__2__(y) | "},
        {"def main(int x) float : toFloat(x)", {}, "toFloat_int_(x) | "},
        {"def main(float x) float : sign(x)", {}, "copysign(1.0f, x) | "},
        {"def main(double x) double : sign(x)", {}, "copysign(1.0, x) | "},
        {"def main(vector<float, 4> v) vector<float, 4> : sign(v)", {},
         "copysign(((float4)(1.0f)), v) | "},
        {"def step(int s, int n) tuple<int, bool> : (s + n, n < 9)\n"
         "def main(int x) int : iterate(step, x)",
         {}, "iterate_0(x) | "},
        // Structure arguments: a call result goes into a temporary, passed by its address.
        {"struct S { float a }\ndef f(S p) !noinline float : p.a\n"
         "def main(float y) float : f(S(y))",
         {true, false}, "f_S_(&p_arg_0) | // args for f(S):\nS p_arg_0 = S_float_(y);\n"},
        {"struct S { float a }\ndef f(S p) !noinline float : p.a\n"
         "def main(float y) float : f(S(y))",
         {}, "f_S_(&p_arg_0) | S p_arg_0 = S_float_(y);\n"},
        {"struct S { float a }\ndef f(S p) !noinline float : p.a\ndef main(S s) float : f(s)", {},
         "f_S_(s) | "},
        // Without an OpenCL C form.
        {"def main(function<int, int> f, int x) int : f(x)", {},
         e + "a call of a function value has no OpenCL C form."},
        {"def main(array<float, 2> a) array<float, 2> : map(\\(float x) float : x, a)", {},
         e + "'map' has no OpenCL C form."},
        {"def main(array<float, 2> a) float : fold(\\(float s, float x) float : s + x, a, 0.0)",
         {}, e + "'fold' has no OpenCL C form."},
        {"def main(array<float, 2> a, int i) array<float, 2> : update(a, i, 1.0)", {},
         e + "'update' has no OpenCL C form."},
        {"def main(int64 n) varray<float> : makeVArray(1.0, n)", {},
         e + "'makeVArray' has no OpenCL C form."},
        {"def main(array<float, 4> a) vector<float, 2> : elem(a, [1, 2]v)", {},
         e + "'elem' has no OpenCL C form."},
        {"def main(array<float, 4> a) int64 : length(a)", {}, e + "'length' has no OpenCL C form."},
        {"def main(int16 x) float : toFloat(x)", {}, e + "'toFloat' has no OpenCL C form."},
        {"def main(vector<float, 4> v) vector<int, 4> : truncateToInt(v)", {},
         e + "'truncateToInt' has no OpenCL C form."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(openCLOfMain(c.source, c.options), c.expected);
    }
}

// Forms that read a first argument, called without one (only a function of the program can
// be), and a tuple let read by an element.
TEST(CallOpenCL, FormsOfCallsWithoutArguments)
{
    for (const char* name : {"iterate", "e3"})
    {
        SCOPED_TRACE(name);
        const RefPtr<FunctionDefinition> f =
            new FunctionDefinition(SourceLocation(), 0, name, {},
                                   new IntLiteral(1, 32, true, SourceLocation()), intT(), nullptr);
        const RefPtr<FunctionExpression> call = new FunctionExpression(SourceLocation());
        call->static_function_name = name;
        call->target = f.getPointer();
        EmitOpenCLCodeParams params;
        params.blocks.push_back("");
        EXPECT_EQ(messageOf([&] { call->emitOpenCLC(params); }),
                  std::string("Error while emitting OpenCL C: ") + name +
                      (name[0] == 'i' ? "() function without arguments."
                                      : "() function without argument."));
    }
    const std::string let = openCLOfMain("def main(float x) int : let t = (x, 2) in elem(t, 1)");
    EXPECT_NE(let.find("let_result_0 = t.field_1;"), std::string::npos) << let;
    const std::string field =
        openCLOfMain("struct S { float a }\ndef main(float y) float : let s = S(y) in s.a");
    EXPECT_NE(field.find("let_result_0 = s.a;"), std::string::npos) << field;
}

} // namespace
