/*
 * Answers hit, shading and area queries for a flat rectangle, working from the two fractions of
 * width and height that each hit stores in sub_elem_coords. Positions are rebuilt by scaling those
 * fractions, and texture coordinates are the fractions themselves. Normals and derivatives are the
 * same at every point, so the methods returning only these ignore the hit.
 */
#include "renderer/geometry/RectangleGeom.h"

#include <cmath>

// The box has zero thickness in z, and its min corner is the origin, so it is well ordered only
// for sizes that are not negative.
RectangleGeom::RectangleGeom(float width_, float height_)
    : Geometry(/*sub_elements_curved=*/false, /*is_camera=*/false),
      aabbox(Vec4f(0.f, 0.f, 0.f, 1.f), Vec4f(width_, height_, 0.f, 1.f)), width(width_),
      height(height_)
{
}

RectangleGeom::~RectangleGeom() {}

void RectangleGeom::getAllHits(const Ray& ray, ThreadContext&,
                               std::vector<DistanceHitInfo>& hits_out) const
{
    hits_out.clear();
    float t;
    HitInfo hit;
    // The list ends with at most one entry; crossing has applied ray.min_t, and no upper bound is
    // applied.
    if (crossing(ray, t, hit))
        hits_out.push_back(DistanceHitInfo(hit, t));
}

Vec4f RectangleGeom::getGeometricNormalAndMatIndex(const HitInfo&,
                                                   unsigned int& mat_index_out) const
{
    mat_index_out = 0;
    return Vec4f(0.f, 0.f, 1.f, 0.f);
}

Vec2f RectangleGeom::getTexCoords(const HitInfo& hitinfo, unsigned int) const
{
    return hitinfo.sub_elem_coords;
}

Vec2f RectangleGeom::getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int,
                                              Matrix2f& duv_dalphabeta_out) const
{
    duv_dalphabeta_out = Matrix2f::identity();
    return hitinfo.sub_elem_coords;
}

void RectangleGeom::getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out,
                                        float& pos_os_abs_error_out, Vec4f& N_g_os_out) const
{
    pos_os_out =
        Vec4f(hitinfo.sub_elem_coords.x * width, hitinfo.sub_elem_coords.y * height, 0.f, 1.f);
    // Ten float epsilons of |x| + |y|: at (3, 1) about 4.8e-6, at the origin corner 0.
    pos_os_abs_error_out =
        (std::fabs(pos_os_out.x[0]) + std::fabs(pos_os_out.x[1])) * 10.f * 1.1920929e-7f;
    N_g_os_out = Vec4f(0.f, 0.f, 1.f, 0.f);
}

void RectangleGeom::getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                                  Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                                  Vec4f& pos_os_out, float& pos_os_abs_error_out,
                                  Vec2f& uv_0_out) const
{
    getPosAndGeomNormal(hitinfo, pos_os_out, pos_os_abs_error_out, N_g_os_out);
    // Must follow the call above, which sets N_g_os_out.
    pre_bump_Ns_os_unnormed_out = N_g_os_out;
    mat_index_out = 0;
    uv_0_out = hitinfo.sub_elem_coords;
}

void RectangleGeom::getPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                     Vec4f& dp_dbeta_out) const
{
    getIntrinsicCoordsPartialDerivs(hitinfo, dp_dalpha_out, dp_dbeta_out);
}

void RectangleGeom::getIntrinsicCoordsPartialDerivs(const HitInfo&, Vec4f& dp_dalpha_out,
                                                    Vec4f& dp_dbeta_out) const
{
    // Alpha runs from 0 to 1 across the width, so the derivative is the whole edge, not a unit
    // vector.
    dp_dalpha_out = Vec4f(width, 0.f, 0.f, 0.f);
    dp_dbeta_out = Vec4f(0.f, height, 0.f, 0.f);
}

void RectangleGeom::getSubElementSurfaceAreas(const Matrix4f& to_parent,
                                              std::vector<float>& areas_out) const
{
    // Directions: only the upper 3x3 block acts.
    float a[3], b[3];
    for (unsigned int r = 0; r < 3; ++r)
    {
        a[r] = to_parent.elem(r, 0) * width;
        b[r] = to_parent.elem(r, 1) * height;
    }
    const float cx = a[1] * b[2] - a[2] * b[1];
    const float cy = a[2] * b[0] - a[0] * b[2];
    const float cz = a[0] * b[1] - a[1] * b[0];
    areas_out.resize(1);
    // The cross product's length also holds under shear: a 2 by 3 rectangle with x doubled gives a
    // = (4, 0, 0), b = (0, 3, 0) and area 12.
    areas_out[0] = std::sqrt(cx * cx + cy * cy + cz * cz);
}
