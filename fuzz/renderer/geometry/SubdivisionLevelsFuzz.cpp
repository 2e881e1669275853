// Meshes of arbitrary floats and indices (see FuzzMesh.h) refined by the subdivision driver with
// settings from the input: up to four levels, smoothing, view-dependent refinement with view
// planes, the normal and displacement error tests. The output must index only its own vertices
// and UVs, and nothing may hang.
#include "renderer/geometry/DU.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "fuzz/FuzzBytes.h"
#include "fuzz/renderer/geometry/FuzzMesh.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskManager task_manager(2);
    const RefPtr<Material>* const materials = fuzzMaterials();
    FuzzBytes in{data, size};

    DU::DUOptions options;
    const uint8_t flags = in.byte();
    options.object_to_camera = Matrix4f::identity();
    for (int k = 0; k < 16 && (flags & 1); ++k)
        options.object_to_camera.e[k] = in.f();
    options.view_dependent_subdivision = (flags & 2) != 0;
    options.pixel_size = in.f();
    options.subdivide_pixel_threshold = in.f();
    options.subdivide_curvature_threshold = in.f();
    options.displacement_error_threshold = in.f();
    options.max_num_subdivisions = in.byte() % 5;
    options.subdivision_smoothing = (flags & 4) != 0;
    options.num_smoothings = in.byte() % 4;
    const int num_planes = in.byte() % 4;
    for (int k = 0; k < num_planes; ++k)
    {
        const Vec3f n(in.f(), in.f(), in.f());
        options.clip_planes.push_back(Planef(n, in.f()));
    }
    // Levels quadruple the polygons: keep the work small.
    options.max_num_elements = 20000;

    RayMesh mesh("fuzz", true, 0, true, false, 4.0, 0.0, 0.0);
    readFuzzMesh(in, mesh);
    const size_t num_polygons = mesh.triangles.size() + mesh.quads.size();

    BufferedPrintOutput print;
    try
    {
        DU::subdivideAndDisplace(mesh.name, task_manager, print, materials, 2, mesh.triangles,
                                 mesh.quads, mesh.vertices, mesh.uvs, mesh.num_uv_sets, options,
                                 1, nullptr);
    }
    catch (const GeometryExcep&)
    {
        return 0; // too many elements for the cap above
    }
    if (mesh.uvs.size() != mesh.vertices.size() * mesh.num_uv_sets)
        std::abort();
    if (num_polygons > 0 && mesh.triangles.size() < 2 * num_polygons)
        std::abort();
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            if (mesh.triangles[t].vertex_indices[k] >= mesh.vertices.size() ||
                mesh.triangles[t].uv_indices[k] != mesh.triangles[t].vertex_indices[k])
                std::abort();
    return 0;
}
