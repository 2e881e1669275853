/*
 * Reflects light from a GGX lobe over either a Lambertian base or a metal without a diffuse part,
 * on the CPU and as generated code and data for the GPU. The constructor settles which mode
 * applies. evaluateBSDF gives the value and densities for two known directions, while scatter
 * draws one direction from the same mixture of lobes, so both have to form the lobe probabilities,
 * half vector and shading factor alike, or sampled and evaluated light would disagree. The GPU
 * methods emit accessors for the parameters and write their data into a block whose layout follows
 * the order of the writes.
 */
#include "renderer/materials/Phong.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "foundation/Exception.h"
#include "renderer/materials/ComplexIOR.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/materials/GGX.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

namespace
{

// Replaces a null albedo by a constant spectrum of 0, so that the constructor and the shading
// methods can use albedo without a null test.
RefPtr<SpectrumMatParameter> albedoOrZero(const RefPtr<SpectrumMatParameter>& albedo)
{
    if (albedo.nonNull())
        return albedo;
    return RefPtr<SpectrumMatParameter>(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(0.0f))));
}

// The returned data stays the property of the cache, which therefore has to outlive the material.
// An empty name gives null, which the constructor reads as "not a measured metal".
const ComplexIORData* loadData(const std::string& name, ComplexIOR* cache)
{
    // Tested before the cache, so a material without a data set may be built with a null cache.
    if (name.empty())
        return nullptr;
    if (!cache)
        throw MaterialExcep("Phong: no complex index data cache to load '" + name + "' from");
    try
    {
        return cache->getData(name);
    }
    catch (const Vestra::Exception& e)
    {
        // Rethrown with the same message, so a failed load reaches the caller of the constructor
        // as the exception type its other argument errors use.
        throw MaterialExcep(e.what());
    }
}

// The probability of the diffuse lobe when the base receives the share d of the light and the
// albedo's largest lane is m: d m / (1 - d + d m); 0 when the base reflects nothing at all.
inline float diffuseProbability(float d, float m)
{
    // With d = 0.6 and m = 0.5 the base returns 0.3 against the coat's 0.4, so the result is 0.3 /
    // 0.7, about 0.43. With d = 1 and m = 0 the denominator is 0, which the next line catches.
    const float denominator = 1.0f - d + d * m;
    return denominator > 0.0f ? d * m / denominator : 0.0f;
}

// Per lane r0 + (1 - r0)(1 - cos_h)^5. For r0 = 0.04 and cos_h = 0.5 the power is 0.03125 and the
// result 0.07; at cos_h = 1 it is r0 itself.
inline SpectralVector schlick(const SpectralVector& r0, float cos_h)
{
    const float c = 1.0f - cos_h;
    const float c2 = c * c;
    return r0 + (1.0f - r0) * (c2 * c2 * c);
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here.
// recip_ior and ior_z read ior, and roughness reads ior_z, so ior has to stay declared before them
// and ior_z before roughness.
Phong::Phong(const RefPtr<SpectrumMatParameter>& albedo_,
             const RefPtr<SpectrumMatParameter>& specular_reflectivity_,
             const RefPtr<DisplaceMatParameter>& bump_,
             const RefPtr<DisplaceMatParameter>& displacement_,
             const RefPtr<ScalarMatParameter>& roughness_, float ior_,
             const RefPtr<SpectrumMatParameter>& base_emission_,
             const RefPtr<SpectrumMatParameter>& emission_,
             const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
             const std::string& nk_data_, const RefPtr<ScalarMatParameter>& fresnel_scale_,
             ComplexIOR* nk_cache, const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, PhongType, nullptr, /*terminates_paths=*/false, bump_,
                      displacement_, base_emission_, emission_, normal_map_, layer_,
                      /*is_delta=*/false, /*dispersive=*/false, /*scatters_both_sides=*/false,
                      /*keeps_ray_direction=*/false, /*russian_roulette=*/true),
      albedo(albedoOrZero(albedo_)), specular_reflectivity(specular_reflectivity_),
      fresnel_scale(glossy::fresnelScaleOrOne(fresnel_scale_)),
      ior(glossy::checkedIor(ior_, "Phong")), recip_ior(1.0f / ior),
      ior_z(glossy::iorCoordinate(ior)), roughness(roughness_, ior_z), nk_data(nk_data_),
      nk(loadData(nk_data_, nk_cache))
{
    is_metal = specular_reflectivity.nonNull() || nk != nullptr;
    // A cached copy of the parameter's property; replaceParameter refreshes it when the albedo
    // changes.
    albedo_uses_ab_vectors = albedo->uses_view_directions;
}

Phong::~Phong() = default;

// Call only when is_metal holds: without nk data the reflectivity is dereferenced with no null
// test. Testing nk first is what lets the data set win when both are given.
SpectralVector Phong::metalReflectance(ThreadContext& thread_context, const FullHitInfo& hit,
                                       const Vec4f& a, const Vec4f& b,
                                       const SpectralVector& wavelengths, float cos_h) const
{
    if (nk)
    {
        SpectralVector n, k;
        nk->evaluate(wavelengths, n, k);
        return fresnelConductor(n, k, cos_h);
    }
    SpectralVector r0;
    specular_reflectivity->evaluate(thread_context, hit, a, b, wavelengths, r0);
    return schlick(clampUnit(r0), cos_h);
}

void Phong::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                         const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                         const SpectralVector& wavelengths, bool compute_reverse_density,
                         EvalBSDFResults& results) const
{
    // Done first because the early returns below leave the results as they are here.
    glossy::clearResults(results);

    const Vec4f& ng = hit.geometric_normal;
    const float a_ng = dot3(a, ng);
    // The product is positive only when both directions lie strictly on the same side of the
    // geometric surface; this material has no transmission. It also keeps a + b from vanishing
    // when the half vector is formed below.
    if (a_ng * dot3(b, ng) <= 0.0f)
        return;
    // b is the view direction here, so -b stands where scatter passes incoming_dir. Both normals
    // are then turned to the side of a, which after the test above is also the side of b.
    Vec4f n =
        shadingNormalFor(thread_context, *this, hit, -b, args.time, args.recomputeShadingNormal);
    Vec4f nq = hit.pre_bump_shading_normal;
    glossy::turnToSideOf(a, ng, n, nq);
    const float s = glossy::shadingFactor(a, n, nq, ng);
    if (s <= 0.0f)
        return;

    const Vec4f h = normalise3(a + b);
    const float cos_a = dot3(a, n), cos_b = dot3(b, n);
    // b can be above the geometric surface yet below the shading normal. The clamped cosine keeps
    // the coat formulas and tables in range, and the lobe value is set to 0 for such a b, while
    // the diffuse part remains.
    const float cos_b_pos = std::max(0.0f, cos_b);
    // Rounding can push the dot product of two unit vectors slightly above 1, which the Fresnel
    // formulas should not receive.
    const float cos_h = std::min(dot3(a, h), 1.0f);
    const glossy::CoatLobe lobe = roughness.at(thread_context, hit);
    const float fs = glossy::clampFresnelScale(fresnel_scale->evaluate(thread_context, hit));

    const float n_h = dot3(n, h);
    float denominator;
    // Yields two quantities: dc goes into the lobe's value, and denominator, filled by the call,
    // gives d for the sampling density. A half vector at or below the tangent plane gets d = 0.
    const float dc = ggxDTimesCos(n_h, lobe.alpha2, denominator);
    const float d = n_h > 0.0f ? lobe.alpha2 / denominator : 0.0f;
    const float lobe_value = cos_b < 0.0f ? 0.0f : glossy::coatSpecular(lobe, dc, cos_a, cos_b_pos);

    float p = 0.0f, p_reverse = 0.0f;
    if (is_metal)
    {
        results.bsdfs =
            metalReflectance(thread_context, hit, a, b, wavelengths, cos_h) * (lobe_value * fs * s);
    }
    else
    {
        float cos_t;
        const float fresnel = fresnelDielectricRelative(ior, recip_ior, cos_h, cos_t);
        SpectralVector c;
        albedo->evaluate(thread_context, hit, a, b, wavelengths, c);
        c = clampUnit(c);
        // scatter has to choose a lobe before it knows the second direction, so an albedo that
        // depends on both directions cannot supply its maximum there. Both methods use 1 instead,
        // which keeps their densities equal.
        const float m = albedo_uses_ab_vectors ? 1.0f : c.max();
        // The base is dimmed once for each direction, by d_a and d_b, and this division makes up
        // for the double loss. With fs = 1 and all three coat albedos at 0.2, 0.8 * 0.8 / 0.8
        // leaves 0.8 c / pi, the share the coat did not take. With fs = 0 it is plain c / pi. The
        // product is unchanged when a and b are swapped.
        const float k = kRecipPi / (1.0f - lobe.av_spec_albedo * fs);
        float e_a, e_b;
        glossy::coatAlbedos(lobe, ior_z, cos_a, cos_b_pos, e_a, e_b);
        const float d_a = 1.0f - fs * e_a, d_b = 1.0f - fs * e_b;
        results.bsdfs = (c * (k * d_a * d_b) + lobe_value * fresnel * fs) * s;
        // Sampling a starts from b, so the forward probability uses the share d_b left at b, and
        // the reverse one uses d_a.
        p = diffuseProbability(d_b, m);
        p_reverse = diffuseProbability(d_a, m);
    }

    // The density of the whole mixture: GGX visible normals with weight 1 - p and the cosine lobe
    // with weight p. For a metal p stays 0 and only the first term counts.
    results.p_a_given_b =
        (1.0f - p) * glossy::visibleReflectionDensity(d, cos_b, lobe.alpha2) + p * cos_a * kRecipPi;
    // Sampled from a, directions below the shading normal are never produced.
    if (compute_reverse_density && cos_b > 0.0f)
        results.p_b_given_a =
            (1.0f - p_reverse) * glossy::visibleReflectionDensity(d, cos_a, lobe.alpha2) +
            p_reverse * cos_b_pos * kRecipPi;
}

// The view direction v takes the part of b in evaluateBSDF and the sampled e the part of a. A
// return of false means nothing is scattered, and results is then left untouched.
bool Phong::scatter(ThreadContext& thread_context, const ScatterArgs& args, SampleSource& samples,
                    const FullHitInfo& hit, const SpectralVector& wavelengths,
                    const Vec4f& incoming_dir, bool adjoint, bool compute_reverse_density,
                    ScatterResults& results) const
{
    const Vec4f v = -incoming_dir;
    const Vec4f n = shadingNormalFor(thread_context, *this, hit, incoming_dir, args.time,
                                     args.recomputeShadingNormal);
    float cos_v = dot3(v, n);
    // At a view in the tangent plane the visible normals are undefined; nothing scatters there.
    if (!(cos_v > 0.0f))
        return false;

    const glossy::CoatLobe lobe = roughness.at(thread_context, hit);
    const float fs = glossy::clampFresnelScale(fresnel_scale->evaluate(thread_context, hit));
    const float alpha2 = lobe.alpha2;

    SpectralVector c(0.0f);
    // For a metal p stays 0, so the comparison with the random number below selects the GGX
    // branch.
    float m = 1.0f, w = 0.0f, p = 0.0f;
    if (!is_metal)
    {
        // e is not known yet, so v stands in for both directions. An albedo that depends on them
        // is evaluated again once e has been drawn.
        albedo->evaluate(thread_context, hit, v, v, wavelengths, c);
        c = clampUnit(c);
        m = albedo_uses_ab_vectors ? 1.0f : c.max();
        w = fs * glossy::coatAlbedo(lobe, ior_z, cos_v);
        p = diffuseProbability(1.0f - w, m);
    }

    Vec4f e, h;
    float dc, d, cosine, denominator;
    if (samples.next1D() < p)
    {
        // Lifting a uniform point of the unit disc onto the hemisphere gives cosine-weighted
        // directions. The point (0.6, 0) gets z = 0.8 and so the density 0.8 / pi.
        const Vec2f disc = concentricDisc(samples.next2D());
        const float z = std::sqrt(std::max(0.0f, 1.0f - (disc.x * disc.x + disc.y * disc.y)));
        const Vec4f t = tangentFor(n);
        e = (disc.x * t + disc.y * cross3(n, t)) + z * n;
        h = normalise3(v + e);
        const float n_h = dot3(n, h);
        dc = ggxDTimesCos(n_h, alpha2, denominator);
        d = n_h > 0.0f ? alpha2 / denominator : 0.0f;
        cosine = z;
    }
    else
    {
        Vec4f x, y;
        // Close to the normal, v - cos_v * n is almost zero and normalising it would magnify
        // rounding errors, so an arbitrary tangent frame is used.
        if (cos_v > 0.9999f)
        {
            cos_v = std::min(cos_v, 1.0f);
            const Vec4f t = tangentFor(n);
            x = cross3(n, t);
            y = t;
        }
        else
        {
            // x points along the tangential part of v, so v has no y component in this frame. The
            // local vector (sin_v, 0, cos_v) passed to the sampler relies on that.
            x = normalise3(v - cos_v * n);
            y = cross3(n, x);
        }
        const float sin_v = std::sqrt(std::max(0.0f, 1.0f - cos_v * cos_v));
        const Vec2f u = samples.next2D();
        Vec4f local;
        ggxSampleVisibleNormal(Vec4f(sin_v, 0.0f, cos_v, 0.0f), u.x, u.y, local, lobe.alpha,
                               alpha2);
        h = (local[0] * x + local[1] * y) + local[2] * n;
        // Mirrors v about the sampled normal h. With h = n and a local v of (0.6, 0, 0.8), e
        // becomes (-0.6, 0, 0.8).
        e = (2.0f * dot3(v, h)) * h - v;
        dc = ggxDTimesCos(local[2], alpha2, denominator);
        d = local[2] > 0.0f ? alpha2 / denominator : 0.0f;
        cosine = std::max(0.0f, dot3(n, e));
    }

    const float g = dot3(args.geometric_normal, e);
    const float cos_e = dot3(n, e);
    // Mirroring about a tilted h can send e below the surface, and a bent shading normal can put a
    // diffuse sample there too. Such samples end the path; they are not redrawn. The negated tests
    // also reject NaN.
    if (!(g > 0.0f) || !(cos_e > 0.0f))
        return false;
    const Vec4f& nq = hit.pre_bump_shading_normal;
    // evaluateBSDF takes this factor for its direction a. That is e in the ordinary case; in the
    // adjoint case the two directions trade places, so v is used.
    const float s = adjoint ? glossy::shadingFactor(v, n, nq, hit.geometric_normal)
                            : glossy::shadingFactor(e, n, nq, args.geometric_normal);
    // Where evaluateBSDF sees no light (its shading factor is 0) nothing is scattered either.
    if (!(s > 0.0f))
        return false;
    // The half vector and the lobe's density as evaluateBSDF forms them from the two directions.
    h = normalise3(v + e);
    {
        const float n_h = dot3(n, h);
        dc = ggxDTimesCos(n_h, alpha2, denominator);
        d = n_h > 0.0f ? alpha2 / denominator : 0.0f;
    }

    // Covers both lobes whichever one was drawn, since either could have produced e. Using only
    // the chosen lobe's density would no longer match p_a_given_b of evaluateBSDF.
    const float density =
        (1.0f - p) * glossy::visibleReflectionDensity(d, cos_v, alpha2) + p * cosine * kRecipPi;
    const float lobe_value = glossy::coatSpecular(lobe, dc, cos_v, cos_e);
    const float cos_h = dot3(v, h);

    SpectralVector value;
    float p_reverse = 0.0f;
    if (is_metal)
    {
        value = metalReflectance(thread_context, hit, v, e, wavelengths, cos_h) *
                (lobe_value * fs * s);
    }
    else
    {
        const float d_v = 1.0f - w;
        const float d_e = 1.0f - fs * glossy::coatAlbedo(lobe, ior_z, cos_e);
        if (albedo_uses_ab_vectors)
        {
            // The colour for the actual pair of directions. m keeps its value of 1, because p has
            // already been used to choose the lobe.
            albedo->evaluate(thread_context, hit, v, e, wavelengths, c);
            c = clampUnit(c);
        }
        float cos_t;
        const float fresnel = fresnelDielectricRelative(ior, recip_ior, cos_h, cos_t);
        const float k = kRecipPi / (1.0f - lobe.av_spec_albedo * fs);
        value = (c * (k * d_v * d_e) + lobe_value * fresnel * fs) * s;
        p_reverse = diffuseProbability(d_e, m);
    }

    results.p_in_given_out = 0.0f;
    if (compute_reverse_density)
        results.p_in_given_out =
            (1.0f - p_reverse) * glossy::visibleReflectionDensity(d, cos_e, alpha2) +
            cos_v * kRecipPi * p_reverse;
    // The weight is value times geometric cosine over density. With fs = 0, c = 0.5, s = 1 and
    // equal normals, p is 1, the value 0.5 / pi and the density cosine / pi, so the weight is 0.5.
    results.bsdf = value * (g / density);
    results.p_out_given_in = density;
    results.dir = e;
    results.sampled_delta = false;
    return true;
}

int Phong::replaceParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    const int n = replaceSlot(albedo, parameter);
    // The cached flag has to follow the new albedo, since it decides how the lobe probability is
    // formed and is also written into the emitted code.
    if (n != 0)
        albedo_uses_ab_vectors = albedo->uses_view_directions;
    return n;
}

std::string Phong::getUniqueGPUName() const
{
    // ior, the roughness constants and the nk data are left out of the name; they reach the GPU as
    // block data through writeGPUData.
    return GPUNameBuilder()
        .add(albedo.getPointer())
        .add(fresnel_scale.getPointer())
        .add(roughness.param.getPointer())
        .add(specular_reflectivity.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("phong");
}

void Phong::collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const
{
    addAlwaysPresentInfo(info, prefix + "::albedo", *albedo);
    addScalarInfo(info, prefix + "::fresnel_scale", *fresnel_scale);
    addScalarInfo(info, prefix + "::roughness", *roughness.param);
    addOptionalInfo(info, prefix + "::specular_reflectivity", specular_reflectivity.getPointer());
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
    addFlagInfo(info, prefix + "::is_roughness_constant", roughness.is_constant);
    addFlagInfo(info, prefix + "::use_spec_refl", specular_reflectivity.nonNull());
    addFlagInfo(info, prefix + "::use_nk_data", nk != nullptr);
    addValueInfo(info, prefix + "::ior", ior);
    addValueInfo(info, prefix + "::ior_z", ior_z);
    // These numbers are reported only for a constant roughness, whereas writeGPUData writes them
    // in either case so that the block keeps its size.
    if (roughness.is_constant)
    {
        addValueInfo(info, prefix + "::constant_R", roughness.constant.R);
        addValueInfo(info, prefix + "::constant_h_n_average", roughness.constant.h_n_average);
        addValueInfo(info, prefix + "::constant_av_spec_albedo", roughness.constant.av_spec_albedo);
    }
}

void Phong::emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& material_id,
                           std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    const std::string& id = material_id;
    services.appendSpectrumParameterCode(settings, *albedo, "albedo", id, buffers_out);
    services.appendScalarParameterCode(settings, *roughness.param, "roughness", id, buffers_out);
    services.appendScalarParameterCode(settings, *fresnel_scale, "fresnel_scale", id,
                                       buffers_out);
    // The reflectivity accessor reads the block's record, which stands for an absent parameter
    // too.
    services.appendSpectrumParameterCode(settings, *spectrumOrUniform(specular_reflectivity, 0.f),
                                         "spec_refl", id, buffers_out);
    for (const char* name : {"ior", "ior_z"})
        services.appendFloatDataCode(settings, name, id, buffers_out);
    services.appendBoolDataCode(settings, "is_roughness_constant", id, buffers_out);
    for (const char* name : {"constant_R", "constant_h_n_average", "constant_av_spec_albedo"})
        services.appendFloatDataCode(settings, name, id, buffers_out);
    for (const char* name : {"use_spec_refl", "use_nk_data"})
        services.appendBoolDataCode(settings, name, id, buffers_out);
    services.appendIntDataCode(settings, "nk_data_offset", id, buffers_out);
    services.appendBumpCode(settings, bump, id, buffers_out);
    services.appendNormalMapCode(settings, normal_map, id, buffers_out);
    // ALBEDO_USES_AB_VECTORS is fixed as text in the emitted code and is not part of the data
    // block, so a change of that flag takes effect on the GPU only with newly emitted code.
    appendMaterialCodeBuffer(
        settings, id, "Phong code",
        {{"MATERIAL_START_OFFSET", std::to_string(settings.start_offset)},
         {"RECOMPUTE_SHADING_NORMAL", recomputeShadingNormalValue(settings) ? "true" : "false"},
         {"ALBEDO_USES_AB_VECTORS", albedo_uses_ab_vectors ? "true" : "false"}},
        "phong.srl",
        {"MATERIAL_START_OFFSET", "RECOMPUTE_SHADING_NORMAL", "ALBEDO_USES_AB_VECTORS",
         "evalSpectrumMatParam_albedo", "evalDisplaceMatParam_bump", "evalScalarMatParam_roughness",
         "evalScalarMatParam_fresnel_scale", "evalSpectrumMatParam_spec_refl",
         "evalBasicFloatData_ior", "evalBasicFloatData_ior_z",
         "evalBasicBoolData_is_roughness_constant", "evalBasicFloatData_constant_R",
         "evalBasicFloatData_constant_h_n_average", "evalBasicFloatData_constant_av_spec_albedo",
         "evalBasicBoolData_use_spec_refl", "evalBasicBoolData_use_nk_data",
         "evalBasicIntData_nk_data_offset", "getPartialDerivs_bump", "computeShadingNormal",
         "computeNormalMappedNormal", "evaluateBSDF", "scatter", "evalTransmittance"},
        buffers_out);
}

// The data set's pairs in the GPU block.
const int kNKPairs = 100;

int32_t Phong::getGPUDataSize() const
{
    // In bytes, and to be kept in step with writeGPUData. The nk table takes 2 * 100 * 4 = 800 of
    // them, leaving 116 for what is written before it.
    return 916;
}

void Phong::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    // The order of the writes from here on sets the position of each field in the block, so a
    // field added or moved here shifts those after it.
    MaterialBlockWriter w(out, textures);
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.scalar(roughness.param.getPointer());
    w.scalar(fresnel_scale.getPointer());
    w.spectrum(specular_reflectivity.getPointer());
    w.spectrum(albedo.getPointer());
    w.value(ior);
    w.value(ior_z);
    w.flag(roughness.is_constant);
    w.value(roughness.constant.R);
    w.value(roughness.constant.h_n_average);
    w.value(roughness.constant.av_spec_albedo);
    w.flag(specular_reflectivity.nonNull());
    w.flag(nk != nullptr);
    // The (n, k) pairs of the data set at its 100 wavelengths, or zeros.
    float pairs[2 * kNKPairs] = {};
    // The table has a fixed size: a shorter data set leaves zeros at the end, and samples past the
    // hundredth are not written. Pair i = 3 puts n at index 6 and k at index 7.
    if (nk)
        for (int i = 0; i < kNKPairs && i < static_cast<int>(nk->samples.size()); ++i)
        {
            pairs[2 * i] = nk->samples[i].first;
            pairs[2 * i + 1] = nk->samples[i].second;
        }
    w.out.writeData(pairs, sizeof(pairs));
}
