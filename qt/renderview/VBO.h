#pragma once

#include "foundation/RefCounted.h"
#include "qt/renderview/OpenGLFunctions.h"

#include <cstddef>
#include <cstdint>

// A buffer object holding vertex data (GL_ARRAY_BUFFER) or indices (GL_ELEMENT_ARRAY_BUFFER),
// filled once at construction. GL copies the data; the caller keeps its array.
class VBO : public RefCounted
{
public:
    VBO(const void* data, size_t size, GLenum target = GL_ARRAY_BUFFER,
        GLenum usage = GL_STATIC_DRAW);
    ~VBO() override;
    VBO(const VBO&) = delete;
    VBO& operator=(const VBO&) = delete;

    void bind();
    // Binds buffer 0 to this buffer's target.
    void unbind();

    GLuint getHandle() const { return buffer_name; }
    GLenum getTarget() const { return buffer_target; }
    // In bytes.
    uint64_t getSize() const { return size; }

private:
    GLuint buffer_name;
    GLenum buffer_target;
    uint64_t size;
};
