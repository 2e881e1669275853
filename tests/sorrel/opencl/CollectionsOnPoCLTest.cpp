// Collection literals and conditionals as whole programs: functions returning arrays, vectors
// and tuples, conditionals of scalars and of tuples, and named constant arrays, one machine whose
// buildOpenCLCode text clang-15 accepts as OpenCL C 1.2 and PoCL runs; a kernel per entry writes
// every lane of its value, which is the interpreter's and the native code's.
#include "sorrel/base/BaseException.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"
#include "tests/sorrel/opencl/WholeProgramRuns.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;

namespace
{

TEST(CollectionsOnPoCL, KernelsGiveTheInterpretersValues)
{
    using BuiltInTest::f32;
    using BuiltInTest::i32;
    auto b = [](bool x) -> ValueRef { return new BoolValue(x); };
    const std::vector<std::pair<std::string, std::vector<std::vector<ValueRef>>>> cases = {
        {"def main$(bool c, float x) float : if c then x else 2.5",
         {{b(true), f32(1.5f)}, {b(false), f32(1.5f)}}},
        {"def main$(bool c, bool d) float : if c then 1 else if d then 2 else 3.5",
         {{b(false), b(false)}, {b(false), b(true)}, {b(true), b(false)}}},
        {"def main$(float x) vector<float, 4> : [x, 1, 2.5, 3]v", {{f32(-0.5f)}}},
        {"def main$(int x) vector<int, 2> : [x]v2", {{i32(9)}}},
        {"def main$(float x) tuple<float, float> : (x, 2.0)", {{f32(0.75f)}}},
        {"def main$(bool c, float x) tuple<float, float> : if c then (x, x) else (1.0, x)",
         {{b(false), f32(8.f)}, {b(true), f32(8.f)}}},
        {"def main$() array<int, 3> : [4, 5, 6]a", {{}}},
        {"def main$() array<float, 4> : [0.25]a4", {{}}},
        {"K$ = [1.5, 2.5, 4.0]a\ndef main$(int i) float : if inBounds(K$, i) then elem(K$, i) "
         "else 0.5",
         {{i32(0)}, {i32(1)}, {i32(2)}, {i32(3)}}},
        {"K$ = [7, 8]a\ndef main$() array<int, 2> : K$", {{}}},
    };
    std::vector<std::string> sources;
    std::vector<EntryRuns> runs;
    size_t calls = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        std::string source = cases[i].first;
        const std::string suffix = "_p" + std::to_string(i);
        for (size_t at; (at = source.find('$')) != std::string::npos;)
            source.replace(at, 1, suffix);
        sources.push_back(source);
        runs.push_back({"main" + suffix, cases[i].second});
        calls += cases[i].second.size();
    }
    try
    {
        ProgramRunner program(sources);
        const WholeProgramRunCounts counts =
            expectWholeProgramAgreement(program, runs, "collections.cl");
        EXPECT_EQ(counts.compared, calls) << ::testing::PrintToString(counts.refusals);
    }
    catch (const BaseException& e)
    {
        FAIL() << e.what();
    }
}

} // namespace
