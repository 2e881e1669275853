#pragma once

#include "renderer/geometry/Geometry.h"

// The rectangle from (0, 0, 0) to (width, height, 0) in the z = 0 plane, the receiver quad of the
// render settings. One sub-element (0); its intrinsic coordinates (x / width, y / height) are
// also its texture coordinates. Its normals are unit length, not scaled by the area.
class RectangleGeom : public Geometry
{
public:
    RectangleGeom(float width, float height);
    ~RectangleGeom() override;

    std::string getName() const override { return "RectangleGeom"; }
    AABBox getAABBox() const override { return aabbox; }

    // Hits at distances in [ray.min_t, max_t], edges included. The rectangle has no epsilon of
    // its own.
    inline double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                           double max_t) const override;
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
    // The area of the rectangle after to_parent (applied to its edge directions).
    void getSubElementSurfaceAreas(const Matrix4f& to_parent,
                                   std::vector<float>& areas_out) const override;
    // The rectangle is never sampled as an emitter.
    void sampleSubElement(unsigned int, const Vec2f&, Vec4f&, Vec4f&, HitInfo&, unsigned int&,
                          Vec2f&) const override
    {
    }
    float getMeanCurvature(const HitInfo&) const override { return 0.f; }
    bool isPlanar(Vec4f& normal_out) const override
    {
        normal_out = Vec4f(0.f, 0.f, 1.f, 0.f);
        return true;
    }

private:
    // The plane crossing as a hit at distance t_out, tested against min_t only; the caller
    // applies max_t. A NaN anywhere fails.
    inline bool crossing(const Ray& ray, float& t_out, HitInfo& hitinfo_out) const;

    AABBox aabbox;
    float width;
    float height;
};

bool RectangleGeom::crossing(const Ray& ray, float& t_out, HitInfo& hitinfo_out) const
{
    const float t = ray.origin.x[2] / -ray.unit_dir.x[2];
    if (!((double)ray.min_t <= (double)t))
        return false;
    const float px = ray.origin.x[0] + t * ray.unit_dir.x[0];
    const float py = ray.origin.x[1] + t * ray.unit_dir.x[1];
    if (!(px >= 0.f && px <= width && py >= 0.f && py <= height))
        return false;
    t_out = t;
    hitinfo_out = HitInfo(Vec2f(px / width, py / height), 0);
    return true;
}

double RectangleGeom::traceRay(const Ray& ray, ThreadContext&, HitInfo& hitinfo_out,
                               double max_t) const
{
    float t;
    HitInfo hit;
    if (!crossing(ray, t, hit) || !((double)t <= max_t))
        return -1.0;
    hitinfo_out = hit;
    return t;
}
