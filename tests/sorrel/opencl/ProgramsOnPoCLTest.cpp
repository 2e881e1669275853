// Whole programs whose OpenCL C needs more than expressions: the prototypes ahead of the
// definitions, let blocks and destructuring temporaries, __constant named constants, renamed
// reserved names; all in one machine, its buildOpenCLCode text checked by clang-15 as OpenCL C
// 1.2 and run on PoCL, where a kernel per entry writes its value for the interpreter's
// arguments, which the native code gives too.
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"
#include "tests/sorrel/opencl/WholeProgramRuns.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

TEST(ProgramsOnPoCL, KernelsGiveTheInterpretersValues)
{
    using BuiltInTest::f32;
    using BuiltInTest::i32;
    const std::vector<std::pair<std::string, std::vector<ValueRef>>> cases = {
        {"def main_p0(float x, float y) float : y", {f32(2.f), f32(4.5f)}},
        {"def main_p1() float : 1", {}},
        {"def main_p2(float x) float : let a = x  b = a in let c = b in c", {f32(0.75f)}},
        {"K = 2.5\ndef main_p3() float : let k = K in k", {}},
        {"A = [1.5, -2.0, 4.0]a\ndef main_p4(int i) float : if inBounds(A, i) then elem(A, i) "
         "else 0.0",
         {i32(2)}},
        {"def main_p5(tuple<float, float> t) float : let a, b = t in b",
         {new TupleValue({f32(3.f), f32(-1.25f)})}},
        // Reserved in OpenCL C; the let and the argument are renamed.
        {"def main_p6(float half) float : let float = half in float", {f32(6.5f)}},
        {"def main_p7(int kernel, float global) float : let private = global in toFloat(kernel) "
         "* private",
         {i32(3), f32(0.5f)}},
    };
    std::vector<std::string> sources;
    std::vector<EntryRuns> runs;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        sources.push_back(cases[i].first);
        runs.push_back({"main_p" + std::to_string(i), {cases[i].second}});
    }
    ProgramRunner program(sources);
    const WholeProgramRunCounts counts = expectWholeProgramAgreement(program, runs, "programs.cl");
    EXPECT_EQ(counts.compared, cases.size());
}

} // namespace
