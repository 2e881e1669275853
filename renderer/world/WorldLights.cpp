/*
 * Prepares a world's lights for rendering and answers the renderer's questions about choosing
 * among them. The build half scales the environment, tabulates the illuminance it gives by surface
 * direction, gathers the emitting objects with their powers, and places them in a light tree. The
 * query half then draws a light for a shading point or reports the probability of that draw,
 * weighing the environment's table against the tree. The list of emitting objects must be filled
 * before the tree is built, because tree results are indices into it. Sampling and density queries
 * share the same weights and must be changed together.
 */
#include "renderer/world/World.h"

#include "renderer/lights/EnvEmitter.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/world/Object.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/ConsolePrint.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolSequence.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <smmintrin.h>
#include <thread>

using matmaths::cross3;
using matmaths::dot3;
using matmaths::operator*;
using matmaths::operator+;
using matmaths::operator-;

namespace
{
constexpr float kPiF = 3.1415927f;

// One draw of the environment's own direction sampling (about normal, or without one) driven
// by a Sobol point: the direction, the radiance's luminance and the density of the draw.
void envLuminanceSample(ThreadContext& context, const float* point, MersenneTwister& rng,
                        const EnvEmitter& emitter, const Vec4f* normal, Vec4f& dir_out,
                        float& Y_out, float& pdf_out)
{
    SampleSource source;
    source.precomputed = point;
    source.numPrecomputed = 16;
    source.rng = &rng;
    // The wavelengths take their number from the source before the direction does, so the
    // luminance belongs to one set of wavelengths used for the whole draw.
    SpectralVector wavelengths;
    sampleWavelengths(wavelengths, source.next1D());
    SpectralVector radiance;
    float pdf_n = 0.f, pdf = 0.f;
    int32_t layer = 0;
    emitter.sampleDirection(context, source, wavelengths, normal, false, dir_out, radiance,
                            pdf_n, pdf, layer);
    Y_out = spectrumLuminanceVector(wavelengths, radiance);
    // The density must belong to the distribution actually drawn from: the one about the normal
    // when a normal was given, the plain one otherwise.
    pdf_out = normal != nullptr ? pdf_n : pdf;
}

// The luminance-weighted illuminance of the environment on a surface of normal N, by 1024
// Sobol-driven samples of the emitter's own direction sampling about N.
float estimateEnvIlluminance(MersenneTwister& rng, const Vec4f& N, const EnvEmitter& emitter,
                             float scale)
{
    ThreadContext context;
    SobolSequence sobol(16);
    alignas(16) float point[16];
    double sum = 0.0;
    for (int i = 0; i < 1024; ++i)
    {
        sobol.evalPoints(point);
        Vec4f dir;
        float Y, pdf;
        envLuminanceSample(context, point, rng, emitter, &N, dir, Y, pdf);
        // A draw with a zero, infinite or NaN density adds nothing, yet still counts in the
        // divisor below, so it acts as a zero sample and cannot spoil the sum.
        if (pdf > 0.f && std::isfinite(pdf))
            sum += static_cast<double>(std::max(dot3(dir, N), 0.f) * (Y * scale) / pdf);
    }
    // 0x1p-10 is 1/1024, the reciprocal of the sample count; the two must change together.
    return static_cast<float>(sum * 0x1p-10);
}

// Fills one cube face's 64 cells of both illuminance tables.
class BuildIlluminanceForFaceTask : public Vestra::Task
{
public:
    // The emitter and both tables are borrowed, so they must outlive the task. A face writes only
    // entries face * 64 to face * 64 + 63, which lets the six tasks fill the same arrays without a
    // lock.
    BuildIlluminanceForFaceTask(const EnvEmitter* emitter_, float scale_, float* one_sided_,
                                float* two_sided_, int32_t face_)
        : emitter(emitter_), scale(scale_), one_sided(one_sided_), two_sided(two_sided_),
          face(face_)
    {
    }

    void run(size_t) override
    {
        // The generator is local and has a fixed seed, so a face's values do not depend on which
        // thread runs it or on the order of the tasks.
        MersenneTwister rng(1);
        // Faces 0 to 2 look along negative x, y and z, faces 3 to 5 along the positive axes. Rows
        // and columns follow the two remaining axes in order: face 4 gives a = 1, s = 1, b = 0, c
        // = 2, so it is the +y face with rows along x and columns along z. envTableIndex relies on
        // this layout.
        const int a = face % 3;
        const float s = face < 3 ? -1.f : 1.f;
        const int b = a == 0 ? 1 : 0;
        const int c = a == 2 ? 1 : 2;
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
            {
                Vec4f d(0.f, 0.f, 0.f, 0.f);
                d[a] = s;
                // Cells are sampled at their centres on a face spanning -1 to 1: row 0 gives
                // -0.875 and row 7 gives 0.875.
                d[b] = (row + 0.5f) * 2.f * 0.125f - 1.f;
                d[c] = (col + 0.5f) * 2.f * 0.125f - 1.f;
                d = matmaths::normalise3(d);
                const float e_plus = estimateEnvIlluminance(rng, d, *emitter, scale);
                // A two-sided surface gathers light from both hemispheres, so its entry is the sum
                // of the estimates about d and -d.
                const float e_minus = estimateEnvIlluminance(rng, -d, *emitter, scale);
                const int index = face * 64 + row * 8 + col;
                one_sided[index] = e_plus;
                two_sided[index] = e_plus + e_minus;
            }
    }

private:
    const EnvEmitter* emitter;
    float scale;
    float* one_sided;
    float* two_sided;
    int32_t face;
};

// Fills ptrs with raw pointers to the contexts whose ownership is returned; the caller must keep
// the returned vector as long as it uses ptrs. At least one context is made, since
// hardware_concurrency may answer 0.
std::vector<std::unique_ptr<ThreadContext>> makeThreadContexts(std::vector<ThreadContext*>& ptrs)
{
    const size_t n = std::max<size_t>(1, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<ThreadContext>> owned;
    for (size_t i = 0; i < n; ++i)
    {
        owned.emplace_back(new ThreadContext());
        ptrs.push_back(owned.back().get());
    }
    return owned;
}
} // namespace

bool World::hasExitPortals() const
{
    for (const RefPtr<Object>& o : objects)
        if (o->hasExitPortal())
            return true;
    return false;
}

// Settles the environment's brightness first and the tables second, since the tables store scaled
// illuminance. It also sets world_radius and env_sampled_directly, which the sampling methods
// read, so it must run before any of them.
void World::buildEnvIlluminanceTables(ThreadContext& thread_context, PrintOutput& log,
                                      TaskManager& task_manager)
{
    (void)thread_context;
    // Guarantees that element 0, read below for the scale, exists.
    if (background_emission_scales.empty())
        background_emission_scales.push_back(MaterialEmissionScale());

    const bool portals = hasExitPortals();
    handEnvToPortals();
    if (env_emitter.nonNull())
    {
        // The emitter is prepared before the first direction is drawn from it, here and in the
        // face tasks.
        env_emitter->prepare(log, task_manager);

        ThreadContext context;
        SobolSequence sobol(16);
        MersenneTwister rng(1);
        alignas(16) float point[16];
        double sum = 0.0;
        for (int i = 0; i < 65536; ++i)
        {
            sobol.evalPoints(point);
            Vec4f dir;
            float Y, pdf;
            envLuminanceSample(context, point, rng, *env_emitter, nullptr, dir, Y, pdf);
            // The mean estimates pi times the integral of luminance over all directions. For a
            // constant luminance L over the sphere that is 4 * pi * pi * L, which explains the
            // divisors in the switch below.
            if (pdf != 0.f && std::isfinite(pdf))
                sum += static_cast<double>(Y * kPiF / pdf);
        }
        const double mean = sum * 0x1p-16;

        // This is the float value of pi widened to double, the same value as kPiF, so the factor
        // put into the sum cancels without a rounding mismatch.
        const double pi = 3.1415927410125732;
        const MaterialEmissionScale& first = background_emission_scales[0];
        // A black environment has a mean of 0 and keeps the scale 1, which avoids a division by
        // zero.
        double scale = 1.0;
        if (mean > 0.0)
        {
            // Each measure turns the mean into the quantity the user specified and divides the
            // wanted value by it. With a constant L of 2, the mean is 8 * pi * pi; a wanted
            // luminance of 10 then gives 10 / 2 = 5.
            switch (first.measure)
            {
            case MaterialEmissionScale::LuminousFlux: scale = first.value / mean; break;
            case MaterialEmissionScale::LuminousIntensity: scale = first.value / (mean / pi); break;
            case MaterialEmissionScale::Luminance:
                scale = first.value / (mean / (4.0 * pi * pi));
                break;
            case MaterialEmissionScale::LuminousEmittance:
                scale = first.value / (mean / (4.0 * pi));
                break;
            default: scale = 1.0; break;
            }
        }
        // The scale must be stored before the tasks are made, because each task copies it at
        // construction.
        env_scale = static_cast<float>(scale);

        Timer timer;
        std::vector<RefPtr<Vestra::Task>> tasks;
        for (int32_t face = 0; face < 6; ++face)
            tasks.push_back(new BuildIlluminanceForFaceTask(env_emitter.getPointer(), env_scale,
                                                            env_illuminance_one_sided,
                                                            env_illuminance_two_sided, face));
        task_manager.addTasks(tasks.data(), tasks.size());
        // Waiting here keeps the tables from being read half filled.
        task_manager.waitForTasksToComplete();
        consolePrint("env illuminance lookup tables took " + timer.elapsedString());
    }
    else if (portals)
    {
        throw WorldExcep("Can not use exit portals without defining a background material. "
                         "(constant, sun/sky, environment map)");
    }

    // The radius is that of a sphere about the origin, not about the box's centre, reaching the
    // farthest extent on each axis. Bounds from (-3, 0, 0) to (1, 4, 0) give 3, 4 and 0, hence 5.
    // sampleEnvEmission places its disc about the origin to match. A zero extent becomes 1 so that
    // the disc area is never 0 from that cause.
    const AABBox b = getBounds();
    double sq = 0.0;
    for (unsigned i = 0; i < 3; ++i)
    {
        const double m = std::max(std::fabs(static_cast<double>(b.min[i])),
                                  std::fabs(static_cast<double>(b.max[i])));
        sq += m * m;
    }
    const double r = std::sqrt(sq);
    world_radius = r == 0.0 ? 1.f : static_cast<float>(r);

    env_sampled_directly = env_emitter.nonNull() && !portals;
}

// Gives the portals the background's scales, since the environment's light enters through them;
// other objects keep their own.
void World::applyBackgroundEmissionScalesToPortals()
{
    if (background_emission_scales.empty())
        return;
    for (const RefPtr<Object>& o : objects)
    {
        if (!o->hasExitPortal())
            continue;
        // Each portal gets its own copy, padded with the last scale to cover its materials: one
        // scale and three materials give three equal entries. The early return above makes back()
        // valid.
        std::vector<MaterialEmissionScale> scales = background_emission_scales;
        while (scales.size() < o->getNumMaterials())
            scales.push_back(scales.back());
        o->setEmissionScales(scales);
    }
}

// Rebuilds emitter information for the portals alone, handing them the environment's emitter.
// Without portals it returns before making any thread contexts.
void World::rebuildPortalEmitterInfo(TaskManager& task_manager, PrintOutput& log)
{
    if (!hasExitPortals())
        return;
    std::vector<ThreadContext*> contexts;
    std::vector<std::unique_ptr<ThreadContext>> owned = makeThreadContexts(contexts);
    for (const RefPtr<Object>& o : objects)
    {
        if (!o->hasExitPortal())
            continue;
        o->refreshEmitting(true);
        o->buildEmitterInfo(env_emitter.getPointer(), contexts.data(), contexts.size(),
                            task_manager, log);
    }
}

// Builds the list for choosing a light regardless of the shading point. Weights and
// emitter_selection_list grow in step, so an index drawn from the distribution is an index into
// the list. The environment, if directly reachable, comes last as a null pointer and is left out
// of emitting_objects, which feeds the light tree.
void World::buildEmitterLists()
{
    emitter_selection_list.clear();
    emitting_objects.clear();
    std::vector<float> weights;
    double total = 0.0;
    for (const RefPtr<Object>& o : objects)
    {
        const float P = o->getEmittedPower();
        // A power that is not a finite positive number is no light to choose.
        if (P > 0.f && std::isfinite(P))
        {
            weights.push_back(P);
            emitter_selection_list.push_back(o.getPointer());
            emitting_objects.push_back(o.getPointer());
            total += static_cast<double>(P);
        }
    }
    double w = 0.0;
    if (env_emitter.nonNull() && !hasExitPortals())
    {
        // The environment weighs as much as all objects together, so it is chosen half the time,
        // or always when no object emits. Objects of power 1 and 3 give weights 1, 3 and 4, thus
        // probabilities 0.125, 0.375 and 0.5.
        w = total > 0.0 ? total : 1.0;
        weights.push_back(static_cast<float>(w));
        emitter_selection_list.push_back(nullptr);
        total += w;
    }
    if (!weights.empty())
        emitter_distribution.build(weights);

    for (const RefPtr<Object>& o : objects)
    {
        // The world owns its objects and changes them only while it builds.
        EmitterInfo* info = const_cast<EmitterInfo*>(o->getEmitterInfo());
        if (info == nullptr)
            continue;
        // Objects that were not listed get probability 0, which also replaces a value left by an
        // earlier build.
        const float P = o->getEmittedPower();
        info->selection_probability =
            total > 0.0 && P > 0.f && std::isfinite(P) ? static_cast<float>(P / total) : 0.f;
    }
    env_selection_probability = total > 0.0 ? static_cast<float>(w / total) : 0.f;
}

// A null result has two meanings that prob_out tells apart: the environment when it is positive,
// no light at all when it is 0.
Object* World::sampleEmitter(SampleSource& sample_source, float& prob_out) const
{
    if (emitter_selection_list.empty())
    {
        prob_out = 0.f;
        return nullptr;
    }
    // With a single entry the choice is certain, and no number is taken from the sample source.
    if (emitter_selection_list.size() == 1)
    {
        prob_out = 1.f;
        return emitter_selection_list[0];
    }
    float mass = 0.f;
    const int i = emitter_distribution.sample(sample_source.next1D(), mass);
    prob_out = mass;
    return emitter_selection_list[static_cast<size_t>(i)];
}

// Starts a light path from the environment. The drawn direction omega points towards the
// environment, so the path travels along -omega. The start point lies on a disc of radius R,
// perpendicular to omega and tangent to the world's sphere, so parallel paths from it cover the
// whole sphere. Requires an environment emitter.
float World::sampleEnvEmission(ThreadContext& thread_context, SampleSource& sample_source,
                               const SpectralVector& wavelengths, EnvEmissionStart& out,
                               Vec4f& pos_out) const
{
    Vec4f omega;
    SpectralVector L;
    float pdf_n = 0.f, pdf = 0.f;
    int32_t layer = 0;
    env_emitter->sampleDirection(thread_context, sample_source, wavelengths, nullptr, false,
                                 omega, L, pdf_n, pdf, layer);
    const float R = world_radius;
    const Vec2f u = sample_source.next2D();
    const Vec2f disc = matmaths::concentricDisc(u);
    const float x = disc.x, y = disc.y;
    const Vec4f t1 = matmaths::tangentFor(omega);
    const Vec4f t2 = cross3(omega, t1);
    pos_out = Vec4f(0.f, 0.f, 0.f, 1.f) + R * omega + R * (x * t1 + y * t2);
    const float area = kPiF * R * R;
    // The radiance is already divided by the direction's density but not by the disc's; the area
    // returned is that remaining factor. A zero density yields black instead of a division by
    // zero.
    out.radiance = pdf > 0.f ? L * (env_scale / pdf) : SpectralVector(0.f);
    out.dir = -omega;
    out.area_pdf = 1.f / area;
    out.dir_pdf = pdf;
    out.layer = 0;
    out.flag = false;
    return area;
}

// Maps a normal to its cell in the tables, using the layout in which BuildIlluminanceForFaceTask
// writes them. The normal need not have unit length. For (0.5, 1, -0.25) the face is +y, starting
// at 256; x falls in row 6 and z in column 3, so the index is 256 + 48 + 3 = 307.
int World::envTableIndex(const Vec4f& n)
{
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    // Worked out without branches: the normals of successive shading points follow no pattern
    // that a branch predictor could learn. The major axis (x on ties with y or z, y on ties
    // with z), then the other two components in axis order, each chosen by vector selects.
    const int x_major = (ax >= ay) & (ax >= az);
    const int y_major = (1 - x_major) & (ay > ax) & (ay >= az);
    // Negating 1 sets every bit and negating 0 sets none, which turns the flags into select masks.
    const __m128 is_x = _mm_castsi128_ps(_mm_set1_epi32(-x_major));
    const __m128 is_y = _mm_castsi128_ps(_mm_set1_epi32(-y_major));
    const __m128 v = _mm_loadu_ps(n.x);
    const __m128 others = _mm_blendv_ps(
        _mm_blendv_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 0)),
                      _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 2, 0)), is_y),
        _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 2, 1)), is_x);
    const __m128 major = _mm_blendv_ps(
        _mm_blendv_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)),
                      _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)), is_y),
        _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)), is_x);
    // Clearing the sign bit gives the absolute value, so the quotients stay between -1 and 1 on
    // the chosen face.
    const __m128 m = _mm_and_ps(major, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    // Both cells at once: (int)((q / m + 1) * 4), clamped to 0..7.
    const __m128i k = _mm_cvttps_epi32(
        _mm_mul_ps(_mm_add_ps(_mm_div_ps(others, m), _mm_set1_ps(1.f)), _mm_set1_ps(4.f)));
    // A quotient of exactly 1 would give cell 8, hence the upper clamp. A zero vector gives NaN
    // quotients, which convert to the most negative integer and clamp to 0, so the index stays
    // within the table.
    const __m128i cells = _mm_min_epi32(_mm_max_epi32(k, _mm_setzero_si128()), _mm_set1_epi32(7));
    // The faces of x, y and z start at 0, 64 and 128; a positive major component adds 192, which
    // is three faces.
    const int base = 128 - 128 * x_major - 64 * y_major;
    const int positive = _mm_comigt_ss(major, _mm_setzero_ps());
    return _mm_cvtsi128_si32(cells) * 8 + _mm_extract_epi32(cells, 1) + base + 192 * positive;
}

void World::buildLightTree(TaskManager& task_manager, PrintOutput& log)
{
    // The tree receives emitters in the order of emitting_objects, so the indices it answers and
    // the locations it reports can be used on that list directly.
    std::vector<LightTreeEmitter> emitters;
    emitters.reserve(emitting_objects.size());
    for (const Object* o : emitting_objects)
    {
        LightTreeEmitter e;
        e.world_aabb = o->getWorldAABB();
        e.power = o->getEmittedPower();
        // One normal can stand for an emitter only if it is flat and does not move; otherwise the
        // tree is told there is none.
        e.has_normal = o->isFlatEmitter() && o->isStatic();
        e.normal = e.has_normal ? o->getEmitterPlaneNormal() : Vec4f(0.f, 0.f, 0.f, 0.f);
        emitters.push_back(e);
    }
    light_tree.build(task_manager, emitters, log);
    const std::vector<LightTreeLocation>& locations = light_tree.getEmitterLocations();
    for (size_t i = 0; i < emitting_objects.size() && i < locations.size(); ++i)
    {
        // The world owns its objects and changes them only while it builds.
        EmitterInfo* info = const_cast<EmitterInfo*>(emitting_objects[i]->getEmitterInfo());
        if (info != nullptr)
        {
            // The stored location lets lightPdfForHit ask for an object's probability without
            // searching the tree.
            info->light_tree_leaf = locations[i].leaf;
            info->light_tree_child = locations[i].child;
        }
    }
}

// For density queries, which need only the share and not the root estimate that sampling goes on
// to use.
float World::envShare(const Vec4f& point, const Vec4f& normal, bool two_sided) const
{
    LightTree::RootEstimate root;
    return envShare(point, normal, two_sided, root);
}

float World::envShare(const Vec4f& point, const Vec4f& normal, bool two_sided,
                      LightTree::RootEstimate& root_out) const
{
    // Compares the tabulated illuminance of the normal's cell with the tree's importance at the
    // point: 3 against 1 gives the environment a share of 0.75. The table value is only
    // approximate, which is harmless as long as sampling and densities use the same one.
    const int index = envTableIndex(normal);
    const float E = two_sided ? env_illuminance_two_sided[index] : env_illuminance_one_sided[index];
    const float I = light_tree.evalNodeImportances(point, normal, two_sided, root_out);
    // The test below is negated so that a NaN sum also takes the even split.
    const float sum = E + I;
    // Nothing known about either: split evenly, the same in sampling and in the densities.
    if (!(sum > 0.f) || !std::isfinite(sum))
        return 0.5f;
    return E / sum;
}

// Chooses one light for a shading point. True with a null emitter_out means the environment; false
// means no light was found, and the outputs must then not be used. Changes to the branches here
// need the same change in lightPdfForHit and envLightPdf, or the reported densities no longer
// match the draws.
bool World::sampleLightForPoint(const Vec4f& point, const Vec4f& normal, bool two_sided,
                                SampleSource& sample_source, const Object*& emitter_out,
                                float& prob_out) const
{
    // With exit portals the environment is reached only through them, never directly.
    if (!env_sampled_directly || env_emitter.isNull())
    {
        const int32_t only = light_tree.getOnlyEmitter();
        if (only >= 0)
        {
            // A lone emitter is chosen at every point, also where its bound says it cannot
            // light the point: the choice is certain either way, and lightPdfForHit agrees.
            // There its light sample finds nothing, which costs less than weighing the bound.
            sample_source.next1D();
            if (static_cast<size_t>(only) >= emitting_objects.size())
                return false;
            emitter_out = emitting_objects[static_cast<size_t>(only)];
            prob_out = 1.f;
            return true;
        }
        const int k = light_tree.sampleLight(point, normal, two_sided, sample_source, prob_out);
        if (k < 0 || static_cast<size_t>(k) >= emitting_objects.size())
            return false;
        emitter_out = emitting_objects[static_cast<size_t>(k)];
        return true;
    }
    // The environment is the only light, so it is certain; envLightPdf answers 1 for the same
    // case.
    if (emitting_objects.empty())
    {
        emitter_out = nullptr;
        prob_out = 1.f;
        return true;
    }
    // The tree's root is weighed against the environment and then sampled from: once.
    LightTree::RootEstimate root;
    const float q = envShare(point, normal, two_sided, root);
    const float u = sample_source.next1D();
    // A share of 0 never picks the environment, because q must exceed u strictly.
    if (q > u)
    {
        emitter_out = nullptr;
        prob_out = q;
        return true;
    }
    float p = 0.f;
    const int k = light_tree.sampleLight(point, normal, two_sided, root, sample_source, p);
    if (k < 0 || static_cast<size_t>(k) >= emitting_objects.size())
        return false;
    // The two choices multiply: a share of 0.25 and a tree probability of 0.5 give 0.75 * 0.5 =
    // 0.375, the product lightPdfForHit forms too.
    prob_out = (1.f - q) * p;
    emitter_out = emitting_objects[static_cast<size_t>(k)];
    return true;
}

// Gives the probability with which sampleLightForPoint would have chosen this object at the point,
// for a light reached by other means. It covers the choice of object only, not of a position on
// it. A null object or one without emitter information gives 0.
float World::lightPdfForHit(const Vec4f& point, const Vec4f& normal, bool two_sided,
                            const Object* object) const
{
    const EmitterInfo* info = object != nullptr ? object->getEmitterInfo() : nullptr;
    if (info == nullptr)
        return 0.f;
    const int32_t only = light_tree.getOnlyEmitter();
    // Mirrors the lone-emitter branch of sampling, where the choice ignores the tree's bound. When
    // the environment also takes part, sampling goes through the tree, so this shortcut must not
    // apply.
    if (only >= 0 && (!env_sampled_directly || env_emitter.isNull()))
        return static_cast<size_t>(only) < emitting_objects.size() &&
                       emitting_objects[static_cast<size_t>(only)] == object
                   ? 1.f
                   : 0.f;
    LightTreeLocation location;
    location.leaf = info->light_tree_leaf;
    location.child = info->light_tree_child;
    const float tree_pdf = light_tree.lightPDF(point, normal, two_sided, location);
    // The tree is consulted only when the environment was not chosen, so its probability is
    // reduced by the environment's share.
    const float b = env_sampled_directly && env_emitter.nonNull()
                        ? 1.f - envShare(point, normal, two_sided)
                        : 1.f;
    return tree_pdf * b;
}

// The probability of choosing the environment at this point, without the density of the direction
// then drawn from it. It is 0 when the environment is absent or reached through portals, since
// sampleLightForPoint then never answers it.
float World::envLightPdf(const Vec4f& point, const Vec4f& normal, bool two_sided) const
{
    if (!env_sampled_directly || env_emitter.isNull())
        return 0.f;
    if (emitting_objects.empty())
        return 1.f;
    return envShare(point, normal, two_sided);
}
