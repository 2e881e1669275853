#include "renderer/geometry/RayMesh.h"

#include <cmath>

// The per-hit queries over the mesh arrays. (alpha, beta) are the barycentric weights of a
// triangle's second and third vertex.

namespace
{

inline Vec4f dirOf(float x, float y, float z)
{
    return Vec4f(x, y, z, 0.f);
}

inline Vec3f sub(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.x - b.x, a.y - b.y, a.z - b.z);
}

inline Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline float l1(const Vec3f& p)
{
    return std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z);
}

} // namespace

AABBox RayMesh::getAABBox() const
{
    if (tree)
        return tree->getAABBox();
    if (vertices.empty())
        return AABBox(Vec4f(0.f, 0.f, 0.f, 1.f), Vec4f(0.f, 0.f, 0.f, 1.f));
    AABBox box = AABBox::emptyAABBox();
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        const Vec3f& p = vertices[i].pos;
        box.enlargeToHoldPoint(Vec4f(p.x, p.y, p.z, 1.f));
    }
    return box;
}

double RayMesh::traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                         double max_t) const
{
    if (!tree)
        return -1.0;
    return tree->traceRay(ray, thread_context, hitinfo_out, max_t);
}

void RayMesh::getAllHits(const Ray& ray, ThreadContext& thread_context,
                         std::vector<DistanceHitInfo>& hits_out) const
{
    if (!tree)
    {
        hits_out.clear();
        return;
    }
    tree->getAllHits(ray, thread_context, hits_out);
}

Vec4f RayMesh::getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                             unsigned int& mat_index_out) const
{
    const uint32_t t = hitinfo.sub_elem_index;
    const Vec3f c = cross(sub(pos(t, 1), pos(t, 0)), sub(pos(t, 2), pos(t, 0)));
    mat_index_out = triangles[t].getMatIndex();
    return dirOf(0.5f * c.x, 0.5f * c.y, 0.5f * c.z);
}

Vec2f RayMesh::getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const
{
    if (texcoord_set >= num_uv_sets)
        return Vec2f(0.f, 0.f);
    const uint32_t t = hitinfo.sub_elem_index;
    const float a = hitinfo.sub_elem_coords.x, b = hitinfo.sub_elem_coords.y;
    const float w0 = 1.f - a - b;
    const Vec2f& uv0 = uv(t, 0, texcoord_set);
    const Vec2f& uv1 = uv(t, 1, texcoord_set);
    const Vec2f& uv2 = uv(t, 2, texcoord_set);
    return Vec2f(w0 * uv0.x + a * uv1.x + b * uv2.x, w0 * uv0.y + a * uv1.y + b * uv2.y);
}

Vec2f RayMesh::getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                        Matrix2f& duv_dalphabeta_out) const
{
    if (texcoord_set >= num_uv_sets)
    {
        duv_dalphabeta_out = Matrix2f::identity();
        return Vec2f(0.f, 0.f);
    }
    const uint32_t t = hitinfo.sub_elem_index;
    const Vec2f& uv0 = uv(t, 0, texcoord_set);
    const Vec2f& uv1 = uv(t, 1, texcoord_set);
    const Vec2f& uv2 = uv(t, 2, texcoord_set);
    duv_dalphabeta_out = Matrix2f(uv1.x - uv0.x, uv2.x - uv0.x, uv1.y - uv0.y, uv2.y - uv0.y);
    return getTexCoords(hitinfo, texcoord_set);
}

void RayMesh::getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out,
                                  float& pos_os_abs_error_out, Vec4f& N_g_os_out) const
{
    const uint32_t t = hitinfo.sub_elem_index;
    const float a = hitinfo.sub_elem_coords.x, b = hitinfo.sub_elem_coords.y;
    const float w0 = 1.f - a - b;
    const Vec3f& p0 = pos(t, 0);
    const Vec3f& p1 = pos(t, 1);
    const Vec3f& p2 = pos(t, 2);
    pos_os_out = Vec4f(w0 * p0.x + a * p1.x + b * p2.x, w0 * p0.y + a * p1.y + b * p2.y,
                       w0 * p0.z + a * p1.z + b * p2.z, 1.f);
    const Vec3f c = cross(sub(p1, p0), sub(p2, p0));
    const float s = triangles[t].inv_cross_magnitude;
    N_g_os_out = dirOf(c.x * s, c.y * s, c.z * s);
    pos_os_abs_error_out =
        (((a + b) * 5.f + 3.f) * l1(p0) + (a * l1(p1) + b * l1(p2)) * 4.f) * 1.1920929e-7f;
}

void RayMesh::getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                            Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                            Vec4f& pos_os_out, float& pos_os_abs_error_out, Vec2f& uv_0_out) const
{
    getPosAndGeomNormal(hitinfo, pos_os_out, pos_os_abs_error_out, N_g_os_out);
    const uint32_t t = hitinfo.sub_elem_index;
    const RayMeshTriangle& tri = triangles[t];
    mat_index_out = tri.getMatIndex();
    if (tri.usesShadingNormals())
    {
        const float a = hitinfo.sub_elem_coords.x, b = hitinfo.sub_elem_coords.y;
        const float w0 = 1.f - a - b;
        const Vec3f& n0 = vertices[tri.vertex_indices[0]].normal;
        const Vec3f& n1 = vertices[tri.vertex_indices[1]].normal;
        const Vec3f& n2 = vertices[tri.vertex_indices[2]].normal;
        pre_bump_Ns_os_unnormed_out =
            dirOf(w0 * n0.x + a * n1.x + b * n2.x, w0 * n0.y + a * n1.y + b * n2.y,
                  w0 * n0.z + a * n1.z + b * n2.z);
    }
    else
        pre_bump_Ns_os_unnormed_out = N_g_os_out;
    uv_0_out = num_uv_sets > 0 ? getTexCoords(hitinfo, 0) : Vec2f(0.f, 0.f);
}

void RayMesh::getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                              Vec4f& dp_dbeta_out) const
{
    const uint32_t t = hitinfo.sub_elem_index;
    const Vec3f e1 = sub(pos(t, 1), pos(t, 0));
    const Vec3f e2 = sub(pos(t, 2), pos(t, 0));
    dp_dalpha_out = dirOf(e1.x, e1.y, e1.z);
    dp_dbeta_out = dirOf(e2.x, e2.y, e2.z);
}

float RayMesh::getMeanCurvature(const HitInfo& hitinfo) const
{
    const uint32_t t = hitinfo.sub_elem_index;
    const RayMeshTriangle& tri = triangles[t];
    const float a = hitinfo.sub_elem_coords.x, b = hitinfo.sub_elem_coords.y;
    return (1.f - a - b) * vertices[tri.vertex_indices[0]].H +
           a * vertices[tri.vertex_indices[1]].H + b * vertices[tri.vertex_indices[2]].H;
}

// Area sampling and the area tables come with the mesh's sampling code.
void RayMesh::getSubElementSurfaceAreas(const Matrix4f&, std::vector<float>& areas_out) const
{
    areas_out.assign(triangles.size(), 0.f);
}

void RayMesh::sampleSubElement(unsigned int, const Vec2f&, Vec4f&, Vec4f&, HitInfo&, unsigned int&,
                               Vec2f&) const
{
}
