/*
 * Brings a loaded mesh into the triangles-only form that the hit queries read. Vertex normals and
 * curvature come first, then refinement with displacement or displacement alone, then the inverse
 * cross magnitudes and the splitting of the remaining quads. A flag records that this is done, so
 * objects sharing the mesh do not refine or displace it again. Each call also reports whether the
 * finished triangles reach behind the section planes it was given.
 */
#include "renderer/geometry/RayMesh.h"

#include "renderer/geometry/DU.h"
#include "renderer/geometry/Vec3fMath.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

// The one-time preparation of a mesh before its build.

bool RayMesh::subdivideAndDisplace(TaskManager& task_manager, const RefPtr<Material>* materials,
                                   size_t num_materials, const Matrix4f& object_to_camera,
                                   const std::vector<Planef>& clip_planes, double pixel_size,
                                   const std::vector<Planef>& section_planes,
                                   PrintOutput& print_output, bool verbose,
                                   ShouldCancelCallback* cancel_query)
{
    if (subdivided)
    {
        // Another object sharing the mesh came first. A view-dependent refinement fits one
        // view only, so it cannot serve a second object.
        if (view_dependent_subdivision && max_num_subdivisions != 0)
            throw GeometryExcep("Tried to do a view-dependent subdivision on instanced mesh '" +
                                name + "'.");
        // The geometry is kept, but the planes belong to this call, so the test is made afresh.
        return reachesBehindPlanes(section_planes);
    }

    // Runs even if the file supplied normals, because it also fills in the curvature H; the flag
    // only keeps the supplied normals from being overwritten.
    computeShadingNormals(task_manager, /*compute_normals=*/!vertex_normals_given, print_output,
                          verbose);

    if (max_num_subdivisions != 0)
    {
        if (verbose)
            print_output.print("Subdividing and displacing mesh '" + name +
                               "', (max num subdivisions = " +
                               std::to_string(max_num_subdivisions) + ") ...");
        // Scene files can ask for any count; a level count beyond the int32 range could not be
        // reached anyway, as the driver stops when a level's indices would overflow.
        const int32_t max_int = std::numeric_limits<int32_t>::max();
        DU::DUOptions options;
        options.object_to_camera = object_to_camera;
        options.view_dependent_subdivision = view_dependent_subdivision;
        options.pixel_size = pixel_size;
        options.subdivide_pixel_threshold = subdivide_pixel_threshold;
        options.subdivide_curvature_threshold = subdivide_curvature_threshold;
        options.displacement_error_threshold = displacement_error_threshold;
        // The clamp has to come before the cast: 4000000000 becomes 2147483647 here, where a bare
        // cast would give a negative count.
        options.max_num_subdivisions = (int32_t)std::min<uint32_t>(max_num_subdivisions, max_int);
        options.subdivision_smoothing = subdivision_smoothing;
        options.num_smoothings = (int32_t)std::min<uint32_t>(num_smoothings, max_int);
        options.clip_planes = clip_planes;
        try
        {
            // On true the quads are dropped, so that convertQuadsToTriangles does not add them to
            // the refined triangles. On false they stay and are split below.
            if (DU::subdivideAndDisplace(name, task_manager, print_output, materials,
                                         num_materials, triangles, quads, vertices, uvs,
                                         num_uv_sets, options, normal_smoothing ? 1 : 0,
                                         cancel_query))
                quads.clear();
        }
        catch (const Vestra::Exception& e)
        {
            // Gives the caller the same exception type as the instancing error above, with the
            // message kept.
            throw GeometryExcep(e.what());
        }
        if (verbose)
            print_output.print("\tDone.");
    }
    else
    {
        // Without subdivision, vertices move only if some material displaces; otherwise both the
        // displacement and the second normal pass are skipped.
        bool any_displacing = false;
        for (size_t i = 0; i < num_materials; ++i)
            any_displacing = any_displacing || DU::displacingMaterial(materials, num_materials,
                                                                      (uint32_t)i) != nullptr;
        if (any_displacing)
        {
            DU::displace(task_manager, materials, num_materials, triangles, quads, vertices, uvs,
                         num_uv_sets);
            // The earlier normals and H describe the surface before it moved. Normals from the
            // file are replaced too, as they no longer fit.
            computeShadingNormals(task_manager, /*compute_normals=*/true, print_output, verbose);
        }
    }

    // Has to follow the last step that moves vertices, since each value depends on its triangle's
    // corner positions.
    recomputeInvCrossMagnitudes();
    convertQuadsToTriangles();
    // Set at the end, so an exception thrown above leaves the mesh unmarked.
    subdivided = true;

    return reachesBehindPlanes(section_planes);
}

// Stores 1 / |(p1 - p0) x (p2 - p0)|, the factor by which getPosAndGeomNormal scales its normal to
// unit length. A right triangle with both legs 2 has a cross product of length 4 and gets 0.25.
void RayMesh::recomputeInvCrossMagnitudes()
{
    RayMeshTriangle* const tris = triangles.data();
    const size_t num_tris = triangles.size();
    for (size_t t = 0; t < num_tris; ++t)
        tris[t].inv_cross_magnitude =
            1.f / v3::crossMagnitude(pos((uint32_t)t, 0), pos((uint32_t)t, 1), pos((uint32_t)t, 2));
}

// Splits each quad along the diagonal from corner 0 to corner 2, keeping the winding: corners 10,
// 11, 12, 13 become (10, 11, 12) and (10, 12, 13).
void RayMesh::convertQuadsToTriangles()
{
    const size_t num_quads = quads.size();
    triangles.reserve(triangles.size() + 2 * num_quads);
    for (size_t q = 0; q < num_quads; ++q)
    {
        // The low bit of mat_index is a flag and the rest the material index, which addTriangle
        // takes separately: 7 means material 3 with the flag set.
        const RayMeshQuad& quad = quads[q];
        const uint32_t* v = quad.vertex_indices;
        const uint32_t* uv = quad.uv_indices;
        const uint32_t first_v[3] = {v[0], v[1], v[2]}, first_uv[3] = {uv[0], uv[1], uv[2]};
        const uint32_t second_v[3] = {v[0], v[2], v[3]}, second_uv[3] = {uv[0], uv[2], uv[3]};
        // A degenerate half (a triangle stored as a quad with a repeated corner, or a quad
        // folded onto a line) is left out as addTriangle leaves out degenerate triangles.
        addTriangle(first_v, first_uv, quad.mat_index >> 1, (quad.mat_index & 1) != 0);
        addTriangle(second_v, second_uv, quad.mat_index >> 1, (quad.mat_index & 1) != 0);
    }
    // The quads now exist as triangles, and keeping them would count their surface twice.
    quads.clear();
}

// Testing corners is enough, because a triangle lies within their convex hull. One corner strictly
// behind any one plane decides it, while a corner exactly on a plane does not count. Quads are not
// looked at, so they must have been converted first.
bool RayMesh::reachesBehindPlanes(const std::vector<Planef>& planes) const
{
    if (planes.empty())
        return false;
    const size_t num_tris = triangles.size();
    for (size_t t = 0; t < num_tris; ++t)
        for (int k = 0; k < 3; ++k)
        {
            const Vec3f& p = pos((uint32_t)t, k);
            for (const Planef& plane : planes)
                if (plane.signedDistance(p) < 0.f)
                    return true;
        }
    return false;
}
