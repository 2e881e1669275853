/*
 * Reflects diffusely from a rough surface by the Oren-Nayar model, with a second term in the
 * squared albedo. evaluateBSDF and scatter bring their directions into the shading frame and call
 * value, which knows only local vectors, albedo and roughness. Both use the clamped albedo, the
 * limit on the bumped cosine and the rule that nothing is scattered from below the shading normal,
 * so a change to one must be made in the other. The remaining methods swap parameters and describe
 * the material to the GPU.
 */
#include "renderer/materials/OrenNayar.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/SampleSource.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

namespace
{
// A missing roughness is a smooth (Lambertian) surface rather than a null dereference.
RefPtr<ScalarMatParameter> orSmooth(const RefPtr<ScalarMatParameter>& sigma)
{
    if (sigma.nonNull())
        return sigma;
    return RefPtr<ScalarMatParameter>(new ConstantScalarMatParameter(0.f));
}

// Needs t, b and n to be orthonormal; z of the result is then the cosine to the normal, which
// value depends on.
Vec4f toLocal(const Vec4f& v, const Vec4f& t, const Vec4f& b, const Vec4f& n)
{
    return Vec4f(dot3(v, t), dot3(v, b), dot3(v, n), 0.f);
}
} // namespace

// The null test stands before isZero, as the albedo may be missing; such a surface ends paths just
// as a black one does. Other methods dereference albedo and sigma unchecked, so the initialisers
// substitute for null parameters.
OrenNayar::OrenNayar(const RefPtr<SpectrumMatParameter>& albedo_,
                     const RefPtr<ScalarMatParameter>& sigma_,
                     const RefPtr<DisplaceMatParameter>& bump_,
                     const RefPtr<DisplaceMatParameter>& displacement_,
                     const RefPtr<SpectrumMatParameter>& base_emission_,
                     const RefPtr<SpectrumMatParameter>& emission_,
                     const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                     const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, OrenNayarType, /*internal_medium=*/nullptr,
                      albedo_.isNull() || albedo_->isZero(), bump_, displacement_, base_emission_,
                      emission_, normal_map_, layer_, /*is_delta=*/false, /*dispersive=*/false,
                      /*scatters_both_sides=*/false, /*keeps_ray_direction=*/false,
                      /*russian_roulette=*/true),
      albedo(albedoOrBlack(albedo_)), sigma(orSmooth(sigma_))
{
}

OrenNayar::~OrenNayar() {}

SpectralVector OrenNayar::value(const Vec4f& p, const Vec4f& q, const SpectralVector& rho,
                                float sigma)
{
    // A negative or NaN roughness counts as 0, which removes the roughness terms below and leaves
    // rho / pi.
    const float s = sigma > 0.f ? sigma : 0.f;
    const float s2 = s * s;
    const float s_p = std::sqrt(p.x[0] * p.x[0] + p.x[1] * p.x[1]);
    const float s_q = std::sqrt(q.x[0] * q.x[0] + q.x[1] * q.x[1]);
    const float denom = s_p * s_q;
    // A direction straight along the normal has no azimuth. The 0 chosen for it does not affect
    // the result, since beta and the smaller sine are 0 as well and remove each term that holds
    // cos_phi.
    const float cos_phi = denom == 0.f ? 0.f : (p.x[1] * q.x[1] + p.x[0] * q.x[0]) / denom;
    const float theta_p = std::acos(std::min(1.f, std::max(-1.f, p.x[2])));
    const float theta_q = std::acos(std::min(1.f, std::max(-1.f, q.x[2])));
    const float alpha = std::max(theta_p, theta_q), beta = std::min(theta_p, theta_q);
    const float sin_alpha = std::max(s_p, s_q);

    // tan((alpha + beta) / 2) = (sin alpha + sin beta) / (cos alpha + cos beta), without the
    // tangent call; both polar angles lie in [0, pi], so s_p and s_q are their sines. Directions
    // on opposite horizons keep a large finite value.
    const float tan_half_sum = (s_p + s_q) / std::fmax(p.x[2] + q.x[2], 1e-7f);
    // For sigma = 0.5, s2 is 0.25, so c1 is 1 - 0.125 / 0.58, about 0.78, and w is 0.25 / 0.34,
    // about 0.74.
    const float c1 = 1.f - 0.5f * s2 / (s2 + 0.33f);
    const float w = s2 / (s2 + 0.09f);
    const float two_beta_over_pi = 2.f * beta * kRecipPi;
    const float c2 =
        0.45f * w *
        (cos_phi >= 0.f ? sin_alpha
                        : sin_alpha - two_beta_over_pi * two_beta_over_pi * two_beta_over_pi);
    // 0.10132118 is 1 / pi^2, so this is (2 alpha / pi) * (2 beta / pi): 0 when either direction
    // is on the normal, 1 when both graze the horizon.
    const float c3_base = 4.f * alpha * beta * 0.10132118f;
    const float c3 = 0.125f * w * c3_base * c3_base;
    // The smaller sine over the larger cosine is tan(beta): cosines 0.8 and 0.6 with sines 0.6 and
    // 0.8 give 0.6 / 0.8 = 0.75.
    const float a = (c1 + c2 * cos_phi * std::min(s_p, s_q) / std::max(p.x[2], std::fabs(q.x[2])) +
                     c3 * (1.f - std::fabs(cos_phi)) * tan_half_sum) *
                    kRecipPi;
    // Light that bounces between facets meets the albedo twice, so this term is multiplied by rho
    // * rho.
    const float v =
        0.05411268f * s2 / (s2 + 0.13f) * (1.f - cos_phi * two_beta_over_pi * two_beta_over_pi);
    return clampNonNegative(rho * a + rho * rho * v);
}

void OrenNayar::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                             const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                             const SpectralVector& wavelengths, bool compute_reverse_density,
                             EvalBSDFResults& results_out) const
{
    const Vec4f& n_g = hit.geometric_normal;
    const float g_a = dot3(n_g, a), g_b = dot3(n_g, b);
    results_out.bsdfs = SpectralVector(0.f);
    results_out.p_a_given_b = 0.f;
    results_out.p_b_given_a = 0.f;
    if (g_a * g_b < 0.f)
        return;
    SpectralVector rho;
    albedo->evaluate(thread_context, hit, a, b, wavelengths, rho);
    rho = clampUnit(rho);
    Vec4f n_s =
        shadingNormalFor(thread_context, *this, hit, -b, args.time, args.recomputeShadingNormal);
    Vec4f n_p = hit.pre_bump_shading_normal;
    if (dot3(n_g, n_s) * g_a <= 0.f)
    {
        n_s = -n_s;
        n_p = -n_p;
    }
    // Nothing is scattered to or from below the shading normal, and scatter draws nothing there.
    if (dot3(n_s, b) < 0.f)
        return;
    const float cos_a = dot3(n_s, a);
    // The densities are those of scatter, which also draws the directions whose value the bump
    // limit makes zero: reporting 0 for them would misweight the other strategies of
    // bidirectional paths.
    results_out.p_a_given_b = std::fmax(0.f, cos_a) * kRecipPi;
    // a and b are not on opposite sides here, so the sign of g_a makes b's cosine non-negative:
    // g_a = -0.4 and g_b = -0.6 give 0.6 / pi.
    if (compute_reverse_density)
        results_out.p_b_given_a = std::fmax(0.f, (g_a < 0.f ? -g_b : g_b)) * kRecipPi;
    // The bumped cosine is held to five times the unbumped one, which bounds how much a strong
    // bump can brighten. With cos_a = 0.9, dot3(n_p, a) = 0.1 and |g_a| = 0.5, the 0.9 is cut to
    // 0.5 and k is 1 instead of 1.8.
    const float k = std::fmax(0.f, std::fmin(cos_a, 5.f * dot3(n_p, a)) / std::fabs(g_a));
    if (!(k > 0.f))
        return;
    const Vec4f t = tangentFor(n_s);
    const Vec4f bt = cross3(n_s, t);
    results_out.bsdfs = value(toLocal(a, t, bt, n_s), toLocal(b, t, bt, n_s), rho,
                              sigma->evaluate(thread_context, hit)) *
                        k;
}

bool OrenNayar::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                        SampleSource& sample_source, const FullHitInfo& hit,
                        const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                        bool compute_reverse_density, ScatterResults& results_out) const
{
    (void)compute_reverse_density;
    const Vec4f n_s = shadingNormalFor(thread_context, *this, hit, incoming_dir, args.time,
                                       args.recomputeShadingNormal);
    const Vec4f& n_g = args.geometric_normal;
    const Vec4f& n_p = hit.pre_bump_shading_normal;
    float z, pdf;
    const Vec4f dir = cosineSampleHemisphere(sample_source.next2D(), adjoint ? n_g : n_s, z, pdf);
    const Vec4f out = -incoming_dir;
    float scale;
    if (adjoint)
    {
        const float e = dot3(n_s, out);
        results_out.p_in_given_out = std::fmax(0.f, e) * kRecipPi;
        // The counterpart of evaluateBSDF's test on b: in the swapped roles of an adjoint path,
        // dir stands for b.
        if (dot3(n_s, dir) < 0.f)
            return false;
        scale =
            kPi * std::fmax(0.f, std::fmin(e, 5.f * dot3(n_p, out)) / std::fabs(dot3(n_g, out)));
    }
    else
    {
        // A view from below the shading normal sees nothing (the value is zero there).
        if (dot3(dir, n_g) <= 0.f || dot3(n_s, out) < 0.f)
            return false;
        // z / pdf is pi unless the limit cuts in: z = 0.8 and dot3(dir, n_p) = 0.1 put 0.5 in
        // place of 0.8, which gives about 1.96.
        scale = std::fmin(z, 5.f * std::fmax(0.f, dot3(dir, n_p))) / pdf;
        results_out.p_in_given_out = dot3(n_g, out) * kRecipPi;
    }
    SpectralVector rho;
    albedo->evaluate(thread_context, hit, incoming_dir, dir, wavelengths, rho);
    rho = clampUnit(rho);
    const Vec4f t = tangentFor(n_s);
    const Vec4f bt = cross3(n_s, t);
    // Both kinds of path can pass (dir, out), because value gives the same result for swapped
    // directions when both lie above the shading normal.
    results_out.bsdf = value(toLocal(dir, t, bt, n_s), toLocal(out, t, bt, n_s), rho,
                             sigma->evaluate(thread_context, hit)) *
                       scale;
    results_out.dir = dir;
    results_out.p_out_given_in = pdf;
    results_out.sampled_delta = false;
    return true;
}

int OrenNayar::replaceParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    const int n = replaceSlot(albedo, parameter);
    // The constructor derived this flag from the first albedo; left as it was, a surface changed
    // from black to white would go on ending paths.
    if (n != 0)
        terminatesPaths = albedo->isZero();
    return n;
}

int OrenNayar::replaceParameter(const RefPtr<ScalarMatParameter>& parameter)
{
    return replaceSlot(sigma, parameter);
}

std::string OrenNayar::getUniqueGPUName() const
{
    return GPUNameBuilder()
        .add(albedo.getPointer())
        .add(sigma.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("oren_nayar");
}

void OrenNayar::collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const
{
    addAlwaysPresentInfo(info, prefix + "::albedo", *albedo);
    addScalarInfo(info, prefix + "::sigma", *sigma);
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
}

void OrenNayar::emitSorrelCode(const MaterialCodeGenSettings& settings,
                               const std::string& material_id,
                               std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    // The names "albedo" and "sigma" return as suffixes in the name list below, so they have to
    // change together.
    services.appendSpectrumParameterCode(settings, *albedo, "albedo", material_id, buffers_out);
    services.appendScalarParameterCode(settings, *sigma, "sigma", material_id, buffers_out);
    services.appendBumpCode(settings, bump, material_id, buffers_out);
    services.appendNormalMapCode(settings, normal_map, material_id, buffers_out);
    appendMaterialCodeBuffer(
        settings, material_id, "OrenNayar::emitSorrelCode",
        {{"MATERIAL_START_OFFSET", std::to_string(settings.start_offset)},
         {"RECOMPUTE_SHADING_NORMAL", recomputeShadingNormalValue(settings) ? "true" : "false"}},
        "oren_nayar.srl",
        {"RECOMPUTE_SHADING_NORMAL", "MATERIAL_START_OFFSET", "evalSpectrumMatParam_albedo",
         "evalDisplaceMatParam_bump", "getPartialDerivs_bump", "evalScalarMatParam_sigma",
         "computeShadingNormal", "computeNormalMappedNormal", "evaluateBSDF", "scatter",
         "evalTransmittance"},
        buffers_out);
}

int32_t OrenNayar::getGPUDataSize() const
{
    // The size is fixed, so a missing map must take as much room in writeGPUData as a present one.
    return 56;
}

void OrenNayar::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    MaterialBlockWriter w(out, textures);
    // The order of these writes is the layout of the block, so whatever reads the block depends on
    // it.
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.spectrum(albedo.getPointer());
    w.scalar(sigma.getPointer());
}
