/*
 * Fills a mesh with vertices, UVs, triangles and quads, either element by element or in one go
 * from a scene description's mesh. The UV set count has to be settled first, because it is the
 * stride of the uvs array, and vertices have to exist before the triangles that use them, because
 * each triangle stores a value computed from its corner positions. Degenerate triangles are
 * dropped on the way in, so a triangle's index here can be lower than in the source. Normals, quad
 * splitting and the tree are left to later steps, which rely on vertex_normals_given and on the
 * indices having been checked here.
 */
#include "renderer/geometry/RayMesh.h"

#include "renderer/geometry/Vec3fMath.h"
#include "api/scene/Mesh.h"
#include "foundation/Exception.h"

#include <cmath>
#include <cstring>
#include <string>

namespace
{

// Infinity or NaN: all exponent bits set.
inline float finiteOrZero(float x)
{
    // Testing the bits still works under compiler settings that assume NaN and infinity never
    // occur. For example, 1.0 is 0x3F800000, whose masked bits differ from 0x7F800000, so it is
    // kept.
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return (bits & 0x7F800000u) == 0x7F800000u ? 0.f : x;
}

std::string tooManyUVSetsMessage(uint32_t n)
{
    return "Too many UV sets: " + std::to_string(n) + ", max is " +
           std::to_string(RayMesh::MAX_NUM_UV_SETS);
}

} // namespace

// The mesh starts empty, with no UV sets and no tree. bounding_radius, planar and plane_normal
// hold placeholders until build has run.
RayMesh::RayMesh(const std::string& name_, bool normal_smoothing_, uint32_t max_num_subdivisions_,
                 bool subdivision_smoothing_, bool view_dependent_subdivision_,
                 double subdivide_pixel_threshold_, double subdivide_curvature_threshold_,
                 double displacement_error_threshold_)
    : Geometry(/*sub_elements_curved=*/false, /*is_camera=*/false), name(name_), tree(nullptr),
      normal_smoothing(normal_smoothing_), bounding_radius(0.f), num_uv_sets(0),
      max_num_subdivisions(max_num_subdivisions_), num_smoothings(0),
      subdivide_pixel_threshold(subdivide_pixel_threshold_),
      subdivide_curvature_threshold(subdivide_curvature_threshold_),
      subdivision_smoothing(subdivision_smoothing_), subdivided(false), vertex_normals_given(false),
      view_dependent_subdivision(view_dependent_subdivision_),
      displacement_error_threshold(displacement_error_threshold_), planar(false),
      plane_normal(0.f, 0.f, 0.f, 0.f)
{
}

RayMesh::~RayMesh()
{
    // Still null if build never succeeded, in which case delete does nothing.
    delete tree;
}

// The count only grows. Raising it once UVs are stored changes where every index points, since
// pair i of set s sits at i * num_uv_sets + s, so call this before the first addUVs.
void RayMesh::setMaxNumTexcoordSets(uint32_t n)
{
    if (n > MAX_NUM_UV_SETS)
        throw Vestra::Exception(tooManyUVSetsMessage(n));
    if (n > num_uv_sets)
        num_uv_sets = n;
}

void RayMesh::addVertex(const Vec3f& pos, const Vec3f& normal)
{
    vertices.push_back(RayMeshVertex(pos, normal));
    vertex_normals_given = true;
}

// Pushes exactly num_uv_sets pairs to keep the stride intact. With two sets and a one-element
// vector it stores that element and (0, 0); elements beyond the set count are ignored.
void RayMesh::addUVs(const std::vector<Vec2f>& uv_set_pairs)
{
    for (uint32_t s = 0; s < num_uv_sets; ++s)
        uvs.push_back(s < uv_set_pairs.size() ? uv_set_pairs[s] : Vec2f(0.f, 0.f));
}

float RayMesh::addTriangle(const uint32_t vertex_indices_[3], const uint32_t uv_indices_[3],
                           uint32_t material_index, bool use_shading_normals)
{
    // Checked in debug builds only, so callers must pass valid indices. The UV indices are not
    // checked at all.
    assert(vertex_indices_[0] < vertices.size() && vertex_indices_[1] < vertices.size() &&
           vertex_indices_[2] < vertices.size());
    const float cross_len =
        v3::crossMagnitude(vertices[vertex_indices_[0]].pos, vertices[vertex_indices_[1]].pos,
                           vertices[vertex_indices_[2]].pos);
    // The cross product's length is twice the area. Legs of 3 and 4 at a right angle give 12, so
    // the area tested is 6 and the stored inverse is 1/12.
    const float half_cross = 0.5f * cross_len;
    if (isDegenerateArea(half_cross))
        return half_cross;

    RayMeshTriangle tri;
    for (int k = 0; k < 3; ++k)
    {
        tri.vertex_indices[k] = vertex_indices_[k];
        tri.uv_indices[k] = uv_indices_[k];
    }
    tri.inv_cross_magnitude = 1.f / cross_len;
    // The low bit carries the shading-normal flag: material 3 with shading normals is stored as 7,
    // and 7 >> 1 gives 3 back.
    tri.tri_mat_index = material_index * 2 + (use_shading_normals ? 1 : 0);
    triangles.push_back(tri);
    return tri.inv_cross_magnitude;
}

// Replaces the vertices and UVs but appends the triangles and quads, whose indices are checked
// against the source's own counts. It therefore suits a mesh that is still empty.
void RayMesh::fromVestraMesh(const Vestra::Mesh& mesh)
{
    const uint32_t N = mesh.num_uv_mappings;
    if (N > MAX_NUM_UV_SETS)
        throw Vestra::Exception(tooManyUVSetsMessage(N));
    setMaxNumTexcoordSets(N);

    // Normals are taken only as one per vertex; any other count (a mesh mixing vertices with
    // and without normals) is read as no normals, which are then computed.
    const size_t num_verts = mesh.verts.size();
    const bool have_normals = num_verts > 0 && mesh.normals.size() == num_verts;
    vertices.resize(num_verts);
    RayMeshVertex* const v = vertices.data();
    const Vec3f* const src_pos = mesh.verts.data();
    if (have_normals)
    {
        const Vec3f* const src_normal = mesh.normals.data();
        for (size_t i = 0; i < num_verts; ++i)
        {
            v[i].pos = src_pos[i];
            v[i].normal = src_normal[i];
        }
    }
    else
    {
        for (size_t i = 0; i < num_verts; ++i)
        {
            v[i].pos = src_pos[i];
            // A defined value until computeShadingNormals fills in the real one.
            v[i].normal = Vec3f(0.f, 0.f, 0.f);
        }
    }
    vertex_normals_given = have_normals;

    const size_t num_pairs = mesh.uv_pairs.size();
    uvs.resize(num_pairs);
    if (N != 0)
    {
        const Vec2f* const src = mesh.uv_pairs.data();
        if (mesh.uv_layout == 0)
        {
            // uvs.data() may be null when there are no pairs, and memcpy must not be given a null
            // pointer even for zero bytes.
            if (num_pairs > 0)
                std::memcpy(uvs.data(), src, num_pairs * sizeof(Vec2f));
        }
        else if (mesh.uv_layout == 1 && N <= num_pairs)
        {
            // Here the source stores one whole set after another, while uvs keeps the sets of an
            // index side by side. With N = 2 and 6 pairs, n is 3, and the first pair of set 1
            // moves from src[3] to uvs[1].
            const size_t n = num_pairs / N;
            for (size_t j = 0; j < N; ++j)
                for (size_t k = 0; k < n; ++k)
                    uvs[k * N + j] = src[j * n + k];
        }
    }
    // One NaN or infinite coordinate would otherwise spread to every point interpolated from it.
    for (Vec2f& uv : uvs)
    {
        uv.x = finiteOrZero(uv.x);
        uv.y = finiteOrZero(uv.y);
    }

    // Rounding down excludes an incomplete last group: 7 pairs in 2 sets allow indices 0 to 2, so
    // the highest pair read is 5.
    const size_t num_valid_uv_indices = num_uv_sets == 0 ? 0 : num_pairs / num_uv_sets;

    const size_t num_api_tris = mesh.triangles.size();
    triangles.reserve(triangles.size() + num_api_tris);
    const Vestra::Triangle* const api_tris = mesh.triangles.data();
    for (size_t t = 0; t < num_api_tris; ++t)
    {
        const Vestra::Triangle& src = api_tris[t];
        // Must come before the positions are read below. A bad index throws even if the triangle
        // would have been dropped as degenerate.
        for (int k = 0; k < 3; ++k)
            if (src.vertex_indices[k] >= num_verts)
                throw Vestra::Exception("Triangle vertex index is out of bounds.  (vertex index=" +
                                        std::to_string(src.vertex_indices[k]) +
                                        ", num verts: " + std::to_string(num_verts) + ")");
        // Without UV sets the UV indices mean nothing and are copied unchecked.
        if (num_uv_sets != 0)
            for (int k = 0; k < 3; ++k)
                if (src.uv_indices[k] >= num_valid_uv_indices)
                    throw Vestra::Exception("Triangle uv index is out of bounds.  (uv index=" +
                                            std::to_string(src.uv_indices[k]) + ")");

        const float cross_len =
            v3::crossMagnitude(v[src.vertex_indices[0]].pos, v[src.vertex_indices[1]].pos,
                               v[src.vertex_indices[2]].pos);
        if (isDegenerateArea(0.5f * cross_len))
            continue;
        RayMeshTriangle tri;
        for (int k = 0; k < 3; ++k)
        {
            tri.vertex_indices[k] = src.vertex_indices[k];
            tri.uv_indices[k] = src.uv_indices[k];
        }
        tri.inv_cross_magnitude = 1.f / cross_len;
        tri.tri_mat_index = src.mat_index * 2 + (normal_smoothing ? 1 : 0);
        triangles.push_back(tri);
    }

    const size_t num_api_quads = mesh.quads.size();
    quads.reserve(quads.size() + num_api_quads);
    for (size_t q = 0; q < num_api_quads; ++q)
    {
        const Vestra::Quad& src = mesh.quads[q];
        for (int k = 0; k < 4; ++k)
            if (src.vertex_indices[k] >= num_verts)
                throw Vestra::Exception("Quad vertex index is out of bounds.  (vertex index=" +
                                        std::to_string(src.vertex_indices[k]) + ")");
        if (num_uv_sets != 0)
            for (int k = 0; k < 4; ++k)
                if (src.uv_indices[k] >= num_valid_uv_indices)
                    throw Vestra::Exception("Quad uv index is out of bounds.  (uv index=" +
                                            std::to_string(src.uv_indices[k]) + ")");
        // Quads get no area test here; degenerate halves are left out when convertQuadsToTriangles
        // splits them.
        RayMeshQuad quad;
        for (int k = 0; k < 4; ++k)
        {
            quad.vertex_indices[k] = src.vertex_indices[k];
            quad.uv_indices[k] = src.uv_indices[k];
        }
        quad.mat_index = src.mat_index * 2 + (normal_smoothing ? 1 : 0);
        quads.push_back(quad);
    }
}
