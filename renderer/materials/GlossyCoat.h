#pragma once

#include "foundation/RefPtr.h"
#include "foundation/Vec4f.h"
#include "renderer/materials/GGX.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/base/SampleSource.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/textures/MaterialTables.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>
#include <string>

class ThreadContext;

// The rough dielectric coat shared by the glossy materials (Phong's dielectric mode, Coating and
// the faces of DoubleSidedThinMaterial): a GGX lobe of alpha R^3 with dielectric Fresnel
// reflectance, and a base under it that receives what the coat does not reflect. The built-in
// tables give the lobe's projected areas P(mu, R), its directional specular albedo E(u, R, z) at
// u = 1 - sqrt(mu), its cosine-weighted average A(R, z) and the renormalisation S(mu, R) of the
// coat's rejection-sampled reflection; z is the index coordinate of iorCoordinate.
namespace glossy
{

// The index of refraction of a coat, which must be at least 1 (a NaN is refused too).
inline float checkedIor(float ior, const char* class_name)
{
    if (!(ior >= 1.0f))
        throw MaterialExcep(std::string(class_name) + ": ior must be >= 1");
    return ior;
}

// A Fresnel-scale parameter, or a constant 1 where none is given.
inline RefPtr<ScalarMatParameter> fresnelScaleOrOne(const RefPtr<ScalarMatParameter>& scale)
{
    return scale.nonNull() ? scale
                           : RefPtr<ScalarMatParameter>(new ConstantScalarMatParameter(1.0f));
}

// Narrower lobes than R = 0.07 are not resolved by the tables (nor by single precision near the
// peak), so they act as 0.07; R = 1 is the widest lobe.
inline float clampRoughness(float r)
{
    return r >= 0.07f ? std::min(r, 1.0f) : 0.07f; // a NaN reads as the narrowest lobe
}

// A Fresnel scale outside [0, 1] acts as the nearest end; a NaN as 0.
inline float clampFresnelScale(float fs)
{
    return fs > 0.0f ? std::min(fs, 1.0f) : 0.0f;
}

// The tables' coordinate of an index of refraction: 1 for index 1, falling to 0 for indices of
// about 100 and above.
inline float iorCoordinate(float ior)
{
    return std::min(1.0f, std::max(0.0f, (std::sqrt(1.0f / ior) - 0.1f) * 1.1111112f));
}

// The lobe at one clamped roughness R.
struct CoatLobe
{
    float R;
    float alpha;          // R^3
    float alpha2;         // R^6
    float h_n_average;    // P(1, R)
    float av_spec_albedo; // A(R, z)
};

inline CoatLobe makeCoatLobe(float roughness, float ior_z)
{
    CoatLobe lobe;
    lobe.R = clampRoughness(roughness);
    lobe.alpha = lobe.R * lobe.R * lobe.R;
    lobe.alpha2 = lobe.alpha * lobe.alpha;
    lobe.h_n_average = evalTable64x64A(1.0f, lobe.R);
    lobe.av_spec_albedo = evalTable32x32(lobe.R, ior_z);
    return lobe;
}

// A roughness parameter with its lobe computed once when the parameter is constant.
class CoatRoughness
{
public:
    CoatRoughness(const RefPtr<ScalarMatParameter>& param_, float ior_z_)
        : param(param_), ior_z(ior_z_), is_constant(param_->isConstant())
    {
        if (is_constant)
            constant = makeCoatLobe(param->getConstantValue(), ior_z);
    }

    CoatLobe at(ThreadContext& thread_context, const FullHitInfo& hit) const
    {
        return is_constant ? constant : makeCoatLobe(param->evaluate(thread_context, hit), ior_z);
    }

    RefPtr<ScalarMatParameter> param;
    float ior_z;
    bool is_constant;
    CoatLobe constant{};
};

// E at cosine mu, and at two cosines in one look-up. Cosines below 0 count as 0.
inline float coatAlbedo(const CoatLobe& lobe, float ior_z, float mu)
{
    return evalTable32x32x16(1.0f - std::sqrt(std::max(0.0f, mu)), lobe.R, ior_z);
}

inline void coatAlbedos(const CoatLobe& lobe, float ior_z, float mu_a, float mu_b, float& e_a,
                        float& e_b)
{
    const float u[2] = {1.0f - std::sqrt(std::max(0.0f, mu_a)),
                        1.0f - std::sqrt(std::max(0.0f, mu_b))};
    float e[2];
    evalTable32x32x16Vec(u, lobe.R, ior_z, e);
    e_a = e[0];
    e_b = e[1];
}

// The coat's specular term without its Fresnel factor, h_n_average D(h) cos_h / (4 P(mu_a)
// P(mu_b)), from dc = D(h) cos_h; values below 1e-30 are 0.
inline float coatSpecular(const CoatLobe& lobe, float dc, float mu_a, float mu_b)
{
    const float mu[2] = {mu_a, mu_b};
    float p[2];
    evalTable64x64AVec(mu, lobe.R, p);
    const float lobe_value = lobe.h_n_average * dc / (4.0f * p[0] * p[1]);
    return lobe_value >= 1e-30f ? lobe_value : 0.0f;
}

// The density of the reflected direction when the half vector is drawn from the normals visible
// from a view of cosine mu: 0.5 D / (sqrt((1 - alpha2) mu^2 + alpha2) + mu), for mu > 0.
inline float visibleReflectionDensity(float d, float mu, float alpha2)
{
    return mu > 0.0f ? 0.5f * d / (std::sqrt((1.0f - alpha2) * mu * mu + alpha2) + mu) : 0.0f;
}

// The most normals the coat's reflection sampling tries before it gives up.
const int kMaxCoatNormals = 1001;

// Reflects v about microfacet normals drawn about n with density D cos (ggxSampleNormal) until the
// reflection lies above the surface. Returns the number of normals drawn, or 0 when all
// kMaxCoatNormals reflections fell below. h_out is the normal, dc_out its density D cos.
// Single precision: h_out is the normalised sum of v and the reflection.
inline int sampleCoatReflection(SampleSource& samples, const Vec4f& v, const Vec4f& n, float alpha2,
                                Vec4f& e_out, Vec4f& h_out, float& dc_out)
{
    using namespace matmaths;
    const Vec4f t = tangentFor(n);
    const Vec4f b = cross3(n, t);
    for (int drawn = 1; drawn <= kMaxCoatNormals; ++drawn)
    {
        const Vec2f u = samples.next2D();
        h_out = ggxSampleNormal(u.x, u.y, t, b, n, alpha2, dc_out);
        e_out = (2.0f * dot3(v, h_out)) * h_out - v;
        if (dot3(n, e_out) > 0.0f)
        {
            // The half vector and its density as evaluateBSDF forms them from the directions,
            // so that both report the same density to the last bits.
            h_out = normalise3(e_out + v);
            float denominator;
            dc_out = ggxDTimesCos(dot3(n, h_out), alpha2, denominator);
            return drawn;
        }
    }
    return 0;
}

// The shading factor of a direction w: its shading cosine over its geometric one, the shading
// cosine held to 5 times the cosine with the normal before bump mapping; 0 when not positive.
inline float shadingFactor(const Vec4f& w, const Vec4f& n, const Vec4f& n_unbumped,
                           const Vec4f& n_geometric)
{
    using namespace matmaths;
    const float s =
        std::min(dot3(w, n), 5.0f * dot3(w, n_unbumped)) / std::fabs(dot3(w, n_geometric));
    return s > 0.0f ? s : 0.0f; // 0 / 0 too
}

// Turns the shading normal n and the normal before bump mapping nq to the side of the surface
// (told by the geometric normal ng) that w lies on, unless n already faces it.
inline void turnToSideOf(const Vec4f& w, const Vec4f& ng, Vec4f& n, Vec4f& nq)
{
    using namespace matmaths;
    if (!(dot3(n, ng) * dot3(w, ng) > 0.0f))
    {
        n = -n;
        nq = -nq;
    }
}

// The shading factor of direction w with the hit's shading normals turned to w's side of the
// surface, as the layered materials' evaluateBSDF turns them.
inline float sideShadingFactor(const Vec4f& w, const FullHitInfo& hit)
{
    Vec4f n = hit.shading_normal, nq = hit.pre_bump_shading_normal;
    turnToSideOf(w, hit.geometric_normal, n, nq);
    return shadingFactor(w, n, nq, hit.geometric_normal);
}

// All values and densities 0: what evaluateBSDF reports where no light passes.
inline void clearResults(EvalBSDFResults& results)
{
    results.bsdfs = SpectralVector(0.0f);
    results.p_a_given_b = 0.0f;
    results.p_b_given_a = 0.0f;
}

// Whether the layered materials ask their base materials to recompute the shading normal for
// their own maps: only where the hit has an object to recompute it from.
inline bool recomputeForBase(const FullHitInfo& hit)
{
    return hit.object != nullptr;
}

} // namespace glossy
