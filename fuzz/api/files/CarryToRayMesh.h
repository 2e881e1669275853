#pragma once

#include "renderer/geometry/RayMesh.h"
#include "api/scene/Mesh.h"
#include "foundation/Exception.h"

#include <cmath>

// Hands a mesh that a reader accepted to the engine's mesh, as the scene loader does, and then
// reads every vertex and UV pair each kept triangle and quad names, so that an index the checks
// let through shows up as an out-of-bounds read.
inline void carryToRayMesh(const Vestra::Mesh& mesh)
{
    RayMesh ray_mesh("fuzz", true, 0, true, true, 4.0, 0.0, 0.0);
    try
    {
        ray_mesh.fromVestraMesh(mesh);
    }
    catch (const Vestra::Exception&)
    {
        return;
    }
    volatile float sink = 0.f;
    const uint32_t sets = ray_mesh.getNumUVSets();
    for (size_t t = 0; t < ray_mesh.triangles.size(); ++t)
    {
        const RayMeshTriangle& tri = ray_mesh.triangles[t];
        if (!std::isfinite(tri.inv_cross_magnitude) || tri.inv_cross_magnitude <= 0.f)
            __builtin_trap(); // a kept triangle must have a real, non-zero area
        for (int k = 0; k < 3; ++k)
        {
            sink = sink + ray_mesh.vertices[tri.vertex_indices[k]].pos.x;
            for (uint32_t s = 0; s < sets; ++s)
                sink = sink + ray_mesh.uvs[(size_t)tri.uv_indices[k] * sets + s].x;
        }
        const HitInfo hit(Vec2f(0.25f, 0.25f), (uint32_t)t);
        for (uint32_t s = 0; s <= sets; ++s)
            sink = sink + ray_mesh.getTexCoords(hit, s).x;
    }
    for (size_t q = 0; q < ray_mesh.quads.size(); ++q)
        for (int k = 0; k < 4; ++k)
        {
            sink = sink + ray_mesh.vertices[ray_mesh.quads[q].vertex_indices[k]].normal.y;
            for (uint32_t s = 0; s < sets; ++s)
                sink = sink + ray_mesh.uvs[(size_t)ray_mesh.quads[q].uv_indices[k] * sets + s].y;
        }
    (void)sink;
}
