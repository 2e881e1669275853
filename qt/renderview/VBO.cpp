/*
 * Creates a GL buffer, fills it in the constructor and restores binding 0 on its target.
 */
#include "qt/renderview/VBO.h"

VBO::VBO(const void* data, size_t size_, GLenum target, GLenum usage)
    : buffer_name(0), buffer_target(target), size(size_)
{
    QOpenGLFunctions_3_2_Core* f = gl();
    f->glGenBuffers(1, &buffer_name);
    f->glBindBuffer(buffer_target, buffer_name);
    f->glBufferData(buffer_target, (GLsizeiptr)size_, data, usage);
    // An index buffer's binding belongs to the vertex array bound at the time, so creating one
    // changes that vertex array's index binding.
    f->glBindBuffer(buffer_target, 0);
}

VBO::~VBO()
{
    if (QOpenGLFunctions_3_2_Core* f = glIfCurrent())
        f->glDeleteBuffers(1, &buffer_name);
}

void VBO::bind()
{
    gl()->glBindBuffer(buffer_target, buffer_name);
}

void VBO::unbind()
{
    gl()->glBindBuffer(buffer_target, 0);
}
