/*
 * Shades a reflector from one measured table, which the constructor loads and the other methods
 * only read. scatter draws a direction and weights it, evaluateBSDF rates a given pair, and both
 * get the reflectance from measuredValue, which moves the pair into the frame of the shading
 * normal. The two must keep the same normals, cosine limit and densities: on a camera path,
 * scatter's weight is evaluateBSDF's value times the geometric cosine over the density. A change
 * to one without the other would make combined sampling strategies disagree.
 */
#include "renderer/materials/MeasuredBRDFMaterial.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/Smits.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

MeasuredBRDFMaterial::MeasuredBRDFMaterial(const RefPtr<DisplaceMatParameter>& bump_,
                                           const RefPtr<DisplaceMatParameter>& displacement_,
                                           const RefPtr<SpectrumMatParameter>& base_emission_,
                                           const RefPtr<SpectrumMatParameter>& emission_,
                                           const RefPtr<Vec3MatParameter>& normal_map_,
                                           int32_t layer_, const std::string& path,
                                           const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, MeasuredBRDFMaterialType, /*internal_medium=*/nullptr,
                      /*terminates_paths=*/false, bump_, displacement_, base_emission_, emission_,
                      normal_map_, layer_, /*is_delta=*/false, /*dispersive=*/false,
                      /*scatters_both_sides=*/false, /*keeps_ray_direction=*/false,
                      /*russian_roulette=*/true, /*any_base_emission=*/true)
{
    try
    {
        // The extension alone picks the reader. One pointer is set and the other stays null, which
        // measuredValue relies on when it tests just spectral_table.
        if (StringUtils::hasExtension(path, "binary"))
            binary_table.reset(new BinaryBRDFTable(path));
        else if (StringUtils::hasExtension(path, "brdf"))
            spectral_table.reset(new SpectralBRDFTable(path));
        else
            throw MaterialExcep("Unhandled extension '" + StringUtils::getExtension(path) + "'");
    }
    catch (const Vestra::Exception& e)
    {
        throw MaterialExcep("Error while loading BRDF: " + e.what());
    }
}

MeasuredBRDFMaterial::~MeasuredBRDFMaterial() = default;

void MeasuredBRDFMaterial::measuredValue(const Vec4f& w_in, const Vec4f& w_out, const Vec4f& n,
                                         const SpectralVector& wavelengths,
                                         SpectralVector& value_out) const
{
    // Dot products with t, s and n give local coordinates whose z is the cosine to the normal. The
    // spectral branch uses only the azimuth difference, so there the choice of tangent does not
    // affect the result.
    const Vec4f t = tangentFor(n);
    const Vec4f s = cross3(n, t);
    const Vec4f in(dot3(w_in, t), dot3(w_in, s), dot3(w_in, n), 0.f);
    const Vec4f out(dot3(w_out, t), dot3(w_out, s), dot3(w_out, n), 0.f);
    if (spectral_table)
    {
        // fmin keeps a cosine rounded to just above 1 from turning acos into a NaN. fabs folds a
        // direction below n onto the upper side, so z = -0.2 is looked up as 0.2.
        const float theta_in = std::acos(std::fmin(1.f, std::fabs(in.x[2])));
        const float theta_out = std::acos(std::fmin(1.f, std::fabs(out.x[2])));
        const float phi_in = std::atan2(in.x[1], in.x[0]);
        const float phi_out = std::atan2(out.x[1], out.x[0]);
        // The difference may come close to 2 pi either way, and lookup folds it: phi_out = 3 and
        // phi_in = -3 give 6, which becomes about 0.283.
        spectral_table->lookup(theta_in, theta_out, phi_out - phi_in, wavelengths, value_out);
    }
    else
        smitsRGBToSpectrum(binary_table->lookupRGB(in, out), wavelengths, value_out);
}

void MeasuredBRDFMaterial::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                                        const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                                        const SpectralVector& wavelengths,
                                        bool compute_reverse_density,
                                        EvalBSDFResults& results_out) const
{
    const Vec4f& n_g = hit.geometric_normal;
    const float g_a = dot3(n_g, a), g_b = dot3(n_g, b);
    // Zeros go in first so that each early return leaves a complete result.
    results_out.bsdfs = SpectralVector(0.f);
    results_out.p_a_given_b = 0.f;
    results_out.p_b_given_a = 0.f;
    // Nothing is transmitted.
    if (!(g_a * g_b > 0.f))
        return;
    // b points away from the surface, whereas scatter passes the travelling direction, so b is
    // negated to ask for the same normal.
    Vec4f n_s =
        shadingNormalFor(thread_context, *this, hit, -b, args.time, args.recomputeShadingNormal);
    Vec4f n_p = hit.pre_bump_shading_normal;
    // Both normals are turned to a's side together; if only n_s turned, the limit below would
    // compare cosines of opposite sign.
    if (dot3(n_g, n_s) * g_a <= 0.f)
    {
        n_s = -n_s;
        n_p = -n_p;
    }
    const float cos_a = dot3(n_s, a);
    results_out.p_a_given_b = std::fmax(0.f, cos_a) * kRecipPi;
    // The density of the adjoint scatter, about the geometric normal on a's side.
    if (compute_reverse_density)
        results_out.p_b_given_a = std::fabs(g_b) * kRecipPi;
    // The bumped cosine may not exceed five times the unbumped one.
    const float k = std::fmax(0.f, std::fmin(5.f * dot3(n_p, a), cos_a) / std::fabs(g_a));
    // The densities stay set beside a zero value, because scatter can still draw such directions.
    if (!(k > 0.f))
        return;
    SpectralVector f;
    measuredValue(a, b, n_s, wavelengths, f);
    results_out.bsdfs = f * k;
}

bool MeasuredBRDFMaterial::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                                   SampleSource& sample_source, const FullHitInfo& hit,
                                   const SpectralVector& wavelengths, const Vec4f& incoming_dir,
                                   bool adjoint, bool compute_reverse_density,
                                   ScatterResults& results_out) const
{
    // Both densities are cheap, so the reverse one is always given.
    (void)compute_reverse_density;
    const Vec4f n_s = shadingNormalFor(thread_context, *this, hit, incoming_dir, args.time,
                                       args.recomputeShadingNormal);
    const Vec4f& n_g = args.geometric_normal;
    const Vec4f& n_p = hit.pre_bump_shading_normal;
    const Vec4f v = -incoming_dir;
    // Adjoint paths sample about the geometric normal, where the shading correction of the
    // importance they carry is a factor of the weight.
    float z, pdf;
    const Vec4f e = cosineSampleHemisphere(sample_source.next2D(), adjoint ? n_g : n_s, z, pdf);
    float scale;
    SpectralVector f;
    if (adjoint)
    {
        // The reverse of an adjoint step is a camera-path draw, which is made about the shading
        // normal, hence c_s / pi.
        const float c_s = dot3(n_s, v);
        results_out.p_in_given_out = std::fmax(0.f, c_s) * kRecipPi;
        scale = std::fmax(0.f, std::fmin(c_s, 5.f * dot3(n_p, v)) / std::fabs(dot3(n_g, v)));
        // Light arrives along v on a light path: the value of the reversed pair, which is what
        // evaluateBSDF gives the swapped directions of an adjoint vertex.
        measuredValue(v, e, n_s, wavelengths, f);
    }
    else
    {
        // A direction drawn about a tilted shading normal can dip below the geometric surface. It
        // is rejected before anything is written to results_out, which must not be used after
        // false.
        if (dot3(n_g, e) <= 0.f)
            return false;
        results_out.p_in_given_out = std::fmax(0.f, dot3(n_g, v)) * kRecipPi;
        // With z = 0.8 and dot3(n_p, e) = 0.1, q is 0.5 and the scale 0.625. The division runs
        // only when z > q, and q is at least 0, so z is never 0 there.
        const float q = 5.f * std::fmax(0.f, dot3(n_p, e));
        scale = z > q ? std::fmax(0.f, q / z) : 1.f;
        measuredValue(e, v, n_s, wavelengths, f);
    }
    // The sampling density is the cosine over pi, so the cosine cancels and pi remains.
    results_out.bsdf = f * (scale * kPi);
    results_out.dir = e;
    results_out.p_out_given_in = pdf;
    results_out.sampled_delta = false;
    return true;
}

void MeasuredBRDFMaterial::emitSorrelCode(
    const MaterialCodeGenSettings& settings, const std::string& material_id,
    std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    (void)settings;
    (void)material_id;
    (void)buffers_out;
    throw MaterialExcep("GPU/OpenCL support not implemented yet for this type of material: " +
                        getName() + ", mat UID: " +
                        std::to_string(static_cast<uint32_t>(materialUID)));
}
