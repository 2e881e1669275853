// The order of types and signatures, which every lookup of a call in the Linker's tables pays
// for: signatures with three nested aggregate arguments that differ only at their last, deepest
// position, so that each comparison walks the whole of both, and a pair of equal signatures
// (the cost of a hit: both directions to the end). Beside them, the same comparisons of the
// signatures' texts, the key a table of mangled names would compare. Each reports the heap
// allocations of 10^5 comparisons (none).
#include "bench/AllocationCounter.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

#include <benchmark/benchmark.h>

using namespace Sorrel;

namespace
{

// f(array<tuple<float, vector<float, 4>>, 8>, varray<S>, function<tuple<int, double>,
// array<float, 3>, last>) with S { int, tuple<double, string> }.
FunctionSignature makeSignature(const TypeRef& last)
{
    const TypeRef f = new Float();
    const TypeRef s = new StructureType(
        "S", {new Int(32, true), new TupleType({new Double(), new String()})}, {"n", "t"});
    return FunctionSignature(
        "f", {new ArrayType(new TupleType({f, new VectorType(f, 4)}), 8), new VArrayType(s),
              new Function({new TupleType({new Int(32, true), new Double()}), new ArrayType(f, 3)},
                           last)});
}

struct Signatures
{
    FunctionSignature a = makeSignature(new TupleType({new Float(), new Int(32, true)}));
    FunctionSignature b = makeSignature(new TupleType({new Float(), new Int(64, true)}));
    FunctionSignature a_copy = makeSignature(new TupleType({new Float(), new Int(32, true)}));
};

const Signatures& signatures()
{
    static const Signatures s;
    return s;
}

// The heap allocations of 10^5 runs of the comparison, counted on the first thread before the
// timed loop (the framework's own allocations while timing would blur a count taken around it).
template <class F> void reportAllocations(benchmark::State& state, const F& compare)
{
    if (state.thread_index() != 0)
        return;
    const uint64_t before = AllocationCounter::allocations();
    for (int i = 0; i < 100000; ++i)
        benchmark::DoNotOptimize(compare());
    state.counters["allocations"] = static_cast<double>(AllocationCounter::allocations() - before);
}

void BM_SignatureLessThan(benchmark::State& state)
{
    const Signatures& s = signatures();
    reportAllocations(state, [&] { return s.a < s.b; });
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(s.a < s.b);
        benchmark::DoNotOptimize(s.b < s.a);
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_SignatureLessThan)->Threads(1)->Threads(8);

// A hit in a table: both directions compare to the end and neither is less.
void BM_SignatureEqual(benchmark::State& state)
{
    const Signatures& s = signatures();
    reportAllocations(state, [&] { return s.a < s.a_copy; });
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(!(s.a < s.a_copy) && !(s.a_copy < s.a));
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_SignatureEqual)->Threads(1)->Threads(8);

void BM_TypeLessThan(benchmark::State& state)
{
    const Signatures& s = signatures();
    const Type& x = *s.a.param_types[2];
    const Type& y = *s.b.param_types[2];
    reportAllocations(state, [&] { return x.lessThan(y); });
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(x.lessThan(y));
        benchmark::DoNotOptimize(y.lessThan(x));
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_TypeLessThan)->Threads(1)->Threads(8);

// The texts of the same two signatures, compared as strings.
void BM_MangledNameLessThan(benchmark::State& state)
{
    const std::string a = signatures().a.mangledName();
    const std::string b = signatures().b.mangledName();
    reportAllocations(state, [&] { return a < b; });
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(a < b);
        benchmark::DoNotOptimize(b < a);
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_MangledNameLessThan)->Threads(1)->Threads(8);

} // namespace
