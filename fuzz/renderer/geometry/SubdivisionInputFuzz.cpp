// Meshes of arbitrary floats and indices (NaN, infinities, signed zeros, repeated corners,
// edges shared by many polygons, windings that cannot be made consistent) through the
// subdivision's input preparation, a displacement pass over the result and displacement
// without subdivision. Every index must stay inside its array, every link must be mutual, and
// nothing may hang.
#include "renderer/geometry/DU.h"
#include "foundation/TaskManager.h"
#include "fuzz/FuzzBytes.h"
#include "fuzz/renderer/geometry/FuzzMesh.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

void check(const std::vector<DU::DUQuad>& quads, const std::vector<DU::DUVertex>& verts,
           const std::vector<Vec2f>& uvs, uint32_t num_uv_sets)
{
    if (uvs.size() != (size_t)verts.size() * num_uv_sets)
        std::abort();
    for (size_t p = 0; p < quads.size(); ++p)
    {
        const DU::DUQuad& q = quads[p];
        const int n = q.numCorners();
        for (int k = 0; k < n; ++k)
            if (q.vertices[k] < 0 || (size_t)q.vertices[k] >= verts.size())
                std::abort();
        for (int e = 0; e < n; ++e)
        {
            const int32_t r = q.adjacent[e];
            if (r < 0)
                continue;
            if ((size_t)r >= quads.size())
                std::abort();
            const int f = q.adjacentEdge(e);
            if (f >= quads[r].numCorners() || quads[r].adjacent[f] != (int32_t)p ||
                quads[r].adjacentEdge(f) != e)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskManager task_manager(2);
    const RefPtr<Material>* const materials = fuzzMaterials();
    FuzzBytes in{data, size};
    RayMesh mesh("fuzz", true, 0, true, false, 4.0, 0.0, 0.0);
    readFuzzMesh(in, mesh);
    const uint32_t num_uv_sets = mesh.num_uv_sets;

    std::vector<DU::DUQuad> quads;
    std::vector<DU::DUVertex> verts;
    std::vector<Vec2f> uvs;
    DU::buildQuadMesh(mesh.triangles, mesh.quads, mesh.vertices, mesh.uvs, num_uv_sets, quads,
                      verts, uvs);
    if (quads.size() != mesh.triangles.size() + mesh.quads.size())
        std::abort();
    check(quads, verts, uvs, num_uv_sets);

    std::vector<DU::DUVertex> out;
    DU::evalDisplacementAndNormals(task_manager, materials, 2, quads, verts, uvs, num_uv_sets, true,
                                   out);
    if (out.size() != verts.size())
        std::abort();

    DU::displace(task_manager, materials, 2, mesh.triangles, mesh.quads, mesh.vertices, mesh.uvs,
                 num_uv_sets);
    return 0;
}
