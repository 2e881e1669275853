// Ray casting through the mesh trees: bare Embree, EmbreeAccel through RayMesh, and js::BVH, on
// the same meshes and rays; the own builder and its centroid sort.
//
// The bare-Embree reference makes its scene with the same flags and quality as EmbreeAccel; it is
// the one place outside EmbreeAccel that uses Embree directly, as a yardstick only.
#include "renderer/geometry/BVH.h"
#include "renderer/geometry/EmbreeAccel.h"
#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/geometry/RadixSort.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/world/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <malloc.h>
#include <memory>
#include <pmmintrin.h>
#include <random>
#include <sys/mman.h>
#include <vector>
#include <xmmintrin.h>

namespace
{

void setFTZ()
{
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

struct V3
{
    float x, y, z;
};

void addQuad(RayMesh& mesh, V3 a, V3 b, V3 c, V3 d)
{
    const uint32_t base = (uint32_t)mesh.vertices.size();
    for (const V3& p : {a, b, c, d})
        mesh.vertices.push_back(RayMeshVertex(Vec3f(p.x, p.y, p.z), Vec3f(0, 1, 0)));
    const uint32_t tris[2][3] = {{base, base + 1, base + 2}, {base, base + 2, base + 3}};
    for (const auto& t : tris)
    {
        RayMeshTriangle tri;
        for (int k = 0; k < 3; ++k)
            tri.vertex_indices[k] = t[k], tri.uv_indices[k] = 0;
        tri.inv_cross_magnitude = 1.f;
        tri.tri_mat_index = 0;
        mesh.triangles.push_back(tri);
    }
}

// A box standing on its four floor corners (in order around it), of height h.
void addBlock(RayMesh& mesh, const float (*c)[2], float h)
{
    for (int i = 0; i < 4; ++i)
    {
        const float* p = c[i];
        const float* q = c[(i + 1) % 4];
        addQuad(mesh, {p[0], 0, p[1]}, {q[0], 0, q[1]}, {q[0], h, q[1]}, {p[0], h, p[1]});
    }
    addQuad(mesh, {c[0][0], h, c[0][1]}, {c[1][0], h, c[1][1]}, {c[2][0], h, c[2][1]},
            {c[3][0], h, c[3][1]});
}

std::unique_ptr<RayMesh> cornellBox()
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("cornell", false, 0, true, true, 4.0, 0.0, 0.0));
    addQuad(*mesh, {-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1});   // floor
    addQuad(*mesh, {-1, 2, -1}, {-1, 2, 1}, {1, 2, 1}, {1, 2, -1});   // ceiling
    addQuad(*mesh, {-1, 0, -1}, {-1, 2, -1}, {1, 2, -1}, {1, 0, -1}); // back
    addQuad(*mesh, {-1, 0, -1}, {-1, 0, 1}, {-1, 2, 1}, {-1, 2, -1}); // left
    addQuad(*mesh, {1, 0, -1}, {1, 2, -1}, {1, 2, 1}, {1, 0, 1});     // right
    const float short_box[4][2] = {{-0.0461f, 0.5730f}, {0.5330f, 0.7461f}, {0.7033f, 0.1762f},
                                   {0.1243f, 0.0031f}};
    const float tall_box[4][2] = {{-0.7204f, -0.4739f}, {-0.5240f, 0.0906f}, {0.0496f, -0.1089f},
                                  {-0.1469f, -0.6735f}};
    addBlock(*mesh, short_box, 0.6f);
    addBlock(*mesh, tall_box, 1.2f);
    addQuad(*mesh, {-0.24f, 1.98f, -0.22f}, {0.23f, 1.98f, -0.22f}, {0.23f, 1.98f, 0.16f},
            {-0.24f, 1.98f, 0.16f}); // light
    return mesh;
}

// A bumpy height field of 2 * 725^2 = 1,051,250 triangles over x, z in [-1, 1], y in [0, 2].
std::unique_ptr<RayMesh> bigMesh()
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("big", false, 0, true, true, 4.0, 0.0, 0.0));
    const int n = 725;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            const float x = -1 + 2.f * i / n, z = -1 + 2.f * j / n;
            const float y = 1 + 0.5f * std::sin(9 * x) * std::cos(7 * z) + 0.2f * std::sin(40 * x * z);
            mesh->vertices.push_back(RayMeshVertex(Vec3f(x, y, z), Vec3f(0, 1, 0)));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            const uint32_t tris[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : tris)
            {
                RayMeshTriangle tri;
                for (int k = 0; k < 3; ++k)
                    tri.vertex_indices[k] = t[k], tri.uv_indices[k] = 0;
                tri.inv_cross_magnitude = 1.f;
                tri.tri_mat_index = 0;
                mesh->triangles.push_back(tri);
            }
        }
    return mesh;
}

const size_t NUM_RAYS = 1 << 20;

std::vector<Ray> incoherentRays()
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<Ray> rays;
    rays.reserve(NUM_RAYS);
    while (rays.size() < NUM_RAYS)
    {
        const float dx = u(rng), dy = u(rng), dz = u(rng);
        const float l2 = dx * dx + dy * dy + dz * dz;
        if (l2 > 1 || l2 < 1e-4f)
            continue;
        const float l = std::sqrt(l2);
        rays.push_back(Ray(Vec4f(0.95f * u(rng), 1 + 0.95f * u(rng), 0.95f * u(rng), 1.f),
                           Vec4f(dx / l, dy / l, dz / l, 0.f), 0.f));
    }
    return rays;
}

std::vector<Ray> coherentRays()
{
    const int res = 1024;
    const float tan_half = std::tan(19.5f * 3.14159265f / 180 / 2);
    std::vector<Ray> rays;
    rays.reserve(NUM_RAYS);
    for (int y = 0; y < res; ++y)
        for (int x = 0; x < res; ++x)
        {
            const float sx = ((x + 0.5f) / res * 2 - 1) * tan_half;
            const float sy = (1 - (y + 0.5f) / res * 2) * tan_half;
            const float l = std::sqrt(sx * sx + sy * sy + 1);
            rays.push_back(Ray(Vec4f(0, 1, 6.8f, 1), Vec4f(sx / l, sy / l, -1 / l, 0.f), 0.f));
        }
    return rays;
}

struct Fixture
{
    std::unique_ptr<RayMesh> mesh;
    std::unique_ptr<js::BVH> bvh;
    RTCScene bare = nullptr;
};

Fixture* makeFixture(bool big)
{
    Fixture* f = new Fixture;
    f->mesh = big ? bigMesh() : cornellBox();
    TaskManager tm((size_t)-1);
    BufferedPrintOutput print;
    f->mesh->build("", *reinterpret_cast<const RendererSettings*>(&print), print, false, tm);
    f->bvh.reset(new js::BVH(f->mesh.get()));
    f->bvh->build(print, false, tm);

    RTCDevice device = EmbreeAccel::getDevice();
    f->bare = rtcNewScene(device);
    rtcSetSceneFlags(f->bare, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(f->bare, RTC_BUILD_QUALITY_MEDIUM);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               f->mesh->vertices.data(), 0, sizeof(RayMeshVertex),
                               f->mesh->vertices.size());
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               f->mesh->triangles.data(), 0, sizeof(RayMeshTriangle),
                               f->mesh->triangles.size());
    rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_MEDIUM);
    rtcCommitGeometry(g);
    rtcAttachGeometry(f->bare, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(f->bare);
    return f;
}

Fixture& fixture(bool big)
{
    static Fixture* small_f = makeFixture(false);
    static Fixture* big_f = makeFixture(true);
    return big ? *big_f : *small_f;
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

// range(0): 0 Cornell box, 1 big mesh; range(1): 0 incoherent, 1 coherent.
template <Tracer TRACER> void BM_Trace(benchmark::State& state)
{
    setFTZ();
    const Fixture& f = fixture(state.range(0) != 0);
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
            RTCRayHit rh;
            rh.ray.org_x = ray.origin.x[0], rh.ray.org_y = ray.origin.x[1], rh.ray.org_z = ray.origin.x[2];
            rh.ray.dir_x = ray.unit_dir.x[0], rh.ray.dir_y = ray.unit_dir.x[1], rh.ray.dir_z = ray.unit_dir.x[2];
            rh.ray.tnear = ray.min_t;
            rh.ray.tfar = 1e30f;
            rh.ray.time = 0, rh.ray.mask = ~0u, rh.ray.id = 0, rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(f.bare, &ctx, &rh);
            sum += rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.0 : rh.ray.tfar;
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
    for (int mesh : {0, 1})
        for (int coherent : {0, 1})
            b->Args({mesh, coherent});
    b->ArgNames({"big", "coherent"})->Threads(1)->Threads(8)->UseRealTime();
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
    std::vector<Sort::CenterItem> items(n), a(n), tmp(n);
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
        a = items;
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
