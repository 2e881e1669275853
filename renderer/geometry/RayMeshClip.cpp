#include "renderer/geometry/RayMesh.h"

#include "renderer/geometry/Vec3fMath.h"

// Clipping a copy of a mesh by section planes, triangle by triangle.

namespace
{

class MeshClipper
{
public:
    explicit MeshClipper(RayMesh& mesh_) : mesh(mesh_) {}

    // Appends the parts of the n triangles with n . p - d >= 0 to the mesh's triangles, in
    // their order. in must not point into the mesh's own triangles.
    void clip(const RayMeshTriangle* in, size_t n, const Planef& plane)
    {
        mesh.triangles.reserve(mesh.triangles.size() + n);
        for (size_t i = 0; i < n; ++i)
            clipTriangle(in[i], plane);
    }

    // Replaces the mesh's triangles by their parts on the kept side of the plane.
    void clipInPlace(const Planef& plane)
    {
        input.clear();
        input.swap(mesh.triangles);
        clip(input.data(), input.size(), plane);
    }

private:
    void clipTriangle(const RayMeshTriangle& tri, const Planef& plane)
    {
        float s[3];
        for (int k = 0; k < 3; ++k)
            s[k] = plane.signedDistance(mesh.vertices[tri.vertex_indices[k]].pos);

        if (s[0] >= 0.f && s[1] >= 0.f && s[2] >= 0.f)
        {
            mesh.triangles.push_back(tri);
            return;
        }
        if (s[0] <= 0.f && s[1] <= 0.f && s[2] <= 0.f)
            return;

        // Some vertex is strictly in front and some strictly behind. a is the vertex alone on
        // its side; b and c follow it round the triangle.
        int a;
        if (s[0] * s[1] <= 0.f)
            a = s[0] * s[2] <= 0.f ? 0 : (s[2] * s[1] <= 0.f ? 1 : 2);
        else
            a = 2;
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        const float s_a = s[a], s_b = s[b], s_c = s[c];

        if (s_a == 0.f)
        {
            // a lies on the plane and b and c on opposite sides: the part kept is a, the kept
            // one of b and c, and the point where the edge b-c crosses the plane, which takes
            // the place of the dropped vertex so that the winding stays.
            const float t = std::fabs(s_b / (s_b - s_c));
            uint32_t z_uv;
            const uint32_t z = newVertex(tri, b, c, t, z_uv);
            if (s_b > 0.f)
                emit(tri, tri.vertex_indices[a], tri.vertex_indices[b], z, tri.uv_indices[a],
                     tri.uv_indices[b], z_uv);
            else
                emit(tri, tri.vertex_indices[a], z, tri.vertex_indices[c], tri.uv_indices[a], z_uv,
                     tri.uv_indices[c]);
            return;
        }

        uint32_t x_uv, y_uv;
        const uint32_t x = newVertex(tri, a, b, std::fabs(s_a / (s_a - s_b)), x_uv);
        const uint32_t y = newVertex(tri, a, c, std::fabs(s_a / (s_a - s_c)), y_uv);
        const uint32_t* v = tri.vertex_indices;
        const uint32_t* uv = tri.uv_indices;
        if (s_a > 0.f)
            emit(tri, v[a], x, y, uv[a], x_uv, y_uv);
        else
        {
            emit(tri, x, v[b], y, x_uv, uv[b], y_uv);
            emit(tri, y, v[b], v[c], y_uv, uv[b], uv[c]);
        }
    }

    // Appends the point (1 - t) V_from + t V_to of the triangle's corners from and to, with
    // interpolated normal (not renormalised), H and UVs of every set; returns its vertex index
    // and sets its UV index.
    uint32_t newVertex(const RayMeshTriangle& tri, int from, int to, float t,
                       uint32_t& uv_index_out)
    {
        const RayMeshVertex& v0 = mesh.vertices[tri.vertex_indices[from]];
        const RayMeshVertex& v1 = mesh.vertices[tri.vertex_indices[to]];
        RayMeshVertex nv;
        nv.pos = v3::lerp(v0.pos, v1.pos, t);
        nv.normal = v3::lerp(v0.normal, v1.normal, t);
        nv.H = (1.f - t) * v0.H + t * v1.H;
        mesh.vertices.push_back(nv);

        const uint32_t num_sets = mesh.num_uv_sets;
        if (num_sets == 0)
        {
            uv_index_out = 0;
        }
        else
        {
            uv_index_out = (uint32_t)(mesh.uvs.size() / num_sets);
            const size_t uv0 = (size_t)tri.uv_indices[from] * num_sets;
            const size_t uv1 = (size_t)tri.uv_indices[to] * num_sets;
            for (uint32_t set = 0; set < num_sets; ++set)
            {
                // Copies: push_back may move the array that the references would point into.
                const Vec2f a = mesh.uvs[uv0 + set], b = mesh.uvs[uv1 + set];
                mesh.uvs.push_back(Vec2f((1.f - t) * a.x + t * b.x, (1.f - t) * a.y + t * b.y));
            }
        }
        return (uint32_t)mesh.vertices.size() - 1;
    }

    // Appends a piece of tri unless it is degenerate: slivers arise where a vertex lies on the
    // plane, and would carry an infinite inv_cross_magnitude.
    void emit(const RayMeshTriangle& tri, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t uv0,
              uint32_t uv1, uint32_t uv2)
    {
        const uint32_t v[3] = {v0, v1, v2}, uv[3] = {uv0, uv1, uv2};
        mesh.addTriangle(v, uv, tri.tri_mat_index >> 1, (tri.tri_mat_index & 1) != 0);
    }

    RayMesh& mesh;
    AlignedArray<RayMeshTriangle, 32> input;
};

} // namespace

RefPtr<RayMesh> RayMesh::clipAgainstPlanes(const RayMesh& source, const std::vector<Planef>& planes)
{
    RefPtr<RayMesh> copy(
        new RayMesh(source.name, source.normal_smoothing, source.max_num_subdivisions,
                    source.subdivision_smoothing, source.view_dependent_subdivision,
                    source.subdivide_pixel_threshold, source.subdivide_curvature_threshold,
                    source.displacement_error_threshold));
    // Room for the vertices of the cuts, counted on the source triangles (pieces made by one
    // plane may need a few more from the next), so that the arrays are not copied again as
    // they grow.
    size_t num_cut = 0;
    for (const Planef& plane : planes)
        for (size_t t = 0; t < source.triangles.size(); ++t)
        {
            const RayMeshTriangle& tri = source.triangles[t];
            const float s0 = plane.signedDistance(source.vertices[tri.vertex_indices[0]].pos);
            const float s1 = plane.signedDistance(source.vertices[tri.vertex_indices[1]].pos);
            const float s2 = plane.signedDistance(source.vertices[tri.vertex_indices[2]].pos);
            const bool in_front = s0 > 0.f || s1 > 0.f || s2 > 0.f;
            const bool behind = s0 < 0.f || s1 < 0.f || s2 < 0.f;
            num_cut += in_front && behind;
        }
    copy->num_uv_sets = source.num_uv_sets;
    copy->uvs.reserve(source.uvs.size() + 2 * num_cut * source.num_uv_sets);
    copy->uvs = source.uvs;
    copy->vertices.reserve(source.vertices.size() + 2 * num_cut);
    copy->vertices = source.vertices;

    MeshClipper clipper(*copy);
    if (planes.empty())
        copy->triangles = source.triangles;
    else
    {
        // The first plane reads the source's triangles where they are.
        clipper.clip(source.triangles.data(), source.triangles.size(), planes[0]);
        for (size_t i = 1; i < planes.size(); ++i)
            clipper.clipInPlace(planes[i]);
    }

    copy->recomputeInvCrossMagnitudes();
    return copy;
}
