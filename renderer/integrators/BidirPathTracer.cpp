#include "renderer/integrators/BidirPathTracer.h"
#include "renderer/base/EmissionCache.h"
#include "renderer/base/ThreadContext.h"

#include "renderer/camera/SphericalCamera.h"
#include "renderer/film/Splatter.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/base/Ray.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/media/PhaseFunction.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/world/Object.h"
#include "renderer/integrators/PathSplats.h"
#include "renderer/integrators/PathTracerMaths.h"
#include "renderer/base/PrimarySampleVector.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "renderer/world/SectionPlane.h"
#include "renderer/world/World.h"
#include "graphics/Colour3f.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

using matmaths::dot3;
using matmaths::operator*;
using matmaths::operator+;
using matmaths::operator-;

namespace
{

// The power heuristic's exponent 2.
inline float mis(float x) { return x * x; }

using pathmaths::negate;

inline float rayOffset(float pos_error, float abs_cos)
{
    return pathmaths::startOffset(abs_cos, pos_error);
}

// A Russian-roulette probability from a continuation value: 0 below 0, 1 from 0.99 on.
inline float clampRR(float v)
{
    if (!(v > 0.f))
        return 0.f;
    return v >= 0.99f ? 1.f : v;
}

inline bool stackHolds(const MediumStack& stack, const Medium* m)
{
    for (size_t i = 0; i < stack.size(); ++i)
        if (stack[i] == m)
            return true;
    return false;
}


inline bool finiteValue(float x) { return std::isfinite(x); }

// The cosine a connection along dir sees at a vertex: 1 inside a medium.
inline float cosAt(const BidirVertex& v, const Vec4f& dir)
{
    return v.medium ? 1.f : std::fabs(dot3(v.hit.geometric_normal, dir));
}

// The fields every subpath's start shares: nothing behind it, and no connection through it but
// the camera's own.
inline void makeStartVertex(BidirVertex& v)
{
    v.d_vcm = 0.f;
    v.d_vc = 0.f;
    v.depth = 0;
    v.entering = false;
    v.specular_only = true;
    v.single_wavelength = false;
    v.medium = nullptr;
}

const float kMaxDist = std::numeric_limits<float>::max();

} // namespace

BidirPathTracer::BidirPathTracer(ThreadContext& thread_context_, const World& world_,
                                 MersenneTwister& rng_, const RendererSettings& settings_)
    : thread_context(thread_context_), world(world_), rng(rng_), settings(settings_),
      camera(world_.camera_ptr), thin_lens(nullptr), spherical(nullptr), camera_connectable(false),
      thin_lens_sensor_dist2(0.f),
      num_eye(0), num_light(0), light_splats_out(nullptr), film_x(0.f), film_y(0.f),
      camera_throughput_scale(0.125f), light_layer(0), light_select_prob(0.f),
      light_object(nullptr), light_from_env(false), env_disc_pdf(0.f),
      light_emission_pdf(0.f), light_area_pdf(0.f), light_d_vc(0.f), light_finite(true),
      max_depth(settings_.max_depth), settings_max_depth(settings_.max_depth),
      vignetting(settings_.vignetting), far_field(settings_.far_field_receiver),
      receiver(settings_.receiver_quad), light_only(far_field || receiver),
      recip_receiver_area(0.f),
      foreground_alpha(settings_.render_foreground_alpha),
      clamp_contributions(settings_.clamp_contributions), max_contribution(kMaxDist),
      debug_s(-1), debug_t(-1), observer(nullptr)
{
    if (camera && camera->getTypeCode() == Camera::kThinLens)
        thin_lens = static_cast<const ThinLensCamera*>(camera);
    if (camera && camera->getTypeCode() == Camera::kSpherical)
        spherical = static_cast<const SphericalCamera*>(camera);
    camera_connectable = thin_lens || spherical ||
                         (camera && camera->getTypeCode() == Camera::kOrthographic);
    layer_sums.resize((size_t)std::max(1, world.getNumLayers()));
    eye_vertices.resize(16);
    light_vertices.resize(16);
    if (receiver)
    {
        const Vec3d& i = settings.receiver_quad_i;
        const Vec3d& j = settings.receiver_quad_j;
        const double cx = i.y * j.z - i.z * j.y, cy = i.z * j.x - i.x * j.z,
                     cz = i.x * j.y - i.y * j.x;
        const double area = std::sqrt(cx * cx + cy * cy + cz * cz);
        recip_receiver_area = area > 0.0 ? (float)(1.0 / area) : 0.f;
    }
    const ToneMapper* tone_mapper = settings.tone_mapper.getPointer();
    if (tone_mapper && !tone_mapper->usesImageStatistics())
        max_contribution = 2.f * tone_mapper->getHalfWhiteLevel(0.f, 0.f) * settings.max_contribution;
    else
        max_contribution = std::numeric_limits<float>::infinity();
    prepare();
}

BidirPathTracer::~BidirPathTracer() {}

std::string BidirPathTracer::getStatsString(double, double) { return std::string(); }

void BidirPathTracer::prepare()
{
    settings.render_regions = world.settings.render_regions;
    regions.prepare(world.settings);
}

void BidirPathTracer::addLayer(uint32_t layer, const SpectralVector& value)
{
    if (!finiteValue(value.sum()))
        return;
    if (layer >= layer_sums.size())
        layer = 0;
    layer_sums[layer] += value;
}

float BidirPathTracer::directSelectionProbability(const BidirVertex& v, const Object* emitter) const
{
    // The unturned geometric normal and both sides, at every vertex and in every use, so that
    // the light choice of a light sample and the weights that count it agree.
    if (emitter)
        return world.lightPdfForHit(v.hit.hitpos, v.hit.geometric_normal, true, emitter);
    return world.envLightPdf(v.hit.hitpos, v.hit.geometric_normal, true);
}

void BidirPathTracer::buildPath(const float* samples, int32_t sample_count,
                                PrimarySampleVector* vector, SplatList& out)
{
    out.clear();
    // Nothing a material worked out for an earlier path carries over.
    thread_context.emissionCache().valid = false;
    light_splats_out = &out;
    num_eye = 0;
    num_light = 0;
    if (!camera && !light_only)
        return;

    SampleSource source;
    source.precomputed = samples;
    source.numPrecomputed = samples ? (uint32_t)std::max(0, sample_count) : 0u;
    source.primarySamples = samples ? nullptr : vector;
    source.rng = &rng;
    source.index = 0;
    source.stride = 1;
    float u[6];
    for (int i = 0; i < 6; ++i)
        u[i] = source.next1D();

    SpectralVector wavelengths;
    sampleWavelengths(wavelengths, u[1]);
    const double time = u[0];
    {
        float wl[8];
        for (int i = 0; i < 8; ++i)
            wl[i] = wavelengths[i];
        Colour3f w[8];
        cieBalancedXYZForWavelengths(wl, w);
        for (int i = 0; i < 8; ++i)
        {
            xyz_weights[i][0] = w[i].r;
            xyz_weights[i][1] = w[i].g;
            xyz_weights[i][2] = w[i].b;
        }
    }

    if (light_only)
    {
        // Only light subpaths: what crosses the receiver quad, or what escapes the scene (the
        // emitters' far field).
        for (SpectralVector& sum : layer_sums)
            sum = SpectralVector(0.f);
        startLightSubpath(source, wavelengths, time);
        light_splats_out = nullptr;
        return;
    }

    // Film position, with overlapping regions sampled by their lowest-indexed region only.
    float x, y;
    if (!regions.sampleFilmPosition(u[2], u[3], x, y))
        return;
    film_x = x;
    film_y = y;

    camera_sample = camera->sampleCameraRay(Vec2f(x, y), Vec2f(u[4], u[5]), vignetting,
                                            foreground_alpha, time, regions.inverse_regions_area);
    if (!(camera_sample.apertureWeight > 0.f))
        return;
    if (thin_lens)
    {
        const float d_s =
            dot3(camera_sample.forwards, camera_sample.lensPos - camera_sample.sensorPos);
        thin_lens_sensor_dist2 = d_s * d_s;
    }

    for (SpectralVector& s : layer_sums)
        s = SpectralVector(0.f);

    camera_stack.clear();
    if (camera_sample.media)
        for (const RefPtr<Medium>& m : *camera_sample.media)
            camera_stack.insert(m.getPointer());
    if (camera_stack.empty())
        camera_stack.insert(world.void_medium.getPointer());

    // The light subpath first: the eye subpath connects to its vertices as it goes.
    startLightSubpath(source, wavelengths, time);

    // Eye vertex 0, on the lens.
    BidirVertex& z0 = eye_vertices[0];
    z0.throughput = SpectralVector(camera_throughput_scale * camera_sample.importance);
    z0.hit.hitpos = camera_sample.lensPos;
    z0.hit.geometric_normal = camera_sample.forwards;
    z0.hit.shading_normal = camera_sample.forwards;
    z0.hit.pre_bump_shading_normal = camera_sample.forwards;
    z0.hit.object = nullptr;
    z0.hit.surface = nullptr;
    z0.hit.material = nullptr;
    z0.hit.pos_error = 1e-5f;
    z0.dir_to_prev = negate(camera_sample.dir);
    makeStartVertex(z0);
    num_eye = 1;

    SubpathState eye;
    // The camera ray starts beyond the section planes that cut away the scene before it.
    eye.origin = clipRayToSectionPlane(camera_sample.lensPos, camera_sample.dir,
                                       world.section_planes, world.world_radius);
    {
        const Vec4f skipped = eye.origin - camera_sample.lensPos;
        eye.lead_dist = std::sqrt(dot3(skipped, skipped));
    }
    eye.dir = camera_sample.dir;
    eye.throughput = z0.throughput;
    // Light connections reach the lens only of thin-lens cameras; elsewhere that strategy has
    // density 0.
    eye.d_vcm = 0.f;
    eye.finite_start = true;
    if (thin_lens)
    {
        const float pdf = cameraDirectionPdf(dot3(camera_sample.forwards, camera_sample.dir));
        eye.d_vcm = pdf > 0.f ? mis(1.f / pdf) : 0.f;
    }
    else if (spherical)
    {
        const float z = camera_sample.dir.x[2];
        const float pdf = regions.inverse_regions_area /
                          (std::sqrt(std::max(0.f, 1.f - z * z)) * sphericalFilmSolidAngleFactor());
        eye.d_vcm = pdf > 0.f && finiteValue(pdf) ? mis(1.f / pdf) : 0.f;
        // Rows of the film margin look past the poles: light connections never land there.
        const float H = spherical->getImageHeight(), M = spherical->getMargin();
        if (film_y < M / (H + 2.f * M) || film_y >= (H + M) / (H + 2.f * M))
            eye.d_vcm = 0.f;
    }
    else if (camera_connectable)
    {
        // Parallel rays: the density of the first vertex is per unit area from the start.
        eye.finite_start = false;
        eye.d_vcm = mis(1.f / (regions.inverse_regions_area * camera->getInverseSensorArea()));
    }
    // Light vertices are not connected to cameras whose view section planes cut: those
    // strategies take no part in any weight then.
    if (!world.section_planes.empty())
        eye.d_vcm = 0.f;
    eye.d_vc = 0.f;
    eye.start_offset = 4e-5f;
    eye.bounces = 0;
    eye.depth = 0;
    eye.last = 0;
    eye.single_wavelength = false;
    eye.from_medium_vertex = false;
    eye.foreground = !foreground_alpha;
    eye_stack = camera_stack;
    traceSubpath(true, eye, eye_stack, source, wavelengths, time);

    if (eye.foreground)
    {
        float wl[8];
        for (int i = 0; i < 8; ++i)
            wl[i] = wavelengths[i];
        PathSplatSettings splat_settings;
        splat_settings.clamp_contributions = clamp_contributions;
        splat_settings.max_contribution = max_contribution;
        splat_settings.foreground_alpha = foreground_alpha;
        appendPathSplats(layer_sums.data(), (uint32_t)layer_sums.size(), wl, film_x, film_y,
                         camera_sample.normalisation * regions.regions_area, splat_settings, out);
    }
    light_splats_out = nullptr;
}

float BidirPathTracer::cameraDirectionPdf(float cos_axis) const
{
    // Film positions are drawn with density 1 / regions area; the sensor maps them to ray
    // directions with dA_sensor = d_s^2 / cos^3 dω.
    if (!(cos_axis > 0.f))
        return 0.f;
    return regions.inverse_regions_area * thin_lens_sensor_dist2 * camera->getInverseSensorArea() /
           (cos_axis * cos_axis * cos_axis);
}

float BidirPathTracer::sphericalFilmSolidAngleFactor() const
{
    // dω = sin θ dθ dφ with θ = π y' and φ = 2π x' over the image proper, which is the part
    // W / (W + 2M) by H / (H + 2M) of the film.
    const float W = spherical->getImageWidth(), H = spherical->getImageHeight(),
                M = spherical->getMargin();
    return 2.f * 3.14159265358979f * 3.14159265358979f * ((W + 2.f * M) / W) *
           ((H + 2.f * M) / H);
}

void BidirPathTracer::startLightSubpath(SampleSource& source, const SpectralVector& wavelengths,
                                        double time)
{
    float select = 0.f;
    const Object* emitter = world.sampleEmitter(source, select);
    if (!(select > 0.f))
        return;
    BidirVertex& y0 = light_vertices[0];
    SubpathState state;
    state.bounces = 0;
    state.depth = 0;
    state.last = 0;
    state.single_wavelength = false;
    state.from_medium_vertex = false;
    state.lead_dist = 0.f;
    state.foreground = true;
    light_stack.clear();
    if (emitter)
    {
        EmissionDirectionSample e;
        emitter->sampleEmission(thread_context, world.env_emitter.getPointer(), source, wavelengths,
                                y0.hit, time, e);
        if (!(e.area_pdf > 0.f) || !(e.dir_pdf > 0.f) || e.radiance.isZero())
            return;
        const float cos_l = e.delta ? 1.f : std::fabs(dot3(y0.hit.geometric_normal, e.dir));
        light_emission_pdf = select * e.area_pdf * e.dir_pdf;
        light_area_pdf = e.area_pdf;
        light_layer = e.layer;
        light_from_env = false;
        light_finite = true;
        y0.throughput = SpectralVector(1.f / (select * e.area_pdf));
        state.origin = y0.hit.hitpos;
        state.dir = e.dir;
        state.throughput = e.radiance * (cos_l / light_emission_pdf);
        state.start_offset = rayOffset(y0.hit.pos_error, cos_l);
        light_d_vc = e.delta ? 0.f : mis(cos_l / light_emission_pdf);
        for (const Medium* m : emitter->getContainingMedia())
            light_stack.insert(m);
    }
    else
    {
        if (world.env_emitter.isNull() || !world.env_sampled_directly)
            return;
        EnvEmissionStart e;
        Vec4f pos;
        world.sampleEnvEmission(thread_context, source, wavelengths, e, pos);
        if (!(e.dir_pdf > 0.f) || !(e.area_pdf > 0.f) || e.radiance.isZero())
            return;
        light_emission_pdf = select * e.area_pdf * e.dir_pdf;
        light_area_pdf = e.area_pdf;
        light_layer = (uint32_t)std::max(0, e.layer);
        light_from_env = true;
        light_finite = false;
        env_disc_pdf = e.area_pdf;
        y0.hit.hitpos = pos;
        y0.hit.geometric_normal = e.dir;
        y0.hit.shading_normal = e.dir;
        y0.hit.pre_bump_shading_normal = e.dir;
        y0.hit.object = nullptr;
        y0.hit.surface = nullptr;
        y0.hit.material = nullptr;
        y0.hit.pos_error = 0.f;
        y0.throughput = SpectralVector(1.f / (select * e.area_pdf));
        state.origin = pos;
        state.dir = e.dir;
        state.throughput = e.radiance * (1.f / (select * e.area_pdf));
        state.start_offset = 0.f;
        light_d_vc = mis(1.f / light_emission_pdf);
    }
    if (light_stack.empty())
        light_stack.insert(world.void_medium.getPointer());
    light_select_prob = select;
    light_object = emitter;
    y0.dir_to_prev = y0.hit.geometric_normal;
    makeStartVertex(y0);
    num_light = 1;
    // A moving emitter's own points are connected to the camera too: motion blurs what the eye
    // sees of it, and its light subpaths find it where the eye does.
    if (emitter && emitterMoving(emitter) && !y0.hit.material->deltaEmission)
        connectToCamera(y0, 0, source, wavelengths, time);
    state.d_vcm = 0.f; // replaced at the first vertex, where the light choice is known
    state.d_vc = light_d_vc;
    state.finite_start = light_finite;
    traceSubpath(false, state, light_stack, source, wavelengths, time);
}

void BidirPathTracer::traceSubpath(bool eye, SubpathState& state, MediumStack& stack,
                                   SampleSource& source, const SpectralVector& wavelengths,
                                   double time)
{
    std::vector<BidirVertex>& vertices = eye ? eye_vertices : light_vertices;
    size_t& count = eye ? num_eye : num_light;
    const Medium* void_medium = world.void_medium.getPointer();
    // Distance travelled since the last vertex: surfaces passed straight through make none.
    float seg_dist = state.lead_dist;
    // The distance-sampling densities of the segment since the last vertex, walked forwards
    // and backwards (products over the legs between surfaces passed straight through).
    float seg_fwd = 1.f, seg_rev = 1.f;
    bool leg_from_vertex = true; // the ray leaves the last vertex itself
    int32_t passes = 0;

    for (;;)
    {
        const Ray ray(state.origin, state.dir, state.start_offset);
        FullHitInfo hit;
        const double t_hit = world.traceRay(ray, thread_context, hit, kMaxDist, time);
        const bool hit_surface = t_hit >= 0.0 && hit.object != nullptr;
        const Medium* medium = stack.top();
        // A double-faced pane crossed inside tints what passes it as a sheet would: by its
        // medium's absorption along the path refracted between the faces, with nothing
        // scattered on the way (as connections through it see it).
        const ArchGlass* pane = hit_surface && hit.material &&
                                        hit.material->typeCode == Material::ArchGlassType &&
                                        !static_cast<const ArchGlass*>(hit.material)->single_face &&
                                        stackHolds(stack, hit.material->internalMedium.getPointer())
                                    ? static_cast<const ArchGlass*>(hit.material)
                                    : nullptr;
        if (pane)
        {
            SpectralVector w;
            pane->interiorTransmittance(thread_context, state.origin, hit.geometric_normal,
                                        state.dir, wavelengths, (float)t_hit, source, w);
            state.throughput *= w;
            if (state.throughput.isZero() || !finiteValue(state.throughput.sum()))
                return;
        }
        else if (medium && medium != void_medium)
        {
            const bool start_event = state.from_medium_vertex && leg_from_vertex;
            SpectralVector w(1.f);
            float fwd = 1.f, rev = 1.f;
            if (medium->phase_function.isNull())
            {
                if (hit_surface)
                    medium->evaluateTransmittance(thread_context, state.origin, state.dir,
                                                  wavelengths, state.single_wavelength,
                                                  (float)t_hit, source, w, start_event, false, fwd,
                                                  rev);
            }
            else if (medium->fast_sss && start_event)
            {
                // Leaving a scattering event in a fast-SSS medium: no further scattering on the
                // way to the surface. Towards the camera the light is attenuated as the
                // approximation has it; the light subpath, which walks the same paths the
                // other way, takes the plain transmittance here (and the approximation on the
                // way to its events). The subpath reaches the surface for certain; the other
                // one would find the event with the distance sampling's density.
                if (!hit_surface)
                    return;
                SpectralVector T;
                float unused = 1.f;
                medium->evaluateTransmittance(thread_context, state.origin, state.dir, wavelengths,
                                              state.single_wavelength, (float)t_hit, source, T,
                                              true, false, unused, rev);
                if (eye)
                    medium->fastSSSTransmittance(thread_context, state.origin, state.dir,
                                                 wavelengths, state.single_wavelength, (float)t_hit,
                                                 source, w);
                else
                    w = T;
            }
            else
            {
                const float max_dist = hit_surface ? (float)t_hit : kMaxDist;
                const float d = medium->sampleScatterDistance(thread_context, state.origin,
                                                              state.dir, wavelengths, source,
                                                              max_dist, w, start_event, fwd, rev);
                if (medium->hero_lane && !state.single_wavelength)
                {
                    pathmaths::keepHeroLane(state.throughput);
                    state.single_wavelength = true;
                }
                if (d < max_dist && medium->fast_sss)
                {
                    // The other subpath leaves the event without scattering again. The light
                    // subpath reaching an event carries the approximation's attenuation over
                    // the way there in place of the transmittance.
                    rev = 1.f;
                    if (!eye)
                    {
                        SpectralVector T, approx;
                        float unused_f = 1.f, unused_r = 1.f;
                        medium->evaluateTransmittance(thread_context, state.origin, state.dir,
                                                      wavelengths, state.single_wavelength, d,
                                                      source, T, start_event, true, unused_f,
                                                      unused_r);
                        medium->fastSSSTransmittance(thread_context, state.origin, state.dir,
                                                     wavelengths, state.single_wavelength, d,
                                                     source, approx);
                        for (int lane = 0; lane < 8; ++lane)
                            w[lane] = T[lane] > 0.f ? w[lane] * (approx[lane] / T[lane]) : 0.f;
                    }
                }
                if (d < max_dist)
                {
                    state.throughput *= w;
                    const Vec4f pos = state.origin + d * state.dir;
                    if (!mediumVertex(eye, state, stack, *medium, pos, seg_dist + d,
                                      seg_fwd * fwd, seg_rev * rev, source, wavelengths, time))
                        return;
                    seg_dist = 0.f;
                    seg_fwd = seg_rev = 1.f;
                    leg_from_vertex = true;
                    passes = 0;
                    continue;
                }
            }
            state.throughput *= w;
            seg_fwd *= fwd;
            seg_rev *= rev;
            if (state.throughput.isZero() || !finiteValue(state.throughput.sum()))
                return;
        }
        if (!hit_surface)
        {
            if (eye)
                addEnvironmentEscape(state, seg_fwd, seg_rev, wavelengths);
            else if (far_field && !receiver)
                addFarFieldSplat(state, wavelengths);
            return;
        }
        const Material* material = hit.material;
        if (!material)
            return;
        seg_dist += (float)t_hit;

        const Vec4f& n_g = hit.geometric_normal;
        const float cos_in = dot3(state.dir, n_g);
        const Medium* interior = material->internalMedium.getPointer();
        const bool entering = interior ? !stackHolds(stack, interior) : cos_in < 0.f;
        const float abs_cos_in = std::fabs(cos_in);

        // Surfaces that change nothing for the path: a boundary that is no interface by the
        // media's precedence (every surface is one seen from the void), a camera-invisible object before the first bounce, and a
        // surface that lets everything through.
        bool pass = interior && stack.top() != void_medium && !stack.crossingCounts(interior, entering);
        if (!pass && eye && state.bounces == 0 && hit.object->isInvisibleToCamera())
            pass = true;
        if (!pass && material->keepsRayDirection &&
            material->getPassThroughFraction(thread_context, hit) >= 1.f)
            pass = true;
        if (pass)
        {
            if (receiver && !eye && hit.object == world.receiver_quad_object && cos_in < 0.f)
                addReceiverSplat(hit, state.throughput, wavelengths);
            if (interior && !stack.applyCrossing(entering, interior))
                return;
            if (++passes > 100001)
                return;
            state.origin = hit.hitpos;
            state.start_offset = rayOffset(hit.pos_error, abs_cos_in);
            leg_from_vertex = false;
            continue;
        }

        if (count == vertices.size())
            vertices.resize(vertices.size() * 2 + 1);
        const size_t k = count++;
        const int32_t depth = state.depth + 1;
        BidirVertex& v = vertices[k];
        v.depth = depth;
        v.throughput = state.throughput;
        v.hit = hit;
        v.dir_to_prev = negate(state.dir);
        v.entering = entering;
        v.specular_only = material->isDelta;
        v.single_wavelength = state.single_wavelength;
        v.medium = nullptr;
        if (!(seg_fwd > 0.f))
        {
            --count;
            return;
        }

        // The running sums reach the new vertex.
        const float arrival_d_vcm = state.d_vcm, arrival_d_vc = state.d_vc;
        if (!eye && depth == 1)
            state.d_vcm = lightStartChoiceTerm(v, state.dir, seg_dist, wavelengths);
        else if (state.finite_start)
            state.d_vcm *= mis(seg_dist * seg_dist);
        const float inv_cos2 = abs_cos_in > 0.f ? 1.f / mis(abs_cos_in) : 0.f;
        state.d_vcm *= inv_cos2 / mis(seg_fwd);
        state.d_vc *= inv_cos2 * mis(seg_rev / seg_fwd);
        v.d_vcm = state.d_vcm;
        v.d_vc = state.d_vc;
        const float dist = seg_dist;
        const float dist_fwd = seg_fwd, dist_rev = seg_rev;
        seg_dist = 0.f;
        seg_fwd = seg_rev = 1.f;

        // Interior vertices of every full path through v, counting v: its depth. Full paths
        // have at most max depth + 1 of them. Beyond the last vertex a subpath still passes
        // straight through surfaces, which add none.
        const int32_t limit = max_depth + 1;
        const bool last = eye ? depth > limit : depth >= limit;
        if (eye)
        {
            const bool portal = material->typeCode == Material::ExitPortalMaterialType;
            // An exit portal seen only through specular transmissions (with foreground alpha)
            // leaves the pixel transparent: it adds nothing.
            if (material->emits && depth - 1 <= limit && (state.foreground || !portal))
                addEmissionHit(v, vertices[state.last], wavelengths, time);
            if (material->terminatesPaths)
            {
                if (!portal)
                    state.foreground = true;
                return;
            }
            if (!v.specular_only && depth <= limit)
                connectEyeVertex(v, stack, source, wavelengths, time);
        }
        else
        {
            if (material->terminatesPaths)
            {
                --count;
                return;
            }
            if (!v.specular_only && depth <= limit)
                connectToCamera(v, (size_t)depth, source, wavelengths, time);
        }
        if (last && !material->keepsRayDirection)
            return;

        ScatterArgs args;
        args.geometric_normal = cos_in < 0.f ? n_g : negate(n_g);
        args.time = (float)time;
        args.recomputeShadingNormal = false;
        args.entering_medium = entering;
        ScatterResults r;
        if (!material->scatter(thread_context, args, source, hit, wavelengths, state.dir, !eye,
                               true, r))
            return;
        const bool straight_on = r.sampled_delta && pathmaths::sameDirection(r.dir, state.dir);
        if (last && !straight_on)
            return;
        const float cos_out_signed = dot3(r.dir, n_g);
        const bool transmitted = cos_out_signed * cos_in > 0.f;
        if (transmitted && interior && !stack.applyCrossing(entering, interior))
            return;
        if (!transmitted || !r.sampled_delta)
            state.foreground = true;

        if (straight_on)
        {
            // Passed straight through: the subpath goes on as if the vertex were not there (it
            // stays for the connections that end at it).
            state.throughput *= r.bsdf;
            if (state.throughput.isZero() || !finiteValue(state.throughput.sum()) ||
                ++passes > 100001)
                return;
            state.d_vcm = arrival_d_vcm;
            state.d_vc = arrival_d_vc;
            seg_dist = dist;
            // The chance of passing enters the segment's densities, both ways, as
            // World::testVisibility puts it into those of a connection through the same
            // surface: the pass-through fraction of a partly transparent surface, what a glass
            // pane's faces let through, 1 at boundaries of index-matched media.
            if (!(r.p_out_given_in > 0.f) || !(r.p_in_given_out > 0.f))
                return;
            seg_fwd = dist_fwd * r.p_out_given_in;
            seg_rev = dist_rev * r.p_in_given_out;
            state.origin = hit.hitpos;
            state.start_offset = rayOffset(hit.pos_error, abs_cos_in);
            leg_from_vertex = false;
            continue;
        }
        state.depth = depth;
        state.last = k;
        // Russian roulette, never at the first vertex after the camera.
        if (state.bounces >= 3 && material->russianRoulette && !(eye && depth == 1))
        {
            const float q = clampRR(r.bsdf.max());
            if (q < 1.f)
            {
                if (!(q > 0.f) || source.next1D() >= q)
                    return;
                r.bsdf *= 1.f / q;
            }
        }
        state.throughput *= r.bsdf;
        if (material->dispersive && transmitted && !state.single_wavelength)
        {
            pathmaths::keepHeroLane(state.throughput);
            state.single_wavelength = true;
        }
        if (state.throughput.isZero() || !finiteValue(state.throughput.sum()))
            return;

        const float cos_out = std::fabs(cos_out_signed);
        if (r.sampled_delta)
        {
            // Forward and reverse probabilities of a delta event are equal and cancel.
            state.d_vcm = 0.f;
            state.d_vc *= mis(cos_out);
        }
        else
        {
            if (!(r.p_out_given_in > 0.f))
                return;
            state.d_vc = mis(cos_out / r.p_out_given_in) *
                         (state.d_vc * mis(r.p_in_given_out) + state.d_vcm);
            state.d_vcm = mis(1.f / r.p_out_given_in);
        }
        state.origin = hit.hitpos;
        state.dir = r.dir;
        if (state.bounces > 20)
        {
            const float len = std::sqrt(dot3(r.dir, r.dir));
            state.dir = (1.f / len) * r.dir;
            state.dir.x[3] = 0.f;
        }
        state.start_offset = rayOffset(hit.pos_error, cos_out);
        state.finite_start = true;
        state.from_medium_vertex = false;
        leg_from_vertex = true;
        passes = 0;
        ++state.bounces;
    }
}

void BidirPathTracer::connectEyeVertex(const BidirVertex& v, const MediumStack& stack,
                                       SampleSource& source, const SpectralVector& wavelengths,
                                       double time)
{
    const int32_t depth = v.depth;
    const int32_t limit = max_depth + 1;
    sampleLightAtEyeVertex(v, (size_t)depth, stack, source, wavelengths, time);
    for (size_t j = 1; j < num_light; ++j)
    {
        const BidirVertex& y = light_vertices[j];
        if (!y.specular_only && depth + y.depth <= limit)
            connectVertices(v, (size_t)depth, y, (size_t)y.depth, stack, source, wavelengths,
                            time);
    }
}

float BidirPathTracer::lightStartChoiceTerm(const BidirVertex& v, const Vec4f& arrival_dir,
                                            float dist, const SpectralVector& wavelengths) const
{
    // The light choice of a light sample taken at the first light vertex, now that the point
    // is known.
    float direct;
    if (light_from_env)
    {
        EnvEmission e;
        world.env_emitter->evaluate(thread_context, negate(arrival_dir), wavelengths,
                                    &v.hit.geometric_normal, true, true, e);
        direct = directSelectionProbability(v, nullptr) * e.pdfWithNormal;
    }
    else
        direct = directSelectionProbability(v, light_object) * light_area_pdf;
    float d_vcm = mis(direct / light_emission_pdf);
    if (light_finite)
        d_vcm *= mis(dist * dist);
    return d_vcm;
}

bool BidirPathTracer::mediumVertex(bool eye, SubpathState& state, const MediumStack& stack,
                                   const Medium& medium, const Vec4f& pos, float dist, float fwd,
                                   float rev, SampleSource& source,
                                   const SpectralVector& wavelengths, double time)
{
    if (!(fwd > 0.f) || state.throughput.isZero() || !finiteValue(state.throughput.sum()))
        return false;
    std::vector<BidirVertex>& vertices = eye ? eye_vertices : light_vertices;
    size_t& count = eye ? num_eye : num_light;
    if (count == vertices.size())
        vertices.resize(vertices.size() * 2 + 1);
    const size_t k = count++;
    const int32_t depth = state.depth + 1;
    BidirVertex& v = vertices[k];
    v.depth = depth;
    v.throughput = state.throughput;
    v.hit.hitpos = pos;
    v.hit.hitpos.x[3] = 1.f;
    // A point in a medium has no normal; the light choices that take one (from both sides) get
    // the same fixed one whichever subpath reached the point, so that the light sample of an
    // eye vertex and the weights that count it as a light vertex agree.
    const Vec4f up(0.f, 0.f, 1.f, 0.f);
    v.hit.geometric_normal = up;
    v.hit.shading_normal = up;
    v.hit.pre_bump_shading_normal = up;
    v.hit.object = nullptr;
    v.hit.surface = nullptr;
    v.hit.material = nullptr;
    v.hit.pos_error = 0.f;
    v.dir_to_prev = negate(state.dir);
    v.medium = &medium;
    v.entering = false;
    // Scattering events of fast-SSS media take part in no connection: the approximation
    // holds only along the paths the subpaths themselves walk from them.
    v.specular_only = medium.fast_sss;
    v.single_wavelength = state.single_wavelength;

    // Cosine 1 at the vertex; the distance sampling's densities in place of it.
    if (!eye && depth == 1)
        state.d_vcm = lightStartChoiceTerm(v, state.dir, dist, wavelengths);
    else if (state.finite_start)
        state.d_vcm *= mis(dist * dist);
    state.d_vcm /= mis(fwd);
    state.d_vc *= mis(rev / fwd);
    v.d_vcm = state.d_vcm;
    v.d_vc = state.d_vc;

    const int32_t limit = max_depth + 1;
    if (eye)
    {
        if (depth <= limit && !v.specular_only)
            connectEyeVertex(v, stack, source, wavelengths, time);
        if (depth > limit)
            return false;
    }
    else
    {
        if (depth <= limit && !v.specular_only)
            connectToCamera(v, (size_t)depth, source, wavelengths, time);
        if (depth >= limit)
            return false;
    }

    const PhaseFunction& phase = *medium.phase_function;
    SpectralVector value;
    float pdf = 0.f;
    const Vec4f new_dir = phase.sampleDirection(thread_context, source, pos, state.dir,
                                                wavelengths, state.single_wavelength, value, pdf);
    if (!(pdf > 0.f))
        return false;
    SpectralVector back_value;
    float pdf_rev = 0.f;
    phase.evaluateVector(thread_context, pos, negate(new_dir), v.dir_to_prev, wavelengths,
                         state.single_wavelength, back_value, pdf_rev);
    SpectralVector weight = value * (1.f / pdf);
    const float q = clampRR(medium.scatteringAlbedo(thread_context, pos, wavelengths));
    if (q < 1.f)
    {
        if (!(q > 0.f) || source.next1D() >= q)
            return false;
        weight *= 1.f / q;
    }
    // Now and then, that the media the subpath believes itself in are those around the point:
    // an open boundary would leave it inside a medium for ever.
    if (state.bounces % 16 == 0)
    {
        const Vec2f check = source.next2D();
        if (!world.checkMediumStack(thread_context, pos, check.x, check.y, stack, time))
            return false;
    }
    state.throughput *= weight;
    if (phase.wavelength_dependent && !state.single_wavelength)
    {
        pathmaths::keepHeroLane(state.throughput);
        state.single_wavelength = true;
    }
    if (state.throughput.isZero() || !finiteValue(state.throughput.sum()))
        return false;
    if (v.specular_only)
    {
        // No connection ends here: neither the one that would have made this vertex nor the
        // one that would make the next.
        state.d_vc = mis(pdf_rev / pdf) * state.d_vc;
        state.d_vcm = 0.f;
    }
    else
    {
        state.d_vc = mis(1.f / pdf) * (state.d_vc * mis(pdf_rev) + state.d_vcm);
        state.d_vcm = mis(1.f / pdf);
    }
    state.origin = v.hit.hitpos;
    state.dir = new_dir;
    state.dir.x[3] = 0.f;
    state.start_offset = 0.f;
    state.finite_start = true;
    state.from_medium_vertex = true;
    state.foreground = true;
    state.depth = depth;
    state.last = k;
    ++state.bounces;
    return true;
}

void BidirPathTracer::addEmissionHit(const BidirVertex& v, const BidirVertex& prev,
                                     const SpectralVector& wavelengths, double time)
{
    const int32_t k = v.depth;
    const int32_t s = 0, t = k + 1;
    if (!keepStrategy(s, t))
        return;
    EmittedRadiance e;
    v.hit.object->evalEmittedRadiance(thread_context, world.env_emitter.getPointer(), v.hit,
                                      v.dir_to_prev, wavelengths, time, e);
    if (e.radiance.isZero())
        return;
    float w = 1.f;
    const EmitterInfo* info = v.hit.object->getEmitterInfo();
    const float select = info ? info->selection_probability : 0.f;
    if (k == 1 && emitterMoving(v.hit.object))
        w = 1.f / (1.f + mis(select * e.area_pdf) * v.d_vcm); // d_vcm = 1 / p_camera(z1)^2
    else if (k >= 2)
    {
        const float direct = directSelectionProbability(prev, v.hit.object) * e.area_pdf;
        const float emission = select * e.area_pdf * e.dir_pdf;
        w = 1.f / (1.f + mis(direct) * v.d_vcm + mis(emission) * v.d_vc);
    }
    const SpectralVector value = v.throughput * e.radiance;
    if (!finiteValue(w))
        return;
    report(s, t, w, value);
    addLayer(e.layer, value * strategyWeight(w));
}

void BidirPathTracer::addEnvironmentEscape(const SubpathState& state, float seg_fwd,
                                           float seg_rev, const SpectralVector& wavelengths)
{
    if (world.env_emitter.isNull() || !world.env_sampled_directly || !state.foreground)
        return;
    const int32_t k = state.depth; // of the vertex the ray left
    const int32_t s = 0, t = k + 2;
    if (!keepStrategy(s, t))
        return;
    const BidirVertex& last = eye_vertices[state.last];
    EnvEmission e;
    world.env_emitter->evaluate(thread_context, state.dir, wavelengths, &last.hit.geometric_normal,
                                true, true, e);
    if (e.radiance.isZero())
        return;
    float w = 1.f;
    if (k >= 1)
    {
        const float direct = directSelectionProbability(last, nullptr) * e.pdfWithNormal;
        const float emission = world.env_selection_probability * (1.f / discArea()) *
                               e.pdfWithoutNormal;
        // The escape's own distance sampling (its chance of passing the media on the way out)
        // belongs to this strategy's density and to the light subpath's walked backwards.
        if (!(seg_fwd > 0.f))
            return;
        w = 1.f / (1.f + mis(direct / seg_fwd) * state.d_vcm +
                   mis(emission * seg_rev / seg_fwd) * state.d_vc);
    }
    else if (foreground_alpha)
        return;
    const SpectralVector value = state.throughput * e.radiance * world.env_scale;
    if (!finiteValue(w))
        return;
    report(s, t, w, value);
    addLayer((uint32_t)std::max(0, e.layerIndex), value * strategyWeight(w));
}

bool BidirPathTracer::emitterMoving(const Object* emitter) const
{
    const EmitterInfo* info = emitter->getEmitterInfo();
    return camera_connectable && info && info->moving;
}

float BidirPathTracer::discArea() const
{
    return 3.14159265358979323846f * world.world_radius * world.world_radius;
}

// The BSDF of a vertex between the connection direction and its own previous direction, with
// the densities of producing either direction from the other by its own subpath's scatter.
bool BidirPathTracer::evalVertex(const BidirVertex& v, bool eye, const Vec4f& to_other,
                                 const SpectralVector& wavelengths, double time,
                                 SpectralVector& f_out, float& pdf_fwd_out,
                                 float& pdf_rev_out) const
{
    if (v.medium)
    {
        // Light arrives along -dir_to_prev and leaves along to_other at a light vertex, the
        // other way round at an eye vertex; both subpaths sample with the same densities.
        const PhaseFunction& phase = *v.medium->phase_function;
        SpectralVector f_fwd, f_rev;
        phase.evaluateVector(thread_context, v.hit.hitpos, negate(v.dir_to_prev), to_other,
                             wavelengths, v.single_wavelength, f_fwd, pdf_fwd_out);
        phase.evaluateVector(thread_context, v.hit.hitpos, negate(to_other), v.dir_to_prev,
                             wavelengths, v.single_wavelength, f_rev, pdf_rev_out);
        f_out = eye ? f_rev : f_fwd;
        return !(f_out.max() <= 0.f) && finiteValue(f_out.sum()) && pdf_fwd_out > 0.f &&
               pdf_rev_out > 0.f;
    }
    const Vec4f& n_g = v.hit.geometric_normal;
    const Vec4f n_in = dot3(v.dir_to_prev, n_g) > 0.f ? n_g : negate(n_g);
    EvaluateBSDFArgs args;
    args.time = (float)time;
    args.recomputeShadingNormal = false;
    EvalBSDFResults r;
    if (eye)
    {
        args.entering_medium = (dot3(to_other, n_in) > 0.f) == v.entering;
        v.hit.material->evaluateBSDF(thread_context, args, v.hit, to_other, v.dir_to_prev,
                                     wavelengths, true, r);
        pdf_fwd_out = r.p_a_given_b;
        pdf_rev_out = r.p_b_given_a;
    }
    else
    {
        // Light vertices are evaluated with the directions swapped (the adjoint form).
        args.entering_medium = v.entering;
        v.hit.material->evaluateBSDF(thread_context, args, v.hit, v.dir_to_prev, to_other,
                                     wavelengths, true, r);
        pdf_fwd_out = r.p_b_given_a;
        pdf_rev_out = r.p_a_given_b;
    }
    f_out = r.bsdfs;
    return !(f_out.max() <= 0.f) && finiteValue(f_out.sum());
}

bool BidirPathTracer::shadowTest(const BidirVertex& z, const Vec4f& dir, float cos_z,
                                 const MediumStack& stack, const Object* target,
                                 int32_t target_sub_elem, float max_dist, float gap,
                                 SampleSource& source, const SpectralVector& wavelengths,
                                 double time, SpectralVector& transmittance_out, float& fwd_out,
                                 float& rev_out, bool end_in_medium) const
{
    // The shadow ray starts in the eye subpath's media, crossed over the vertex's own surface
    // when it leaves through it.
    MediumStack shadow = stack;
    const Vec4f& n_g = z.hit.geometric_normal;
    const bool through = dot3(dir, n_g) * dot3(z.dir_to_prev, n_g) < 0.f;
    const Medium* interior = z.hit.material ? z.hit.material->internalMedium.getPointer() : nullptr;
    if (through && interior && !shadow.applyCrossing(z.entering, interior))
        return false;
    fwd_out = 1.f;
    rev_out = 1.f;
    FullHitInfo blocker;
    if (!world.testVisibility(Ray(z.hit.hitpos, dir, rayOffset(z.hit.pos_error, cos_z)),
                              thread_context, target, target_sub_elem, wavelengths, max_dist, time,
                              false, shadow, z.medium != nullptr, end_in_medium, source, false,
                              transmittance_out, fwd_out, rev_out, blocker))
        return false;
    world.addMediumOverGap(thread_context, shadow, z.hit.hitpos + max_dist * dir, dir, gap, false,
                           wavelengths, source, transmittance_out, fwd_out, rev_out);
    return true;
}

void BidirPathTracer::sampleLightAtEyeVertex(const BidirVertex& z, size_t i,
                                             const MediumStack& stack, SampleSource& source,
                                             const SpectralVector& wavelengths, double time)
{
    const int32_t s = 1, t = (int32_t)i + 1;
    const Object* emitter = nullptr;
    float select = 0.f;
    if (!world.sampleLightForPoint(z.hit.hitpos, z.hit.geometric_normal, true, source, emitter,
                                   select) ||
        !(select > 0.f))
        return;

    Vec4f dir, light_point(0.f, 0.f, 0.f, 1.f);
    float dist, direct_pdf, emission_pdf, cos_l, gap = 0.f;
    SpectralVector Le;
    uint32_t layer;
    if (emitter)
    {
        EmissionSample e;
        if (!emitter->sampleEmissionPoint(thread_context, world.env_emitter.getPointer(), source,
                                          wavelengths, z.hit.hitpos, time, e))
            return;
        const Vec4f d = e.pos - z.hit.hitpos;
        const float d2 = dot3(d, d);
        if (!(d2 > 0.f) || !(e.area_pdf > 0.f))
            return;
        dist = std::sqrt(d2);
        dir = (1.f / dist) * d;
        dir.x[3] = 0.f;
        cos_l = std::fabs(dot3(e.normal, dir));
        if (!(cos_l > 0.f))
            return;
        direct_pdf = select * e.area_pdf * d2 / cos_l;
        const EmitterInfo* info = emitter->getEmitterInfo();
        emission_pdf = (info ? info->selection_probability : 0.f) * e.area_pdf * e.dir_pdf;
        Le = e.radiance;
        layer = e.layer;
        light_point = e.pos;
        gap = 1e-3f * dist;
        dist -= gap;
    }
    else
    {
        if (world.env_emitter.isNull() || !world.env_sampled_directly)
            return;
        float pdf_n = 0.f, pdf_wo = 0.f;
        int32_t env_layer = 0;
        world.env_emitter->sampleDirection(thread_context, source, wavelengths,
                                           &z.hit.geometric_normal, true, dir, Le, pdf_n, pdf_wo,
                                           env_layer);
        if (!(pdf_n > 0.f))
            return;
        dir.x[3] = 0.f;
        direct_pdf = select * pdf_n;
        emission_pdf = world.env_selection_probability * (1.f / discArea()) * pdf_wo;
        cos_l = 1.f;
        dist = kMaxDist;
        Le *= world.env_scale;
        layer = (uint32_t)std::max(0, env_layer);
    }
    if (Le.isZero() || !keepStrategy(s, t))
        return;

    SpectralVector f;
    float pdf_fwd, pdf_rev;
    if (!evalVertex(z, true, dir, wavelengths, time, f, pdf_fwd, pdf_rev))
        return;
    const float cos_z = cosAt(z, dir);
    SpectralVector T;
    float v_fwd, v_rev;
    if (!shadowTest(z, dir, cos_z, stack, nullptr, -1, dist, gap, source, wavelengths, time, T,
                    v_fwd, v_rev, false))
        return;

    // Scattering towards the light would also have to sample its way through the media there,
    // as would the light subpath on its way back.
    const float w_light = pdf_fwd * v_fwd / direct_pdf;
    const float w_camera = mis(emission_pdf * cos_z * v_rev / (direct_pdf * cos_l)) *
                           (z.d_vcm + z.d_vc * mis(pdf_rev));
    const float w = 1.f / (mis(w_light) + 1.f + w_camera);
    const SpectralVector value = z.throughput * f * Le * T * (cos_z / direct_pdf);
    if (!finiteValue(w))
        return;
    report(s, t, w, value, emitter ? &light_point : nullptr);
    addLayer(layer, value * strategyWeight(w));
}

void BidirPathTracer::connectVertices(const BidirVertex& z, size_t i, const BidirVertex& y,
                                      size_t j, const MediumStack& stack, SampleSource& source,
                                      const SpectralVector& wavelengths, double time)
{
    const int32_t s = (int32_t)j + 1, t = (int32_t)i + 1;
    if (!keepStrategy(s, t))
        return;
    const Vec4f d = y.hit.hitpos - z.hit.hitpos;
    const float d2 = dot3(d, d);
    if (!(d2 > 0.f))
        return;
    const float dist = std::sqrt(d2);
    Vec4f dir = (1.f / dist) * d;
    dir.x[3] = 0.f;

    SpectralVector f_z, f_y;
    float z_fwd, z_rev, y_fwd, y_rev;
    if (!evalVertex(z, true, dir, wavelengths, time, f_z, z_fwd, z_rev) ||
        !evalVertex(y, false, negate(dir), wavelengths, time, f_y, y_fwd, y_rev))
        return;
    const float cos_z = cosAt(z, dir);
    const float cos_y = cosAt(y, dir);

    // Shadow rays stop just short of a surface (a medium vertex has none); the medium's
    // transmittance and densities take the whole way to it.
    SpectralVector T;
    float v_fwd, v_rev;
    const float gap = y.medium ? 0.f : 1e-4f * dist;
    if (!shadowTest(z, dir, cos_z, stack, y.hit.object,
                    y.hit.object ? (int32_t)y.hit.hitinfo.sub_elem_index : -1, dist - gap, gap,
                    source, wavelengths, time, T, v_fwd, v_rev, y.medium != nullptr))
        return;

    const float w_light = mis(z_fwd * v_fwd * cos_y / d2) * (y.d_vcm + y.d_vc * mis(y_rev));
    const float w_camera = mis(y_fwd * v_rev * cos_z / d2) * (z.d_vcm + z.d_vc * mis(z_rev));
    const float w = 1.f / (w_light + 1.f + w_camera);
    SpectralVector value = z.throughput * f_z * y.throughput * f_y * T * (cos_z * cos_y / d2);
    if (z.single_wavelength && y.single_wavelength)
        value *= 0.125f; // both subpaths kept one wavelength, each with its factor 8
    if (!finiteValue(w))
        return;
    report(s, t, w, value);
    addLayer(light_layer, value * strategyWeight(w));
}

void BidirPathTracer::addFarFieldSplat(const SubpathState& state,
                                       const SpectralVector& wavelengths) const
{
    // The image is the sphere of directions in longitude and colatitude, (x, y) = (φ / 2π,
    // θ / π); a splat of throughput / (sin θ 2π²) there estimates the radiant intensity.
    const Vec4f& d = state.dir;
    const float two_pi = 6.28318530717958648f;
    float phi = std::atan2(d.x[1], d.x[0]);
    if (phi < 0.f)
        phi += two_pi;
    const float x = std::min(phi / two_pi, 0x1.fffffep-1f);
    const float y = std::min(std::acos(std::max(-1.f, std::min(1.f, d.x[2]))) * (1.f / 3.14159265358979f),
                             0x1.fffffep-1f);
    const float sin_theta = std::max(1e-10f, std::sqrt(d.x[0] * d.x[0] + d.x[1] * d.x[1]));
    const int32_t n = std::max(1, settings.receiver_num_wavelength_buckets);
    const float scale = (float)n * camera_throughput_scale / (sin_theta * 0.5f * two_pi * two_pi);
    for (int lane = 0; lane < 8; ++lane)
    {
        const float v = state.throughput[lane] * scale;
        if (v == 0.f || !finiteValue(v))
            continue;
        const float bucket = std::floor((float)n * (wavelengths[lane] - 400.f) / 300.f);
        const int32_t channel = (int32_t)std::min((float)(n - 1), std::max(0.f, bucket));
        light_splats_out->push(Splat{x, y, v, v, v, Splat::kSpectralTargetBase + (uint32_t)channel});
    }
}

void BidirPathTracer::addReceiverSplat(const FullHitInfo& hit, const SpectralVector& throughput,
                                       const SpectralVector& wavelengths) const
{
    // Irradiance per unit area of the quad at its surface coordinates, by wavelength bucket.
    const int32_t n = std::max(1, settings.receiver_num_wavelength_buckets);
    const float scale = (float)n * camera_throughput_scale * recip_receiver_area;
    const float x = std::min(std::max(hit.hitinfo.sub_elem_coords.x, 0.f), 0x1.fffffep-1f);
    const float y = std::min(std::max(hit.hitinfo.sub_elem_coords.y, 0.f), 0x1.fffffep-1f);
    for (int lane = 0; lane < 8; ++lane)
    {
        const float v = throughput[lane] * scale;
        if (v == 0.f || !finiteValue(v))
            continue;
        const float bucket = std::floor((float)n * (wavelengths[lane] - 400.f) / 300.f);
        const int32_t channel = (int32_t)std::min((float)(n - 1), std::max(0.f, bucket));
        light_splats_out->push(Splat{x, y, v, v, v, Splat::kSpectralTargetBase + (uint32_t)channel});
    }
}

bool BidirPathTracer::insideFilm(const Vec2f& p) const
{
    if (!(p.x >= 0.f && p.x < 1.f && p.y >= 0.f && p.y < 1.f))
        return false;
    if (!regions.hasRegions())
        return true;
    for (const NormalisedRegion& r : regions.rects)
        if (r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1)
            return true;
    return false;
}

void BidirPathTracer::connectToCamera(const BidirVertex& y, size_t j, SampleSource& source,
                                      const SpectralVector& wavelengths, double time)
{
    const int32_t s = (int32_t)j + 1, t = 1;
    if (light_only || !camera_connectable || !keepStrategy(s, t) || !light_splats_out ||
        !world.section_planes.empty())
        return;
    if (y.hit.object && y.hit.object->isInvisibleToCamera())
        return;
    const Vec4f& F = camera_sample.forwards;

    // Where the camera sees the vertex from (lens), the film positions, and the factor that
    // carries the path tracer's importance for them from the film to the vertex's area: the
    // image-to-area Jacobian, without the vertex's own cosine.
    Vec4f lens, dir;
    float dist, d2, to_area;
    Vec2f image_pos[2];
    int num_pos = 1;
    Vec4f sensor_cs(0.f, 0.f, 0.f, 1.f);
    float cos_axis = 1.f;
    if (camera->getTypeCode() == Camera::kOrthographic)
    {
        // Parallel projection onto the lens plane: the vertex must lie in front of it.
        const Vec4f y_cs = camera->getTransformPath().vecToObject(y.hit.hitpos, time);
        if (!(y_cs.x[1] > 0.f))
            return;
        image_pos[0] = camera->getImagePosForSensorPos(Vec4f(y_cs.x[0], -1.f, y_cs.x[2], 1.f));
        lens = camera->getTransformPath().vecToWorld(Vec4f(y_cs.x[0], 0.f, y_cs.x[2], 1.f), time);
        dir = F;
        dist = y_cs.x[1];
        d2 = dist * dist;
        to_area = camera->getInverseSensorArea();
    }
    else
    {
        lens = camera_sample.lensPos;
        const Vec4f d = y.hit.hitpos - lens;
        d2 = dot3(d, d);
        if (!(d2 > 0.f))
            return;
        dist = std::sqrt(d2);
        dir = (1.f / dist) * d;
        dir.x[3] = 0.f;
        if (spherical)
        {
            image_pos[0] = spherical->imagePosForDirection(dir, time);
            const float sin_theta =
                std::sqrt(std::max(0.f, 1.f - dir.x[2] * dir.x[2]));
            to_area = 1.f / (sin_theta * sphericalFilmSolidAngleFactor() * d2);
            // A longitude near one edge of the image is seen again in the margin beyond the
            // other edge.
            const float W = spherical->getImageWidth(), M = spherical->getMargin();
            const float shift = W / (W + 2.f * M);
            const float x_alt = image_pos[0].x < 2.f * M / (W + 2.f * M) ? image_pos[0].x + shift
                                : image_pos[0].x >= 1.f - 2.f * M / (W + 2.f * M)
                                    ? image_pos[0].x - shift
                                    : -1.f;
            if (x_alt >= 0.f && x_alt < 1.f)
            {
                image_pos[1] = Vec2f(x_alt, image_pos[0].y);
                num_pos = 2;
            }
        }
        else
        {
            cos_axis = dot3(F, dir);
            if (!(cos_axis > 0.f))
                return; // behind the camera plane
            thin_lens->getImagePosForRay(lens, negate(dir), image_pos[0], sensor_cs, time);
            to_area = cameraDirectionPdf(cos_axis) * regions.regions_area / d2;
        }
    }
    bool any_inside = false;
    for (int k = 0; k < num_pos; ++k)
        any_inside = any_inside || insideFilm(image_pos[k]);
    if (!any_inside)
        return;

    SpectralVector f;
    float y_fwd = 0.f, y_rev = 0.f;
    if (j == 0)
    {
        // Seen directly, an exit portal leaves the pixel transparent with foreground alpha.
        if (foreground_alpha && y.hit.material &&
            y.hit.material->typeCode == Material::ExitPortalMaterialType)
            return;
        // The emitter's own point: its radiance towards the lens, over the start's density.
        EmittedRadiance e;
        y.hit.object->evalEmittedRadiance(thread_context, world.env_emitter.getPointer(), y.hit,
                                          negate(dir), wavelengths, time, e);
        if (e.radiance.isZero())
            return;
        f = e.radiance;
    }
    else if (!evalVertex(y, false, negate(dir), wavelengths, time, f, y_fwd, y_rev))
        return;
    const float cos_y = cosAt(y, dir);

    MediumStack shadow = camera_stack;
    SpectralVector T;
    float vf = 1.f, vr = 1.f;
    FullHitInfo blocker;
    // As for the other connections, the media take the whole way to a surface the ray stops
    // short of.
    const float gap = y.medium ? 0.f : 1e-4f * dist;
    if (!world.testVisibility(Ray(lens, dir, 4e-5f), thread_context, y.hit.object,
                              y.hit.object ? (int32_t)y.hit.hitinfo.sub_elem_index : -1,
                              wavelengths, dist - gap, time, false, shadow, false,
                              y.medium != nullptr, source, true, T, vf, vr, blocker))
        return;
    world.addMediumOverGap(thread_context, shadow, lens + (dist - gap) * dir, dir, gap, false,
                           wavelengths, source, T, vf, vr);

    // The path tracer's ray weight for the same lens and film points: with vignetting the thin
    // lens weighs its sensor points by cos^4 of the sensor-to-lens angle.
    float importance = camera_sample.importance * regions.inverse_regions_area;
    if (thin_lens)
    {
        float sensor_factor = 1.f;
        if (vignetting)
        {
            const Vec4f sensor = camera->getTransformPath().vecToWorld(sensor_cs, time);
            const Vec4f ls = lens - sensor;
            const float d_s = dot3(F, ls);
            const float c = d_s / std::sqrt(dot3(ls, ls));
            sensor_factor = mis(mis(c));
        }
        importance = camera_sample.lensArea * camera_sample.exposure *
                     camera_sample.apertureWeight * sensor_factor *
                     (1.f / (camera->getInverseSensorArea() * thin_lens_sensor_dist2));
    }
    // The eye subpath would sample its way through the media to the vertex.
    const float camera_pdf_area = regions.inverse_regions_area * to_area * cos_y * vf;
    const float w_light = j == 0 ? mis(camera_pdf_area / (light_select_prob * light_area_pdf))
                                 : mis(camera_pdf_area) * (y.d_vcm + y.d_vc * mis(y_rev));
    const float w = 1.f / (1.f + w_light);
    const SpectralVector value =
        y.throughput * f * T * (camera_throughput_scale * importance * to_area * cos_y);
    if (!finiteValue(w))
        return;
    report(s, t, w, value);
    for (int k = 0; k < num_pos; ++k)
        if (insideFilm(image_pos[k]))
            addLightSplat(image_pos[k].x, image_pos[k].y, value * strategyWeight(w), light_layer,
                          *light_splats_out);
}

void BidirPathTracer::addLightSplat(float x, float y, const SpectralVector& value, uint32_t layer,
                                    SplatList& out) const
{
    float X = 0.f, Y = 0.f, Z = 0.f;
    for (int lane = 0; lane < 8; ++lane)
    {
        X += value[lane] * xyz_weights[lane][0];
        Y += value[lane] * xyz_weights[lane][1];
        Z += value[lane] * xyz_weights[lane][2];
    }
    const float largest = std::max(X, std::max(Y, Z));
    if (!(largest > 0.f) || !finiteValue(largest) || !finiteValue(X + Y + Z))
        return;
    if (clamp_contributions && largest > max_contribution)
    {
        const float scale = max_contribution / largest;
        X *= scale;
        Y *= scale;
        Z *= scale;
    }
    if (layer >= layer_sums.size())
        layer = 0;
    out.push(Splat{x, y, X, Y, Z, layer});
}
