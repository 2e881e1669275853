// The Cornell box through the Metropolis renderer after its bootstrap, with the unidirectional
// (argument 0) and the bidirectional (argument 1) tracer, on 1 and 8 threads: samples per second,
// and the chain's overhead per iteration (large and small steps, acceptance, weights, splat
// scaling and batching) as a share of the time the builder spends building the paths.
#include "bench/renderer/integrators/CornellRenderSupport.h"
#include "renderer/film/Splatters.h"
#include "renderer/integrators/MetropolisRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{

// The chosen builder, with the time spent in its buildPath summed.
class TimedBuilder : public PathBuilder
{
public:
    explicit TimedBuilder(RefPtr<PathBuilder> inner_) : inner(std::move(inner_)) {}

    void buildPath(const float* samples, int32_t count, PrimarySampleVector* vector,
                   SplatList& out) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        inner->buildPath(samples, count, vector, out);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::string getStatsString(double a, double b) override { return inner->getStatsString(a, b); }
    void resetStats() override { inner->resetStats(); }
    void prepare() override { inner->prepare(); }
    void setMaxContribution(float v) override { inner->setMaxContribution(v); }
    void setRealtime(bool r) override { inner->setRealtime(r); }

    RefPtr<PathBuilder> inner;
    double seconds = 0.0;
};

void BM_CornellBoxMetropolis(benchmark::State& state)
{
    cornellbench::CornellRender& c = cornellbench::cornellRender();
    Splatter* splatter = c.settings.splatter.getPointer();
    RendererSettings settings = c.settings;
    settings.metropolis = true;
    settings.bidirectional = state.range(0) != 0;

    ThreadContext context;
    RefPtr<TimedBuilder> timed;
    MetropolisRenderer renderer(
        context, c.world, 1 + state.thread_index(), settings, *c.film, *c.pool,
        [&timed](ThreadContext& tc, const World& w, MersenneTwister& rng,
                 const RendererSettings& s)
        {
            timed = new TimedBuilder(makeMetropolisPathBuilder(tc, w, rng, s));
            return RefPtr<PathBuilder>(timed.getPointer());
        });
    // A short bootstrap, then warm-up passes of the chain.
    renderer.setBootstrapCount(4096);
    BufferedPrintOutput log;
    for (int i = 0; i < 8; ++i)
        renderer.renderPass(*splatter, 1024, true, log);

    uint64_t samples = 0;
    double seconds = 0.0;
    const double built_before = timed->seconds;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        samples += renderer.renderPass(*splatter, 1024, true, log);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double built = timed->seconds - built_before;
    using benchmark::Counter;
    state.counters["samples/s"] = Counter((double)samples, Counter::kIsRate);
    state.counters["chain_overhead"] = Counter((seconds - built) / built, Counter::kAvgThreads);
    state.SetLabel(settings.bidirectional ? "bidirectional" : "unidirectional");
}
BENCHMARK(BM_CornellBoxMetropolis)
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace
