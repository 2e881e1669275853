/*
 * Records once, at construction, how the attributes of a layout are read from a vertex buffer, so
 * that drawing code can restore the whole setup with bind.
 */
#include "qt/renderview/VAO.h"

#include "qt/renderview/VBO.h"

#include <cstdint>

VAO::VAO(const RefPtr<VBO>& vertex_data, const VertexSpec& layout) : vertex_array_name(0)
{
    QOpenGLFunctions_3_2_Core* f = gl();
    f->glGenVertexArrays(1, &vertex_array_name);
    f->glBindVertexArray(vertex_array_name);
    // glVertexAttribPointer captures whichever buffer is bound to GL_ARRAY_BUFFER when it is
    // called, so the vertex buffer must be bound before the loop.
    vertex_data->bind();
    for (size_t location = 0; location < layout.attributes.size(); ++location)
    {
        const VertexAttrib& a = layout.attributes[location];
        f->glVertexAttribPointer((GLuint)location, (GLint)a.num_comps, a.type,
                                 a.normalised ? GL_TRUE : GL_FALSE, (GLsizei)a.stride,
                                 (const void*)(uintptr_t)a.offset);
        if (a.enabled)
            f->glEnableVertexAttribArray((GLuint)location);
        else
            f->glDisableVertexAttribArray((GLuint)location);
    }
    // The attributes already hold their buffer, so clearing the binding now does not alter the
    // vertex array.
    vertex_data->unbind();
    f->glBindVertexArray(0);
}

VAO::~VAO()
{
    if (QOpenGLFunctions_3_2_Core* f = glIfCurrent())
        f->glDeleteVertexArrays(1, &vertex_array_name);
}

void VAO::bind()
{
    gl()->glBindVertexArray(vertex_array_name);
}

void VAO::unbind()
{
    gl()->glBindVertexArray(0);
}
