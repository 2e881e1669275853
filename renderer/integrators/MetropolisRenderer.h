#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/MersenneTwister.h"
#include "foundation/RefPtr.h"
#include "renderer/film/SplatBuffer.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/integrators/PathBuilder.h"
#include "renderer/integrators/PathTraceRenderer.h"
#include "renderer/integrators/PerThreadRenderer.h"
#include "renderer/base/PrimarySampleVector.h"

#include <cstdint>
#include <memory>
#include <string>

class MasterBuffer;
class RendererSettings;
class SobolBatchGenerator;
class ThreadContext;
class World;

// BidirPathTracer when the settings' "bidirectional" is set, else MLTPathTracer.
RefPtr<PathBuilder> makeMetropolisPathBuilder(ThreadContext& thread_context, const World& world,
                                              MersenneTwister& rng,
                                              const RendererSettings& settings);

// The per-thread renderer that explores path space with a Markov chain over primary sample
// vectors. A large step draws a fresh vector from the pool's shuffled and shifted Sobol points, a
// small step perturbs every used coordinate of the current vector, and a proposal is accepted
// with probability min(1, I_proposed / I_current), I being the largest 0.1 X + 0.8 Y + 0.1 Z of a
// path's splats. Both paths are splatted with their expected-value weights, normalised by the
// mean importance of all large steps, so that one iteration estimates what one plain sample
// does. The chain starts after a bootstrap of plain, unweighted large-step samples.
//
// No splat of a counted sample is ever held back past the end of a pass: the weight the current
// path has gathered so far is splatted (and reset) at the end of every pass and when the chain
// abandons the path, and the batch is flushed at the end of every pass. Restart and destruction
// therefore have nothing to flush. Splatting a gathered weight early changes nothing but the
// number of splats, since the path's splats are linear in it.
//
// Every search for a path of positive importance is capped: when it fails (a black scene, or one
// whose light no path finds) the chain stays in bootstrap, where every iteration is one plain
// large-step sample, splatted and counted, until one of them has a positive importance and
// becomes the current path. A pass therefore ends in bounded time in any scene.
class MetropolisRenderer : public PerThreadRenderer
{
public:
    static constexpr uint32_t SPLAT_BATCH_SIZE = 2048;
    static constexpr uint32_t LARGE_STEP_DIMS = 64;
    static constexpr uint32_t BLOCK_SIZE = static_cast<uint32_t>(SamplePool::MLT_BLOCK_SIZE);
    static constexpr int32_t BOOTSTRAP_COUNT = 256000;
    static constexpr int32_t BIDIRECTIONAL_BOOTSTRAP_COUNT = 128000;
    // The most large steps one search for a path of positive importance makes.
    static constexpr uint32_t MAX_SEARCH_STEPS = 1000000;

    // The builder comes from makeMetropolisPathBuilder. May throw what the builder's
    // construction throws.
    MetropolisRenderer(ThreadContext& thread_context, const World& world, int32_t seed,
                       const RendererSettings& settings, MasterBuffer& film, SamplePool& pool);
    // The builder comes from make_builder instead, with the same arguments.
    MetropolisRenderer(ThreadContext& thread_context, const World& world, int32_t seed,
                       const RendererSettings& settings, MasterBuffer& film, SamplePool& pool,
                       const PathBuilderFactory& make_builder);
    ~MetropolisRenderer() override;

    // Runs sample_count iterations of the chain and returns sample_count; every splat reaches
    // the film before the return. When the builder throws, the splats of the unfinished pass
    // still in the batch are dropped (its samples are never counted) and the exception passes
    // on.
    uint32_t renderPass(Splatter& splatter, uint32_t sample_count, bool flush_at_end,
                        PrintOutput& log) override;
    // Discards the chain and returns to bootstrap; the builder re-reads its per-render data.
    void restart() override;
    std::string getStatsString(double elapsed_time, double total_samples) override;
    void resetStats() override {}
    void setMaxContribution(float max_contribution) override;
    void setRealtime(bool realtime) override;
    void fullReset() override {}

    // Fills v from the next point of the reserved Sobol block, builds its path and returns the
    // total importance of all large steps so far.
    double largeStep(PrimarySampleVector& v);
    // Perturbs every used value of from into to and builds to's path.
    void smallStep(const PrimarySampleVector& from, PrimarySampleVector& to);

    // The importance of a path: the largest 0.1 c0 + 0.8 c1 + 0.1 c2 of its splats, 0 for none,
    // and 0 when that is not finite.
    static float importance(const SplatList& splats);

    // Whether the chain has a current path (the bootstrap is over and a path of positive
    // importance was found).
    bool isChainRunning() const { return chain_running; }
    const PrimarySampleVector& getCurrent() const { return *current; }
    uint64_t getLargeSteps() const { return large_steps; }
    double getTotalImportance() const { return total_importance; }
    int32_t getBootstrapCount() const { return bootstrap_count; }
    // For tests and benchmarks of small renders, where the full bootstrap would dwarf the rest;
    // takes effect from the next large step.
    void setBootstrapCount(int32_t count) { bootstrap_count = count > 0 ? count : 0; }
    PathBuilder& getPathBuilder() { return *path_builder; }

private:
    // Large steps into current until one has a positive importance, at most MAX_SEARCH_STEPS.
    bool findCurrentPath();
    // Appends current's splats scaled by the weight it has gathered, and forgets that weight.
    void splatOwedWeight(Splatter& splatter);
    void appendScaled(const SplatList& splats, double weight, Splatter& splatter);
    void appendUnweighted(const SplatList& splats, Splatter& splatter);
    // The unit random number of the chain's decisions.
    double uniform() { return rng.genrandInt32() * (1.0 / 4294967296.0); }

    double total_importance;
    uint64_t large_steps;
    double current_weight;
    PrimarySampleVector* current;
    PrimarySampleVector* proposed;
    PrimarySampleVector vectors[2];
    int32_t rejection_run;
    int32_t max_rejections;
    // Bootstrap over and a current path of positive importance: the Metropolis phase.
    bool chain_running;

    // Members are destroyed in reverse: the builder, which holds the generator by reference, goes
    // first.
    MersenneTwister rng;
    SplatBuffer splat_batch;
    const World* world;
    SamplePool* pool;
    const RendererSettings* settings;
    std::unique_ptr<SobolBatchGenerator> sobol;
    uint32_t block_start;
    uint32_t index_in_block;
    AlignedArray<uint32_t, 64> points;
    AlignedArray<uint32_t, 64> offsets;
    float s1, s2, k;
    int32_t bootstrap_count;
    RefPtr<PathBuilder> path_builder;
};
