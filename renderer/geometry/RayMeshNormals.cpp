#include "renderer/geometry/RayMesh.h"

#include "renderer/geometry/Vec3fMath.h"
#include "foundation/PrintOutput.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Vertex shading normals and the mean curvature estimate.
//
// Polygons are numbered with the triangles first (0 to T - 1) and the quads after them (T to
// T + Q - 1). The adjacency lists, for each vertex in turn, the polygon numbers of the corners
// that use it: triangles in order, then quads in order.

namespace
{

// What the normal tasks share. The polygon task writes poly_normals only, one entry per polygon
// of its range; the vertex task writes the vertices of its range only and reads the normals that
// the polygon run has finished.
struct ShadingNormalsClosure
{
    const uint64_t* adjacency_offsets; // vertex count + 1 entries
    const uint32_t* adjacent_polygons;
    Vec3f* poly_normals;
    RayMeshVertex* vertices;
    const RayMeshTriangle* triangles;
    const RayMeshQuad* quads;
    uint32_t num_triangles;
    bool compute_normals;
};

// A zero or non-finite cross product (a quad whose first three corners are in a line) gives a
// zero normal, which then adds nothing to the sums of its vertices.
Vec3f unitPolygonNormal(const Vec3f& q0, const Vec3f& q1, const Vec3f& q2)
{
    const Vec3f c = v3::cross(v3::sub(q1, q0), v3::sub(q2, q0));
    const float len = v3::length(c);
    if (!(len > 0.f) || !std::isfinite(len))
        return Vec3f(0.f, 0.f, 0.f);
    return Vec3f(c.x / len, c.y / len, c.z / len);
}

class ComputePolyInfoTask : public Vestra::Task
{
public:
    ComputePolyInfoTask(ShadingNormalsClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const ShadingNormalsClosure& c = *closure;
        const RayMeshVertex* const verts = c.vertices;
        for (size_t p = begin; p < end; ++p)
        {
            const uint32_t* vi = p < c.num_triangles ? c.triangles[p].vertex_indices
                                                     : c.quads[p - c.num_triangles].vertex_indices;
            c.poly_normals[p] =
                unitPolygonNormal(verts[vi[0]].pos, verts[vi[1]].pos, verts[vi[2]].pos);
        }
    }

private:
    const ShadingNormalsClosure* closure;
    size_t begin, end;
};

class ComputeVertInfoTask : public Vestra::Task
{
public:
    ComputeVertInfoTask(ShadingNormalsClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const ShadingNormalsClosure& c = *closure;
        RayMeshVertex* const verts = c.vertices;
        for (size_t v = begin; v < end; ++v)
        {
            Vec3f sum_n(0.f, 0.f, 0.f), sum_a(0.f, 0.f, 0.f), sum_c(0.f, 0.f, 0.f);
            for (uint64_t i = c.adjacency_offsets[v]; i < c.adjacency_offsets[v + 1]; ++i)
            {
                const uint32_t p = c.adjacent_polygons[i];
                // The corners after and before v's corner, going round the polygon.
                uint32_t next, prev;
                if (p < c.num_triangles)
                {
                    const uint32_t* vi = c.triangles[p].vertex_indices;
                    const int k = vi[0] == v ? 0 : vi[1] == v ? 1 : 2;
                    next = vi[(k + 1) % 3];
                    prev = vi[(k + 2) % 3];
                }
                else
                {
                    const uint32_t* vi = c.quads[p - c.num_triangles].vertex_indices;
                    const int k = vi[0] == v ? 0 : vi[1] == v ? 1 : vi[2] == v ? 2 : 3;
                    next = vi[(k + 1) % 4];
                    prev = vi[(k + 3) % 4];
                }
                const Vec3f& pa = verts[next].pos;
                const Vec3f& pb = verts[prev].pos;
                const Vec3f& n_t = c.poly_normals[p];
                sum_n = v3::add(sum_n, n_t);
                // Over a closed fan the sum of pa x pb is twice the fan's area vector wherever
                // the origin is; the positions are taken as they are.
                sum_a = v3::add(sum_a, v3::cross(pa, pb));
                // Twice the gradient of the fan's area as v moves.
                sum_c = v3::add(sum_c, v3::cross(n_t, v3::sub(pb, pa)));
            }

            RayMeshVertex& vert = verts[v];
            const float len_n = v3::length(sum_n);
            if (c.compute_normals && len_n > 0.f)
                vert.normal = Vec3f(sum_n.x / len_n, sum_n.y / len_n, sum_n.z / len_n);
            // An unused vertex (or one whose fan has no area) has no curvature to estimate:
            // the formula would divide by zero.
            const float len_a = v3::length(sum_a);
            vert.H =
                len_a > 0.f ? -0.25f * v3::dot(vert.normal, sum_c) / (len_a * (1.f / 6.f)) : 0.f;
        }
    }

private:
    const ShadingNormalsClosure* closure;
    size_t begin, end;
};

} // namespace

void RayMesh::computeShadingNormals(TaskManager& task_manager, bool compute_normals,
                                    PrintOutput& print_output, bool verbose)
{
    if (verbose)
        print_output.print("Computing shading normals for mesh '" + name + "'.");
    Timer timer;

    const size_t num_verts = vertices.size();
    const size_t num_tris = triangles.size();
    const size_t num_quads = quads.size();
    const size_t num_polys = num_tris + num_quads;

    // Adjacency: counts of the corners per vertex, their exclusive prefix sums, and the flat
    // list of polygon numbers, segment by segment.
    std::vector<uint32_t> counts(num_verts, 0);
    for (size_t t = 0; t < num_tris; ++t)
        for (int k = 0; k < 3; ++k)
            counts[triangles[t].vertex_indices[k]]++;
    for (size_t q = 0; q < num_quads; ++q)
        for (int k = 0; k < 4; ++k)
            counts[quads[q].vertex_indices[k]]++;

    std::vector<uint64_t> offsets(num_verts + 1);
    offsets[0] = 0;
    for (size_t v = 0; v < num_verts; ++v)
        offsets[v + 1] = offsets[v] + counts[v];

    // counts becomes the fill position within each segment.
    std::fill(counts.begin(), counts.end(), 0u);
    std::unique_ptr<uint32_t[]> adjacent(new uint32_t[offsets[num_verts]]);
    for (size_t t = 0; t < num_tris; ++t)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t v = triangles[t].vertex_indices[k];
            adjacent[offsets[v] + counts[v]++] = (uint32_t)t;
        }
    for (size_t q = 0; q < num_quads; ++q)
        for (int k = 0; k < 4; ++k)
        {
            const uint32_t v = quads[q].vertex_indices[k];
            adjacent[offsets[v] + counts[v]++] = (uint32_t)(num_tris + q);
        }

    AlignedArray<Vec3f, 64> poly_normals;
    poly_normals.resize(num_polys);

    ShadingNormalsClosure closure;
    closure.adjacency_offsets = offsets.data();
    closure.adjacent_polygons = adjacent.get();
    closure.poly_normals = poly_normals.data();
    closure.vertices = vertices.data();
    closure.triangles = triangles.data();
    closure.quads = quads.data();
    closure.num_triangles = (uint32_t)num_tris;
    closure.compute_normals = compute_normals;

    task_manager.runParallelForTasks<ComputePolyInfoTask>(closure, 0, num_polys);
    task_manager.runParallelForTasks<ComputeVertInfoTask>(closure, 0, num_verts);

    if (verbose)
        print_output.print("\tElapsed: " + timer.elapsedStringNPlaces(3));
}
