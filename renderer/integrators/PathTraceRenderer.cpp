/*
 * Renders plain path samples on one thread. Each pass takes a sample vector from the generator,
 * has the path builder turn it into splats, and batches the finite ones for the film. The settings
 * choose the builder, unless the caller supplies a factory. The generator rng is shared: the
 * builder holds it by reference, so reseeding it here changes what the builder draws next.
 */
#include "renderer/integrators/PathTraceRenderer.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/integrators/CompositingPassTracers.h"
#include "renderer/world/CurrentWorld.h"
#include "renderer/integrators/BidirPathTracer.h"
#include "renderer/integrators/MLTPathTracer.h"

#include <cstring>

// The order of the tests is the precedence: with depth_pass and bidirectional both set, the result
// is Depth.
PathBuilderKind choosePathBuilderKind(const RendererSettings& settings)
{
    if (settings.material_id_tracer)
        return PathBuilderKind::MaterialID;
    if (settings.shadow_pass)
        return PathBuilderKind::ShadowPass;
    if (settings.depth_pass)
        return PathBuilderKind::Depth;
    if (settings.bidirectional)
        return PathBuilderKind::Bidirectional;
    return PathBuilderKind::Unidirectional;
}

RefPtr<PathBuilder> makePathBuilder(ThreadContext& thread_context, const World& world,
                                    MersenneTwister& rng, const RendererSettings& settings)
{
    switch (choosePathBuilderKind(settings))
    {
    case PathBuilderKind::MaterialID:
        return RefPtr<PathBuilder>(new MaterialIDTracer(thread_context, world, rng, settings));
    case PathBuilderKind::ShadowPass:
        return RefPtr<PathBuilder>(new ShadowPassTracer(thread_context, world, rng, settings));
    case PathBuilderKind::Depth:
        return RefPtr<PathBuilder>(new DepthTracer(thread_context, world, rng, settings));
    case PathBuilderKind::Bidirectional:
        return RefPtr<PathBuilder>(new BidirPathTracer(thread_context, world, rng, settings));
    case PathBuilderKind::Unidirectional:
        // Leaves the switch for the return below, which also gives the function a result on every
        // path.
        break;
    }
    return RefPtr<PathBuilder>(new MLTPathTracer(thread_context, world, rng, settings));
}

PathTraceRenderer::PathTraceRenderer(ThreadContext& thread_context, const World& world_,
                                     uint64_t seed, const RendererSettings& settings_,
                                     MasterBuffer& film, SamplePool& pool)
    : PathTraceRenderer(thread_context, world_, seed, settings_, film, pool, makePathBuilder)
{
}

PathTraceRenderer::PathTraceRenderer(ThreadContext& thread_context, const World& world_,
                                     uint64_t seed, const RendererSettings& settings_,
                                     MasterBuffer& film, SamplePool& pool,
                                     const PathBuilderFactory& make_builder)
    : rng(MersenneTwister::fromSeed64(seed)), world(&world_), splat_batch(SPLAT_BATCH_SIZE, film),
      sample_init_time(0.0), path_building_time(0.0), splatting_time(0.0)
{
    sample_generator.setPool(&pool);
    // Receives the member rng, not a temporary, because the builder keeps the reference for its
    // whole life.
    path_builder = make_builder(thread_context, world_, rng, settings_);
    // Later methods use path_builder without a test, so a factory that returns null has to be
    // stopped here.
    if (path_builder.isNull())
        throw Vestra::Exception("No path builder was made.");
}

PathTraceRenderer::~PathTraceRenderer() {}

uint32_t PathTraceRenderer::renderPass(Splatter& splatter, uint32_t sample_count,
                                       bool /*flush_at_end*/, PrintOutput& /*log*/)
{
    // Held in a local so that it ends with the pass, by return or by exception.
    const CurrentWorldScope current_world(world);

    alignas(16) float samples[SAMPLES_PER_PATH];
    try
    {
        for (uint32_t i = 0; i < sample_count; ++i)
        {
            sample_generator.getSamples(samples);
            // The null vector selects the fixed array. The builder replaces the contents of
            // splats, so the loop below sees this path alone.
            path_builder->buildPath(samples, (int32_t)SAMPLES_PER_PATH, nullptr, splats);
            for (uint64_t k = 0; k < splats.count; ++k)
            {
                const Splat& s = splats.splats[k];
                // An infinite or not-a-number value added to a film sum could never be averaged
                // away. The sample still counts, contributing nothing for that splat.
                if (hasFiniteColour(s))
                    splat_batch.append(s, splatter);
            }
        }
    }
    catch (...)
    {
        // Without this, leftovers of the failed pass would reach the film with the next pass's
        // flush, though their samples were never counted.
        splat_batch.clear();
        throw;
    }
    splat_batch.flush(splatter);
    return sample_count;
}

void PathTraceRenderer::restart()
{
    splat_batch.clear();
    path_builder->prepare();
}

// Divides each accumulated time by the sample count to give a cost per sample, then appends the
// builder's own lines.
std::string PathTraceRenderer::getStatsString(double elapsed_time, double total_samples)
{
    return "   QMC sample_init:       " +
           StringUtils::doubleToString(sample_init_time / total_samples) + "\n" +
           "   splatting_time:        " +
           StringUtils::doubleToString(splatting_time / total_samples) + "\n" +
           "   path_building:         " +
           StringUtils::doubleToString(path_building_time / total_samples) + "\n" +
           path_builder->getStatsString(elapsed_time, total_samples);
}

void PathTraceRenderer::resetStats()
{
    sample_init_time = 0.0;
    path_building_time = 0.0;
    splatting_time = 0.0;
    path_builder->resetStats();
}

void PathTraceRenderer::setMaxContribution(float max_contribution)
{
    path_builder->setMaxContribution(max_contribution);
}

bool PathTraceRenderer::setSampleLane(uint32_t lane, uint32_t num_lanes)
{
    sample_generator.setLane(lane, num_lanes);
    return true;
}

// Makes a pass depend on its ticket and seed rather than on what this thread rendered before. With
// 1000 samples per pass, ticket 3 starts at sample 3000, just after the range of ticket 2. Both
// the sample position and the generator must be set, as a builder may draw beyond the fixed array.
// Call it before the pass it describes.
bool PathTraceRenderer::setPassOrigin(uint64_t ticket, uint32_t pass_samples, uint64_t pass_seed)
{
    // The path builders draw from rng by reference, so they start over with it.
    sample_generator.startAt(ticket * pass_samples);
    rng.seed64(pass_seed);
    return true;
}

// Only the batch needs the order and ticket, since it is the one member through which renderPass
// writes splats.
bool PathTraceRenderer::setMergeTurn(PassMergeOrder& order, uint64_t ticket)
{
    splat_batch.setMergeTurn(order, ticket);
    return true;
}

void PathTraceRenderer::setRealtime(bool realtime)
{
    path_builder->setRealtime(realtime);
}
