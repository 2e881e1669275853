/*
 * Refines a mesh of triangles and quads level by level, displaces the result and hands it back as
 * triangles. The input becomes one working set of polygons, vertices and UVs; each level reads the
 * a arrays, fills the b arrays and swaps them, so after the swap the a arrays hold the newest
 * level. Adaptive levels displace only a temporary copy to decide what to split; the lasting
 * displacement comes once, after the loop.
 */
#include "renderer/geometry/DU.h"

#include "renderer/base/ShouldCancelCallback.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

// The subdivision driver: the level loop, the final displacement and the hand-back to the mesh.

namespace DU
{

namespace
{

// A level makes at most four quads per polygon and, besides the corners it takes over, a
// centre and four edge points per polygon.
void checkLevelFits(const std::string& mesh_name, int level, size_t num_quads, size_t num_verts,
                    const DUOptions& options)
{
    // Doubles keep the products from wrapping before they are compared. The bounds are worst
    // cases: 1000 polygons over 600 vertices count as 4000 polygons and 600 + 5000 = 5600
    // vertices, however few the level really makes.
    const double max_quads = 4.0 * (double)num_quads;
    const double max_verts = (double)num_verts + 5.0 * (double)num_quads;
    const double limit = (double)options.max_num_elements;
    if (max_quads > limit || max_verts > limit)
        throw GeometryExcep("Subdividing mesh '" + mesh_name + "' at level " +
                            std::to_string(level) + " could make more than " +
                            std::to_string(options.max_num_elements) +
                            " polygons or vertices, more than its indices can hold.");
}

} // namespace

bool subdivideAndDisplace(const std::string& mesh_name, TaskManager& task_manager,
                          PrintOutput& print_output, const RefPtr<Material>* materials,
                          size_t num_materials, AlignedArray<RayMeshTriangle, 32>& triangles,
                          const AlignedArray<RayMeshQuad, 16>& quads,
                          AlignedArray<RayMeshVertex, 32>& vertices, std::vector<Vec2f>& uvs,
                          uint32_t num_uv_sets, const DUOptions& options,
                          uint32_t shading_normal_bit, ShouldCancelCallback* cancel_query)
{
    Timer timer;

    std::vector<DUQuad> quads_a, quads_b;
    std::vector<DUVertex> verts_a, verts_b;
    std::vector<Vec2f> uvs_a, uvs_b;
    buildQuadMesh(triangles, quads, vertices, uvs, num_uv_sets, quads_a, verts_a, uvs_a);

    // Level 0 turns every triangle into quads, so it always runs.
    const int num_levels = std::max<int32_t>(1, options.max_num_subdivisions);
    for (int level = 0; level < num_levels; ++level)
    {
        print_output.print("\tSubdividing '" + mesh_name + "', level " + std::to_string(level) +
                           "...");
        // With smoothing on and num_smoothings 2, levels 0 and 1 smooth and split every polygon;
        // from level 2 on, subdivideLevel chooses adaptively which ones to split.
        const bool smooth = options.subdivision_smoothing && level < options.num_smoothings;
        checkLevelFits(mesh_name, level, quads_a.size(), verts_a.size(), options);
        try
        {
            subdivideLevel(task_manager, materials, num_materials, quads_a, verts_a, uvs_a,
                           num_uv_sets, level, smooth, options, quads_b, verts_b, uvs_b);
        }
        catch (const std::bad_alloc&)
        {
            throw GeometryExcep("Not enough memory to subdivide mesh '" + mesh_name +
                                "' at level " + std::to_string(level) + ".");
        }
        print_output.print("\t\tresulting num vertices: " + std::to_string(verts_b.size()));
        print_output.print("\t\tresulting num quads: " + std::to_string(quads_b.size()));
        print_output.print("\t\tDone.");

        // Polled once per level, so a level under way runs to its end; a null query means no
        // cancelling.
        if (cancel_query && cancel_query->shouldCancel())
            throw Vestra::Exception("Cancelled");

        // A split polygon yields three or four children and a kept one a single copy, so equal
        // counts mean that nothing was split.
        const bool unchanged = quads_b.size() == quads_a.size();
        quads_a.swap(quads_b);
        verts_a.swap(verts_b);
        uvs_a.swap(uvs_b);
        if (unchanged)
        {
            print_output.print("\tNo quads were subdivided, subdivision is finished!");
            break;
        }
    }
    quads_b = std::vector<DUQuad>();
    uvs_b = std::vector<Vec2f>();

    // The previous level's vertex array serves as the output, as verts_a is still needed as input.
    std::vector<DUVertex>& final_verts = verts_b;
    evalDisplacementAndNormals(task_manager, materials, num_materials, quads_a, verts_a, uvs_a,
                               num_uv_sets, /*final=*/true, final_verts);

    // Everything is made before the mesh is touched, so that a failure leaves it as it was.
    AlignedArray<RayMeshTriangle, 32> new_triangles(2 * quads_a.size());
    for (size_t q = 0; q < quads_a.size(); ++q)
    {
        const DUQuad& quad = quads_a[q];
        // Doubling the index leaves the lowest bit free for the flag: material 3 with bit 1 gives
        // 7.
        const uint32_t word = 2 * (uint32_t)quad.material_index + shading_normal_bit;
        const int32_t* v = quad.vertices;
        // Both triangles share the diagonal from corner 0 to corner 2. Corner 3 exists for every
        // polygon here, since level 0 splits them all and children have four corners.
        const int32_t corners[2][3] = {{v[0], v[1], v[2]}, {v[0], v[2], v[3]}};
        for (int t = 0; t < 2; ++t)
        {
            RayMeshTriangle& tri = new_triangles[2 * q + t];
            // UVs are stored per vertex, num_uv_sets pairs each, so one index serves both arrays.
            for (int k = 0; k < 3; ++k)
                tri.vertex_indices[k] = tri.uv_indices[k] = (uint32_t)corners[t][k];
            tri.inv_cross_magnitude = 0.f;
            tri.tri_mat_index = word;
        }
    }
    AlignedArray<RayMeshVertex, 32> new_vertices(final_verts.size());
    for (size_t i = 0; i < final_verts.size(); ++i)
    {
        new_vertices[i].pos = final_verts[i].pos;
        new_vertices[i].normal = final_verts[i].normal;
        new_vertices[i].H = final_verts[i].H;
    }

    triangles.swap(new_triangles);
    vertices.swap(new_vertices);
    uvs.swap(uvs_a);

    print_output.print("Subdivision and displacement took " + timer.elapsedStringNPlaces(5));
    return true;
}

} // namespace DU
