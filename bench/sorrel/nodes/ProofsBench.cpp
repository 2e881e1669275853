// The definedness proofs: the CheckInDomain pass over a function of 100 nested guarded
// conditionals, each with an element read and a division that only the outermost guards prove
// (so every proof walks up to 100 enclosing conditionals); and the intersection of two lists of
// 1000 intervals.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/nodes/IntegerRanges.h"
#include "sorrel/vm/PassRun.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/DefinedSignatures.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Sorrel;

namespace
{

// if d > 0 then if inBounds(a, j) then <chain> else 0.0 else 0.0, the chain 100 conditionals
// deep, if i >= -k then <deeper> else a[j] + toFloat(n / d): each else-branch proves its read
// and its division from the two outermost guards, through every conditional between.
std::string nestedGuards()
{
    std::string chain = "a[j]";
    for (int k = 99; k >= 0; --k)
        chain = "if i >= " + std::to_string(-k) + " then " + chain +
                " else a[j] + toFloat(n / d)";
    return "def f(array<float, 4> a, int i, int j, int n, int d) float : "
           "if d > 0 then if inBounds(a, j) then " +
           chain + " else 0.0 else 0.0\n";
}

void BM_ProofsOfNestedGuards(benchmark::State& state)
{
    VMConstructionArgs args;
    args.sources.push_back(new SourceBuffer("bench", nestedGuards()));
    args.entry_points = SorrelTest::definedSignatures(args.sources);
    args.compile_native = false;
    // The machine runs every pass but the proofs; the benchmark runs them over its trees.
    args.skip_bounds_proofs = true;
    VirtualMachine machine(args);
    for (auto _ : state)
        runPassOverAll(machine.getLinker(), TraversalPayload::CheckInDomain, false);
}
BENCHMARK(BM_ProofsOfNestedGuards)->Unit(benchmark::kMillisecond);

// Two lists of 1000 intervals that overlap everywhere: every interval of each meets two of
// the other's.
void BM_IntersectIntervals(benchmark::State& state)
{
    IntervalList a;
    IntervalList b;
    for (int64_t k = 0; k < 1000; ++k)
    {
        a.push_back({10 * k, 10 * k + 5});
        b.push_back({10 * k + 3, 10 * k + 8});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(intersectIntervals(a, b));
}
BENCHMARK(BM_IntersectIntervals)->Unit(benchmark::kMicrosecond);

} // namespace
