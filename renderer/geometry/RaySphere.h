#pragma once

#include "renderer/base/FastTrig.h"
#include "renderer/geometry/Geometry.h"

#include <cmath>
#include <smmintrin.h>

// The analytic sphere. One sub-element (0); its intrinsic coordinates, which are also its texture
// coordinates, are the spherical angles alpha = phi = atan2(y, x) in (-pi, pi] and
// beta = theta = acos(z / r) in [0, pi] of the point relative to the centre.
class RaySphere : public Geometry
{
public:
    RaySphere(const Vec4f& centre, double radius);
    ~RaySphere() override;

    std::string getName() const override { return "RaySphere"; }
    AABBox getAABBox() const override { return aabbox; }

    // Ignores the ray's min_t: a ray leaving the surface skips roots below 50 float epsilons of
    // the radius, and a ray starting on the surface (within its coordinates' rounding) finds
    // only the far side, going inwards.
    inline double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                           double max_t) const override;
    // Both roots not below 1e-4 of the radius, with no upper bound.
    void getAllHits(const Ray& ray, ThreadContext& thread_context,
                    std::vector<DistanceHitInfo>& hits_out) const override;

    Vec4f getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                        unsigned int& mat_index_out) const override;
    Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const override;
    Vec2f getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                   Matrix2f& duv_dalphabeta_out) const override;
    unsigned int getNumTexCoordSets() const override { return 1; }
    void getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out, float& pos_os_abs_error_out,
                             Vec4f& N_g_os_out) const override;
    void getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                       Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                       Vec4f& pos_os_out, float& pos_os_abs_error_out,
                       Vec2f& uv_0_out) const override;
    void getPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                          Vec4f& dp_dbeta_out) const override;
    void getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                         Vec4f& dp_dbeta_out) const override;
    unsigned int getMaterialIndexForTri(unsigned int) const override { return 0; }
    // In object space: the matrix is not applied.
    void getSubElementSurfaceAreas(const Matrix4f& to_parent,
                                   std::vector<float>& areas_out) const override;
    // Sampled phi lies in [0, 2pi), so a sampled point's alpha may differ by 2pi from the alpha
    // a ray hit at the same point reports.
    void sampleSubElement(unsigned int sub_elem_index, const Vec2f& samples, Vec4f& pos_out,
                          Vec4f& N_g_out, HitInfo& hitinfo_out, unsigned int& mat_index_out,
                          Vec2f& uv_0_out) const override;
    float getMeanCurvature(const HitInfo&) const override { return -recip_radius; }
    bool isPlanar(Vec4f&) const override { return false; }

    const Vec4f& getCentre() const { return centre; }
    float getRadius() const { return radius; }
    float getSurfaceArea() const { return surface_area; }

private:
    // The roots t_near <= t_far of the ray against the sphere; false when the line misses.
    inline bool intersect(const Ray& ray, float& t_near_out, float& t_far_out) const;
    inline HitInfo hitInfoAt(const Ray& ray, float t) const;

    AABBox aabbox;
    Vec4f centre;
    float radius;
    float radius_squared;
    float recip_radius;
    float surface_area;
};

inline static float raySphereDot4(__m128 a, __m128 b)
{
    return _mm_cvtss_f32(_mm_dp_ps(a, b, 0xF1));
}

bool RaySphere::intersect(const Ray& ray, float& t_near_out, float& t_far_out) const
{
    const __m128 d = ray.unit_dir.v;
    const __m128 v = _mm_sub_ps(centre.v, ray.origin.v);
    const float b = raySphereDot4(v, d);
    // The squared distance of the centre from the line, taken from the foot point rather than
    // as |v|^2 - b^2, which cancels badly for distant rays.
    const __m128 foot_to_centre = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(b), d), v);
    const float s = raySphereDot4(foot_to_centre, foot_to_centre);
    const float disc = radius_squared - s;
    if (disc < 0)
        return false;
    const float q = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(disc))); // disc >= 0: no errno path
    t_near_out = b - q;
    t_far_out = b + q;
    return true;
}

HitInfo RaySphere::hitInfoAt(const Ray& ray, float t) const
{
    const __m128 p =
        _mm_sub_ps(_mm_add_ps(ray.origin.v, _mm_mul_ps(_mm_set1_ps(t), ray.unit_dir.v)), centre.v);
    const Vec4f pv(p);
    // The polar angle from the distance to the axis and the height together: the arc cosine of
    // the height alone loses half its digits near the poles (an angle off by sqrt(eps) puts the
    // point a third of a millimetre per metre of radius off the ray).
    const float rho = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(pv.x[0] * pv.x[0] + pv.x[1] * pv.x[1])));
    // Both angles in one four-lane arc tangent (each lane fastAtan2's bits): one division and one
    // polynomial, and no branch on the quadrant.
    const __m128 angles =
        fastAtan2x4(_mm_setr_ps(pv.x[1], rho, 0.f, 0.f), _mm_setr_ps(pv.x[0], pv.x[2], 0.f, 0.f));
    return HitInfo(Vec2f(_mm_cvtss_f32(angles),
                         _mm_cvtss_f32(_mm_shuffle_ps(angles, angles, _MM_SHUFFLE(1, 1, 1, 1)))),
                   0);
}

double RaySphere::traceRay(const Ray& ray, ThreadContext&, HitInfo& hitinfo_out, double max_t) const
{
    float t_near, t_far;
    if (!intersect(ray, t_near, t_far))
        return -1.0;
    const float eps = (radius * 1.1920929e-7f) * 50.f;
    // A ray that leaves the surface has one root at its own origin, which the origin's rounding
    // can move ahead of it: by about (that error) x radius / (half the chord), so far more than
    // eps for a ray entering at a grazing angle. An origin within its coordinates' rounding of
    // the surface is on it: the root there is the origin itself, and only an inward ray has
    // another hit, the far one.
    {
        const __m128 v = _mm_sub_ps(centre.v, ray.origin.v);
        const Vec4f o(ray.origin.v), c(centre.v);
        float extent = radius;
        for (int i = 0; i < 3; ++i)
            extent = std::max(extent, std::max(std::fabs(o.x[i]), std::fabs(c.x[i])));
        const float delta = extent * (8.f * 1.1920929e-7f);
        const float level = raySphereDot4(v, v) - radius_squared;
        if (std::fabs(level) <= delta * (2.f * radius + delta))
        {
            const float b = raySphereDot4(v, ray.unit_dir.v);
            if (!(b > 0.f) || !(t_far >= eps) || (double)t_far > max_t)
                return -1.0;
            hitinfo_out = hitInfoAt(ray, t_far);
            return t_far;
        }
    }
    float t;
    if (t_near >= eps && (double)t_near <= max_t)
        t = t_near;
    else if (t_far >= eps && (double)t_far <= max_t)
        t = t_far;
    else
        return -1.0;
    hitinfo_out = hitInfoAt(ray, t);
    return t;
}
