#include "renderer/materials/Translucent.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/materials/GGX.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/materials/RefractiveIndices.h"
#include "renderer/base/SampleSource.h"
#include "renderer/textures/MaterialTables.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

namespace
{
// GGX D of the microfacet normal H about the shading normal N (both unit), 0 below the
// horizon. The denominator alpha2 cos^2 + sin^2 takes sin^2 from the cross product: from
// 1 - cos^2 it would be lost to rounding for the narrowest lobes (alpha2 ~ 1e-7 at the smallest
// roughness, below the float spacing of cosines near 1).
inline float ggxD(const Vec4f& N, const Vec4f& H, float alpha2)
{
    const float c = dot3(N, H);
    if (!(c > 0.f))
        return 0.f;
    const Vec4f x = cross3(N, H);
    const float t = alpha2 * c * c + dot3(x, x);
    return alpha2 / (kPi * t * t);
}

// sqrt(alpha2 + (1 - alpha2) c^2), the Smith term's root for cosine c.
inline float smithRoot(float c, float alpha2)
{
    return std::sqrt(alpha2 + (1.f - alpha2) * c * c);
}

// The Fresnel reflectance of a refraction pair, computed from the side of the smaller index
// (where no direction is past a critical angle). c_a is the cosine to the microfacet normal on
// side a, c_b on side b. Both sides give the same value in exact arithmetic; fixing the side
// makes scatter's densities and evaluateBSDF's agree to rounding near the critical angle too.
inline float refractionFresnel(float n_a, float n_b, float c_a, float c_b)
{
    return n_a <= n_b ? fresnelDielectric(n_a, n_b, c_a)[0] : fresnelDielectric(n_b, n_a, c_b)[0];
}

// The cosine between a reflection pair's half vector and either direction, symmetric in the
// two (they are equal in exact arithmetic), so that both orders give the same bits.
inline float symmetricCosine(const Vec4f& a, const Vec4f& b, const Vec4f& H)
{
    return 0.5f * (dot3(a, H) + dot3(b, H));
}

inline void clearEval(EvalBSDFResults& results_out)
{
    results_out.bsdfs = SpectralVector(0.f);
    results_out.p_a_given_b = 0.f;
    results_out.p_b_given_a = 0.f;
}
} // namespace

Translucent::Roughness Translucent::roughnessFor(float r)
{
    Roughness out;
    out.R = r >= kMinRoughness ? std::min(r, 1.f) : kMinRoughness;
    out.alpha = out.R * out.R * out.R;
    out.h_n_average = evalTable64x64A(1.f, out.R);
    return out;
}

Translucent::Translucent(const RefPtr<ScalarMatParameter>& roughness_,
                         const RefPtr<Medium>& medium_,
                         const RefPtr<SpectrumMatParameter>& absorption_layer_transmittance_,
                         const RefPtr<DisplaceMatParameter>& bump_,
                         const RefPtr<DisplaceMatParameter>& displacement_,
                         const RefPtr<SpectrumMatParameter>& base_emission_,
                         const RefPtr<SpectrumMatParameter>& emission_,
                         const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                         const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, TranslucentType, requiredMedium(medium_, "Translucent"),
                      /*terminates_paths=*/false, bump_, displacement_, base_emission_, emission_,
                      normal_map_, layer_, /*is_delta=*/false, /*dispersive=*/false,
                      /*scatters_both_sides=*/true, /*keeps_ray_direction=*/false,
                      /*russian_roulette=*/false),
      roughness(roughness_), medium(medium_),
      absorption_layer_transmittance(absorption_layer_transmittance_),
      is_roughness_constant(false), constant_alpha(0.f), constant_R(0.f),
      constant_h_n_average(0.f)
{
    if (roughness.isNull())
        throw MaterialExcep("Translucent material needs a roughness.");
    is_roughness_constant = roughness->isConstant();
    if (is_roughness_constant)
    {
        const Roughness r = roughnessFor(roughness->getConstantValue());
        constant_R = r.R;
        constant_alpha = r.alpha;
        constant_h_n_average = r.h_n_average;
    }
}

Translucent::~Translucent() {}

Translucent::Roughness Translucent::roughnessAt(ThreadContext& thread_context,
                                                const FullHitInfo& hit) const
{
    if (is_roughness_constant)
        return Roughness{constant_R, constant_alpha, constant_h_n_average};
    return roughnessFor(roughness->evaluate(thread_context, hit));
}

void Translucent::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                               const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                               const SpectralVector& wavelengths, bool,
                               EvalBSDFResults& results_out) const
{
    const Vec4f& n_g = hit.geometric_normal;
    Vec4f N = hit.shading_normal, N_q = hit.pre_bump_shading_normal;
    const float g_a = dot3(a, n_g), g_b = dot3(b, n_g);
    if (dot3(N, n_g) * g_a <= 0.f)
    {
        N = -N;
        N_q = -N_q;
    }
    const float a_n = dot3(a, N), b_n = dot3(b, N);
    // scatter never leaves below the shading normal; where only the unbumped normal's limit
    // makes the shading factor 0, it does leave (with weight 0), so the densities stay.
    if (!(a_n > 0.f))
    {
        clearEval(results_out);
        return;
    }
    const float s = std::fmax(0.f, std::fmin(5.f * dot3(a, N_q), a_n) / std::fabs(g_a));
    const float n_mat = internalMedium->ior, n_other = refraction::outerIndex(hit);
    const float n_a = args.entering_medium ? n_other : n_mat;
    const float n_b = args.entering_medium ? n_mat : n_other;
    const Roughness r = roughnessAt(thread_context, hit);
    const float alpha2 = r.alpha * r.alpha;
    float P[2];
    const float cosines[2] = {a_n, std::fabs(b_n)};
    evalTable64x64AVec(cosines, r.R, P);

    if (g_b * g_a >= 0.f)
    {
        const Vec4f H = normalise3(a + b);
        const float F = fresnelDielectric(n_a, n_b, symmetricCosine(a, b, H))[0];
        const float n_h = dot3(N, H);
        const float D = ggxD(N, H, alpha2);
        results_out.bsdfs =
            SpectralVector(r.h_n_average * s * F * n_h * D / (4.f * P[0] * P[1]));
        // scatter reflects only above the shading normal.
        results_out.p_a_given_b = b_n > 0.f ? F * D * 0.5f / (smithRoot(b_n, alpha2) + b_n) : 0.f;
        results_out.p_b_given_a = b_n > 0.f ? F * D * 0.5f / (smithRoot(a_n, alpha2) + a_n) : 0.f;
        return;
    }

    const Vec4f H_raw = -(n_a * a + n_b * b);
    const float len2 = dot3(H_raw, H_raw);
    Vec4f H = (1.f / std::sqrt(len2)) * H_raw;
    // Turned to a's side of the shading normal, the side of the microfacets scatter draws (the
    // geometric normal would disagree with them where a bumped normal is tilted).
    if (dot3(N, H) < 0.f)
        H = -H;
    const float a_h = dot3(a, H), b_h = dot3(b, H);
    if (a_h < 0.f || b_h > 0.f)
    {
        clearEval(results_out);
        return;
    }
    const float F = refractionFresnel(n_a, n_b, a_h, -b_h);
    const float n_h = dot3(N, H);
    const float D = ggxD(N, H, alpha2);
    const float J = -b_h * a_h / len2;
    SpectralVector value(J * s * n_b * n_b * (1.f - F) * r.h_n_average * n_h * D / (P[0] * P[1]));
    if (absorption_layer_transmittance.nonNull())
    {
        SpectralVector tint;
        absorption_layer_transmittance->evaluate(thread_context, hit, a, b, wavelengths, tint);
        value = value * clampUnit(tint);
    }
    results_out.bsdfs = value;
    results_out.p_a_given_b =
        (b_n < 0.f ? 2.f / (smithRoot(b_n, alpha2) - b_n) : 0.f) * (1.f - F) * D * n_a * n_a * J;
    // scatter refracts only below the shading normal.
    results_out.p_b_given_a =
        b_n < 0.f ? 2.f / (smithRoot(a_n, alpha2) + a_n) * (1.f - F) * D * n_b * n_b * J : 0.f;
}

bool Translucent::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                          SampleSource& sample_source, const FullHitInfo& hit,
                          const SpectralVector& wavelengths, const Vec4f& incoming_dir,
                          bool adjoint, bool, ScatterResults& results_out) const
{
    const Vec4f v = -incoming_dir;
    const Vec4f N = shadingNormalFor(thread_context, *this, hit, incoming_dir, args.time,
                                     args.recomputeShadingNormal);
    const float cos_v = dot3(v, N);
    if (cos_v < 0.f)
        return false;
    const float n_mat = internalMedium->ior, n_other = refraction::outerIndex(hit);
    const float n_v = args.entering_medium ? n_other : n_mat;
    const float n_t = args.entering_medium ? n_mat : n_other;
    const Roughness r = roughnessAt(thread_context, hit);
    const float alpha2 = r.alpha * r.alpha;

    float c;
    Vec4f X, Y;
    if (cos_v > 0.9999f)
    {
        c = std::min(cos_v, 1.f);
        const Vec4f T = tangentFor(N);
        X = cross3(N, T);
        Y = T;
    }
    else
    {
        c = cos_v;
        X = normalise3(v - cos_v * N);
        Y = cross3(N, X);
    }
    const Vec2f u2 = sample_source.next2D();
    Vec4f h_local;
    ggxSampleVisibleNormal(Vec4f(std::sqrt(std::fmax(0.f, 1.f - c * c)), 0.f, c, 0.f), u2.x, u2.y,
                           h_local, r.alpha, alpha2);
    const float hz = h_local[2];
    const Vec4f H = (h_local[0] * X + h_local[1] * Y) + hz * N;

    const Vec4f& n_g_in = args.geometric_normal;
    const Vec4f& N_q = hit.pre_bump_shading_normal;
    const float c_h = dot3(v, H);
    if (!(c_h > 0.f))
        return false;
    float P[2];
    const float F = fresnelDielectric(n_v, n_t, c_h)[0];
    const float K = 2.f / (c + std::sqrt(c * c * (1.f - alpha2) + alpha2));
    // The adjoint shading factor belongs to the incoming direction.
    const float s_adjoint =
        std::fmax(0.f, std::fmin(c, 5.f * dot3(v, N_q)) / std::fabs(dot3(v, hit.geometric_normal)));

    const float u = sample_source.next1D();
    if (u < F)
    {
        const Vec4f e = (2.f * c_h) * H - v;
        const float g_e = dot3(n_g_in, e), n_e = dot3(N, e);
        if (g_e <= 0.f || n_e <= 0.f)
            return false;
        const float cosines[2] = {c, n_e};
        evalTable64x64AVec(cosines, r.R, P);
        const float s = adjoint ? s_adjoint
                                : std::fmax(0.f, std::fmin(n_e, 5.f * dot3(e, N_q)) / std::fabs(g_e));
        // Weight and densities belong to the direction returned: its half vector, rebuilt from
        // v and e as evaluateBSDF builds it, differs from the sampled one by rounding, which the
        // Fresnel term near the critical angle would otherwise amplify.
        const Vec4f H_e = normalise3(v + e);
        const float n_h = dot3(N, H_e);
        const float F_e = fresnelDielectric(n_v, n_t, symmetricCosine(v, e, H_e))[0];
        const float D_e = ggxD(N, H_e, alpha2);
        results_out.bsdf = SpectralVector(g_e * r.h_n_average * n_h * s / (P[0] * P[1] * K));
        results_out.p_out_given_in = 0.25f * F_e * K * D_e;
        results_out.p_in_given_out = 0.5f / (smithRoot(n_e, alpha2) + n_e) * F_e * D_e;
        results_out.dir = e;
        results_out.sampled_delta = false;
        return true;
    }

    Vec4f e;
    bool tir;
    refractDirection(H, incoming_dir, n_v, n_t, e, tir);
    if (tir)
        return false;
    const float g_e = dot3(n_g_in, e), n_e = dot3(N, e);
    if (g_e >= 0.f || n_e >= 0.f)
        return false;
    const float cosines[2] = {c, -n_e};
    evalTable64x64AVec(cosines, r.R, P);
    const float s = adjoint ? s_adjoint
                            : std::fmax(0.f, std::fmin(-5.f * dot3(e, N_q), -n_e) / std::fabs(g_e));
    // The half vector of v and the returned e, as for reflection, on v's side.
    const Vec4f H_raw = -(n_v * v + n_t * e);
    const float len2 = dot3(H_raw, H_raw);
    Vec4f H_e = (1.f / std::sqrt(len2)) * H_raw;
    if (dot3(H_e, N) < 0.f)
        H_e = -H_e;
    const float v_h = dot3(v, H_e), e_h = dot3(e, H_e), n_h = dot3(N, H_e);
    float weight = std::fabs(g_e) * r.h_n_average * n_h * s / (P[0] * P[1] * K);
    // Radiance crossing into the other medium scales with the squared index ratio; importance
    // does not.
    if (!adjoint)
        weight *= (n_v * n_v) / (n_t * n_t);
    SpectralVector bsdf(weight);
    if (absorption_layer_transmittance.nonNull())
    {
        SpectralVector tint;
        absorption_layer_transmittance->evaluate(thread_context, hit, e, v, wavelengths, tint);
        bsdf = bsdf * clampUnit(tint);
    }
    const float F_e = refractionFresnel(n_v, n_t, v_h, -e_h);
    const float D_e = ggxD(N, H_e, alpha2);
    const float G = -D_e * (1.f - F_e) * v_h * e_h / len2;
    results_out.bsdf = bsdf;
    results_out.p_out_given_in = n_t * n_t * G * K;
    results_out.p_in_given_out = n_v * n_v * G * 2.f / (smithRoot(n_e, alpha2) - n_e);
    results_out.dir = e;
    results_out.sampled_delta = false;
    return true;
}

std::string Translucent::getUniqueGPUName() const
{
    return GPUNameBuilder()
        .add(roughness.getPointer())
        .add(absorption_layer_transmittance.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("translucent");
}

void Translucent::collectParameterInfo(MaterialParameterInfo& info,
                                       const std::string& prefix) const
{
    addScalarInfo(info, prefix + "::roughness", *roughness);
    addOptionalInfo(info, prefix + "::absorption_layer_transmittance",
                    absorption_layer_transmittance.getPointer());
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
}

void Translucent::emitSorrelCode(const MaterialCodeGenSettings& settings,
                                 const std::string& material_id,
                                 std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    services.appendSpectrumParameterCode(
        settings, *spectrumOrUniform(absorption_layer_transmittance, 1.f),
        "absorption_layer_transmittance", material_id, buffers_out);
    services.appendScalarParameterCode(settings, *roughness, "roughness", material_id, buffers_out);
    services.appendFloatDataCode(settings, "ior", material_id, buffers_out);
    services.appendBumpCode(settings, bump, material_id, buffers_out);
    services.appendNormalMapCode(settings, normal_map, material_id, buffers_out);
    appendMaterialCodeBuffer(
        settings, material_id, "Translucent::emitSorrelCode",
        {{"MATERIAL_START_OFFSET", std::to_string(settings.start_offset)}}, "translucent.srl",
        {"MATERIAL_START_OFFSET", "evalBasicFloatData_ior", "evalSpectrumMatParam_absorption",
         "evalScalarMatParam_roughness", "evalSpectrumMatParam_absorption_layer_transmittance",
         "evalDisplaceMatParam_bump", "getPartialDerivs_bump", "computeShadingNormal",
         "computeNormalMappedNormal", "evaluateBSDF", "scatter", "evalTransmittance"},
        buffers_out);
}

int32_t Translucent::getGPUDataSize() const
{
    return 60;
}

void Translucent::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    MaterialBlockWriter w(out, textures);
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.spectrumOr(absorption_layer_transmittance.getPointer(), 1.f);
    w.value(internalMedium->ior);
    w.scalar(roughness.getPointer());
}
