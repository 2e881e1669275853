/*
 * Mixes two child materials by a weight evaluated at the shaded point. The weight is turned into
 * one of three cases, the first child alone, the second alone or both, and the query is forwarded
 * to that child or answered by combining the two. Bump, displacement, normal map and base emission
 * given to the blend itself replace those of the children. scatter picks one child at random and
 * then accounts for the other in the weight and the densities. For the GPU the children's data
 * come first and the blend's own block last, an order shared by the emitted offsets and the
 * written bytes.
 */
#include "renderer/materials/BlendMaterial.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "foundation/StringUtils.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/base/UVCoordEvaluator.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ObjectSurface.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace matmaths;

namespace
{
// A missing child counts as lacking the flag. The constructor calls this in its base initialiser,
// before its body can refuse a null child, so a null must not be dereferenced.
bool eitherHas(const RefPtr<Material>& a, const RefPtr<Material>& b, bool Material::*flag)
{
    return (a.nonNull() && (*a).*flag) || (b.nonNull() && (*b).*flag);
}

// For properties that have to hold whichever child is picked; a missing child makes the answer
// false.
bool bothHave(const RefPtr<Material>& a, const RefPtr<Material>& b, bool Material::*flag)
{
    return a.nonNull() && b.nonNull() && (*a).*flag && (*b).*flag;
}

MaterialCommonSettings blendSettings(const RefPtr<Material>& a, const RefPtr<Material>& b,
                                     const RefPtr<SpectrumMatParameter>& base_emission,
                                     const MaterialCommonSettings& own)
{
    // Apart from these fields the blend keeps its own settings. Without a base emission of its own
    // its light comes from the children, so the emission flags have to come from them too.
    MaterialCommonSettings s = own;
    s.shadow_catcher = false;
    if (base_emission.isNull())
    {
        s.backface_emit = eitherHas(a, b, &Material::backfaceEmit);
        s.delta_emission = eitherHas(a, b, &Material::deltaEmission);
    }
    return s;
}

// The first child's medium wins when both have one, and the second's is the fallback. Two delta
// children must share one medium, as the constructor checks, so the order matters for other pairs.
Medium* blendMedium(const RefPtr<Material>& a, const RefPtr<Material>& b)
{
    if (a.nonNull() && a->internalMedium.nonNull())
        return a->internalMedium.getPointer();
    return b.nonNull() ? b->internalMedium.getPointer() : nullptr;
}

// The texture coordinates and position of one point of a polygon under the displacement test,
// answered for any hit.
class PolygonPointUVs final : public UVCoordEvaluator
{
public:
    // A negative count gives no sets instead of wrapping to a huge size_t.
    explicit PolygonPointUVs(int32_t num_uv_sets)
        : uvs(static_cast<size_t>(std::max(0, num_uv_sets)))
    {
    }

    Vec2f getTexCoords(const HitInfo&, unsigned int texcoord_set) const override
    {
        // A set number past the end reads as (0, 0) rather than outside the vector.
        return texcoord_set < uvs.size() ? uvs[texcoord_set] : Vec2f(0.f, 0.f);
    }
    Vec2f getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                   Matrix2f& duv_dalphabeta_out) const override
    {
        // Zero derivatives are enough here: the displacement test compares values at points, not
        // slopes.
        duv_dalphabeta_out = Matrix2f(0.f, 0.f, 0.f, 0.f);
        return getTexCoords(hitinfo, texcoord_set);
    }
    void getPosAndGeomNormal(const HitInfo&, Vec4f& pos_os_out, float& pos_os_abs_error_out,
                             Vec4f& N_g_os_out) const override
    {
        pos_os_out = pos;
        pos_os_abs_error_out = 0.f;
        N_g_os_out = Vec4f(0.f, 0.f, 1.f, 0.f);
    }

    // displacementUsesTexture overwrites both fields for each point it tests, before the
    // displacement is evaluated.
    std::vector<Vec2f> uvs;
    Vec4f pos;
};
} // namespace

// Terminating paths and being delta are promises about the whole material, so both children must
// make them; the other flags announce something that may happen, so one child is enough. A bump,
// normal map or displacement of the blend sets its flag by itself. A base emission of the blend
// decides alone whether it emits, whatever the children do.
BlendMaterial::BlendMaterial(const RefPtr<Material>& a_, const RefPtr<Material>& b_,
                             const RefPtr<DisplaceMatParameter>& bump_,
                             const RefPtr<DisplaceMatParameter>& displacement_,
                             const RefPtr<SpectrumMatParameter>& base_emission_,
                             const RefPtr<SpectrumMatParameter>& emission_,
                             const RefPtr<Vec3MatParameter>& normal_map_,
                             const RefPtr<DisplaceMatParameter>& blend_, bool step_blend_,
                             int32_t layer_, const MaterialCommonSettings& settings)
    : Material(blendSettings(a_, b_, base_emission_, settings), BlendMaterialType,
               blendMedium(a_, b_), bothHave(a_, b_, &Material::terminatesPaths),
               bump_.nonNull() || eitherHas(a_, b_, &Material::hasBump),
               normal_map_.nonNull() || eitherHas(a_, b_, &Material::hasNormalMap),
               displacement_.nonNull() || eitherHas(a_, b_, &Material::hasDisplacement),
               bothHave(a_, b_, &Material::isDelta), eitherHas(a_, b_, &Material::dispersive),
               base_emission_.nonNull() ? !base_emission_->isZero()
                                        : eitherHas(a_, b_, &Material::emits),
               eitherHas(a_, b_, &Material::scattersBothSides),
               eitherHas(a_, b_, &Material::keepsRayDirection), /*russian_roulette=*/true),
      a(a_), b(b_), blend(blend_), bump(bump_), displacement(displacement_),
      base_emission(base_emission_), emission(emission_), normal_map(normal_map_), layer(layer_),
      step_blend(step_blend_)
{
    // Has to come first, since the checks below dereference a and b.
    if (a.isNull() || b.isNull() || blend.isNull())
        throw MaterialExcep("Blend Material Error: materials 'a' and 'b' and the blend weight "
                            "must be given.");
    if (a->isDelta && b->isDelta)
    {
        if (a->typeCode == NullMaterialType || b->typeCode == NullMaterialType)
            throw MaterialExcep(
                "Can't blend a null material with another delta material. (specular or null)");
        // blendMedium hands the base class a single medium, which could not describe the inside of
        // both children if theirs differed.
        if (a->internalMedium != b->internalMedium)
            throw MaterialExcep("Blend Material Error: both materials 'a' and 'b' are delta "
                                "materials (specular or null), and the internal media differ.");
    }
    checkBaseEmissionIsConstant(base_emission.getPointer());
}

BlendMaterial::~BlendMaterial() {}

BlendMaterial::Mix BlendMaterial::mixFor(float t) const
{
    // NaN fails this comparison as well and selects a.
    if (step_blend)
        return t >= 0.5f ? Mix{Mix::OnlyB, 1.f} : Mix{Mix::OnlyA, 0.f};
    // NaN compares false everywhere and counts as 0.
    if (!(t > 0.f))
        return Mix{Mix::OnlyA, 0.f};
    if (t >= 1.f)
        return Mix{Mix::OnlyB, 1.f};
    return Mix{Mix::Both, t};
}

BlendMaterial::Mix BlendMaterial::mixAt(ThreadContext& thread_context, const FullHitInfo& hit) const
{
    DisplaceEvalContext context;
    context.thread_context = &thread_context;
    context.hitinfo = &hit.hitinfo;
    context.uv_coord_evaluator = hit.surface ? &hit.surface->getSurface() : nullptr;
    context.dp_dalpha = Vec4f(0.f, 0.f, 0.f, 0.f);
    context.dp_dbeta = Vec4f(0.f, 0.f, 0.f, 0.f);
    // The normal before bump is used because a blend without its own bump mixes the children's
    // bump by the weight; the weight must not depend on a normal that already contains it.
    context.shading_normal = hit.pre_bump_shading_normal;
    context.mean_curvature =
        blend->uses_mean_curvature ? hit.surface->getMeanCurvature(hit.hitinfo) : 0.f;
    return mixFor(blend->evaluate(context));
}

BlendMaterial::Mix BlendMaterial::mixFor(const DisplaceEvalContext& context,
                                         const Vec4f& normal) const
{
    // The copy is needed because callers go on to pass their own context, derivatives included, to
    // the children.
    DisplaceEvalContext copy = context;
    copy.dp_dalpha = Vec4f(0.f, 0.f, 0.f, 0.f);
    copy.dp_dbeta = Vec4f(0.f, 0.f, 0.f, 0.f);
    copy.shading_normal = normal;
    copy.mean_curvature = 0.f;
    return mixFor(blend->evaluate(copy));
}

void BlendMaterial::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                                 const FullHitInfo& hit, const Vec4f& dir_a, const Vec4f& dir_b,
                                 const SpectralVector& wavelengths, bool compute_reverse_density,
                                 EvalBSDFResults& results_out) const
{
    const Mix mix = mixAt(thread_context, hit);
    // A child that is alone answers directly, which saves evaluating the other one.
    if (mix.kind != Mix::Both)
    {
        (mix.kind == Mix::OnlyA ? a : b)
            ->evaluateBSDF(thread_context, args, hit, dir_a, dir_b, wavelengths,
                           compute_reverse_density, results_out);
        return;
    }
    EvalBSDFResults ra, rb;
    a->evaluateBSDF(thread_context, args, hit, dir_a, dir_b, wavelengths, compute_reverse_density,
                    ra);
    b->evaluateBSDF(thread_context, args, hit, dir_a, dir_b, wavelengths, compute_reverse_density,
                    rb);
    // Values and densities take the same weights, matching scatter, which picks b with probability
    // w. At w = 0.25, densities of 2 and 4 mix to 0.75 x 2 + 0.25 x 4 = 2.5.
    const float wa = 1.f - mix.w, wb = mix.w;
    results_out.bsdfs = ra.bsdfs * wa + rb.bsdfs * wb;
    results_out.p_a_given_b = wa * ra.p_a_given_b + wb * rb.p_a_given_b;
    results_out.p_b_given_a = wa * ra.p_b_given_a + wb * rb.p_b_given_a;
}

// One child scatters and the other is then evaluated for the same direction, so the returned
// density is that of the whole mixture, whichever child produced the direction. If the chosen
// child fails, the blend fails too and the other is not tried. When one child is alone it takes
// over the call, and no random number is spent on a choice.
bool BlendMaterial::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                            SampleSource& sample_source, const FullHitInfo& hit,
                            const SpectralVector& wavelengths, const Vec4f& incoming_dir,
                            bool adjoint, bool compute_reverse_density,
                            ScatterResults& results_out) const
{
    const Mix mix = mixAt(thread_context, hit);
    if (mix.kind != Mix::Both)
        return (mix.kind == Mix::OnlyA ? a : b)
            ->scatter(thread_context, args, sample_source, hit, wavelengths, incoming_dir, adjoint,
                      compute_reverse_density, results_out);

    const bool chose_b = sample_source.next1D() < mix.w;
    const Material& chosen = chose_b ? *b : *a;
    const Material& other = chose_b ? *a : *b;
    // P is both the probability of the choice just made and the chosen child's weight in the
    // mixture. It is above 0 because mix.w lies strictly between 0 and 1.
    const float P = chose_b ? mix.w : 1.f - mix.w;
    const float Q = 1.f - P;
    // Adjoint paths read the reverse densities of both children (the mixed forward density is
    // built from them), so the children are asked for them whenever the path is adjoint.
    const bool reverse = compute_reverse_density || adjoint;

    ScatterResults r;
    if (!chosen.scatter(thread_context, args, sample_source, hit, wavelengths, incoming_dir,
                        adjoint, reverse, r))
        return false;
    // A delta direction has no finite density for the other child to match, so that child is left
    // out. The mixture weight and the choice probability cancel in bsdf, and the densities alone
    // take the factor P: a pane reflecting with 0.04 and chosen with 0.75 reports 0.03.
    if (r.sampled_delta)
    {
        results_out = r;
        results_out.p_out_given_in *= P;
        results_out.p_in_given_out *= P;
        return true;
    }

    const Vec4f e = r.dir;
    EvaluateBSDFArgs eval_args;
    eval_args.time = args.time;
    eval_args.recomputeShadingNormal = args.recomputeShadingNormal;
    // On a forward path the flag keeps its value when e lies on the geometric normal's side and
    // flips when it lies on the other side. An adjoint path passes it on unchanged.
    eval_args.entering_medium =
        adjoint ? args.entering_medium
                : ((dot3(e, args.geometric_normal) > 0.f) == args.entering_medium);
    const Vec4f back = -incoming_dir;
    EvalBSDFResults ev;
    // The two calls swap the directions, which decides how the densities in ev are read below.
    if (adjoint)
        other.evaluateBSDF(thread_context, eval_args, hit, back, e, wavelengths, reverse, ev);
    else
        other.evaluateBSDF(thread_context, eval_args, hit, e, back, wavelengths, reverse, ev);

    // The other child's density for e given the incoming direction: e is the second direction in
    // the adjoint call and the first in the forward one.
    const float q_e = adjoint ? ev.p_b_given_a : ev.p_a_given_b;
    const float z = P * r.p_out_given_in + Q * q_e;
    const float cos_g = std::fabs(dot3(hit.geometric_normal, e));
    // r.bsdf is already divided by the chosen child's density, so multiplying by that density
    // undoes the division, while the evaluated value still lacks its cosine. Both are then divided
    // by the mixture density. With P = Q = 0.5, a sampled density of 2 and q_e = 1, z is 1.5 and
    // the factors are 0.667 and 0.333 cos_g.
    results_out.bsdf = r.bsdf * (P * r.p_out_given_in / z) + ev.bsdfs * (cos_g * Q / z);
    results_out.p_out_given_in = z;
    // The reverse density reads the opposite member of each pair from q_e. On a forward path that
    // did not ask for it, it is reported as 0.
    if (adjoint)
        results_out.p_in_given_out = P * r.p_in_given_out + Q * ev.p_a_given_b;
    else if (compute_reverse_density)
        results_out.p_in_given_out = P * r.p_in_given_out + Q * ev.p_b_given_a;
    else
        results_out.p_in_given_out = 0.f;
    results_out.dir = e;
    results_out.sampled_delta = r.sampled_delta;
    return true;
}

// One child that wants light samples is enough. evaluateBSDF weights both children for the sampled
// direction, and a purely specular one adds zero there.
bool BlendMaterial::useDirectLightSampling(ThreadContext& thread_context,
                                           const FullHitInfo& hit) const
{
    const Mix mix = mixAt(thread_context, hit);
    if (mix.kind == Mix::OnlyA)
        return a->useDirectLightSampling(thread_context, hit);
    if (mix.kind == Mix::OnlyB)
        return b->useDirectLightSampling(thread_context, hit);
    return a->useDirectLightSampling(thread_context, hit) ||
           b->useDirectLightSampling(thread_context, hit);
}

// Linear in the weight: at w = 0.25, a pane as a, with fraction 0, and a child b with fraction 1
// give 0.25.
float BlendMaterial::getPassThroughFraction(ThreadContext& thread_context,
                                            const FullHitInfo& hit) const
{
    const Mix mix = mixAt(thread_context, hit);
    if (mix.kind == Mix::OnlyA)
        return a->getPassThroughFraction(thread_context, hit);
    if (mix.kind == Mix::OnlyB)
        return b->getPassThroughFraction(thread_context, hit);
    return (1.f - mix.w) * a->getPassThroughFraction(thread_context, hit) +
           mix.w * b->getPassThroughFraction(thread_context, hit);
}

void BlendMaterial::getBumpDerivatives(const DisplaceEvalContext& context, float& d_dalpha_out,
                                       float& d_dbeta_out) const
{
    // A bump of the blend replaces the children's altogether, and the weight is not evaluated.
    if (bump.nonNull())
    {
        bump->evaluateDerivs(context, d_dalpha_out, d_dbeta_out);
        return;
    }
    const Mix mix = mixFor(context, context.shading_normal);
    if (mix.kind == Mix::OnlyA)
        return a->getBumpDerivatives(context, d_dalpha_out, d_dbeta_out);
    if (mix.kind == Mix::OnlyB)
        return b->getBumpDerivatives(context, d_dalpha_out, d_dbeta_out);
    // The weight is treated as constant around the point: the sum holds the children's slopes and
    // no term for a slope of the weight.
    float da_a, db_a, da_b, db_b;
    a->getBumpDerivatives(context, da_a, db_a);
    b->getBumpDerivatives(context, da_b, db_b);
    d_dalpha_out = (1.f - mix.w) * da_a + mix.w * da_b;
    d_dbeta_out = (1.f - mix.w) * db_a + mix.w * db_b;
}

// With a null material as a and b displaced by 0.1, the result is 0.1 at every weight, not 0.05 at
// weight 0.5. The null test therefore has to come before the weight is looked at.
float BlendMaterial::evalDisplacement(const DisplaceEvalContext& context) const
{
    if (displacement.nonNull())
        return displacement->evaluate(context);
    // A cut-out keeps the solid child's displacement whatever the weight.
    if (a->typeCode == NullMaterialType)
        return b->evalDisplacement(context);
    if (b->typeCode == NullMaterialType)
        return a->evalDisplacement(context);
    const Mix mix = mixFor(context, context.shading_normal);
    if (mix.kind == Mix::OnlyA)
        return a->evalDisplacement(context);
    if (mix.kind == Mix::OnlyB)
        return b->evalDisplacement(context);
    return (1.f - mix.w) * a->evalDisplacement(context) + mix.w * b->evalDisplacement(context);
}

// Tells whether interpolating the corner displacements misses the evaluated one by the threshold
// or more at some point of a grid, and stops at the first such point. A displacement of the blend
// answers for itself. Otherwise the test runs through evalDisplacement, because the weight can
// vary over the polygon even where both children are constant.
bool BlendMaterial::displacementUsesTexture(const DUErrorQuery& query) const
{
    if (displacement.nonNull())
        return displacement->exceedsErrorThreshold(query);
    if (!hasDisplacement)
        return false;
    // Also keeps the reciprocal of n below from dividing by zero.
    const int n = query.resolution;
    if (n <= 0)
        return false;

    PolygonPointUVs uvs(query.num_uv_sets);
    // PolygonPointUVs ignores the hit, so texture coordinates and position come from uvs and not
    // from these numbers.
    const HitInfo placeholder(Vec2f(-666.f, -666.f), static_cast<uint32_t>(-1));
    DisplaceEvalContext context;
    context.thread_context = query.thread_context;
    context.hitinfo = &placeholder;
    // The context keeps pointing at uvs while departs refills it, so one context serves all the
    // points.
    context.uv_coord_evaluator = &uvs;
    context.dp_dalpha = Vec4f(0.f, 0.f, 0.f, 0.f);
    context.dp_dbeta = Vec4f(0.f, 0.f, 0.f, 0.f);
    context.shading_normal = Vec4f(0.f, 0.f, 1.f, 0.f);
    context.mean_curvature = 0.f;

    const int corners = query.num_corners == 3 ? 3 : 4;
    // Whether the displacement at the point with corner weights w departs from the interpolated
    // corner displacements by the threshold or more.
    auto departs = [&](const float* w)
    {
        Vec4f pos(0.f, 0.f, 0.f, 0.f);
        float expected = 0.f;
        for (int k = 0; k < corners; ++k)
        {
            pos = pos + w[k] * query.corners[k];
            expected += w[k] * query.corner_displacements[k];
        }
        // Position and coordinates must be stored before evalDisplacement runs, which reaches them
        // through the context.
        uvs.pos = pos;
        for (size_t s = 0; s < uvs.uvs.size(); ++s)
        {
            Vec2f uv(0.f, 0.f);
            for (int k = 0; k < corners; ++k)
            {
                // The coordinates are stored set by set, num_corners apart: corner 2 of set 1 in a
                // quad is entry 1 x 4 + 2 = 6.
                const Vec2f& c = query.corner_uvs[s * static_cast<size_t>(query.num_corners) + k];
                uv = Vec2f(uv.x + w[k] * c.x, uv.y + w[k] * c.y);
            }
            uvs.uvs[s] = uv;
        }
        // With a threshold of 0 an exact match already counts as departing. A NaN difference does
        // not count.
        return std::fabs(expected - evalDisplacement(context)) >= query.error_threshold;
    };

    const float recip_n = 1.f / static_cast<float>(n);
    if (corners == 3)
    {
        // Visits n (n + 1) / 2 points, 10 for n = 4. s + t goes up to (n - 1) / n, so the first
        // corner keeps a weight of about 1 / n or more.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n - i; ++j)
            {
                const float s = i * recip_n, t = j * recip_n;
                const float w[3] = {1.f - s - t, s, t};
                if (departs(w))
                    return true;
            }
        return false;
    }
    // Visits (n + 1)^2 points, edges included, 25 for n = 4. The bilinear weights follow the
    // corners round the polygon and add up to 1: s = 0.25 and t = 0.5 give 0.375, 0.125, 0.125 and
    // 0.375.
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
        {
            const float s = i * recip_n, t = j * recip_n;
            const float w[4] = {(1.f - s) * (1.f - t), s * (1.f - t), s * t, (1.f - s) * t};
            if (departs(w))
                return true;
        }
    return false;
}

void BlendMaterial::evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                                 const Vec4f& emission_dir, const SpectralVector& wavelengths,
                                 SpectralVector& radiance_out, int32_t& layer_out) const
{
    // A base emission of the blend makes the children's light and layers irrelevant, in line with
    // the emission flag set in the constructor.
    if (base_emission.nonNull())
    {
        layer_out = layer;
        evalSharedEmission(thread_context, hit, emission_dir, wavelengths,
                           base_emission.getPointer(), emission.getPointer(), radiance_out);
        return;
    }
    const Mix mix = mixAt(thread_context, hit);
    if (mix.kind != Mix::Both)
        return (mix.kind == Mix::OnlyA ? a : b)
            ->evalEmission(thread_context, hit, emission_dir, wavelengths, radiance_out, layer_out);
    SpectralVector ra, rb;
    int32_t la, lb;
    a->evalEmission(thread_context, hit, emission_dir, wavelengths, ra, la);
    b->evalEmission(thread_context, hit, emission_dir, wavelengths, rb, lb);
    radiance_out = ra * (1.f - mix.w) + rb * mix.w;
    // One layer has to stand for the sum. It is a's, unless a gives no light at these wavelengths,
    // in which case it is b's.
    layer_out = ra.isZero() ? lb : la;
}

bool BlendMaterial::getConstantEmittedPower(float& power_out) const
{
    if (base_emission.nonNull())
        return sharedConstantEmittedPower(base_emission.getPointer(), emission.getPointer(),
                                          power_out);
    if (!blend->isConstant())
    {
        // No weight bound is known: the emitters of such a blend are sampled by their surface.
        power_out = 0.f;
        return false;
    }
    // The weight the emission itself uses (clamped, or thresholded with step_blend), so that the
    // power is never negative and matches what is emitted.
    const Mix mix = mixFor(blend->getConstantValue());
    // A constant of 1.5 arrives here as OnlyB; used directly it would count a with 1 - 1.5 = -0.5.
    if (mix.kind == Mix::OnlyA)
        return a->getConstantEmittedPower(power_out);
    if (mix.kind == Mix::OnlyB)
        return b->getConstantEmittedPower(power_out);
    float pa, pb;
    // The blend does not set power_out when a child fails, so the power is meaningful only after
    // true.
    if (!a->getConstantEmittedPower(pa) || !b->getConstantEmittedPower(pb))
        return false;
    power_out = (1.f - mix.w) * pa + mix.w * pb;
    return true;
}

// With children in layers 0 and 2 and the blend in layer 3, the result is 3 when the blend has a
// base emission and 2 when it has none.
int32_t BlendMaterial::getLayerIndex() const
{
    // Unsigned, as the world counts layers. The blend's own layer counts when it emits with it.
    uint32_t l = std::max(static_cast<uint32_t>(a->getLayerIndex()),
                          static_cast<uint32_t>(b->getLayerIndex()));
    if (base_emission.nonNull())
        l = std::max(l, static_cast<uint32_t>(layer));
    return static_cast<int32_t>(l);
}

Vec4f BlendMaterial::getNormalMappedNormal(const DisplaceEvalContext& context) const
{
    if (normal_map.nonNull())
        return evalNormalMap(*normal_map, context);
    const Vec4f& n0 = context.shading_normal;
    // A child without a normal map contributes the unmapped shading normal, so it pulls the
    // mixture back towards that normal instead of dropping out.
    auto childNormal = [&](const Material& m)
    { return m.hasNormalMap ? m.getNormalMappedNormal(context) : n0; };
    // A fixed normal goes into the weight, which therefore does not change with the shading normal
    // here.
    const Mix mix = mixFor(context, Vec4f(0.f, 0.f, 1.f, 0.f));
    if (mix.kind == Mix::OnlyA)
        return childNormal(*a);
    if (mix.kind == Mix::OnlyB)
        return childNormal(*b);
    // A weighted sum of differing unit vectors is shorter than 1, for example 0.707 for two
    // perpendicular ones at 0.5 each, hence the normalisation.
    return normalise3((1.f - mix.w) * childNormal(*a) + mix.w * childNormal(*b));
}

Colour3f BlendMaterial::getMaterialIDColour(ThreadContext& thread_context,
                                            const FullHitInfo& hit) const
{
    const Mix mix = mixAt(thread_context, hit);
    const float w = mix.kind == Mix::OnlyA ? 0.f : mix.kind == Mix::OnlyB ? 1.f : mix.w;
    // Both children are asked even when one has weight 0; the sum then reduces to the other's
    // colour.
    const Colour3f ca = a->getMaterialIDColour(thread_context, hit);
    const Colour3f cb = b->getMaterialIDColour(thread_context, hit);
    return ca * (1.f - w) + cb * w;
}

// The children's names are part of this one because the blend's code calls their functions.
// step_blend is left out: it is read from the data, so blends that differ in it alone can share
// code.
std::string BlendMaterial::getUniqueGPUName() const
{
    return GPUNameBuilder()
        .add(blend.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("blend(" + a->getUniqueGPUName() + "," + b->getUniqueGPUName() + ")");
}

void BlendMaterial::collectParameterInfo(MaterialParameterInfo& info,
                                         const std::string& prefix) const
{
    addScalarInfo(info, prefix + "::blend", *blend);
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
    addFlagInfo(info, prefix + "::step_blend", step_blend);
    // The prefixes grow by _a and _b just as the ids do in emitSorrelCode; nested blends chain
    // them, as in _a_b.
    a->collectParameterInfo(info, prefix + "_a");
    b->collectParameterInfo(info, prefix + "_b");
}

// Forwards to both children and adds up what they return, so nested blends are covered by
// recursion. The blend's own parameters are not touched here.
int BlendMaterial::replaceParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    return (a.nonNull() ? a->replaceParameter(parameter) : 0) +
           (b.nonNull() ? b->replaceParameter(parameter) : 0);
}

int BlendMaterial::replaceParameter(const RefPtr<ScalarMatParameter>& parameter)
{
    return (a.nonNull() ? a->replaceParameter(parameter) : 0) +
           (b.nonNull() ? b->replaceParameter(parameter) : 0);
}

namespace
{
// The blend fractions of the GPU helpers, evaluated at the blend's own block.
const char* const kBlendFractions =
    "\tlet\n"
    "\t\tbfrac_ = clamp(evalDisplaceMatParam_blend(hitinfo, basic_data, MATERIAL_START_OFFSET + "
    "BLEND_BLEND_PARAM_OFFSET), 0.0, 1.0)\n"
    "\t\tbfrac = if evalBasicBoolData_step_blend(basic_data, MATERIAL_START_OFFSET + "
    "BLEND_STEP_BLEND_OFFSET) then (if bfrac_ >= 0.5 then 1.0 else 0.0) else bfrac_\n"
    "\t\tafrac = 1.0 - bfrac\n";

// A generated helper of the blend's own map code (written with plain names): renamed as the
// emitters' code, made unique by id, and calling the children's functions at their blocks.
std::string blendHelperCode(const MaterialCodeGenSettings& settings, const std::string& id,
                            const std::string& function, const std::string& text)
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    // The plain names are renamed first, then the helper's own symbols receive the id. The calls
    // ending in _a and _b are bound to the children's functions after that.
    std::string code =
        services.renameSymbols(services.renameFunctions(settings, text),
                               {function, "evalDisplaceMatParam_blend",
                                "evalBasicBoolData_step_blend", "MATERIAL_START_OFFSET"},
                               id);
    code = callChildFunctions(services, code, {function}, id, {"_a", "_b"});
    // The text has been through renameFunctions by now, so MAT_A_OFFSET is searched for by its
    // mapped name. It turns into the start offset symbol carrying the child's id.
    code = StringUtils::replaceAll(code, services.mappedName("MAT_A_OFFSET"),
                                   services.renamedSymbol("MATERIAL_START_OFFSET", id + "_a"));
    return StringUtils::replaceAll(code, services.mappedName("MAT_B_OFFSET"),
                                   services.renamedSymbol("MATERIAL_START_OFFSET", id + "_b"));
}
} // namespace

// The data lie in three blocks: a, b, then the blend's own. Two panes of 52 bytes starting at 0
// put b at 52 and the blend's block at 104. The children's code is appended first, under ids
// ending in _a and _b, and the blend's code calls it by those suffixes.
void BlendMaterial::emitSorrelCode(const MaterialCodeGenSettings& settings,
                                   const std::string& material_id,
                                   std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    const std::string& id = material_id;
    const int32_t a_size = a->getGPUDataSize();
    a->emitSorrelCode(childCodeSettings(settings, "_a", settings.start_offset), id + "_a",
                      buffers_out);
    b->emitSorrelCode(childCodeSettings(settings, "_b", settings.start_offset + a_size), id + "_b",
                      buffers_out);
    services.appendDisplaceParameterCode(settings, *blend, "blend", id, buffers_out);
    services.appendBoolDataCode(settings, "step_blend", id, buffers_out);
    const int32_t own_offset = settings.start_offset + a_size + b->getGPUDataSize();
    // Defines the constant to which the generated helpers add their own parameter offsets.
    services.appendBuffer("MATERIAL_START_OFFSET code",
                          services.renamedSymbol("MATERIAL_START_OFFSET", id) + " = " +
                              std::to_string(own_offset) + "\n",
                          buffers_out);
    // Either branch provides a getPartialDerivs_bump for this id, so the material text need not
    // know which. The generated one is the GPU counterpart of getBumpDerivatives: the children's
    // derivatives weighted by afrac and bfrac.
    if (bump.nonNull())
        services.appendBumpCode(settings, bump, id, buffers_out);
    else
        services.appendBuffer(
            "blend getPartialDerivs code",
            blendHelperCode(
                settings, id, "getPartialDerivs_bump",
                std::string("def getPartialDerivs_bump(FullHitInfo hitinfo, __global "
                            "BasicMaterialData basic_data, int offset) vec2 :\n") +
                    kBlendFractions +
                    "\t\ta_derivs = getPartialDerivs_bump_a(hitinfo, basic_data, MAT_A_OFFSET + "
                    "MATERIAL_BUMP_PARAM_OFFSET)\n"
                    "\t\tb_derivs = getPartialDerivs_bump_b(hitinfo, basic_data, MAT_B_OFFSET + "
                    "MATERIAL_BUMP_PARAM_OFFSET)\n"
                    "\tin\n"
                    "\t\tvec2(x(a_derivs) * afrac + x(b_derivs) * bfrac, y(a_derivs) * afrac + "
                    "y(b_derivs) * bfrac)\n"),
            buffers_out);
    // Works like the bump above. The generated form matches the mixed case of
    // getNormalMappedNormal, normalisation included.
    if (normal_map.nonNull())
        services.appendNormalMapCode(settings, normal_map, id, buffers_out);
    else
        services.appendBuffer(
            "blend computeNormalMappedNormal code",
            blendHelperCode(
                settings, id, "computeNormalMappedNormal",
                std::string("def computeNormalMappedNormal(FullHitInfo hitinfo, vec4 N_s_os, "
                            "__global BasicMaterialData basic_data, int offset) vec4 :\n") +
                    kBlendFractions +
                    "\t\tn_a = computeNormalMappedNormal_a(hitinfo, N_s_os, basic_data, "
                    "MAT_A_OFFSET + MATERIAL_NORMAL_MAP_PARAM_OFFSET)\n"
                    "\t\tn_b = computeNormalMappedNormal_b(hitinfo, N_s_os, basic_data, "
                    "MAT_B_OFFSET + MATERIAL_NORMAL_MAP_PARAM_OFFSET)\n"
                    "\tin\n"
                    "\t\tnormalise(n_a * afrac + n_b * bfrac)\n"),
            buffers_out);
    const std::string text = materialCodeText(
        settings, id, {}, "blend.srl",
        {"MATERIAL_START_OFFSET", "evalBasicBoolData_step_blend", "evalDisplaceMatParam_blend",
         "evaluateBSDF", "scatter", "computeShadingNormal", "computeNormalMappedNormal",
         "getPartialDerivs_bump", "evalTransmittance"});
    // Here the calls in the blend's own text are bound to the children, with the same suffixes as
    // in the helpers.
    services.appendBuffer(
        "BlendMaterial code (UID: " + std::to_string(static_cast<uint32_t>(materialUID)) + ")",
        callChildFunctions(
            services, text,
            {"getPartialDerivs_bump", "evaluateBSDF", "scatter", "evalTransmittance"}, id,
            {"_a", "_b"}),
        buffers_out);
}

int32_t BlendMaterial::getGPUDataSize() const
{
    // 44 is the size of the blend's own block, so two panes give 52 + 52 + 44 = 148. An enclosing
    // blend adds this size to find the block that follows.
    return a->getGPUDataSize() + b->getGPUDataSize() + 44;
}

// a, then b, then the blend's own block is the order in which emitSorrelCode computed the offsets;
// changing it here alone would make the GPU code read the wrong block.
void BlendMaterial::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    a->writeGPUData(out, textures);
    b->writeGPUData(out, textures);
    MaterialBlockWriter w(out, textures);
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.displace(blend.getPointer());
    w.flag(step_blend);
}
