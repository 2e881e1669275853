#pragma once

#include "foundation/MersenneTwister.h"
#include "foundation/RefPtr.h"
#include "renderer/film/SplatBuffer.h"
#include "renderer/integrators/PathBuilder.h"
#include "renderer/integrators/PerThreadRenderer.h"
#include "renderer/integrators/PerThreadSampleGenerator.h"
#include "renderer/base/PrimarySampleVector.h"

#include <cstdint>
#include <functional>
#include <string>

class MasterBuffer;
class RendererSettings;
class SamplePool;
class ThreadContext;
class World;

// The path builders a path-trace renderer can drive, in the order in which the settings' switches
// take precedence.
enum class PathBuilderKind
{
    MaterialID,    // "material_id_tracer"
    ShadowPass,    // "shadow_pass"
    Depth,         // "depth_pass"
    Bidirectional, // "bidirectional"
    Unidirectional // none of the above
};

// The first of material_id_tracer, shadow_pass, depth_pass and bidirectional that is set, else the
// unidirectional tracer.
PathBuilderKind choosePathBuilderKind(const RendererSettings& settings);

// Makes a render thread's path builder; the builder keeps references to all four arguments.
using PathBuilderFactory =
    std::function<RefPtr<PathBuilder>(ThreadContext& thread_context, const World& world,
                                      MersenneTwister& rng, const RendererSettings& settings)>;

// The builder of choosePathBuilderKind: MaterialIDTracer, ShadowPassTracer, DepthTracer or
// MLTPathTracer. Throws Vestra::Exception "Bidirectional path tracing is not supported yet." for
// the bidirectional tracer, which this build does not have yet.
RefPtr<PathBuilder> makePathBuilder(ThreadContext& thread_context, const World& world,
                                    MersenneTwister& rng, const RendererSettings& settings);

// The plain per-thread renderer: one quasi-random 32-dimensional sample vector per path, one path
// per sample, splats batched into the shared film.
//
// Every pass ends with a flush of the batch, whatever flush_at_end says: the render thread counts
// a pass's samples as soon as the pass returns, so splats kept back in the batch would belong to
// counted samples and be lost at a restart or a stop, leaving the film darker than its sample
// count says. Between passes the batch is therefore empty, and restart and destruction have
// nothing to flush.
class PathTraceRenderer : public PerThreadRenderer
{
public:
    static constexpr uint32_t SPLAT_BATCH_SIZE = 2048;
    static constexpr uint32_t SAMPLES_PER_PATH = PerThreadSampleGenerator::NUM_DIMS;

    // The builder comes from makePathBuilder. May throw what the builder's construction throws.
    PathTraceRenderer(ThreadContext& thread_context, const World& world, int32_t seed,
                      const RendererSettings& settings, MasterBuffer& film, SamplePool& pool);
    // The builder comes from make_builder instead, with the same arguments.
    PathTraceRenderer(ThreadContext& thread_context, const World& world, int32_t seed,
                      const RendererSettings& settings, MasterBuffer& film, SamplePool& pool,
                      const PathBuilderFactory& make_builder);
    ~PathTraceRenderer() override;

    // Renders sample_count paths and returns sample_count. Splats with an infinite or
    // not-a-number colour value are dropped; the others reach the film before the return. When
    // the builder throws, the splats of the unfinished pass still in the batch are dropped (their
    // samples are never counted) and the exception passes on.
    uint32_t renderPass(Splatter& splatter, uint32_t sample_count, bool flush_at_end,
                        PrintOutput& log) override;
    // Empties the splat batch and has the builder re-read its per-render data.
    void restart() override;
    std::string getStatsString(double elapsed_time, double total_samples) override;
    void resetStats() override;
    void setMaxContribution(float max_contribution) override;
    void setRealtime(bool realtime) override;
    void fullReset() override {}

    PathBuilder& getPathBuilder() { return *path_builder; }
    const SplatBuffer& getSplatBatch() const { return splat_batch; }

private:
    // Members are destroyed in reverse: the builder, which holds the generator by reference, goes
    // first.
    MersenneTwister rng;
    PerThreadSampleGenerator sample_generator;
    const World* world;
    SplatList splats;
    SplatBuffer splat_batch;
    // Reported by getStatsString; this renderer does not time its passes.
    double sample_init_time;
    double path_building_time;
    double splatting_time;
    RefPtr<PathBuilder> path_builder;
};
