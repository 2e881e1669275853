#pragma once

#include "renderer/geometry/RayMesh.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "fuzz/FuzzBytes.h"

#include <cstdint>
#include <vector>

// A mesh of arbitrary floats and indices for the subdivision harnesses: up to 32 vertices (often
// on a small lattice, so that positions coincide, with -0 and +0), 0 to 2 UV sets, up to 256
// triangles and quads with repeated corners, shared edges of any multiplicity, material
// indices 0 to 2.
inline void readFuzzMesh(FuzzBytes& in, RayMesh& mesh)
{
    const uint32_t num_uv_sets = in.byte() % 3;

    mesh.setMaxNumTexcoordSets(num_uv_sets);
    const uint32_t num_verts = 1 + in.byte() % 32;
    for (uint32_t v = 0; v < num_verts; ++v)
    {
        const float x = in.f(), y = in.f(), z = in.f();
        // Small coordinates often, so that positions coincide.
        const uint8_t snap = in.byte();
        const Vec3f pos = (snap & 1) ? Vec3f((float)(snap >> 5), (float)((snap >> 3) & 3),
                                             (snap & 2) ? -0.f : 0.f)
                                     : Vec3f(x, y, z);
        const Vec3f normal = (snap & 4) ? Vec3f(0, 0, 1) : Vec3f(in.f(), in.f(), in.f());
        mesh.vertices.push_back(RayMeshVertex(pos, normal));
        std::vector<Vec2f> uvs;
        for (uint32_t s = 0; s < num_uv_sets; ++s)
            uvs.push_back(Vec2f(in.f(), in.f()));
        mesh.addUVs(uvs);
    }
    // One UV index per vertex, so any vertex index is also a valid UV index.
    while (!in.empty() && mesh.triangles.size() + mesh.quads.size() < 256)
    {
        const uint8_t kind = in.byte();
        uint32_t v[4], uv[4];
        for (int k = 0; k < 4; ++k)
        {
            v[k] = in.byte() % num_verts;
            uv[k] = (kind & 4) ? in.byte() % num_verts : v[k];
        }
        const uint32_t word = (uint32_t)((kind >> 3) % 3) << 1; // material 2 does not exist
        if (kind & 1)
        {
            RayMeshQuad quad;
            for (int k = 0; k < 4; ++k)
                quad.vertex_indices[k] = v[k], quad.uv_indices[k] = uv[k];
            quad.mat_index = word;
            mesh.quads.push_back(quad);
        }
        else
        {
            RayMeshTriangle tri;
            for (int k = 0; k < 3; ++k)
                tri.vertex_indices[k] = v[k], tri.uv_indices[k] = uv[k];
            tri.inv_cross_magnitude = 1.f;
            tri.tri_mat_index = word;
            mesh.triangles.push_back(tri);
        }
    }

}

// The two materials the meshes' indices 0 and 1 name: a constant displacement of 0.25 and none.
inline const RefPtr<Material>* fuzzMaterials()
{
    static const RefPtr<Material> materials[2] = {
        RefPtr<Material>(new Diffuse(nullptr, nullptr, new ConstantDisplaceMatParameter(0.25),
                                     nullptr, nullptr, nullptr, 0, false,
                                     MaterialCommonSettings())),
        RefPtr<Material>(new Diffuse(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                                     MaterialCommonSettings()))};
    return materials;
}
