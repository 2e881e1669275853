/*
 * Renders with a Markov chain over vectors of primary samples: a path builder turns each vector
 * into splats, and their importance decides whether the chain moves there. renderPass starts with
 * plain large steps that are splatted as they are and also feed the running mean importance, then
 * searches for a first current path, then mixes fresh large steps with small perturbations of that
 * path. The current and proposed paths live in two vectors whose pointers swap on acceptance. The
 * weight of a current path that stays put is summed and splatted once, when the chain leaves it or
 * the pass ends. Chain state carries over from one pass to the next until restart() clears it.
 */
#include "renderer/integrators/MetropolisRenderer.h"

#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "foundation/SobolBatchGenerator.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/base/SampleSource.h"
#include "renderer/integrators/BidirPathTracer.h"
#include "renderer/world/CurrentWorld.h"
#include "renderer/integrators/MLTPathTracer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <xmmintrin.h>

namespace
{

// The largest float below 1.
const float kBelowOne = 0.99999994f;

// Room for n values, the first count kept. grow sizes the storage from the count, so the count
// stands at the capacity while it grows.
inline void reserveValues(PrimarySampleVector& v, uint64_t n)
{
    const uint64_t count = v.count;
    while (v.capacity < n)
    {
        v.count = std::max(v.count, v.capacity);
        v.grow();
    }
    v.count = count;
}

// exp(k x) for x = v / 2^32 and any 31-bit v, k = -2 ln 20 (the exponent of a small step's size
// for s2 = s1 / 20), as the product of four tables over v's bytes: exact to a few float
// rounding steps, without a call to exp per coordinate.
struct SmallStepExpTable
{
    // Entry [j][b] is the factor that byte j with value b contributes, exp(k b 2^(8j - 32)). The
    // exponents of the four bytes add up to k v / 2^32, so the factors multiply to the whole.
    SmallStepExpTable()
    {
        const double k = -2.0 * std::log(20.0);
        for (int j = 0; j < 4; ++j)
            for (int b = 0; b < 256; ++b)
                table[j][b] = static_cast<float>(
                    std::exp(k * std::ldexp(static_cast<double>(b), 8 * j - 32)));
    }
    float operator()(uint32_t v) const
    {
        // Bit 31 is masked off, so the argument stays below 1/2 and the result runs from 1 down to
        // just above 1/20. For v = 0x40000000 three bytes are zero and give 1, and the top byte
        // gives exp(k / 4) = 0.2236.
        return (table[0][v & 255u] * table[1][(v >> 8) & 255u]) *
               (table[2][(v >> 16) & 255u] * table[3][(v >> 24) & 127u]);
    }
    float table[4][256];
};

// Built on first use and only read afterwards; C++ guarantees that concurrent first calls
// initialise the static once, so renderers on several threads can share it.
const SmallStepExpTable& smallStepExp()
{
    static const SmallStepExpTable table;
    return table;
}

} // namespace

RefPtr<PathBuilder> makeMetropolisPathBuilder(ThreadContext& thread_context, const World& world,
                                              MersenneTwister& rng,
                                              const RendererSettings& settings)
{
    if (settings.bidirectional)
        return RefPtr<PathBuilder>(new BidirPathTracer(thread_context, world, rng, settings));
    return RefPtr<PathBuilder>(new MLTPathTracer(thread_context, world, rng, settings));
}

MetropolisRenderer::MetropolisRenderer(ThreadContext& thread_context_, const World& world_,
                                       uint64_t seed, const RendererSettings& settings_,
                                       MasterBuffer& film, SamplePool& pool_)
    : MetropolisRenderer(thread_context_, world_, seed, settings_, film, pool_,
                         makeMetropolisPathBuilder)
{
}

// The world, pool and settings are kept by address, so they must outlive the renderer.
// bootstrap_count and the builder are fixed here, while restart() reads the step size and
// rejection limit from the settings again. The builder must exist before restart() runs, because
// that calls its prepare().
MetropolisRenderer::MetropolisRenderer(ThreadContext& thread_context_, const World& world_,
                                       uint64_t seed, const RendererSettings& settings_,
                                       MasterBuffer& film, SamplePool& pool_,
                                       const PathBuilderFactory& make_builder)
    : total_importance(0.0), large_steps(0), current_weight(0.0), current(&vectors[0]),
      proposed(&vectors[1]), rejection_run(0), max_rejections(1000), chain_running(false),
      rng(MersenneTwister::fromSeed64(seed)), splat_batch(SPLAT_BATCH_SIZE, film), world(&world_),
      pool(&pool_), settings(&settings_), sobol(new SobolBatchGenerator()), block_start(0),
      index_in_block(BLOCK_SIZE - 1), lane(0), num_lanes(0), lane_blocks(0), s1(0.01f), s2(0.0005f),
      k(0.f),
      bootstrap_count(settings_.bidirectional ? BIDIRECTIONAL_BOOTSTRAP_COUNT : BOOTSTRAP_COUNT)
{
    // largeStep reads one offset for each of its LARGE_STEP_DIMS dimensions, so there must be at
    // least that many.
    offsets.resize(SamplePool::NUM_MLT_OFFSETS);
    for (PrimarySampleVector& v : vectors)
        reserveValues(v, LARGE_STEP_DIMS);
    path_builder = make_builder(thread_context_, world_, rng, settings_);
    if (path_builder.isNull())
        throw Vestra::Exception("No path builder was made.");
    restart();
}

MetropolisRenderer::~MetropolisRenderer() {}

// Forgets the chain, the importance statistics and any splats still batched. The random generator,
// the lane and its block count are left alone, so sampling goes on with new numbers instead of
// repeating the old ones.
void MetropolisRenderer::restart()
{
    block_start = 0;
    current_weight = 0.0;
    large_steps = 0;
    total_importance = 0.0;
    index_in_block = BLOCK_SIZE - 1;
    rejection_run = 0;
    max_rejections = settings->max_num_consec_rejections;
    s1 = static_cast<float>(settings->max_change);
    // The ratio s1 / s2 = 20 is also built into SmallStepExpTable; changing it here alone would
    // stop the smallest step from coming out as 0.
    s2 = 0.05f * s1;
    k = -2.f * std::log(20.f); // -2 ln(s1 / s2)
    current = &vectors[0];
    proposed = &vectors[1];
    chain_running = false;
    splat_batch.clear();
    path_builder->prepare();
}

// Takes the largest weighted colour among the splats, not their sum: splats (1, 1, 1) and (0, 2,
// 0) give 1.0 and 1.6, so the path gets 1.6. An empty list or only negative values give 0, which
// keeps the path from becoming current.
float MetropolisRenderer::importance(const SplatList& splats)
{
    float best = 0.f;
    for (uint64_t i = 0; i < splats.count; ++i)
    {
        const Splat& s = splats.splats[i];
        const float value = 0.1f * s.c0 + 0.8f * s.c1 + 0.1f * s.c2;
        // Not a number or infinite: the whole path's importance is not finite.
        if (!hasFiniteExponent(value))
            return 0.f;
        best = std::max(best, value);
    }
    return best;
}

// Fills v with a fresh point and traces it. Every call counts towards total_importance and
// large_steps, zero-importance paths and search steps included, because their ratio is the mean
// importance that renderPass weights with.
double MetropolisRenderer::largeStep(PrimarySampleVector& v)
{
    // The last index means the block is used up; the constructor, restart() and setSampleLane()
    // set it to force a new block on the next call.
    if (index_in_block == BLOCK_SIZE - 1)
    {
        block_start = num_lanes != 0 ? reserveMLTLaneBlock(*pool, lane, num_lanes, lane_blocks++,
                                                           offsets.data())
                                     : reserveMLTBlock(*pool, rng, offsets.data());
        points.resizeUninitialised(static_cast<size_t>(BLOCK_SIZE) * LARGE_STEP_DIMS);
        // The whole block is evaluated at once, LARGE_STEP_DIMS consecutive values per point, and
        // the same offsets apply to all of its points.
        sobol->evalPoints(block_start, BLOCK_SIZE, LARGE_STEP_DIMS, points.data());
        index_in_block = 0;
    }
    else
        ++index_in_block;

    const uint32_t b = pool->permutation[index_in_block];
    const uint32_t* point = points.data() + static_cast<size_t>(b) * LARGE_STEP_DIMS;
    // The next large step reads another point far away in the block: fetch it meanwhile.
    if (index_in_block + 1 < BLOCK_SIZE)
    {
        const char* next = reinterpret_cast<const char*>(
            points.data() + static_cast<size_t>(pool->permutation[index_in_block + 1]) * LARGE_STEP_DIMS);
        for (uint32_t line = 0; line < LARGE_STEP_DIMS * sizeof(uint32_t); line += 64)
            _mm_prefetch(next + line, _MM_HINT_T0);
    }
    reserveValues(v, LARGE_STEP_DIMS);
    for (uint32_t i = 0; i < LARGE_STEP_DIMS; ++i)
        v.values[i] = SampleSource::toUnit(point[i] + offsets[i]);
    // The vector still holds the bookkeeping of an earlier path, so it is reset before the builder
    // records what this one reads.
    v.count = LARGE_STEP_DIMS;
    v.used_dimensions = 0;
    v.highest_used_index = 0;
    path_builder->buildPath(nullptr, 0, &v, v.splats);
    v.importance = importance(v.splats);
    // Turns a highest index into a count: index 9 means 10 dimensions in use.
    v.used_dimensions = std::max(v.used_dimensions, v.highest_used_index + 1);

    total_importance += v.importance;
    ++large_steps;
    return total_importance;
}

// Perturbs only the dimensions in use and copies the rest unchanged. The two vectors must be
// distinct, as from has to survive a rejection. The used count never shrinks along small steps, so
// dimensions that a shorter path skips keep moving.
void MetropolisRenderer::smallStep(const PrimarySampleVector& from, PrimarySampleVector& to)
{
    reserveValues(to, from.count);
    // Clamped at both ends: a negative count becomes 0, and one beyond the stored values stops at
    // them.
    const uint64_t used = std::min<uint64_t>(static_cast<uint64_t>(std::max(from.used_dimensions, 0)),
                                             from.count);
    const SmallStepExpTable& exp_k = smallStepExp();
    for (uint64_t i = 0; i < used; ++i)
    {
        // u = r / 2^32: below 1/2 the step is s1 exp(k u) - s2 upwards, above it
        // s1 exp(k (u - 1/2)) - s2 downwards; the low 31 bits are u or u - 1/2.
        const uint32_t r = rng.genrandInt32();
        // With s1 = 0.01 and s2 = 0.0005 the size falls from 0.0095 at u = 0 through about 0.0017
        // at u = 1/4 towards 0 at u = 1/2, so short steps are the common ones. The top bit picks
        // the direction, so one random number serves both.
        const float size = s1 * exp_k(r & 0x7fffffffu) - s2;
        const float delta = (r & 0x80000000u) ? -size : size;
        const float x = from.values[i] + delta;
        // Wraps around the unit interval: 0.002 - 0.005 becomes 0.997. A tiny negative x such as
        // -1e-9 rounds up to exactly 1, which the next test pulls back below 1.
        float y = x - std::floor(x);
        if (!(y < 1.f))
            y = kBelowOne;
        to.values[i] = y;
    }
    if (from.count > used)
        std::memcpy(to.values + used, from.values + used,
                    static_cast<size_t>(from.count - used) * sizeof(float));
    to.count = from.count;
    to.used_dimensions = from.used_dimensions;
    to.highest_used_index = 0;
    path_builder->buildPath(nullptr, 0, &to, to.splats);
    to.importance = importance(to.splats);
    to.used_dimensions = std::max(to.used_dimensions, to.highest_used_index + 1);
}

// Overwrites *current until a path has positive importance. The steps are not splatted. On failure
// *current has zero importance, and the chain must not run from it, since renderPass divides by
// that importance.
bool MetropolisRenderer::findCurrentPath()
{
    for (uint32_t attempt = 0; attempt < MAX_SEARCH_STEPS; ++attempt)
    {
        largeStep(*current);
        if (current->importance > 0.f)
            return true;
    }
    return false;
}

// Scales a copy, leaving the path's own splats as they were. The finite test comes after the
// scaling, so a colour that overflows through its weight is dropped too.
void MetropolisRenderer::appendScaled(const SplatList& splats, double weight, Splatter& splatter)
{
    const float w = static_cast<float>(weight);
    for (uint64_t i = 0; i < splats.count; ++i)
    {
        Splat s = splats.splats[i];
        s.c0 *= w;
        s.c1 *= w;
        s.c2 *= w;
        if (hasFiniteColour(s))
            splat_batch.append(s, splatter);
    }
}

void MetropolisRenderer::appendUnweighted(const SplatList& splats, Splatter& splatter)
{
    for (uint64_t i = 0; i < splats.count; ++i)
    {
        const Splat& s = splats.splats[i];
        if (hasFiniteColour(s))
            splat_batch.append(s, splatter);
    }
}

// Zeroes the weight after writing it, so the same share is not splatted twice. Without a running
// chain nothing is written, as *current may then be a leftover of a failed search.
void MetropolisRenderer::splatOwedWeight(Splatter& splatter)
{
    if (chain_running && current_weight > 0.0)
        appendScaled(current->splats, current_weight, splatter);
    current_weight = 0.0;
}

// Each iteration is one bootstrap sample or one mutation; the large steps of a search come on top
// and are not counted in sample_count.
uint32_t MetropolisRenderer::renderPass(Splatter& splatter, uint32_t sample_count,
                                        bool /*flush_at_end*/, PrintOutput& /*log*/)
{
    const CurrentWorldScope current_world(world);
    const float p_large = static_cast<float>(settings->large_mutation_prob);
    try
    {
        for (uint32_t iteration = 0; iteration < sample_count; ++iteration)
        {
            if (!chain_running)
            {
                // Bootstrap: one plain large-step sample.
                const bool was_bootstrapping =
                    large_steps < static_cast<uint64_t>(bootstrap_count);
                largeStep(*proposed);
                appendUnweighted(proposed->splats, splatter);
                if (was_bootstrapping)
                {
                    // Only the step that brings the counter exactly to bootstrap_count starts the
                    // search. The search raises the counter further, so after a failure later
                    // iterations take the branch below.
                    if (large_steps == static_cast<uint64_t>(bootstrap_count))
                        chain_running = findCurrentPath();
                }
                else if (proposed->importance > 0.f)
                {
                    // A failed search left the chain here: the first sample of positive
                    // importance becomes the current path.
                    std::swap(current, proposed);
                    chain_running = true;
                }
                if (chain_running)
                {
                    current_weight = 0.0;
                    rejection_run = 0;
                }
                continue;
            }

            float large = 0.f;
            if (p_large > uniform())
            {
                largeStep(*proposed);
                large = 1.f;
            }
            else
                smallStep(*current, *proposed);

            // Large steps found current, so the total importance is positive here.
            const double i_p = proposed->importance;
            const double i_c = current->importance;
            const double a = std::min(1.0, i_p / i_c);
            // The reciprocal of the mean importance over all large steps so far, so i * inv_b is a
            // path's importance relative to the average.
            const double inv_b = total_importance > 0.0
                                     ? static_cast<double>(large_steps) / total_importance
                                     : 0.0;
            // Both paths get their expected share whatever the draw below decides. With i_p = 2,
            // i_c = 4, inv_b = 0.25, p_large = 0.3 and a large step, a = 0.5, w_p = 1.5 / 0.8 =
            // 1.875 and w_c = 0.5 / 1.3 = 0.385.
            const double w_p = i_p > 0.0 ? (a + large) / (p_large + i_p * inv_b) : 0.0;
            const double w_c = (1.0 - a) / (i_c * inv_b + p_large);

            // With a = 1 the move is accepted without drawing a number. The comparison includes
            // equality, so a proposal of zero importance is rejected even against a draw of 0 and
            // cannot become the divisor i_c.
            if (a < 1.0 && a <= uniform())
            {
                current_weight += w_c;
                if (w_p > 0.0 && i_p > 0.0)
                    appendScaled(proposed->splats, w_p, splatter);
                if (++rejection_run >= max_rejections)
                {
                    // Abandon the current path, but not the weight it is owed.
                    splatOwedWeight(splatter);
                    rejection_run = 0;
                    // The search overwrites *current, so the owed weight has to be splatted before
                    // it. If it fails, the following iterations return to plain samples.
                    chain_running = findCurrentPath();
                }
            }
            else
            {
                // Must come before the swap, while current still names the path being left. The
                // accepted path starts with w_p owed and is splatted later.
                appendScaled(current->splats, current_weight + w_c, splatter);
                std::swap(current, proposed);
                current_weight = w_p;
                rejection_run = 0;
            }
        }
        // Pays the current path's weight so far into this pass; the chain itself stays, and the
        // next pass goes on from the same path with nothing owed.
        splatOwedWeight(splatter);
    }
    catch (...)
    {
        // Splats still batched from the failed pass would otherwise reach the film with the next
        // one.
        splat_batch.clear();
        throw;
    }
    splat_batch.flush(splatter);
    return sample_count;
}

std::string MetropolisRenderer::getStatsString(double, double) { return std::string(); }

void MetropolisRenderer::setMaxContribution(float max_contribution)
{
    path_builder->setMaxContribution(max_contribution);
}

void MetropolisRenderer::setRealtime(bool realtime)
{
    path_builder->setRealtime(realtime);
}

// Restarts the lane's block numbering at 0 and gives up what is left of the block in use. A
// num_lanes of 0 returns to blocks reserved without a lane.
bool MetropolisRenderer::setSampleLane(uint32_t lane_, uint32_t num_lanes_)
{
    lane = lane_;
    num_lanes = num_lanes_;
    lane_blocks = 0;
    // The next large step reserves a block of the lane.
    index_in_block = BLOCK_SIZE - 1;
    return true;
}

bool MetropolisRenderer::setMergeTurn(PassMergeOrder& order, uint64_t ticket)
{
    splat_batch.setMergeTurn(order, ticket);
    return true;
}
