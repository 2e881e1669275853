#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "qt/renderview/OpenGLFunctions.h"

#include <cstdint>
#include <vector>

class VBO;

// How one vertex attribute is read from the vertex buffer. Offsets and strides are in bytes.
struct VertexAttrib
{
    bool enabled;
    uint32_t num_comps; // 1 to 4
    GLenum type;        // GL_FLOAT, GL_HALF_FLOAT, ...
    bool normalised;
    uint32_t stride;
    uint32_t offset; // from the start of the buffer
};

// The attributes of a vertex layout; an entry's position in the list is its attribute location
// (0 "position_in", 1 "normal_in", 2 "texture_coords_0_in" in every program of the preview).
struct VertexSpec
{
    std::vector<VertexAttrib> attributes;
};

// A vertex array object describing one vertex buffer by a VertexSpec. It keeps no reference to
// the buffer: the owner of both (the mesh render data) keeps them together. Index buffers are
// not recorded in it; the drawing code binds them itself.
class VAO : public RefCounted
{
public:
    VAO(const RefPtr<VBO>& vertex_data, const VertexSpec& layout);
    ~VAO() override;
    VAO(const VAO&) = delete;
    VAO& operator=(const VAO&) = delete;

    void bind();
    // Binds vertex array 0.
    static void unbind();

    GLuint getHandle() const { return vertex_array_name; }

private:
    GLuint vertex_array_name;
};
