/*
 * Models a flat glass pane that reflects a ray or lets it through unbent, with the reflectance R
 * taken from the dielectric Fresnel formula. For a double-faced pane scatter treats one interface
 * at a time; for a single-faced one it sums the reflections inside the slab in closed form,
 * weighted by the medium's transmittance over the refracted length. The transmittance methods
 * apply the same sums to straight shadow rays, so they and scatter must change together. The GPU
 * part emits the code and writes the data block, whose size and order have to agree.
 */
#include "renderer/materials/ArchGlass.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/materials/RefractiveIndices.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

namespace
{
// (1 - R)^2 T^2 R / (1 - R^2 T^2) for t2 = T^2: what a slab reflects after crossing twice or
// more. 0 for R = 1 (nothing enters) and for an opaque slab. The scalar and the lane forms do
// the same operations in the same order.
inline float slabReflectionSeries(float R, float t2)
{
    // A ray enters with 1 - R, crosses, reflects with R, crosses back and leaves with 1 - R; each
    // further round trip multiplies by R^2 T^2. For R = 0.04 and t2 = 1 the sum is 0.036864 /
    // 0.9984 = 0.03692. At R = 1 and t2 = 1 the test avoids 0 / 0.
    const float den = 1.f - R * R * t2;
    return den > 0.f ? (1.f - R) * (1.f - R) * t2 * R / den : 0.f;
}

inline __m128 slabReflectionSeries4(float R, __m128 t2)
{
    const __m128 r = _mm_set1_ps(R), one = _mm_set1_ps(1.f);
    const __m128 den = _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(r, r), t2));
    const __m128 q = _mm_sub_ps(one, r);
    const __m128 num = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(q, q), t2), r);
    // The division runs in all four lanes, even where den is 0; the mask then clears the NaN left
    // in such a lane.
    return _mm_and_ps(_mm_cmpgt_ps(den, _mm_setzero_ps()), _mm_div_ps(num, den));
}

// Reflectance of a clear slab, R + R (1 - R)^2 / (1 - R^2) = 2 R / (1 + R): evaluated as the
// series of a clear pane, so that a clear pane's reflection weight is exactly 1.
inline float clearSlabReflectance(float R)
{
    // With R = 0.04 this is 0.04 + 0.03692 = 0.07692, the same as 0.08 / 1.04. The short form
    // could round differently from slabReflectionWeight and lose the exact 1.
    return R + slabReflectionSeries(R, 1.f);
}

// (R + the series) lane by lane, over p: the single-faced reflection weight.
inline SpectralVector slabReflectionWeight(float R, const SpectralVector& T, float p)
{
    // p is a divisor and must be above 0; scatter gets here only after its sample has fallen below
    // p.
    const __m128 r = _mm_set1_ps(R), pv = _mm_set1_ps(p);
    __m128 out[2];
    for (int h = 0; h < 2; ++h)
    {
        const __m128 t = T.half(h);
        out[h] = _mm_div_ps(_mm_add_ps(r, slabReflectionSeries4(R, _mm_mul_ps(t, t))), pv);
    }
    return SpectralVector(out[0], out[1]);
}

// (1 - R)^2 T / (1 - (R T)^2) lane by lane: the slab's transmittance summed over its internal
// reflections.
inline SpectralVector slabTransmission(float R, const SpectralVector& T)
{
    // The ray enters with 1 - R, crosses with T and leaves with 1 - R; each extra pair of internal
    // reflections multiplies by (R T)^2. For R = 0.04 and T = 1 the result is 0.9216 / 0.9984 =
    // 0.92308, one minus the clear slab's reflectance.
    const __m128 r = _mm_set1_ps(R), one = _mm_set1_ps(1.f);
    const __m128 q = _mm_sub_ps(one, r);
    const __m128 q2 = _mm_mul_ps(q, q);
    __m128 out[2];
    for (int h = 0; h < 2; ++h)
    {
        const __m128 t = T.half(h);
        const __m128 rt = _mm_mul_ps(r, t);
        const __m128 den = _mm_sub_ps(one, _mm_mul_ps(rt, rt));
        out[h] = _mm_and_ps(_mm_cmpgt_ps(den, _mm_setzero_ps()),
                            _mm_div_ps(_mm_mul_ps(q2, t), den));
    }
    return SpectralVector(out[0], out[1]);
}
} // namespace

// The base class receives the medium only for a double-faced pane, as a single-faced one has no
// inside for a path to travel in. The member is set in both cases, because the index and the
// absorption are still needed, and its initialiser is what rejects a missing medium when
// single_face_ skips the check in the base call.
ArchGlass::ArchGlass(const RefPtr<Medium>& medium_,
                     const RefPtr<SpectrumMatParameter>& absorption_layer_transmittance_,
                     const RefPtr<DisplaceMatParameter>& bump_,
                     const RefPtr<DisplaceMatParameter>& displacement_,
                     const RefPtr<SpectrumMatParameter>& base_emission_,
                     const RefPtr<SpectrumMatParameter>& emission_,
                     const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                     bool single_face_, const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, ArchGlassType,
                      single_face_ ? nullptr : requiredMedium(medium_, "ArchGlass"),
                      /*terminates_paths=*/false, bump_, displacement_, base_emission_, emission_,
                      normal_map_, layer_, /*is_delta=*/true, /*dispersive=*/false,
                      /*scatters_both_sides=*/false, /*keeps_ray_direction=*/true,
                      /*russian_roulette=*/false),
      absorption_layer_transmittance(absorption_layer_transmittance_),
      medium(requiredMedium(medium_, "ArchGlass")), thickness(kThickness),
      single_face(single_face_)
{
}

ArchGlass::~ArchGlass() {}

// BlendMaterial counts on these zeros: when its other child has scattered, a pane adds nothing to
// the mixed value or density.
void ArchGlass::evaluateBSDF(ThreadContext&, const EvaluateBSDFArgs&, const FullHitInfo&,
                             const Vec4f&, const Vec4f&, const SpectralVector&, bool,
                             EvalBSDFResults& results_out) const
{
    results_out.bsdfs = SpectralVector(0.f);
    results_out.p_a_given_b = 0.f;
    results_out.p_b_given_a = 0.f;
}

void ArchGlass::slabTransmittance(ThreadContext& thread_context, const Vec4f& origin,
                                  const Vec4f& ray_dir, const SpectralVector& wavelengths, float c,
                                  float n, float depth, SampleSource& sample_source,
                                  SpectralVector& out) const
{
    // Snell's law: the squared refracted cosine is 1 - sin^2 / n^2. For c = 0.6 and n = 1.5 it is
    // 1 - 0.64 / 2.25 = 0.7156, so the cosine is 0.8459 and a depth of 0.006 becomes a path of
    // 0.00709.
    const float cos_t2 = 1.f - (1.f - c * c) / (n * n);
    // Has to precede the square root and the division below; the negated form also catches NaN.
    if (!(cos_t2 > 0.f))
    {
        out = SpectralVector(0.f);
        return;
    }
    float fwd, rev;
    // The medium is asked along the unbent ray_dir; the refraction enters through the length
    // alone. fwd and rev are received and not used.
    medium->evaluateTransmittance(thread_context, origin, ray_dir, wavelengths,
                                  /*single_wavelength=*/false, depth / std::sqrt(cos_t2),
                                  sample_source, out, false, false, fwd, rev);
}

// incoming_dir points towards the surface, so its cosines are negated. The double-faced branch
// leaves the medium out, since the path crosses it as a separate step. The single-faced branch
// needs T before it chooses, because both outcomes are weighted by it.
bool ArchGlass::scatter(ThreadContext& thread_context, const ScatterArgs&,
                        SampleSource& sample_source, const FullHitInfo& hit,
                        const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool, bool,
                        ScatterResults& results_out) const
{
    const Vec4f& n_s = hit.shading_normal;
    const float cos_s = -dot3(n_s, incoming_dir);
    // Rejects a ray that arrives from behind the shading normal or exactly along the surface, and
    // a NaN cosine.
    if (!(cos_s > 0.f))
        return false;
    const float cos_g = -dot3(hit.geometric_normal, incoming_dir);
    const float n = refraction::pathIndex(*medium, wavelengths);
    const float R = fresnelDielectric(1.f, n, cos_s)[0];

    if (!single_face)
    {
        const float u = sample_source.next1D();
        // Choosing reflection with probability R and transmission with 1 - R cancels the Fresnel
        // factors, which leaves a weight of 1 either way. At R = 0.04 about one ray in 25 is
        // reflected.
        if (R > u)
        {
            results_out.dir = normalise3(incoming_dir + (2.f * cos_s) * n_s);
            // A reflection about the shading normal can end up behind the real surface. cos_g
            // carries the sign of the side the ray came from, so a negative product means the
            // reflected ray would have crossed the glass.
            if (cos_g * dot3(results_out.dir, hit.geometric_normal) < 0.f)
                return false;
            results_out.p_out_given_in = results_out.p_in_given_out = R;
        }
        else
        {
            results_out.dir = incoming_dir;
            results_out.p_out_given_in = results_out.p_in_given_out = 1.f - R;
        }
        results_out.bsdf = SpectralVector(1.f);
        results_out.sampled_delta = true;
        return true;
    }

    // The choice uses the clear slab's reflectance, one number for all lanes; absorption that
    // differs between lanes goes into the weights instead.
    const float P_r = clearSlabReflectance(R);
    SpectralVector T;
    slabTransmittance(thread_context, hit.hitpos, incoming_dir, wavelengths, cos_s, n, thickness,
                      sample_source, T);
    const float u = sample_source.next1D();
    if (P_r > u)
    {
        results_out.dir = normalise3(incoming_dir + (2.f * cos_s) * n_s);
        if (cos_g * dot3(results_out.dir, hit.geometric_normal) < 0.f)
            return false;
        // R + (1 - R)^2 T^2 R / (1 - R^2 T^2): the first reflection and every one that leaves
        // after crossing the slab twice or more.
        results_out.bsdf = slabReflectionWeight(R, T, P_r);
        results_out.p_out_given_in = results_out.p_in_given_out = P_r;
    }
    else
    {
        results_out.dir = incoming_dir;
        // This branch has P_r <= u, so with u below 1 the divisor stays above 0. A clear pane with
        // R = 0.04 gets 0.92308 / 0.92308 = 1.
        results_out.bsdf = slabTransmission(R, T) * (1.f / (1.f - P_r));
        results_out.p_out_given_in = results_out.p_in_given_out = 1.f - P_r;
    }
    results_out.sampled_delta = true;
    return true;
}

// Sorting the indices makes their order irrelevant: entering and leaving the glass give the same
// value for the same c, 0.04 at c = 1 with indices 1 and 1.5.
float ArchGlass::boundaryReflectance(float c, float index_a, float index_b)
{
    return fresnelDielectric(std::min(index_a, index_b), std::max(index_a, index_b), c)[0];
}

void ArchGlass::interiorTransmittance(ThreadContext& thread_context, const Vec4f& origin,
                                      const Vec4f& normal, const Vec4f& ray_dir,
                                      const SpectralVector& wavelengths, float distance,
                                      SampleSource& sample_source, SpectralVector& out) const
{
    const float c = std::fabs(dot3(normal, ray_dir));
    // distance * c projects the straight crossing onto the normal and so gives the pane's
    // thickness: 0.01 at c = 0.6 is 0.006 deep. slabTransmittance then stretches it to the
    // refracted length.
    slabTransmittance(thread_context, origin, ray_dir, wavelengths, c, medium->ior, distance * c,
                      sample_source, out);
}

void ArchGlass::doubleFaceTransmittance(ThreadContext& thread_context, const Vec4f& origin,
                                        const Vec4f& normal, const Vec4f& ray_dir,
                                        const SpectralVector& wavelengths, float distance,
                                        SampleSource& sample_source, SpectralVector& out) const
{
    const float c = std::fabs(dot3(normal, ray_dir));
    const float n = medium->ior;
    SpectralVector T;
    slabTransmittance(thread_context, origin, ray_dir, wavelengths, c, n, distance * c,
                      sample_source, T);
    // One reflectance serves both faces, so the result covers the whole pane and must not be
    // combined with boundaryReflectance.
    out = slabTransmission(fresnelDielectric(1.f, n, c)[0], T);
}

// Mirrors the transmission branch of scatter, with the same index call and thickness. out is not
// divided by the probability; out / probability_out is the weight scatter returns at the same
// cosine.
void ArchGlass::singleFaceTransmittance(ThreadContext& thread_context, const Vec4f& origin,
                                        const Vec4f& normal, const Vec4f& ray_dir,
                                        const SpectralVector& wavelengths,
                                        SampleSource& sample_source, SpectralVector& out,
                                        float& probability_out) const
{
    const float c = std::fabs(dot3(normal, ray_dir));
    const float n = refraction::pathIndex(*medium, wavelengths);
    const float R = fresnelDielectric(1.f, n, c)[0];
    SpectralVector T;
    slabTransmittance(thread_context, origin, ray_dir, wavelengths, c, n, thickness, sample_source,
                      T);
    out = slabTransmission(R, T);
    probability_out = 1.f - clearSlabReflectance(R);
}

// single_face and the index stay out of the name because writeGPUData stores them as data, in
// which panes sharing the code may differ.
std::string ArchGlass::getUniqueGPUName() const
{
    // A shader-driven map brings its own code, which materials sharing the name would share.
    return GPUNameBuilder()
        .add(absorption_layer_transmittance.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("arch_glass");
}

void ArchGlass::collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const
{
    addOptionalInfo(info, prefix + "::absorption_layer_transmittance",
                    absorption_layer_transmittance.getPointer());
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
    addFlagInfo(info, prefix + "::single_face", single_face);
}

// The suffixes given to the helpers, such as ior and single_face, reappear at the end of the names
// in the last list, so both places must be renamed together.
void ArchGlass::emitSorrelCode(const MaterialCodeGenSettings& settings,
                               const std::string& material_id,
                               std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    services.appendSpectrumParameterCode(settings, *gpuAbsorption(), "absorption", material_id,
                                         buffers_out);
    services.appendFloatDataCode(settings, "ior", material_id, buffers_out);
    services.appendBoolDataCode(settings, "single_face", material_id, buffers_out);
    services.appendBumpCode(settings, bump, material_id, buffers_out);
    services.appendNormalMapCode(settings, normal_map, material_id, buffers_out);
    appendMaterialCodeBuffer(
        settings, material_id, "ArchGlass::emitSorrelCode",
        {{"MATERIAL_START_OFFSET", std::to_string(settings.start_offset)}}, "arch_glass.srl",
        {"MATERIAL_START_OFFSET", "evalBasicFloatData_ior", "evalBasicBoolData_single_face",
         "evalSpectrumMatParam_absorption", "getPartialDerivs_bump",
         "evalSpectrumMatParam_absorption_layer_transmittance", "computeShadingNormal",
         "computeNormalMappedNormal", "evaluateBSDF", "scatter", "evalTransmittance"},
        buffers_out);
}

int32_t ArchGlass::getGPUDataSize() const
{
    // Has to equal the number of bytes writeGPUData writes: BlendMaterial places its second
    // child's block right after this many bytes of the first.
    return 52;
}

void ArchGlass::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    MaterialBlockWriter w(out, textures);
    // The order of these calls is the block's layout; moving one shifts the offsets of those after
    // it.
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.flag(single_face);
    w.value(medium->ior);
    w.spectrum(gpuAbsorption().getPointer());
}

RefPtr<SpectrumMatParameter> ArchGlass::gpuAbsorption() const
{
    // Both casts have to succeed for a tint. A medium of another class, or an absorption that is
    // null or not constant, ends in the zero spectrum.
    const BasicMedium* basic = dynamic_cast<const BasicMedium*>(medium.getPointer());
    const ConstantVolumeParameter* constant =
        basic ? dynamic_cast<const ConstantVolumeParameter*>(basic->absorption.getPointer())
              : nullptr;
    if (constant)
        return new ConstantSpectrumMatParameter(constant->spectrum);
    return uniformSpectrumParameter(0.f);
}
