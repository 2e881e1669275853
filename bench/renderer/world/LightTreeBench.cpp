// Light selection through the light tree over 10^4 emitters.
#include "renderer/base/SampleSource.h"
#include "renderer/world/LightTree.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

const LightTree& lightTreeOfTenThousand()
{
    // Built once for both benchmarks; when several threads arrive together, one builds and the
    // rest wait. It is never deleted and so stays valid until the process ends.
    static LightTree* tree = [] {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> pos(-10.f, 10.f), size(0.01f, 1.f),
            power(0.1f, 10.f), u(-1.f, 1.f);
        std::vector<LightTreeEmitter> emitters;
        for (int i = 0; i < 10000; ++i)
        {
            LightTreeEmitter e;
            const Vec4f lo(pos(rng), pos(rng), pos(rng), 1.f);
            // Each extent is positive, between 0.01 and 1, so the upper corner lies above the
            // lower one on every axis.
            e.world_aabb = AABBox(lo, Vec4f(lo.x[0] + size(rng), lo.x[1] + size(rng),
                                            lo.x[2] + size(rng), 1.f));
            e.power = power(rng);
            // True for about one emitter in three; the normal is filled in either way.
            e.has_normal = rng() % 3 == 0;
            const float x = u(rng), y = u(rng), z = u(rng);
            const float l = std::sqrt(x * x + y * y + z * z);
            e.normal = Vec4f(x / l, y / l, z / l, 0.f);
            emitters.push_back(e);
        }
        LightTree* t = new LightTree;
        // The task manager, the output and the emitter list are locals that end with this
        // initialiser, while the tree lives on, so the tree must not keep references to them.
        TaskManager tm(1);
        BufferedPrintOutput print;
        t->build(tm, emitters, print);
        return t;
    }();
    return *tree;
}

// Returns 1024 points and appends one unit normal for each. The two lists are paired by index, so
// normals must arrive empty. The points span -12 to 12, a little beyond the lights' lower corners
// at -10 to 10, so some lie outside the lit region.
std::vector<Vec4f> shadingPoints(std::vector<Vec4f>& normals)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-12.f, 12.f), u(-1.f, 1.f);
    std::vector<Vec4f> points;
    for (int i = 0; i < 1024; ++i)
    {
        points.push_back(Vec4f(pos(rng), pos(rng), pos(rng), 1.f));
        const float x = u(rng), y = u(rng), z = u(rng);
        const float l = std::sqrt(x * x + y * y + z * z);
        normals.push_back(Vec4f(x / l, y / l, z / l, 0.f));
    }
    return points;
}

void BM_LightTreeSampleLight(benchmark::State& state)
{
    const LightTree& tree = lightTreeOfTenThousand();
    std::vector<Vec4f> normals;
    const std::vector<Vec4f> points = shadingPoints(normals);
    // Local to the function, so each thread has its own generator and sample source, and nothing
    // but the tree is shared. The source stores a pointer to rng, which must outlive it.
    MersenneTwister rng(1);
    SampleSource source;
    source.rng = &rng;
    size_t i = 0;
    int sum = 0;
    for (auto _ : state)
    {
        float prob;
        sum += tree.sampleLight(points[i], normals[i], false, source, prob);
        i = (i + 1) & 1023;
    }
    // The running sum makes each returned index count, so no call can be dropped.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LightTreeSampleLight)->Threads(1)->Threads(8)->UseRealTime();

void BM_LightTreeLightPDF(benchmark::State& state)
{
    const LightTree& tree = lightTreeOfTenThousand();
    std::vector<Vec4f> normals;
    const std::vector<Vec4f> points = shadingPoints(normals);
    size_t i = 0;
    float sum = 0;
    for (auto _ : state)
    {
        // Points repeat every 1024 calls and emitters every 10,000, so a pairing recurs only after
        // 640,000 calls. The 10,000 must match the number of emitters in the tree.
        sum += tree.lightPDF(points[i & 1023], normals[i & 1023], false, (int32_t)(i % 10000));
        ++i;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LightTreeLightPDF)->UseRealTime();

} // namespace
