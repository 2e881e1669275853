#pragma once

// The CPU half of a mesh's render data: de-duplicated interleaved vertices, material batches and
// indices of the narrowest width, built from a scene mesh without any OpenGL call, so that the
// upload (OpenGLEngine::buildMeshRenderData) only hands the arrays to GL.

#include "foundation/AlignedArray.h"
#include "renderer/geometry/AABBox.h"

#include <cstdint>
#include <vector>

namespace Vestra
{
class Mesh;
}

// One draw call of a mesh: a run of indices drawn with one material.
struct OpenGLBatch
{
    uint32_t material_index;    // into the drawing object's material list
    uint32_t prim_start_offset; // bytes into the index buffer, at the record's index width
    uint32_t num_indices;       // 3 per triangle, 6 per quad
};

struct MeshRenderArrays
{
    // Interleaved vertices of vertex_size bytes: position (3 floats) at 0, the normal
    // (3 floats) at 12 when has_normals, the first-set texture coordinates at uv_offset when
    // has_uvs, as two halves when half_uvs, else two floats.
    AlignedArray<uint8_t, 16> vertex_data;
    uint32_t num_vertices = 0;
    uint32_t vertex_size = 0;
    uint32_t uv_offset = 0;
    bool has_normals = false;
    bool has_uvs = false;
    bool half_uvs = false;

    // The indices, each index_size bytes (1, 2 or 4, the narrowest that holds every vertex
    // index), triangles first, every quad as two triangles (c0 c1 c2, c0 c2 c3).
    AlignedArray<uint8_t, 16> index_data;
    uint32_t index_size = 4;
    // Triangle batches by ascending material, then quad batches by ascending material.
    std::vector<OpenGLBatch> batches;

    // Of the positions in vertex_data (NaN components left out), w = 1; empty without any.
    AABBox aabb;
};

// Builds the arrays of every primitive of the mesh: a corner becomes a vertex the first time its
// position index and first-set texture coordinates are seen. Texture coordinates are halves when
// every component of every pair (all sets) lies within [-10, 10]. The first set is read by the
// mesh's uv_layout. Throws Vestra::Exception, leaving out in an unspecified state, with
// "Mesh has <n> normals for <m> vertices." when the normals are neither none nor one per
// vertex, "vert index out of bounds" or "UV index out of bounds".
void buildMeshRenderArrays(const Vestra::Mesh& mesh, MeshRenderArrays& out);
