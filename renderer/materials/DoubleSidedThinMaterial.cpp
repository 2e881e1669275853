/*
 * Evaluates and samples light at a coated sheet without an inside, and writes the matching GPU
 * code and data. Two shares divide the light at a hit: d, what a coat lets through, and rf, which
 * divides that between the face's base material and the far side. evaluateBSDF and scatter build
 * their values and densities from the same shares, so a factor changed in one must be changed in
 * the other. On the GPU side the front base comes first, then the back base, then the sheet's own
 * block, and emitted offsets, size and written data all depend on that order.
 */
#include "renderer/materials/DoubleSidedThinMaterial.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/materials/GGX.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

namespace
{

// The checks that come before the base emission's, in their order.
const MaterialCommonSettings& checkedSettings(const MaterialCommonSettings& settings,
                                              const RefPtr<Material>& front,
                                              const RefPtr<Material>& back, float ior)
{
    // Both bases are dereferenced while the first argument of the base class constructor is being
    // made, so a null face has to be ruled out by the caller.
    if (front->internalMedium.nonNull())
        throw MaterialExcep("Front material for a double-sided thin material can't be "
                            "transmitting with an internal medium.  Front material type: " +
                            front->getName());
    if (back->internalMedium.nonNull())
        throw MaterialExcep("Back material for a double-sided thin material can't be "
                            "transmitting with an internal medium.  Back material type: " +
                            back->getName());
    glossy::checkedIor(ior, "DoubleSidedThinMaterial");
    return settings;
}

// Holds x to [0, 1]: 1.3 gives 1 and -0.2 gives 0. The comparison is false for NaN, so NaN gives 0
// as well.
inline float clampUnitScalar(float x)
{
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

// The transmitted value c Tr, each lane held to [0, c].
inline SpectralVector transmittedValue(float c, const SpectralVector& tr)
{
    // With c = 0.2, a transmittance lane of 0.5 gives 0.1, one of 1.5 is cut to 0.2 and a negative
    // one gives 0, so the sheet can't pass on more than c.
    const __m128 cv = _mm_set1_ps(c), zero = _mm_setzero_ps();
    return SpectralVector(_mm_max_ps(zero, _mm_min_ps(cv, _mm_mul_ps(cv, tr.half(0)))),
                          _mm_max_ps(zero, _mm_min_ps(cv, _mm_mul_ps(cv, tr.half(1)))));
}

} // namespace

// Passing the settings through checkedSettings makes its checks run before the base class is
// constructed. The members are initialised in the order the header declares them: recip_ior and
// ior_z are computed from ior, and both faces take ior_z, so ior and ior_z must stay declared
// ahead of front and back.
DoubleSidedThinMaterial::DoubleSidedThinMaterial(
    const RefPtr<DisplaceMatParameter>& bump_, const RefPtr<DisplaceMatParameter>& displacement_,
    const RefPtr<SpectrumMatParameter>& base_emission_,
    const RefPtr<SpectrumMatParameter>& emission_, const RefPtr<Vec3MatParameter>& normal_map_,
    float ior_, const RefPtr<Material>& front_material, const RefPtr<Material>& back_material,
    const RefPtr<ScalarMatParameter>& r_f_, const RefPtr<SpectrumMatParameter>& transmittance_,
    const RefPtr<ScalarMatParameter>& front_roughness,
    const RefPtr<ScalarMatParameter>& back_roughness,
    const RefPtr<ScalarMatParameter>& front_fresnel_scale,
    const RefPtr<ScalarMatParameter>& back_fresnel_scale, int32_t layer_,
    const MaterialCommonSettings& settings)
    : SurfaceMaterial(checkedSettings(settings, front_material, back_material, ior_),
                      DoubleSidedThinMaterialType, nullptr, /*terminates_paths=*/false, bump_,
                      displacement_, base_emission_, emission_, normal_map_, layer_,
                      /*is_delta=*/false, /*dispersive=*/false, /*scatters_both_sides=*/true,
                      /*keeps_ray_direction=*/false, /*russian_roulette=*/true),
      ior(ior_), recip_ior(1.0f / ior), ior_z(glossy::iorCoordinate(ior)),
      front(front_material, front_roughness, front_fresnel_scale, ior_z),
      back(back_material, back_roughness, back_fresnel_scale, ior_z), r_f(r_f_),
      transmittance(transmittance_)
{
}

DoubleSidedThinMaterial::~DoubleSidedThinMaterial() = default;

// Looks up one face's lobe and clamped Fresnel scale at the hit. evaluateBSDF and scatter both get
// their coats here, which keeps their values and densities in step.
DoubleSidedThinMaterial::Coat DoubleSidedThinMaterial::coatAt(const Face& face,
                                                              ThreadContext& thread_context,
                                                              const FullHitInfo& hit) const
{
    Coat coat;
    coat.lobe = face.roughness.at(thread_context, hit);
    coat.fs = glossy::clampFresnelScale(face.fresnel_scale->evaluate(thread_context, hit));
    return coat;
}

// The clamp matters because scatter uses the result as a probability and 1 - rf as the probability
// of going through the sheet.
float DoubleSidedThinMaterial::reflectionFraction(ThreadContext& thread_context,
                                                  const FullHitInfo& hit) const
{
    return clampUnitScalar(r_f->evaluate(thread_context, hit));
}

// Here a is the direction on the light's side and b the one on the viewer's side; the shading
// factor is taken from a alone. Directions on opposite sides of the geometric normal get the
// diffuse transmission, and directions on one side get that face's coat over its base.
void DoubleSidedThinMaterial::evaluateBSDF(ThreadContext& thread_context,
                                           const EvaluateBSDFArgs& args, const FullHitInfo& hit,
                                           const Vec4f& a, const Vec4f& b,
                                           const SpectralVector& wavelengths,
                                           bool compute_reverse_density,
                                           EvalBSDFResults& results) const
{
    // The early returns below leave the results as they are set here, and so does the reflection
    // case for p_b_given_a when no reverse density is wanted.
    glossy::clearResults(results);
    const Vec4f& ng = hit.geometric_normal;
    const float a_ng = dot3(a, ng), b_ng = dot3(b, ng);
    Vec4f n = hit.shading_normal, nq = hit.pre_bump_shading_normal;
    // With the normals on a's side, the cosines of a below can be used with their sign.
    glossy::turnToSideOf(a, ng, n, nq);
    const float s = glossy::shadingFactor(a, n, nq, ng);
    if (s <= 0.0f)
        return;
    const float rf = reflectionFraction(thread_context, hit);

    if (a_ng * b_ng < 0.0f)
    {
        // Through the sheet.
        SpectralVector tr;
        transmittance->evaluate(thread_context, hit, a, b, wavelengths, tr);
        // Sorts the two directions by face, so that each coat is looked up with the cosine of the
        // direction that crosses it, whichever way the light travels.
        const bool a_front = a_ng > 0.0f;
        const Vec4f& front_dir = a_front ? a : b;
        const Vec4f& back_dir = a_front ? b : a;
        const Coat cf = coatAt(front, thread_context, hit), cb = coatAt(back, thread_context, hit);
        // The share the front coat lets through: with fs = 1 and a coat albedo of 0.1 at this
        // angle, 0.9 passes.
        const float d_f =
            1.0f - cf.fs * glossy::coatAlbedo(cf.lobe, ior_z, std::fabs(dot3(front_dir, n)));
        const float d_b =
            1.0f - cb.fs * glossy::coatAlbedo(cb.lobe, ior_z, std::fabs(dot3(back_dir, n)));
        // Makes up for the loss in the two coats, using the mean Fresnel scale times the mean
        // average albedo. Scales of 1 and 0.5 with averages of 0.1 and 0.3 give 0.75 * 0.2 = 0.15,
        // so k_t = 1 / 0.85, about 1.18.
        const float k_t = 1.0f / (1.0f - 0.25f * (cf.fs + cb.fs) *
                                             (cf.lobe.av_spec_albedo + cb.lobe.av_spec_albedo));
        const float c = s * kRecipPi * k_t * (1.0f - rf) * d_f * d_b;
        results.bsdfs = transmittedValue(c, tr);
        const float d_of_a = a_front ? d_f : d_b, d_of_b = a_front ? d_b : d_f;
        // The densities have to match the two ways scatter samples: a camera path draws a about
        // the shading normal, a light path draws b about the geometric normal. Each takes the coat
        // factor of the known direction, since that is the coat the path enters by.
        results.p_a_given_b = (1.0f - rf) * d_of_b * std::max(0.0f, dot3(n, a)) * kRecipPi;
        results.p_b_given_a = (1.0f - rf) * d_of_a * std::fabs(b_ng) * kRecipPi;
        return;
    }
    // Written as a negated test so that a direction lying exactly in the surface plane, or a NaN,
    // also ends here.
    if (!(a_ng * b_ng > 0.0f))
        return;

    // Reflection on the face a lies on.
    const Face& face = a_ng > 0.0f ? front : back;
    const Coat coat = coatAt(face, thread_context, hit);
    const glossy::CoatLobe& lobe = coat.lobe;
    // n faces a but may still face away from b when the shading normal is tilted, hence the
    // absolute value for b only.
    const float cos_a = dot3(a, n), cos_b = std::fabs(dot3(b, n));
    const Vec4f h = normalise3(a + b);
    // Rounding can push the product of two unit vectors slightly above 1, which is outside the
    // range of a cosine.
    const float cos_h = std::min(std::fabs(dot3(a, h)), 1.0f);
    float denominator;
    const float dc = ggxDTimesCos(dot3(n, h), lobe.alpha2, denominator);
    const float lobe_value = glossy::coatSpecular(lobe, dc, cos_a, cos_b);
    float cos_t;
    const float fr = fresnelDielectricRelative(ior, recip_ior, cos_h, cos_t);

    // The base is evaluated with arguments of its own; recomputeForBase decides from the hit
    // whether it should recompute the shading normal.
    EvaluateBSDFArgs base_args;
    base_args.time = args.time;
    base_args.recomputeShadingNormal = glossy::recomputeForBase(hit);
    base_args.entering_medium = true;
    EvalBSDFResults base;
    face.material->evaluateBSDF(thread_context, base_args, hit, a, b, wavelengths,
                                compute_reverse_density, base);

    // The one-coat form of k_t: an average albedo of 0.1 with fs = 1 gives 1 / 0.9, about 1.11.
    const float k = 1.0f / (1.0f - lobe.av_spec_albedo * coat.fs);
    float e_a, e_b;
    glossy::coatAlbedos(lobe, ior_z, cos_a, cos_b, e_a, e_b);
    const float d_a = 1.0f - coat.fs * e_a, d_b = 1.0f - coat.fs * e_b;
    // Only the coat term is multiplied by s here. The base's value comes from its own evaluateBSDF
    // and is scaled just by the reflected share and the coat factors.
    results.bsdfs = base.bsdfs * (rf * k * d_a * d_b) + s * lobe_value * fr * coat.fs;
    // Dividing by four times the half-vector cosine turns a density over half vectors into one
    // over reflected directions.
    const float q = dc / (4.0f * cos_h);
    // The density is a mix weighted by scatter's choices. With d_b = 0.9 and rf = 0.5 the coat is
    // picked with probability 0.1 and the base with 0.45; the other 0.45 goes through the sheet
    // and adds nothing on this side.
    results.p_a_given_b =
        (1.0f - d_b) * evalTable64x64B(cos_b, lobe.R) * q + d_b * rf * base.p_a_given_b;
    if (compute_reverse_density)
        results.p_b_given_a =
            (1.0f - d_a) * evalTable64x64B(cos_a, lobe.R) * q + d_a * rf * base.p_b_given_a;
}

// Picks one of three events with up to two random draws: the coat reflects (1 - d_v), the light
// goes through the sheet (d_v (1 - rf)), or the face's base scatters it (d_v rf). Going through
// returns from its own branch. The other two only choose e and then share the code at the end,
// which weighs coat and base together. False means that no direction was produced.
bool DoubleSidedThinMaterial::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                                      SampleSource& samples, const FullHitInfo& hit,
                                      const SpectralVector& wavelengths, const Vec4f& incoming_dir,
                                      bool adjoint, bool compute_reverse_density,
                                      ScatterResults& results) const
{
    const Vec4f v = -incoming_dir;
    const Vec4f& ns = hit.shading_normal;
    const Vec4f& nq = hit.pre_bump_shading_normal;
    const Vec4f& ng = hit.geometric_normal;
    // This normal has to lie on v's side: the tests below take a positive product with e as
    // reflection and a negative one as transmission. ng keeps its own orientation and tells front
    // from back.
    const Vec4f& g_n = args.geometric_normal;
    const float cos_v = std::fabs(dot3(v, ns));
    const bool x_front = dot3(incoming_dir, ng) < 0.0f;
    const Face& face_x = x_front ? front : back;
    const Coat coat = coatAt(face_x, thread_context, hit);
    const glossy::CoatLobe& lobe = coat.lobe;
    const float d_v = 1.0f - coat.fs * glossy::coatAlbedo(lobe, ior_z, cos_v);
    const float rf = reflectionFraction(thread_context, hit);

    Vec4f e, h;
    float dc, denominator, p_sub_e, p_sub_v;
    SpectralVector base;
    bool base_scattered = false;
    if (samples.next1D() < d_v)
    {
        if (!(samples.next1D() < rf))
        {
            // Through the sheet, cosine-distributed on the far side.
            const Vec2f disc = concentricDisc(samples.next2D());
            // Lifts the disc point onto the hemisphere: (0.6, 0) gives z = 0.8. Points spread
            // evenly over the disc thus get the density z / pi. The max guards the root against
            // rounding at the rim.
            const float z = std::sqrt(std::max(0.0f, 1.0f - (disc.x * disc.x + disc.y * disc.y)));
            // The choice of frame must agree with the cosines used in evaluateBSDF's two
            // transmission densities.
            const Vec4f& frame_n = adjoint ? g_n : ns;
            const Vec4f t = tangentFor(frame_n);
            // The minus sign moves the direction to the far side of frame_n.
            e = -((disc.x * t + disc.y * cross3(frame_n, t)) + z * frame_n);
            // A hemisphere about a tilted shading normal can reach back over the geometric
            // surface. Such a direction would not have crossed the sheet, so it is dropped. In the
            // adjoint case the frame is g_n itself and needs no test.
            if (!adjoint && dot3(g_n, e) >= 0.0f)
                return false;
            SpectralVector tr;
            transmittance->evaluate(thread_context, hit, v, e, wavelengths, tr);
            // The shading factor of the direction on the light's side, with the normals turned
            // to that direction's side as evaluateBSDF turns them.
            const Vec4f& w_s = adjoint ? v : e;
            const float s_t = glossy::sideShadingFactor(w_s, hit) * kRecipPi;
            if (!(s_t > 0.0f))
                return false;
            // The light leaves through the other face, so that face's coat applies on the way out.
            const Coat coat_y = coatAt(x_front ? back : front, thread_context, hit);
            // The same correction as k_t in evaluateBSDF; it is symmetric in the two coats, so it
            // doesn't matter which face was entered.
            const float k_t =
                1.0f / (1.0f - 0.25f * (coat.fs + coat_y.fs) *
                                   (lobe.av_spec_albedo + coat_y.lobe.av_spec_albedo));
            const float d_y =
                1.0f - coat_y.fs * glossy::coatAlbedo(coat_y.lobe, ior_z, std::fabs(dot3(ns, e)));
            const float c = s_t * k_t * (1.0f - rf) * d_v * d_y;
            // The cosine density times the chances of both draws: z = 0.8, d_v = 0.9 and rf = 0.5
            // give 0.8 / pi * 0.45, about 0.115.
            const float p_out = z * kRecipPi * d_v * (1.0f - rf);
            if (!(p_out > 0.0f))
                return false;
            // results.bsdf is a path weight, not the bare BSDF value: the geometric cosine and the
            // division by the density are already in it.
            results.bsdf = transmittedValue(c, tr) * (std::fabs(dot3(ng, e)) / p_out);
            results.dir = e;
            results.p_out_given_in = p_out;
            // The reverse density is that of the opposite path direction: about the geometric
            // normal for a camera path, about the shading normal on v's side for a light path.
            const float cos_in = adjoint ? std::max(0.0f, dot3(ns, v)) : dot3(g_n, v);
            results.p_in_given_out = cos_in * kRecipPi * d_y * (1.0f - rf);
            results.sampled_delta = false;
            return true;
        }
        // The face's base material.
        ScatterArgs base_args = args;
        // Everything but the shading normal flag is passed on as it was received.
        base_args.recomputeShadingNormal = glossy::recomputeForBase(hit);
        ScatterResults sub;
        if (!face_x.material->scatter(thread_context, base_args, samples, hit, wavelengths,
                                      incoming_dir, adjoint, compute_reverse_density, sub))
            return false;
        e = sub.dir;
        p_sub_e = sub.p_out_given_in;
        p_sub_v = sub.p_in_given_out;
        // Like this method's own result, the base's weight already holds its cosine and the
        // division by p_sub_e; the final step takes that into account.
        base = sub.bsdf;
        // The base picked e without regard to the coat, so the half vector and its distribution
        // value are worked out here for the coat's part of the weight and density.
        h = normalise3(e + v);
        dc = ggxDTimesCos(dot3(ns, h), lobe.alpha2, denominator);
        base_scattered = true;
    }
    else
    {
        // The coat reflects.
        if (!glossy::sampleCoatReflection(samples, v, ns, lobe.alpha2, e, h, dc))
            return false;
        // A reflection that would end up below the geometric surface is given up.
        if (!(dot3(g_n, e) > 0.0f))
            return false;
        EvaluateBSDFArgs base_args;
        base_args.time = args.time;
        base_args.recomputeShadingNormal = glossy::recomputeForBase(hit);
        base_args.entering_medium = true;
        EvalBSDFResults sub;
        // An adjoint evaluation reads its forward density from the reverse slot, so the base is
        // asked for it then whatever the caller asked.
        if (adjoint)
        {
            // The direction on the light's side goes first, as evaluateBSDF expects. That is v for
            // a light path, so the two density slots swap their meaning compared with the other
            // branch.
            face_x.material->evaluateBSDF(thread_context, base_args, hit, v, e, wavelengths, true,
                                          sub);
            p_sub_e = sub.p_b_given_a;
            p_sub_v = sub.p_a_given_b;
        }
        else
        {
            face_x.material->evaluateBSDF(thread_context, base_args, hit, e, v, wavelengths,
                                          compute_reverse_density, sub);
            p_sub_e = sub.p_a_given_b;
            p_sub_v = sub.p_b_given_a;
        }
        base = sub.bsdfs;
    }

    // The coat branch has already made this test, but a direction from the base material may still
    // lie on the far side. After it g is a positive cosine.
    const float g = dot3(g_n, e);
    if (!(g > 0.0f))
        return false;
    const float s = glossy::shadingFactor(adjoint ? v : e, ns, nq, ng);
    // Where evaluateBSDF sees no light (its shading factor is 0) nothing is scattered either.
    if (!(glossy::sideShadingFactor(adjoint ? v : e, hit) > 0.0f))
        return false;
    const float cos_e = std::fabs(dot3(e, ns));
    const float v_h = dot3(v, h);
    const float q = dc / (4.0f * v_h);
    const float lobe_value = glossy::coatSpecular(lobe, dc, cos_v, cos_e);
    // The same k as in the reflection part of evaluateBSDF; w then collects it with the coat
    // factors of both directions.
    const float k = 1.0f / (1.0f - lobe.av_spec_albedo * coat.fs);
    const float d_e = 1.0f - coat.fs * glossy::coatAlbedo(lobe, ior_z, cos_e);
    const float w = k * d_v * d_e;
    float cos_t;
    const float glossy_term =
        fresnelDielectricRelative(ior, recip_ior, v_h, cos_t) * lobe_value * coat.fs * s;

    results.p_in_given_out = 0.0f;
    // The reverse path would meet the coat at e's angle, so its choice probabilities use d_e in
    // place of d_v.
    if (compute_reverse_density)
        results.p_in_given_out =
            (1.0f - d_e) * evalTable64x64B(cos_e, lobe.R) * q + d_e * rf * p_sub_v;
    // The full mix is used whichever event was picked, because the coat and the base can both
    // produce e. Dividing by the picked event's density alone would disagree with evaluateBSDF.
    const float density = (1.0f - d_v) * evalTable64x64B(cos_v, lobe.R) * q + d_v * rf * p_sub_e;
    // A base weight from scatter is multiplied by p_sub_e to undo the base's own division, and it
    // already has its cosine; a base value from evaluateBSDF still needs g. As a check, fs = 0
    // makes d_v, d_e, k and w equal to 1 and the density rf * p_sub_e, so the base's weight comes
    // out unchanged.
    if (base_scattered)
        results.bsdf = base * (rf * p_sub_e * w / density) + g * glossy_term / density;
    else
        results.bsdf = (base * (rf * w) + glossy_term) * (g / density);
    results.dir = e;
    results.p_out_given_in = density;
    results.sampled_delta = false;
    return true;
}

int DoubleSidedThinMaterial::replaceParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    // Returns the sum of what the two bases report. A material used for both faces is asked twice.
    return (front.material.nonNull() ? front.material->replaceParameter(parameter) : 0) +
           (back.material.nonNull() ? back.material->replaceParameter(parameter) : 0);
}

int DoubleSidedThinMaterial::replaceParameter(const RefPtr<ScalarMatParameter>& parameter)
{
    return (front.material.nonNull() ? front.material->replaceParameter(parameter) : 0) +
           (back.material.nonNull() ? back.material->replaceParameter(parameter) : 0);
}

// ior is not part of the name: it reaches the GPU as data, so sheets that differ only in ior can
// share a program.
std::string DoubleSidedThinMaterial::getUniqueGPUName() const
{
    // The base materials' code is part of the sheet's program, so their names are part of its
    // name: sheets over different bases must not share one compiled program.
    return GPUNameBuilder()
        .add(r_f.getPointer())
        .add(transmittance.getPointer())
        .add(front.roughness.param.getPointer())
        .add(back.roughness.param.getPointer())
        .add(front.fresnel_scale.getPointer())
        .add(back.fresnel_scale.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("double_sided_thin(" + front.material->getUniqueGPUName() + "," +
              back.material->getUniqueGPUName() + ")");
}

// The sheet's own parameters go under the prefix and the bases under suffixed ones: for prefix "m"
// that is "m::r_f" for the sheet, while the bases get "m_front" and "m_back". The suffixes keep
// two bases of one type apart.
void DoubleSidedThinMaterial::collectParameterInfo(MaterialParameterInfo& info,
                                                   const std::string& prefix) const
{
    addScalarInfo(info, prefix + "::r_f", *r_f);
    addAlwaysPresentInfo(info, prefix + "::transmittance", *transmittance);
    addScalarInfo(info, prefix + "::front_roughness", *front.roughness.param);
    addScalarInfo(info, prefix + "::back_roughness", *back.roughness.param);
    addScalarInfo(info, prefix + "::front_fresnel_scale", *front.fresnel_scale);
    addScalarInfo(info, prefix + "::back_fresnel_scale", *back.fresnel_scale);
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
    front.material->collectParameterInfo(info, prefix + "_front");
    back.material->collectParameterInfo(info, prefix + "_back");
}

// Emits both bases ahead of the sheet's own code, which calls their evaluateBSDF and scatter. The
// suffixes given to the bases here must be the ones handed to callChildFunctions at the end.
void DoubleSidedThinMaterial::emitSorrelCode(
    const MaterialCodeGenSettings& settings, const std::string& material_id,
    std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    const std::string& id = material_id;
    const int32_t front_size = front.material->getGPUDataSize();
    front.material->emitSorrelCode(childCodeSettings(settings, "_front", settings.start_offset),
                                   id + "_front", buffers_out);
    back.material->emitSorrelCode(
        childCodeSettings(settings, "_back", settings.start_offset + front_size), id + "_back",
        buffers_out);
    services.appendFloatDataCode(settings, "ior", id, buffers_out);
    services.appendScalarParameterCode(settings, *r_f, "r_f", id, buffers_out);
    services.appendSpectrumParameterCode(settings, *transmittance, "transmittance", id,
                                         buffers_out);
    services.appendScalarParameterCode(settings, *front.roughness.param, "front_roughness", id,
                                       buffers_out);
    services.appendScalarParameterCode(settings, *back.roughness.param, "back_roughness", id,
                                       buffers_out);
    services.appendScalarParameterCode(settings, *front.fresnel_scale, "front_fresnel_scale", id,
                                       buffers_out);
    services.appendScalarParameterCode(settings, *back.fresnel_scale, "back_fresnel_scale", id,
                                       buffers_out);
    services.appendBumpCode(settings, bump, id, buffers_out);
    services.appendNormalMapCode(settings, normal_map, id, buffers_out);
    // The sheet's own data starts after both bases. With a start offset of 0 and base sizes of 40
    // and 60, the back base starts at 40 and the sheet's block at 100.
    const std::string own_offset =
        std::to_string(settings.start_offset + front_size + back.material->getGPUDataSize());
    const std::string text = materialCodeText(
        settings, id, {{"MATERIAL_START_OFFSET", own_offset}}, "double_sided_thin.srl",
        {"MATERIAL_START_OFFSET", "evalBasicFloatData_ior", "evalScalarMatParam_r_f",
         "evalSpectrumMatParam_transmittance", "evalScalarMatParam_front_roughness",
         "evalScalarMatParam_back_roughness", "evalScalarMatParam_front_fresnel_scale",
         "evalScalarMatParam_back_fresnel_scale", "evalDisplaceMatParam_bump",
         "getPartialDerivs_bump", "computeShadingNormal", "computeNormalMappedNormal",
         "evaluateBSDF", "scatter", "getSubstrateFilmFactor", "evalTransmittance"});
    services.appendBuffer(
        "DoubleSidedThinMaterial::emitSorrelCode",
        callChildFunctions(services, text, {"evaluateBSDF", "scatter"}, id, {"_front", "_back"}),
        buffers_out);
}

// The constant covers the sheet's own block, so it has to change together with the fields
// writeGPUData adds after the bases. A parent uses this size to place what follows, as
// emitSorrelCode does with its bases.
int32_t DoubleSidedThinMaterial::getGPUDataSize() const
{
    return front.material->getGPUDataSize() + back.material->getGPUDataSize() + 108;
}

// Writes the blocks in the order that emitSorrelCode's offsets assume: front, back, own. Swapping
// two of them would make the generated code read another material's values.
void DoubleSidedThinMaterial::writeGPUData(OutStream& out,
                                           std::vector<MaterialTexture>& textures) const
{
    front.material->writeGPUData(out, textures);
    back.material->writeGPUData(out, textures);
    MaterialBlockWriter w(out, textures);
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.scalar(r_f.getPointer());
    w.spectrum(transmittance.getPointer());
    w.scalar(front.roughness.param.getPointer());
    w.scalar(back.roughness.param.getPointer());
    w.scalar(front.fresnel_scale.getPointer());
    w.scalar(back.fresnel_scale.getPointer());
    w.value(ior);
}
