/*
 * Answers questions about a hit on the mesh: its position, normals, texture coordinates, curvature
 * and material, and samples points on the surface. Ray tests go to the tree, and the rest read the
 * triangle, vertex and UV arrays directly. A hit carries a triangle index and two barycentric
 * weights, from which the weight of the first corner follows as 1 - alpha - beta. The unit normals
 * rely on the inverse cross magnitude stored in each triangle, so those must be up to date with
 * the vertex positions before a hit is evaluated.
 */
#include "renderer/geometry/RayMesh.h"

#include "renderer/geometry/Vec3fMath.h"

#include <cmath>

// The per-hit queries over the mesh arrays. (alpha, beta) are the barycentric weights of a
// triangle's second and third vertex.

namespace
{

// The fourth lane of 0 marks a direction, where the positions below get 1, so that a 4 x 4
// transform's translation does not act on it.
inline Vec4f dirOf(float x, float y, float z)
{
    return Vec4f(x, y, z, 0.f);
}

} // namespace

// Takes the tree's box once there is a tree; before that it goes through all vertices, including
// those that no triangle uses.
AABBox RayMesh::getAABBox() const
{
    if (tree)
        return tree->getAABBox();
    // A mesh without vertices gets a box of the single point at the origin instead of the empty
    // box that the loop starts from.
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
    // Without a tree there is nothing to test, and the negative result cannot be mistaken for a
    // distance along the ray.
    if (!tree)
        return -1.0;
    return tree->traceRay(ray, thread_context, hitinfo_out, max_t);
}

void RayMesh::getAllHits(const Ray& ray, ThreadContext& thread_context,
                         std::vector<DistanceHitInfo>& hits_out) const
{
    if (!tree)
    {
        // The caller's vector may still hold the hits of an earlier ray.
        hits_out.clear();
        return;
    }
    tree->getAllHits(ray, thread_context, hits_out);
}

// The normal is not of unit length: half the cross product of two edges has the triangle's
// object-space area as its length. For corners (0,0,0), (2,0,0) and (0,2,0) the cross product is
// (0,0,4) and the result (0,0,2), the area being 2.
Vec4f RayMesh::getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                             unsigned int& mat_index_out) const
{
    const uint32_t t = hitinfo.sub_elem_index;
    const Vec3f c = v3::cross(v3::sub(pos(t, 1), pos(t, 0)), v3::sub(pos(t, 2), pos(t, 0)));
    mat_index_out = triangles[t].getMatIndex();
    return dirOf(0.5f * c.x, 0.5f * c.y, 0.5f * c.z);
}

Vec2f RayMesh::getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const
{
    // Also covers a mesh with no UV sets, whose triangles have no UV entries to read.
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

// With uv = uv0 + alpha (uv1 - uv0) + beta (uv2 - uv0), the derivatives are differences of corner
// UVs and constant over the triangle. They are passed in the order du/dalpha, du/dbeta, dv/dalpha,
// dv/dbeta.
Vec2f RayMesh::getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                        Matrix2f& duv_dalphabeta_out) const
{
    if (texcoord_set >= num_uv_sets)
    {
        // The identity can still be inverted by a caller, which a zero matrix could not.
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

// The lanes compute what the per-component expressions w0 p0 + a p1 + b p2, (p1 - p0) x
// (p2 - p0) and |x| + |y| + |z| compute, operation for operation, so the results are the same
// bits.
void RayMesh::getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out,
                                  float& pos_os_abs_error_out, Vec4f& N_g_os_out) const
{
    const RayMeshTriangle& tri = triangles[hitinfo.sub_elem_index];
    const float a = hitinfo.sub_elem_coords.x, b = hitinfo.sub_elem_coords.y;
    const float w0 = 1.f - a - b;
    // A vertex's position is followed by its normal, so four floats from it stay inside the
    // vertex; the fourth lane is never used.
    const __m128 p0 = _mm_loadu_ps(&vertices[tri.vertex_indices[0]].pos.x);
    const __m128 p1 = _mm_loadu_ps(&vertices[tri.vertex_indices[1]].pos.x);
    const __m128 p2 = _mm_loadu_ps(&vertices[tri.vertex_indices[2]].pos.x);
    const __m128 p =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(w0), p0), _mm_mul_ps(_mm_set1_ps(a), p1)),
                   _mm_mul_ps(_mm_set1_ps(b), p2));
    // Mask 8 replaces lane 3 only. That lane holds a blend of the normals' x components, loaded
    // along with the positions, and must become 1 for a point.
    pos_os_out = Vec4f(_mm_blend_ps(p, _mm_set1_ps(1.f), 8));
    const __m128 c = cross3Lanes(_mm_sub_ps(p1, p0), _mm_sub_ps(p2, p0));
    // The stored reciprocal brings the cross product to unit length without a square root per hit.
    // It is right only if the corners have not moved since it was computed.
    N_g_os_out = Vec4f(
        _mm_blend_ps(_mm_mul_ps(c, _mm_set1_ps(tri.inv_cross_magnitude)), _mm_setzero_ps(), 8));

    // |x|, |y|, |z| of the three corners as columns, then each corner's sum in its own lane.
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 a0 = _mm_and_ps(p0, abs_mask), a1 = _mm_and_ps(p1, abs_mask),
                 a2 = _mm_and_ps(p2, abs_mask);
    const __m128 lo01 = _mm_unpacklo_ps(a0, a1);                         // x0 x1 y0 y1
    const __m128 hi01 = _mm_unpackhi_ps(a0, a1);                         // z0 z1 . .
    const __m128 xs = _mm_movelh_ps(lo01, a2);                           // x0 x1 x2 y2
    const __m128 ys = _mm_shuffle_ps(lo01, a2, _MM_SHUFFLE(3, 1, 3, 2)); // y0 y1 y2 .
    const __m128 zs = _mm_shuffle_ps(hi01, a2, _MM_SHUFFLE(3, 2, 1, 0)); // z0 z1 z2 .
    alignas(16) float l[4];
    // l[0] to l[2] are the corner sums; l[3] adds up leftovers of the shuffles and is not read.
    _mm_store_ps(l, _mm_add_ps(_mm_add_ps(xs, ys), zs));
    // A bound on the rounding error of the position, in units of the float epsilon 2^-23. The
    // factor of l[0] grows from 3 at the first corner to 8 on the opposite edge, although w0 is 0
    // there, because the rounding error of w0 itself still multiplies p0. At the first corner with
    // l[0] = 10 the bound is 30 epsilon, about 3.6e-6.
    pos_os_abs_error_out =
        (((a + b) * 5.f + 3.f) * l[0] + (a * l[1] + b * l[2]) * 4.f) * 1.1920929e-7f;
}

// Gathers in one call what shading needs; the position, its error and the unit geometric normal
// come from getPosAndGeomNormal.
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
        // Left unnormalised: between corners whose normals differ, the blend is shorter than 1.
        pre_bump_Ns_os_unnormed_out =
            dirOf(w0 * n0.x + a * n1.x + b * n2.x, w0 * n0.y + a * n1.y + b * n2.y,
                  w0 * n0.z + a * n1.z + b * n2.z);
    }
    else
        pre_bump_Ns_os_unnormed_out = N_g_os_out;
    uv_0_out = num_uv_sets > 0 ? getTexCoords(hitinfo, 0) : Vec2f(0.f, 0.f);
}

// As p = p0 + alpha (p1 - p0) + beta (p2 - p0), the derivatives are simply the two edges from the
// first corner, the same at every point of the triangle.
void RayMesh::getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                              Vec4f& dp_dbeta_out) const
{
    const uint32_t t = hitinfo.sub_elem_index;
    const Vec3f e1 = v3::sub(pos(t, 1), pos(t, 0));
    const Vec3f e2 = v3::sub(pos(t, 2), pos(t, 0));
    dp_dalpha_out = dirOf(e1.x, e1.y, e1.z);
    dp_dbeta_out = dirOf(e2.x, e2.y, e2.z);
}

// Blends the per-vertex estimates that computeShadingNormals stores in H.
float RayMesh::getMeanCurvature(const HitInfo& hitinfo) const
{
    const uint32_t t = hitinfo.sub_elem_index;
    const RayMeshTriangle& tri = triangles[t];
    const float a = hitinfo.sub_elem_coords.x, b = hitinfo.sub_elem_coords.y;
    return (1.f - a - b) * vertices[tri.vertex_indices[0]].H +
           a * vertices[tri.vertex_indices[1]].H + b * vertices[tri.vertex_indices[2]].H;
}

// Areas are measured on transformed edges because no single factor fits a non-uniform scale:
// stretching x by 2 doubles a triangle in the xy plane but leaves one in the yz plane unchanged.
void RayMesh::getSubElementSurfaceAreas(const Matrix4f& to_parent,
                                        std::vector<float>& areas_out) const
{
    // The edges are directions: only the upper 3 x 3 block acts on them.
    float m[3][3];
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            m[r][c] = to_parent.elem(r, c);
    auto transformed = [&m](const Vec3f& d)
    {
        return Vec3f(m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z,
                     m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
                     m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z);
    };

    const size_t num_tris = triangles.size();
    areas_out.resize(num_tris);
    for (size_t t = 0; t < num_tris; ++t)
    {
        const Vec3f e1 = transformed(v3::sub(pos((uint32_t)t, 1), pos((uint32_t)t, 0)));
        const Vec3f e2 = transformed(v3::sub(pos((uint32_t)t, 2), pos((uint32_t)t, 0)));
        areas_out[t] = 0.5f * v3::length(v3::cross(e1, e2));
    }
}

// Maps a point of the unit square to the triangle. Samples (0.25, 0.5) give r = 0.5, alpha = beta
// = 0.25 and a weight of 0.5 for the first corner. samples.x must not be negative because of the
// square root.
void RayMesh::sampleSubElement(unsigned int sub_elem_index, const Vec2f& samples, Vec4f& pos_out,
                               Vec4f& N_g_out, HitInfo& hitinfo_out, unsigned int& mat_index_out,
                               Vec2f& uv_0_out) const
{
    const uint32_t t = sub_elem_index;
    // Uniform by area: the square root folds the unit square onto the triangle.
    const float r = std::sqrt(samples.x);
    const float alpha = (1.f - samples.y) * r;
    const float beta = samples.y * r;
    hitinfo_out = HitInfo(Vec2f(alpha, beta), t);

    // Lane by lane the operations of the per-component expressions, as in getPosAndGeomNormal.
    const RayMeshTriangle& tri = triangles[t];
    const __m128 p0 = _mm_loadu_ps(&vertices[tri.vertex_indices[0]].pos.x);
    const __m128 p1 = _mm_loadu_ps(&vertices[tri.vertex_indices[1]].pos.x);
    const __m128 p2 = _mm_loadu_ps(&vertices[tri.vertex_indices[2]].pos.x);
    const __m128 c = cross3Lanes(_mm_sub_ps(p1, p0), _mm_sub_ps(p2, p0));
    // Scaled as in getGeometricNormalAndMatIndex, so its length is the triangle's area.
    N_g_out = Vec4f(_mm_mul_ps(_mm_set1_ps(0.5f), c));
    // alpha + beta is r, so this is 1 - alpha - beta with a single rounding.
    const float w0 = 1.f - r;
    const __m128 p =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(w0), p0), _mm_mul_ps(_mm_set1_ps(alpha), p1)),
                   _mm_mul_ps(_mm_set1_ps(beta), p2));
    pos_out = Vec4f(_mm_blend_ps(p, _mm_set1_ps(1.f), 8));
    mat_index_out = tri.getMatIndex();
    // Reads the weights back from hitinfo_out, which therefore has to be set first.
    uv_0_out = num_uv_sets > 0 ? getTexCoords(hitinfo_out, 0) : Vec2f(0.f, 0.f);
}

// Uses samples.x twice: its whole part after scaling picks the triangle, each being equally likely
// whatever its area, and the remainder is the first sample within it. With 4 triangles and
// samples.x = 0.6, x is 2.4, so triangle 2 is sampled with 0.4. A mesh without triangles leaves
// out untouched.
void RayMesh::sampleSurface(const Vec2f& samples, SurfaceSample& out) const
{
    const uint32_t num_tris = (uint32_t)triangles.size();
    if (num_tris == 0)
        return;
    const float x = samples.x * (float)num_tris;
    // Clamped as a float first: s0 = 1 gives x = T, and a NaN must not reach the conversion.
    const float last = (float)(num_tris - 1);
    // Both comparisons are false for a NaN, which thus selects triangle 0.
    const uint32_t t = x >= last ? num_tris - 1 : (x > 0.f ? (uint32_t)x : 0u);
    unsigned int mat_index;
    Vec2f uv_0;
    sampleSubElement(t, Vec2f(x - (float)t, samples.y), out.pos, out.N_g, out.hitinfo, mat_index,
                     uv_0);
}
