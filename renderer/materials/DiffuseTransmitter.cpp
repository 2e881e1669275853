/*
 * Evaluates and samples a Lambertian lobe on the far side of the surface, so light passes through
 * and none is reflected. evaluateBSDF accepts only directions on opposite faces, and scatter draws
 * from a cosine hemisphere and negates the result. Both apply the same horizon clamp and must
 * report the same densities, with the shading normal used for ordinary paths and the geometric
 * normal for adjoint ones. Each call evaluates the albedo afresh.
 */
#include "renderer/materials/DiffuseTransmitter.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/FullHitInfo.h"

#include <cmath>

using namespace matmaths;

// The base class gets a bare pointer to the medium, while the medium member holds the reference
// that keeps it alive as long as the material. A null albedo becomes a black parameter, so later
// code can dereference it.
DiffuseTransmitter::DiffuseTransmitter(const RefPtr<SpectrumMatParameter>& albedo_,
                                       const RefPtr<DisplaceMatParameter>& bump_,
                                       const RefPtr<DisplaceMatParameter>& displacement_,
                                       const RefPtr<SpectrumMatParameter>& base_emission_,
                                       const RefPtr<SpectrumMatParameter>& emission_,
                                       const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                                       const RefPtr<Medium>& medium_,
                                       const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, DiffuseTransmitterType, medium_.getPointer(),
                      albedo_.isNull() || albedo_->isZero(), bump_, displacement_, base_emission_,
                      emission_, normal_map_, layer_, /*is_delta=*/false, /*dispersive=*/false,
                      /*scatters_both_sides=*/true, /*keeps_ray_direction=*/false,
                      /*russian_roulette=*/true),
      albedo(albedoOrBlack(albedo_)), medium(medium_)
{
}

DiffuseTransmitter::~DiffuseTransmitter() {}

void DiffuseTransmitter::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                                      const SpectralVector& wavelengths,
                                      bool compute_reverse_density,
                                      EvalBSDFResults& results_out) const
{
    // Both densities are cheap, so the reverse one is always given.
    (void)compute_reverse_density;
    const Vec4f& n_g = hit.geometric_normal;
    const float g_a = dot3(n_g, a), g_b = dot3(n_g, b);
    // Only pairs strictly on opposite faces transmit.
    if (!(g_a * g_b < 0.f))
    {
        results_out.bsdfs = SpectralVector(0.f);
        results_out.p_a_given_b = 0.f;
        results_out.p_b_given_a = 0.f;
        return;
    }
    // The normal is requested for light arriving along -b, the counterpart of incoming_dir in
    // scatter.
    Vec4f n_s =
        shadingNormalFor(thread_context, *this, hit, -b, args.time, args.recomputeShadingNormal);
    SpectralVector value;
    albedo->evaluate(thread_context, hit, a, b, wavelengths, value);
    const SpectralVector c = clampUnit(value);
    Vec4f n_p = hit.pre_bump_shading_normal;
    // Since a and b lie on opposite faces, a normal facing b points away from a. Both normals are
    // turned to the side of a, or cos_s would be negative and the result black.
    if (!(dot3(n_g, n_s) * g_a > 0.f))
    {
        n_s = -n_s;
        n_p = -n_p;
    }
    const float cos_s = dot3(n_s, a);
    // Holds the shading cosine over the geometric one, limited near the horizon of the pre-bump
    // normal. With cos_s 0.8, a pre-bump cosine of 0.1 and g_a 0.2, the limit 0.5 wins and s is
    // 2.5 instead of 4.
    const float s = std::fmax(0.f, std::fmin(5.f * dot3(n_p, a), cos_s) / std::fabs(g_a));
    results_out.bsdfs = c * (s * kRecipPi);
    // The first density is that of ordinary sampling about the shading normal, the second that of
    // adjoint sampling about the geometric normal.
    results_out.p_a_given_b = std::fmax(0.f, cos_s) * kRecipPi;
    results_out.p_b_given_a = std::fabs(g_b) * kRecipPi;
}

bool DiffuseTransmitter::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                                 SampleSource& sample_source, const FullHitInfo& hit,
                                 const SpectralVector& wavelengths, const Vec4f& incoming_dir,
                                 bool adjoint, bool compute_reverse_density,
                                 ScatterResults& results_out) const
{
    (void)compute_reverse_density;
    const Vec4f n_s = shadingNormalFor(thread_context, *this, hit, incoming_dir, args.time,
                                       args.recomputeShadingNormal);
    const Vec4f& n_g = args.geometric_normal;
    const Vec4f v = -incoming_dir;
    // Adjoint paths sample about the geometric normal, where the shading correction of the
    // importance they carry is a factor of the weight. The lobe is mirrored to the far side.
    float z, pdf;
    // Negating the direction leaves its density unchanged, so pdf holds for e as well; z stays the
    // positive cosine to the mirrored axis.
    const Vec4f e = -cosineSampleHemisphere(sample_source.next2D(), adjoint ? n_g : n_s, z, pdf);
    // With a tilted shading normal the mirrored sample can still land on the near side, where
    // evaluateBSDF gives zero, so it is dropped.
    if (!adjoint && dot3(n_g, e) >= 0.f)
        return false;

    SpectralVector value;
    albedo->evaluate(thread_context, hit, incoming_dir, e, wavelengths, value);
    const SpectralVector c = clampUnit(value);
    const Vec4f& n_p = hit.pre_bump_shading_normal;
    if (adjoint)
    {
        // Here v takes the place of a in evaluateBSDF: the shading factor s and the shading-normal
        // density belong to it, while e was drawn about the geometric normal.
        const float c_s = dot3(n_s, v);
        results_out.p_in_given_out = std::fmax(0.f, c_s) * kRecipPi;
        const float s =
            std::fmax(0.f, std::fmin(5.f * dot3(v, n_p), c_s) / std::fabs(dot3(v, n_g)));
        results_out.bsdf = c * s;
    }
    else
    {
        // The minus sign is there because e points away from the normal's side. With a pre-bump
        // cosine of -0.1 and z 0.8, t is 0.5 and the weight is 0.625 c; when z does not exceed t,
        // the cosine cancels and the weight is c.
        const float t = 5.f * std::fmax(0.f, -dot3(e, n_p));
        results_out.bsdf = z > t ? c * (t / z) : c;
        // Has no absolute value, so it relies on args.geometric_normal facing v.
        results_out.p_in_given_out = dot3(v, n_g) * kRecipPi;
    }
    results_out.dir = e;
    results_out.p_out_given_in = pdf;
    results_out.sampled_delta = false;
    return true;
}

int DiffuseTransmitter::replaceParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    const int n = replaceSlot(albedo, parameter);
    // Keeps the flag in line with the new albedo, as the constructor set it from the first one.
    if (n != 0)
        terminatesPaths = albedo->isZero();
    return n;
}

std::string DiffuseTransmitter::getUniqueGPUName() const
{
    return GPUNameBuilder()
        .add(albedo.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("diffuse_transmitter");
}

void DiffuseTransmitter::collectParameterInfo(MaterialParameterInfo& info,
                                              const std::string& prefix) const
{
    addAlwaysPresentInfo(info, prefix + "::albedo", *albedo);
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
}

void DiffuseTransmitter::emitSorrelCode(
    const MaterialCodeGenSettings& settings, const std::string& material_id,
    std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    appendAlbedoMaterialCode(settings, material_id, *albedo, bump, normal_map,
                             "DiffuseTransmitter::emitSorrelCode", "diffuse_transmitter.srl",
                             buffers_out);
}

int32_t DiffuseTransmitter::getGPUDataSize() const
{
    // Has to stay in step with the maps and the albedo that writeGPUData writes.
    return 44;
}

void DiffuseTransmitter::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    MaterialBlockWriter w(out, textures);
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.spectrum(albedo.getPointer());
}
