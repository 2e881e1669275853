// The mesh render data builders of OpenGLEngine: the upload of a scene mesh's arrays, records
// from plain arrays and the built-in quad.

#include "qt/renderview/OpenGLEngine.h"

#include "foundation/Exception.h"
#include "qt/renderview/MeshRenderArrays.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/VAO.h"
#include "qt/renderview/VBO.h"

#include <cstring>

// Converts the mesh into packed arrays, uploads them and describes their layout. The result is a
// new record that the caller can share between objects. A context must be current.
RefPtr<OpenGLMeshRenderData> OpenGLEngine::buildMeshRenderData(const Vestra::Mesh& mesh)
{
    // Everything that can fail happens before the first GL call.
    MeshRenderArrays arrays;
    // Throws for a mesh it cannot convert, at which point no buffer has been created.
    buildMeshRenderArrays(mesh, arrays);

    RefPtr<OpenGLMeshRenderData> data = new OpenGLMeshRenderData();
    data->vert_vbo = new VBO(arrays.vertex_data.data(), arrays.vertex_data.size(), GL_ARRAY_BUFFER,
                             GL_STATIC_DRAW);

    VertexSpec layout;
    const uint32_t stride = arrays.vertex_size;
    // The order matters: position, normal and texture coordinates match attribute locations 0, 1
    // and 2 bound in OpenGLProgram. A missing attribute keeps its entry, disabled, so the later
    // ones do not move up. Normals start at 12, after three 4-byte floats.
    layout.attributes.push_back(VertexAttrib{true, 3, GL_FLOAT, false, stride, 0});
    layout.attributes.push_back(VertexAttrib{arrays.has_normals, 3, GL_FLOAT, false, stride, 12});
    layout.attributes.push_back(VertexAttrib{arrays.has_uvs, 2,
                                           (GLenum)(arrays.half_uvs ? GL_HALF_FLOAT : GL_FLOAT),
                                           false, stride, arrays.uv_offset});
    data->vert_vao = new VAO(data->vert_vbo, layout);
    data->has_uvs = arrays.has_uvs;
    data->has_shading_normals = arrays.has_normals;

    // Has to agree with the width of the packed indices, as draws pass it to GL; widths other than
    // 1 and 2 count as 32 bits.
    data->index_type = arrays.index_size == 1   ? GL_UNSIGNED_BYTE
                       : arrays.index_size == 2 ? GL_UNSIGNED_SHORT
                                                : GL_UNSIGNED_INT;
    data->vert_indices_buf = new VBO(arrays.index_data.data(), arrays.index_data.size(),
                                     GL_ELEMENT_ARRAY_BUFFER, GL_STATIC_DRAW);
    data->batches = arrays.batches;
    data->aabb_os = arrays.aabb;
    return data;
}

// Fills the record from separate arrays, interleaved into one buffer with 32-bit indices and a
// single batch. Normals and texture coordinates may be empty or shorter than the positions.
void OpenGLEngine::buildMeshRenderDataFromArrays(OpenGLMeshRenderData& record,
                                                 const std::vector<Vec3f>& positions,
                                                 const std::vector<Vec3f>& normals,
                                                 const std::vector<Vec2f>& uvs,
                                                 const std::vector<uint32_t>& indices)
{
    // Checked before the record is touched, so a bad index leaves it as it was. With 4 positions,
    // index 4 already throws.
    for (uint32_t index : indices)
        if (index >= positions.size())
            throw Vestra::Exception("vert index out of bounds");

    record.has_uvs = !uvs.empty();
    record.has_shading_normals = !normals.empty();
    // One batch spans all indices and uses material 0.
    record.batches.assign(1, OpenGLBatch{0, 0, (uint32_t)indices.size()});

    // 12 bytes of position, 12 of normal and 8 of texture coordinates: vertex 2 starts at byte 64,
    // its normal at 76 and its coordinates at 88.
    const size_t vertex_size = 32;
    AlignedArray<uint8_t, 16> vertices(positions.size() * vertex_size); // zeroed
    record.aabb_os.setEmpty();
    for (size_t i = 0; i < positions.size(); ++i)
    {
        uint8_t* v = vertices.data() + i * vertex_size;
        std::memcpy(v, &positions[i], 12);
        // A vertex without a normal keeps the zeros of the fresh array, and likewise for texture
        // coordinates.
        if (i < normals.size())
            std::memcpy(v + 12, &normals[i], 12);
        if (i < uvs.size())
            std::memcpy(v + 24, &uvs[i], 8);
        record.aabb_os.enlargeToHoldPoint(
            Vec4f(positions[i].x, positions[i].y, positions[i].z, 1.f));
    }
    record.vert_vbo = new VBO(vertices.data(), vertices.size(), GL_ARRAY_BUFFER, GL_STATIC_DRAW);
    record.vert_indices_buf = new VBO(indices.data(), indices.size() * sizeof(uint32_t),
                                      GL_ELEMENT_ARRAY_BUFFER, GL_STATIC_DRAW);
    record.index_type = GL_UNSIGNED_INT;

    VertexSpec layout;
    // All three attributes are enabled even when the input lacks some, because the zeros are there
    // to read; the has_ flags tell the shaders whether to use them.
    layout.attributes.push_back(VertexAttrib{true, 3, GL_FLOAT, false, 32, 0});
    layout.attributes.push_back(VertexAttrib{true, 3, GL_FLOAT, false, 32, 12});
    layout.attributes.push_back(VertexAttrib{true, 2, GL_FLOAT, false, 32, 24});
    record.vert_vao = new VAO(record.vert_vbo, layout);
}

// A unit square in the z = 0 plane whose texture coordinates equal its x and y. Its two triangles
// share the diagonal from corner 0 to corner 2. The outline passes stretch it over the viewport
// with quadMatrix.
RefPtr<OpenGLMeshRenderData> OpenGLEngine::makeQuadMeshData()
{
    const std::vector<Vec3f> positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0),
                                          Vec3f(0, 1, 0)};
    const std::vector<Vec3f> normals(4, Vec3f(0, 0, -1));
    const std::vector<Vec2f> uvs = {Vec2f(0, 0), Vec2f(1, 0), Vec2f(1, 1), Vec2f(0, 1)};
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
    RefPtr<OpenGLMeshRenderData> data = new OpenGLMeshRenderData();
    buildMeshRenderDataFromArrays(*data, positions, normals, uvs, indices);
    return data;
}
