/*
 * Implements a sphere as geometry with a single sub-element and material index 0. A surface point
 * is described by two angles, phi around the z axis and theta down from it, which serve as hit
 * coordinates and as texture coordinates alike. Position, normal and derivatives are all
 * recomputed from these angles, so sampling must store angles that lead back to the sampled point.
 */
#include "renderer/geometry/RaySphere.h"

namespace
{

// dir(phi, theta) = (cos phi sin theta, sin phi sin theta, cos theta, 0)
Vec4f dirFromAngles(float phi, float theta)
{
    // The result has unit length for any angles. At theta = 0 it is (0, 0, 1) whatever phi is; phi
    // = 0 with theta = pi/2 gives (1, 0, 0).
    const float sin_theta = std::sin(theta);
    return Vec4f(std::cos(phi) * sin_theta, std::sin(phi) * sin_theta, std::cos(theta), 0.f);
}

Vec4f scaled(const Vec4f& v, float s)
{
    return Vec4f(_mm_mul_ps(v.v, _mm_set1_ps(s)));
}

} // namespace

// The derived values are computed from the double radius and rounded to float once each. The area
// factor is 4 pi. The radius must not be zero, as its reciprocal is stored.
RaySphere::RaySphere(const Vec4f& centre_, double radius_)
    : Geometry(/*sub_elements_curved=*/true, /*is_camera=*/false), centre(centre_),
      radius((float)radius_), radius_squared((float)(radius_ * radius_)),
      recip_radius((float)(1.0 / radius_)),
      surface_area((float)(12.566370614359172 * radius_ * radius_))
{
    // _mm_set_ps takes the highest lane first, so the 0 lands in w and both box corners keep the
    // centre's w.
    const __m128 extent = _mm_set_ps(0.f, radius, radius, radius);
    aabbox = AABBox(Vec4f(_mm_sub_ps(centre.v, extent)), Vec4f(_mm_add_ps(centre.v, extent)));
}

RaySphere::~RaySphere() {}

// Reports the nearer crossing before the farther one. From inside the sphere the near distance is
// negative and only the far one is kept.
void RaySphere::getAllHits(const Ray& ray, ThreadContext&,
                           std::vector<DistanceHitInfo>& hits_out) const
{
    hits_out.clear();
    float t_near, t_far;
    if (!intersect(ray, t_near, t_far))
        return;
    // The threshold scales with the sphere, 2e-4 for a radius of 2, and keeps a ray that starts on
    // the surface from hitting its own starting point.
    const float eps = radius * 1e-4f;
    if (t_near >= eps)
        hits_out.push_back(DistanceHitInfo(hitInfoAt(ray, t_near), t_near));
    if (t_far >= eps)
        hits_out.push_back(DistanceHitInfo(hitInfoAt(ray, t_far), t_far));
}

// As with mesh triangles, the normal's length is the area of the sub-element, here the whole
// sphere.
Vec4f RaySphere::getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                               unsigned int& mat_index_out) const
{
    mat_index_out = 0;
    return scaled(dirFromAngles(hitinfo.sub_elem_coords.x, hitinfo.sub_elem_coords.y),
                  surface_area);
}

// The coordinates are the angles in radians, not values scaled to 0 to 1, and are the same for
// every set index.
Vec2f RaySphere::getTexCoords(const HitInfo& hitinfo, unsigned int) const
{
    return hitinfo.sub_elem_coords;
}

Vec2f RaySphere::getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int,
                                          Matrix2f& duv_dalphabeta_out) const
{
    // The texture coordinates are the hit coordinates themselves, so their derivatives form the
    // identity.
    duv_dalphabeta_out = Matrix2f::identity();
    return hitinfo.sub_elem_coords;
}

void RaySphere::getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out,
                                    float& pos_os_abs_error_out, Vec4f& N_g_os_out) const
{
    N_g_os_out = dirFromAngles(hitinfo.sub_elem_coords.x, hitinfo.sub_elem_coords.y);
    pos_os_out = Vec4f(_mm_add_ps(centre.v, _mm_mul_ps(_mm_set1_ps(radius), N_g_os_out.v)));
    pos_os_out.x[3] = 1.f;
    // Five float epsilons times the sum of the absolute coordinates: at (1, 2, 2) that is 25
    // epsilon, about 3e-6.
    pos_os_abs_error_out =
        (std::fabs(pos_os_out.x[0]) + std::fabs(pos_os_out.x[1]) + std::fabs(pos_os_out.x[2])) *
        5.f * 1.1920929e-7f;
}

void RaySphere::getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                              Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                              Vec4f& pos_os_out, float& pos_os_abs_error_out, Vec2f& uv_0_out) const
{
    getPosAndGeomNormal(hitinfo, pos_os_out, pos_os_abs_error_out, N_g_os_out);
    pre_bump_Ns_os_unnormed_out = N_g_os_out;
    mat_index_out = 0;
    uv_0_out = hitinfo.sub_elem_coords;
}

void RaySphere::getPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                 Vec4f& dp_dbeta_out) const
{
    getIntrinsicCoordsPartialDerivs(hitinfo, dp_dalpha_out, dp_dbeta_out);
}

// Differentiates centre + radius * dir(phi, theta). The phi derivative has length radius *
// sin(theta) and vanishes at the poles; the theta derivative has length radius throughout.
void RaySphere::getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                                Vec4f& dp_dbeta_out) const
{
    const float phi = hitinfo.sub_elem_coords.x;
    const float theta = hitinfo.sub_elem_coords.y;
    const float sin_phi = std::sin(phi), cos_phi = std::cos(phi);
    const float sin_theta = std::sin(theta), cos_theta = std::cos(theta);
    dp_dalpha_out = scaled(Vec4f(-sin_phi * sin_theta, cos_phi * sin_theta, 0.f, 0.f), radius);
    dp_dbeta_out = scaled(Vec4f(cos_phi * cos_theta, sin_phi * cos_theta, -sin_theta, 0.f), radius);
}

void RaySphere::getSubElementSurfaceAreas(const Matrix4f&, std::vector<float>& areas_out) const
{
    areas_out.resize(1);
    areas_out[0] = 12.566371f * radius * radius;
}

// Uniform by area, because equal steps in z cut bands of equal area from a sphere. Samples (0.25,
// 0.5) give phi = pi/2, z = 0 and rho = 1, so n is (0, 1, 0). samples.y must lie in 0 to 1, or the
// square root gets a negative argument.
void RaySphere::sampleSubElement(unsigned int, const Vec2f& samples, Vec4f& pos_out, Vec4f& N_g_out,
                                 HitInfo& hitinfo_out, unsigned int& mat_index_out,
                                 Vec2f& uv_0_out) const
{
    const float phi = 6.2831855f * samples.x;
    const float z = 1.f - 2.f * samples.y;
    const float rho = std::sqrt(1.f - z * z);
    const Vec4f n(rho * std::cos(phi), rho * std::sin(phi), z, 0.f);
    N_g_out = scaled(n, surface_area);
    pos_out = Vec4f(_mm_add_ps(centre.v, _mm_mul_ps(_mm_set1_ps(radius), n.v)));
    pos_out.x[3] = 1.f;
    // acos recovers theta from z, so evaluating the hit later gives this same point up to
    // rounding.
    const Vec2f coords(phi, std::acos(z));
    hitinfo_out = HitInfo(coords, 0);
    mat_index_out = 0;
    uv_0_out = coords;
}
