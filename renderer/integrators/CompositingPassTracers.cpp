/*
 * Turns one vector of primary samples into at most one splat per light layer, all at a single film
 * position. buildPath draws time, wavelengths, film and lens positions, follows one straight
 * camera ray to a stopping surface and hands that hit to the subclass's evalPassAtHit. The
 * subclass answers through addToLayer, which fills accumulators that buildPath clears beforehand
 * and converts to splats afterwards. A path that ends without a stopping surface, or whose value
 * is zero, leaves the splat list empty. The shadow pass goes further and traces one shadow ray
 * from the hit towards a sampled light.
 */
#include "renderer/integrators/CompositingPassTracers.h"

#include "renderer/base/EmissionCache.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/camera/Camera.h"
#include "renderer/base/Ray.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/materials/Material.h"
#include "renderer/base/SampleSource.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "renderer/integrators/PathTracerMaths.h"
#include "renderer/base/PrimarySampleVector.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/world/World.h"
#include "graphics/Colour3f.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace pathmaths;

SimpleCompositingPassTracer::SimpleCompositingPassTracer(ThreadContext& thread_context_,
                                                         const World& world_,
                                                         MersenneTwister& rng_,
                                                         const RendererSettings& settings_)
    : thread_context(thread_context_), world(world_), rng(rng_), settings(settings_),
      paths_traced(0)
{
    // At least one accumulator exists even for a world without layers, because addToLayer falls
    // back to index 0. The count is fixed here; prepare does not resize it.
    layer_accumulators.assign(static_cast<size_t>(std::max(1, world.getNumLayers())),
                              std::array<float, 3>{{0.f, 0.f, 0.f}});
    // A virtual call in a constructor cannot reach a subclass's override; the qualified name makes
    // that plain.
    SimpleCompositingPassTracer::prepare();
}

SimpleCompositingPassTracer::~SimpleCompositingPassTracer() {}

// Regions alone are refreshed: max_depth and vignetting stay as they were given to the
// constructor.
void SimpleCompositingPassTracer::prepare()
{
    settings.render_regions = world.settings.render_regions;
    regions.prepare(world.settings);
}

void SimpleCompositingPassTracer::addToLayer(float v0, float v1, float v2, uint32_t layer)
{
    std::array<float, 3>& a = layer_accumulators[layer < layer_accumulators.size() ? layer : 0];
    const float s = regions.regions_area;
    a[0] += v0 * s;
    a[1] += v1 * s;
    a[2] += v2 * s;
}

void SimpleCompositingPassTracer::buildPath(const float* samples, int32_t sample_count,
                                            PrimarySampleVector* vector, SplatList& out)
{
    // Cleared before any early return, so a path that fails below yields an empty list and not the
    // previous path's splats.
    out.clear();
    // Nothing a material worked out for an earlier path carries over.
    thread_context.emissionCache().valid = false;
    SampleSource source;
    setUpPathSamples(source, samples, sample_count, vector, rng);
    // The order of the draws ties each primary sample to its use: time, wavelengths, film, lens,
    // then whatever the pass itself draws. Moving one shifts the meaning of those after it.
    const double time = source.next1D();
    SpectralVector wavelengths;
    sampleWavelengths(wavelengths, source.next1D());

    const Camera* camera = world.camera_ptr;
    if (camera == nullptr)
        return;
    medium_stack.clear();
    for (const RefPtr<Medium>& m : camera->getContainingMedia())
        medium_stack.insert(m.getPointer());
    if (medium_stack.empty())
        medium_stack.insert(world.void_medium.getPointer());

    const Vec2f film = source.next2D();
    float x, y;
    if (!regions.sampleFilmPosition(film.x, film.y, x, y))
        return;
    const Vec2f lens = source.next2D();
    const CameraSample cs = camera->sampleCameraRay(Vec2f(x, y), lens, settings.vignetting, false,
                                                    time, regions.inverse_regions_area);
    // Zero ends the path before it is counted. The weight serves as a test and does not scale the
    // pass values.
    if (!(cs.apertureWeight != 0.f))
        return;

    // The accumulators outlive the path, and addToLayer adds to them, so stale values would be
    // splatted again without this reset.
    for (std::array<float, 3>& a : layer_accumulators)
        a = {{0.f, 0.f, 0.f}};
    ++paths_traced;

    Vec4f pos = cs.lensPos;
    const Vec4f dir = cs.dir;
    float offset = 0.f;
    float distance = 0.f;
    float through_weight = 1.f;
    const Object* last_object = nullptr;
    uint32_t last_sub_elem = 0;
    Vec4f last_pos = pos;
    FullHitInfo hit;
    // Traces up to max_depth + 1 segments along an unchanged direction. Invisible and passed
    // surfaces use up segments too, and running out of them gives no value.
    for (int32_t depth = 0; depth <= settings.max_depth; ++depth)
    {
        const Ray ray(pos, dir, offset);
        const double t = world.traceRay(ray, thread_context, hit, std::numeric_limits<float>::max(),
                                        time);
        if (t < 0.0 || hit.object == nullptr)
            break;
        distance += static_cast<float>(t);
        // A straight ray cannot meet the same flat element twice, so such a repeat is the surface
        // just left and ends the path. A curved element may be met again, but a repeat closer than
        // 0.01 (squared: 1e-4) counts as the same point.
        if (hit.object == last_object && hit.hitinfo.sub_elem_index == last_sub_elem)
        {
            const Vec4f gap = sub(hit.hitpos, last_pos);
            if (!hit.object->getGeometry().sub_elements_curved || dot3(gap, gap) < 1e-4f)
                break;
        }
        last_object = hit.object;
        last_sub_elem = hit.hitinfo.sub_elem_index;
        last_pos = hit.hitpos;
        pos = hit.hitpos;
        offset = 4.f * hit.pos_error;
        if (hit.object->isInvisibleToCamera())
            continue;
        if (passesThroughTransparent())
        {
            // The product includes the present surface before the test. With weights of 0.8 the
            // ray passes three surfaces (0.8, 0.64, 0.512) and stops at the fourth (0.41), which
            // is the one evaluated.
            through_weight *= hit.object->getPassThroughForHit(thread_context, hit);
            if (through_weight > 0.5f)
                continue;
        }
        evalPassAtHit(wavelengths, dir, hit, medium_stack, source, time, distance, through_weight);
        break;
    }

    for (uint32_t layer = 0; layer < layer_accumulators.size(); ++layer)
    {
        const std::array<float, 3>& a = layer_accumulators[layer];
        // A NaN is kept, so that the film shows it.
        const bool any = !(a[0] == 0.f) || !(a[1] == 0.f) || !(a[2] == 0.f);
        if (any)
            out.push(Splat{x, y, a[0], a[1], a[2], layer});
    }
}

void DepthTracer::evalPassAtHit(const SpectralVector&, const Vec4f&, const FullHitInfo&,
                                const MediumStack&, SampleSource&, double, float distance, float)
{
    // A distance of 3 gives 0.25, and nearer surfaces approach 1. Rays that hit nothing add
    // nothing, so the background reads as 0, the limit of infinite distance.
    if (distance > 0.f)
    {
        const float v = 1.f / (distance + 1.f);
        addToLayer(v, v, v, 0);
    }
}

void MaterialIDTracer::evalPassAtHit(const SpectralVector&, const Vec4f&, const FullHitInfo& hit,
                                     const MediumStack&, SampleSource&, double, float, float)
{
    if (hit.material == nullptr)
    {
        // Adds nothing to the sums, so buildPath makes no splat; the surface still hides what lies
        // behind it.
        addToLayer(0.f, 0.f, 0.f, 0);
        return;
    }
    const Colour3f c = hit.material->getMaterialIDColour(thread_context, hit);
    addToLayer(c.r, c.g, c.b, 0);
}

void ShadowPassTracer::evalPassAtHit(const SpectralVector& wavelengths, const Vec4f& ray_dir,
                                     const FullHitInfo& hit, const MediumStack& media,
                                     SampleSource& sample_source, double time, float, float)
{
    if (hit.material == nullptr)
        return;
    if (!hit.material->shadowCatcher)
    {
        addToLayer(1.f, 1.f, 1.f, 0);
        return;
    }
    float shadowed = 0.f, unshadowed = 0.f;
    estimateLight(wavelengths, ray_dir, hit, media, sample_source, time, shadowed, unshadowed);
    addToLayer(shadowed, unshadowed, 0.f, 0);
}

void ShadowPassTracer::estimateLight(const SpectralVector& wavelengths, const Vec4f& ray_dir,
                                     const FullHitInfo& hit, const MediumStack& media,
                                     SampleSource& sample_source, double time,
                                     float& shadowed_out, float& unshadowed_out)
{
    // Set first, so that each early return below reports no light in either channel.
    shadowed_out = 0.f;
    unshadowed_out = 0.f;
    float choice_prob = 0.f;
    const Object* emitter = world.sampleEmitter(sample_source, choice_prob);
    if (!(choice_prob > 0.f))
        return;
    const Material& material = *hit.material;
    const Vec4f& N_g = hit.geometric_normal;
    const float view_side = -dot3(ray_dir, N_g);

    Vec4f omega;
    float dist;
    SpectralVector radiance;
    float geometric; // the light's contribution per unit BSDF value
    if (emitter != nullptr)
    {
        EmissionSample es;
        if (!emitter->sampleEmissionPoint(thread_context, world.env_emitter.getPointer(),
                                          sample_source, wavelengths, hit.hitpos, time, es))
            return;
        const Vec4f v = sub(es.pos, hit.hitpos);
        const float d2 = dot3(v, v);
        if (!(d2 > 0.f))
            return;
        dist = std::sqrt(d2);
        omega = scale(v, 1.f / dist);
        const float area_pdf = es.area_pdf * choice_prob;
        // Equals cos_surface cos_light / (d2 area_pdf), the area density turned into one per solid
        // angle. With d2 = 4, both cosines 0.5 and area_pdf 0.125 it is 0.5 / (4 x 0.125 / 0.5) =
        // 0.5.
        geometric = std::fabs(dot3(omega, N_g)) /
                    (d2 * area_pdf / std::fabs(dot3(omega, es.normal)));
        radiance = es.radiance;
        // Shortened after omega is normalised, so that the shadow ray ends just before the emitter
        // and does not count it as a blocker: 10 becomes 9.999.
        dist *= 1.f - 1e-4f;
    }
    else
    {
        const EnvEmitter* env = world.env_emitter.getPointer();
        if (env == nullptr)
            return;
        // The normal is turned to the viewer's side, so the environment is sampled relative to the
        // side being seen.
        const Vec4f n_view = view_side >= 0.f ? N_g : negate(N_g);
        float pdf_with_normal, pdf_without_normal;
        int32_t layer;
        env->sampleDirection(thread_context, sample_source, wavelengths, &n_view,
                             material.scattersBothSides, omega, radiance, pdf_with_normal,
                             pdf_without_normal, layer);
        const float pdf = pdf_with_normal * choice_prob;
        geometric = std::fabs(dot3(omega, N_g)) / pdf * world.env_scale;
        dist = std::numeric_limits<float>::max();
    }
    // Catches zero densities from either branch, which give an infinity or, with a zero cosine, a
    // NaN.
    if (!std::isfinite(geometric))
        return;
    const float light_side = dot3(omega, N_g);
    // A material that does not scatter both ways needs light and viewer on the same side of the
    // surface. With view_side 0.6 and light_side -0.3 the estimate stays zero and no shadow ray is
    // traced.
    if (!material.scattersBothSides && !((light_side > 0.f) == (view_side > 0.f)))
        return;

    // The caller's stack is const, so the shadow ray works on its own copy, held as a member and
    // reused from path to path.
    shadow_medium_stack = media;
    const Ray shadow_ray(hit.hitpos, omega, startOffset(light_side, hit.pos_error));
    SpectralVector transmittance;
    float fwd = 1.f, rev = 1.f;
    FullHitInfo blocker;
    // A blocked ray must not return early: the unshadowed value is still needed, and zero
    // transmittance cancels the shadowed one alone.
    if (!world.testVisibility(shadow_ray, thread_context, nullptr, -1, wavelengths, dist, time,
                              false, shadow_medium_stack, false, false, sample_source, false,
                              transmittance, fwd, rev, blocker))
        transmittance = SpectralVector(0.f);

    EvaluateBSDFArgs args;
    args.time = static_cast<float>(time);
    args.recomputeShadingNormal = false;
    // The camera side is the outer side of a shadow catcher.
    args.entering_medium = (light_side > 0.f) == (view_side > 0.f);
    EvalBSDFResults bsdf;
    material.evaluateBSDF(thread_context, args, hit, omega, negate(ray_dir), wavelengths, false,
                          bsdf);
    // Written so that a NaN maximum also fails the test and leaves both outputs at zero.
    if (!(bsdf.bsdfs.max() >= 1e-36f))
        return;
    const SpectralVector unshadowed = bsdf.bsdfs * radiance * geometric;
    // The factor 0.125 averages the eight lanes. Both outputs come from the same light sample and
    // differ by the transmittance alone: with 2 in each lane and transmittance 0.5 they are 2 and
    // 1.
    unshadowed_out = unshadowed.sum() * 0.125f;
    shadowed_out = (unshadowed * transmittance).sum() * 0.125f;
}
