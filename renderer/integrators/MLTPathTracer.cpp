/*
 * Traces light paths backwards from a camera, a receiver quad or a given ray, and sums what they
 * find into one spectral accumulator per light layer. buildPath and computeRadiance both clear the
 * accumulators, fill the medium stack and then run tracePath, which alternates ray casts, medium
 * segments and scatters until the path ends. Lights are also sampled at the path's vertices, and
 * light reachable both ways is shared out by densities that must be computed alike on both sides.
 * Stack, accumulators and thread caches are shared state, so one instance can work on only one
 * path at a time.
 */
#include "renderer/integrators/MLTPathTracer.h"

#include "renderer/camera/Camera.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/base/Ray.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/base/AlbedoCache.h"
#include "renderer/base/EmissionCache.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/Material.h"
#include "renderer/base/SampleSource.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "renderer/integrators/PathSplats.h"
#include "renderer/integrators/PathTracerMaths.h"
#include "renderer/base/PrimarySampleVector.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/world/SectionPlane.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace pathmaths;

namespace
{
// Stands for "no limit": as a ray length, as the distance of the environment, and as a scatter
// distance that no hit lies beyond.
const float kLargestFloat = std::numeric_limits<float>::max();

// Surfaces a path may pass straight through (invisible objects, surfaces that bound no
// interface) without a bounce before it is given up: a guard against rays caught between
// coincident surfaces.
const int kMaxStraightPasses = 256;

// The first six dimensions of the sample: time, wavelengths, film position, lens.
const uint32_t kFixedDimensions = 6;

// Compares addresses, so two media with equal properties still count as different entries.
bool contains(const MediumStack& stack, const Medium* m)
{
    for (size_t i = 0; i < stack.size(); ++i)
        if (stack[i] == m)
            return true;
    return false;
}

// The innermost medium of the object's containing media (the medium its light leaves into).
const Medium* emitterMedium(const Object& object)
{
    // A null result means that the object lists no containing media; sampleLightInMedium then sees
    // no index mismatch and lets the light through.
    const std::vector<const Medium*>& media = object.getContainingMedia();
    return media.empty() ? nullptr : media.back();
}
} // namespace

// num_layers is at least 1, so that addToLayer's fallback to layer 0 has an accumulator to write
// to. The depth from the settings is kept beside max_depth because setRealtime overwrites the
// latter.
MLTPathTracer::MLTPathTracer(ThreadContext& thread_context_, const World& world_,
                             MersenneTwister& rng_, const RendererSettings& settings_)
    : thread_context(thread_context_), world(world_), rng(rng_), settings(settings_),
      paths_traced(0), paths_since_prepare(0), closest_hit_queries(0), visibility_queries(0),
      num_layers(static_cast<uint32_t>(std::max(1, world_.getNumLayers()))),
      max_depth(settings_.max_depth), settings_max_depth(settings_.max_depth),
      vignetting(settings_.vignetting), aperture_diffraction(settings_.aperture_diffraction),
      foreground_alpha(settings_.render_foreground_alpha),
      clamp_contributions(settings_.clamp_contributions),
      max_contribution(std::numeric_limits<float>::infinity()),
      light_strategy(LightStrategy::MIS)
{
    layer_accumulators.assign(num_layers, SpectralVector(0.f));
    // An image-dependent tone mapper has no fixed white: nothing is clamped.
    const ToneMapper* tone_mapper = settings.tone_mapper.getPointer();
    // The cap is twice the half-white level times the setting: a half level of 3 and a setting of
    // 10 give 60. Without a tone mapper the cap stays infinite.
    if (tone_mapper != nullptr && !tone_mapper->usesImageStatistics())
        max_contribution =
            2.f * tone_mapper->getHalfWhiteLevel(0.f, 0.f) * settings.max_contribution;
    prepare();
}

MLTPathTracer::~MLTPathTracer() {}

// Zeroes both path counts and prepares the film regions from the world's settings, not from the
// tracer's own copy, whose render_regions are overwritten to match. The two ray query counts keep
// running.
void MLTPathTracer::prepare()
{
    paths_traced = 0;
    paths_since_prepare = 0;
    settings.render_regions = world.settings.render_regions;
    regions.prepare(world.settings);
}

// The realtime depth of 6 replaces the configured one even where that is lower; it is not the
// smaller of the two.
void MLTPathTracer::setRealtime(bool realtime) { max_depth = realtime ? 6 : settings_max_depth; }

void MLTPathTracer::addToLayer(uint32_t layer, const SpectralVector& value)
{
    // Layers are validated when the scene is loaded; an out-of-range one goes to layer 0
    // rather than past the accumulators.
    layer_accumulators[layer < num_layers ? layer : 0] += value;
}

// Builds one path from a primary sample and turns the layer accumulators into splats. Each early
// return leaves out empty, which stands for a path that contributes nothing.
void MLTPathTracer::buildPath(const float* samples, int32_t sample_count,
                              PrimarySampleVector* vector, SplatList& out)
{
    out.clear();
    // The accumulators are members that still hold the previous path's light, and tracePath only
    // adds to them.
    for (SpectralVector& a : layer_accumulators)
        a = SpectralVector(0.f);

    SampleSource source;
    setUpPathSamples(source, samples, sample_count, vector, rng);
    // All six numbers are read up front, whatever the mode, so that each dimension keeps its
    // meaning from path to path. In receiver mode the last two choose the direction instead of a
    // lens point.
    float u[kFixedDimensions];
    for (uint32_t i = 0; i < kFixedDimensions; ++i)
        u[i] = source.next1D();
    // Bounce numbers start at dimension 6 however the reads above moved the index.
    source.index = kFixedDimensions;

    SpectralVector wavelengths;
    sampleWavelengths(wavelengths, u[1]);
    const double time = u[0];

    float x, y;
    if (!regions.sampleFilmPosition(u[2], u[3], x, y))
        return;

    SpectralVector throughput;
    Vec4f origin, dir;
    bool no_mis_at_first_hit;
    float first_pdf;
    float alpha_weight = 0.f;
    const bool receiver = settings.receiver_quad;
    Vec4f start_normal(0.f, 0.f, 0.f, 0.f);
    if (!receiver)
    {
        const Camera* camera = world.camera_ptr;
        if (camera == nullptr)
            return;
        const CameraSample cs = camera->sampleCameraRay(Vec2f(x, y), Vec2f(u[4], u[5]), vignetting,
                                                        foreground_alpha, time,
                                                        regions.inverse_regions_area);
        // A ray with no aperture weight can carry nothing, so it is dropped before any tracing.
        if (!(cs.apertureWeight != 0.f))
            return;
        medium_stack.clear();
        if (cs.media != nullptr)
            for (const RefPtr<Medium>& m : *cs.media)
                medium_stack.insert(m.getPointer());
        // The stack must not start empty: tracePath takes its top as the medium the first segment
        // runs through.
        if (medium_stack.empty())
            medium_stack.insert(world.void_medium.getPointer());
        origin = clipRayToSectionPlane(cs.lensPos, cs.dir, world.section_planes, world.world_radius);
        dir = cs.dir;
        // Each of the eight lanes gets one eighth, so that the sum over lanes is a mean over
        // wavelengths: with importance 1 and a radiance of 2 in each lane, the lanes hold 0.25
        // each and add up to 2.
        throughput = SpectralVector(cs.importance * 0.125f);
        // Diffraction takes two more sample numbers, so switching it on moves each later draw of
        // the path along by two.
        if (aperture_diffraction && !settings.post_process_diffraction)
        {
            SpectralVector factors;
            dir = camera->applyDiffraction(source.next2D(), dir, wavelengths, factors, 1.f, time);
            throughput *= factors;
        }
        alpha_weight = cs.normalisation * regions.regions_area;
        // No light is sampled at the camera, so a light met before the first bounce has no
        // competing estimate and counts in full. The density of 1 is a mere placeholder, since it
        // is not compared with anything while no_mis holds.
        no_mis_at_first_hit = true;
        first_pdf = 1.f;
    }
    else
    {
        const Vec4f qi = toVec(settings.receiver_quad_i, 0.f);
        const Vec4f qj = toVec(settings.receiver_quad_j, 0.f);
        // The film position serves as the pair of coordinates along the quad's two edges.
        const Vec4f p = add(add(toVec(settings.receiver_quad_pos, 1.f), scale(qi, x)), scale(qj, y));
        const Vec4f n_scaled = cross3(qi, qj);
        // A quad without area (parallel or zero edges) receives nothing.
        if (!(dot3(n_scaled, n_scaled) > 0.f))
            return;
        // The order of the edges picks the receiving side: i along x and j along y give a normal
        // along z.
        const Vec4f n = normalise3(n_scaled);
        const Vec4f local = concentricCosineDirection(u[4], u[5]);
        Vec4f t, b;
        tangentFrame(n, t, b);
        dir = normalise3(add(add(scale(t, local.x[0]), scale(b, local.x[1])), scale(n, local.x[2])));
        const float cos_theta = std::max(0.f, local.x[2]);
        // The cosine divided by the density cos/pi is pi for each direction: at a cosine of 0.5
        // the density is 0.159, and 0.5 / 0.159 is 3.14. That is why the cosine itself does not
        // appear in the throughput.
        throughput = SpectralVector(kPi);
        first_pdf = cos_theta * kInvPi;
        // Lights are sampled at the receiver point too, so emission at the first hit has to be
        // weighted against that sample, using first_pdf.
        no_mis_at_first_hit = false;
        medium_stack.clear();
        for (const Medium* m : world.receiver_quad_media)
            medium_stack.insert(m);
        if (medium_stack.empty())
            medium_stack.insert(world.void_medium.getPointer());
        origin = clipRayToSectionPlane(p, dir, world.section_planes, world.world_radius);
        start_normal = n;
        // This has to come before tracePath, which changes medium_stack as it crosses surfaces;
        // the shadow ray needs the media at the receiver point.
        if (light_strategy != LightStrategy::BSDFSamplingOnly)
            sampleLightAtReceiver(origin, n, wavelengths, source, time);
    }

    const bool foreground = tracePath(origin, dir, throughput, wavelengths, source,
                                      no_mis_at_first_hit, time, first_pdf,
                                      receiver ? &start_normal : nullptr);
    // Everything gathered is dropped when the path met no foreground, light samples included.
    // Without foreground alpha the result of tracePath has no effect.
    if (!foreground && foreground_alpha)
        return;

    PathSplatSettings splat_settings;
    splat_settings.clamp_contributions = clamp_contributions;
    splat_settings.max_contribution = max_contribution;
    splat_settings.foreground_alpha = foreground_alpha && !receiver;
    splat_settings.receiver_mode = receiver;
    splat_settings.receiver_num_wavelength_buckets = settings.receiver_num_wavelength_buckets;
    appendPathSplats(layer_accumulators.data(), num_layers, wavelengths.v, x, y, alpha_weight,
                     splat_settings, out);
}

// Follows one path along a ray of the caller's choice, with the caller's wavelengths, and sums the
// layers into out instead of making splats. Only the origin and direction of the ray are used,
// since tracePath works out its own start offsets. Whether the path met foreground is ignored.
void MLTPathTracer::computeRadiance(const std::vector<const Medium*>& media,
                                    const SpectralVector& wavelengths, const Ray& ray,
                                    SampleSource& sample_source, SpectralVector& out, double time)
{
    medium_stack.clear();
    for (const Medium* m : media)
        medium_stack.insert(m);
    if (medium_stack.empty())
        medium_stack.insert(world.void_medium.getPointer());
    for (SpectralVector& a : layer_accumulators)
        a = SpectralVector(0.f);
    // The start is that of a camera ray of importance 1: one eighth per lane, and full weight for
    // a light at the first hit because none was sampled at the origin.
    tracePath(ray.origin, ray.unit_dir, SpectralVector(0.125f), wavelengths, sample_source, true,
              time, 1.f);
    out = SpectralVector(0.f);
    for (const SpectralVector& a : layer_accumulators)
        out += a;
}

// ---- Light sampling ----

float MLTPathTracer::misFactor(float p_light, float p_other, bool unweighted) const
{
    // An unweighted sample is the only estimate of its light, as at a last vertex, so it takes the
    // whole 1 / p_light.
    if (unweighted || light_strategy == LightStrategy::LightSamplingOnly)
        return p_light > 0.f ? 1.f / p_light : 0.f;
    // This is the power heuristic's weight pl² / (pl² + po²) already divided by pl. With pl = 2
    // and po = 1 the weight is 0.8 and the result 0.4. Doubles keep the squares of large float
    // densities from overflowing; two zero or infinite densities give NaN, which the callers have
    // to filter out.
    const double pl = p_light, po = p_other;
    return static_cast<float>(pl / (pl * pl + po * po));
}

// Picks an emitter or, shown by a null out.emitter, the environment, then a point or direction on
// it. p_light includes the probability of that choice. False means that there is nothing to add,
// not that something failed.
bool MLTPathTracer::sampleLight(const Vec4f& point, const Vec4f& normal, bool two_sided,
                                const Vec4f* env_normal, const SpectralVector& wavelengths,
                                SampleSource& sample_source, double time, LightSample& out)
{
    float choice_prob = 0.f;
    out.emitter = nullptr;
    if (!world.sampleLightForPoint(point, normal, two_sided, sample_source, out.emitter,
                                   choice_prob) ||
        !(choice_prob > 0.f))
        return false;
    out.scale = 1.f;
    if (out.emitter != nullptr)
    {
        EmissionSample es;
        if (!out.emitter->sampleEmissionPoint(thread_context, world.env_emitter.getPointer(),
                                              sample_source, wavelengths, point, time, es))
            return false;
        const Vec4f v = sub(es.pos, point);
        const float d2 = dot3(v, v);
        // A light point that coincides with the shaded point has no direction, and the division by
        // d would fail.
        if (!(d2 > 0.f))
            return false;
        const float d = std::sqrt(d2);
        out.omega = scale(v, 1.f / d);
        // Turns the density per area into one per solid angle: with d2 = 4, an area density of
        // 0.5, a choice probability of 0.25 and a cosine of 0.5 it is 4 * 0.5 * 0.25 / 0.5 = 1. An
        // emitter seen exactly edge-on gives an infinite density, which passes the final test here
        // and ends up as a factor of 0 or NaN in misFactor.
        out.p_light = d2 * es.area_pdf * choice_prob / std::fabs(dot3(es.normal, out.omega));
        out.radiance = es.radiance;
        out.layer = es.layer;
        // Just short of the light's surface, so that the shadow ray does not find the light;
        // the medium there still counts.
        out.dist = d * (1.f - 1e-4f);
        out.gap = d - out.dist;
    }
    else
    {
        const EnvEmitter* env = world.env_emitter.getPointer();
        if (env == nullptr)
            return false;
        float pdf_with_normal, pdf_without_normal;
        int32_t env_layer;
        env->sampleDirection(thread_context, sample_source, wavelengths, env_normal, two_sided,
                             out.omega, out.radiance, pdf_with_normal, pdf_without_normal,
                             env_layer);
        // tracePath weights an environment hit with pdfWithNormal times the choice density, so the
        // same kind of density has to be used here, or the two weights would not add up to 1.
        out.p_light = pdf_with_normal * choice_prob;
        out.layer = static_cast<uint32_t>(std::max(0, env_layer));
        // The shadow ray runs on without a limit, and with no gap there is no stretch left for
        // visible to add. The environment's scale travels separately and is multiplied in by the
        // callers, as tracePath does on a miss.
        out.dist = kLargestFloat;
        out.gap = 0.f;
        out.scale = world.env_scale;
    }
    // Also false for a NaN density.
    return out.p_light > 0.f;
}

// The caller must first set shadow_medium_stack to the media at the start of the ray. The
// visibility test moves that stack along to the ray's end, so it needs a fresh copy of
// medium_stack before each call. The transmittance and the forward factor count only when the
// result is true.
bool MLTPathTracer::visible(const Vec4f& from, const LightSample& light, float start_offset,
                            bool start_in_medium, bool single_wavelength,
                            const SpectralVector& wavelengths, SampleSource& sample_source,
                            double time, SpectralVector& transmittance_out, float& fwd_factor_out)
{
    const Ray shadow_ray(from, light.omega, start_offset);
    // The visibility query asks for a reverse factor, but paths here are weighted in the forward
    // direction alone, so it is not passed on.
    float rev_factor = 1.f;
    FullHitInfo blocker;
    ++visibility_queries;
    if (!world.testVisibility(shadow_ray, thread_context, nullptr, -1, wavelengths, light.dist,
                              time, single_wavelength, shadow_medium_stack, start_in_medium,
                              false, sample_source, false, transmittance_out, fwd_factor_out,
                              rev_factor, blocker))
        return false;
    // The stretch between where the shadow ray stopped and the emitter's point lies in the
    // medium the ray ended in; the void medium, where most shadow rays end, adds nothing.
    const Medium* end_medium = shadow_medium_stack.top();
    if (end_medium == nullptr || end_medium == world.void_medium.getPointer())
        return true;
    float rev_over_gap = 1.f;
    world.addMediumOverGap(thread_context, shadow_medium_stack,
                           add(from, scale(light.omega, light.dist)), light.omega, light.gap,
                           single_wavelength, wavelengths, sample_source, transmittance_out,
                           fwd_factor_out, rev_over_gap);
    return true;
}

// Adds the light of one sampled emitter or environment direction at a surface vertex. False comes
// only from a stack that rejects the crossing into the light's medium, and tells tracePath to end
// the path. A missing, blocked or unscattered light returns true, and the path goes on.
bool MLTPathTracer::sampleLightAtSurface(const FullHitInfo& hit, const Vec4f& ray_dir,
                                         const Vec4f& n_in, bool entering, float error_bound,
                                         const SpectralVector& throughput,
                                         const SpectralVector& wavelengths,
                                         SampleSource& sample_source, bool single_wavelength,
                                         double time, bool unweighted)
{
    const Material& material = *hit.material;
    const bool two_sided = material.scattersBothSides;
    LightSample light;
    if (!sampleLight(hit.hitpos, n_in, two_sided, &n_in, wavelengths, sample_source, time, light))
        return true;
    const Vec4f& omega = light.omega;

    const float cos_n_in = dot3(omega, n_in);
    // A one-sided surface gets nothing from behind, so the shadow ray is saved.
    if (!two_sided && !(cos_n_in > 0.f))
        return true;

    // A light behind the surface is reached through it: the shadow ray crosses into (or out of)
    // the material's medium.
    shadow_medium_stack = medium_stack;
    const Medium* own = material.internalMedium.getPointer();
    if (cos_n_in < 0.f && own != nullptr && !shadow_medium_stack.applyCrossing(entering, own))
        return false;

    const float cos_g = dot3(omega, hit.geometric_normal);
    SpectralVector transmittance;
    float fwd_factor = 1.f;
    if (!visible(hit.hitpos, light, startOffset(cos_g, error_bound), false, single_wavelength,
                 wavelengths, sample_source, time, transmittance, fwd_factor))
        return true;

    EvaluateBSDFArgs args;
    args.time = static_cast<float>(time);
    args.recomputeShadingNormal = false;
    // The flag describes the light's crossing, not the path's. For a path arriving from outside it
    // is true with the light in front and false with the light behind, inside the medium; for a
    // path arriving from inside both answers swap.
    args.entering_medium = (cos_n_in > 0.f) == entering;
    EvalBSDFResults bsdf;
    // Both directions point away from the surface, hence the negated ray direction.
    material.evaluateBSDF(thread_context, args, hit, omega, negate(ray_dir), wavelengths, false,
                          bsdf);
    // Written as a negated comparison so that a NaN maximum is dropped along with values too small
    // to matter.
    if (!(bsdf.bsdfs.max() >= 1e-36f))
        return true;

    // The forward factor gathers the densities of what the shadow ray passes through. tracePath
    // multiplies the same kind of factors into pdf through segment_pdf and p_out_given_in, so both
    // sides compare like with like.
    const float factor = misFactor(light.p_light, bsdf.p_a_given_b * fwd_factor, unweighted);
    if (!std::isfinite(factor))
        return true;
    const SpectralVector value = throughput * bsdf.bsdfs * light.radiance * transmittance *
                                 (std::fabs(cos_g) * factor * light.scale);
    addToLayer(light.layer, value);
    return true;
}

void MLTPathTracer::sampleLightInMedium(const Vec4f& pos, const Vec4f& ray_dir,
                                        const Medium& medium, float error_bound,
                                        const SpectralVector& throughput,
                                        const SpectralVector& wavelengths,
                                        SampleSource& sample_source, bool single_wavelength,
                                        double time, bool unweighted)
{
    // A point in a medium has no normal: the light choice takes the arriving direction as one,
    // from both sides, and the hit side weights with the same.
    LightSample light;
    // The null normal asks for the environment's density without one; tracePath mirrors this by
    // clearing prev_env_normal after a medium vertex.
    if (!sampleLight(pos, ray_dir, true, nullptr, wavelengths, sample_source, time, light))
        return;
    // Light from a medium of another index reaches this point only through a refracting
    // surface, which no straight shadow ray passes: nothing to add.
    const Medium* light_medium = light.emitter != nullptr ? emitterMedium(*light.emitter) : nullptr;
    // At a point in a medium of index 1.33, an emitter inside a medium of 1.33 is used and one
    // inside a medium of 1.5 is skipped. An emitter that names no medium is let through, while the
    // environment needs an index of exactly 1 around the point.
    if (light.emitter != nullptr ? (light_medium != nullptr && light_medium->ior != medium.ior)
                                 : medium.ior != 1.f)
        return;
    const Vec4f& omega = light.omega;

    shadow_medium_stack = medium_stack;
    SpectralVector transmittance;
    float fwd_factor = 1.f;
    // There is no surface to tilt against, so the start offset depends on the error bound alone.
    if (!visible(pos, light, 4.f * error_bound, true, single_wavelength, wavelengths,
                 sample_source, time, transmittance, fwd_factor))
        return;

    SpectralVector phase;
    float phase_pdf = 0.f;
    medium.phase_function->evaluateVector(thread_context, pos, ray_dir, omega, wavelengths,
                                          single_wavelength, phase, phase_pdf);
    if (!(phase.max() >= 1e-36f))
        return;
    const float factor = misFactor(light.p_light, phase_pdf * fwd_factor, unweighted);
    if (!std::isfinite(factor))
        return;
    // Unlike at a surface, no cosine enters: a point in a medium has no orientation towards the
    // light.
    addToLayer(light.layer,
               throughput * phase * light.radiance * transmittance * (factor * light.scale));
}

void MLTPathTracer::sampleLightAtReceiver(const Vec4f& p, const Vec4f& n,
                                          const SpectralVector& wavelengths,
                                          SampleSource& sample_source, double time)
{
    // The receiver is a one-sided surface with normal n; the first hit of the traced path
    // weights its emitter with the same choice.
    LightSample light;
    if (!sampleLight(p, n, false, &n, wavelengths, sample_source, time, light))
        return;
    const Vec4f& omega = light.omega;
    const float cos_theta = dot3(n, omega);
    if (!(cos_theta > 0.f) || !(light.p_light > 0.f))
        return;
    shadow_medium_stack = medium_stack;
    SpectralVector transmittance;
    float fwd_factor = 1.f;
    // Grazing rays start further out, up to 20 times the base offset: a cosine of 0.5 gives 8e-5,
    // and anything below 0.05 gives 8e-4.
    if (!visible(p, light, std::min(20.f, 1.f / cos_theta) * 4e-5f, false, false, wavelengths,
                 sample_source, time, transmittance, fwd_factor))
        return;
    // This is the density a traced path has for the same direction, equal to first_pdf times what
    // lies on the way.
    const float p_cos = cos_theta * kInvPi * fwd_factor;
    const float factor = misFactor(light.p_light, p_cos, false);
    // The starting throughput is left out on purpose: its pi is this same cosine divided by the
    // direction's density, and here p_light inside the factor takes that density's place.
    const SpectralVector value =
        light.radiance * transmittance * (cos_theta * factor * light.scale);
    // The finished product is tested rather than the factor, so one bad lane discards the whole
    // sample.
    for (int lane = 0; lane < 8; ++lane)
        if (!std::isfinite(value[lane]))
            return;
    addToLayer(light.layer, value);
}

// ---- The path loop ----

bool MLTPathTracer::tracePath(const Vec4f& origin, const Vec4f& dir_in,
                              const SpectralVector& throughput_in,
                              const SpectralVector& wavelengths_in, SampleSource& sample_source,
                              bool no_mis_at_first_hit, double time, float first_pdf,
                              const Vec4f* start_normal)
{
    // Expects medium_stack to hold the media at the origin and the accumulators to be cleared. The
    // result says whether the path counts as foreground; the light itself goes to the accumulators
    // as it is found.
    ++paths_traced;
    ++paths_since_prepare;
    // Nothing a material worked out for an earlier path carries over.
    thread_context.albedoCache().valid = false;
    thread_context.emissionCache().valid = false;

    const Medium* const void_medium = world.void_medium.getPointer();
    const EnvEmitter* const env = world.env_emitter.getPointer();

    Vec4f pos = origin;
    Vec4f dir = dir_in;
    SpectralVector throughput = throughput_in;
    SpectralVector wavelengths = wavelengths_in;
    // Density of the current direction as chosen at the last vertex, multiplied by the factors of
    // each medium segment and surface passed straight through since. The next real scatter starts
    // it afresh.
    float pdf = first_pdf;
    int32_t bounces = 0;
    // The previous scattering vertex, as the light choice saw it.
    Vec4f prev_pos = origin;
    Vec4f prev_normal = start_normal != nullptr ? *start_normal : Vec4f(0.f, 0.f, 0.f, 0.f);
    bool prev_two_sided = start_normal == nullptr;
    // Whether the environment's density at the previous vertex takes its normal (surfaces) or
    // none (the camera, medium vertices).
    bool prev_env_normal = start_normal != nullptr;
    bool prev_medium_scatter = false;
    // The last surface the ray left, for the same-element rule.
    const Object* last_object = nullptr;
    uint32_t last_sub_elem = 0;
    Vec4f last_surface_pos = origin;
    bool left_surface = false;
    float error_bound = 1e-5f;
    float start_cos = 1.f;
    bool single_wavelength = false;
    bool no_mis = no_mis_at_first_hit;
    // With foreground alpha on, a path begins as background and turns to foreground at its first
    // medium scatter, reflection or non-delta transmission. One that reaches the environment
    // through delta transmissions alone stays background.
    bool foreground = !foreground_alpha;
    // After the last allowed scatter of a path without light sampling, only the emission of
    // the next hit is still counted.
    bool emission_only = false;
    int straight_passes = 0;

    FullHitInfo hit;
    while (true)
    {
        // Rounding in a long chain of scatters can move the direction's length away from 1, and
        // distances along the ray are read as true lengths.
        if (bounces > 20)
            dir = normalise3(dir);
        const Ray ray(pos, dir, startOffset(start_cos, error_bound));
        ++closest_hit_queries;
        const double t_hit = world.traceRay(ray, thread_context, hit, kLargestFloat, time);

        // A negative distance means that nothing was hit.
        if (t_hit < 0.0)
        {
            if (world.env_sampled_directly && env != nullptr)
            {
                EnvEmission e;
                const bool need_pdf = !no_mis && light_strategy == LightStrategy::MIS;
                env->evaluate(thread_context, dir, wavelengths,
                              prev_env_normal ? &prev_normal : nullptr, prev_two_sided, need_pdf,
                              e);
                float w = 1.f;
                if (!no_mis)
                {
                    if (light_strategy == LightStrategy::LightSamplingOnly)
                        w = 0.f;
                    else if (light_strategy == LightStrategy::MIS)
                    {
                        // Taken at the last vertex and not at pos, which surfaces passed straight
                        // through may have moved since.
                        const float p_l =
                            world.envLightPdf(prev_pos, prev_normal, prev_two_sided) *
                            e.pdfWithNormal;
                        // The counterpart of misFactor: 1 / (1 + r²) equals pdf² / (pdf² + p_l²).
                        // With p_l = 2 and pdf = 1 the weight is 0.2, and the light sample of the
                        // same direction gets the other 0.8.
                        const float r = p_l / pdf;
                        w = 1.f / (1.f + r * r);
                    }
                }
                if (w > 0.f)
                {
                    const SpectralVector value = throughput * e.radiance * (w * world.env_scale);
                    addToLayer(static_cast<uint32_t>(std::max(0, e.layerIndex)), value);
                }
            }
            return foreground;
        }
        const float t = static_cast<float>(t_hit);
        const Object* const object = hit.object;
        const Material* const material = hit.material;
        if (object == nullptr || material == nullptr)
            return true;

        // A surface found again right where the path left it is its own self-intersection.
        if (left_surface && object == last_object && hit.hitinfo.sub_elem_index == last_sub_elem)
        {
            // A flat element cannot be met again by a ray that leaves it, so finding it once more
            // ends the path. A curved one can, as on the inside of a sphere, and is refused only
            // within 0.01 of the start; the 1e-4 below is a squared distance.
            if (!object->getGeometry().sub_elements_curved)
                return true;
            const Vec4f gap = sub(hit.hitpos, last_surface_pos);
            if (dot3(gap, gap) < 1e-4f)
                return true;
        }
        error_bound = hit.pos_error;

        // ---- The medium segment up to the hit ----
        const Medium* const medium = medium_stack.top();
        // These starting values are what the void medium keeps: nothing absorbed, and no scatter
        // before the hit.
        SpectralVector segment_weight(1.f);
        float segment_pdf = 1.f;
        float scatter_dist = kLargestFloat;
        // A double-faced pane crossed inside tints what passes it as a sheet would: by its
        // medium's absorption along the path refracted between the faces, with nothing
        // scattered on the way (as shadow rays through it see it).
        const ArchGlass* const pane =
            material->typeCode == Material::ArchGlassType &&
                    !static_cast<const ArchGlass*>(material)->single_face &&
                    contains(medium_stack, material->internalMedium.getPointer())
                ? static_cast<const ArchGlass*>(material)
                : nullptr;
        if (pane)
            pane->interiorTransmittance(thread_context, pos, hit.geometric_normal, dir, wavelengths,
                                        t, sample_source, segment_weight);
        else if (medium != nullptr && medium != void_medium)
        {
            float rev = 1.f;
            // A medium without a phase function can only absorb, so scatter_dist keeps its huge
            // value and the path reaches the hit. One with fast_sss does not sample a second
            // scatter right after a first: the way onward is plain transmittance.
            if (medium->phase_function.isNull())
                medium->evaluateTransmittance(thread_context, pos, dir, wavelengths,
                                              single_wavelength, t, sample_source, segment_weight,
                                              prev_medium_scatter, false, segment_pdf, rev);
            else if (prev_medium_scatter && medium->fast_sss)
                medium->fastSSSTransmittance(thread_context, pos, dir, wavelengths,
                                             single_wavelength, t, sample_source, segment_weight);
            else
            {
                scatter_dist = medium->sampleScatterDistance(thread_context, pos, dir, wavelengths,
                                                             sample_source, t, segment_weight,
                                                             prev_medium_scatter, segment_pdf, rev);
                // From here on lane 7 speaks for the whole path. The flag also prevents a second
                // reduction, because that lane already carries the full weight.
                if (medium->hero_lane && !single_wavelength)
                {
                    keepHeroLane(throughput);
                    single_wavelength = true;
                }
            }
        }

        if (scatter_dist < t)
        {
            // ---- Scattering inside the medium ----
            const Vec4f scatter_pos = add(pos, scale(dir, scatter_dist));
            throughput *= segment_weight;
            // bounces counts the vertices already behind the path: with max_depth = 2, those met
            // at 0, 1 and 2 bounces are allowed, and the third is the last.
            const bool last_vertex = bounces >= max_depth;
            // The extra ray granted after the last vertex only looks for emission; scattering here
            // would be one vertex too many.
            if (emission_only)
                return true;
            if (light_strategy != LightStrategy::BSDFSamplingOnly)
                sampleLightInMedium(scatter_pos, dir, *medium, error_bound, throughput, wavelengths,
                                    sample_source, single_wavelength, time, last_vertex);
            // With light sampling on, the unweighted sample just taken already stands for all the
            // light at this vertex. Without it, one more ray has to find the light.
            if (last_vertex)
            {
                if (light_strategy != LightStrategy::BSDFSamplingOnly)
                    return true;
                emission_only = true;
            }
            SpectralVector phase_value;
            float phase_pdf = 0.f;
            const Vec4f new_dir = medium->phase_function->sampleDirection(
                thread_context, sample_source, scatter_pos, dir, wavelengths, single_wavelength,
                phase_value, phase_pdf);
            // Guards the division below against a zero or NaN density.
            if (!(phase_pdf > 0.f))
                return true;
            foreground = true;
            SpectralVector weight = phase_value * (1.f / phase_pdf);
            if (bounces >= 3)
            {
                // Russian roulette: a weight of 0.8 survives with probability 0.8 and becomes 1,
                // while 0.3 survives with 0.5 and becomes 0.6. The floor of 0.5 keeps a survivor
                // from growing more than twofold, and above 0.99 no number is drawn. With a single
                // wavelength lane 7 alone decides.
                const float largest = single_wavelength ? weight[7] : weight.max();
                const float p = std::max(largest, 0.5f);
                if (p <= 0.99f)
                {
                    if (!(sample_source.next1D() < p))
                        return true;
                    weight *= 1.f / p;
                }
            }
            // Applies at medium vertices reached with 0, 16, 32 and so on bounces, and uses two
            // sample numbers each time. A stack that fails the check ends the path as background.
            if (bounces % 16 == 0)
            {
                const Vec2f check = sample_source.next2D();
                if (!world.checkMediumStack(thread_context, scatter_pos, check.x, check.y,
                                            medium_stack, time))
                    return false;
            }
            throughput *= weight;
            prev_pos = scatter_pos;
            // sampleLightInMedium passed the arriving direction as the normal, and the weight at
            // the next hit needs the same one; it must be saved before dir is replaced below.
            prev_normal = dir;
            prev_two_sided = true;
            prev_env_normal = false;
            prev_medium_scatter = true;
            // The ray now starts inside the medium, so meeting the last surface element again is a
            // genuine hit.
            left_surface = false;
            pdf = phase_pdf;
            no_mis = false;
            start_cos = 1.f;
            ++bounces;
            // The lanes are reduced only after this vertex's light sample, which could still use
            // all the lanes the path had.
            if (medium->phase_function->wavelength_dependent && !single_wavelength)
            {
                keepHeroLane(throughput);
                single_wavelength = true;
            }
            pos = scatter_pos;
            dir = new_dir;
            straight_passes = 0;
            continue;
        }

        const Vec4f& N_g = hit.geometric_normal;
        const float cos_in = dot3(dir, N_g);
        // The ray goes on from the hit in its own direction, without a bounce.
        auto passStraightOn = [&]() {
            // The last vertex, its normal and no_mis are left untouched, so a light found further
            // on is still weighted from where the direction was chosen. The 256th pass in a row is
            // still allowed; the next one gives false and ends the path.
            pos = hit.hitpos;
            start_cos = cos_in;
            last_object = object;
            last_sub_elem = hit.hitinfo.sub_elem_index;
            last_surface_pos = hit.hitpos;
            left_surface = true;
            return ++straight_passes <= kMaxStraightPasses;
        };

        // ---- Surfaces the camera does not see ----
        if (bounces == 0 && object->isInvisibleToCamera())
        {
            // The way to the surface was travelled all the same, so its absorption and density are
            // kept.
            throughput *= segment_weight;
            pdf *= segment_pdf;
            if (!passStraightOn())
                return true;
            continue;
        }

        const Medium* const own = material->internalMedium.getPointer();
        const bool in_stack = own != nullptr && contains(medium_stack, own);
        throughput *= segment_weight;
        pdf *= segment_pdf;

        // ---- Emission ----
        if (material->emits)
        {
            EmittedRadiance emitted;
            object->evalEmittedRadiance(thread_context, env, hit, negate(dir), wavelengths, time,
                                        emitted);
            float w = 1.f;
            if (!no_mis)
            {
                // A last vertex that leaves emission_only set took no light sample, so the
                // emission found after it must count in full.
                if (light_strategy == LightStrategy::LightSamplingOnly)
                    w = 0.f;
                else if (light_strategy == LightStrategy::MIS && !emission_only)
                {
                    const float p_choice =
                        world.lightPdfForHit(prev_pos, prev_normal, prev_two_sided, object);
                    // From the vertex the direction was sampled at: surfaces passed straight
                    // through since then lie on the way.
                    const Vec4f to_hit = sub(hit.hitpos, prev_pos);
                    // The same conversion as in sampleLight, already divided by the path's
                    // density. With a choice density of 0.25, an area density of 0.5, a squared
                    // distance of 4, a cosine of 0.5 and a pdf of 1 the ratio is 1, and each
                    // strategy gets half.
                    const float p_l = p_choice * emitted.area_pdf * dot3(to_hit, to_hit) /
                                      (std::fabs(cos_in) * pdf);
                    w = 1.f / (1.f + p_l * p_l);
                }
            }
            if (w > 0.f)
                addToLayer(emitted.layer, throughput * emitted.radiance * w);
        }
        // Tested after emission, so that what such a surface emits is kept. An exit portal leaves
        // the path as background if it was so until now; other surfaces of this kind count as
        // foreground.
        if (material->terminatesPaths)
            return foreground || material->typeCode != Material::ExitPortalMaterialType;
        // ---- Interfaces between media ----
        const bool entering = !in_stack;
        // Whether the path enters is read from the medium stack and not from the normal: a medium
        // not yet listed is being entered. A material without a medium therefore counts as entered
        // at each hit.
        const Medium* const current = medium_stack.top();
        // A surface without its own medium is a real interface, and so is one met while the void
        // medium is on top. In other cases the stack decides whether the crossing shows.
        const bool interface = own == nullptr || current == void_medium ||
                               medium_stack.crossingCounts(own, entering);
        if (!interface)
        {
            // The crossing is recorded even though nothing happens to the ray; otherwise the way
            // out of this medium would later be taken for a way in.
            if (own != nullptr)
                medium_stack.applyCrossing(entering, own);
            prev_medium_scatter = false;
            if (!passStraightOn())
                return true;
            continue;
        }
        if (own != nullptr && medium_stack.mediumBeyond(entering) == nullptr)
            return true;

        // After the last vertex only what passes straight on still reaches the light.
        if (emission_only && !material->keepsRayDirection)
            return true;

        // The geometric normal turned to the side the path arrives from.
        const Vec4f n_in = cos_in < 0.f ? N_g : negate(N_g);
        // A surface the path passes straight through is no vertex of it: when the scatter
        // below goes straight on, the path goes on as if the surface were not there, the last
        // vertex included.
        const bool passing_only = emission_only;
        const bool last_vertex = !passing_only && bounces >= max_depth;
        // Light reaching the next hit is weighted against light sampling only where lights
        // were sampled.
        const bool lit_by_sampling = material->useDirectLightSampling(thread_context, hit);
        if (!passing_only && light_strategy != LightStrategy::BSDFSamplingOnly && lit_by_sampling)
        {
            // Runs before the scatter, while throughput does not yet include this surface and
            // medium_stack still describes the side of arrival.
            if (!sampleLightAtSurface(hit, dir, n_in, entering, error_bound, throughput,
                                      wavelengths, sample_source, single_wavelength, time,
                                      last_vertex))
                return true;
        }
        // The last vertex's light sample counts in full; where none was taken, one more
        // scatter finds the light the vertex sees, and nothing beyond.
        bool end_unless_straight = passing_only;
        if (last_vertex)
        {
            if (light_strategy != LightStrategy::BSDFSamplingOnly && lit_by_sampling)
            {
                // The surface may still let the path straight through, in which case it was no
                // vertex, so the scatter is tried before the path is given up.
                if (!material->keepsRayDirection)
                    return true;
                end_unless_straight = true;
            }
            else
                emission_only = true;
        }

        // ---- Scattering at the surface ----
        ScatterArgs args;
        args.geometric_normal = n_in;
        args.time = static_cast<float>(time);
        args.recomputeShadingNormal = false;
        args.entering_medium = entering;
        ScatterResults scattered;
        if (!material->scatter(thread_context, args, sample_source, hit, wavelengths, dir, false,
                               false, scattered))
            return true;
        // Both conditions are needed: a non-delta scatter that happens to keep the direction is
        // still a vertex with a density of its own.
        const bool straight_on = scattered.sampled_delta && sameDirection(scattered.dir, dir);
        if (end_unless_straight && !straight_on)
            return true;
        const bool transmitted = dot3(scattered.dir, n_in) < 0.f;
        if (transmitted)
        {
            // Only transmission changes the media around the path; a reflection stays in the one
            // it came from.
            if (own != nullptr && !medium_stack.applyCrossing(entering, own))
                return true;
            if (!scattered.sampled_delta)
                foreground = true;
        }
        else
            foreground = true;

        SpectralVector weight = scattered.bsdf;
        // The same roulette as in a medium, except that a material can opt out of it.
        if (bounces >= 3 && material->russianRoulette)
        {
            const float p = std::max(weight.max(), 0.5f);
            if (p <= 0.99f)
            {
                if (!(sample_source.next1D() < p))
                    return true;
                weight *= 1.f / p;
            }
        }
        throughput *= weight;

        if (straight_on)
        {
            // Takes back the mark set above for a last vertex. bounces does not rise either, so
            // the next surface gets its turn as the last vertex.
            emission_only = passing_only;
            pdf *= scattered.p_out_given_in;
            if (++straight_passes > kMaxStraightPasses)
                return true;
        }
        else
        {
            prev_pos = hit.hitpos;
            prev_normal = n_in;
            prev_two_sided = material->scattersBothSides;
            prev_env_normal = true;
            // A light sample cannot hit upon the single direction of a delta scatter, so emission
            // found along it has no rival estimate and is not weighted down.
            no_mis = scattered.sampled_delta || !lit_by_sampling;
            pdf = scattered.p_out_given_in;
            ++bounces;
            straight_passes = 0;
        }
        prev_medium_scatter = false;
        last_object = object;
        last_sub_elem = hit.hitinfo.sub_elem_index;
        last_surface_pos = hit.hitpos;
        left_surface = true;
        // Refraction sends each wavelength its own way, so one direction can serve only one of
        // them. A reflected direction is shared, and the path keeps its lanes.
        if (material->dispersive && transmitted && !single_wavelength)
        {
            keepHeroLane(throughput);
            single_wavelength = true;
        }
        pos = hit.hitpos;
        dir = scattered.dir;
        // N_g refers into hit, which the next traceRay overwrites, so the cosine for the start
        // offset is taken now.
        start_cos = dot3(dir, N_g);
    }
}
