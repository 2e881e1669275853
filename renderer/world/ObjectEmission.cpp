// The emission operations of Object: the emitter build and the sampling and evaluation of the
// light an object emits.

#include "renderer/world/Object.h"

#include "renderer/base/EmissionCache.h"

#include "renderer/lights/EnvEmitter.h"
#include "renderer/lights/IESData.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolSequence.h"
#include "foundation/TaskManager.h"

#include <algorithm>
#include <cassert>
#include <cmath>

using matmaths::cosineSampleHemisphere;
using matmaths::cross3;
using matmaths::dot3;
using matmaths::tangentFor;
using matmaths::operator*;
using matmaths::operator+;
using matmaths::operator-;

namespace
{

// The cosine densities in the sampling calls and in evalEmittedRadiance divide by this same
// constant. They must agree on it, or the density reported for a direction would differ from the
// one it was drawn with.
const float kPi = 3.14159265358979f;

// The power per unit area of a unit radiance over the directions the material emits into.
float hemisphereFactor(const Material& m)
{
    // Delta emission leaves along the normal alone, so there is no solid angle to integrate over.
    if (m.deltaEmission)
        return 1.f;
    // The cosine integrates to pi over one hemisphere and to 2 pi over both. A one-sided surface
    // of radiance 2 and area 0.5 thus has power 2 * pi * 0.5 = pi.
    return m.backfaceEmit ? 2.f * kPi : kPi;
}

// The frame of an IES profile on a surface: its z axis along the unit normal n.
struct ProfileFrame
{
    // Members are initialised in the order they are declared: t, b, n. So b may use t, but t and b
    // must read the parameter n_, because the member n is set last.
    explicit ProfileFrame(const Vec4f& n_) : t(tangentFor(n_)), b(cross3(n_, t)), n(n_) {}
    // Three dot products invert toWorld because the axes are orthonormal, so n must have unit
    // length. The local z is then the cosine to the surface normal.
    Vec4f toLocal(const Vec4f& d) const { return Vec4f(dot3(d, t), dot3(d, b), dot3(d, n), 0.f); }
    Vec4f toWorld(const Vec4f& l) const
    {
        Vec4f w = l.x[0] * t + l.x[1] * b + l.x[2] * n;
        w.x[3] = 0.f;
        return w;
    }
    Vec4f t, b, n;
};

// Test this before calling portalEnvironment, whose cast depends on it.
bool isExitPortal(const Material& m) { return m.typeCode == Material::ExitPortalMaterialType; }

// The environment seen through an exit portal: the one given, else the portal's own.
const EnvEmitter* portalEnvironment(const Material& m, const EnvEmitter* given)
{
    // A given environment wins over the portal's own.
    if (given)
        return given;
    // The cast is unchecked: m must have passed isExitPortal. The result goes to a null test in
    // the callers or in portalEmission.
    return static_cast<const ExitPortalMaterial&>(m).getEnvEmitter().getPointer();
}

// The environment's light arriving through a portal of unit normal n along -dir (dir leaving
// the portal into the scene), with the density of the environment's sampling about -n.
bool portalEmission(ThreadContext& context, const EnvEmitter* env, const Vec4f& n,
                    const Vec4f& dir, const SpectralVector& wavelengths, EnvEmission& out)
{
    // On false, out is left as it was, so callers must test the result before reading it.
    if (!env)
        return false;
    // The environment lies behind the portal. Light that leaves along dir came from the direction
    // -dir, and the sampling density is taken about -n, the side that faces it.
    const Vec4f outward = -n;
    env->evaluate(context, -dir, wavelengths, &outward, false, true, out);
    return true;
}

// getContainingMedia returns a reference, so the empty case needs a vector that outlives the call.
// A function-local static gives one, shared by all objects.
const std::vector<const Medium*>& noMedia()
{
    static const std::vector<const Medium*> none;
    return none;
}

} // namespace

// Inlined into the emitter-point draws, which make one for every light sample.
__attribute__((always_inline)) inline void
Object::sampleElementPoint(unsigned int element, const Vec2f& samples, double time, Vec4f& pos_out,
                           Vec4f& unit_normal_out, float& world_area_out, HitInfo& hitinfo_out,
                           unsigned int& mat_index_out, Vec2f& uv_0_out) const
{
    // N comes back unnormalised: its length is the element's object-space area, from which both
    // the unit normal and the world area are derived.
    Vec4f pos, N;
    geometry->sampleSubElement(element, samples, pos, N, hitinfo_out, mat_index_out, uv_0_out);
    // With an identity transform, object space is world space, so no frame has to be evaluated.
    if (identity_transform)
    {
        world_area_out = std::sqrt(dot3(N, N));
        // A degenerate element keeps its zero normal instead of dividing by zero. pickEmitterPoint
        // rejects such points through the zero area.
        unit_normal_out = world_area_out > 0.f ? matmaths::operator*(1.f / world_area_out, N) : N;
        pos_out = pos;
        return;
    }
    Frame f;
    // The frame is taken at the sample's time, so position, normal and area all belong to the same
    // moment of a moving object.
    frameAt(time, f);
    const Vec4f n_world = normalToWorld(f, N);
    // |N| is the object-space area; the world area is |det M| |M^-T N|.
    const float len = std::sqrt(dot3(n_world, n_world));
    // For a uniform scale of 2 and an object-space area of 3, M^-T halves the normal to length 1.5
    // and |det M| is 8, giving 12, which is 3 times the squared scale.
    world_area_out = f.area_scale * len;
    unit_normal_out = len > 0.f ? matmaths::operator*(1.f / len, n_world) : n_world;
    pos_out = pointToWorld(f, pos);
}

// Builds the hit record a material needs to evaluate its emission at a sampled point that no ray
// has hit. The position and normal must already be in world space. The three normals are set
// equal, so no bump or interpolated normal takes part.
void Object::fillEmitterHit(const HitInfo& hitinfo, const Vec2f& uv_0, const Vec4f& pos,
                            const Vec4f& unit_normal, const Material* material,
                            FullHitInfo& out) const
{
    out.geometric_normal = unit_normal;
    out.shading_normal = unit_normal;
    out.pre_bump_shading_normal = unit_normal;
    out.hitpos = pos;
    out.object = this;
    out.surface = this;
    out.material = material;
    out.external_medium = nullptr;
    out.uv_0 = uv_0;
    out.hitinfo = hitinfo;
    const float p_len = std::sqrt(dot3(pos, pos));
    // The error grows with the distance from the origin, as float spacing does, and is held at
    // 2^-23 within distance 1. At distance 8 it is 8 * 2^-23, about 9.5e-7.
    out.pos_error = std::max(1.f, p_len) * 0x1p-23f;
    out.normal_flipped = false;
    // A null material is accepted and leaves both material flags false.
    out.material_flag = material ? material->shadowCatcher : false;
    out.material_emitting = material ? material->emits : false;
}

// ---- Emitter information ----

void Object::setEmissionScales(const std::vector<MaterialEmissionScale>& scales)
{
    EmitterInfo& info = emitterInfoCreatingIfNeeded();
    // Scales beyond the existing records are ignored, and records beyond the given scales keep the
    // ones they have.
    const size_t n = std::min(scales.size(), info.material_records.size());
    for (size_t i = 0; i < n; ++i)
        info.material_records[i].emission_scale = scales[i];
    // The factors realise the scales: they are computed again by the next build.
    emitter_info_valid = false;
}

// The scales come back in material slot order, as setEmissionScales takes them. The list is empty
// if the object has no emitter information.
std::vector<MaterialEmissionScale> Object::getEmissionScales() const
{
    std::vector<MaterialEmissionScale> scales;
    if (emitter_info.nonNull())
        for (const MaterialEmission& record : emitter_info->material_records)
            scales.push_back(record.emission_scale);
    return scales;
}

void Object::setContainingMedia(const std::vector<const Medium*>& media)
{
    // The media play no part in the emitter build, so emitter_info_valid stays as it is. The
    // pointers are stored raw and do not keep the media alive.
    emitterInfoCreatingIfNeeded().containing_media = media;
}

const std::vector<const Medium*>& Object::getContainingMedia() const
{
    // The reference points into the emitter information, so a later setContainingMedia changes
    // what it shows.
    return emitter_info.nonNull() ? emitter_info->containing_media : noMedia();
}

// Finds the power of each element, in closed form or by sampling in tasks, sums it per material
// slot to get the emission factors, and builds the table from which pickEmitterPoint draws. The
// emission sampling calls find no point until this has run. A repeated call returns at once unless
// something has cleared emitter_info_valid, as setEmissionScales does.
void Object::buildEmitterInfo(const EnvEmitter* env_emitter,
                              ThreadContext* const* thread_contexts, size_t num_thread_contexts,
                              TaskManager& task_manager, PrintOutput& print_output)
{
    if (emitter_info_valid)
        return;
    if (!emitting)
    {
        // Nothing to compute, but the state counts as built. Samplers must therefore cope with
        // emitter information that is null.
        emitter_info_valid = true;
        return;
    }
    EmitterInfo& info = emitterInfoCreatingIfNeeded();
    // Resizing keeps the records already present, with their scales and profiles.
    info.material_records.resize(num_materials);

    std::vector<float> areas;
    // These are the areas at time 0. For a moving object, the sampled estimate in
    // EmitterBuildTask::run uses the area at each sample's own time instead.
    geometry->getSubElementSurfaceAreas(transform_path.getObjectToWorldMatrix(0.0), areas);
    const size_t n = areas.size();

    // The job points into local vectors of this function. That holds because the function waits
    // for its tasks before it goes on.
    EmitterBuildJob job;
    job.thread_contexts = thread_contexts;
    job.num_thread_contexts = num_thread_contexts;
    job.object = this;
    job.areas = areas.data();
    job.env_emitter = env_emitter;
    // Slots start as constant with zero power, so a slot that is empty or does not emit never
    // forces the sampled path.
    job.constant_emission.assign(num_materials, true);
    job.constant_power.assign(num_materials, 0.f);
    bool all_constant = true;
    for (size_t i = 0; i < num_materials; ++i)
    {
        const Material* m = materials[i].getPointer();
        if (!m || !m->emits)
            continue; // emits nothing: constant 0
        float power = 0.f;
        // A profile makes the emission depend on direction, so the closed form is not even asked
        // for. Otherwise the material reports a power per unit area, which is multiplied by the
        // element's area later.
        const bool constant =
            !info.material_records[i].ies_profile && m->getConstantEmittedPower(power);
        job.constant_emission[i] = constant;
        job.constant_power[i] = constant ? power : 0.f;
        all_constant = all_constant && constant;
    }

    std::vector<float> power(n, 0.f);
    job.power = power.data();
    if (all_constant)
    {
        // No sampling is needed here: a power of 5 per unit area on an element of area 0.2 gives
        // 1.
        for (size_t e = 0; e < n; ++e)
        {
            const unsigned int mi = geometry->getMaterialIndexForTri(static_cast<unsigned int>(e));
            assert(mi < num_materials);
            power[e] = mi < num_materials ? job.constant_power[mi] * areas[e] : 0.f;
        }
    }
    else if (n > 0)
    {
        job.samples_per_element = emitterSamplesPerElement(n);
        // The points are generated once and only read by the tasks. Every sampled element uses the
        // same set, so how the elements are split among threads does not change which points an
        // element gets.
        SobolSequence sobol(32);
        alignas(16) float point[32];
        job.sobol_values.resize(8 * static_cast<size_t>(job.samples_per_element));
        for (int32_t j = 0; j < job.samples_per_element; ++j)
        {
            sobol.evalPoints(point);
            // Eight of the 32 dimensions are kept per sample. The task draws at most six: time,
            // wavelength, two for the point and two for a profile direction.
            std::copy(point, point + 8, job.sobol_values.begin() + 8 * j);
        }

        const size_t workers = task_manager.getNumThreads();
        // At least one task, even if the thread count were zero, which would otherwise divide by
        // zero below, and no more tasks than elements.
        const size_t k = std::max<size_t>(1, std::min(workers, n));
        // Rounded up so that the chunks cover all elements: 10 elements in 4 tasks give a chunk of
        // 3 and the ranges 0-3, 3-6, 6-9 and 9-10.
        const size_t chunk = (n + k - 1) / k;
        std::vector<RefPtr<Vestra::Task>> tasks;
        for (size_t j = 0; j < k; ++j)
        {
            const size_t begin = j * chunk;
            const size_t end = std::min(n, (j + 1) * chunk);
            // Rounding up can use up the elements early: 5 elements in 4 tasks give chunks of 2,
            // and the fourth would begin at 6.
            if (begin >= end)
                break;
            tasks.push_back(new EmitterBuildTask(&job, static_cast<int32_t>(begin),
                                                 static_cast<int32_t>(end)));
        }
        task_manager.addTasks(tasks.data(), tasks.size());
        // The ranges are disjoint, so the tasks write power without locks. It may be read only
        // after this wait, which also keeps the job and its vectors alive while tasks run.
        task_manager.waitForTasksToComplete();
    }

    // Per slot: area, power, the factor that realises the scale, and the total.
    std::vector<double> slot_area(num_materials, 0.0), slot_power(num_materials, 0.0);
    // The sums are kept in double so that small elements are not lost when added to a large
    // running total.
    for (size_t e = 0; e < n; ++e)
    {
        const unsigned int mi = geometry->getMaterialIndexForTri(static_cast<unsigned int>(e));
        if (mi >= num_materials)
            continue;
        slot_area[mi] += areas[e];
        slot_power[mi] += power[e];
    }
    double total = 0.0;
    std::vector<float> slot_weight(num_materials, 0.f);
    for (size_t i = 0; i < num_materials; ++i)
    {
        MaterialEmission& record = info.material_records[i];
        const Material* m = materials[i].getPointer();
        const bool backface = m && m->backfaceEmit;
        const float sampling_factor = m ? m->emissionSamplingFactor : 1.f;
        // The factor is derived from the unscaled power and area of the whole slot, so it must
        // wait until all elements are summed.
        record.emission_factor =
            emissionScaleMultiplier(record.emission_scale, slot_power[i], slot_area[i], backface);
        // The sampling factor goes into the picking weight but not into emission_factor. With
        // equal powers, a slot of factor 4 is picked four times as often as one of factor 1. Its
        // area density rises by the same ratio, while its radiance stays the same.
        slot_weight[i] = record.emission_factor * sampling_factor;
        // A slot without power contributes nothing; a NaN power fails the test and is caught
        // with the total below.
        if (!(slot_power[i] <= 0.0))
            total += static_cast<float>(slot_power[i] * record.emission_factor * sampling_factor);
    }

    // Both forms are tested because the total is stored as a float: two slots of 3e38 add up to
    // 6e38, finite as a double but beyond the float range.
    if (!std::isfinite(total) || !std::isfinite(static_cast<float>(total)))
    {
        print_output.print("WARNING: the emitted power of '" + geometry->getName() +
                           "' is not a finite number; it emits no light.");
        // A zero total leads to the branch below that drops the table and turns the emission off.
        total = 0.0;
    }
    info.total_power = static_cast<float>(total);
    info.moving = !is_static;

    Vec4f plane_normal;
    bool any_backface = false;
    for (size_t i = 0; i < num_materials; ++i)
        any_backface = any_backface || (materials[i].nonNull() && materials[i]->backfaceEmit);
    // One normal can stand for the whole emitter only if it is planar, emits from one side and
    // does not move. That also makes time 0 as good as any other for the transform.
    if (geometry->isPlanar(plane_normal) && !any_backface && is_static)
    {
        float area_factor;
        flat_emitter = true;
        emitter_plane_normal = unitNormalToWorld(plane_normal, 0.0, area_factor);
        emitter_plane_normal.x[3] = 0.f;
    }
    else
    {
        flat_emitter = false;
        emitter_plane_normal = Vec4f(0.f, 0.f, 0.f, 0.f);
    }

    if (info.total_power != 0.f)
    {
        // The slot sums have been taken by now, so the powers are no longer needed and their
        // storage can hold the weights.
        std::vector<float>& weights = power; // reused in place
        for (size_t e = 0; e < n; ++e)
        {
            const unsigned int mi = geometry->getMaterialIndexForTri(static_cast<unsigned int>(e));
            // The weight uses the scaled power, so elements are picked in proportion to what they
            // emit after scaling, times the sampling factor. Weights of 1 and 3 give chances of
            // 0.25 and 0.75.
            weights[e] = mi < num_materials ? power[e] * slot_weight[mi] : 0.f;
        }
        info.sampling_table.reset(new Distribution1D(weights));
    }
    else
    {
        // Without a table, pickEmitterPoint reports failure, so an emitter of zero power yields no
        // samples.
        info.sampling_table.reset();
        emitting = false;
    }
    emitter_info_valid = true;
}

// Estimates the power of the elements in [begin, end) as the average of luminance times cosine
// over the sampling density. It writes to its own range of j.power and otherwise only reads the
// job, which lets the tasks run side by side.
void EmitterBuildTask::run(size_t thread_index)
{
    const EmitterBuildJob& j = *job;
    const Object& object = *j.object;
    // Every worker has its context; a context of our own covers a misconfigured caller.
    std::unique_ptr<ThreadContext> own_context;
    ThreadContext* context =
        thread_index < j.num_thread_contexts ? j.thread_contexts[thread_index] : nullptr;
    if (!context)
    {
        own_context.reset(new ThreadContext());
        context = own_context.get();
    }

    // The generator and the sample source belong to this task, so threads share no random state,
    // and the fixed seed keeps results repeatable.
    MersenneTwister rng(1);
    SampleSource samples;
    samples.rng = &rng;
    FullHitInfo hit;
    const int32_t d = j.samples_per_element;

    for (int32_t e = begin; e < end; ++e)
    {
        const unsigned int mi = object.geometry->getMaterialIndexForTri(static_cast<unsigned int>(e));
        // The area test is written as a negation so that a NaN area is skipped as well.
        if (mi >= object.num_materials || object.materials[mi].isNull() ||
            !object.materials[mi]->emits || !(j.areas[e] > 0.f))
        {
            j.power[e] = 0.f;
            continue;
        }
        // In an object that mixes both kinds of material, slots with a closed form still avoid the
        // sampling.
        if (j.constant_emission[mi])
        {
            j.power[e] = j.constant_power[mi] * j.areas[e];
            continue;
        }
        const Material& m = *object.materials[mi];
        const float k = hemisphereFactor(m);
        const bool portal = isExitPortal(m);
        const EnvEmitter* env = portal ? portalEnvironment(m, j.env_emitter) : nullptr;
        const IESData* profile = object.emitter_info->material_records[mi].ies_profile;
        double sum = 0.0;
        for (int32_t s = 0; s < d; ++s)
        {
            // Points the source at the eight stored numbers of sample s. The index must return to
            // 0, or the draws would go on from where the previous sample stopped.
            samples.precomputed = &j.sobol_values[8 * static_cast<size_t>(s)];
            samples.numPrecomputed = 8;
            samples.index = 0;
            // The draws follow a fixed order, so each quantity keeps its own Sobol dimension.
            // Drawing the time as well averages the power over the motion.
            const double time = samples.next1D();
            SpectralVector wavelengths;
            sampleWavelengths(wavelengths, samples.next1D());
            const Vec2f uv = samples.next2D();

            Vec4f pos, N;
            float world_area;
            HitInfo hitinfo;
            unsigned int point_mi;
            Vec2f uv_0;
            object.sampleElementPoint(static_cast<unsigned int>(e), uv, time, pos, N, world_area,
                                      hitinfo, point_mi, uv_0);
            object.fillEmitterHit(hitinfo, uv_0, pos, N, &m, hit);
            SpectralVector radiance;
            int32_t layer;
            if (portal)
            {
                // luminance |cos| / (p p_d) along the normal
                EnvEmission e;
                // This e hides the element index of the outer loop. The direction is the normal
                // itself, so the cosine is 1 and does not appear, and a zero density adds nothing
                // instead of dividing by it.
                if (portalEmission(*context, env, N, N, wavelengths, e) && e.pdfWithNormal > 0.f)
                    sum += static_cast<double>(spectrumLuminanceVector(wavelengths, e.radiance)) *
                           world_area / e.pdfWithNormal;
            }
            else if (profile)
            {
                // luminance |cos| / (p p_d) along a direction drawn from the profile
                const Vec2f u = samples.next2D();
                float density, intensity;
                const Vec4f local = profile->sampleDirection(u.x, u.y, density, intensity);
                if (density > 0.f)
                {
                    const Vec4f dir = ProfileFrame(N).toWorld(local);
                    // The profile gives a local direction, while the material evaluates in world
                    // space. The local z still serves as the cosine below.
                    m.evalEmission(*context, hit, dir, wavelengths, radiance, layer);
                    sum += static_cast<double>(
                               spectrumLuminanceVector(wavelengths, radiance * intensity)) *
                           std::fabs(local.x[2]) * world_area / density;
                }
            }
            else
            {
                // luminance k / p, with p = 1 / world area
                m.evalEmission(*context, hit, N, wavelengths, radiance, layer);
                // One evaluation along the normal stands for all directions, and k supplies the
                // cosine integral. The point is uniform on the element, so dividing by p
                // multiplies by the area.
                sum += static_cast<double>(spectrumLuminanceVector(wavelengths, radiance)) * k *
                       world_area;
            }
        }
        // An overflow or NaN here is not handled locally; it reaches the slot sums and is caught
        // by the finite test on the total.
        j.power[e] = static_cast<float>(sum / d);
    }
}

// ---- Sampling and evaluation ----

void Object::sampleEmissionPosition(ThreadContext& thread_context, SampleSource& sample_source,
                                    Vec4f& pos_out, Vec4f& normal_out, double time) const
{
    (void)thread_context;
    EmitterPoint point;
    if (pickEmitterPoint(sample_source, time, point))
    {
        pos_out = point.pos;
        normal_out = point.normal;
    }
    else
    {
        // A caller gets no sign of failure, only this placeholder: the origin with a normal along
        // z.
        pos_out = Vec4f(0.f, 0.f, 0.f, 1.f);
        normal_out = Vec4f(0.f, 0.f, 1.f, 0.f);
    }
}

// Inlined, as the point on the sub-element is, into the emitter samples.
__attribute__((always_inline)) inline bool
Object::pickEmitterPoint(SampleSource& sample_source, double time, EmitterPoint& out) const
{
    // The three numbers are drawn before any early return, so a failed pick uses up as many as a
    // successful one and later draws keep their dimensions.
    const float u = sample_source.next1D();
    const Vec2f uv = sample_source.next2D();
    if (emitter_info.isNull() || !emitter_info->sampling_table)
        return false;
    // The mass is the probability of picking this element. Dividing it by the element's world area
    // gives the density of the point.
    const int e = emitter_info->sampling_table->sample(u, out.mass);
    if (!(out.mass > 0.f))
        return false;
    sampleElementPoint(static_cast<unsigned int>(e), uv, time, out.pos, out.normal,
                       out.world_area, out.hitinfo, out.mat_index, out.uv_0);
    assert(out.mat_index < num_materials);
    // On true, callers may dereference the material and divide by world_area without further
    // tests. The material index is checked here too because the assert vanishes in release builds.
    return out.mat_index < num_materials && materials[out.mat_index].nonNull() &&
           out.world_area > 0.f;
}

// Picks a point on the emitter and evaluates the light it sends towards reference_point, with the
// density of the point per area and of the direction per solid angle. The direction is fixed by
// the two points, so dir_pdf is the density sampleEmission would have for it. On false, out must
// not be used.
bool Object::sampleEmissionPoint(ThreadContext& thread_context, const EnvEmitter* env_emitter,
                                 SampleSource& sample_source, const SpectralVector& wavelengths,
                                 const Vec4f& reference_point, double time,
                                 EmissionSample& out) const
{
    EmitterPoint point;
    if (!pickEmitterPoint(sample_source, time, point))
        return false;
    const Vec4f& pos = point.pos;
    const Vec4f& N = point.normal;
    const unsigned int mi = point.mat_index;
    const Material& m = *materials[mi];

    Vec4f w = reference_point - pos;
    w.x[3] = 0.f;
    const float w_dot_n = dot3(w, N);
    // The sign of the unnormalised dot product already tells the side, so points facing away are
    // dropped before the square root. Delta emission is dropped because a direction given by two
    // points has no chance of matching it.
    if ((!m.backfaceEmit && !(w_dot_n > 0.f)) || m.deltaEmission)
        return false;
    const float w_len = std::sqrt(dot3(w, w));
    // Still needed for two-sided materials, which pass the test above even when the reference
    // point coincides with the sampled one.
    if (!(w_len > 0.f))
        return false;
    w = matmaths::operator*(1.f / w_len, w);
    // For w = (0, 3, 4) and N = (0, 0, 1) this is 4 / 5 = 0.8, and a one-sided emitter gets a
    // dir_pdf of 0.8 / pi, about 0.255.
    const float cos_w = w_dot_n / w_len;

    const MaterialEmission& record = emitter_info->material_records[mi];
    int32_t layer = 0;
    if (isExitPortal(m))
    {
        EnvEmission e;
        if (!portalEmission(thread_context, portalEnvironment(m, env_emitter), N, w, wavelengths,
                            e))
            return false;
        out.radiance = e.radiance;
        layer = e.layerIndex;
        out.dir_pdf = e.pdfWithNormal;
    }
    else
    {
        EmissionCache& cache = thread_context.emissionCache();
        // A hit skips building the hit record and evaluating the material. The cached value is the
        // material's bare radiance: profile and emission factor are applied afterwards and must
        // stay out of the cache, whose key does not cover them.
        if (cache.matches(&m, wavelengths))
        {
            out.radiance = cache.radiance;
            layer = cache.layer;
        }
        else
        {
            FullHitInfo hit;
            fillEmitterHit(point.hitinfo, point.uv_0, pos, N, &m, hit);
            m.evalEmission(thread_context, hit, w, wavelengths, out.radiance, layer);
            // Emission that varies with position or direction must not be stored, since the key
            // holds just the material and the wavelengths.
            if (m.emissionFromWavelengthsAlone())
                cache.store(&m, wavelengths, out.radiance, layer);
        }
        // The profile supplies both an intensity and its own density. Without one, the density is
        // the cosine over pi, or half of that when both sides emit.
        if (record.ies_profile)
        {
            float density;
            out.radiance *= record.ies_profile->getIntensity(ProfileFrame(N).toLocal(w), density);
            out.dir_pdf = density;
        }
        else
            out.dir_pdf = m.backfaceEmit ? std::fabs(cos_w) * (0.5f / kPi) : cos_w * (1.f / kPi);
    }
    out.radiance *= record.emission_factor;
    out.normal = N;
    out.pos = pos;
    out.material_index = mi;
    // Probability of the element times the uniform density on it: a mass of 0.25 on an area of 2
    // gives 0.125.
    out.area_pdf = point.mass / point.world_area;
    // A negative layer becomes 0; cast directly, -1 would turn into 4294967295.
    out.layer = static_cast<uint32_t>(std::max<int32_t>(0, layer));
    return true;
}

// Starts a light path: picks a point, then a direction from the distribution that suits the
// material, and returns the radiance with both densities. The vertex is filled before the
// direction is chosen because the material evaluation reads it.
void Object::sampleEmission(ThreadContext& thread_context, const EnvEmitter* env_emitter,
                            SampleSource& sample_source, const SpectralVector& wavelengths,
                            FullHitInfo& light_vertex_out, double time,
                            EmissionDirectionSample& out) const
{
    EmitterPoint point;
    const bool picked = pickEmitterPoint(sample_source, time, point);
    // Drawn before the pick is tested, so failure does not shift later draws. The portal branch
    // leaves these two unused and hands the sample source to the environment instead.
    const Vec2f dir_samples = sample_source.next2D();

    // These values are what a caller sees after an early return: no radiance and zero densities.
    // If the pick failed, light_vertex_out has not been written.
    out.radiance = SpectralVector(0.f);
    out.dir = Vec4f(0.f, 0.f, 1.f, 0.f);
    out.area_pdf = 0.f;
    out.dir_pdf = 0.f;
    out.pass_through = 0.f;
    out.layer = 0;
    out.delta = false;
    if (!picked)
        return;
    const Vec4f& N = point.normal;
    const unsigned int mi = point.mat_index;
    const Material& m = *materials[mi];
    fillEmitterHit(point.hitinfo, point.uv_0, point.pos, N, &m, light_vertex_out);

    const MaterialEmission& record = emitter_info->material_records[mi];
    int32_t layer = 0;
    float cos_theta, pdf;
    bool evaluated = false;
    if (isExitPortal(m))
    {
        // The environment's own direction sampling about the portal's outward side, reversed
        // into the scene.
        const EnvEmitter* env = portalEnvironment(m, env_emitter);
        if (!env)
            return;
        const Vec4f outward = -N;
        Vec4f towards_env;
        float pdf_without_normal;
        // The environment returns radiance and density together with the direction, so the
        // material is not evaluated for a portal. The density that ignores the normal is
        // discarded.
        env->sampleDirection(thread_context, sample_source, wavelengths, &outward, false,
                             towards_env, out.radiance, out.dir_pdf, pdf_without_normal, layer);
        out.dir = -towards_env;
        evaluated = true;
    }
    else if (record.ies_profile)
    {
        float intensity;
        const ProfileFrame frame(N);
        out.dir = frame.toWorld(
            record.ies_profile->sampleDirection(dir_samples.x, dir_samples.y, out.dir_pdf, intensity));
        // Evaluated here rather than in the shared call below, because the profile's intensity has
        // to multiply the result.
        m.evalEmission(thread_context, light_vertex_out, out.dir, wavelengths, out.radiance, layer);
        out.radiance *= intensity;
        evaluated = true;
    }
    else if (m.deltaEmission)
    {
        // There is a single possible direction, so the 1 is a probability and not a density per
        // solid angle. out.delta tells the caller so.
        out.dir = N;
        out.dir_pdf = 1.f;
    }
    else if (m.backfaceEmit)
    {
        // The first number picks the side and, stretched back to [0, 1), serves again.
        const bool front = dir_samples.x <= 0.5f;
        // 0.3 picks the front and becomes 0.6; 0.75 picks the back and becomes 0.5.
        const float s = front ? 2.f * dir_samples.x : 2.f * dir_samples.x - 1.f;
        // An input of exactly 0.5 stretches to 1, outside the half-open range, so it is held at
        // the largest float below 1.
        const Vec2f square(std::min(s, 0x1.fffffep-1f), dir_samples.y);
        out.dir = cosineSampleHemisphere(square, front ? N : -N, cos_theta, pdf);
        // Each side is chosen half the time, which gives |cos| / (2 pi), the same density that
        // sampleEmissionPoint and evalEmittedRadiance report.
        out.dir_pdf = 0.5f * pdf;
    }
    else
    {
        out.dir = cosineSampleHemisphere(dir_samples, N, cos_theta, pdf);
        out.dir_pdf = pdf;
    }
    out.dir.x[3] = 0.f;

    if (!evaluated)
        m.evalEmission(thread_context, light_vertex_out, out.dir, wavelengths, out.radiance, layer);
    // Applied once for all branches, after any profile intensity.
    out.radiance *= record.emission_factor;
    out.area_pdf = point.mass / point.world_area;
    out.pass_through = m.getPassThroughFraction(thread_context, light_vertex_out);
    out.layer = static_cast<uint32_t>(std::max<int32_t>(0, layer));
    out.delta = m.deltaEmission;
}

// The counterpart of the sampling calls for a point already hit: returns the radiance leaving
// along dir and the densities with which sampling would have produced that point and direction. A
// change to the densities there must be repeated here, or weights that combine the two will be
// wrong.
void Object::evalEmittedRadiance(ThreadContext& thread_context, const EnvEmitter* env_emitter,
                                 const FullHitInfo& hit, const Vec4f& dir,
                                 const SpectralVector& wavelengths, double time,
                                 EmittedRadiance& out) const
{
    out.radiance = SpectralVector(0.f);
    out.layer = 0;
    out.area_pdf = 0.f;
    out.dir_pdf = 0.f;

    unsigned int mi;
    // As in sampleElementPoint, the length of this normal is the object-space area, which is why
    // it is not normalised.
    const Vec4f N_os = geometry->getGeometricNormalAndMatIndex(hit.hitinfo, mi);
    assert(mi < num_materials);
    if (mi >= num_materials || materials[mi].isNull())
        return;
    const Material& m = *materials[mi];

    const bool portal = isExitPortal(m);
    const float c = dot3(hit.geometric_normal, dir);
    // A one-sided surface seen from behind, or exactly edge-on, keeps the zero results set above.
    // Portals are exempt from this test.
    if (!portal && !m.backfaceEmit && !(c > 0.f))
        return;

    float p_e = 1.f;
    const Distribution1D* table = emitter_info.nonNull() ? emitter_info->sampling_table.get() : nullptr;
    if (table)
    {
        const uint32_t e = hit.hitinfo.sub_elem_index;
        // The step in the cumulative table is the element's probability: with 0, 0.25, 1, element
        // 1 has 0.75. An index past the table gets 0.
        p_e = e < static_cast<uint32_t>(table->n) ? table->cdf[e + 1] - table->cdf[e] : 0.f;
    }
    float area_factor;
    // Only area_factor is wanted, so the returned normal is dropped. It is taken at the hit's time
    // because a moving object's area can change.
    unitNormalToWorld(N_os, time, area_factor);
    const float world_area = std::sqrt(dot3(N_os, N_os)) * area_factor;
    out.area_pdf = world_area > 0.f ? p_e / world_area : 0.f;

    // The records may be absent or shorter than the material list if the emitter information has
    // not been built, hence the size test.
    const IESData* profile =
        emitter_info.nonNull() && mi < emitter_info->material_records.size()
            ? emitter_info->material_records[mi].ies_profile
            : nullptr;
    int32_t layer = 0;
    if (portal)
    {
        EnvEmission e;
        if (portalEmission(thread_context, portalEnvironment(m, env_emitter),
                           hit.geometric_normal, dir, wavelengths, e))
        {
            out.radiance = e.radiance;
            layer = e.layerIndex;
            out.dir_pdf = e.pdfWithNormal;
        }
    }
    else
        m.evalEmission(thread_context, hit, dir, wavelengths, out.radiance, layer);
    out.layer = static_cast<uint32_t>(std::max<int32_t>(0, layer));
    if (!portal)
    {
        if (profile)
        {
            float density;
            out.radiance *=
                profile->getIntensity(ProfileFrame(hit.geometric_normal).toLocal(dir), density);
            out.dir_pdf = density;
        }
        else if (m.deltaEmission)
        {
            // A given direction cannot match delta emission, so both radiance and density are
            // zero. Such light is found through sampleEmission alone.
            out.radiance = SpectralVector(0.f);
            out.dir_pdf = 0.f;
        }
        else
            out.dir_pdf = m.backfaceEmit ? std::fabs(c) * (0.5f / kPi) : c * (1.f / kPi);
    }
    // Portals are scaled as well, as in the sampling calls. Without a record the radiance stays
    // unscaled.
    if (emitter_info.nonNull() && mi < emitter_info->material_records.size())
        out.radiance *= emitter_info->material_records[mi].emission_factor;
}

void Object::sampleSurfacePoint(ThreadContext& thread_context, float u_element,
                                const Vec2f& samples, ObjectSurfaceSample& out, double time) const
{
    (void)thread_context;
    out.inverse_total_area = inverse_total_area;
    // With no distribution there is no surface to draw from. The placeholder point comes with an
    // inverse area of 0, by which a caller can recognise it.
    if (!area_distribution)
    {
        out.pos = Vec4f(0.f, 0.f, 0.f, 1.f);
        out.normal = Vec4f(0.f, 0.f, 1.f, 0.f);
        out.hitinfo = HitInfo(Vec2f(0.f, 0.f), 0);
        out.inverse_total_area = 0.f;
        return;
    }
    float mass;
    // Drawn from area_distribution, not from the power-weighted table, so this works without an
    // emitter build and on objects that emit nothing.
    const int e = area_distribution->sample(u_element, mass);
    float world_area;
    unsigned int mi;
    Vec2f uv_0;
    // The element's area, material index and uv are computed along the way and dropped; the point
    // is placed at the given time.
    sampleElementPoint(static_cast<unsigned int>(e), samples, time, out.pos, out.normal,
                       world_area, out.hitinfo, mi, uv_0);
}
