/*
 * Supplies what scattering models share: defaults for optional operations, emission and parameter
 * helpers, and the shading normal of a hit. Control for the normal starts at shadingNormalFor,
 * which returns the stored normal or goes through shadingNormalOn to shadingNormalsOn. That
 * routine calls the material's virtual bump and normal-map hooks, for which bumpDerivativesOf,
 * normalMappedNormalOf and evalNormalMap serve as ready-made bodies. The order is fixed: bump
 * first, then the normal map on the bumped normal, then facing the ray, then the grazing
 * correction. Apart from the flags set at construction, these functions work on their arguments
 * and locals.
 */
#include "renderer/materials/Material.h"

#include "renderer/media/Medium.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/TextureMatParameters.h"
#include "renderer/base/FullHitInfo.h"
#include "foundation/Matrix2f.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace matmaths;

// Flags such as has_bump are taken as given, not derived from the parameters, so a subclass must
// pass values that agree with its overrides: shadingNormalsOn skips getBumpDerivatives or
// getNormalMappedNormal when the matching flag is false.
Material::Material(const MaterialCommonSettings& settings, uint32_t type_code,
                   Medium* internal_medium, bool terminates_paths, bool has_bump,
                   bool has_normal_map, bool has_displacement, bool is_delta, bool dispersive_,
                   bool emits_, bool scatters_both_sides, bool keeps_ray_direction,
                   bool russian_roulette)
    : internalMedium(internal_medium), typeCode(type_code), terminatesPaths(terminates_paths),
      backfaceEmit(settings.backface_emit), shadowCatcher(settings.shadow_catcher),
      hasBump(has_bump), hasNormalMap(has_normal_map), hasDisplacement(has_displacement),
      isDelta(is_delta), dispersive(dispersive_), emits(emits_),
      scattersBothSides(scatters_both_sides), deltaEmission(settings.delta_emission),
      keepsRayDirection(keeps_ray_direction), russianRoulette(russian_roulette),
      emissionSamplingFactor(settings.emission_sampling_factor), materialUID(-1)
{
}

// Out of line: releasing the medium needs its full type, which this header leaves out.
Material::~Material() {}

bool Material::microStructureScatter(SampleSource& sample_source, const FullHitInfo& hit,
                                     std::vector<std::pair<float, float>>& amplitudes,
                                     const Vec4f& incoming_dir, Vec4f& dir_out,
                                     float& probability_out) const
{
    (void)sample_source;
    (void)hit;
    (void)amplitudes;
    (void)incoming_dir;
    (void)dir_out;
    (void)probability_out;
    // A stray call must not end the process (the GUI runs renders in-process).
    throw MaterialExcep("Material::microStructureScatter() not overridden.");
}

Colour3f Material::getMaterialIDColour(ThreadContext& thread_context, const FullHitInfo& hit) const
{
    (void)thread_context;
    (void)hit;
    // An unset UID of -1 converts to 4294967295, and the additions in idChannel wrap, so such a
    // material still gets a well-defined colour.
    return materialIDColour(static_cast<uint32_t>(materialUID));
}

void Material::emitSorrelCode(const MaterialCodeGenSettings& settings,
                              const std::string& material_id,
                              std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    (void)settings;
    (void)material_id;
    (void)buffers_out;
    // Thrown before buffers_out is touched, so the caller's list is as it was.
    throw MaterialExcep("GPU/OpenCL support not implemented yet for this type of material: " +
                        getName());
}

// Writes nothing, which matches the default getGPUDataSize of 0. A class that overrides one has to
// override the other, or the size and the data disagree.
void Material::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    (void)out;
    (void)textures;
}

void Material::collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const
{
    (void)info;
    (void)prefix;
}

int Material::replaceParameter(const RefPtr<SpectrumMatParameter>&)
{
    // No slot here can take the parameter. Overrides can add up the results of replaceSlot over
    // their own slots.
    return 0;
}

int Material::replaceParameter(const RefPtr<ScalarMatParameter>&)
{
    return 0;
}

void Material::passStraightOn(const Vec4f& incoming_dir, ScatterResults& results_out)
{
    results_out.bsdf = SpectralVector(1.f);
    results_out.dir = incoming_dir;
    results_out.p_out_given_in = 1.f;
    results_out.p_in_given_out = 1.f;
    results_out.sampled_delta = true;
}

void Material::evalSharedEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                                  const Vec4f& emission_dir, const SpectralVector& wavelengths,
                                  const SpectrumMatParameter* base_emission,
                                  const SpectrumMatParameter* emission,
                                  SpectralVector& radiance_out)
{
    // The emission parameter only scales the base, so without a base the result is black even when
    // an emission parameter exists.
    if (!base_emission)
    {
        radiance_out = SpectralVector(0.f);
        return;
    }
    SpectralVector base;
    base_emission->evaluate(thread_context, hit, emission_dir, emission_dir, wavelengths, base);
    // Each factor is clamped before the product. Clamping afterwards would let two negative
    // values, such as -2 and -3, come out as a radiance of 6.
    radiance_out = clampNonNegative(base);
    if (emission)
    {
        SpectralVector scale;
        emission->evaluate(thread_context, hit, emission_dir, emission_dir, wavelengths, scale);
        radiance_out *= clampNonNegative(scale);
    }
}

// For a luminance of 2 the power is 2 with delta emission, about 6.28 from one face and about
// 12.57 from both. Delta emission is tested first, so backfaceEmit does not double it.
bool Material::sharedConstantEmittedPower(const SpectrumMatParameter* base_emission,
                                          const SpectrumMatParameter* emission,
                                          float& power_out) const
{
    // Tested before the emission parameter: with no base the power is a known 0, whatever the
    // emission parameter would give.
    if (!base_emission)
    {
        power_out = 0.f;
        return true;
    }
    if (emission)
        return false;
    const float luminance = base_emission->luminance();
    if (deltaEmission)
        power_out = luminance;
    else
        power_out = luminance * (backfaceEmit ? 6.2831855f : 3.1415927f);
    return true;
}

RefPtr<SpectrumMatParameter> Material::albedoOrBlack(const RefPtr<SpectrumMatParameter>& albedo)
{
    if (albedo.nonNull())
        return albedo;
    return RefPtr<SpectrumMatParameter>(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))));
}

void Material::checkBaseEmissionIsConstant(const SpectrumMatParameter* base_emission)
{
    // Kind codes depend on the parameter's type: 0 passes as constant here, while evalNormalMap
    // takes 0 on a Vec3MatParameter to mean a texture.
    if (base_emission && base_emission->kind != 0)
        throw MaterialExcep("Base emission parameter must be constant, not shader or texture.");
}

namespace
{
bool isFinite3(const Vec4f& v)
{
    return std::isfinite(v.x[0]) && std::isfinite(v.x[1]) && std::isfinite(v.x[2]);
}

// Removes the part of t along n, which must be unit length, and normalises the rest. The two
// tangents built this way are perpendicular to the normal but not necessarily to each other.
Vec4f tangentOffNormal(const Vec4f& t, const Vec4f& n)
{
    return normalise3(t - dot3(t, n) * n);
}
} // namespace

Vec4f Material::evalNormalMap(const Vec3MatParameter& normal_map,
                              const DisplaceEvalContext& context)
{
    const Vec4f& N = context.shading_normal;
    const bool is_texture = normal_map.kind == 0;
    const auto* texture_map =
        is_texture ? dynamic_cast<const TextureVec3MatParameter<UVTexCoordGenerator>*>(&normal_map)
                   : nullptr;
    // Shader maps, and textures whose coordinate generator is of another type, use uv set 0 and
    // skip the matrix step below.
    const unsigned int uv_set = texture_map ? texture_map->texture.uv_set_index : 0;

    Matrix2f j;
    context.uv_coord_evaluator->getTexCoordPartialDerivs(*context.hitinfo, uv_set, j);
    if (texture_map)
    {
        // The texture's coordinates are M uv + t: their Jacobian is M J.
        const float* m = texture_map->generator.matrix.e;
        // Without this product the tangents would follow the raw uv axes, and a rotated or
        // mirrored texture would tilt the normal the wrong way.
        const Matrix2f mj(m[0] * j.e[0] + m[1] * j.e[2], m[0] * j.e[1] + m[1] * j.e[3],
                          m[2] * j.e[0] + m[3] * j.e[2], m[2] * j.e[1] + m[3] * j.e[3]);
        j = mj;
    }

    // Inverts the Jacobian, stored as du/dalpha, du/dbeta, dv/dalpha, dv/dbeta, to turn the
    // intrinsic tangents into uv tangents. With entries 2, 0, 0, 4 the determinant is 8, so dp_du
    // is half of dp_dalpha and dp_dv a quarter of dp_dbeta. A zero determinant is not tested here:
    // the division yields infinities or NaNs, which the finite check below catches.
    const float det = j.e[0] * j.e[3] - j.e[1] * j.e[2];
    const Vec4f dp_du = (1.f / det) * (j.e[3] * context.dp_dalpha - j.e[2] * context.dp_dbeta);
    const Vec4f dp_dv = (1.f / det) * (j.e[0] * context.dp_dbeta - j.e[1] * context.dp_dalpha);
    if (!isFinite3(dp_du) || !isFinite3(dp_dv))
        return N;
    const Vec4f t_u = tangentOffNormal(dp_du, N);
    const Vec4f t_v = tangentOffNormal(dp_dv, N);

    Vec4f pos(0.f, 0.f, 0.f, 1.f);
    if (!is_texture)
    {
        // Only shader maps read the position.
        float pos_error;
        Vec4f geometric_normal;
        context.uv_coord_evaluator->getPosAndGeomNormal(*context.hitinfo, pos, pos_error,
                                                        geometric_normal);
    }
    const Vec4f c = normal_map.evaluate(*context.thread_context, *context.hitinfo,
                                        *context.uv_coord_evaluator, pos, nullptr, nullptr);
    Vec4f n;
    // Texture channels in [0, 1] are mapped to [-1, 1], so (0.5, 0.5, 1) gives N back. Shader
    // values are used as signed components directly, where (0, 0, 1) does the same.
    if (is_texture)
        n = (2.f * c.x[2] - 1.f) * N + (2.f * c.x[1] - 1.f) * t_v + (2.f * c.x[0] - 1.f) * t_u;
    else
        n = c.x[2] * N + c.x[1] * t_v + c.x[0] * t_u;
    const Vec4f result = normalise3(n);
    // Tangents along N, or a map value of zero length, leave no direction to take.
    return isFinite3(result) ? result : N;
}

void Material::bumpDerivativesOf(const DisplaceMatParameter* bump,
                                 const DisplaceEvalContext& context, float& d_dalpha_out,
                                 float& d_dbeta_out)
{
    if (bump)
        bump->evaluateDerivs(context, d_dalpha_out, d_dbeta_out);
    else
        d_dalpha_out = d_dbeta_out = 0.f;
}

float Material::displacementOf(const DisplaceMatParameter* displacement,
                               const DisplaceEvalContext& context)
{
    return displacement ? displacement->evaluate(context) : 0.f;
}

bool Material::displacementUsesTextureOf(const DisplaceMatParameter* displacement,
                                         const DUErrorQuery& query)
{
    // A missing parameter gives false, so an undisplaced material never asks for subdivision on
    // this account.
    return displacement && displacement->exceedsErrorThreshold(query);
}

Vec4f Material::normalMappedNormalOf(const Vec3MatParameter* normal_map,
                                     const DisplaceEvalContext& context)
{
    return normal_map ? evalNormalMap(*normal_map, context) : context.shading_normal;
}

namespace
{
// 2^y for y in [-126.99999, 129], by a cubic on the fraction and the exponent bits.
float fastExp2(float y)
{
    // The clamp keeps the biased exponent i + 127 within 0 to 255, so the shift below cannot spill
    // into the sign bit. At the lower limit the exponent field is 0 and the result is exactly 0;
    // at the upper limit it is 255 and the result is infinity.
    y = std::min(129.f, std::max(-126.99999f, y));
    // Rounding y - 0.5 leaves the fraction f in [0, 1]: y = 3.25 gives i = 3 and f = 0.25. An
    // integer may land on either end, as y = 3 gives i = 2 and f = 1, and the cubic is close to 2
    // there.
    const int i = static_cast<int>(std::nearbyint(y - 0.5f));
    const float f = y - static_cast<float>(i);
    const uint32_t bits = static_cast<uint32_t>(i + 127) << 23;
    float two_i;
    std::memcpy(&two_i, &bits, sizeof two_i);
    return two_i * (((0.07802452f * f + 0.22606716f) * f + 0.69583356f) * f + 0.9999252f);
}

// log2 x from the exponent bits and a quartic on the mantissa m in [1, 2).
float fastLog2(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // An input of 0 has exponent field 0 and yields -127 instead of minus infinity, so idChannel
    // can pass it on. Powers of two are exact, since m - 1 is then 0: 0.5 gives -1.
    const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 127);
    const uint32_t m_bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &m_bits, sizeof m);
    return e +
           (m - 1.f) * ((((0.05965155f * m - 0.46572563f) * m + 1.4811665f) * m - 2.5207496f) * m +
                        2.8882704f);
}

float idChannel(uint32_t s, uint32_t k)
{
    // Hashes the key with unsigned arithmetic, where wrapping is well defined, then scales it to
    // [0, 1] and raises it to the power 2.2. A scaled value of 0.5 has log2 -1 and ends near
    // 2^-2.2, about 0.22. Changing a constant changes the colour of the materials in the ID pass.
    uint32_t h = s + k;
    h = (h ^ (h >> 16) ^ 61u) * 9u;
    h = h ^ (h >> 4);
    h = h * 668265261u;
    h = h ^ (h >> 15);
    const float x = static_cast<float>(h) * 0x1p-32f;
    const float p = fastExp2(2.2f * fastLog2(x));
    return std::min(1.f, std::max(0.f, p));
}
} // namespace

Colour3f Material::materialIDColour(uint32_t uid)
{
    // The offsets give each channel its own hash key. Keys can still coincide across materials:
    // UID 10000 has the red value that UID 0 has as green.
    return Colour3f(idChannel(uid, 10000), idChannel(uid, 20000), idChannel(uid, 30000));
}

Vec4f Material::shadingNormalOn(ThreadContext& thread_context, const Material& material,
                                const ObjectSurface& object, const FullHitInfo& hit,
                                const Vec4f& ray_dir, double time)
{
    Vec4f N_g_os, pre_bump_os, pos_os;
    unsigned int mat_index;
    float error_os;
    Vec2f uv_0;
    object.getSurface().getInfoForHit(hit.hitinfo, N_g_os, pre_bump_os, mat_index, pos_os, error_os,
                                      uv_0);
    // Filled only for a transformed object. With the identity transform a null pointer is passed
    // instead, so the unfilled frame is not read.
    ObjectSurface::Frame f;
    if (!object.isIdentityTransform())
        object.frameAt(time, f);
    Vec4f unmapped, mapped;
    bool flipped;
    shadingNormalsOn(thread_context, &material, object, hit, ray_dir, pre_bump_os,
                     object.isIdentityTransform() ? nullptr : &f, unmapped, mapped, flipped);
    return mapped;
}

void Material::shadingNormalsOn(ThreadContext& thread_context, const Material* material,
                                const ObjectSurface& object, const FullHitInfo& hit,
                                const Vec4f& ray_dir, const Vec4f& pre_bump_os,
                                const ObjectSurface::Frame* frame, Vec4f& unmapped_out,
                                Vec4f& mapped_out, bool& flipped_out)
{
    const Vec4f& G_geom = hit.geometric_normal;
    // The geometric normal stands in when the shape's shading normal cannot be normalised.
    const Vec4f N = frame ? normaliseOr(ObjectSurface::normalToWorld(*frame, pre_bump_os), G_geom)
                          : normaliseOr(pre_bump_os, G_geom);
    Vec4f e = N;
    Vec4f n = N;

    // Without a bump or normal map the two normals stay one: e == n below.
    const bool perturbed = material && (material->hasBump || material->hasNormalMap);
    if (perturbed)
    {
        Vec4f dp_da, dp_db;
        object.getSurface().getIntrinsicCoordsPartialDerivs(hit.hitinfo, dp_da, dp_db);
        if (frame)
        {
            dp_da = ObjectSurface::dirToWorld(*frame, dp_da);
            dp_db = ObjectSurface::dirToWorld(*frame, dp_db);
        }
        DisplaceEvalContext context;
        context.thread_context = &thread_context;
        context.hitinfo = &hit.hitinfo;
        context.uv_coord_evaluator = &object.getSurface();
        context.dp_dalpha = dp_da;
        context.dp_dbeta = dp_db;
        context.shading_normal = N;
        context.mean_curvature = object.getMeanCurvature(hit.hitinfo);

        if (material->hasBump)
        {
            float h_a, h_b;
            material->getBumpDerivatives(context, h_a, h_b);
            // The normal of the surface raised by the bump height is the cross product of its
            // tilted tangents. With tangents x and y, N = z and h_a = 0.5, it is (-0.5, 0, 1)
            // before normalising, leaning away from the rising side. The sign test below covers
            // tangent pairs whose cross product points against N.
            Vec4f b = normaliseOr(cross3(dp_da + h_a * N, dp_db + h_b * N), N);
            if (dot3(b, N) < 0.f)
                b = -b;
            n = b;
        }
        if (material->hasNormalMap)
        {
            // The normal map is applied around the bumped normal, so the context must be updated
            // before the call; otherwise the bump would be lost.
            context.shading_normal = n;
            Vec4f m = normaliseOr(material->getNormalMappedNormal(context), n);
            if (dot3(m, n) < 0.f)
                m = -m;
            const float c = dot3(m, n);
            if (c < 0.6f)
            {
                // Lean the normal back to exactly cos = 0.6 from n, keeping its direction of
                // tilt.
                const Vec4f t = m - c * n;
                const float t_len = length3(t);
                m = t_len > 0.f ? 0.6f * n + (0.8f / t_len) * t : n;
            }
            n = m;
        }
    }
    n.x[3] = 0.f;
    e.x[3] = 0.f;

    // Face both normals to the side the ray comes from.
    const Vec4f& d = ray_dir;
    const Vec4f G = dot3(d, G_geom) > 0.f ? -G_geom : G_geom;
    bool flipped = false;
    // The mapped normal alone decides, and e turns with it, so one flag describes both.
    if (dot3(n, G) < 0.f)
    {
        n = -n;
        e = -e;
        flipped = true;
    }

    // Grazing correction: a normal about which the ray's mirror direction would dip below
    // (or too close to) the surface is turned towards the viewer until it does not.
    const auto mirrorFails = [&](const Vec4f& x) {
        // Mirrors the ray about x and requires a cosine of at least 0.1 with G. For x = G that
        // cosine is the viewer's own, so a very grazing view fails even on a flat surface; the cap
        // on c_t then leaves the normal unchanged.
        const Vec4f r = d - (2.f * dot3(d, x)) * x;
        return dot3(r, G) < 0.1f;
    };
    const bool n_fails = mirrorFails(n);
    const bool e_fails = perturbed ? mirrorFails(e) : n_fails;
    if (n_fails || e_fails)
    {
        const Vec4f v = -d;
        const Vec4f tangent = d - dot3(d, G) * G;
        const float tangent_len = length3(tangent);
        const Vec4f t = tangent_len > 0.f ? (1.f / tangent_len) * tangent : Vec4f(0, 0, 0, 0);
        // h is the normal that would mirror the ray exactly along the surface, halfway between the
        // viewer and the forward tangent. Adding 0.1 to its cosine leans past that limit, and
        // dot3(G, v) caps the turn. For a view 60 degrees off G, h is 75 degrees from v, so c_t =
        // min(0.5, 0.259 + 0.1) = 0.359.
        const Vec4f h = normaliseOr(t + v, v);
        const float c_t = std::min(dot3(G, v), dot3(h, v) + 0.1f);
        const float s_t = std::sqrt(std::max(0.f, 1.f - c_t * c_t));
        // Rotates x within the plane it shares with v until their cosine is c_t; normals already
        // that close stay put. The part across v has length s and is rescaled to s_t, which keeps
        // x unit length: from cosine 0.28 to 0.6, s = 0.96 is scaled by 0.8 / 0.96.
        const auto turn = [&](Vec4f& x) {
            const float xv = dot3(x, v);
            if (!(xv < c_t))
                return;
            const float s = std::sqrt(std::max(0.f, 1.f - xv * xv));
            if (s > 0.f)
                x = (s_t / s) * (x - xv * v) + c_t * v;
            else
                x = v; // x is -v: any direction at c_t would do; v keeps the mirror above
        };
        if (n_fails)
            turn(n);
        if (e_fails)
        {
            if (perturbed)
                turn(e);
            else
                e = n;
        }
    }

    unmapped_out = e;
    mapped_out = n;
    flipped_out = flipped;
}

Vec4f Material::shadingNormalFor(ThreadContext& thread_context, const Material& material,
                                 const FullHitInfo& hit, const Vec4f& ray_dir, float time,
                                 bool recompute)
{
    // hit.surface is dereferenced only on this branch, so it must be set whenever recomputation is
    // requested.
    if (recompute)
        return shadingNormalOn(thread_context, material, *hit.surface, hit, ray_dir, time);
    return hit.shading_normal;
}
