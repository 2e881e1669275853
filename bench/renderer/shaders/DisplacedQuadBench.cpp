// The displaced quad: the grid build of a 100 x 100 quad with a noise height, the camera 10
// units above its middle, and traceRay of rays from the camera to points of the quad, for a
// constant height and the noise height. A build prints its progress lines.
#include "renderer/base/ThreadContext.h"
#include "renderer/shaders/DisplacedQuad.h"

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

// Heights 2 noise01(p / 10); the bounds of a rectangle are its middle's height give or take a
// slope of 0.3 times half its diagonal.
const char* const kNoiseShader = "def h(vec2 p) float : 2.0 * noise01(p * 0.1)\n"
                                 "def evalDisplacement(opaque env, vec2 p) float : h(p)\n"
                                 "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 :\n"
                                 "\tlet\n"
                                 "\t\tc = h((lo + hi) * 0.5)\n"
                                 "\t\tr = 0.3 * 0.5 * 1.4143 * max(x(hi) - x(lo), y(hi) - y(lo))\n"
                                 "\tin\n"
                                 "\t\tvec2(c - r, c + r)\n";

const char* const kConstantShader =
    "def evalDisplacement(opaque env, vec2 p) float : 1.0\n"
    "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 : vec2(1.0, 1.0)\n";

RefPtr<DisplacedQuad> makeQuad(const char* shader)
{
    static std::vector<Vestra::Reference<Vestra::ShaderInfo>> kept;
    kept.push_back(new Vestra::ShaderInfo(
        Vestra::Vector<Vestra::Reference<Vestra::ShaderParam>>(), Vestra::Vector<Vestra::String>(),
        Vestra::Vector<Vestra::Texture>(), Vestra::String(shader)));
    return new DisplacedQuad(*kept.back(), PlatformUtils::getResourceDirectoryPath(), 100.f, 100.f);
}

// The camera 10 units above the quad's middle.
Matrix4f objectToCamera()
{
    Matrix4f m = Matrix4f::identity();
    m.e[12] = -50.f;
    m.e[13] = -50.f;
    m.e[14] = -10.f;
    return m;
}

void buildGrid(DisplacedQuad& quad)
{
    TaskManager tasks(0);
    StandardPrintOutput print;
    quad.subdivideAndDisplace(tasks, nullptr, 0, objectToCamera(), {}, 0.0, {}, print, false,
                              nullptr);
}

void BM_DisplacedQuadGridBuild(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        RefPtr<DisplacedQuad> quad = makeQuad(kNoiseShader);
        state.ResumeTiming();
        buildGrid(*quad);
        state.counters["nodes"] = (double)quad->getGrid().nodes.size();
        state.PauseTiming();
        quad = RefPtr<DisplacedQuad>();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DisplacedQuadGridBuild)->Iterations(3)->Unit(benchmark::kMillisecond);

// Rays from the camera (50, 50, 10) to points spread over the quad.
std::vector<Ray> cameraRays()
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.f, 100.f);
    std::vector<Ray> rays;
    for (int i = 0; i < 4096; ++i)
    {
        const float dx = u(rng) - 50.f, dy = u(rng) - 50.f, dz = -10.f;
        const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        rays.push_back(
            Ray(Vec4f(50.f, 50.f, 10.f, 1.f), Vec4f(dx / len, dy / len, dz / len, 0.f), 0.f));
    }
    return rays;
}

RefPtr<DisplacedQuad> builtQuad(const char* shader)
{
    RefPtr<DisplacedQuad> quad = makeQuad(shader);
    buildGrid(*quad);
    return quad;
}

void traceRays(benchmark::State& state, const DisplacedQuad& quad)
{
    static const std::vector<Ray> rays = cameraRays();
    ThreadContext tc;
    size_t k = (size_t)state.thread_index() * 97, hits = 0;
    for (auto _ : state)
    {
        HitInfo hit;
        const double t = quad.traceRay(rays[k++ & 4095], tc, hit, 1e30);
        hits += t >= 0.0 ? 1 : 0;
        benchmark::DoNotOptimize(t);
    }
    // An iteration is one ray on one thread. The real time per iteration is the wall time over
    // the rays of all threads, so a thread's rays per second are the inverse of the CPU time per
    // iteration, or of the real time times the number of threads.
    state.counters["hit fraction"] = benchmark::Counter((double)hits / (double)state.iterations(),
                                                        benchmark::Counter::kAvgThreads);
}

void BM_DisplacedQuadTraceConstant(benchmark::State& state)
{
    static const RefPtr<DisplacedQuad> quad = builtQuad(kConstantShader);
    traceRays(state, *quad);
}
BENCHMARK(BM_DisplacedQuadTraceConstant)->ThreadRange(1, 8)->UseRealTime();

void BM_DisplacedQuadTraceNoise(benchmark::State& state)
{
    static const RefPtr<DisplacedQuad> quad = builtQuad(kNoiseShader);
    traceRays(state, *quad);
}
BENCHMARK(BM_DisplacedQuadTraceNoise)->ThreadRange(1, 8)->UseRealTime();

} // namespace
