/*
 * Evaluates and samples a Lambertian surface whose shading normal may differ from the geometric
 * one. evaluateBSDF gives the BSDF and both densities for a pair of directions; scatter draws a
 * direction and returns a weight already divided by its density. The two must agree on the horizon
 * clamp and on the densities. They also share the thread's AlbedoCache, which evaluation fills and
 * a following scatter uses up. The remaining methods describe the albedo, bump and normal map for
 * GPU rendering.
 */
#include "renderer/materials/Diffuse.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/base/AlbedoCache.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/Smits.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

// The base class is built before the albedo member, so its black test has to look at the argument,
// null included. albedoOrBlack then replaces a null, which lets the other methods dereference
// albedo unchecked.
Diffuse::Diffuse(const RefPtr<SpectrumMatParameter>& albedo_,
                 const RefPtr<DisplaceMatParameter>& bump_,
                 const RefPtr<DisplaceMatParameter>& displacement_,
                 const RefPtr<SpectrumMatParameter>& base_emission_,
                 const RefPtr<SpectrumMatParameter>& emission_,
                 const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                 bool random_triangle_colours_, const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, DiffuseType, /*internal_medium=*/nullptr,
                      albedo_.isNull() || albedo_->isZero(), bump_, displacement_, base_emission_,
                      emission_, normal_map_, layer_, /*is_delta=*/false, /*dispersive=*/false,
                      /*scatters_both_sides=*/false, /*keeps_ray_direction=*/false,
                      /*russian_roulette=*/true),
      albedo(albedoOrBlack(albedo_)), random_triangle_colours(random_triangle_colours_)
{
}

Diffuse::~Diffuse() {}

Colour3f randomTriangleColour(uint32_t sub_elem_index)
{
    // Widened to 64 bits so that the products cannot wrap for large indices. Index 3 gives red 21
    // % 5 = 1, so 0.14, and green 27 % 13 = 1, so about 0.054. The colours repeat after 65
    // indices.
    const uint64_t i = sub_elem_index;
    return Colour3f(static_cast<float>((7 * i) % 5) / 5.f * 0.7f,
                    static_cast<float>((9 * i) % 13) / 13.f * 0.7f, 0.7f);
}

void Diffuse::albedoAt(ThreadContext& thread_context, const FullHitInfo& hit, const Vec4f& in,
                       const Vec4f& out, const SpectralVector& wavelengths,
                       SpectralVector& albedo_out) const
{
    if (random_triangle_colours)
    {
        smitsRGBToSpectrum(randomTriangleColour(hit.hitinfo.sub_elem_index), wavelengths,
                           albedo_out);
        return;
    }
    SpectralVector value;
    albedo->evaluate(thread_context, hit, in, out, wavelengths, value);
    albedo_out = clampUnit(value);
}

void Diffuse::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                           const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                           const SpectralVector& wavelengths, bool compute_reverse_density,
                           EvalBSDFResults& results_out) const
{
    // Both densities are cheap, so the reverse one is always given.
    (void)compute_reverse_density;
    const Vec4f& n_g = hit.geometric_normal;
    const float g_a = dot3(n_g, a), g_b = dot3(n_g, b);
    // Written as a negated test so that NaN cosines end here too. Past it g_a is non-zero, which
    // the division below needs.
    if (!(g_a * g_b > 0.f))
    {
        results_out.bsdfs = SpectralVector(0.f);
        results_out.p_a_given_b = 0.f;
        results_out.p_b_given_a = 0.f;
        return;
    }
    Vec4f n_s =
        shadingNormalFor(thread_context, *this, hit, -b, args.time, args.recomputeShadingNormal);
    SpectralVector rho;
    albedoAt(thread_context, hit, a, b, wavelengths, rho);
    // A scatter from this hit usually follows (the light sample comes first): it takes the
    // albedo from here when the albedo does not depend on the directions.
    if (!random_triangle_colours && !albedo->uses_view_directions)
        thread_context.albedoCache().store(this, hit, wavelengths, rho);
    Vec4f n_p = hit.pre_bump_shading_normal;
    // Both normals are turned to the side of a. The pre-bump normal follows the shading normal's
    // test rather than having its own, so the two keep their relative orientation.
    if (dot3(n_g, n_s) * g_a <= 0.f)
    {
        n_s = -n_s;
        n_p = -n_p;
    }
    const float cos_s = dot3(n_s, a);
    // The bumped cosine may not exceed five times the unbumped one: a strongly tilted shading
    // normal would otherwise gain energy near the horizon.
    const float k = fmaxInline(0.f, fminInline(5.f * dot3(n_p, a), cos_s) / std::fabs(g_a));
    // Dividing by |g_a| in k cancels the geometric cosine of the light integral and leaves the
    // shading cosine. With cos_s 0.6, g_a 0.5 and no clamp, k is 1.2, and k times 0.5 is 0.6
    // again.
    results_out.bsdfs = rho * (k * kRecipPi);
    // These must match scatter's sampling: a is drawn about the shading normal on ordinary paths,
    // b about the geometric normal on adjoint ones.
    results_out.p_a_given_b = fmaxInline(0.f, cos_s) * kRecipPi;
    results_out.p_b_given_a = std::fabs(g_b) * kRecipPi;
}

bool Diffuse::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                      SampleSource& sample_source, const FullHitInfo& hit,
                      const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                      bool compute_reverse_density, ScatterResults& results_out) const
{
    (void)compute_reverse_density;
    const Vec4f n_s = shadingNormalFor(thread_context, *this, hit, incoming_dir, args.time,
                                       args.recomputeShadingNormal);
    const Vec4f& n_g = args.geometric_normal;
    // Adjoint paths sample about the geometric normal, where the shading correction of the
    // importance they carry is a factor of the weight.
    float z, pdf;
    const Vec4f dir = cosineSampleHemisphere(sample_source.next2D(), adjoint ? n_g : n_s, z, pdf);
    // A tilted shading normal can send the sample below the real surface. Such a sample is
    // dropped, with results_out left unwritten.
    if (!adjoint && dot3(dir, n_g) <= 0.f)
        return false;

    SpectralVector rho;
    AlbedoCache& cache = thread_context.albedoCache();
    if (cache.matches(this, hit, wavelengths))
        rho = cache.albedo;
    else
        albedoAt(thread_context, hit, incoming_dir, dir, wavelengths, rho);
    // Taken once: a later scatter re-evaluates unless a new BSDF evaluation stores again.
    cache.valid = false;
    const Vec4f& n_p = hit.pre_bump_shading_normal;
    const Vec4f out = -incoming_dir;
    if (adjoint)
    {
        const float c_s = dot3(n_s, out);
        results_out.p_in_given_out = fmaxInline(0.f, c_s) * kRecipPi;
        // The sampled direction's geometric cosine cancels against the density, so only the factor
        // k of evaluateBSDF, taken for out, remains.
        const float w =
            fmaxInline(0.f, fminInline(c_s, 5.f * dot3(n_p, out)) / std::fabs(dot3(n_g, out)));
        results_out.bsdf = rho * w;
    }
    else
    {
        // The density is z / pi and the clamped cosine is min(h, z), so the weight is rho times
        // min(h, z) / z. With z 0.8 and a pre-bump cosine of 0.1, h is 0.5 and the weight is 0.625
        // rho. The division happens only when z exceeds h, hence never at zero.
        const float h = 5.f * fmaxInline(0.f, dot3(dir, n_p));
        results_out.bsdf = z > h ? rho * (h / z) : rho;
        results_out.p_in_given_out = dot3(n_g, out) * kRecipPi;
    }
    results_out.dir = dir;
    results_out.p_out_given_in = pdf;
    results_out.sampled_delta = false;
    return true;
}

int Diffuse::replaceParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    const int n = replaceSlot(albedo, parameter);
    // The constructor derived this flag from the old albedo, so it has to follow a swap between
    // black and non-black.
    if (n != 0)
        terminatesPaths = albedo->isZero();
    return n;
}

std::string Diffuse::getUniqueGPUName() const
{
    // Names the same three parameters that emitSorrelCode generates code from; an addition there
    // belongs here too.
    return GPUNameBuilder()
        .add(albedo.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("diffuse");
}

void Diffuse::collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const
{
    addAlwaysPresentInfo(info, prefix + "::albedo", *albedo);
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
}

void Diffuse::emitSorrelCode(const MaterialCodeGenSettings& settings,
                             const std::string& material_id,
                             std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    appendAlbedoMaterialCode(settings, material_id, *albedo, bump, normal_map, "Diffuse code",
                             "diffuse.srl", buffers_out);
}

int32_t Diffuse::getGPUDataSize() const
{
    // Has to stay in step with what writeGPUData writes.
    return 44;
}

void Diffuse::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    MaterialBlockWriter w(out, textures);
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.spectrum(albedo.getPointer());
}
