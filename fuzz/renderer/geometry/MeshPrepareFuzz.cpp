// Meshes of arbitrary floats and indices (NaN, infinities, repeated corners, points on the
// planes) and section planes of arbitrary floats, through the preparation before a build: the
// shading normals, the quad split and the section-plane test, then the clipped copy. Every
// index must stay inside its array and every triangle kept must have a finite, positive inverse
// cross magnitude.
#include "renderer/geometry/RayMesh.h"
#include "foundation/Matrix4f.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "fuzz/FuzzBytes.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

void check(const RayMesh& mesh)
{
    const size_t num_sets = mesh.num_uv_sets;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
    {
        const RayMeshTriangle& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k)
        {
            if (tri.vertex_indices[k] >= mesh.vertices.size())
                std::abort();
            if (num_sets != 0 && (tri.uv_indices[k] + 1) * num_sets > mesh.uvs.size())
                std::abort();
        }
        if (!(tri.inv_cross_magnitude > 0.f) || !std::isfinite(tri.inv_cross_magnitude))
            std::abort();
    }
    if (!mesh.quads.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskManager task_manager(2);
    FuzzBytes in{data, size};
    const int num_planes = in.byte() % 4;
    const uint32_t num_uv_sets = in.byte() % 3;
    std::vector<Planef> planes;
    for (int i = 0; i < num_planes; ++i)
    {
        const float x = in.f(), y = in.f(), z = in.f();
        planes.push_back(Planef(Vec3f(x, y, z), in.f()));
    }

    RayMesh mesh("fuzz", true, 0, true, true, 4.0, 0.0, 0.0);
    mesh.setMaxNumTexcoordSets(num_uv_sets);
    const uint32_t num_verts = 1 + in.byte() % 32;
    for (uint32_t v = 0; v < num_verts; ++v)
    {
        const float x = in.f(), y = in.f(), z = in.f();
        mesh.vertices.push_back(RayMeshVertex(Vec3f(x, y, z), Vec3f(0, 0, 0)));
        std::vector<Vec2f> uvs;
        for (uint32_t s = 0; s < num_uv_sets; ++s)
            uvs.push_back(Vec2f(in.f(), in.f()));
        mesh.addUVs(uvs);
    }
    // One UV index per vertex, so any vertex index is also a valid UV index.
    while (!in.empty() && mesh.triangles.size() + mesh.quads.size() < 256)
    {
        const uint8_t kind = in.byte();
        uint32_t v[4];
        for (uint32_t& i : v)
            i = in.byte() % num_verts;
        if (kind & 1)
        {
            RayMeshQuad quad;
            for (int k = 0; k < 4; ++k)
                quad.vertex_indices[k] = quad.uv_indices[k] = v[k];
            quad.mat_index = kind;
            mesh.quads.push_back(quad);
        }
        else
            mesh.addTriangle(v, v, kind >> 1, (kind & 2) != 0);
    }

    BufferedPrintOutput print;
    mesh.subdivideAndDisplace(task_manager, nullptr, 0, Matrix4f::identity(), {}, 1.0, planes,
                              print, false, nullptr);
    check(mesh);

    const RefPtr<RayMesh> clipped = RayMesh::clipAgainstPlanes(mesh, planes);
    check(*clipped);

    std::vector<float> areas;
    clipped->getSubElementSurfaceAreas(Matrix4f::identity(), areas);
    SurfaceSample sample;
    clipped->sampleSurface(Vec2f(0.5f, 0.5f), sample);
    clipped->sampleSurface(Vec2f(1.f, 0.999f), sample);
    return 0;
}
