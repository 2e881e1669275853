// Ray casting through the mesh trees: bare Embree, EmbreeAccel through RayMesh, and js::BVH, on
// the same meshes and rays; the own builder and its centroid sort.
//
// The bare-Embree reference makes its scene with the same flags and quality as EmbreeAccel; it is
// the one place outside EmbreeAccel that uses Embree directly, as a yardstick only.
#include "renderer/geometry/BVH.h"
#include "renderer/geometry/EmbreeAccel.h"
#include "renderer/geometry/LargePages.h"
#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/geometry/RadixSort.h"
#include "renderer/geometry/RayMesh.h"
#include "bench/renderer/geometry/RayCastingScenes.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/AlignedArray.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <pmmintrin.h>
#include <random>
#include <sys/mman.h>
#include <vector>
#include <xmmintrin.h>

namespace
{

using namespace raycast;

struct Fixture
{
    std::unique_ptr<RayMesh> mesh;
    std::unique_ptr<js::BVH> bvh;
    RTCScene bare = nullptr;
};

// kind 0: the Cornell box in one mesh; 1: the big mesh; 2: the box's walls alone.
Fixture* makeFixture(int kind)
{
    Fixture* f = new Fixture;
    f->mesh = kind == 1 ? bigMesh() : kind == 2 ? cornellWalls() : cornellBox();
    TaskManager tm((size_t)-1);
    BufferedPrintOutput print;
    f->mesh->build("", *reinterpret_cast<const RendererSettings*>(&print), print, false, tm);
    f->bvh.reset(new js::BVH(f->mesh.get()));
    f->bvh->build(print, false, tm);

    f->bare = newBareEmbreeScene(*f->mesh);
    return f;
}

Fixture& fixture(int kind)
{
    static Fixture* small_f = makeFixture(0);
    static Fixture* big_f = makeFixture(1);
    static Fixture* walls_f = makeFixture(2);
    return kind == 1 ? *big_f : kind == 2 ? *walls_f : *small_f;
}

const std::vector<Ray>& rays(bool coherent)
{
    static const std::vector<Ray> inc = incoherentRays();
    static const std::vector<Ray> coh = coherentRays();
    return coherent ? coh : inc;
}

enum Tracer
{
    BARE_EMBREE,
    EMBREE_ACCEL,
    OWN_BVH
};

// range(0): 0 Cornell box, 1 big mesh, 2 the box's walls alone (10 triangles, which EmbreeAccel
// tests directly); range(1): 0 incoherent, 1 coherent.
template <Tracer TRACER> void BM_Trace(benchmark::State& state)
{
    setFTZ();
    const Fixture& f = fixture((int)state.range(0));
    const std::vector<Ray>& rs = rays(state.range(1) != 0);
    ThreadContext context;
    // Each thread takes its own slice of the rays.
    const size_t slice = rs.size() / state.threads();
    const size_t begin = slice * state.thread_index();
    size_t i = begin;
    double sum = 0;
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    for (auto _ : state)
    {
        const Ray& ray = rs[i];
        if (++i == begin + slice)
            i = begin;
        if (TRACER == BARE_EMBREE)
        {
            sum += traceBareEmbree(f.bare, ctx, ray);
        }
        else
        {
            HitInfo hit;
            sum += TRACER == EMBREE_ACCEL ? f.mesh->traceRay(ray, context, hit, 1e30)
                                          : f.bvh->traceRay(ray, context, hit, 1e30);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void traceArgs(benchmark::internal::Benchmark* b)
{
    for (int mesh : {0, 1, 2})
        for (int coherent : {0, 1})
            b->Args({mesh, coherent});
    b->ArgNames({"mesh", "coherent"})->Threads(1)->Threads(8)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_Trace, BARE_EMBREE)->Apply(traceArgs);
BENCHMARK_TEMPLATE(BM_Trace, EMBREE_ACCEL)->Apply(traceArgs);
BENCHMARK_TEMPLATE(BM_Trace, OWN_BVH)->Apply(traceArgs);

// js::BVH::build (builder and conversion) of the big mesh on range(0) workers.
void bvhBuild(benchmark::State& state)
{
    setFTZ();
    const Fixture& f = fixture(true);
    TaskManager tm((size_t)state.range(0));
    BufferedPrintOutput print;
    for (auto _ : state)
    {
        js::BVH bvh(f.mesh.get());
        bvh.build(print, false, tm);
        benchmark::DoNotOptimize(bvh.getNodes().size());
    }
}

// Embree's own build of the big mesh (scene commit).
void embreeCommit(benchmark::State& state)
{
    setFTZ();
    const Fixture& f = fixture(true);
    TaskManager tm(1);
    BufferedPrintOutput print;
    for (auto _ : state)
    {
        EmbreeAccel accel(f.mesh.get());
        accel.build(print, false, tm);
        benchmark::DoNotOptimize(accel.getMemoryUsage());
    }
}

// Builds take a few hundred megabytes of fresh memory each. Where first touching a page is
// dear (a virtual machine that maps guest pages lazily), that cost can outweigh the build
// itself; this gives its price per megabyte on the machine at hand.
void BM_FreshPages(benchmark::State& state)
{
    const size_t bytes = 64u << 20;
    for (auto _ : state)
    {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
        {
            state.SkipWithError("mmap failed");
            break;
        }
        for (size_t i = 0; i < bytes; i += 4096)
            static_cast<volatile char*>(p)[i] = 1;
        munmap(p, bytes);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_FreshPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BVHBuild(benchmark::State& state) { bvhBuild(state); }
BENCHMARK(BM_BVHBuild)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbreeCommit(benchmark::State& state) { embreeCommit(state); }
BENCHMARK(BM_EmbreeCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three radix passes over 2^20 centroid items on range(0) workers.
void BM_CentroidSort(benchmark::State& state)
{
    setFTZ();
    const size_t n = 1 << 20;
    std::vector<Sort::CenterItem> items(n);
    // The builder sorts in arrays on large pages; so does this.
    AlignedArray<Sort::CenterItem, 64> a, tmp;
    for (AlignedArray<Sort::CenterItem, 64>* arr : {&a, &tmp})
    {
        arr->reserve(n);
        adviseLargePages(arr->data(), n * sizeof(Sort::CenterItem));
        arr->resize(n);
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-10.f, 10.f);
    for (size_t i = 0; i < n; ++i)
        items[i] = {(uint32_t)i, u(rng)};
    std::vector<uint64_t> hist(Sort::HISTOGRAM_STRIDE * Sort::NUM_BLOCKS);
    TaskManager tm((size_t)state.range(0));
    typedef Sort::CenterItemKey K;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::memcpy(static_cast<void*>(a.data()), items.data(), n * sizeof(Sort::CenterItem));
        state.ResumeTiming();
        Sort::radixSortPass<Sort::CenterItem, Sort::Bits0<K>>(tm, a.data(), tmp.data(), n, hist.data());
        Sort::radixSortPass<Sort::CenterItem, Sort::Bits1<K>>(tm, tmp.data(), a.data(), n, hist.data());
        Sort::radixSortPass<Sort::CenterItem, Sort::Bits2<K>>(tm, a.data(), tmp.data(), n, hist.data());
        benchmark::DoNotOptimize(tmp.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CentroidSort)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace
{

// The same builds with the allocator keeping freed memory mapped, so that each iteration reuses
// the pages of the one before instead of faulting in fresh ones: the build's own work. The
// setting stays for the rest of the process, so these come last.
void keepFreedMemory()
{
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        return true;
    }();
    (void)done;
}

void BM_BVHBuildKeptHeap(benchmark::State& state)
{
    keepFreedMemory();
    bvhBuild(state);
}
BENCHMARK(BM_BVHBuildKeptHeap)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EmbreeCommitKeptHeap(benchmark::State& state)
{
    keepFreedMemory();
    embreeCommit(state);
}
BENCHMARK(BM_EmbreeCommitKeptHeap)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
