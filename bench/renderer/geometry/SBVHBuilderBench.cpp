// The spatial-split builder against the sweep builder on the same 2^20-triangle mesh.
#include "renderer/geometry/NonBinningBVHBuilder.h"
#include "renderer/geometry/SBVHBuilder.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

// A bumpy height field of 2 * 724^2 = 1,048,352 triangles, with every 64th triangle stretched
// across the field so that spatial splits have work to do.
struct SBVHBenchInput
{
    // One box for each triangle, while verts holds three vertices for each, so triangle k owns
    // verts[3k] to verts[3k + 2]. Both builders are given the box count as the triangle count.
    std::vector<AABBox> boxes;
    std::vector<Vec4f> verts;
};

// Built on the first call and never freed, so every run shares the same mesh. The benchmark calls
// it before its loop, which keeps the generation out of the timing.
const SBVHBenchInput& sbvhBenchInput()
{
    static SBVHBenchInput* input = [] {
        SBVHBenchInput* in = new SBVHBenchInput;
        constexpr int n = 724;
        // Maps grid indices 0 to n onto -1 to 1 in x and z. Neighbouring triangles evaluate the
        // same i and j, so their shared corners match.
        auto point = [](int i, int j) {
            const float x = -1 + 2.f * i / n, z = -1 + 2.f * j / n;
            const float y = 1 + 0.5f * std::sin(9 * x) * std::cos(7 * z) + 0.2f * std::sin(40 * x * z);
            return Vec4f(x, y, z, 1.f);
        };
        int count = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (int t = 0; t < 2; ++t)
                {
                    Vec4f p[3] = {point(i, j), t == 0 ? point(i + 1, j) : point(i + 1, j + 1),
                                  t == 0 ? point(i + 1, j + 1) : point(i, j + 1)};
                    // Swaps the last corner for the grid point mirrored through the centre of the
                    // field. At count 64, i is 31 and j is 0, so the corner moves to point(693,
                    // 724), almost at the opposite corner. Cells near the centre are stretched
                    // little.
                    if (++count % 64 == 0)
                        p[2] = point(n - i, n - j);
                    AABBox b = AABBox::emptyAABBox();
                    for (const Vec4f& v : p)
                    {
                        in->verts.push_back(v);
                        b.enlargeToHoldPoint(v);
                    }
                    // Pushed after the stretching, so the box encloses the triangle as it was
                    // stored.
                    in->boxes.push_back(b);
                }
        return in;
    }();
    return *input;
}

// range(0): 0 the sweep builder (4, 31, 4.0), 1 the spatial-split builder (4, 31, 1.0);
// range(1): workers.
void BM_MeshBuilder(benchmark::State& state)
{
    const SBVHBenchInput& in = sbvhBenchInput();
    TaskManager tm((size_t)state.range(1));
    BufferedPrintOutput print;
    size_t nodes = 0;
    for (auto _ : state)
    {
        // Declared inside the loop so that each build starts from an empty array; its release is
        // timed too.
        AlignedArray<ResultNode, 64> result;
        if (state.range(0) == 0)
        {
            NonBinningBVHBuilder builder(4, 31, in.boxes.data(), (int)in.boxes.size(), 4.f);
            builder.build(tm, print, false, result);
        }
        else
        {
            // Unlike the sweep builder, this one also takes the vertices, since a spatial split
            // has to cut the triangles themselves and not just their boxes.
            SBVHBuilder builder(4, 31, in.boxes.data(), in.verts.data(), (int)in.boxes.size(), 1.f);
            builder.build(tm, print, false, result);
        }
        nodes = result.size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["nodes"] = (double)nodes;
}
// Wall-clock time is used because the work is spread over the task manager's threads, whose CPU
// time the main thread's clock would not show.
BENCHMARK(BM_MeshBuilder)
    ->ArgNames({"sbvh", "workers"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
