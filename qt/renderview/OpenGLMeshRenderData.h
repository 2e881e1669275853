#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "qt/renderview/MeshRenderArrays.h"
#include "qt/renderview/OpenGLFunctions.h"
#include "renderer/geometry/AABBox.h"

#include <vector>

class VAO;
class VBO;

// The GPU form of one mesh in the OpenGL preview: vertex and index buffers, the vertex array that
// describes the vertices, their bounding box and the batches, one per run of indices drawn with
// one material. Built by OpenGLEngine::buildMeshRenderData, buildMeshRenderDataFromArrays and
// makeQuadMeshData; shared between the objects that show the mesh. The members are released in
// the order vert_vao, batches, vert_indices_buf, vert_vbo.
class alignas(32) OpenGLMeshRenderData : public RefCounted
{
public:
    OpenGLMeshRenderData();
    ~OpenGLMeshRenderData() override;
    OpenGLMeshRenderData(const OpenGLMeshRenderData&) = delete;
    OpenGLMeshRenderData& operator=(const OpenGLMeshRenderData&) = delete;

    // Object space, w = 1; empty (min +inf, max -inf) without vertices.
    AABBox aabb_os;
    RefPtr<VBO> vert_vbo;         // GL_ARRAY_BUFFER
    RefPtr<VBO> vert_indices_buf; // GL_ELEMENT_ARRAY_BUFFER
    std::vector<OpenGLBatch> batches;
    bool has_uvs;
    bool has_shading_normals;
    GLenum index_type; // GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT or GL_UNSIGNED_INT
    RefPtr<VAO> vert_vao;
};
