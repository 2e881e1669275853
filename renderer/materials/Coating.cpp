/*
 * Renders a glossy dielectric layer over a substrate material: a GGX lobe for light reflected by
 * the layer, plus the substrate's own scattering, reduced by what the layer reflects, absorbs or
 * cancels by interference. evaluateBSDF and scatter build the same sum and the same two-part
 * density, so a change to one needs its counterpart in the other; both take the film's effect from
 * filmFactor. The GPU methods nest in the same way: the substrate's code and data come first and
 * the layer's follow, so the size, the offset and the order of writing have to agree.
 */
#include "renderer/materials/Coating.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/materials/GGX.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

namespace
{

// 1 - sin^4 of the refracted angle for a direction of shading cosine c, the square root taken.
inline float layerCosine(float c, float recip_ior)
{
    // Squaring c drops its sign, which matters because evaluateBSDF hands filmFactor a signed
    // cos_b. The max keeps a cosine that rounding has pushed just above 1 from producing the root
    // of a negative number.
    const float sin_t = std::sqrt(std::max(0.0f, 1.0f - c * c)) * recip_ior;
    const float sin_t2 = sin_t * sin_t;
    return std::sqrt(1.0f - sin_t2 * sin_t2);
}

} // namespace

// The substrate is dereferenced while the base class is being built, so it must not be null; its
// internal medium and its scattering flags become the coating's. An absorption that is zero is
// stored as null, which filmFactor and the using_absorption flag read as none. recip_ior and ior_z
// are computed from ior, and roughness from ior_z. Members initialise in declaration order, so the
// class has to declare them in that sequence.
Coating::Coating(const RefPtr<SpectrumMatParameter>& absorption_,
                 const RefPtr<ScalarMatParameter>& thickness_,
                 const RefPtr<DisplaceMatParameter>& bump_,
                 const RefPtr<DisplaceMatParameter>& displacement_,
                 const RefPtr<ScalarMatParameter>& roughness_, float ior_,
                 const RefPtr<SpectrumMatParameter>& base_emission_,
                 const RefPtr<SpectrumMatParameter>& emission_,
                 const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                 const RefPtr<ScalarMatParameter>& fresnel_scale_,
                 const RefPtr<Material>& substrate_, int32_t interference_,
                 const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, CoatingType, substrate_->internalMedium.getPointer(),
                      /*terminates_paths=*/false, bump_, displacement_, base_emission_, emission_,
                      normal_map_, layer_, /*is_delta=*/false, /*dispersive=*/false,
                      substrate_->scattersBothSides, substrate_->keepsRayDirection,
                      /*russian_roulette=*/true),
      absorption(absorption_.nonNull() && !absorption_->isZero() ? absorption_
                                                                 : RefPtr<SpectrumMatParameter>()),
      thickness(thickness_), fresnel_scale(glossy::fresnelScaleOrOne(fresnel_scale_)),
      substrate(substrate_), interference(interference_ != 0),
      ior(glossy::checkedIor(ior_, "Coating")), recip_ior(1.0f / ior),
      ior_z(glossy::iorCoordinate(ior)), roughness(roughness_, ior_z)
{
}

Coating::~Coating() = default;

// Gives the factor per wavelength for light that crosses the layer, meets the substrate and comes
// back out. The callers multiply the substrate's value by it and leave the glossy lobe alone.
// cos_h is the cosine between a direction and the half vector, and fr the Fresnel reflectance
// there. With fr between 0 and 1 the result stays within 0 and 1.
SpectralVector Coating::filmFactor(ThreadContext& thread_context, const FullHitInfo& hit,
                                   const Vec4f& x, const Vec4f& y,
                                   const SpectralVector& wavelengths, float cos_h, float cos_x,
                                   float cos_y, float fr) const
{
    SpectralVector f(1.0f);
    if (!interference && absorption.isNull())
        return f;
    float t = thickness->evaluate(thread_context, hit);
    // Written as a negated comparison so that a NaN thickness becomes 0 as well as a negative one.
    if (!(t > 0.0f))
        t = 0.0f;
    if (interference)
    {
        // The factor is 4 pi, and wavelengths are in nanometres, so t is in metres. Example: ior
        // 1.5, cos_h 1 and fr 0.04 give an amplitude of 0.392. At 600 nm a t of 2e-7 makes the
        // phase 2 pi and g = 0.608, while 1e-7 makes it pi and g = 1.392, which is cut to 1 so
        // that the film cannot brighten the substrate. A thickness of 0 still darkens, since the
        // cosine is then 1.
        const float phase = 12.566371f * t * ior * layerCosine(cos_h, recip_ior);
        const float amplitude = 2.0f * std::sqrt(std::max(0.0f, (1.0f - fr) * fr));
        for (int i = 0; i < 8; ++i)
        {
            // cos(x + pi) = -cos(x).
            const float g =
                (1.0f - fr) + fr - amplitude * std::cos(phase / (wavelengths[i] * 1e-9f));
            f[i] = std::min(g, 1.0f);
        }
    }
    if (absorption.nonNull())
    {
        // The path is one slanted crossing in and one out, each longer than t when the direction
        // is oblique.
        const float length = t / layerCosine(cos_x, recip_ior) + t / layerCosine(cos_y, recip_ior);
        SpectralVector k;
        absorption->evaluate(thread_context, hit, x, y, wavelengths, k);
        // Clamping before the sign change keeps the exponent at or below 0, so a negative
        // absorption value cannot amplify light. Example: absorption 1000 and t = 1e-4 seen
        // head-on give exp(-0.2), about 0.82.
        k = clampNonNegative(k) * -length;
        for (int i = 0; i < 8; ++i)
            f[i] *= std::exp(k[i]);
    }
    return f;
}

// Adds the lobe to the substrate's value for a pair of directions and mixes their densities with
// the probabilities that scatter uses. The results are cleared first, so the early return for a
// shading factor of 0 or less leaves them cleared.
void Coating::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                           const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                           const SpectralVector& wavelengths, bool compute_reverse_density,
                           EvalBSDFResults& results) const
{
    glossy::clearResults(results);
    const Vec4f& ng = hit.geometric_normal;
    const float a_ng = dot3(a, ng);
    // These are copies because the normals are adjusted to a's side, while the hit itself is
    // passed on to the substrate unchanged.
    Vec4f n = hit.shading_normal, nq = hit.pre_bump_shading_normal;
    glossy::turnToSideOf(a, ng, n, nq);
    const float s = glossy::shadingFactor(a, n, nq, ng);
    if (s <= 0.0f)
        return;

    const glossy::CoatLobe lobe = roughness.at(thread_context, hit);
    const float fs = glossy::clampFresnelScale(fresnel_scale->evaluate(thread_context, hit));
    // Compensates for the product d_a * d_b, which removes the layer's reflection once for each
    // direction. Example: fs = 1, an average albedo of 0.1 and d_a = d_b = 0.9 give 0.81 / 0.9 =
    // 0.9. With fs = 0, k, d_a and d_b are all 1 and the substrate keeps its full value.
    const float k = 1.0f / (1.0f - fs * lobe.av_spec_albedo);
    EvaluateBSDFArgs substrate_args = args;
    substrate_args.recomputeShadingNormal = glossy::recomputeForBase(hit);

    const float cos_a = dot3(a, n), cos_b = dot3(b, n);
    float e_a, e_b;
    glossy::coatAlbedos(lobe, ior_z, cos_a, std::fabs(cos_b), e_a, e_b);
    const float d_a = 1.0f - fs * e_a, d_b = 1.0f - fs * e_b;

    EvalBSDFResults sub;
    // A b exactly in the surface plane, or a NaN, also takes this branch, because the test is
    // negated.
    if (!(dot3(b, ng) * a_ng > 0.0f))
    {
        // Through a transmitting substrate: the layer passes the light unattenuated.
        substrate->evaluateBSDF(thread_context, substrate_args, hit, a, b, wavelengths,
                                compute_reverse_density, sub);
        // The film factor is left out here, but the loss to the layer's reflection still applies.
        // The lobe does not reach this side, so the densities hold just the substrate's part,
        // times the chance of choosing the substrate.
        results.bsdfs = sub.bsdfs * (k * d_a * d_b);
        results.p_a_given_b = d_b * sub.p_a_given_b;
        if (compute_reverse_density)
            results.p_b_given_a = d_a * sub.p_b_given_a;
        return;
    }

    const Vec4f h = normalise3(a + b);
    // Rounding can lift the cosine of two unit vectors slightly above 1, hence the min.
    const float cos_h = std::min(std::fabs(dot3(a, h)), 1.0f);
    float denominator;
    const float dc = ggxDTimesCos(dot3(n, h), lobe.alpha2, denominator);
    const float lobe_value = glossy::coatSpecular(lobe, dc, cos_a, std::fabs(cos_b));
    float cos_t;
    const float fr = fresnelDielectricRelative(ior, recip_ior, cos_h, cos_t);
    const SpectralVector film =
        filmFactor(thread_context, hit, a, b, wavelengths, cos_h, cos_a, cos_b, fr);
    substrate->evaluateBSDF(thread_context, substrate_args, hit, a, b, wavelengths,
                            compute_reverse_density, sub);
    // The film and the k * d_a * d_b share act on the substrate alone, and the shading factor s is
    // applied to the lobe alone.
    results.bsdfs = sub.bsdfs * film * (k * d_a * d_b) + lobe_value * fr * fs * s;

    // Dividing by 4 cos_h turns a density over half vectors into one over reflected directions.
    // The weights 1 - d and d are the chances that scatter picks the lobe or the substrate, taken
    // from the cosine of the given direction: b for p_a_given_b, a for the reverse.
    const float q = dc / (4.0f * cos_h);
    results.p_a_given_b =
        (1.0f - d_b) * evalTable64x64B(std::fabs(cos_b), lobe.R) * q + d_b * sub.p_a_given_b;
    if (compute_reverse_density)
        results.p_b_given_a =
            (1.0f - d_a) * evalTable64x64B(cos_a, lobe.R) * q + d_a * sub.p_b_given_a;
}

// Picks the substrate or the lobe at random, then values the direction found with both parts,
// whichever one produced it. The bsdf it returns is already divided by the sampling density and
// includes the cosine. A false return means that no direction was scattered.
bool Coating::scatter(ThreadContext& thread_context, const ScatterArgs& args, SampleSource& samples,
                      const FullHitInfo& hit, const SpectralVector& wavelengths,
                      const Vec4f& incoming_dir, bool adjoint, bool compute_reverse_density,
                      ScatterResults& results) const
{
    const Vec4f v = -incoming_dir;
    const Vec4f& n = hit.shading_normal;
    const Vec4f& ng = hit.geometric_normal;
    const float cos_v = dot3(v, n);
    // The normal is not turned towards v as it is in evaluateBSDF; a v behind the shading normal
    // ends the path here.
    if (cos_v < 0.0f)
        return false;

    const glossy::CoatLobe lobe = roughness.at(thread_context, hit);
    const float fs = glossy::clampFresnelScale(fresnel_scale->evaluate(thread_context, hit));
    const float k = 1.0f / (1.0f - fs * lobe.av_spec_albedo);
    const float d_v = 1.0f - fs * glossy::coatAlbedo(lobe, ior_z, cos_v);

    Vec4f e, h;
    float dc, denominator;
    SpectralVector base;
    float p_sub_e, p_sub_v;
    // The substrate is chosen with probability d_v, the share the layer does not reflect. With a
    // Fresnel scale of 0, d_v is 1 and a number below 1 selects the substrate.
    const bool substrate_scattered = samples.next1D() < d_v;
    if (substrate_scattered)
    {
        ScatterArgs substrate_args = args;
        substrate_args.recomputeShadingNormal = glossy::recomputeForBase(hit);
        ScatterResults sub;
        if (!substrate->scatter(thread_context, substrate_args, samples, hit, wavelengths,
                                incoming_dir, adjoint, compute_reverse_density, sub))
            return false;
        e = sub.dir;
        if (!(dot3(e, ng) * dot3(v, ng) > 0.0f))
        {
            // Transmitted through the substrate: the layer passes the light unattenuated.
            if (!(glossy::sideShadingFactor(adjoint ? v : e, hit) > 0.0f))
                return false;
            const float d_e = 1.0f - fs * glossy::coatAlbedo(lobe, ior_z, std::fabs(dot3(n, e)));
            results = sub;
            // The full share is k * d_v * d_e, but d_v cancels against the probability of having
            // chosen the substrate, which goes into p_out_given_in instead.
            results.bsdf = sub.bsdf * (k * d_e);
            results.p_out_given_in = sub.p_out_given_in * d_v;
            results.p_in_given_out = sub.p_in_given_out * d_e;
            return true;
        }
        base = sub.bsdf;
        p_sub_e = sub.p_out_given_in;
        p_sub_v = sub.p_in_given_out;
        // The substrate knows nothing of the lobe, so the half vector and its GGX term are worked
        // out here for the direction it chose. The other branch gets them from the sampler.
        h = normalise3(e + v);
        dc = ggxDTimesCos(dot3(n, h), lobe.alpha2, denominator);
    }
    else
    {
        if (!glossy::sampleCoatReflection(samples, v, n, lobe.alpha2, e, h, dc))
            return false;
        if (!(dot3(args.geometric_normal, e) > 0.0f))
            return false;
        EvaluateBSDFArgs eval_args;
        eval_args.time = args.time;
        eval_args.recomputeShadingNormal = glossy::recomputeForBase(hit);
        eval_args.entering_medium = args.entering_medium;
        EvalBSDFResults sub;
        // The reverse density is needed both when asked for and, swapped, as the forward one of
        // an adjoint evaluation.
        if (adjoint)
        {
            // An adjoint path swaps the two directions, so v takes the place of a, and the density
            // of e given v comes back as p_b_given_a.
            substrate->evaluateBSDF(thread_context, eval_args, hit, v, e, wavelengths, true, sub);
            p_sub_e = sub.p_b_given_a;
            p_sub_v = sub.p_a_given_b;
        }
        else
        {
            substrate->evaluateBSDF(thread_context, eval_args, hit, e, v, wavelengths,
                                    compute_reverse_density, sub);
            p_sub_e = sub.p_a_given_b;
            p_sub_v = sub.p_b_given_a;
        }
        base = sub.bsdfs;
    }

    // A base that samples about the geometric normal (adjoint paths) can leave the shading
    // hemisphere; evaluateBSDF reads such a direction's cosine without its sign.
    const float cos_e = std::fabs(dot3(n, e));
    const float g = dot3(args.geometric_normal, e);
    // A lobe direction has already passed this test. A substrate direction has so far been
    // compared with v's side of the hit's geometric normal, not with args.geometric_normal.
    if (!(g > 0.0f))
        return false;
    const Vec4f& nq = hit.pre_bump_shading_normal;
    const float s = adjoint ? glossy::shadingFactor(v, n, nq, ng)
                            : glossy::shadingFactor(e, n, nq, args.geometric_normal);
    // Where evaluateBSDF sees no light (its shading factor is 0) nothing is scattered either.
    if (!(glossy::sideShadingFactor(adjoint ? v : e, hit) > 0.0f))
        return false;

    const float v_h = dot3(v, h);
    const float q = dc / (4.0f * v_h);
    const float lobe_value = glossy::coatSpecular(lobe, dc, cos_v, cos_e);
    const float d_e = 1.0f - fs * glossy::coatAlbedo(lobe, ior_z, cos_e);
    const float w = k * d_v * d_e;
    float cos_t;
    const float fr = fresnelDielectricRelative(ior, recip_ior, v_h, cos_t);
    const SpectralVector film =
        filmFactor(thread_context, hit, v, e, wavelengths, v_h, cos_v, cos_e, fr);

    results.p_in_given_out = 0.0f;
    if (compute_reverse_density)
        results.p_in_given_out = (1.0f - d_e) * evalTable64x64B(cos_e, lobe.R) * q + d_e * p_sub_v;
    // Both ways of reaching e count, whichever was taken. Example: d_v = 0.9, a lobe density of 2
    // and a substrate density of 0.3 give 0.1 * 2 + 0.9 * 0.3 = 0.47.
    const float density = (1.0f - d_v) * evalTable64x64B(cos_v, lobe.R) * q + d_v * p_sub_e;
    const float glossy_term = s * fs * lobe_value * fr;
    // Written so that with a Fresnel scale of 0 the substrate's weights come out unchanged.
    if (substrate_scattered)
        results.bsdf = base * film * (p_sub_e * w / density) + g * glossy_term / density;
    else
        results.bsdf = (base * film * w + glossy_term) * (g / density);
    results.dir = e;
    results.p_out_given_in = density;
    results.sampled_delta = false;
    return true;
}

// Replacement reaches the substrate alone; the layer's own absorption and emission parameters stay
// as they are.
int Coating::replaceParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    return substrate.nonNull() ? substrate->replaceParameter(parameter) : 0;
}

// As above, the layer's roughness, thickness and Fresnel scale are not replaced.
int Coating::replaceParameter(const RefPtr<ScalarMatParameter>& parameter)
{
    return substrate.nonNull() ? substrate->replaceParameter(parameter) : 0;
}

// The substrate's name is nested inside, so a different substrate structure changes the coating's
// name too. ior and interference do not enter it, as they are written as data by writeGPUData.
std::string Coating::getUniqueGPUName() const
{
    return GPUNameBuilder()
        .add(absorption.getPointer())
        .add(roughness.param.getPointer())
        .add(thickness.getPointer())
        .add(fresnel_scale.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("coating(" + substrate->getUniqueGPUName() + ")");
}

// Absorption may be null and is paired with the using_absorption flag; roughness, thickness and
// fresnel_scale are dereferenced and must exist.
void Coating::collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const
{
    addOptionalInfo(info, prefix + "::absorption", absorption.getPointer());
    addScalarInfo(info, prefix + "::roughness", *roughness.param);
    addScalarInfo(info, prefix + "::thickness", *thickness);
    addScalarInfo(info, prefix + "::fresnel_scale", *fresnel_scale);
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
    addFlagInfo(info, prefix + "::interference", interference);
    addFlagInfo(info, prefix + "::using_absorption", absorption.nonNull());
    addValueInfo(info, prefix + "::ior", ior);
    substrate->collectParameterInfo(info, prefix + "_substrate");
}

void Coating::emitSorrelCode(const MaterialCodeGenSettings& settings,
                             const std::string& material_id,
                             std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    const std::string& id = material_id;
    substrate->emitSorrelCode(childCodeSettings(settings, "_substrate", settings.start_offset),
                              id + "_substrate", buffers_out);
    // A missing absorption is emitted as a uniform 0, the same default writeGPUData uses, so its
    // accessor exists either way and using_absorption tells the cases apart.
    services.appendSpectrumParameterCode(settings, *spectrumOrUniform(absorption, 0.f),
                                         "absorption", id, buffers_out);
    services.appendScalarParameterCode(settings, *roughness.param, "roughness", id, buffers_out);
    services.appendScalarParameterCode(settings, *thickness, "thickness", id, buffers_out);
    services.appendScalarParameterCode(settings, *fresnel_scale, "fresnel_scale", id, buffers_out);
    services.appendFloatDataCode(settings, "ior", id, buffers_out);
    services.appendBoolDataCode(settings, "interference", id, buffers_out);
    services.appendBoolDataCode(settings, "using_absorption", id, buffers_out);
    services.appendBumpCode(settings, bump, id, buffers_out);
    services.appendNormalMapCode(settings, normal_map, id, buffers_out);
    // The layer's block begins where the substrate's ends: with a start offset of 128 and a
    // substrate size of 40 it is 168.
    const std::string own_offset =
        std::to_string(settings.start_offset + substrate->getGPUDataSize());
    const std::string text = materialCodeText(
        settings, id, {{"MATERIAL_START_OFFSET", own_offset}}, "coating.srl",
        {"MATERIAL_START_OFFSET", "evalBasicFloatData_ior", "evalBasicBoolData_interference",
         "evalBasicBoolData_using_absorption", "evalSpectrumMatParam_absorption",
         "evalScalarMatParam_roughness", "evalScalarMatParam_thickness",
         "evalScalarMatParam_fresnel_scale", "evalDisplaceMatParam_bump", "getPartialDerivs_bump",
         "computeShadingNormal", "computeNormalMappedNormal", "evaluateBSDF", "scatter",
         "getSubstrateFilmFactor", "evalTransmittance"});
    services.appendBuffer(
        "Coating code",
        callChildFunctions(services, text, {"evaluateBSDF", "scatter"}, id, {"_substrate"}),
        buffers_out);
}

// The 92 covers the layer's own block, so it has to change together with the fields written in
// writeGPUData. A parent material that places data after this one depends on the total.
int32_t Coating::getGPUDataSize() const
{
    return substrate->getGPUDataSize() + 92;
}

// The substrate goes first, matching the offset computed in emitSorrelCode. The order of the
// writes below fixes the layout of the layer's block, so reordering them moves the fields.
void Coating::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    substrate->writeGPUData(out, textures);
    MaterialBlockWriter w(out, textures);
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.value(ior);
    w.flag(absorption.nonNull());
    w.scalar(fresnel_scale.getPointer());
    w.scalar(roughness.param.getPointer());
    w.spectrumOr(absorption.getPointer(), 0.f);
    w.flag(interference);
    w.scalar(thickness.getPointer());
}
